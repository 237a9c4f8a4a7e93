/*
 * Solves a ladder pricer once, through the test hook where one is set, and reads back per-strike
 * prices and implied volatilities, taking them from the summary when a one-strike pricer leaves
 * its per-strike arrays unfilled.
 */
#include "calibration/pricing/ladder_pricer.h"

#include "calibration/pricing/robust_pricers.h"

namespace serivane {

void solveOnce(QelHestonVanilla& pricer, PDESolveResults& results, double& cpuTime) {
  // The hook replaces the solve entirely and never receives results, so results keeps whatever it
  // held before.
  if (robustSolveHook != nullptr) {
    robustSolveHook(pricer, cpuTime);
    return;
  }
  pricer.solve(results[0], results[1], results[2], results[3], results[4], cpuTime);
}

void perStrikeValues(const QelHestonVanilla& pricer,
                     std::size_t n,
                     std::valarray<double>& prices,
                     std::valarray<double>& ivs) {
  prices = pricer.getStrikePrices();
  ivs = pricer.getStrikeIVs();
  if (!pricer.multiStrike && n == 1 && prices.size() != 1) {
    const std::valarray<double> summary = pricer.getSummary();
    prices = std::valarray<double>(summary[1], 1);
    ivs = std::valarray<double>(summary[4], 1);
  }
}

}  // namespace serivane
