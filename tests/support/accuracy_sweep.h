#ifndef SERIVANE_TESTS_SUPPORT_ACCURACY_SWEEP_H_
#define SERIVANE_TESTS_SUPPORT_ACCURACY_SWEEP_H_

// A seeded random sweep of the single-option pricer at precision 2 (the convergence run with its
// error control) and of the calibration's model function over the whole argument box, against
// references independent of the pricing at hand. Four roads:
//   - closed form: European options under the square-root model against its closed form (the
//     characteristic-function engine), and under either model at volatility of variance 0 against
//     Black-Scholes on the integrated variance (the variance path is then deterministic);
//   - Monte Carlo: European options under the GARCH diffusion (p = 1), single-option pricer,
//     against the Monte Carlo engine of tools/monte_carlo_engine.h, seeded from the case;
//   - power law: the model function's value (the console's speed mode, p = 0.8) of a one-quote
//     chain against the same Monte Carlo engine;
//   - American: American options under either model against a fine reference, the convergence
//     run on 200 x 100 and 400 x 200 intervals (method 2) at 250 and 500 time steps, extrapolated
//     in time at first order (the early-exercise error in time is of first order), on twice the
//     default asset range.
// A value handed out must lie within the tolerance plus four standard errors of the reference (the
// Monte Carlo's; the other references have none) plus what the reference's own extrapolation in its
// time step may leave, and for the American reference what its asset range still moves (see
// runCase). The failure value, and a model-function value
// of an expiration it names as short of the tolerance, are counted apart. Used by
// tools/accuracy_sweep.cpp and by the sweep's tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/objectives/model_ivs.h"
#include "calibration/pricing/error_control.h"
#include "calibration/pricing/robust_pricers.h"
#include "heston_analytic/analytic_heston_engine.h"
#include "tools/monte_carlo_engine.h"

namespace serivane {
namespace sweep {

// The roads of the sweep, each a kind of case with its reference.
enum Road { kClosedForm = 0, kMonteCarlo = 1, kPowerLaw = 2, kAmerican = 3, kRoadCount = 4 };

inline const char* roadName(int road) {
  static const char* const names[kRoadCount] = {"closed", "mc", "power", "american"};
  return road >= 0 && road < kRoadCount ? names[road] : "?";
}

struct Case {
  int road = kClosedForm;
  int model = 1;   // 0 square-root variance, 1 variance diffusion
  double p = 1.0;  // the exponent of the variance diffusion (0.8: the power law)
  int EuroAmer = 0;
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

// One case of the Monte Carlo or American roads, drawn from the same box as drawCase: the GARCH
// diffusion for the Monte Carlo road (volatility of variance from 0.1 to 8), the power law for its
// road (rho up to 0.3, the model function's range), either model for the American one (volatility
// of variance 0 a third of the time). Puts at r > 0 and calls at d > 0, where early exercise
// matters, come up in about half the American cases. Cases whose Black-Scholes price at the mean
// variance is below 0.001% of the spot are drawn again (the reference itself costs too much to
// draw with).
inline Case drawRoadCase(std::mt19937_64& rng, int road) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const auto logUniform = [&](double lo, double hi) {
    return lo * std::exp(u(rng) * std::log(hi / lo));
  };
  for (;;) {
    Case c;
    c.road = road;
    c.model = road == kAmerican && u(rng) < 0.5 ? 0 : 1;
    c.p = road == kPowerLaw ? 0.8 : 1.0;
    c.EuroAmer = road == kAmerican ? 1 : 0;
    c.v0 = logUniform(0.005, 0.5);
    c.vL = logUniform(0.005, 0.5);
    c.kappa = logUniform(0.2, 10.0);
    const bool noVolvol = u(rng) < 1.0 / 3.0 && road == kAmerican;
    c.xi = noVolvol ? 0.0 : (c.model == 0 ? logUniform(0.05, 1.5) : logUniform(0.1, 8.0));
    c.rho = -0.95 + (road == kPowerLaw ? 1.25 : 1.45) * u(rng);
    c.T = logUniform(1.0 / 365.0, 5.0);
    c.r = -0.01 + 0.13 * u(rng);
    c.d = -0.05 + 0.15 * u(rng);
    c.CallPut = u(rng) < 0.5 ? 0 : 1;
    const double vol = std::sqrt(std::max(meanVariance(c), 1e-4));
    const double z = -3.0 + 6.0 * u(rng);
    c.K = c.S * std::exp((c.r - c.d) * c.T + z * vol * std::sqrt(c.T));
    // The model function takes a quote below the spot as a put, the others as calls.
    if (road == kPowerLaw) c.CallPut = c.K < c.S ? 1 : 0;
    c.methodID = 1 + static_cast<int>(u(rng) * 15.0);
    c.NT = static_cast<int>(std::lround(logUniform(1.0, 200.0)));
    const int grids[][2] = {{30, 15}, {60, 30}, {100, 50}, {120, 20}, {200, 100}};
    const int g = static_cast<int>(u(rng) * 5.0);
    c.NS = grids[g][0];
    c.NV = grids[g][1];
    const double proxy =
        blackScholes(c.S, c.K, c.T, c.r, c.d, std::sqrt(meanVariance(c)), c.CallPut);
    if (proxy >= 1e-5 * c.S) return c;
  }
}

// The cases of a sweep: each case's road drawn at random among the roads of `roadMask` (bit k for
// road k). The closed-form cases come from a stream of their own, the very cases drawCase gives on
// the seed alone, so that the closed-form cases of a seed are the same whatever the other roads.
class CaseSource {
 public:
  CaseSource(std::uint64_t seed, unsigned roadMask)
      : closedForm_(seed),
        choice_(seed ^ 0x9e3779b97f4a7c15ULL),
        others_(seed + 0x5851f42d4c957f2dULL) {
    for (int road = 0; road < kRoadCount; ++road)
      if (roadMask & (1u << road)) roads_.push_back(road);
    if (roads_.empty()) roads_.push_back(kClosedForm);
  }
  Case next() {
    int road = roads_.front();
    if (roads_.size() > 1) {
      std::uniform_real_distribution<double> u(0.0, 1.0);
      const std::size_t k = static_cast<std::size_t>(u(choice_) * roads_.size());
      road = roads_[std::min(k, roads_.size() - 1)];
    }
    return road == kClosedForm ? drawCase(closedForm_) : drawRoadCase(others_, road);
  }

