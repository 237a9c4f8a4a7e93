// The explicit variance bound of the calibration's expiry pricing (expiryVarianceBound): where the
// stationary quantile already gives the variance path from v0 the range it needs it is the rule
// it always was, and where v0 is far above vBar or xi is large over a short expiry it is raised
// until the model IVs no longer move when the bound is doubled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/objectives/expiry_grid.h"
#include "calibration/objectives/pde_objectives.h"
#include "calibration/pricing/robust_pricers.h"
#include "core/pde_solver_1d.h"
#include "core/variance_bounds.h"
#include "pricing_log_test_util.h"
#include "strike_list_call.h"
#include "support/temp_folder.h"

namespace serivane {

namespace {

// The model function's quantile level in speed mode (GARCH diffusion).
constexpr double kLevel = 0.9999975;

struct VarianceLaw {
  double v0, vL, kappa, xi, rho;
};

// The stationary quantile B, the expiry's quantile bT of the 1-D variance law and the range
// factor f, as the model function solves them, and the bound they give.
struct ExpiryBound {
  double B, bT, f, bound;
};

ExpiryBound boundOf(const VarianceLaw& w, double T) {
  ExpiryBound e{};
  e.B = PDESolver1D(kLevel, w.v0, w.vL, w.kappa, w.xi).calcQuantile();
  e.bT = PDESolver1D(kLevel, T, w.v0, w.vL, w.kappa, w.xi, 800, 50, 2, 5, false, 1).calcQuantile();
  e.f = std::max(1.0, 3.0 - 0.5 * w.kappa * T);
  e.bound = expiryVarianceBound(e.B, e.bT, e.f, kLevel, T, w.v0, w.vL, w.kappa, w.xi);
  return e;
}

std::string describe(const VarianceLaw& w, double days) {
  std::ostringstream s;
  s << "(v0 " << w.v0 << ", vBar " << w.vL << ", kappa " << w.kappa << ", xi " << w.xi << ", rho "
    << w.rho << ") " << days << " days";
  return s.str();
}

// The strike list of the model function (puts, method 2, the convergence run with error control,
// strip mode 1) at five strikes over +-2 standard deviations of the start variance, on the
// speed mode's grid for an at-the-money expiration, with the variance bound `bound`.
std::vector<double> modelIVsWithBound(const VarianceLaw& w, double T, double bound) {
  const double S = 100.0, r = 0.03, d = 0.01;
  std::vector<double> strikes;
  for (int z = -2; z <= 2; ++z) strikes.push_back(S * std::exp(z * std::sqrt(w.v0 * T)));
  std::vector<double> ivs;
  priceControlledStrikeList(
      S, strikes, ivs, T, r, d, {w.v0, w.vL, w.kappa, w.xi, w.rho}, 120, 70, 30, -bound);
  return ivs;
}

using ExpiryVarianceBound = PricingLogTest;

}  // namespace

// Where the stationary quantile B is at least what the path from v0 needs, or the expiry's own
// quantile bT f stays below B, the bound is max(0.1 B, min(B, bT f)) to the bit: the sample
// chain's point (xi 4) and benign points keep their pricing. Only where B falls short of the
// path's need and bT f lies above B does the bound rise, and then to the need at least.
TEST(ExpiryVarianceBoundRule, KeepsTheStationaryCapWhereItCoversAndRaisesItOnlyWhereItFallsShort) {
  struct Case {
    VarianceLaw w;
    double days;
  };
  const Case cases[] = {
      {{0.04, 0.04, 1.5, 0.3, -0.7}, 30},
      {{0.04, 0.05, 2.0, 4.0, -0.7}, 30},
      {{0.04, 0.05, 2.0, 4.0, -0.7}, 365},
      {{0.019187, 0.116981, 4.169453, 10.822334, -0.855807}, 20},
      {{0.3273, 0.0183, 6.01, 15.96, -0.19}, 20},
      {{0.0992, 0.1802, 1.15, 19.18, -0.38}, 60},
      {{0.02, 0.08, 0.5, 30.0, -0.7}, 14},
      {{0.5, 0.001, 50.0, 30.0, -0.9}, 5},
  };
  int raised = 0;
  for (const Case& c : cases) {
    const double T = c.days / 365.0;
    const ExpiryBound e = boundOf(c.w, T);
    const double today = std::max(0.1 * e.B, std::min(e.B, e.bT * e.f));
    const double need = pathCoverageNeed(kLevel, T, c.w.v0, c.w.vL, c.w.kappa, c.w.xi);
    const std::string at = describe(c.w, c.days);
    if (need <= e.B || e.bT * e.f <= e.B) {
      EXPECT_EQ(e.bound, today) << at;
    } else {
      ++raised;
      EXPECT_GT(e.bound, today) << at;
      // Fully raised where bT f is twice B or more: to the need at least.
      if (e.bT * e.f >= 2.0 * e.B) {
        EXPECT_GE(e.bound, need) << at;
      }
    }
  }
  // The table holds both kinds.
  EXPECT_GE(raised, 3);
  EXPECT_LE(raised, 5);
}

// The raise sets in continuously: where bT f reaches B from above or the need reaches B, the
// bound comes down to B, and the variance intervals to those of the base grid. A switch there
// flipped on the 1-D solve's rounding where the horizon's law has reached the stationary one.
TEST(ExpiryVarianceBoundRule, TheRaiseSetsInContinuously) {
  const double B = 0.1, level = kLevel, T = 20.0 / 365.0;
  const VarianceLaw w{0.3273, 0.0183, 6.01, 15.96, -0.19};
  const double need = pathCoverageNeed(level, T, w.v0, w.vL, w.kappa, w.xi);
  ASSERT_GT(need, 3.0 * B);
  // bT f just above B: the bound is B to within the step.
  for (const double eps : {1e-9, 1e-6, 1e-3}) {
    const double bound =
        expiryVarianceBound(B, B * (1.0 + eps), 1.0, level, T, w.v0, w.vL, w.kappa, w.xi);
    EXPECT_NEAR(bound, B, 10.0 * eps * (3.0 * need - B)) << eps;
    if (eps == 1e-9) {
      EXPECT_LE(raisedBoundNV(50, bound, B), 51);
    }
  }
  // Fully raised: three times the need, and twice the intervals.
  const double full = expiryVarianceBound(B, 2.0 * B, 1.0, level, T, w.v0, w.vL, w.kappa, w.xi);
  EXPECT_DOUBLE_EQ(full, 3.0 * need);
  EXPECT_EQ(raisedBoundNV(50, full, B), 100);
  // Monotone in bT f in between.
  double previous = B;
  for (int k = 1; k <= 20; ++k) {
    const double bound =
        expiryVarianceBound(B, B * (1.0 + 0.05 * k), 1.0, level, T, w.v0, w.vL, w.kappa, w.xi);
    EXPECT_GE(bound, previous) << k;
    previous = bound;
  }
  EXPECT_EQ(raisedBoundNV(50, B, B), 50);
  EXPECT_EQ(raisedBoundNV(50, 0.5 * B, B), 50);
}

// The host objectives take the same bound for each expiration.
TEST(ExpiryVarianceBoundRule, HostObjectivesTakeTheSameBound) {
  PdeObjectiveArgs a;
  a.v0 = 0.3273;
  a.vL = 0.0183;
  a.theta = 6.01;
  a.volvol = 15.96;
  a.level = kLevel;
  const std::vector<double> expirations = {5.0 / 365.0, 20.0 / 365.0, 1.0};
  const VarianceRanges ranges(expirations, a, 1);
  for (double T : expirations) {
    const double f = std::max(1.0, 3.0 - 0.5 * a.theta * T);
    const ExpiryBound e = boundOf({a.v0, a.vL, a.theta, a.volvol, 0.0}, T);
    EXPECT_EQ(ranges.forExpiry(T, f), -e.bound) << "T " << T;
  }
}

// At hard points (v0 far above vBar, xi of 15 to 30, expiries of 5 to 60 days) the model IVs do
// not move by more than 0.5 bp when the bound is doubled: the bound covers the variance the
// prices need. With the stationary cap (B, against a path that needs tens of times it) the
// doubling moved them by up to 30 bp.
TEST_F(ExpiryVarianceBound, ModelIVsDoNotMoveWhenTheBoundIsDoubledAtHardPoints) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  struct Case {
    VarianceLaw w;
    double days;
  };
  const Case cases[] = {
      {{0.3273, 0.0183, 6.01, 15.96, -0.19}, 20},
      {{0.0992, 0.1802, 1.15, 19.18, -0.38}, 60},
      {{0.02, 0.08, 0.5, 30.0, -0.7}, 14},
      {{0.09, 0.02, 8.0, 15.0, -0.95}, 30},
  };
  for (const Case& c : cases) {
    const double T = c.days / 365.0;
    const ExpiryBound e = boundOf(c.w, T);
    const std::vector<double> once = modelIVsWithBound(c.w, T, e.bound);
    const std::vector<double> twice = modelIVsWithBound(c.w, T, 2.0 * e.bound);
    const std::string at = describe(c.w, c.days) + ", bound " + std::to_string(e.bound) +
                           " (stationary " + std::to_string(e.B) + ")";
    ASSERT_EQ(once.size(), twice.size());
    int priced = 0;
    for (std::size_t i = 0; i < once.size(); ++i) {
      // A far-wing strike worth less than the smallest price a chain may quote can go without a
      // value (xi 15, 30 days, the two strikes above the spot); it then does under either bound.
      EXPECT_EQ(once[i] > 0.0, twice[i] > 0.0) << at << ", strike " << i;
      if (!(once[i] > 0.0 && twice[i] > 0.0)) continue;
      ++priced;
      EXPECT_NEAR(once[i], twice[i], 0.5e-4) << at << ", strike " << i;
    }
    EXPECT_GE(priced, 3) << at;
  }
}

}  // namespace serivane

