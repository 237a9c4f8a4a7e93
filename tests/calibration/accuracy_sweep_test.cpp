// The seeded random sweep of the single-option pricer at precision 2 and of the model function
// against independent references (tests/support/accuracy_sweep.h, tools/accuracy_sweep.cpp) over
// the whole box (either model, volatility of variance from 0, a day to five years, strikes within
// three standard deviations, every method id, 1 to 200 time steps, European and American). No
// value is handed out beyond the tolerance plus four standard errors of the reference; the failure
// values, and the model function's values of expirations it names short of the tolerance, are
// counted, not judged.
#include "support/accuracy_sweep.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>

#include "support/temp_folder.h"

namespace serivane {
namespace {

// The first 40 cases of seed 1 on the closed-form road alone.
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

// The first 32 cases of seed 1 with the road drawn case by case among all four: the closed forms,
// the Monte Carlo of the GARCH diffusion (single-option pricer) and of the power law (model
// function), and the fine reference of American options.
TEST(AccuracySweep, NoValueBeyondTheToleranceOfAnyRoadOnSeedOne) {
  TempFolder folder;
  sweep::CaseSource source(1, (1u << sweep::kRoadCount) - 1);
  int values[sweep::kRoadCount] = {};
  for (int k = 0; k < 32; ++k) {
    const sweep::Case c = source.next();
    omp_set_num_threads(1);  // method ids 3 and 5 raise it
    const sweep::Outcome o = sweep::runCase(c, 1);
    // An American value near its exercise value may have no European implied volatility to
    // compare in.
    if (o.failure || o.shortfall || o.noReference) continue;
    ++values[c.road];
    EXPECT_FALSE(o.wrong) << "case " << k << ": " << o.errorBp << " bp, reference " << o.referenceIV
                          << " +- " << o.referenceSe * 1e4 << " bp, " << sweep::describe(c);
  }
  // Every road hands out values to judge.
  for (int road = 0; road < sweep::kRoadCount; ++road)
    EXPECT_GE(values[road], 3) << sweep::roadName(road);
}

// The power law's variance bound. Its local volatility of ln v, xi v^(p - 1), is half again and
// more that of the GARCH diffusion of the same xi at these variances: bounded by the GARCH law,
// the variance axis stopped at 0.235 where the prices need about 0.4, and the model IV of this
// put came out 8 bp below the Monte Carlo value with an estimate within the tolerance.
TEST(AccuracySweep, PowerLawValueAgreesWithTheMonteCarloWhereItsVarianceOutrunsTheGarchLaw) {
  TempFolder folder;
  sweep::Case c;
  c.road = sweep::kPowerLaw;
  c.p = 0.8;
  c.S = 100.0;
  c.K = 91.7381;
  c.T = 2.9613;
  c.r = 0.0593118;
  c.d = 0.0653543;
  c.v0 = 0.0208922;
  c.vL = 0.0713345;
  c.kappa = 5.82837;
  c.xi = 0.743398;
  c.rho = -0.0641274;
  c.CallPut = 1;
  const sweep::Outcome o = sweep::runCase(c, 4);
  ASSERT_FALSE(o.failure || o.shortfall || o.noReference);
  EXPECT_FALSE(o.wrong) << o.errorBp << " bp, reference " << o.referenceIV << " +- "
                        << o.referenceSe * 1e4 << " bp";
}

}  // namespace
}  // namespace serivane
