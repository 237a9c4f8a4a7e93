// The seeded random sweep of the single-option pricer at precision 2 against the closed forms
// (tests/support/accuracy_sweep.h, tools/accuracy_sweep.cpp): the first 40 cases of seed 1 over
// the whole box (either model, volatility of variance from 0, a day to five years, strikes within
// three standard deviations, every method id, 1 to 200 time steps). No value is handed out beyond
// the tolerance; the failure values are counted, not judged.
#include "support/accuracy_sweep.h"

#include <gtest/gtest.h>

#include <random>

#include "support/temp_folder.h"

namespace serivane {
namespace {

TEST(AccuracySweep, NoValueBeyondTheToleranceOfTheClosedFormsOnSeedOne) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  std::mt19937_64 rng(1);
  int values = 0;
  for (int k = 0; k < 40; ++k) {
    const sweep::Case c = sweep::drawCase(rng);
    const sweep::Outcome o = sweep::runCase(c);
    if (o.failure) continue;
    ++values;
    EXPECT_FALSE(o.wrong) << "case " << k << ": " << o.errorBp << " bp, " << sweep::describe(c);
  }
  // Most cases are priced: a sweep of failure values would prove nothing.
  EXPECT_GE(values, 20);
}

}  // namespace
}  // namespace serivane