 private:
  std::mt19937_64 closedForm_, choice_, others_;
  std::vector<int> roads_;
};

struct Reference {
  double iv = 0.0;  // the reference's implied volatility (0: none)
  double se = 0.0;  // its standard error in implied volatility
  // What the reference's own step did: the Monte Carlo's iv(h) - iv(2h), or the American's time
  // extrapolation (the extrapolated value less the finer solve's), in implied volatility.
  double step = 0.0;
};

// The case's parameters hashed (FNV-1a over their bytes): the Monte Carlo seed of the case.
inline std::uint64_t caseSeed(const Case& c) {
  const double fields[] = {c.S, c.K, c.T, c.r, c.d, c.v0, c.vL, c.kappa, c.xi, c.rho, c.p};
  unsigned char bytes[sizeof(fields)];
  std::memcpy(bytes, fields, sizeof(fields));
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ULL;
  return h ^ static_cast<std::uint64_t>(c.CallPut);
}

// The largest iv(h) - iv(2h) of a Monte Carlo reference that is taken for one.
constexpr double kMaxMonteCarloStep = 4e-4;

// The Monte Carlo reference of a European case of the variance diffusion: fine steps of at most
// 0.05 day, 20 to 400 of them, extrapolated in the step (the scheme is of weak order 2), with about
// 16 million path steps (50,000 to 200,000 antithetic pairs). A call at a positive correlation is
// the put by parity: there the asset's moments above the first can be infinite (high variance
// comes with a rising asset), the call's sample variance then says nothing of its error, and its
// mean falls short of the value (a call at K/S 0.70 over 2.3 years, xi 2.4, rho 0.30: 425 bp below
// the PDE value on a standard error of 49 bp, where the put agreed within a third of its own).
inline Reference monteCarloReference(const Case& c, int threads) {
  mc_reference::Group g{};
  g.m = {c.S, c.r, c.d, c.v0, c.vL, c.kappa, c.xi, c.rho, c.p};
  const double days = c.T * mc_reference::kDaysPerYear;
  int steps = static_cast<int>(std::ceil(days / 0.05));
  steps = std::min(400, std::max(20, steps + steps % 2));
  g.dtDays = days / steps * (1.0 + 1e-12);
  g.pairs = std::min<std::int64_t>(200000, std::max<std::int64_t>(50000, 8000000 / steps));
  g.controls = true;
  mc_reference::Expiry ex;
  ex.days = days;
  ex.T = c.T;
  ex.K = {c.K};
  const bool byParity = c.CallPut == 0 && c.rho > 0.0;
  ex.put = {c.CallPut == 1 || byParity};
  g.expiries = {ex};
  mc_reference::Result res = mc_reference::priceGroup(g, caseSeed(c), 0, threads)[0].result;
  if (byParity) {
    const double forward = c.S * std::exp(-c.d * c.T) - c.K * std::exp(-c.r * c.T);
    res.extrapolated += forward;
    res.coarsePrice += forward;
  }
  Reference ref;
  const bool put = c.CallPut == 1;
  const double iv = mc_reference::impliedVol(res.extrapolated, c.S, c.K, c.T, c.r, c.d, put);
  if (!(iv > 0.0)) return ref;
  const double vega = mc_reference::bsVega(c.S, c.K, c.T, c.r, c.d, iv);
  ref.iv = iv;
  ref.se = res.extrapolatedSe / vega;
  ref.step = iv - mc_reference::impliedVol(res.coarsePrice, c.S, c.K, c.T, c.r, c.d, put);
  // A step that moves the implied volatility by more than this is outside the scheme's asymptotic
  // range, and the extrapolation says nothing of the bias left: no reference. (The power law at
  // xi 5.1 over 1.9 years moved it by 235 bp, and still by 23 bp at an eighth of the step, where
  // fine 2-D solves put the value 110 bp from the extrapolated one.)
  if (!(std::fabs(ref.step) <= kMaxMonteCarloStep)) return Reference{};
  return ref;
}

// The single-option pricer at precision 2 (run mode 5) on the case's option and parameters, on
// the grid NS x NV x NT, with the exercise style, method id, ivWanted and asset range given.
inline double singleOptionValue(const Case& c,
                                int NS,
                                int NV,
                                int NT,
                                int EuroAmer,
                                int methodID,
                                int ivWanted,
                                double sRangeParam = 1.0) {
  int precision = 5;
  return calcVanillaPDEWithRetries(c.S,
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
                                   NT,
                                   c.CallPut,
                                   EuroAmer,
                                   &precision,
                                   methodID,
                                   ivWanted,
                                   sRangeParam,
                                   0.9999,
                                   0,
                                   false,
                                   c.model);
}

// The fine reference of an American case: the convergence run (run mode 5, whose value is the
// extrapolation of its 200 x 100 and 400 x 200 grids) with method 2 at 250 and 500 time steps,
// extrapolated in time at first order, on twice the asset range the pricer takes by default. A
// positive correlation fattens the upper tail of the asset, and the default range cut it off:
// a put at K 58 over 2.3 years (GARCH diffusion, xi 1.07, rho 0.23) moved by 0.46 bp with the
// wider range, an American call at K 138 (xi 2.8, rho 0.21) by 1.4 bp and by 2.7 bp more at
// eight times the range. What the range still moves between twice and four times the default
// counts with the time correction as the reference's own error.
inline Reference americanReference(const Case& c) {
  const auto solve = [&](int NT, double range) {
    return singleOptionValue(c, 400, 200, NT, 1, 2, 0, range);
  };
  const double coarse = solve(250, 2.0), fine = solve(500, 2.0);
  Reference ref;
  if (!(coarse > 0.0) || !(fine > 0.0)) return ref;
  const double price = 2.0 * fine - coarse;
  ref.iv = impliedVolatility(price, c.S, c.K, c.T, c.r, c.d, c.CallPut);
  if (!(ref.iv > 0.0)) return ref;
  const double fineIV = impliedVolatility(fine, c.S, c.K, c.T, c.r, c.d, c.CallPut);
  const double wider = solve(500, 4.0);
  const double widerIV =
      wider > 0.0 ? impliedVolatility(wider, c.S, c.K, c.T, c.r, c.d, c.CallPut) : 0.0;
  if (!(fineIV > 0.0) || !(widerIV > 0.0)) return Reference{};
  ref.step = std::fabs(ref.iv - fineIV) + std::fabs(widerIV - fineIV);
  return ref;
}

// The console's speed-mode settings of the model function (p = 0.8).
inline CalibrationSettings powerLawSpeedSettings() {
  return CalibrationSettings{60, 30, 30, 2, 2, 1, 1, 1, 2};
}

struct Outcome {
  double iv = 0.0;           // the pricer's implied volatility (0: the failure value)
  double referenceIV = 0.0;  // the reference's (0: none)
  double referenceSe = 0.0;  // its standard error
  double referenceStep = 0.0;
  double errorBp = 0.0;      // (iv - referenceIV) in basis points
  bool failure = false;      // the failure value
  bool shortfall = false;    // a model-function value of an expiration named short of the tolerance
  bool noReference = false;  // the reference has no implied volatility
  bool wrong = false;        // a value handed out beyond the tolerance
};

// The value under test: the single-option pricer at precision 2 (run mode 5) with its implied
// volatility asked for, or for the power law the model function's value of a one-quote chain.
inline Outcome runCase(const Case& c, int threads = 1) {
  Outcome o;
  Reference ref;
  if (c.road == kPowerLaw) {
    OptionQuote q{};
    q.index = 0;
    q.marketIV = 0.2;
    q.spot = c.S;
    q.strike = c.K;
    q.expirationDays = c.T;  // the model function's quotes carry their expirations in years
    q.rate = c.r;
    q.dividendYield = c.d;
    q.putFlag = c.CallPut;
    const double params[5] = {c.v0, c.vL, c.kappa, c.xi, c.rho};
    std::vector<ModelIVsOutcome> outs =
        modelIVsOfQuotesBatch({q}, {params}, powerLawSpeedSettings());
    const ModelIVsOutcome& out = outs.front();
    o.iv = !out.failed && out.ivs.size() == 1 ? out.ivs[0] : 0.0;
    o.shortfall = out.shortfalls > 0;
  } else {
    o.iv = singleOptionValue(c, c.NS, c.NV, c.NT, c.EuroAmer, c.methodID, 1);
  }
  switch (c.road) {
    case kMonteCarlo:
    case kPowerLaw:
      ref = monteCarloReference(c, threads);
      break;
    case kAmerican:
      ref = americanReference(c);
      break;
    default:
      ref.iv = impliedVolatility(referencePrice(c), c.S, c.K, c.T, c.r, c.d, c.CallPut);
      break;
  }
  o.referenceIV = ref.iv;
  o.referenceSe = ref.se;
  o.referenceStep = ref.step;
  o.failure = !(o.iv > 0.0);
  o.noReference = !(ref.iv > 0.0);
  o.errorBp = (o.iv - o.referenceIV) * 1e4;
  // A hair of slack for the reference's own inversion and quadrature, four standard errors of
  // the Monte Carlo, and the part of the reference's step error its extrapolation may leave: the
  // fine step's estimated bias (a third of iv(h) - iv(2h), weak order 2) for the Monte Carlo, the
  // whole time correction (first order) and the range's move for the American reference.
  const double stepMargin = c.road == kAmerican ? std::fabs(ref.step) : std::fabs(ref.step) / 3.0;
  const double allowed = kIVErrorTolerance * (1.0 + 1e-6) + 4.0 * ref.se + stepMargin;
  o.wrong =
      !o.failure && !o.shortfall && !o.noReference && std::fabs(o.iv - o.referenceIV) > allowed;
  return o;
}

inline std::string describe(const Case& c) {
  std::ostringstream s;
  s.precision(6);
  s << roadName(c.road) << " model " << c.model;
  if (c.p != 1.0) s << " p " << c.p;
  if (c.EuroAmer == 1) s << " American";
  s << " S " << c.S << " K " << c.K << " T " << c.T << " r " << c.r << " d " << c.d << " v0 "
    << c.v0 << " vL " << c.vL << " kappa " << c.kappa << " xi " << c.xi << " rho " << c.rho << " "
    << (c.CallPut ? "put" : "call");
  if (c.road == kPowerLaw) {
    s << " speed mode";
  } else {
    s << " method " << c.methodID << " grid " << c.NS << "x" << c.NV << "x" << c.NT;
  }
  return s.str();
}

}  // namespace sweep
}  // namespace serivane

#endif  // SERIVANE_TESTS_SUPPORT_ACCURACY_SWEEP_H_
