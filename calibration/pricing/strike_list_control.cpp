#include "calibration/pricing/strike_list_control.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>
#include <valarray>

#include "calibration/pricing/error_control.h"
#include "calibration/pricing/ladder_pricer.h"
#include "calibration/pricing/robust_pricers.h"
#include "calibration/pricing/solve_work.h"
#include "core/grid_limits.h"
#include "pde2d/solver_methods.h"

namespace serivane {

namespace {

// The error control of the strike-list pricing.
//
// The estimate. A convergence run solves a coarse grid (C1) and one with twice the asset and
// variance intervals (C2) with the same time steps and hands out E = (4 C2 - C1) / 3. For a
// second-order scheme the fine grid's spatial error is about (C1 - C2) / 3; E's is smaller, and
// the estimate counts kSpaceShare of it. The run does not refine the time steps, so one more
// coarse solve with half the time steps (Ct) measures them: for a second-order scheme the time
// error of NT steps is about (Ct - C1) / 3, on every grid alike. A strike's estimate is the sum of
// the two parts turned into implied volatility with the Black-Scholes vega at its model
// volatility; a pass's estimate is the largest over its strikes.
//
// Where the pass's estimate is within the tolerance its values E are handed out as they are.
// Beyond it, the time error is extrapolated away, E' = E + (C1 - Ct) / 3 (Richardson in time,
// at no further cost), and E' is counted with kTimeShare of the time part; where even that
// estimate is beyond the tolerance the grid is refined.
//
// Against the seeded Monte Carlo tables (GARCH diffusion at xi 4 and 10.8, 6 days to 2 years):
// the time error follows (Ct - C1) / 3 to 0.8-1.1 of it (xi 10.8, 20 days, NT 30: -25.5 bp
// measured at K/S 1.074 where (Ct - C1) / 3 is 31 bp; xi 4, one year, K/S 1.43: -1.64 +- 0.31
// bp against 1.38 bp); the share of (C2 - C1) / 3 that E keeps is 0.01-0.05 at benign points and
// up to 0.25 in the far wing of short expiries of very volatile variance (xi 10.8, 6 days, K/S
// 1.027: -1.38 bp against (C2 - C1) / 3 of 5.1 bp).
constexpr double kSpaceShare = 0.03;
// In the far wing (an out-of-the-money price below kWingPriceOverSpot of the spot) the grid
// resolves the price least and E keeps more of the fine grid's error: 0.15 there covers what the
// tables show at xi 10.8 and 6 to 13 days.
constexpr double kWingSpaceShare = 0.15;
constexpr double kWingPriceOverSpot = 5e-4;
// Into the wing the share rises from kSpaceShare to kWingSpaceShare geometrically over this factor
// of the price below kWingPriceOverSpot, so that a strike's estimate does not step fivefold where
// its price crosses into the wing (the sample chain's 547-day call at K 160 moved 1.2 bp between
// xi 5.20 and 5.25 for that alone).
constexpr double kWingShareBand = 4.0;
constexpr double kTimeShare = 0.2;
// The shares were measured at benign points, and the sample chain of xi 4 agrees with the Monte
// Carlo values well within the tolerance (0.15 bp at 30 days, 0.4 bp at two years, where the
// shares say 0.1 to 0.3 bp). Beyond that they fall short: at xi 6, 91 to 182 days, K/S 1.05 to
// 1.14, E is 0.7 to 1.2 bp off, and at xi 10, 20 days, K/S 1.03, 1.4 bp off where the shares say
// 0.35 bp. There a third grid measures what E keeps (below), and it agrees with those errors. It
// is weighed in from no weight at a volatility of variance (xi v^(p - 1) at the larger of v0 and
// vBar) of kThirdGridFromVolOfVar to its whole weight at kThirdGridFullVolOfVar, so that the
// estimate does not switch at one point. Below that range it is not used: its coarser grid is not
// in the asymptotic range of the far wings there and overstates E's error up to tenfold, which
// would triple the calibration's time for nothing.
constexpr double kThirdGridFromVolOfVar = 5.0;
constexpr double kThirdGridFullVolOfVar = 6.0;
// The power law (p < 1) falls short of the shares wherever its variance lives near 0, whatever the
// volatility of variance: its variance term xi v^p is not smooth at v = 0, and the grids converge
// there at about the first order (coarserGridDivisor, below). Against Monte Carlo values, speed
// mode, one quote: v0 0.0056 at the money over 35 days, -1.4 bp; v0 0.0099, a year, K/S 1.48,
// -4.1 bp; v0 0.008, 65 days, K/S 1.06, -2.2 bp; vBar 0.019 at kappa 8.8, K/S 1.14, -2.6 bp; vBar
// 0.009 at kappa 9.1 over 3.7 years, K/S 1.9, -12 bp, all within the tolerance on the run's
// estimate. The third grid is weighed in from no weight where the smaller of v0 and vBar is
// kLowVarianceFrom to its whole weight at kLowVarianceFull. (The sample chain's power-law fit has
// v0 0.035 and vBar 0.05.)
constexpr double kLowVarianceFrom = 0.03;
constexpr double kLowVarianceFull = 0.02;
// Nor do the shares hold where the fine grid's own error is dozens of times the tolerance: the two
// grids are not in their asymptotic range, whatever the parameters. The power law at a call of
// 2.7 times the spot over 2.9 years (xi 0.19): on 38 x 19 coarse intervals a fine grid's error of
// 12 bp, of which E kept 1.1 bp where the share counted 0.36 bp, and the value went out 1.8 bp
// below the Monte Carlo value. A strike whose fine grid's error is beyond kFarFromAsymptoticFrom
// weighs the third grid in for itself, wholly from kFarFromAsymptoticFull. (From 12 bp the
// calibrations of the sample chain take no measurable extra time; from 5 bp the GARCH one in speed
// mode took 58% more.)
constexpr double kFarFromAsymptoticFrom = 12e-4;
constexpr double kFarFromAsymptoticFull = 24e-4;
// The shares fall short on expiries of a few days as well, whatever the volatility of variance.
// There the price at the spot is the payoff's kink smoothed over a spread of sqrt(v0 T) in the log
// price, where the asset grid, laid out over at least half the strike above it whatever the
// expiry, has only a few cells: the two grids are not in their asymptotic range, and E keeps 10%
// to all of the fine grid's error (the power law, one quote near the money, 1 to 2 days at a
// spread of 0.004 to 0.006: 1.2 to 24 bp where the shares said 0.3 to 0.6 bp; 0.9 bp at 0.014).
// The third grid is weighed in from no weight at a spread of kThirdGridFromSpread to its whole
// weight at kThirdGridFullSpread. (The sample chain's seven days at its v0 are a spread of 0.026.)
// Nor is E's error there the third of order h^3 that kThirdGridDivisor counts: the grids of the
// cases above left E with 1 / 3.4 to 1 / 2.4 of |E - E01| (below), so that at the whole weight the
// divisor is kShortExpiryDivisor, geometric in between.
constexpr double kThirdGridFromSpread = 0.02;
constexpr double kThirdGridFullSpread = 0.014;
constexpr double kShortExpiryDivisor = 2.0;
// The coarser grid of the third estimate has at least this many intervals in each direction.
constexpr int kMinCoarserIntervals = 6;
// (With an odd NT the half has NT / 2 steps: the extrapolations divide by q^k - 1 for the actual
// ratio q of the step counts and the method's order k in time, 3 for an even NT and an ADI
// splitting, 7 for a BDF ladder, whose third order made a division by 3 over-correct the time
// error 7 / 3 times over. The passes start on kMinEstimateTimeSteps steps at least.)
//
// Where that is not enough and the spatial part alone is within the tolerance, one more coarse
// solve with q3 NT steps (C3, q3 = kExtraTimeStepFactor) extrapolates again from the finer pair,
// R2 = C3 + (C3 - C1) / (q3^2 - 1), and the values become E'' = E + R2 - C1. The first
// extrapolation R1 = C1 + (C1 - Ct) / 3 leaves an error of higher order in the time step, so R2
// leaves about 1 / q3^3 of it and R1 - R2 measures it: the estimate counts |R1 - R2| / (q3^3 - 1)
// times kExtraTimeSafety (the short expiries of very volatile variance are not yet in the
// asymptotic range). The extra solve costs q3 coarse grids, where refining the time steps of the
// convergence run by 1.3 costs about seven.
constexpr double kExtraTimeStepFactor = 1.5;
constexpr double kExtraTimeSafety = 3.5;
// The refinements after the first pass, and how far one refinement may grow the grid: each
// dimension by the factor its part of the estimate asks (both parts are second order: the square
// root of the part over what the tolerance leaves it), at least kMinRefineFactor (the single-option
// pricer's, above).
constexpr int kMaxRefinements = 3;
constexpr double kMaxSpaceFactor = 2.0;
constexpr double kMaxTimeFactor = 3.0;
// An unsound pass (a value that is not positive at a quoted strike) is solved again on a grid this
// much finer in space, or with this many times the time steps where the half-step solve moved the
// coarse price more than the finer grid did: a short expiry of very volatile variance on too few
// steps gives negative far-wing prices that no spatial refinement mends.
constexpr double kUnsoundSpaceFactor = 1.5;
constexpr double kUnsoundTimeFactor = 2.0;
// The unsound passes before the first sound one do not count among the kMaxRefinements: they
// refine one dimension at a time and say nothing of the error, so a strike list that becomes
// sound only on its third or fourth grid would otherwise hand out its first sound values with an
// estimate beyond the tolerance and no refinement left (GARCH diffusion at xi 30, kappa 50, 5 and
// 30 days: 6 to 14 bp off the Monte Carlo values). They have a limit of their own; a list that
// stays unsound through it goes to the retry ladder as before.
constexpr int kMaxUnsoundRefinements = 4;
// A far out-of-the-money strike whose values all lie within this share of the spot of zero, one of
// them not positive, is below the smallest price a chain may quote (0.001% of the spot): the grid
// cannot tell its sign, and no refinement the work limit allows settles it (GARCH diffusion at
// xi 15, v0 4.5 vBar, rho -0.95, 5 days: -9e-7 of the spot at 120 time steps, where the Monte
// Carlo price is 1.3e-7). Once the unsound passes are spent, a pass whose only unsound strikes are
// such is taken for the others: those strikes are left without a value (0, which the model
// function counts as unpriced) and the rest are refined as a sound pass is. Without it the whole
// expiry went to the retry ladder and came back with no value at all, the at-the-money strikes
// included.
constexpr double kNegligiblePriceOverSpot = 1e-5;
// How far two passes' values may lie apart, in their two estimates together, before the later
// pass's estimate is taken from the gap (checkAgainstPrevious); it is weighed in over kGapBand
// more, so that the estimates stay continuous in the parameters.
constexpr double kGapSafety = 2.0;
constexpr double kGapBand = 4.0;

// The share of the fine grid's error that E keeps at a strike whose out-of-the-money price is
// `price` (see kWingShareBand).
double spaceShare(double price, double S) {
  const double x = price / (kWingPriceOverSpot * S);
  if (!(x < 1.0)) return kSpaceShare;
  if (!(x > 1.0 / kWingShareBand)) return kWingSpaceShare;
  return kSpaceShare *
         std::pow(kWingSpaceShare / kSpaceShare, -std::log(x) / std::log(kWingShareBand));
}

// The strike-list refinements grow each dimension by partRefineFactor with this safety.
constexpr double kListRefineSafety = 1.05;

// One error-controlled pass: a convergence run on a coarse grid of ns by nv intervals and NT time
// steps, and the coarse solve with NT / 2 steps.
struct ControlledPass {
  bool admitted = false;       // the call's work limit let it run
  bool sound = false;          // every value and volatility positive, both grids solved
  bool unsoundInTime = false;  // unsound where the time steps, not the grid, moved the price most
  // Strikes whose values are all negligible (kNegligiblePriceOverSpot), one not positive: the
  // other strikes' values and estimates are complete, and ivs holds 0 for these.
  std::vector<char> negligible;
  int negligibleCount = 0;
  int solves = 0;
  int ns = 0, nv = 0, NT = 0;
  std::vector<double> ivs;  // the values handed out: E, or E' when E's estimate is too large
  std::vector<double> strikeErrors;  // the estimate of each of ivs
  std::vector<double> farWeights;    // PassCase::farWeights with this pass's own
  double reference = 0.0;
  double ivError = HUGE_VAL;     // the largest estimate over the strikes, of ivs
  double spaceError = HUGE_VAL;  // its largest spatial part
  double timeError = HUGE_VAL;   // its largest time part
};

// What a pass prices: the option and its strikes on the pass's coarse grid, by the call's method,
// within the call's budget.
struct PassCase {
  const LadderCase& c;
  const std::vector<double>& strikes;
  int ns, nv, NT, methodID;
  double p;
  WorkBudget& budget;
  int timeOrder;  // the method's order in time (richardsonTimeOrder)
  // Each strike's third-grid weight from its fine grids' errors so far (farFromAsymptoticWeight),
  // empty before the first sound pass.
  const std::vector<double>& farWeights;

