#ifndef SERIVANE_TESTS_CALIBRATION_STRIKE_LIST_CALL_H_
#define SERIVANE_TESTS_CALIBRATION_STRIKE_LIST_CALL_H_

#include <vector>

#include "calibration/pricing/robust_pricers.h"
#include "calibration/pricing/strike_list_control.h"

namespace serivane {

// The parameters of the variance law of a strike-list pricing.
struct StrikeListLaw {
  double v0, vL, kappa, xi, rho;
  double p = 1.0;  // the power of the variance diffusion (1 the GARCH diffusion)
};

// The calibration's strike-list pricing with error control as the model function calls it: puts
// below the spot and calls above, European, method 2, the convergence run (run mode 5) with
// implied volatilities, strip mode 1 with the fallback, NS x NV x NT asked for and the variance
// range varRange (method 2 unless another is given). The implied volatilities land in ivs; what the
// control found is returned.
inline StrikeListAccuracy priceControlledStrikeList(double S,
                                                    const std::vector<double>& strikes,
                                                    std::vector<double>& ivs,
                                                    double T,
                                                    double r,
                                                    double d,
                                                    const StrikeListLaw& law,
                                                    int NS,
                                                    int NV,
                                                    int NT,
                                                    double varRange,
                                                    int methodID = 2) {
  ivs.assign(strikes.size(), 0.0);
  int precision = 5;
  StrikeListAccuracy accuracy;
  calcVanillaPDEStrikesWithErrorControl(robustWorkLimit,
                                        S,
                                        strikes,
                                        ivs,
                                        T,
                                        r,
                                        d,
                                        law.v0,
                                        law.vL,
                                        law.kappa,
                                        law.xi,
                                        law.rho,
                                        &NS,
                                        &NV,
                                        NT,
                                        1,
                                        0,
                                        &precision,
                                        methodID,
                                        1,
                                        1.0,
                                        varRange,
                                        0,
                                        1,
                                        true,
                                        1,
                                        law.p,
                                        accuracy);
  return accuracy;
}

}  // namespace serivane

#endif  // SERIVANE_TESTS_CALIBRATION_STRIKE_LIST_CALL_H_
