// The model function on a chain of a single quote: the strike-list pricer then solves a one-strike
// pricer, whose prices are those of the put it solves at every strike, against the Monte Carlo
// engine's values (tools/monte_carlo_engine.h, fine steps extrapolated, about 16 million path
// steps; computed once and written in with their standard errors).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "calibration/objectives/model_ivs.h"
#include "calibration/pricing/error_control.h"
#include "support/temp_folder.h"

namespace serivane {
namespace {

struct OneQuoteCase {
  const char* label;
  int model;  // the settings' model code: 1 GARCH diffusion, 2 the power law p = 0.8
  double K, T, r, d;
  double v0, vBar, kappa, xi, rho;
  double mcIV, mcSe;  // the Monte Carlo value and its standard error
};

// The console's speed mode.
CalibrationSettings speedSettings(int model) { return {60, 30, 30, 2, 2, 1, 1, 1, model}; }

// A value within the tolerance (with four standard errors of the reference), or its expiry
// counted short of the tolerance; at least half the cases hand out a value.
void expectAgreesOrCountedShort(const std::vector<OneQuoteCase>& cases) {
  TempFolder folder;  // the pricing log and the variance-grid generator write here
  int handedOut = 0;
  for (const OneQuoteCase& c : cases) {
    OptionQuote q{};
    q.index = 0;
    q.marketIV = 0.2;
    q.spot = 100.0;
    q.strike = c.K;
    q.expirationDays = c.T;  // in years, as the model function takes them
    q.rate = c.r;
    q.dividendYield = c.d;
    q.putFlag = c.K < 100.0 ? 1 : 0;
    const double p[5] = {c.v0, c.vBar, c.kappa, c.xi, c.rho};
    const ModelIVsOutcome out =
        std::move(modelIVsOfQuotesBatch({q}, {p}, speedSettings(c.model)).front());
    ASSERT_FALSE(out.failed) << c.label << ": " << out.error;
    ASSERT_EQ(out.ivs.size(), 1u) << c.label;
    if (out.shortfalls > 0) continue;
    ++handedOut;
    EXPECT_NEAR(out.ivs[0], c.mcIV, kIVErrorTolerance + 4.0 * c.mcSe)
        << c.label << ": " << (out.ivs[0] - c.mcIV) * 1e4 << " bp from the Monte Carlo value";
  }
  EXPECT_GE(2 * handedOut, static_cast<int>(cases.size()));
}

// Strikes a little above the spot on days to three weeks: the put price inverted as a call read
// as volatilities 30 to 65 percentage points too high; the put below the spot took the fine grid's
// price for the extrapolated one (11 bp).
TEST(StrikeListOneQuoteChain, NearTheMoneyAgreesWithTheMonteCarloOrIsCountedShort) {
  // clang-format off
  const std::vector<OneQuoteCase> cases = {
      {"put, 5 days",   2, 98.6958, 0.0129108, 0.0691086, -0.0229877, 0.0078488, 0.304712, 0.311174, 0.540856, -0.0569157, 0.0922464, 0.002e-4},
      {"call, 2 days",  2, 101.343, 0.00503842, 0.055639, 0.0209975, 0.00875196, 0.0513648, 4.58102, 1.21502, -0.600276, 0.0902556, 0.060e-4},
      {"call, 5 days",  2, 102.804, 0.0141231, -0.00203788, -0.0187372, 0.016889, 0.00503195, 1.88234, 1.68329, 0.0379584, 0.1324802, 0.025e-4},
      {"call, 8 days",  2, 103.099, 0.0206715, 0.0356671, 0.058414, 0.0128439, 0.00551238, 0.344568, 1.17454, -0.501103, 0.1036044, 0.111e-4},
  };
  // clang-format on
  expectAgreesOrCountedShort(cases);
}

// One to two days near the money: the two grids of the convergence run are not in their
// asymptotic range, and their extrapolation kept 10% to all of the fine grid's error where the
// estimate counted 3% (1.2 to 2.8 bp off, handed out as within the tolerance).
TEST(StrikeListOneQuoteChain, DaysToExpiryAgreeWithTheMonteCarloOrAreCountedShort) {
  // clang-format off
  const std::vector<OneQuoteCase> cases = {
      {"call, 1.7 days",        2, 100.653, 0.00475837, 0.0479107, 0.0802975, 0.00858402, 0.230776, 5.60946, 0.109528, -0.834778, 0.1070207, 0.072e-4},
      {"call, 1.7 days, p = 1", 1, 100.653, 0.00475837, 0.0479107, 0.0802975, 0.00858402, 0.230776, 5.60946, 0.109528, -0.834778, 0.1072132, 0.071e-4},
      {"put, 1.1 days",         2, 99.6213, 0.0028889, 0.000599, -0.0484964, 0.00533076, 0.1003, 1.52993, 1.56196, -0.687667, 0.0771787, 0.026e-4},
      {"call, 2.2 days",        2, 100.653, 0.00608891, 0.0186194, -0.0200095, 0.0143032, 0.230499, 7.81881, 1.64408, 0.11854, 0.1395217, 0.003e-4},
      {"put, 1.7 days",         2, 98.5356, 0.00463525, 0.00219318, -0.0408965, 0.0404878, 0.49215, 0.544858, 0.657386, -0.52121, 0.2049863, 0.015e-4},
  };
  // clang-format on
  expectAgreesOrCountedShort(cases);
}

// Long expiries at a low volatility of variance. A call at 3.6 times the spot over 4.6 years, whose
// strike grid leaves the spot in its coarse stretch: the extrapolation kept a third to a half of
// the fine grid's error, and two passes 7 bp apart each claimed a fraction of a basis point (7.5
// bp off). A call at 2.7 times the spot over 2.9 years: a fine grid's error of 12 bp, of which the
// extrapolation kept 1.1 bp where its share counted 0.36 bp (1.8 bp off). A put under fast mean
// reversion (kappa 8.6, xi 0.21): the HV solves of the finer grids
// grew a mode at the top variance rows, and the values came out 10.4 bp off.
TEST(StrikeListOneQuoteChain, LongExpiriesAtLowVolatilityOfVarianceAgreeWithTheMonteCarlo) {
  // clang-format off
  const std::vector<OneQuoteCase> cases = {
      {"call, K/S 3.6, 4.6 years", 2, 362.988, 4.61396, 0.0721311, -0.0397526, 0.0617476, 0.186945, 0.286965, 0.190893, -0.14732, 0.336153, 0.028e-4},
      {"call, K/S 2.7, 2.9 years", 2, 273.078, 2.9171, 0.111622, -0.015585, 0.188797, 0.076611, 4.66461, 0.192683, -0.405503, 0.287957, 0.117e-4},
      {"put, 2.7 years, kappa 8.6", 2, 77.1767, 2.65555, 0.11264, 0.0936545, 0.374429, 0.0318503, 8.56607, 0.208565, -0.453149, 0.217607, 0.062e-4},
  };
  // clang-format on
  expectAgreesOrCountedShort(cases);
}

// Six days at the money at xi 5.65: the convergence run's grids of 30 and 60 intervals each way
// agreed to 0.2 bp, their asset and variance errors cancelling, and both lay 8 bp below the Monte
// Carlo value. Where the fine grid's error was within the tolerance no third grid was solved.
TEST(StrikeListOneQuoteChain, GridsThatAgreeByChanceAreCheckedByAThird) {
  // clang-format off
  const std::vector<OneQuoteCase> cases = {
      {"call, 6 days, xi 5.65", 2, 100.063, 0.0167816, 0.102232, 0.0471285, 0.00727302, 0.00724212, 0.753402, 5.65038, -0.771725, 0.071559, 0.206e-4},
  };
  // clang-format on
  expectAgreesOrCountedShort(cases);
}

// The power law where its variance lives near 0 (v0 or vBar of 0.006 to 0.02), at ordinary
// volatilities of variance: the grids converge at about the first order there, and the values
// went out 1.4 to 12 bp off within the run's estimate. The Monte Carlo values are those of the
// random sweep's engine (seeded from the case).
TEST(StrikeListOneQuoteChain, PowerLawVarianceNearZeroAgreesWithTheMonteCarloOrIsCountedShort) {
  // clang-format off
  const std::vector<OneQuoteCase> cases = {
      {"call, v0 0.0056, 35 days",      2, 100.583, 0.0956384, 0.0825031, 0.0188001, 0.00556278, 0.0297156, 0.823333, 1.77567, -0.364396, 0.074476, 0.060e-4},
      {"call, v0 0.0099, K/S 1.48",     2, 148.037, 0.997923, 0.118108, -0.039626, 0.00991116, 0.380402, 0.723378, 0.59746, -0.738902, 0.307687, 0.710e-4},
      {"call, v0 0.008, 65 days",       2, 106.119, 0.177737, 0.01463, 0.0344186, 0.0080551, 0.00926075, 0.340984, 1.04866, -0.69599, 0.066491, 0.256e-4},
      {"call, vBar 0.019, kappa 8.8",   2, 114.004, 0.702566, 0.0541362, 0.0153757, 0.363491, 0.0192517, 8.79734, 2.6489, -0.173938, 0.251918, 0.224e-4},
      {"call, vBar 0.009, 3.7 years",   2, 189.543, 3.67349, 0.0322181, 0.0490467, 0.482415, 0.00893965, 9.11404, 1.30292, -0.545127, 0.131650, 0.216e-4},
  };
  // clang-format on
  expectAgreesOrCountedShort(cases);
}

}  // namespace
}  // namespace serivane