  // The pricer of the pass's strikes on nt time steps: a convergence run on the coarse grid, or a
  // plain solve of it (the time solves) or of a coarser one. The strip flag only moves the
  // reported value: without it the convergence run always solves its fine grid when the coarse
  // prices are positive, and the estimate judges the values.
  std::unique_ptr<QelHestonVanilla> pricer(int nt, bool plain, int coarsening = 1) const {
    auto pricer =
        makeLadderPricer(c, strikes, ns / coarsening, nv / coarsening, nt, 5, methodID, false, p);
    if (plain) pricer->precision = 3;
    return pricer;
  }
  std::size_t size() const { return strikes.size(); }
  // The implied volatility of a price at strike i, as the pricer inverts it (a put at or below
  // the spot, a call above), 0 where the bracket holds none.
  double iv(std::size_t i, double price) const {
    return impliedVolOf(price, c.S, strikes[i], c.T, c.r, c.d, strikes[i] <= c.S ? 1 : 0);
  }
  // A price error at strike i in implied volatility at sigma.
  double ivError(std::size_t i, double priceError, double sigma) const {
    return ivErrorOfPriceError(priceError, c.S, strikes[i], c.r, c.d, sigma, c.T);
  }
};

// A strike's implied volatility is a volatility the inversion's bracket holds.
bool isVolatility(double iv) { return iv > 1e-6 && iv < 2.0; }

// A strike list of one strike makes a one-strike pricer, whose prices are those of the option it
// solves, a put, at every strike; a strike list's are calls above the spot, by put-call parity,
// and so are the prices the pass inverts (PassCase::iv), extrapolates and checks for a sign. The
// shift that turns a one-strike pricer's put price into the list's price: the parity's
// S e^(-dT) - K e^(-rT) above the spot, 0 elsewhere and for a strike list. (Inverted as a call, a
// put price of a strike a little above the spot on a few days' expiry read as a volatility more
// than twice the model's.)
double listPriceShift(const PassCase& pc, const QelHestonVanilla& pricer) {
  if (pricer.multiStrike || pc.size() != 1 || !(pc.strikes[0] > pc.c.S)) return 0.0;
  const LadderCase& c = pc.c;
  return c.S * std::exp(-c.d * c.T) - pc.strikes[0] * std::exp(-c.r * c.T);
}

// The per-strike prices and volatilities of a pass's solve in the strike list's convention.
void listValues(const PassCase& pc,
                const QelHestonVanilla& pricer,
                std::valarray<double>& prices,
                std::valarray<double>& ivs) {
  perStrikeValues(pricer, pc.size(), prices, ivs);
  prices += listPriceShift(pc, pricer);
}

// The solves of a pass: the convergence run's values with the prices of its two grids, the
// coarse grid with half the time steps, and the divisor of the time error they give.
struct PassSolves {
  std::valarray<double> prices, ivs, coarse, fine, timePrices;
  double halfDivisor = 0.0;
  double reference = 0.0;  // the run's reported value
};

// The coarse and fine prices of the convergence run, strike by strike (a strike list of one
// strike makes a one-strike pricer, which keeps them as single values).
bool convergencePrices(const PassCase& pc,
                       const QelHestonVanilla& pricer,
                       std::valarray<double>& coarse,
                       std::valarray<double>& fine) {
  if (!pricer.convTwoGrids) return false;
  if (pricer.multiStrike) {
    coarse = pricer.convCoarsePrices;
    fine = pricer.convFinePrices;
  } else {
    const double shift = listPriceShift(pc, pricer);
    coarse = std::valarray<double>(pricer.convCoarsePrice + shift, 1);
    fine = std::valarray<double>(pricer.convFinePrice + shift, 1);
  }
  return coarse.size() == pc.size() && fine.size() == pc.size();
}

// The two solves of the pass, once the work limit admits both (pass.admitted); false where they
// give no complete set of values.
bool solvePass(const PassCase& pc, ControlledPass& pass, PassSolves& s) {
  const std::size_t n = pc.size();
  const auto pricer = pc.pricer(pc.NT, false);
  const int halfNT = std::max(1, pc.NT / 2);
  const double halfRatio = static_cast<double>(pc.NT) / halfNT;
  s.halfDivisor = timeRichardsonDivisor(halfRatio, pc.timeOrder);
  const auto timePricer = pc.pricer(halfNT, true);
  if (!pc.budget.admit(*pricer)) return false;
  if (!pc.budget.admit(*timePricer)) return false;
  pass.admitted = true;

  PDESolveResults results;
  double cpuTime = -1.0;
  solveOnce(*pricer, results, cpuTime);
  ++pass.solves;
  listValues(pc, *pricer, s.prices, s.ivs);
  if (!convergencePrices(pc, *pricer, s.coarse, s.fine) || s.prices.size() != n ||
      s.ivs.size() != n) {
    return false;
  }
  // A one-strike pricer's per-strike price is that of its last solve, the fine grid's; the run's
  // value E is its reported one, which the implied volatility inverts. The pass hands out E
  // corrected in time, as a strike list's are.
  if (!pricer->multiStrike && s.fine[0] > 0.0) s.prices[0] = (4.0 * s.fine[0] - s.coarse[0]) / 3.0;
  s.reference = pricer->getSummary()[2];
  cpuTime = 0.0;
  solveOnce(*timePricer, results, cpuTime);
  ++pass.solves;
  std::valarray<double> timeIVs;
  listValues(pc, *timePricer, s.timePrices, timeIVs);
  return s.timePrices.size() == n;
}

// The parts of each strike's estimate of E: the fine grid's own error, E's share of it (space)
// and the time part, all in implied volatility.
struct StrikeParts {
  std::vector<double> space, time, fineError;
  double fineGridWorst = 0.0;  // the largest fine grid's error with its time part
};

// Each strike's parts, and the negligible strikes (kNegligiblePriceOverSpot, where the pass
// accepts them). False where the pass is unsound: a strike without a positive value that is not
// negligible, an estimate that is not finite, or no strike left.
bool strikeParts(const PassCase& pc,
                 bool acceptNegligible,
                 PassSolves& s,
                 ControlledPass& pass,
                 StrikeParts& e) {
  const std::size_t n = pc.size();
  e.space.assign(n, 0.0);
  e.time.assign(n, 0.0);
  e.fineError.assign(n, 0.0);
  pass.negligible.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // The half-step solve only measures the time error: a negative price there is a large time
    // error, not an unsound value.
    const bool positive =
        s.coarse[i] > 0.0 && s.fine[i] > 0.0 && s.prices[i] > 0.0 && isVolatility(s.ivs[i]);
    if (!positive) {
      if (pass.negligibleCount == 0) {
        pass.unsoundInTime =
            std::fabs(s.timePrices[i] - s.coarse[i]) > std::fabs(s.fine[i] - s.coarse[i]);
      }
      const double size =
          std::max({std::fabs(s.coarse[i]), std::fabs(s.fine[i]), std::fabs(s.prices[i])});
      if (!acceptNegligible || !(size < kNegligiblePriceOverSpot * pc.c.S)) return false;
      pass.negligible[i] = 1;
      ++pass.negligibleCount;
      s.ivs[i] = 0.0;
      continue;
    }
    e.fineError[i] = pc.ivError(i, fineGridError(s.coarse[i], s.fine[i]), s.ivs[i]);
    e.space[i] = spaceShare(s.prices[i], pc.c.S) * e.fineError[i];
    e.time[i] = pc.ivError(i, (s.timePrices[i] - s.coarse[i]) / s.halfDivisor, s.ivs[i]);
    if (!std::isfinite(e.fineError[i] + e.time[i])) return false;
    e.fineGridWorst = std::max(e.fineGridWorst, e.fineError[i] + e.time[i]);
  }
  return pass.negligibleCount != static_cast<int>(n);
}

// The weight of the third grid's estimate, 0 to 1 (see kThirdGridFromVolOfVar and
// kThirdGridFromSpread).
double ramp(double x) { return std::min(1.0, std::max(0.0, x)); }

// The short expiry's share of the third grid's weight, 0 to 1 (see kThirdGridFromSpread); NaN
// data weigh nothing in.
double shortExpiryWeight(const LadderCase& c) {
  const double spread = std::sqrt(c.params[1] * c.T);
  return ramp((kThirdGridFromSpread - spread) / (kThirdGridFromSpread - kThirdGridFullSpread));
}

double thirdGridWeight(const LadderCase& c, double p) {
  const double v = std::max(c.params[1], c.params[2]);
  const double volOfVar = p == 1.0 ? c.params[0] : c.params[0] * std::pow(v, p - 1.0);
  const double ofVolOfVar =
      ramp((volOfVar - kThirdGridFromVolOfVar) / (kThirdGridFullVolOfVar - kThirdGridFromVolOfVar));
  const double ofLowVariance = p < 1.0
                                   ? ramp((kLowVarianceFrom - std::min(c.params[1], c.params[2])) /
                                          (kLowVarianceFrom - kLowVarianceFull))
                                   : 0.0;
  return std::max({ofVolOfVar, ofLowVariance, shortExpiryWeight(c)});
}

// The spatial part of the estimate from a third grid. A coarser grid C0 of half the coarse
// intervals (a sixteenth of the fine grid's work) gives a second extrapolation E01 = (4 C1 - C0) /
// 3 beside E = (4 C2 - C1) / 3. With errors a h^2 + b h^3 of the spacing h, E's error is -b h^3 / 6
// and E01's -8 b h^3 / 6, so |E - E01| / 7 measures E's (a remainder of order h^4 gives / 15: 7 is
// the cautious end). A strike's space part becomes the larger of that and its share of the fine
// grid's error. Where the coarser grid has no usable value (a grid too small to lay out, a price
// that is not positive) the strike counts the fine grid's whole error.
//
// The power law (p < 1) need not converge at second order: its variance term xi^2 v^(2p) is not
// smooth at v = 0, and where the variance spends its time near 0 the prices converge at about
// first order in the variance direction. With C = a h + b h^2 E's error is a h / 3 and so is
// E01 - E: |E - E01| is E's whole error, and the / 7 understates it sevenfold. Against the Monte
// Carlo tables, at v0 3 vBar, vBar 0.02, kappa 6, xi 6, 30 days: on the grid of 225 x 75 (four
// and eight times finer grids for the truth) (E01 - E) / (E - truth) is 0.96 to 1.16 for the puts,
// whose differences fall by (C1 - C0) / (C2 - C1) = 2.6 to 3.2; on the handed-out 450 x 150 x 360
// the differences at K 103.94 fall by 1.1 only, E is 1.27 bp off and |E - E01| is 2.3 bp (/ 7:
// 0.33 bp). Where the power law converges at second order the differences fall by 3.4 to 12 at
// the strikes that count and E's error stays within |E - E01| / 7 (xi 7.1, kappa 14.87, 6 to 20
// days; xi 3, v0 vBar / 3, 5 days to a year). So for p < 1 each strike's divisor follows its own
// ratio r: 1 up to r = kFirstOrderRatio (first order or slower), 7 from kSecondOrderRatio,
// geometric in between so that the estimate is continuous in the parameters. Differences of
// opposite signs say nothing of the order (the strike sits where its error changes sign across
// the strikes, as near the money and in the wings of the sample chain's calibration) and keep the
// 7. The reading is cautious where the coarser grid is not yet in the asymptotic range: in the far
// put wing of the sample chain's two-year expiry at the calibration's xi 4.9 the differences
// grow (r 0.1 to 1.9) where E is within 0.03 bp, and the estimate says 1 bp; the power-law
// calibration of the sample chain takes about 12% more time for it. The GARCH diffusion keeps
// the 7.
constexpr double kFirstOrderRatio = 2.0;
constexpr double kSecondOrderRatio = 3.0;
double coarserGridDivisor(double p, double coarser, double coarse, double fine) {
  if (!(p < 1.0)) return kThirdGridDivisor;
  const double coarseStep = coarse - coarser, fineStep = fine - coarse;
  // Differences of opposite signs (or none) say nothing of the order: the strike sits where the
  // error changes sign across the strikes.
  if (!(coarseStep * fineStep > 0.0)) return kThirdGridDivisor;
  const double r = coarseStep / fineStep;
  if (!(r > kFirstOrderRatio)) return 1.0;
  if (!(r < kSecondOrderRatio)) return kThirdGridDivisor;
  return std::pow(kThirdGridDivisor,
                  (r - kFirstOrderRatio) / (kSecondOrderRatio - kFirstOrderRatio));
}

// A strike's own weight of the third grid from the size of its fine grid's error (see
// kFarFromAsymptoticFrom).
double farFromAsymptoticWeight(double fineError) {
  return ramp((fineError - kFarFromAsymptoticFrom) /
              (kFarFromAsymptoticFull - kFarFromAsymptoticFrom));
}

void coarserGridSpaceErrors(const PassCase& pc,
                            double weight,
                            const std::vector<double>& farWeights,
                            const PassSolves& s,
                            const std::vector<char>& negligible,
                            StrikeParts& parts,
                            int& solves) {
  const std::size_t n = pc.size();
  std::valarray<double> coarser, coarserIVs;
  bool solved = false;
  if (pc.ns >= 2 * kMinCoarserIntervals && pc.nv >= 2 * kMinCoarserIntervals) {
    const auto pricer = pc.pricer(pc.NT, true, 2);
    if (pc.budget.admit(*pricer)) {
      try {
        PDESolveResults results;
        double cpuTime = 0.0;
        solveOnce(*pricer, results, cpuTime);
        ++solves;
        listValues(pc, *pricer, coarser, coarserIVs);
        solved = coarser.size() == n;
      } catch (const std::exception&) {
        // No third grid: the strikes count the fine grid's whole error below.
      }
    }
  }
  const double shortDivisor = kThirdGridDivisor * std::pow(kShortExpiryDivisor / kThirdGridDivisor,
                                                           shortExpiryWeight(pc.c));
  for (std::size_t i = 0; i < n; ++i) {
    if (negligible[i]) continue;
    double part = parts.fineError[i];
    if (solved) {
      const double coarserIV = pc.iv(i, twoGridExtrapolation(coarser[i], s.coarse[i]));
      if (isVolatility(coarserIV)) {
        part = std::fabs(s.ivs[i] - coarserIV) /
               std::min(coarserGridDivisor(pc.p, coarser[i], s.coarse[i], s.fine[i]), shortDivisor);
      }
    }
    parts.space[i] = std::max(parts.space[i], std::max(weight, farWeights[i]) * part);
  }
}

// The pass's values E with their estimates.
void handOutE(const PassSolves& s,
              const StrikeParts& e,
              std::vector<double> errorE,
              ControlledPass& pass) {
  pass.sound = true;
  pass.ivs.assign(std::begin(s.ivs), std::end(s.ivs));
  pass.ivError = largest(errorE);
  pass.strikeErrors = std::move(errorE);
  pass.spaceError = *std::max_element(e.space.begin(), e.space.end());
  pass.timeError = *std::max_element(e.time.begin(), e.time.end());
}

// The time error extrapolated away: E', blended from E (see blendWeight) by the weight u, with
// timeCorrection the price correction of each strike. False where a corrected value is no
// volatility (the pass stays unsound).
bool handOutCorrectedInTime(const PassCase& pc,
                            const PassSolves& s,
                            const StrikeParts& e,
                            const std::vector<double>& errorE,
                            const std::vector<double>& errorCorrected,
                            std::vector<double>& timeCorrection,
                            ControlledPass& pass) {
  const std::size_t n = pc.size();
  const double u = blendWeight(errorE, errorCorrected, 1.0);
  std::vector<double> corrected(n);
  timeCorrection.assign(n, 0.0);
  double worstSpace = 0.0, worstTime = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (pass.negligible[i]) continue;
    timeCorrection[i] = u * (s.coarse[i] - s.timePrices[i]) / s.halfDivisor;
    corrected[i] = pc.iv(i, s.prices[i] + timeCorrection[i]);
    if (!isVolatility(corrected[i])) return false;
    worstSpace = std::max(worstSpace, e.space[i]);
    worstTime = std::max(worstTime, (1.0 - u * (1.0 - kTimeShare)) * e.time[i]);
  }
  pass.sound = true;
  pass.ivs = std::move(corrected);
  pass.strikeErrors = blendedErrors(errorE, errorCorrected, u);
  pass.ivError = largest(pass.strikeErrors);
  pass.spaceError = worstSpace;
  pass.timeError = worstTime;
  return true;
}

