// Variance bounds against references computed here from the laws themselves: the inverse-gamma
// quantile by bisection on P(a, x), the non-central chi-square quantile by bisection on its
// Poisson mixture of central chi-square laws (A. L. Johnson, S. Kotz, N. Balakrishnan,
// "Continuous Univariate Distributions", vol. 2, 2nd ed. (1995), ch. 29).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/qel_heston_vanilla.h"
#include "core/special_functions.h"
#include "qel_heston_vanilla_test_util.h"

namespace serivane {

namespace {

template <class F>
double bisect(const F& f, double lo, double hi) {
  for (int i = 0; i < 200 && hi - lo > 1e-15 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) < 0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Upper q-quantile level of the stationary inverse-gamma law of variance diffusion.
double inverseGammaQuantile(double kappa, double xi, double vL, double varRange) {
  const double a = 2 * kappa / (xi * xi) + 1;
  const double rate = 2 * kappa * vL / (xi * xi);
  IncompleteGamma rec;
  const double g =
      bisect([&](double x) { return gammp(rec, a, rate * x) - (1 - varRange); }, 0.0, 1e6);
  return 1 / g;
}

// P(X <= x) for X non-central chi-square(k, lambda) as a Poisson(lambda/2) mixture of central
// chi-square laws with k + 2j degrees of freedom.
double ncx2Cdf(double k, double lambda, double x) {
  IncompleteGamma rec;
  const double m = lambda / 2;
  const int jMax = static_cast<int>(m + 20 * std::sqrt(m) + 60);
  double sum = 0;
  for (int j = 0; j <= jMax; ++j) {
    const double logWeight = -m + (j > 0 ? j * std::log(m) : 0.0) - std::lgamma(j + 1.0);
    sum += std::exp(logWeight) * gammp(rec, k / 2 + j, x / 2);
  }
  return sum;
}

struct Ncx2Law {
  double k, lambda, c;
};

Ncx2Law squareRootLaw(double v0, double vL, double kappa, double xi, double t) {
  const double e = std::exp(-kappa * t);
  return {4 * kappa * vL / (xi * xi),
          4 * kappa * e * v0 / (xi * xi * (1 - e)),
          xi * xi * (1 - e) / (4 * kappa)};
}

// The 0.9999 quantile of the square-root variance at t.
double squareRootQuantile(double v0, double vL, double kappa, double xi, double t) {
  const Ncx2Law law = squareRootLaw(v0, vL, kappa, xi, t);
  // Twenty standard deviations above the mean lie far beyond the quantile.
  const double hi = law.k + law.lambda + 20 * std::sqrt(2 * (law.k + 2 * law.lambda)) + 50;
  const double x =
      bisect([&](double y) { return ncx2Cdf(law.k, law.lambda, y) - 0.9999; }, 0.0, hi);
  return x * law.c;
}

PricerData data(
    double v0, double vL, double theta, double volvol, double model, double T, double varRange) {
  PricerData a;
  a.v0 = v0;
  a.vL = vL;
  a.theta = theta;
  a.volvol = volvol;
  a.model = model;
  a.T = T;
  a.varRange = varRange;
  return a;
}

}  // namespace

TEST(VarianceBounds, ExplicitBound) {
  const struct {
    double varRange, expected;
  } cases[] = {{-0.5, 0.5}, {-0.1, 0.27}, {-0.27, 0.27}, {-2.0, 2.0}};
  for (const auto& c : cases) {
    auto o = makePricer(data(0.04, 0.09, 2.0, 1.0, 1.0, 1.0, c.varRange));
    EXPECT_DOUBLE_EQ(o->calcVMax(1.0), c.expected) << "varRange " << c.varRange;
  }
}

TEST(VarianceBounds, InverseGammaQuantile) {
  struct Case {
    std::string label;
    double v0, vL, theta, volvol, T, varRange;
    double shrink;  // min(1, (kappa T - 0.25) / 2.5), floored at 0.02
  };
  const Case cases[] = {
      {"long horizon, 99%", 0.04, 0.05, 2.0, 1.0, 2.0, 0.99, 1.0},
      {"long horizon, 95%, large volvol", 0.04, 0.05, 3.0, 2.5, 1.0, 0.95, 1.0},
      {"medium horizon shrinks", 0.04, 0.05, 2.0, 1.0, 1.0, 0.99, 0.7},
      {"short horizon: 2% of the quantile", 0.001, 0.04, 1.0, 1.0, 0.1, 0.99, 0.02},
  };
  for (const Case& c : cases) {
    auto o = makePricer(data(c.v0, c.vL, c.theta, c.volvol, 1.0, c.T, c.varRange));
    const double expected = c.shrink * inverseGammaQuantile(c.theta, c.volvol, c.vL, c.varRange);
    EXPECT_NEAR(o->calcVMaxStationary(c.T), expected, 1e-9 * expected) << c.label;
    EXPECT_EQ(o->calcVMaxGamma(c.T), o->calcVMax(c.T)) << c.label;
    EXPECT_GE(o->calcVMax(c.T), o->calcVMaxStationary(c.T)) << c.label;
  }
}

// The exact upper q-quantile of v0 exp(-a s + xi W_s), a = kappa + xi^2 / 2, at its largest over
// s <= t: the variance path from v0 without the inflow kappa vL, which the variance exceeds.
double startTermQuantile(double q, double t, double v0, double kappa, double xi) {
  const double z =
      bisect([&](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)) - q; }, 0.0, 40.0);
  const double a = kappa + 0.5 * xi * xi;
  const double sStar = std::min(t, std::pow(xi * z / (2 * a), 2));
  return v0 * std::exp(-a * sStar + xi * z * std::sqrt(sStar));
}

