#ifndef SERIVANE_CALIBRATION_PRICING_LADDER_PRICER_H_
#define SERIVANE_CALIBRATION_PRICING_LADDER_PRICER_H_

// The 2-D pricer as the robust pricers build and solve it: for one start of a retry ladder
// (retry_ladders.h) and for one pass of the strike-list error control (strike_list_control.h).

#include <cstddef>
#include <memory>
#include <utility>
#include <valarray>

#include "core/qel_heston_vanilla.h"

namespace serivane {

// The option a ladder or a controlled pass prices, as every pricer of the call is built from it.
struct LadderCase {
  double S, T, r, d;
  std::valarray<double> params;  // {volvol, v0, vL, theta, rho, model}
  int CallPut, EuroAmer;
  double sRangeParam, varRange;
  bool volvolWidening;
};

// The pricer of one strike or of a strike list (then the strike-list constructor's stripFlag and
// p follow as strikeListTail). Around the case's own data the robust pricers build it alike:
// ctorFlag 1, two vectors of zeros, the asset grid clustered at the strike, tolExponent minus the
// run mode, no exercise dates, flag385 set, exerciseMode 0 and no time shift.
template <class Strikes, class... StrikeListTail>
std::unique_ptr<QelHestonVanilla> makeLadderPricer(const LadderCase& c,
                                                   Strikes strikes,
                                                   int ns,
                                                   int nv,
                                                   int NT,
                                                   int runMode,
                                                   int methodID,
                                                   StrikeListTail... strikeListTail) {
  const std::valarray<double> zeros(0.0, 5);
  return std::make_unique<QelHestonVanilla>(c.S,
                                            std::move(strikes),
                                            c.T,
                                            c.params,
                                            c.r,
                                            c.d,
                                            ns,
                                            nv,
                                            NT,
                                            c.CallPut,
                                            runMode,
                                            /*ctorFlag=*/1,
                                            c.EuroAmer,
                                            zeros,
                                            zeros,
                                            /*clusterAtStrike=*/true,
                                            /*tolExponent=*/-static_cast<double>(runMode),
                                            c.sRangeParam,
                                            c.varRange,
                                            /*nExercise=*/0,
                                            /*flag385=*/true,
                                            /*exerciseMode=*/0,
                                            /*tShift=*/0.0,
                                            methodID,
                                            c.volvolWidening,
                                            strikeListTail...);
}

// One solve of the pricer, or of the test seam robustSolveHook where it is set (robust_pricers.h).
// cpuTime below 0 asks for implied volatilities; it holds the solve's time on return.
void solveOnce(QelHestonVanilla& pricer, PDESolveResults& results, double& cpuTime);

// Per-strike prices and implied volatilities of the last solve. A strike list of one strike makes
// a one-strike pricer, whose solve leaves the per-strike arrays empty and reports the strike
// through its summary: the interpolated price, and element 4 (the implied volatility when asked
// for, the price otherwise, as a strike list's per-strike values are).
void perStrikeValues(const QelHestonVanilla& pricer,
                     std::size_t n,
                     std::valarray<double>& prices,
                     std::valarray<double>& ivs);

}  // namespace serivane

#endif  // SERIVANE_CALIBRATION_PRICING_LADDER_PRICER_H_