// One more coarse solve with more time steps (a fraction of refining the convergence run's two
// grids) measures what the first extrapolation left, and extrapolates again from the finer pair:
// E'' blended from the E' the pass holds. The pass is left as it is where the solve is not
// admitted, gives no positive price, or does not lower the estimate.
void extrapolateTimeAgain(const PassCase& pc,
                          const PassSolves& s,
                          const StrikeParts& e,
                          const std::vector<double>& timeCorrection,
                          ControlledPass& pass) {
  const std::size_t n = pc.size();
  const int extraNT = static_cast<int>(std::min(std::ceil(kExtraTimeStepFactor * pc.NT), 1e9));
  const double extraRatio = static_cast<double>(extraNT) / pc.NT;
  const double extraDivisor = timeRichardsonDivisor(extraRatio, pc.timeOrder);
  const double extraShare = kExtraTimeSafety / timeRichardsonDivisor(extraRatio, pc.timeOrder + 1);
  const auto finePricer = pc.pricer(extraNT, true);
  if (!pc.budget.admit(*finePricer)) return;
  PDESolveResults results;
  double cpuTime = 0.0;
  solveOnce(*finePricer, results, cpuTime);
  ++pass.solves;
  std::valarray<double> finePrices, fineIVs;
  listValues(pc, *finePricer, finePrices, fineIVs);
  if (finePrices.size() != n) return;
  std::vector<double> secondCorrection(n), errorTwice(n), left(n);
  double worstTwice = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (pass.negligible[i]) continue;
    if (!(finePrices[i] > 0.0)) return;
    const double first = s.coarse[i] + (s.coarse[i] - s.timePrices[i]) / s.halfDivisor;
    const double second = finePrices[i] + (finePrices[i] - s.coarse[i]) / extraDivisor;
    secondCorrection[i] = second - s.coarse[i];
    left[i] = extraShare * pc.ivError(i, second - first, s.ivs[i]);
    if (!std::isfinite(left[i])) return;
    errorTwice[i] = e.space[i] + left[i];
    worstTwice = std::max(worstTwice, errorTwice[i]);
  }
  if (!(worstTwice < pass.ivError)) return;
  const std::vector<double>& errorBlend = pass.strikeErrors;
  const double t = blendWeight(errorBlend, errorTwice, 1.0);
  std::vector<double> twice(n);
  double worstTwiceTime = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (pass.negligible[i]) continue;
    twice[i] = pc.iv(i, s.prices[i] + (1.0 - t) * timeCorrection[i] + t * secondCorrection[i]);
    if (!isVolatility(twice[i])) return;
    worstTwiceTime =
        std::max(worstTwiceTime, (1.0 - t) * (errorBlend[i] - e.space[i]) + t * left[i]);
  }
  pass.ivs = std::move(twice);
  pass.strikeErrors = blendedErrors(errorBlend, errorTwice, t);
  pass.ivError = largest(pass.strikeErrors);
  pass.timeError = worstTwiceTime;
}