// The variance range of the GARCH diffusion covers the variance path from v0, wherever v0 lies
// against vBar and however large xi: at least twice the start term's quantile at the level (up to
// the cap) and room for the variance grid above v0.
TEST(VarianceBounds, RangeCoversTheVariancePathFromV0) {
  struct Case {
    double v0, vL, theta, volvol, T, varRange;
  };
  const Case cases[] = {
      {0.04, 0.04, 1.5, 0.3, 1.2, 0.9999},                   // stationary range 1.24 v0
      {0.04, 0.04, 1.5, 0.3, 2.0, 0.9999},                   // 2 v0: the grid could not be fitted
      {0.3273, 0.0183, 6.01, 15.96, 20 / 365.0, 0.9999975},  // v0 18 vBar, xi 16, 20 days
      {0.0992, 0.1802, 1.15, 19.18, 60 / 365.0, 0.9999975},
      {0.1503, 0.0109, 0.22, 0.53, 3.0, 0.9999975},    // v0 far above vBar, slow reversion
      {0.001, 1.0, 50.0, 30.0, 5 / 365.0, 0.9999975},  // corners of the calibration's limits
      {0.5, 0.001, 0.1, 30.0, 3.0, 0.9999975},
      {0.5, 0.001, 50.0, 0.1, 5 / 365.0, 0.9999},
  };
  for (const Case& c : cases) {
    auto o = makePricer(data(c.v0, c.vL, c.theta, c.volvol, 1.0, c.T, c.varRange));
    const double vmax = o->calcVMax(c.T);
    const std::string label = "v0 " + std::to_string(c.v0) + " xi " + std::to_string(c.volvol) +
                              " T " + std::to_string(c.T);
    ASSERT_TRUE(std::isfinite(vmax)) << label;
    EXPECT_GE(vmax, 3 * std::max(c.v0, c.vL)) << label;
    EXPECT_GE(vmax,
              std::min(2.0 * startTermQuantile(c.varRange, c.T, c.v0, c.theta, c.volvol),
                       1e5 * std::max(c.v0, c.vL)))
        << label;
    // Beyond the stationary bound the raise stops at 10^5 max(v0, vL).
    EXPECT_LE(vmax, std::max(o->calcVMaxStationary(c.T), 1e5 * std::max(c.v0, c.vL))) << label;
  }
}

TEST(VarianceBounds, NonCentralChiSquareQuantile) {
  struct Case {
    std::string label;
    double v0, vL, theta, volvol, model, T, varRange;
    double factor;  // safety factors of the bound
  };
  const Case cases[] = {
      {"square-root model", 0.04, 0.04, 1.0, 0.3, 0.0, 1.0, 0.3, 1.0},
      {"square-root, high v0, short", 0.09, 0.04, 2.0, 0.35, 0.0, 0.25, 0.99, 0.99},
      {"square-root, large volvol", 0.04, 0.06, 1.5, 0.6, 0.0, 2.0, 0.0, 1.35},
      {"square-root, many degrees of freedom", 0.02, 0.02, 6.0, 0.1, 0.0, 2.0, 3.0, 3.0},
      {"square-root, varRange 2", 0.04, 0.04, 1.0, 0.3, 0.0, 1.0, 2.0, 2.0},
      {"diffusion, varRange 0: the gamma quantile fails",
       0.04,
       0.05,
       2.0,
       1.0,
       1.0,
       1.0,
       0.0,
       1.35 * 10.0 / 9.0 * 2.0},
      {"diffusion, varRange 2", 0.04, 0.05, 2.0, 0.3, 1.0, 1.0, 2.0, 10.0 / 9.0 * 2.0},
      {"diffusion, short horizon leaves v0 uncovered",
       0.04,
       0.04,
       1.0,
       0.3,
       1.0,
       0.1,
       0.99,
       10.0 / 9.0 * 0.99},
  };
  for (const Case& c : cases) {
    // The reference law: its mean c (k + lambda) is the mean of the square-root variance.
    const Ncx2Law law = squareRootLaw(c.v0, c.vL, c.theta, c.volvol, c.T);
    const double mean = c.vL + (c.v0 - c.vL) * std::exp(-c.theta * c.T);
    ASSERT_NEAR(law.c * (law.k + law.lambda), mean, 1e-14) << c.label;

    auto o = makePricer(data(c.v0, c.vL, c.theta, c.volvol, c.model, c.T, c.varRange));
    const double q = squareRootQuantile(c.v0, c.vL, c.theta, c.volvol, c.T);
    const double expected = std::max(c.factor * q, 3 * std::max(c.v0, c.vL));
    ASSERT_GT(c.factor * q, 3 * std::max(c.v0, c.vL)) << c.label << ": the floor would hide it";
    // Brent stops within 1e-6 in the chi-square variable.
    EXPECT_NEAR(o->calcVMax(c.T), expected, 2e-6 * law.c * c.factor) << c.label;
    EXPECT_EQ(o->calcVMaxNcx2(c.T), o->calcVMax(c.T)) << c.label;
  }
}

