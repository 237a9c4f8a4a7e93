#ifndef SERIVANE_CALIBRATION_PRICING_STRIKE_LIST_CONTROL_H_
#define SERIVANE_CALIBRATION_PRICING_STRIKE_LIST_CONTROL_H_

// The error control of the strike-list pricing: one expiry's strikes priced in controlled passes,
// each a convergence run with an estimate of every strike's error, refined until the estimate is
// within kIVErrorTolerance (error_control.h) or the call's work limit runs out.

#include <cmath>
#include <cstdint>
#include <vector>

namespace serivane {

// The record of an expiry-by-expiry objective whose pricing could not bring its values within the
// error tolerance inside the work limit (the objective then returns its failure value).
inline constexpr char kAccuracyShortfallMessage[] =
    "No model values within the error tolerance of 0.5 bp of implied volatility could be had "
    "within the work limit";

// What the error control of one strike-list pricing found (calcVanillaPDEStrikesWithErrorControl).
struct StrikeListAccuracy {
  // The refinements ended on a pass whose estimate is within kIVErrorTolerance. The values handed
  // out blend it with the passes before it, and their estimate (ivError) may exceed the tolerance
  // by up to 0.16 of it.
  bool withinTolerance = false;
  // Error control ran (run mode 5 with implied volatilities); otherwise the pricing is the plain
  // calcVanillaPDEStrikesWithRetriesWithin and withinTolerance stays false.
  bool controlled = false;
  // The largest estimated implied-volatility error over the strikes of the values handed out
  // (HUGE_VAL when none could be estimated: the values then come from the retry ladder).
  double ivError = HUGE_VAL;
  int solves = 0;  // solves: the convergence run, and each coarse time solve, count as one
  // The work of the controlled passes' solves, in the units of the pricing's work limit.
  std::int64_t workSpent = 0;
};

// The strike-list pricing with error control, for run mode 5 (the convergence run) with implied
// volatilities wanted; any other call is calcVanillaPDEStrikesWithRetriesWithin as it stands.
// The convergence run's two grids and one more coarse solve with half the time steps give each
// strike's error estimate (see strike_list_control.cpp). A first pass whose values are sound at
// the quoted strikes (every price and implied volatility positive) and whose estimate is within
// the tolerance is handed out as it is. Where the time part alone leaves it beyond, a coarse solve
// with 1.5 times the steps extrapolates the time error away without solving the two grids again;
// a pass still beyond is refined (finer grids, more time steps, as the estimate's parts say)
// while the call's work limit allows, and the pass with the smallest estimate wins. Only when no
// pass is sound does the retry ladder run, and its values carry no estimate. The strip mode's
// nearby-negative check does not send a sound pass down the ladder.
double calcVanillaPDEStrikesWithErrorControl(std::int64_t workLimit,
                                             double S,
                                             const std::vector<double>& strikes,
                                             std::vector<double>& strikeIVs,
                                             double T,
                                             double r,
                                             double d,
                                             double v0,
                                             double vL,
                                             double theta,
                                             double volvol,
                                             double rho,
                                             int* NS,
                                             int* NV,
                                             int NT,
                                             int CallPut,
                                             int EuroAmer,
                                             int* precision,
                                             int methodID,
                                             int ivWanted,
                                             double sRangeParam,
                                             double varRange,
                                             int volvolWidening,
                                             int stripMode,
                                             bool fallback,
                                             int model,
                                             double p,
                                             StrikeListAccuracy& accuracy);

}  // namespace serivane

#endif  // SERIVANE_CALIBRATION_PRICING_STRIKE_LIST_CONTROL_H_