ControlledPass controlledPass(const PassCase& pc, bool acceptNegligible) {
  ControlledPass pass;
  pass.ns = pc.ns;
  pass.nv = pc.nv;
  pass.NT = pc.NT;
  PassSolves s;
  StrikeParts e;
  if (!solvePass(pc, pass, s) || !strikeParts(pc, acceptNegligible, s, pass, e)) return pass;
  const std::size_t n = pc.size();
  // The shares above are only what E keeps at the points they were measured at; where the
  // volatility of variance, a short expiry, a power-law variance near 0 or a large fine grid's
  // error makes them doubtful, a coarser grid of half the intervals measures what E keeps here. It
  // does so even where the fine grid's own error is within the tolerance: there the two grids can
  // agree by chance, their asset and variance errors cancelling (the power law at xi 5.65 over 6
  // days at the money: the grids of 30 and 60 intervals each way 0.2 bp apart, both 8 bp from the
  // Monte Carlo value).
  const double weight = thirdGridWeight(pc.c, pc.p);
  // (A strike once that far from the asymptotic range keeps its weight on the finer grids after:
  // a call at 3.6 times the spot over 4.6 years, a fine grid's error of 19 bp on 30 x 15, then of
  // 2.2 bp on 60 x 30, of which E kept 0.64 bp where the share counted 0.07 bp.)
  pass.farWeights.assign(n, 0.0);
  double strikeWeight = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (pass.negligible[i]) continue;
    pass.farWeights[i] = farFromAsymptoticWeight(e.fineError[i]);
    if (i < pc.farWeights.size()) {
      pass.farWeights[i] = std::max(pass.farWeights[i], pc.farWeights[i]);
    }
    strikeWeight = std::max(strikeWeight, pass.farWeights[i]);
  }
  if (std::max(weight, strikeWeight) > 0.0) {
    coarserGridSpaceErrors(pc, weight, pass.farWeights, s, pass.negligible, e, pass.solves);
  }
  std::vector<double> errorE(n), errorCorrected(n);
  for (std::size_t i = 0; i < n; ++i) {
    errorE[i] = e.space[i] + e.time[i];
    errorCorrected[i] = e.space[i] + kTimeShare * e.time[i];
  }
  pass.reference = s.reference > 0.0 ? s.reference : s.prices[0];
  if (largest(errorE) <= kIVErrorTolerance) {
    handOutE(s, e, std::move(errorE), pass);
    return pass;
  }
  std::vector<double> timeCorrection;
  if (!handOutCorrectedInTime(pc, s, e, errorE, errorCorrected, timeCorrection, pass)) {
    return pass;
  }
  // Where the spatial part alone is beyond the tolerance, no time correction brings the pass
  // within it; up to kBlendBand beyond, the corrected values still set where the next pass's
  // values take over (blendWeight), and for that they must be the best this grid gives. Between
  // the two, the time part is what leaves the estimate beyond the tolerance.
  if (!(pass.ivError <= kIVErrorTolerance) &&
      !(pass.spaceError >= (1.0 + kBlendBand) * kIVErrorTolerance)) {
    extrapolateTimeAgain(pc, s, e, timeCorrection, pass);
  }
  return pass;
}

