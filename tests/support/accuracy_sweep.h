#ifndef SERIVANE_TESTS_SUPPORT_ACCURACY_SWEEP_H_
#define SERIVANE_TESTS_SUPPORT_ACCURACY_SWEEP_H_

// A seeded random sweep of the single-option pricer at precision 2 (the convergence run with its
// error control) over the whole argument box, against references independent of the PDE: the
// closed form of the square-root model (the characteristic-function engine), and Black-Scholes on
// the integrated variance where the volatility of variance is 0 (either model: the variance path is
// then deterministic). A value handed out must lie within the tolerance of the reference; the
// failure value is counted apart. Used by tools/accuracy_sweep.cpp and by the sweep's test.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "calibration/pricing/error_control.h"
#include "calibration/pricing/robust_pricers.h"
#include "heston_analytic/analytic_heston_engine.h"

namespace serivane {
namespace sweep {

struct Case {
  int model = 1;  // 0 square-root variance, 1 variance diffusion
  double S = 100.0, K = 100.0, T = 1.0, r = 0.03, d = 0.01;
  double v0 = 0.04, vL = 0.04, kappa = 1.5, xi = 0.0, rho = -0.5;
  int NS = 100, NV = 50, NT = 50, methodID = 2, CallPut = 0;
};

// The normal distribution function, written out so that the reference shares nothing with the
// pricer.
inline double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

inline double blackScholes(double S, double K, double T, double r, double d, double vol, int put) {
  const double sd = vol * std::sqrt(T);
  const double d1 = (std::log(S / K) + (r - d) * T) / sd + 0.5 * sd;
  const double d2 = d1 - sd;
  const double call = S * std::exp(-d * T) * normalCdf(d1) - K * std::exp(-r * T) * normalCdf(d2);
  return put ? call - S * std::exp(-d * T) + K * std::exp(-r * T) : call;
}

// The volatility whose Black-Scholes price is `price`, by bisection on [1e-4, 3]; 0 where none.
inline double impliedVolatility(
    double price, double S, double K, double T, double r, double d, int put) {
  double lo = 1e-4, hi = 3.0;
  if (!(price > blackScholes(S, K, T, r, d, lo, put) &&
        price < blackScholes(S, K, T, r, d, hi, put))) {
    return 0.0;
  }
  for (int i = 0; i < 200 && hi - lo > 1e-13; ++i) {
    const double mid = 0.5 * (lo + hi);
    (blackScholes(S, K, T, r, d, mid, put) < price ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// The mean variance over [0, T] of the deterministic variance path (volatility of variance 0).
inline double meanVariance(const Case& c) {
  if (c.kappa * c.T < 1e-12) return c.v0;
  return c.vL + (c.v0 - c.vL) * (1.0 - std::exp(-c.kappa * c.T)) / (c.kappa * c.T);
}

// The reference price of a European case: Black-Scholes on the integrated variance at volatility
// of variance 0, the closed form of the square-root model otherwise; NaN where there is none.
inline double referencePrice(const Case& c) {
  if (c.xi == 0.0) {
    return blackScholes(c.S, c.K, c.T, c.r, c.d, std::sqrt(meanVariance(c)), c.CallPut);
  }
  if (c.model != 0) return std::nan("");
  AnalyticHestonEngine engine(1e-14, 10000000);
  return engine.price(
      c.S, c.K, c.T, c.r, c.d, c.v0, c.vL, c.kappa, c.xi, c.rho, c.CallPut == 0 ? 1 : -1);
}

// One case drawn from the box: either model, volatility of variance 0 a third of the time,
// expiries from a day to five years, strikes within three standard deviations of the forward,
// every method id, time steps from 1 to 200 and grids from 30 x 15 to 200 x 100. Cases whose
// reference price is below 0.001% of the spot (below what a chain may quote) are drawn again.
inline Case drawCase(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const auto logUniform = [&](double lo, double hi) {
    return lo * std::exp(u(rng) * std::log(hi / lo));
  };
  for (;;) {
    Case c;
    c.model = u(rng) < 0.5 ? 0 : 1;
    c.v0 = logUniform(0.005, 0.5);
    c.vL = logUniform(0.005, 0.5);
    c.kappa = logUniform(0.2, 10.0);
    c.xi = u(rng) < 1.0 / 3.0 ? 0.0 : (c.model == 0 ? logUniform(0.05, 1.5) : logUniform(0.1, 8.0));
    c.rho = -0.95 + 1.45 * u(rng);
    c.T = logUniform(1.0 / 365.0, 5.0);
    c.r = -0.01 + 0.13 * u(rng);
    c.d = -0.05 + 0.15 * u(rng);
    c.CallPut = u(rng) < 0.5 ? 0 : 1;
    const double vol = std::sqrt(std::max(meanVariance(c), 1e-4));
    const double z = -3.0 + 6.0 * u(rng);
    c.K = c.S * std::exp((c.r - c.d) * c.T + z * vol * std::sqrt(c.T));
    c.methodID = 1 + static_cast<int>(u(rng) * 15.0);
    c.NT = static_cast<int>(std::lround(logUniform(1.0, 200.0)));
    const int grids[][2] = {{30, 15}, {60, 30}, {100, 50}, {120, 20}, {200, 100}};
    const int g = static_cast<int>(u(rng) * 5.0);
    c.NS = grids[g][0];
    c.NV = grids[g][1];
    const double reference = referencePrice(c);
    if (std::isfinite(reference) && reference >= 1e-5 * c.S) return c;
  }
}

struct Outcome {
  double iv = 0.0;           // the pricer's implied volatility (0: the failure value)
  double referenceIV = 0.0;  // the reference's
  double errorBp = 0.0;      // (iv - referenceIV) in basis points
  bool failure = false;      // the failure value
  bool wrong = false;        // a value handed out beyond the tolerance
};

// The single-option pricer at precision 2 (run mode 5) with its implied volatility asked for.
inline Outcome runCase(const Case& c) {
  Outcome o;
  int NS = c.NS, NV = c.NV, precision = 5;
  o.iv = calcVanillaPDEWithRetries(c.S,
                                   c.K,
                                   c.T,
                                   c.r,
                                   c.d,
                                   c.v0,
                                   c.vL,
                                   c.kappa,
                                   c.xi,
                                   c.rho,
                                   &NS,
                                   &NV,
                                   c.NT,
                                   c.CallPut,
                                   0,
                                   &precision,
                                   c.methodID,
                                   1,
                                   1.0,
                                   0.9999,
                                   0,
                                   false,
                                   c.model);
  o.referenceIV = impliedVolatility(referencePrice(c), c.S, c.K, c.T, c.r, c.d, c.CallPut);
  o.failure = !(o.iv > 0.0);
  o.errorBp = (o.iv - o.referenceIV) * 1e4;
  // A hair of slack for the reference's own inversion and quadrature.
  o.wrong = !o.failure && std::fabs(o.iv - o.referenceIV) > kIVErrorTolerance * (1.0 + 1e-6);
  return o;
}

inline std::string describe(const Case& c) {
  std::ostringstream s;
  s.precision(6);
  s << "model " << c.model << " S " << c.S << " K " << c.K << " T " << c.T << " r " << c.r << " d "
    << c.d << " v0 " << c.v0 << " vL " << c.vL << " kappa " << c.kappa << " xi " << c.xi << " rho "
    << c.rho << " " << (c.CallPut ? "put" : "call") << " method " << c.methodID << " grid " << c.NS
    << "x" << c.NV << "x" << c.NT;
  return s.str();
}

}  // namespace sweep
}  // namespace serivane

#endif  // SERIVANE_TESTS_SUPPORT_ACCURACY_SWEEP_H_