TEST(VarianceBounds, MomentFallback) {
  struct Case {
    std::string label;
    double v0, vL, theta, volvol, model, T;
    double factor;
  };
  const Case cases[] = {
      // lambda in the thousands: the mixture underflows and the quantile search fails.
      {"tiny horizon", 0.04, 0.04, 1.0, 0.3, 0.0, 1e-3, 1.0},
      // k and lambda near 0: the law is at 0.9999 already at its mean, the search over
      // [0, k + lambda] returns 0 and the coverage test rejects it.
      {"law concentrated at zero", 0.04, 1e-6, 1e-3, 2.0, 0.0, 1e5, 1.35},
      {"diffusion, tiny horizon", 0.04, 0.04, 1.0, 0.3, 1.0, 1e-3, 10.0 / 9.0},
  };
  for (const Case& c : cases) {
    auto o = makePricer(data(c.v0, c.vL, c.theta, c.volvol, c.model, c.T, 0.3));
    const double moment = std::max(c.vL, c.v0) + 4 * c.volvol * std::sqrt(c.vL / (2 * c.theta));
    ASSERT_GT(c.factor * moment, 3 * std::max(c.v0, c.vL)) << c.label;
    EXPECT_NEAR(o->calcVMaxNcx2(c.T), c.factor * moment, 1e-14) << c.label;
  }
  // The gamma bound reaches the moment bound through the chi-square one at a tiny horizon.
  auto o = makePricer(data(0.04, 0.04, 1.0, 0.3, 1.0, 1e-3, 0.99));
  EXPECT_NEAR(o->calcVMax(1e-3), (0.04 + 1.2 * std::sqrt(0.02)) * 10.0 / 9.0 * 0.99, 1e-14);
}

TEST(VarianceBounds, EdgeCases) {
  // A mean-reversion speed at or below 1e-10 counts as 1e-10, in every bound.
  for (double model : {0.0, 1.0}) {
    for (double varRange : {0.3, 0.99}) {
      auto ref = makePricer(data(0.04, 0.05, 1e-10, 0.5, model, 1.0, varRange));
      for (double theta : {0.0, -1.0, 1e-12}) {
        auto o = makePricer(data(0.04, 0.05, theta, 0.5, model, 1.0, varRange));
        EXPECT_EQ(o->calcVMax(1.0), ref->calcVMax(1.0))
            << "model " << model << " varRange " << varRange << " theta " << theta;
      }
    }
  }
  // t = 0 means the maturity.
  for (double model : {0.0, 1.0}) {
    auto o = makePricer(data(0.04, 0.05, 2.0, 1.0, model, 0.7, 0.99));
    EXPECT_EQ(o->calcVMax(0.0), o->calcVMax(0.7)) << "model " << model;
    EXPECT_NE(o->calcVMax(0.0), o->calcVMax(0.05)) << "model " << model;
  }
  // The floor 3 max(v0, vL).
  auto floored = makePricer(data(0.5, 0.04, 2.0, 0.3, 0.0, 1.0, 0.3));
  EXPECT_GE(floored->calcVMax(1.0), 1.5);
}

TEST(VarianceBounds, NonPositiveLongRunVarianceIsNotCaught) {
  for (double vL : {0.0, -0.01}) {
    auto o = makePricer(data(0.04, vL, 2.0, 1.0, 1.0, 1.0, 0.99));
    try {
      o->calcVMax(1.0);
      ADD_FAILURE() << "no exception for vL " << vL;
    } catch (const char* message) {
      EXPECT_STREQ(message, "bad alph,bet in Gammadist");
    }
  }
}

}  // namespace serivane
