// The single-option pricer against independent references: Monte Carlo values of the GARCH
// diffusion (seeded, 4 standard errors) and the closed form of the square-root model
// (VanillaHeston), the variance range by the answer's insensitivity to doubling it, and the error
// control of the convergence run, also where the call's work limit stops it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <valarray>
#include <vector>

#include "calibration/exports/serivane.h"
#include "calibration/pricing/error_control.h"
#include "calibration/pricing/robust_pricers.h"
#include "calibration/pricing/solve_work.h"
#include "core/qel_heston_vanilla.h"
#include "pricing_log_test_util.h"
#include "support/american_1d_reference.h"
#include "support/temp_folder.h"

namespace serivane {

namespace {

struct Case {
  double S = 100.0, K = 100.0, T = 1.0, r = 0.03, d = 0.01;
  double v0 = 0.04, vL = 0.04, theta = 1.5, volvol = 0.3, rho = -0.7;
  int NS = 100, NV = 50, NT = 50, precision = 3, methodID = 2, ivWanted = 0;
  double varRange = 0.9999;
  int model = 1;
  int CallPut = 0;
  int EuroAmer = 0;
};

double price(Case c, std::int64_t workLimit = robustWorkLimit) {
  return calcVanillaPDEWithRetriesWithin(workLimit,
                                         c.S,
                                         c.K,
                                         c.T,
                                         c.r,
                                         c.d,
                                         c.v0,
                                         c.vL,
                                         c.theta,
                                         c.volvol,
                                         c.rho,
                                         &c.NS,
                                         &c.NV,
                                         c.NT,
                                         c.CallPut,
                                         c.EuroAmer,
                                         &c.precision,
                                         c.methodID,
                                         c.ivWanted,
                                         1.0,
                                         c.varRange,
                                         0,
                                         false,
                                         c.model);
}

// The variance bound the pricer of case c lays its grid on.
double varianceBound(const Case& c) {
  const std::valarray<double> params{c.volvol, c.v0, c.vL, c.theta, c.rho, double(c.model)};
  const std::valarray<double> zeros(0.0, 5);
  QelHestonVanilla o(c.S,
                     c.K,
                     c.T,
                     params,
                     c.r,
                     c.d,
                     c.NS,
                     c.NV,
                     c.NT,
                     0,
                     3,
                     1,
                     0,
                     zeros,
                     zeros,
                     true,
                     -3.0,
                     1.0,
                     c.varRange,
                     0,
                     true,
                     0,
                     0.0,
                     c.methodID,
                     false);
  return o.calcVMax(0.0);
}

// The variance model of case c.
void setVariance(Case& c, double v0, double vL, double theta, double volvol, double rho) {
  c.v0 = v0;
  c.vL = vL;
  c.theta = theta;
  c.volvol = volvol;
  c.rho = rho;
}

// The square-root model's implied volatility of case c by the closed form.
double closedFormIV(const Case& c) {
  return ImpliedVol(
      VanillaHeston(c.S, c.K, c.r, c.d, c.v0, c.vL, c.theta, c.volvol, c.rho, c.T, c.CallPut),
      c.S,
      c.K,
      c.T,
      c.r,
      c.d,
      c.CallPut);
}

// At volvol 0 the variance's path is deterministic, and the implied volatility is Black-Scholes at
// its mean.
double pathMeanVolatility(const Case& c) {
  const double decay = (1.0 - std::exp(-c.theta * c.T)) / (c.theta * c.T);
  return std::sqrt(c.vL + (c.v0 - c.vL) * decay);
}

// A price error allowed by the tolerance of implied volatility, at volatility sigma.
double priceTolerance(const Case& c, double sigma) {
  return kIVErrorTolerance * bsmVega(c.S, c.K, c.r, c.d, sigma, c.T);
}

using RobustPricerAccuracy = PricingLogTest;

}  // namespace

// At ordinary parameters (v0 = vL 0.04, kappa 1.5, xi 0.3) the stationary law scaled to the
// horizon left the variance range at 1.24 v0 (1.2 years) and 2 v0 (2 and 3 years): a price 14 bp
// of implied volatility low, and the failure value. Monte Carlo: 2e6 paths of log-Euler steps of a
// thousandth of a year, antithetic, with their standard errors.
TEST_F(RobustPricerAccuracy, OrdinaryGarchCallsMatchMonteCarloAtCoverage09999) {
  struct Reference {
    double T, mc, se;
  };
  for (const Reference& ref : {Reference{1.2, 9.7126, 0.0033},
                               Reference{2.0, 12.8035, 0.0045},
                               Reference{3.0, 15.9389, 0.0060}}) {
    Case c;
    c.T = ref.T;
    const double p = price(c);
    const double tol = 4.0 * ref.se + priceTolerance(c, 0.2);
    EXPECT_NEAR(p, ref.mc, tol) << "T " << ref.T;
    // The range covers the variance: doubling it moves the price by less than the tolerance.
    Case wide = c;
    wide.varRange = -2.0 * varianceBound(c);
    EXPECT_NEAR(price(wide), p, priceTolerance(c, 0.2)) << "T " << ref.T;
  }
}

// Out-of-the-money puts whose value comes from the variance tail: with a range of half the start
// term's quantile and a fifth of the path bound, the variance grid stopped at 0.21 and 3.5, and
// the error-controlled values came out 1.1 bp and 20 bp of implied volatility low, with estimates
// inside the tolerance. Monte Carlo (tools/mc_reference, seed 20261211): 2e6 paths, a step of an
// eighth of a day, implied volatilities with their standard errors.
TEST_F(RobustPricerAccuracy, GarchWingsPricedFromTheVarianceTailMatchMonteCarlo) {
  struct Reference {
    double K, days, v0, vL, theta, volvol, rho, iv, se;
  };
  for (const Reference& ref :
       {Reference{80, 182.5, 0.04, 0.05, 3.0, 1.2, -0.6, 0.2347939417, 1.1e-5},
        Reference{43.39, 292, 0.384, 0.144, 2.71, 1.85, 0.33, 0.4732944832, 1.2e-5}}) {
    Case c;
    c.K = ref.K;
    c.T = ref.days / 365.0;
    setVariance(c, ref.v0, ref.vL, ref.theta, ref.volvol, ref.rho);
    c.CallPut = 1;
    c.NS = 60;
    c.NV = 30;
    c.NT = 30;
    c.precision = 5;
    c.ivWanted = 1;
    EXPECT_NEAR(price(c), ref.iv, kIVErrorTolerance + 4.0 * ref.se) << "K " << ref.K;
  }
}

// An expiry of a day: the price's kink at the strike spreads over a standard deviation of about
// one percent of the spot, which the default concentration of the asset grid gave one cell on
// 60 intervals. By method 1 the strikes a deviation from the spot came out as the failure value
// after 6 to 8 s, by method 2 in 0.7 to 2.6 s. The grid of one strike now clusters at it by the
// expiry's deviation: a value is had, and it is the closed form's to the tolerance.
TEST_F(RobustPricerAccuracy, AnExpiryOfADayIsResolvedAtTheStrike) {
  struct Point {
    double z;
    int methodID;
  };
  for (const Point& pt : {Point{-1.0, 2}, Point{0.0, 2}, Point{1.0, 2}, Point{-1.0, 1}}) {
    Case c;
    c.model = 0;
    setVariance(c, 0.04, 0.04, 2.0, 0.5, -0.6);
    c.T = 1.0 / 365.0;
    c.K = c.S * std::exp(pt.z * 0.2 * std::sqrt(c.T));
    c.CallPut = c.K < c.S ? 1 : 0;
    c.NS = 60;
    c.NV = 30;
    c.NT = 30;
    c.precision = 5;
    c.ivWanted = 1;
    c.methodID = pt.methodID;
    const double exact = closedFormIV(c);
    const double iv = price(c);
    const std::string label =
        "z " + std::to_string(pt.z) + ", method " + std::to_string(pt.methodID);
    ASSERT_GT(iv, 0.0) << label;
    EXPECT_NEAR(iv, exact, kIVErrorTolerance * (1.0 + 1e-6)) << label;
  }
}

// The log-asset grids (methods 11 to 15) reach far below the strike, and over a few days their
// default concentration left the kink a cell or two as well: a put of 2.7 days by method 14 on
// 200 x 100 x 19 refined its asset grid to 900 intervals and ran out of its work limit. They now
// cluster at the strike by the expiry's deviation too, where that asks for more than their own
// concentration (from about a month and a half at 20% volatility down).
TEST_F(RobustPricerAccuracy, AShortExpiryOnTheLogAssetGridIsClusteredAtTheStrike) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  for (const int methodID : {14, 11}) {
    Case c;
    c.model = 0;
    c.K = 97.6405;
    c.T = 0.00743827;
    c.r = 0.104009;
    c.d = -0.0104016;
    setVariance(c, 0.0102849, 0.0587922, 5.15083, 0.203882, -0.74789);
    c.CallPut = 1;
    c.NS = 200;
    c.NV = 100;
    c.NT = 19;
    c.precision = 5;
    c.ivWanted = 1;
    c.methodID = methodID;
    const double iv = price(c);
    ASSERT_GT(iv, 0.0) << "method " << methodID;
    EXPECT_NEAR(iv, closedFormIV(c), kIVErrorTolerance * (1.0 + 1e-6)) << "method " << methodID;
  }
}