namespace serivane {
namespace {

// The power law's stationary quantile by quadrature. As p rises to 1 it meets the GARCH
// diffusion's closed form (1 / the gamma quantile of shape 2 kappa / xi^2 + 1 and rate
// 2 kappa vL / xi^2, written out here from the Fokker-Planck solution), and a simulation of the
// power law itself (Euler in ln v, many independent paths run to stationarity) puts its upper
// quantile where the quadrature does.
TEST(PowerLawVarianceLaw, StationaryQuantileMeetsTheGarchClosedFormAndASimulation) {
  const double level = 0.9999;
  struct Law {
    double vL, kappa, xi;
  };
  for (const Law& w : {Law{0.04, 2.0, 1.0}, Law{0.0713, 5.83, 0.743}, Law{0.01, 0.5, 3.0}}) {
    // The inverse gamma's upper quantile, by bisection on its distribution function written as
    // the regularised upper incomplete gamma Q(alpha, beta / v) (series of the lower one).
    const double alpha = 2.0 * w.kappa / (w.xi * w.xi) + 1.0;
    const double beta = 2.0 * w.kappa * w.vL / (w.xi * w.xi);
    const auto lowerP = [](double a, double x) {
      double term = 1.0 / a, sum = term;
      for (int n = 1; n < 100000 && term > 1e-17 * sum; ++n) {
        term *= x / (a + n);
        sum += term;
      }
      return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
    };
    double lo = w.vL * 1e-3, hi = w.vL * 1e6;
    for (int k = 0; k < 200; ++k) {
      const double mid = std::sqrt(lo * hi);
      // P(v <= mid) = Q(alpha, beta / mid) = 1 - P(alpha, beta / mid).
      (1.0 - lowerP(alpha, beta / mid) < level ? lo : hi) = mid;
    }
    const double garch = powerLawStationaryQuantile(level, w.vL, w.kappa, w.xi, 0.99999);
    EXPECT_NEAR(garch / lo, 1.0, 2e-3) << "vL " << w.vL << " xi " << w.xi;
  }
  // The simulation: 10000 paths of d ln v = (kappa (vL - v) / v - xi^2 v^(2p - 2) / 2) dt
  // + xi v^(p - 1) dW over 20 relaxation times; its 0.99 quantile against the quadrature's (the
  // GARCH law's at the same xi is a quarter lower).
  const double vL = 0.0713, kappa = 5.83, xi = 0.743, p = 0.8;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> z(0.0, 1.0);
  const int paths = 10000, steps = 1000;
  const double dt = 20.0 / kappa / steps;
  std::vector<double> ends(paths);
  for (int i = 0; i < paths; ++i) {
    double y = std::log(vL);
    for (int k = 0; k < steps; ++k) {
      const double v = std::exp(y);
      const double s = xi * std::pow(v, p - 1.0);
      y += (kappa * (vL - v) / v - 0.5 * s * s) * dt + s * std::sqrt(dt) * z(rng);
    }
    ends[i] = std::exp(y);
  }
  std::sort(ends.begin(), ends.end());
  const double simulated = ends[static_cast<std::size_t>(0.99 * paths)];
  EXPECT_NEAR(powerLawStationaryQuantile(0.99, vL, kappa, xi, p) / simulated, 1.0, 0.03);
}

// The volatility of variance that bounds the power law's variance: never below xi, and where the
// GARCH law at xi falls short it is the one whose GARCH quantile matches the power law's.
TEST(PowerLawVarianceLaw, BoundingVolOfVarMatchesTheQuantileAndIsNeverBelowXi) {
  const double level = 0.999999;
  struct Law {
    double vL, kappa, xi;
  };
  for (const Law& w : {Law{0.0713, 5.83, 0.743},
                       Law{0.0496, 3.25, 2.34},
                       Law{0.001, 0.1, 30.0},
                       Law{0.5, 50.0, 0.1}}) {
    const double lawXi = varianceLawVolOfVar(level, w.xi, 0.8, w.vL, w.kappa);
    EXPECT_GE(lawXi, w.xi);
    const double target = powerLawStationaryQuantile(level, w.vL, w.kappa, w.xi, 0.8);
    PDESolver1D garch(level, w.vL, w.vL, w.kappa, lawXi);
    const double matched = garch.calcQuantile();
    if (lawXi > w.xi) {
      EXPECT_NEAR(matched / target, 1.0, 1e-6) << "vL " << w.vL << " xi " << w.xi;
    } else {
      EXPECT_GE(matched, target * (1.0 - 1e-9)) << "vL " << w.vL << " xi " << w.xi;
    }
  }
  EXPECT_EQ(varianceLawVolOfVar(level, 0.743, 1.0, 0.0713, 5.83), 0.743);
}

}  // namespace
}  // namespace serivane
