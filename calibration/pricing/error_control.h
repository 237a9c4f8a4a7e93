#ifndef SERIVANE_CALIBRATION_PRICING_ERROR_CONTROL_H_
#define SERIVANE_CALIBRATION_PRICING_ERROR_CONTROL_H_

// What the error controls of the single-option pricing (single_option_control.h) and of the
// strike-list pricing (strike_list_control.h) share: the tolerance, the estimate of a value's
// error from the grids of a convergence run and its order, the factor a refinement grows the
// sizes by, and the blend that hands one set of values over to a better one.

#include <cmath>
#include <vector>

namespace serivane {

// The accuracy a model value must reach before the calibration or an objective hands it out:
// half a basis point of implied volatility. The pricers estimate a value's error from the two
// grids of a convergence run and refine the grid while the estimate exceeds it.
inline constexpr double kIVErrorTolerance = 0.5e-4;

// Black-Scholes-Merton vega (d price / d sigma) of a European option with continuous dividend
// yield d; the same for calls and puts. 0 for sigma <= 0 or T <= 0.
inline double bsmVega(double S, double K, double r, double d, double sigma, double T) {
  if (!(sigma > 0.0) || !(T > 0.0) || !(S > 0.0) || !(K > 0.0)) return 0.0;
  const double sqrtT = std::sqrt(T);
  const double d1 = (std::log(S / K) + (r - d + 0.5 * sigma * sigma) * T) / (sigma * sqrtT);
  constexpr double kInvSqrt2Pi = 0.398942280401432677939946059934;
  return S * std::exp(-d * T) * kInvSqrt2Pi * std::exp(-0.5 * d1 * d1) * sqrtT;
}

// A price error expressed in implied volatility at volatility sigma: |priceError| / vega. Infinite
// where the vega vanishes (a price error there says nothing bounded about the volatility).
inline double ivErrorOfPriceError(
    double priceError, double S, double K, double r, double d, double sigma, double T) {
  const double vega = bsmVega(S, K, r, d, sigma, T);
  if (!(vega > 0.0)) return HUGE_VAL;
  return std::fabs(priceError) / vega;
}

// The implied volatility of a price, or 0 when none in [1e-6, 2] gives it (isPut 1 for a put).
double impliedVolOf(double price, double S, double K, double T, double r, double d, int isPut);

// --- The estimate from the grids of a convergence run ------------------------------------------
//
// A convergence run solves a coarse grid (price C1) and one of twice the asset and variance
// intervals (C2) with the same time steps, and hands out the extrapolation E = (4 C2 - C1) / 3.
// For a scheme whose spatial error is c h^2 + o(h^2) the fine grid's error is (C1 - C2) / 3 +
// o(h^2), and E removes that leading term.

// The fine grid's own error, (C2 - C1) / 3 (its sign is the correction E applies).
inline double fineGridError(double coarse, double fine) { return (fine - coarse) / 3.0; }

// The extrapolation of a convergence run from its coarse price and its fine one, (4 fine - coarse)
// / 3: E from (C1, C2), and from a third grid C0 of half the coarse intervals E01 from (C0, C1).
inline double twoGridExtrapolation(double coarse, double fine) {
  return (4.0 * fine - coarse) / 3.0;
}

// A third grid measures what E keeps: with errors a h^2 + b h^3 of the spacing h, E's error is
// -b h^3 / 6 and E01's -8 b h^3 / 6, so |E - E01| / 7 is E's (a remainder of order h^4 gives / 15:
// 7 is the cautious end).
inline constexpr double kThirdGridDivisor = 7.0;

// --- The time part ---------------------------------------------------------------------------
//
// The time steps of a convergence run are shared by its two grids, and a plain solve with fewer
// steps measures their error: for a scheme of time order q the error of n steps is (C(m) - C(n))
// / ((n / m)^q - 1) from a solve of m < n steps. The order is the method's: 3 for the BDF ladders,
// 2 for the ADI splittings (pde2d/solver_methods.h, richardsonTimeOrder).
//
// A few steps are not in the asymptotic range: the damped start of the splittings and the BDF
// ladder's start-up steps take up most of them, and the half-step solve of a run of three steps
// is one step (GARCH diffusion at volvol 0, a one-year put at K 85 on 120 x 20 intervals: method
// 15 on 3 steps came out 4.1 bp off, its estimate 0.1 bp; the strike list of that expiry 12 bp off
// on 3 steps and 1.7 bp on 8). Neither control estimates from fewer than kMinEstimateTimeSteps
// steps: a run of fewer is refined to them first.
inline constexpr int kMinEstimateTimeSteps = 16;

// ratio^order - 1, the divisor of a Richardson extrapolation in time (ratio the step counts').
inline double timeRichardsonDivisor(double ratio, int order) {
  double power = ratio;
  for (int k = 1; k < order; ++k) power *= ratio;
  return power - 1.0;
}

// --- Refinement -----------------------------------------------------------------------------
//
// While an estimate exceeds the tolerance its sizes grow by safety times the square root of the
// ratio (the error falls with the square of the step) within [kMinRefineFactor, a maximum that
// each control sets].
inline constexpr double kMinRefineFactor = 1.25;
inline constexpr double kMaxRefineFactor = 3.0;

// The factor by which one part of an error estimate asks its sizes to grow so that it comes within
// what the tolerance leaves it beside the other part (a quarter of the tolerance at least): safety
// times the square root of their ratio, as both parts are of second order, within
// [kMinRefineFactor, maxFactor]; 1 where the part is within it already.
double partRefineFactor(double partError, double otherError, double safety, double maxFactor);

// The factors of the asset and the variance intervals for an error whose parts, one a direction,
// are assetPart and variancePart (second order each): the least nodes for which the two parts,
// divided by the squares of their factors, come within the tolerance over safety squared. Where
// both are beyond half of that each is brought to half of it; otherwise the smaller part is left
// alone (factor 1) and the larger takes the rest. Each factor that refines lies in
// [kMinRefineFactor, kMaxRefineFactor], and at least one refines.
struct DirectionFactors {
  double asset = 1.0, variance = 1.0;
};
DirectionFactors directionFactors(double assetPart, double variancePart, double safety);

// n times factor, rounded up, at least n + 1 and at most limit.
int refinedSize(int n, double factor, int limit);

// --- The blend ------------------------------------------------------------------------------
//
// Handing over from one set of values to a better one (E to E', E' to E'', a pass to the finer
// pass it asked for) happens where the first's estimate crosses the tolerance; a switch there
// would make the values step by the first's whole error between neighbouring parameters (the
// calibration's finite-difference Jacobian cannot survive that). The values are blended instead,
// (1 - w) first + w second, the blend's estimate of a strike being (1 - w) a + w b of the two
// estimates a and b. w is 0 where the first's estimate is at the tolerance, 1 from kBlendBand
// tolerances beyond it, and in between at least the weight that brings each strike within the
// tolerance, (a - tol) / (a - b), or 1 where the second is not within it.
//
// Where the second values are the first ones with a correction that is small where a and b are
// close, the weight's step at a = b = tol is a step of nothing (target 1). Between passes of
// different grids that does not hold: there b is taken as no more than kBlendTarget tolerances,
// which keeps the weight continuous where the finer pass's estimate reaches the tolerance. The
// blend's estimate can then exceed the tolerance, by at most 0.16 of it (with a the first's
// estimate over the tolerance, (a - 1) min(0.2 / (a - 0.8), 2 - a), largest at a = 1.8).
inline constexpr double kBlendBand = 1.0;
inline constexpr double kBlendTarget = 0.8;

// The weight of the second values in the blend of estimates a and b (per strike), with b taken as
// no more than target tolerances.
double blendWeight(const std::vector<double>& a, const std::vector<double>& b, double target);

// The blend's estimates: (1 - w) a + w b, strike by strike.
std::vector<double> blendedErrors(const std::vector<double>& a,
                                  const std::vector<double>& b,
                                  double w);

// The largest of v, HUGE_VAL when v is empty.
double largest(const std::vector<double>& v);

}  // namespace serivane

#endif  // SERIVANE_CALIBRATION_PRICING_ERROR_CONTROL_H_