// A run whose coarse grid is too coarse for the third grid (30 x 15 asked for: a 15 x 7 coarse
// grid) cannot show that its grids agree by more than chance, and is refined until it can be
// checked. Taken as it was, a 10-day call on a grid clustered at its strike came out 103 bp of
// implied volatility high, and a call of 0.39 years 1.9 bp low, both with estimates inside the
// tolerance. Monte Carlo as above (steps of 0.05 and 0.125 days).
TEST_F(RobustPricerAccuracy, ARunTooCoarseToBeCheckedIsRefinedUntilItCanBe) {
  struct Reference {
    double K, days, r, d, v0, vL, theta, volvol, rho;
    int NT, methodID;
    double iv, se;
  };
  for (const Reference& ref : {Reference{104.814,
                                         9.645125,
                                         0.00993145,
                                         -0.0376934,
                                         0.0180645,
                                         0.116867,
                                         0.70868,
                                         2.07668,
                                         -0.768818,
                                         16,
                                         9,
                                         0.1198549809,
                                         9.1e-6},
                               Reference{119.309,
                                         141.28639,
                                         0.111961,
                                         -0.036986,
                                         0.0283664,
                                         0.204511,
                                         4.75342,
                                         0.681695,
                                         0.238498,
                                         80,
                                         3,
                                         0.3545314011,
                                         5e-7}}) {
    Case c;
    c.K = ref.K;
    c.T = ref.days / 365.0;
    c.r = ref.r;
    c.d = ref.d;
    setVariance(c, ref.v0, ref.vL, ref.theta, ref.volvol, ref.rho);
    c.NS = 30;
    c.NV = 15;
    c.NT = ref.NT;
    c.methodID = ref.methodID;
    c.precision = 5;
    c.ivWanted = 1;
    EXPECT_NEAR(price(c), ref.iv, kIVErrorTolerance + 4.0 * ref.se) << "K " << ref.K;
  }
}

// Hard points of the GARCH diffusion: a large volatility of variance with v0 far above or below
// vBar, short and long horizons. The range reaches far above the stationary law's and doubling
// it leaves the price within the tolerance.
TEST_F(RobustPricerAccuracy, HardPointsAreInsensitiveToDoublingTheVarianceRange) {
  struct Point {
    double v0, vL, theta, volvol, rho, days;
  };
  for (const Point& pt : {Point{0.0521, 0.0711, 5.15, 7.20, -0.78, 182.0},
                          Point{0.30, 0.02, 6.0, 6.0, -0.5, 20.0},
                          Point{0.01, 0.09, 2.0, 8.0, -0.8, 365.0}}) {
    Case c;
    c.v0 = pt.v0;
    c.vL = pt.vL;
    c.theta = pt.theta;
    c.volvol = pt.volvol;
    c.rho = pt.rho;
    c.T = pt.days / 365.0;
    c.NS = 120;
    c.NV = 60;
    c.NT = 60;
    c.varRange = 0.9999975;
    const double p = price(c);
    ASSERT_GT(p, 0.0) << pt.days;
    Case wide = c;
    wide.varRange = -2.0 * varianceBound(c);
    EXPECT_NEAR(price(wide), p, priceTolerance(c, std::sqrt(pt.v0))) << pt.days;
  }
}

// The square-root model on the error-controlled convergence run: where the estimate is within the
// tolerance the value agrees with the closed form to the tolerance and a little (the estimate is an
// estimate), and its implied volatility too.
TEST_F(RobustPricerAccuracy, SquareRootModelWithinToleranceMatchesTheClosedForm) {
  for (double K : {85.0, 100.0}) {
    Case c;
    c.K = K;
    c.T = 91.0 / 365.0;
    c.v0 = 0.147;
    c.vL = 0.144;
    c.theta = 1.04;
    c.volvol = 1.96;
    c.rho = -0.92;
    c.model = 0;
    c.NS = 200;
    c.NV = 100;
    c.NT = 100;
    c.precision = 5;
    c.ivWanted = 1;
    c.varRange = 0.9999975;
    const double iv = price(c);
    const double exact =
        ImpliedVol(VanillaHeston(c.S, K, c.r, c.d, c.v0, c.vL, c.theta, c.volvol, c.rho, c.T, 0),
                   c.S,
                   K,
                   c.T,
                   c.r,
                   c.d,
                   0);
    EXPECT_NEAR(iv, exact, 2.0 * kIVErrorTolerance) << K;
  }
}

