// With no volatility of variance the variance follows its mean-reverting path exactly, and a
// European option is worth the Black-Scholes price at the path's mean variance. The variance drift
// then dominates the whole variance axis, the top row included.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/black_scholes.h"
#include "solver_fixtures.h"

namespace serivane {
namespace {

using namespace solver_fixtures;

// Black-Scholes at the mean of v(t) = vL + (v0 - vL) e^(-kappa t) over [0, T].
double pathMeanPrice(const Model& m, const Option& o) {
  const double decay = (1.0 - std::exp(-m.kappa * o.T)) / (m.kappa * o.T);
  const double mean = m.vL + (m.v0 - m.vL) * decay;
  return bsmPrice(kS0, o.K, o.r, o.d, std::sqrt(mean), o.T, o.CallPut);
}

// A price difference in basis points of implied volatility, by the Black-Scholes vega.
double inBasisPoints(double priceError, const Model& m, const Option& o) {
  const double decay = (1.0 - std::exp(-m.kappa * o.T)) / (m.kappa * o.T);
  const double sigma = std::sqrt(m.vL + (m.v0 - m.vL) * decay), h = 1e-4;
  const double vega = (bsmPrice(kS0, o.K, o.r, o.d, sigma + h, o.T, o.CallPut) -
                       bsmPrice(kS0, o.K, o.r, o.d, sigma - h, o.T, o.CallPut)) /
                      (2 * h);
  return priceError / vega * 1e4;
}

// Every method, both models, a call and a put, variance falling (v0 above vL) and rising. The
// plain solves land within a basis point on 100 x 50 x 50 and come closer on 200 x 100 x 200:
// before the top row carried the drift they swung by up to a hundred basis points from one grid to
// the next.
TEST(DeterministicVariance, PlainSolvesConvergeToThePathMeanPrice) {
  struct Case {
    Model m;
    Option o;
  };
  const Case cases[] = {
      {{0.09, 0.04, 2.0, 0.0, -0.4}, {108.0, 1.5, 0, 0, 0.04, 0.02}},
      {{0.09, 0.04, 2.0, 0.0, -0.4}, {80.0, 1.5, 1, 0, 0.04, 0.02}},
      {{0.02, 0.06, 1.0, 0.0, 0.5}, {95.0, 0.5, 1, 0, 0.03, 0.01}},
  };
  for (const Case& c : cases) {
    const double exact = pathMeanPrice(c.m, c.o);
    for (int model = 0; model <= 1; ++model) {
      for (int method = 1; method <= 15; ++method) {
        const std::string what = "method " + std::to_string(method) + " model " +
                                 std::to_string(model) + " K " + std::to_string(c.o.K);
        const double coarse = inBasisPoints(
            pdePrice(c.m, c.o, Grid{100, 50, 50, 3, method}, model) - exact, c.m, c.o);
        const double fine = inBasisPoints(
            pdePrice(c.m, c.o, Grid{200, 100, 200, 3, method}, model) - exact, c.m, c.o);
        EXPECT_LT(std::fabs(coarse), 1.0) << what;
        EXPECT_LT(std::fabs(fine), std::max(0.6 * std::fabs(coarse), 0.05)) << what;
      }
    }
  }
}

// Fast mean reversion from a high start (kappa 8.6, v0 0.37 to vL 0.03 over 2.7 years): the drift
// dominates the variance axis while the asset diffusion at its top rows is stiff. There the HV
// step with its default weight grew a mode at the top rows by up to 1.45 a step, more steps
// growing it more: -129 on 200 x 100 x 200 at xi 0.21, -2e14 at xi 0. Every method now stays
// within half a basis point of the path-mean price at every step count, and at xi 0.21 the HV
// solvers agree with the modified Craig-Sneyd one on the same grid.
TEST(DeterministicVariance, FastMeanReversionStaysStableAtEveryStepCount) {
  const Option o{77.1767, 2.65555, 1, 0, 0.11264, 0.0936545};
  const Model deterministic{0.374429, 0.0318503, 8.56607, 0.0, -0.453149};
  const double exact = pathMeanPrice(deterministic, o);
  for (int method = 1; method <= 15; ++method) {
    for (int NT : {50, 200, 400}) {
      const double error = inBasisPoints(
          pdePrice(deterministic, o, Grid{200, 100, NT, 3, method}, 1) - exact, deterministic, o);
      EXPECT_LT(std::fabs(error), 0.5) << "method " << method << " NT " << NT;
    }
  }
  // A low variance pulled down faster still over 4.8 years (kappa 6, v0 0.014 to vL 0.006): there
  // the asset diffusion was between 1.5 and 10 times stiffer than the drift, which the weight
  // choice did not count, and a put by method 12 came to -217 on 200 x 100 x 46.
  const Option longPut{102.071, 4.83323, 1, 0, 0.0376408, 0.031767};
  const Model low{0.0140153, 0.00598093, 6.04756, 0.0, -0.861153};
  const double lowExact = pathMeanPrice(low, longPut);
  for (int method : {2, 4, 6, 8, 10, 11, 12}) {
    for (const Grid& g : {Grid{100, 50, 23, 3, method},
                          Grid{200, 100, 46, 3, method},
                          Grid{200, 100, 92, 3, method}}) {
      const double error = inBasisPoints(pdePrice(low, longPut, g, 1) - lowExact, low, longPut);
      EXPECT_LT(std::fabs(error), 0.5)
          << "method " << method << " " << g.NS << " x " << g.NV << " x " << g.NT;
    }
  }
  Model noisy = deterministic;
  noisy.xi = 0.208565;
  const double mcs = pdePrice(noisy, o, Grid{200, 100, 400, 3, 3}, 1);
  for (int method : {2, 4, 10}) {
    for (int NT : {60, 100, 200}) {
      const double gap =
          inBasisPoints(pdePrice(noisy, o, Grid{200, 100, NT, 3, method}, 1) - mcs, noisy, o);
      EXPECT_LT(std::fabs(gap), 0.1) << "method " << method << " NT " << NT;
    }
  }
}

}  // namespace
}  // namespace serivane