// How much a sound pass asks each dimension to grow: the larger part first, the other then gets
// what the tolerance leaves it. An unsound pass refines in space, or in time where the time steps
// moved its prices most.
void refinementFactors(const ControlledPass& pass, double& spaceFactor, double& timeFactor) {
  spaceFactor = kUnsoundSpaceFactor;
  timeFactor = 1.0;
  if (!pass.sound && pass.unsoundInTime) {
    spaceFactor = 1.0;
    timeFactor = kUnsoundTimeFactor;
  } else if (pass.sound) {
    const auto grow = [](double part, double other, double maxFactor) {
      return partRefineFactor(part, other, kListRefineSafety, maxFactor);
    };
    if (pass.timeError >= pass.spaceError) {
      timeFactor = grow(pass.timeError, pass.spaceError, kMaxTimeFactor);
      spaceFactor =
          grow(pass.spaceError, pass.timeError / (timeFactor * timeFactor), kMaxSpaceFactor);
    } else {
      spaceFactor = grow(pass.spaceError, pass.timeError, kMaxSpaceFactor);
      timeFactor =
          grow(pass.timeError, pass.spaceError / (spaceFactor * spaceFactor), kMaxTimeFactor);
    }
  }
}

int grown(int n, double factor) { return static_cast<int>(std::min(std::ceil(n * factor), 1e6)); }