// Ordinary square-root parameters on the coarse grid: the two grids of the convergence run agreed
// by chance (60 x 30 x 30: 3.1 and 2.1 bp below the closed form, each with an estimate within the
// tolerance). The third grid judges every controlled value: within the tolerance of the closed
// form on every grid, or the failure value.
TEST_F(RobustPricerAccuracy, SquareRootModelChanceAgreementOnACoarseGridIsCaught) {
  struct Option {
    double days, K;
  };
  const int grids[][3] = {{60, 30, 30}, {100, 50, 50}, {200, 100, 100}};
  for (const Option& o : {Option{60.0, 113.47}, Option{240.0, 103.68}}) {
    for (const auto& g : grids) {
      Case c;
      c.K = o.K;
      c.T = o.days / 365.0;
      c.v0 = 0.05;
      c.vL = 0.06;
      c.theta = 2.0;
      c.volvol = 1.2;
      c.rho = -0.75;
      c.model = 0;
      c.NS = g[0];
      c.NV = g[1];
      c.NT = g[2];
      c.precision = 5;
      c.ivWanted = 1;
      const double iv = price(c);
      if (iv == 0.0) continue;
      const double exact = ImpliedVol(
          VanillaHeston(c.S, c.K, c.r, c.d, c.v0, c.vL, c.theta, c.volvol, c.rho, c.T, 0),
          c.S,
          c.K,
          c.T,
          c.r,
          c.d,
          0);
      EXPECT_NEAR(iv, exact, kIVErrorTolerance) << o.days << " days, K " << o.K << ", " << g[0];
    }
  }
}

// The square-root model where the run's estimate did not see the error (cases of the random
// sweep): a far out-of-the-money call whose third grid solved below zero (its grids too coarse for
// a strike seven times the spot; 7.1 bp off as within the tolerance); in-the-money and far
// out-of-the-money puts whose values depend on variance paths above the terminal law's quantile
// (1.8 and 0.7 bp off on every grid); a put at the money at volvol 0.98 and rho -0.03, whose
// values on the default asset range converge 0.9 bp above the closed form (0.6 bp off); a call at
// 15 times the spot over 5 years whose fine grid's time error was seven times its coarse grid's
// (0.62 bp off); a coarse variance grid left coarse by a refinement of the asset intervals alone
// (0.7 bp off). Within the tolerance of the closed form now, or the failure value.
TEST_F(RobustPricerAccuracy, SquareRootModelRangeAndCoarseGridRoads) {
  struct Road {
    const char* what;
    double K, T, r, d, v0, vL, theta, volvol, rho;
    int put, methodID, NS, NV, NT;
  };
  const Road roads[] = {
      {"strike 7 spots, third grid below 0",
       699.056,
       2.22695,
       0.0822152,
       0.0945803,
       0.0457173,
       0.318743,
       2.46615,
       0.0,
       0.484179,
       0,
       6,
       100,
       50,
       104},
      {"in-the-money put, range",
       174.714,
       2.1632,
       0.0288383,
       0.0265571,
       0.0673604,
       0.0109637,
       1.33293,
       0.285594,
       0.0451391,
       1,
       4,
       120,
       20,
       11},
      {"far put, range",
       39.8052,
       4.81512,
       -0.000770203,
       -0.0218736,
       0.0268716,
       0.0479785,
       1.96277,
       0.181097,
       -0.585981,
       1,
       13,
       200,
       100,
       10},
      {"put at the money, range at a correlation near zero",
       100.583,
       1.27186,
       0.00388503,
       0.0356228,
       0.00678731,
       0.00583612,
       2.31461,
       0.978942,
       -0.0319549,
       1,
       4,
       60,
       30,
       70},
      {"call at 15 spots, whose fine grid's steps err more than its coarse grid's",
       1497.27,
       4.99447,
       0.0323806,
       -0.0323496,
       0.256013,
       0.0801224,
       0.720607,
       0.076678,
       -0.143877,
       0,
       12,
       100,
       50,
       13},
      {"coarse variance grid",
       164.806,
       1.47628,
       -0.00595925,
       0.0193185,
       0.00796918,
       0.10643,
       9.41868,
       0.0667183,
       -0.81551,
       1,
       2,
       120,
       20,
       15},
  };
  for (const Road& o : roads) {
    Case c;
    c.K = o.K;
    c.T = o.T;
    c.r = o.r;
    c.d = o.d;
    c.v0 = o.v0;
    c.vL = o.vL;
    c.theta = o.theta;
    c.volvol = o.volvol;
    c.rho = o.rho;
    c.CallPut = o.put;
    c.methodID = o.methodID;
    c.NS = o.NS;
    c.NV = o.NV;
    c.NT = o.NT;
    c.model = 0;
    c.precision = 5;
    c.ivWanted = 1;
    const double iv = price(c);
    if (iv == 0.0) continue;
    double exact;
    if (o.volvol == 0.0) {
      // The variance's path is deterministic: Black-Scholes at its mean.
      exact = pathMeanVolatility(c);
    } else {
      exact = closedFormIV(c);
    }
    EXPECT_NEAR(iv, exact, kIVErrorTolerance) << o.what;
  }
}

// A convergence run whose estimate exceeds the tolerance refines its grids; when the call's work
// limit admits no finer grid the answer is the failure value with its record, never the value of
// the coarse grids (211 bp from the closed form here).
TEST_F(RobustPricerAccuracy, ErrorAboveToleranceWithoutBudgetIsTheFailureValueWithARecord) {
  Case c;
  c.T = 91.0 / 365.0;
  c.v0 = 0.147;
  c.vL = 0.144;
  c.theta = 1.04;
  c.volvol = 1.96;
  c.rho = -0.92;
  c.model = 0;
  c.NS = 60;
  c.NV = 30;
  c.NT = 30;
  c.precision = 5;
  c.varRange = 0.9999975;
  // Enough for the first convergence run only.
  EXPECT_EQ(price(c, 200000), 0.0);
  EXPECT_EQ(countOf(log(), kErrorToleranceMessage), 1);
}

