// The golden table's log cases: failing robust-pricer calls on real solves (a repaired negative
// value, a solve that throws), whose returned values and written files must stay byte for byte
// those of tests/data/golden/log_<name>.txt, written by tools/make_golden_table.cpp (in the 32-bit
// build, to the last bits of its numbers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pricing_log_test_util.h"
#include "support/golden_logs.h"
#include "support/temp_folder.h"

namespace serivane {

namespace {

#if defined(__i386__)
// The fixture is the 64-bit build's. The i386 C library rounds exp, log and pow differently in the
// last bit for some arguments (see the golden table's test), and the solves carry that on: a log
// of the 32-bit build agrees with the fixture when its lines have the same words apart from
// numbers, and each number lies within kLineTolerance32 of the largest magnitude in its line (a
// number may end a sentence with its period).
constexpr double kLineTolerance32 = 1e-12;

std::vector<std::string> splitBy(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

bool numberOf(std::string word, double* value) {
  if (!word.empty() && word.back() == '.') word.pop_back();
  char* end = nullptr;
  *value = std::strtod(word.c_str(), &end);
  return !word.empty() && end != word.c_str() && *end == '\0';
}

bool agreesWithin32BitTolerance(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> e = splitBy(expected, '\n'), a = splitBy(actual, '\n');
  if (e.size() != a.size()) return false;
  for (std::size_t k = 0; k < e.size(); ++k) {
    if (e[k] == a[k]) continue;
    const std::vector<std::string> ew = wordsOf(e[k]), aw = wordsOf(a[k]);
    if (ew.size() != aw.size()) return false;
    double scale = 0.0, value = 0.0;
    for (const std::string& w : ew) {
      if (numberOf(w, &value)) scale = std::max(scale, std::fabs(value));
    }
    for (std::size_t i = 0; i < ew.size(); ++i) {
      double ev = 0.0, av = 0.0;
      if (ew[i] == aw[i]) continue;
      const bool sameEnd = (ew[i].back() == '.') == (aw[i].back() == '.');
      if (!sameEnd || !numberOf(ew[i], &ev) || !numberOf(aw[i], &av) ||
          !(std::fabs(av - ev) <= kLineTolerance32 * scale)) {
        return false;
      }
    }
  }
  return true;
}
#endif

class GoldenLog : public PricingLogTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(GoldenLog, ResultAndWrittenFilesMatchTheFixture) {
  const golden::LogCase& c = golden::logCases()[GetParam()];
  TempFolder folder;
  const std::string now = golden::runLogCase(c);
  const std::string fixture = readFixture("golden/" + golden::logFixtureName(c));
#if defined(__i386__)
  if (agreesWithin32BitTolerance(fixture, now)) return;
#endif
  EXPECT_EQ(now, fixture) << "log case " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         GoldenLog,
                         ::testing::Range<std::size_t>(0, golden::logCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(golden::logCases()[info.param].name);
                         });

}  // namespace

}  // namespace serivane