// Two sound passes on different grids whose values differ by more than their estimates together
// cannot both be within their estimates: the grids are not yet in the range where the estimate's
// shares hold (a call at 3.6 times the spot over 4.6 years, whose strike grid leaves the spot in
// its coarse stretch: E kept 30% to 56% of the fine grid's error, where the share counts 3%, and
// went out 7.5 bp low). There the later pass is given the error that the gap says it has, the
// gap over s^2 - 1 for a grid s times finer (second order), as a spatial part: its values are
// not handed out on their own estimate, and the refinement goes to the grid. The earlier pass
// keeps at least the gap and that error together, so that no value is blended from it on its own
// estimate either.
void checkAgainstPrevious(ControlledPass& previous, ControlledPass& pass) {
  if (previous.negligible != pass.negligible || !(pass.ns > previous.ns)) return;
  const double s = static_cast<double>(pass.ns) / previous.ns;
  double worstGap = 0.0;
  for (std::size_t i = 0; i < pass.ivs.size(); ++i) {
    if (pass.negligible[i]) continue;
    const double gap = std::fabs(pass.ivs[i] - previous.ivs[i]);
    const double w =
        ramp((gap / (pass.strikeErrors[i] + previous.strikeErrors[i]) - kGapSafety) / kGapBand);
    const double implied = gap / (s * s - 1.0);
    if (!(w > 0.0) || !(implied > pass.strikeErrors[i])) continue;
    pass.strikeErrors[i] += w * (implied - pass.strikeErrors[i]);
    previous.strikeErrors[i] += w * std::max(0.0, gap + implied - previous.strikeErrors[i]);
    worstGap = std::max(worstGap, pass.strikeErrors[i]);
  }
  if (!(worstGap > 0.0)) return;
  previous.ivError = largest(previous.strikeErrors);
  pass.ivError = largest(pass.strikeErrors);
  pass.spaceError = std::max(pass.spaceError, worstGap);
}