// A deep in-the-money call close to expiry, on a small grid: its vega all but vanishes, so the
// estimate in volatility is far beyond what any refinement within the work limit could bring down.
// The control ends at once, on the grid asked for, with the failure value and its record, rather
// than climbing to the work limit (which took the whole budget of the call before).
TEST_F(RobustPricerAccuracy, AHopelessEstimateEndsTheControlOnTheGridAskedFor) {
  Case c;
  c.S = 87.64248118680959;
  c.K = 62.133061110461902;
  c.T = 0.076072011535286713;
  c.r = 0.024053155638755569;
  c.d = 0.015058823529411763;
  c.v0 = c.vL = 0.015882936099793299;
  c.theta = 0.53387324110656076;
  c.volvol = 0.13971759534746439;
  c.rho = -0.5860784215820205;
  c.model = 0;
  c.NS = 44;
  c.NV = 19;
  c.NT = 10;
  c.precision = 5;
  c.methodID = 5;
  c.ivWanted = 1;
  c.varRange = 3.003921568627451;
  EXPECT_EQ(price(c), 0.0);
  const std::string text = log();
  EXPECT_EQ(countOf(text, kErrorToleranceMessage), 1) << text;
  EXPECT_NE(text.find("NS:\t\t22\n"), std::string::npos) << text;
  EXPECT_NE(text.find("NT:\t\t10\n"), std::string::npos) << text;
}

// A far out-of-the-money call (a price of 6e-5) whose convergence runs stay negative until the
// work limit stops the retries: the last positive interpolated price they pass on is 85 bp of
// implied volatility from the closed form, and has no error estimate. The failure value, with its
// record.
TEST_F(RobustPricerAccuracy, GiveUpWithoutAnErrorEstimateIsTheFailureValue) {
  Case c;
  c.K = 146.0;
  c.T = 91.0 / 365.0;
  c.v0 = 0.147;
  c.vL = 0.144;
  c.theta = 1.04;
  c.volvol = 1.96;
  c.rho = -0.92;
  c.model = 0;
  c.NS = 60;
  c.NV = 30;
  c.NT = 30;
  c.precision = 5;
  c.ivWanted = 1;
  c.varRange = 0.9999975;
  EXPECT_EQ(price(c), 0.0);
  EXPECT_EQ(countOf(log(), kErrorToleranceMessage), 1);
}

// Within the tolerance the error control changes nothing: the same call with a budget that admits
// the estimate's half-step solve but no refinement gives the same bits. A budget that admits no
// half-step solve leaves the value without its time estimate: the failure value, with its record.
// The variance bound is explicit (and wide), which leaves the range to the caller.
TEST_F(RobustPricerAccuracy, ValueWithinToleranceIsTheFirstRunsValue) {
  Case c;
  c.K = 85.0;
  c.T = 91.0 / 365.0;
  c.v0 = 0.147;
  c.vL = 0.144;
  c.theta = 1.04;
  c.volvol = 1.96;
  c.rho = -0.92;
  c.model = 0;
  c.NS = 200;
  c.NV = 100;
  c.NT = 100;
  c.precision = 5;
  c.varRange = -2.0;
  const double p = price(c);
  EXPECT_GT(p, 0.0);
  const std::int64_t estimateWork = pdeSolveWork(c.NS / 2, c.NV / 2, c.NT, c.methodID, 5) +
                                    pdeSolveWork(c.NS / 2, c.NV / 2, c.NT / 2, c.methodID, 3);
  EXPECT_EQ(price(c, estimateWork), p);
  EXPECT_FALSE(logExists());
  EXPECT_EQ(price(c, 1), 0.0);
  EXPECT_EQ(countOf(log(), kErrorToleranceMessage), 1);
}

// A fine grid on few time steps (square-root model, volvol 1.5, half a year, 10 steps): the
// out-of-the-money call's error is in time, 23 bp, where the two grids of the convergence run agree
// within the tolerance. With the work limit of the call the time steps are refined until the value
// is within the tolerance of the closed form; with a budget that admits the half-step solve but no
// refinement, the failure value with its record, never the value 23 bp off.
TEST_F(RobustPricerAccuracy, TimeErrorBeyondTheToleranceIsRefinedOrRefused) {
  Case c;
  c.K = 122.14;
  c.T = 0.5;
  c.v0 = 0.02;
  c.vL = 0.06;
  c.theta = 2.0;
  c.volvol = 1.5;
  c.rho = -0.8;
  c.model = 0;
  c.NS = 200;
  c.NV = 100;
  c.NT = 10;
  c.precision = 5;
  c.varRange = 0.9999975;
  const double exact =
      VanillaHeston(c.S, c.K, c.r, c.d, c.v0, c.vL, c.theta, c.volvol, c.rho, c.T, 0);
  const double sigma = ImpliedVol(exact, c.S, c.K, c.T, c.r, c.d, 0);
  ASSERT_GT(sigma, 0.0);
  EXPECT_NEAR(price(c), exact, priceTolerance(c, sigma));
  EXPECT_FALSE(logExists());
  const std::int64_t estimateWork = pdeSolveWork(c.NS / 2, c.NV / 2, c.NT, c.methodID, 5) +
                                    pdeSolveWork(c.NS / 2, c.NV / 2, c.NT / 2, c.methodID, 3);
  EXPECT_EQ(price(c, estimateWork), 0.0);
  EXPECT_EQ(countOf(log(), kErrorToleranceMessage), 1);
}

// Few time steps, every method id: at volvol 0 and v0 = vL the price is Black-Scholes at the
// variance's square root. A run of 1 or 3 steps by the BDF ladders came out 4.1 bp off with an
// estimate of 0.1 bp (the half-step solve of one step is far from the ladders' third order). Every
// value handed out is within the tolerance of the closed form, or the failure value.
TEST_F(RobustPricerAccuracy, FewTimeStepsByEveryMethodAreWithinTheToleranceOrRefused) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  Case c;
  c.K = 85.0;
  c.T = 1.0;
  c.v0 = c.vL = 0.04;
  c.theta = 1.0;
  c.volvol = 0.0;
  c.rho = -0.5;
  c.NS = 120;
  c.NV = 20;
  c.precision = 5;
  c.ivWanted = 1;
  for (int method = 1; method <= 15; ++method) {
    for (const int NT : {1, 2, 3, 4, 5, 8}) {
      Case k = c;
      k.methodID = method;
      k.NT = NT;
      k.CallPut = 1;
      const double iv = price(k);
      if (iv == 0.0) continue;
      EXPECT_NEAR(iv, 0.2, kIVErrorTolerance) << "method " << method << ", NT " << NT;
    }
  }
}

// European values that went out wrong or ended in the failure value, each within the tolerance
// of its exact value now by every method given:
// - a GARCH call at volatility of variance 0 whose variance falls from 0.30 to 0.015 (kappa 7.3,
//   three years): the variance direction is carried by its drift, and on 30 x 15 and 60 x 30
//   intervals its part of the error (-0.43 bp) cancelled the asset's (0.88 bp) in the pair. The
//   estimate said 0.46 bp, and every method handed out a value about 1.1 bp below Black-Scholes
//   at the path's mean variance;
// - a 22-day call at K/S 1.49 of the square-root model (v0 0.41, xi 0.69, rho -0.61) by the
//   single-strike methods: the refinement gave up variance intervals to the asset grid (150 x 25
//   to 223 x 16 coarse intervals), whose coarse solve swung and extrapolated below zero; on the
//   uncoarsened 223 x 25 the value came within 0.35 bp, and then its third grid (12 variance
//   intervals) reported its negative swing, -2.5e-4 beside a value of 0.0133 at the spot. Both
//   ended in the failure value;
// - a 40-day call of the square-root model (xi 0.47, rho -0.79) by method 6, asked on 100 x 50 x 1:
//   the refinement its estimate asked for, with its safety, lay beyond the call's work limit.
//   Without the safety the refinement fits;
// - a put at K/S 0.26 over 15 months (GARCH diffusion, xi 0) by method 1 and a 20-day call at K/S
//   1.22 (square-root model, xi 0) by method 14: their steps carried 5.9 and 6.3 bp of error
//   beside 0.37 bp of the grids, and the refinement of grids and steps together was refused by
//   the work limit, leaner too. The steps alone fit, and the grids then follow.
TEST_F(RobustPricerAccuracy, EuropeanValuesOnceWrongOrRefusedReachTheirExactValue) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  struct Road {
    const char* what;
    double K, T, r, d, v0, vL, theta, volvol, rho;
    int model, NS, NV, NT;
    std::vector<int> methods;
    int CallPut;
  };
  const Road roads[] = {
      {"variance carried by its drift",
       99.8227,
       2.95038,
       0.0814498,
       0.0365756,
       0.296882,
       0.0150218,
       7.26534,
       0.0,
       0.435781,
       1,
       60,
       30,
       30,
       {1, 2, 12, 14, 15},
       0},
      {"swing on a coarser grid",
       149.104,
       0.0597683,
       0.109092,
       0.0670912,
       0.414794,
       0.289629,
       0.208335,
       0.690946,
       -0.605581,
       0,
       100,
       50,
       123,
       {7, 9},
       0},
      {"refinement beyond the work limit",
       105.312,
       0.109017,
       0.0504126,
       0.0537063,
       0.0223298,
       0.00536763,
       3.31524,
       0.467057,
       -0.792224,
       0,
       100,
       50,
       1,
       {6},
       0},
      {"steps beyond the grids' share",
       26.2228,
       1.2725,
       0.0555911,
       0.0593343,
       0.21923,
       0.00937663,
       0.557726,
       0.0,
       -0.577104,
       1,
       60,
       30,
       2,
       {1},
       1},
      {"steps beyond the grids' share, the square-root model",
       122.173,
       0.0544305,
       0.0895449,
       -0.000857942,
       0.0465998,
       0.338552,
       9.16833,
       0.0,
       -0.359312,
       0,
       200,
       100,
       4,
       {14},
       0},
  };
  for (const Road& o : roads) {
    for (const int method : o.methods) {
      Case c;
      c.K = o.K;
      c.T = o.T;
      c.r = o.r;
      c.d = o.d;
      setVariance(c, o.v0, o.vL, o.theta, o.volvol, o.rho);
      c.model = o.model;
      c.NS = o.NS;
      c.NV = o.NV;
      c.NT = o.NT;
      c.methodID = method;
      c.CallPut = o.CallPut;
      c.precision = 5;
      c.ivWanted = 1;
      const double iv = price(c);
      ASSERT_GT(iv, 0.0) << o.what << ", method " << method;
      // At volvol 0 the variance's path is deterministic: Black-Scholes at its mean.
      const double exact = o.volvol == 0.0 ? pathMeanVolatility(c) : closedFormIV(c);
      EXPECT_NEAR(iv, exact, kIVErrorTolerance) << o.what << ", method " << method;
    }
  }
}

// A twelve-day American put at a high start variance (square-root model, volatility of variance 0)
// whose time error is not yet of first order at 16 steps: the value changes by 0.23, then 0.40,
// then 0.27 bp from 8 to 64 steps, and the estimate of 16 steps said 0.25 bp for a value 1.06 bp
// off. The implied volatility of the American price, 0.506771, is that of a time-extrapolated
// convergence run on 200 x 100 and 400 x 200 and of a separate one-dimensional Crank-Nicolson
// solve with projection on 8000 x 4000 (the variance path is deterministic). Within the tolerance
// of it, or the failure value.
TEST_F(RobustPricerAccuracy, AnAmericanTimeErrorNotYetOfFirstOrderIsReadFromThreeStepCounts) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  Case c;
  c.K = 98.4626;
  c.T = 0.032765;
  c.r = 0.11144;
  c.d = 0.0804174;
  c.v0 = 0.256926;
  c.vL = 0.0357286;
  c.theta = 0.235782;
  c.volvol = 0.0;
  c.rho = -0.608583;
  c.model = 0;
  c.CallPut = 1;
  c.EuroAmer = 1;
  c.methodID = 12;
  c.NS = 200;
  c.NV = 100;
  c.NT = 10;
  c.precision = 5;
  c.ivWanted = 1;
  const double iv = price(c);
  if (iv != 0.0) {
    EXPECT_NEAR(iv, 0.506771, kIVErrorTolerance);
  }
}