// The passes of one controlled pricing: from the coarse grid of ns by nv intervals and NT steps,
// refined while a pass's estimate is beyond the tolerance, its refinements (or, before the first
// sound pass, the unsound ones) are not spent, and the work limit and the grid limits allow. The
// sound passes are kept in order, and best is the one with the smallest estimate. A failed solve
// ends the refinements: the best pass so far stands.
void refinePasses(const LadderCase& c,
                  const std::vector<double>& strikes,
                  int ns,
                  int nv,
                  int nt,
                  int methodID,
                  double p,
                  WorkBudget& budget,
                  StrikeListAccuracy& accuracy,
                  std::vector<ControlledPass>& sound,
                  ControlledPass& best) {
  const int timeOrder = richardsonTimeOrder(methodID);
  try {
    // The refinements count from the first sound pass; the unsound passes before it have their
    // own limit.
    int refinements = 0, unsoundRounds = 0;
    // Negligible strikes (kNegligiblePriceOverSpot) are taken from the pass on which the unsound
    // passes would end the control, and on every pass after it.
    bool acceptNegligible = false;
    std::vector<double> farWeights;
    for (;;) {
      acceptNegligible =
          acceptNegligible || (!best.sound && unsoundRounds >= kMaxUnsoundRefinements);
      ControlledPass pass = controlledPass(
          PassCase{c, strikes, ns, nv, nt, methodID, p, budget, timeOrder, farWeights},
          acceptNegligible);
      if (pass.sound) farWeights = pass.farWeights;
      if (!pass.admitted) break;
      accuracy.solves += pass.solves;
      if (pass.sound) {
        if (!sound.empty()) checkAgainstPrevious(sound.back(), pass);
        sound.push_back(pass);
        // The check may have raised an earlier pass's estimate: the best is chosen again.
        best = *std::min_element(
            sound.begin(), sound.end(), [](const ControlledPass& a, const ControlledPass& b) {
              return a.ivError < b.ivError;
            });
      }
      if (pass.sound && pass.ivError <= kIVErrorTolerance) break;
      if (!best.sound ? ++unsoundRounds > kMaxUnsoundRefinements
                      : ++refinements > kMaxRefinements) {
        break;
      }
      double spaceFactor = 1.0, timeFactor = 1.0;
      refinementFactors(pass, spaceFactor, timeFactor);
      // The same grid again would give the same values.
      if (spaceFactor == 1.0 && timeFactor == 1.0) break;
      ns = grown(ns, spaceFactor);
      nv = grown(nv, spaceFactor);
      nt = grown(nt, timeFactor);
      if (static_cast<std::int64_t>(2 * ns + 1) * (2 * nv + 1) > kMaxGridNodes ||
          nt > kMaxTimeSteps) {
        break;
      }
    }
  } catch (const std::exception&) {
    // A failed solve ends the refinements: the best pass so far stands, or the ladder answers
    // (and logs) the failure.
  }
}