// Early exercise under the error control (GARCH diffusion, S 100, r 0.05, d 0, v0 0.04, vL 0.05,
// kappa 3, xi 4, rho -0.7, one year). The American puts' references are plain solves on 240 x
// 120, 480 x 240 and 720 x 360 intervals with 400 and 800 steps, extrapolated to the limit in time
// (first order) and in space (second order): their own error is below 0.0001. Precision 2 handed
// out 10.98703 at K 110 on 120 x 60 x 60 (4.4 bp of implied volatility off) before the American
// value came under the control. An American call without dividends is the European call, to the
// last bit (it was priced below it: 1.92116 against 1.93869 at xi 12), and no American put is
// below its European value.
TEST_F(RobustPricerAccuracy, AmericanValuesAreWithinTheToleranceAndNeverBelowTheEuropean) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  Case c;
  c.T = 1.0;
  c.r = 0.05;
  c.d = 0.0;
  c.v0 = 0.04;
  c.vL = 0.05;
  c.theta = 3.0;
  c.volvol = 4.0;
  c.rho = -0.7;
  c.precision = 5;
  struct Put {
    double K, reference;
  };
  const int grids[][3] = {{120, 60, 60}, {200, 100, 100}};
  for (const Put& put : {Put{110.0, 11.00344}, Put{100.0, 5.64988}}) {
    for (const auto& g : grids) {
      Case a = c;
      a.K = put.K;
      a.CallPut = 1;
      a.EuroAmer = 1;
      a.NS = g[0];
      a.NV = g[1];
      a.NT = g[2];
      const double american = price(a);
      Case e = a;
      e.EuroAmer = 0;
      const double european = price(e);
      if (american == 0.0) continue;
      const double allowed = priceTolerance(a, 0.2) + 1e-4;
      EXPECT_NEAR(american, put.reference, allowed) << "K " << put.K << ", " << g[0];
      EXPECT_GE(american, european) << "K " << put.K << ", " << g[0];
    }
  }
  c.volvol = 12.0;
  for (const double T : {0.25, 1.0}) {
    Case a = c;
    a.K = 110.0;
    a.T = T;
    a.NS = 120;
    a.NV = 60;
    a.NT = 60;
    a.EuroAmer = 1;
    Case e = a;
    e.EuroAmer = 0;
    EXPECT_EQ(price(a), price(e)) << "T " << T;
    EXPECT_GT(price(e), 0.0) << "T " << T;
  }
}

// American values on coarse starts, each given up before:
// - the estimate rose with the first refinements of 15 x 7 and 20 x 16 coarse intervals (the guard
//   on its fall then judged grids not yet in their range);
// - a call's grids agreed by chance beside a time error that left the third grid's estimate room
//   (the same sizes were solved again);
// - grids whose differences changed sign twice;
// - an early-exercise time error read from three step counts that rose once before it fell (two
//   puts at volvol 0: 0.34 bp on 40 steps, then 1.05 bp on 53).
// And two that went out wrong: a call at xi 7.9, 1.28 bp above its reference, whose grids agreed
// 19 times closer than their first difference, and whose third grid's estimate, on the divisor of
// grids in their range, said 0.19 bp; a 7-day put at xi 2.8 by method 4, 0.59 bp below its
// reference, whose grids agreed 105 times closer.
// The references are the sweep's fine American reference: the convergence run on 400 x 200 and
// 800 x 400 intervals by method 2 at 250 and 500 steps, extrapolated in time at first order, on
// twice the default asset range (its step: what that extrapolation and range moved).
TEST_F(RobustPricerAccuracy, AmericanValuesFromCoarseStartsReachTheirReference) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  struct Road {
    const char* what;
    double K, T, r, d, v0, vL, theta, volvol, rho;
    int model, put, NS, NV, NT, methodID;
    double reference, step;
  };
  const Road roads[] = {
      {"4-day call, estimate rose from 15 x 7",
       102.15,
       0.0181482,
       0.114941,
       0.0412965,
       0.00670928,
       0.016911,
       1.17901,
       1.18245,
       -0.929005,
       1,
       0,
       30,
       15,
       160,
       11,
       0.076947,
       0.0},
      {"2-day call, estimate rose from 15 x 7",
       102.044,
       0.00559168,
       0.0383122,
       0.0298289,
       0.013034,
       0.137962,
       0.477206,
       7.9419,
       0.301225,
       1,
       0,
       30,
       15,
       3,
       4,
       0.130617,
       0.0},
      {"put at its payoff, estimate rose from 20 x 16",
       115.288,
       0.0997329,
       0.0855982,
       -0.0468152,
       0.0338783,
       0.0114406,
       0.735877,
       1.7972,
       -0.887669,
       1,
       1,
       30,
       15,
       39,
       12,
       0.443622,
       0.0},
      {"4-year call, chance agreement beside the time error",
       218.625,
       4.01111,
       0.0556428,
       0.0564811,
       0.00616391,
       0.0469706,
       2.82118,
       0.185812,
       0.385282,
       0,
       0,
       120,
       20,
       10,
       13,
       0.221787,
       0.053e-4},
      {"call whose differences changed sign twice",
       71.6808,
       0.754376,
       0.0249844,
       -0.0154913,
       0.278295,
       0.0428444,
       0.615248,
       1.38016,
       -0.941626,
       0,
       0,
       120,
       20,
       8,
       11,
       0.529304,
       0.001e-4},
      {"call at xi 7.9 whose grids agreed far beyond chance",
       98.0795,
       0.248444,
       0.0143491,
       0.0188133,
       0.020129,
       0.0218356,
       2.45402,
       7.86613,
       -0.628742,
       1,
       0,
       100,
       50,
       101,
       1,
       0.106356,
       0.019e-4},
      {"2-day put whose time error rose once",
       96.9037,
       0.0494839,
       0.0549608,
       0.0168353,
       0.024897,
       0.0107679,
       0.285301,
       0.0,
       -0.474939,
       1,
       1,
       60,
       30,
       3,
       3,
       0.157861,
       0.031e-4},
      {"put of 5 months whose time error rose once",
       76.139,
       0.455474,
       0.00653259,
       0.0135064,
       0.0202345,
       0.0184123,
       0.969904,
       0.0,
       -0.494597,
       1,
       1,
       200,
       100,
       2,
       8,
       0.141015,
       0.0},
      {"7-day put whose grids agreed far beyond chance",
       98.8748,
       0.0201421,
       0.0294133,
       -0.0366291,
       0.0131828,
       0.0817645,
       0.309322,
       2.81902,
       0.30294,
       1,
       1,
       120,
       20,
       3,
       4,
       0.113348,
       0.034e-4},
  };
  for (const Road& o : roads) {
    Case c;
    c.K = o.K;
    c.T = o.T;
    c.r = o.r;
    c.d = o.d;
    setVariance(c, o.v0, o.vL, o.theta, o.volvol, o.rho);
    c.model = o.model;
    c.CallPut = o.put;
    c.EuroAmer = 1;
    c.NS = o.NS;
    c.NV = o.NV;
    c.NT = o.NT;
    c.methodID = o.methodID;
    c.precision = 5;
    c.ivWanted = 1;
    const double iv = price(c);
    ASSERT_GT(iv, 0.0) << o.what;
    // (The reference's six digits round by up to 0.005 bp.)
    EXPECT_NEAR(iv, o.reference, kIVErrorTolerance + o.step + 0.5e-6) << o.what;
  }
}

// Three roads where the run's grids or steps were not yet in their asymptotic range and the
// estimate said the value was within the tolerance:
// - a GARCH call at K 121 (xi 2.1, rho -0.86, 11 months) on 120 x 20 x 42 by method 6, whose
//   three grids' differences changed sign (-0.0104, then +0.0021): 2.5 bp below the Monte Carlo
//   value (2e6 paths, standard error 0.17 bp). It may be refused: finer grids do not settle
//   within the refinements the estimate asks for;
// - a deep in-the-money call of the square-root model at rho +0.49 and volvol 1.15 (K 69, 1.7
//   years, v0 0.23), whose heavy upper tail the asset range stopped: 0.77 bp above the closed
//   form. The range is checked against twice its top where the correlation is positive;
// - a put of three years by method 5 with two steps asked for (the square-root model at volvol
//   1.3 and kappa 3): its time differences fall by 1.9, 2.7 and 3.1 from 6 to 48 steps, and the
//   second-order divisor left 0.83 bp. The ratio is now read from a quarter of the steps.
TEST_F(RobustPricerAccuracy, GridsAndStepsNotYetInTheirAsymptoticRangeAreNotTakenAsConverged) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  struct Road {
    const char* label;
    double K, T, r, d, v0, vL, theta, volvol, rho;
    int model, CallPut, NS, NV, NT, methodID;
    double monteCarlo, se;  // 0: the closed form; refusal allowed where a Monte Carlo value
  };
  const Road roads[] = {
      {"sign change",
       121.122,
       0.926697,
       0.101585,
       0.0337401,
       0.0402199,
       0.0146477,
       0.22192,
       2.08434,
       -0.863803,
       1,
       0,
       120,
       20,
       42,
       6,
       0.108324,
       1.74e-5},
      {"upper tail",
       69.3234,
       1.68758,
       0.0522535,
       -0.0023486,
       0.230547,
       0.00767583,
       0.622612,
       1.15279,
       0.488888,
       0,
       0,
       100,
       50,
       33,
       8,
       0.0,
       0.0},
      {"few steps",
       88.0638,
       3.03904,
       -0.00834227,
       -0.044666,
       0.0602996,
       0.00517432,
       2.98251,
       1.305,
       -0.712143,
       0,
       1,
       200,
       100,
       2,
       5,
       0.0,
       0.0},
  };
  for (const Road& road : roads) {
    Case c;
    c.K = road.K;
    c.T = road.T;
    c.r = road.r;
    c.d = road.d;
    setVariance(c, road.v0, road.vL, road.theta, road.volvol, road.rho);
    c.model = road.model;
    c.CallPut = road.CallPut;
    c.NS = road.NS;
    c.NV = road.NV;
    c.NT = road.NT;
    c.methodID = road.methodID;
    c.precision = 5;
    c.ivWanted = 1;
    const double iv = price(c);
    if (road.monteCarlo > 0.0) {
      if (iv != 0.0) {
        EXPECT_NEAR(iv, road.monteCarlo, kIVErrorTolerance + 4.0 * road.se) << road.label;
      }
      continue;
    }
    ASSERT_GT(iv, 0.0) << road.label;
    EXPECT_NEAR(iv, closedFormIV(c), kIVErrorTolerance * (1.0 + 1e-6)) << road.label;
  }
}

// A GARCH call at xi 6.7 and v0 0.0145 (K/S 1.12, 7 months, rho -0.84; American at d < 0, so the
// European call). On the grids the control reaches, its variance direction converges at first
// order and the asset's at second, with errors of opposite signs: on 258 x 75 and 516 x 150
// intervals the third grid's differences fell 8.5 times, the estimate said 0.21 bp, and the value
// went out 1.27 bp above the converged one. Reference: plain solves by method 2 with 300 steps,
// the asset direction at second order from 1200 and 2400 intervals (ratios 4.12 and 4.06), the
// variance direction from 600 and 1200 intervals: 0.446456 within 3e-6, an implied volatility of
// 0.0573600.
TEST_F(RobustPricerAccuracy, DifferencesFallingFasterThanTheOrderAreReadWithTheDirectionsApart) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  Case c;
  c.K = 111.534;
  c.T = 0.614148;
  c.r = 0.0703426;
  c.d = -0.0392999;
  setVariance(c, 0.0145055, 0.0465187, 0.553176, 6.7312, -0.841751);
  c.EuroAmer = 1;
  c.NS = 60;
  c.NV = 30;
  c.precision = 5;
  c.ivWanted = 1;
  for (int NT : {5, 30}) {
    c.NT = NT;
    const double iv = price(c);
    ASSERT_GT(iv, 0.0) << NT << " steps";
    EXPECT_NEAR(iv, 0.0573600, kIVErrorTolerance) << NT << " steps";
  }
}

// A deep in-the-money American put whose spot lies near the exercise boundary (K 132.9, 94 days,
// GARCH diffusion): its time value of 0.0094 is all the price above the payoff. On 60 x 30 x 64
// by method 14 the third grid exercised at the spot while the run's grids, 0.4 bp apart, held
// 11.7 bp of implied volatility below the converged value, and that went out as a success.
// Reference: plain solves by method 2 on 240 x 120, 480 x 240 and 720 x 360 with 400 and 800
// steps, extrapolated in time at first order and in space: 32.9104, within 0.00005.
TEST_F(RobustPricerAccuracy, AnAmericanPutAtItsExerciseBoundaryIsResolvedOrRefused) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  Case c;
  c.K = 132.901;
  c.T = 0.256659;
  c.r = 0.0818757;
  c.d = 0.0950389;
  setVariance(c, 0.0697406, 0.00766835, 0.62457, 0.152612, -0.156055);
  c.CallPut = 1;
  c.EuroAmer = 1;
  c.precision = 5;
  c.methodID = 14;
  c.NS = 60;
  c.NV = 30;
  c.NT = 64;
  const double reference = 32.9104;
  const double value = price(c);
  EXPECT_GT(value, 0.0);
  if (value != 0.0) {
    EXPECT_NEAR(value, reference, priceTolerance(c, 0.337) + 5e-5);
  }
}