// The values handed out: from the best pass back to the first sound one, each pass hands over to
// what follows it (blendWeight, between passes of different grids); errors receives the blend's
// estimates.
std::vector<double> blendAlongPasses(const std::vector<ControlledPass>& sound,
                                     const ControlledPass& best,
                                     std::vector<double>& errors) {
  std::size_t b = 0;
  for (std::size_t j = 0; j < sound.size(); ++j) {
    if (sound[j].ivError == best.ivError) {
      b = j;
      break;
    }
  }
  std::vector<double> values = sound[b].ivs;
  errors = sound[b].strikeErrors;
  for (std::size_t j = b; j-- > 0;) {
    // A pass that left other strikes without a value has nothing to blend at them.
    if (sound[j].negligible != sound[b].negligible) break;
    const double w = blendWeight(sound[j].strikeErrors, errors, kBlendTarget);
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = (1.0 - w) * sound[j].ivs[i] + w * values[i];
    }
    errors = blendedErrors(sound[j].strikeErrors, errors, w);
  }
  return values;
}

}  // namespace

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
                                             StrikeListAccuracy& accuracy) {
  accuracy = StrikeListAccuracy{};
  // The retry ladder, whose values carry no estimate. A scripted solve (the test seam) has no
  // convergence run to estimate from. Early exercise is not controlled: the European vega says
  // nothing bounded about an American value's error, and the controlled passes price the European
  // strike list (puts below the spot, calls above it).
  const bool controlled = *precision == 5 && ivWanted != 0 && !strikes.empty() &&
                          robustSolveHook == nullptr && *NS >= 2 && *NV >= 2 && NT >= 1 &&
                          EuroAmer == 0 && CallPut == 1;
  ControlledPass best;
  if (controlled) {
    accuracy.controlled = true;
    const LadderCase option{S,
                            T,
                            r,
                            d,
                            {volvol, v0, vL, theta, rho, static_cast<double>(model)},
                            CallPut,
                            EuroAmer,
                            sRangeParam,
                            varRange,
                            volvolWidening != 0};
    WorkBudget budget(workLimit);
    // The sound passes in order, up to the best: the values handed out are blended along them.
    std::vector<ControlledPass> sound;
    // The convergence run's coarse grid is half the sizes asked for, and its time steps at least
    // those the estimate speaks for (kMinEstimateTimeSteps).
    refinePasses(option,
                 strikes,
                 *NS / 2,
                 *NV / 2,
                 std::max(NT, kMinEstimateTimeSteps),
                 methodID,
                 p,
                 budget,
                 accuracy,
                 sound,
                 best);
    accuracy.workSpent = budget.spent();
    if (best.sound) {
      std::vector<double> errors;
      strikeIVs = blendAlongPasses(sound, best, errors);
      *NS = 2 * best.ns;
      *NV = 2 * best.nv;
      accuracy.ivError = largest(errors);
      accuracy.withinTolerance = best.ivError <= kIVErrorTolerance && best.negligibleCount == 0;
      return best.reference;
    }
  }
  // Not controlled, or no pass was sound at the quoted strikes.
  return calcVanillaPDEStrikesWithRetriesWithin(workLimit,
                                                S,
                                                strikes,
                                                strikeIVs,
                                                T,
                                                r,
                                                d,
                                                v0,
                                                vL,
                                                theta,
                                                volvol,
                                                rho,
                                                NS,
                                                NV,
                                                NT,
                                                CallPut,
                                                EuroAmer,
                                                precision,
                                                methodID,
                                                ivWanted,
                                                sRangeParam,
                                                varRange,
                                                volvolWidening,
                                                stripMode,
                                                fallback,
                                                model,
                                                p);
}

}  // namespace serivane