// American values next to their exercise boundary at volvol 0, against the one-dimensional
// pricing equation of the deterministic variance (4000 intervals in ln S, 2000 and 4000 steps
// extrapolated; its own error below 1e-6, and its European implied volatility within 1e-6 of
// Black-Scholes):
// - a GARCH call at K 95.19 over 9 days (d 0.038, r 0) by method 6 on 120 x 20 x 71: every grid
//   the control ran had the spot at the payoff, 4.9e-4 below the value (2.5 bp), and the
//   estimate was 0;
// - a put of the square-root model at K 101.83 over 6 days by method 13 on 200 x 100 x 82, whose
//   three grids' differences changed sign (+2.1e-4, then -8.4e-5): 0.74 bp below;
// - a deep in-the-money call at K 80.34 over 11 days by method 13 on 120 x 20 x 3, at the payoff
//   on every grid up to 1245 asset intervals with 144 steps, 1.0 bp below. Its value above the
//   payoff, 7e-5 of 19.66, asks for more steps than the work limit admits: the failure value;
// - a GARCH call at K 68.8 over 1.6 years by method 8 on 200 x 100 x 6, whose variance falls from
//   0.195 to 0.009 at kappa 9.2: at the payoff on every step count up to 48, 3 bp below the value.
TEST_F(RobustPricerAccuracy, AnAmericanValueNextToItsExerciseBoundaryIsResolvedOrRefused) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  struct Road {
    const char* label;
    double K, T, r, d, v0, vL, theta;
    int model, CallPut, methodID, NS, NV, NT;
    bool valueExpected;
  };
  const Road roads[] = {
      {"call at the payoff",
       95.187,
       0.0244441,
       -0.000887845,
       0.0380162,
       0.0236664,
       0.395757,
       0.938976,
       1,
       0,
       6,
       120,
       20,
       71,
       true},
      {"put whose differences change sign",
       101.826,
       0.0172655,
       0.01251,
       -0.0273245,
       0.00932252,
       0.321622,
       1.26839,
       0,
       1,
       13,
       200,
       100,
       82,
       true},
      {"deep call at the payoff",
       80.3365,
       0.0296181,
       0.0229182,
       0.0476626,
       0.264903,
       0.0197322,
       0.292214,
       0,
       0,
       13,
       120,
       20,
       3,
       false},
      {"call at the payoff on long steps",
       68.816,
       1.56202,
       0.0720916,
       0.0680645,
       0.195345,
       0.0089782,
       9.23816,
       1,
       0,
       8,
       200,
       100,
       6,
       true},
  };
  // The reference itself: its European value against Black-Scholes at a constant variance.
  const double european =
      american1dValue(100.0, 95.0, 0.25, 0.03, 0.01, 0.04, 0.04, 1.0, true, false, 4000, 2000);
  EXPECT_NEAR(ImpliedVol(european, 100.0, 95.0, 0.25, 0.03, 0.01, 1), 0.2, 1e-6);
  for (const Road& road : roads) {
    Case c;
    c.K = road.K;
    c.T = road.T;
    c.r = road.r;
    c.d = road.d;
    setVariance(c, road.v0, road.vL, road.theta, 0.0, 0.0);
    c.model = road.model;
    c.CallPut = road.CallPut;
    c.EuroAmer = 1;
    c.methodID = road.methodID;
    c.NS = road.NS;
    c.NV = road.NV;
    c.NT = road.NT;
    c.precision = 5;
    const double reference =
        american1dReference(c.S, c.K, c.T, c.r, c.d, c.v0, c.vL, c.theta, c.CallPut == 1);
    const double value = price(c);
    if (road.valueExpected) {
      EXPECT_GT(value, 0.0) << road.label;
    }
    if (value == 0.0) continue;
    const double sigma = ImpliedVol(reference, c.S, c.K, c.T, c.r, c.d, c.CallPut);
    EXPECT_NEAR(value, reference, priceTolerance(c, sigma) + 1e-6) << road.label;
  }
}

// An American value's time error read apart from its European part, on few steps asked for (GARCH
// diffusion, S 100). The references are plain solves on twice the asset range, on up to 400 x 200
// intervals with 1024 steps, extrapolated to the limit (their own error below 0.1 bp):
// - a call at K 156.5 over 3.3 years (d 0.078, xi 0.24) by method 5 on 30 x 15 x 2: its value
//   moved by 1.2e-4 from 8 to 16 steps after 3.3e-3 from 4 to 8, and was handed out 1.7 bp low;
// - a put at K 62.2 over 10 months (v0 0.31, xi 0.17) by method 2 on 100 x 50 x 3: the European
//   part's second-order error cancelled the premium's first-order one on 16 steps, 1.3 bp low.
TEST_F(RobustPricerAccuracy, AnAmericanTimeErrorIsReadApartFromItsEuropeanPart) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  struct Road {
    double K, T, r, d, v0, vL, theta, volvol, rho;
    int CallPut, methodID, NS, NV, NT;
    double reference, referenceError;
  };
  const Road roads[] = {
      {156.486,
       3.29368,
       0.0603557,
       0.0776431,
       0.00641742,
       0.0219123,
       2.23517,
       0.238282,
       -0.57852,
       0,
       5,
       30,
       15,
       2,
       0.137637,
       0.1e-4},
      {62.1804,
       0.871605,
       0.037238,
       0.0232068,
       0.310261,
       0.0188095,
       1.81722,
       0.173568,
       -0.87539,
       1,
       2,
       100,
       50,
       3,
       0.419967,
       0.06e-4},
  };
  for (const Road& road : roads) {
    Case c;
    c.K = road.K;
    c.T = road.T;
    c.r = road.r;
    c.d = road.d;
    setVariance(c, road.v0, road.vL, road.theta, road.volvol, road.rho);
    c.model = 1;
    c.CallPut = road.CallPut;
    c.EuroAmer = 1;
    c.methodID = road.methodID;
    c.NS = road.NS;
    c.NV = road.NV;
    c.NT = road.NT;
    c.precision = 5;
    c.ivWanted = 1;
    const double iv = price(c);
    if (iv == 0.0) continue;  // refused: the failure value
    EXPECT_NEAR(iv, road.reference, kIVErrorTolerance + road.referenceError) << "K " << road.K;
  }
}

// A far call of the square-root model at volvol 0 (K 146.8, 9 months, v0 0.018) by method 15 on
// 200 x 100 x 162: the asset grid's error was 4.1 bp, the variance grid's 0.0004 bp and the time
// error 0.001 bp, and the refinement of the whole grid with all its steps went beyond the work
// limit: the failure value. The variance intervals and the steps it does not need now pay for the
// asset refinement. Black-Scholes at the variance path's mean is exact.
TEST_F(RobustPricerAccuracy, ADirectionFarWithinTheToleranceGivesUpItsIntervalsToTheOther) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  Case c;
  c.K = 146.755;
  c.T = 0.78325;
  c.r = 0.0814562;
  c.d = -0.0133574;
  setVariance(c, 0.0178137, 0.0189353, 0.214047, 0.0, -0.164017);
  c.model = 0;
  c.methodID = 15;
  c.NS = 200;
  c.NV = 100;
  c.NT = 162;
  c.precision = 5;
  c.ivWanted = 1;
  const double exact = pathMeanVolatility(c);
  const double iv = price(c);
  EXPECT_GT(iv, 0.0);
  if (iv != 0.0) {
    EXPECT_NEAR(iv, exact, kIVErrorTolerance);
  }
}

}  // namespace serivane
