#include "calibration/pricing/single_option_control.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <valarray>

#include "calibration/pricing/error_control.h"
#include "core/grid_limits.h"
#include "pde2d/solver_methods.h"
#include "pde2d/sparse_lu.h"

namespace serivane {

namespace {

// The refinement's safety over the square root of the estimate's ratio to the tolerance.
constexpr double kRefineSafety = 1.2;
// The guards against a hopeless refinement (see single_option_control.h): more than three of the
// largest refinements away, and less than a fifth off the estimate per refinement.
constexpr double kMaxErrorRatio = 729.0;  // (kMaxRefineFactor^2)^3
constexpr double kMinEstimateDecrease = 1.25;
// The third grid: at least this many intervals in each direction of the coarser grid, and an
// observed order above 4 taken for a chance agreement.
constexpr int kMinCheckedGridIntervals = 6;
constexpr double kChanceAgreementRatio = 16.0;
// An American value counts as exercised on a grid where it lies above the payoff by less than this
// share of the run's value above the payoff.
constexpr double kExercisedShare = 0.01;
// An American value counts as at its payoff at the spot within this share of S + K (rounding).
constexpr double kAtPayoffRounding = 1e-12;
// Third-grid differences of opposite signs taken as grids not yet converging where the earlier one
// is at least this many times the later one.
constexpr double kFlipFallRatio = 2.0;
// Differences of one sign falling by more than this (2^3) are solved with the directions apart.
constexpr double kMixedOrderRatio = 8.0;
// Where the directions are refined apart, neither is left with fewer intervals than this on the
// run's coarse grid: a direction that coarse does not speak for its own error (a variance grid of
// 10 intervals left at 13 gave an estimate of 0.47 bp for a value 0.74 bp off).
constexpr int kMinSplitIntervals = 16;
// The variance range check: the wider bound's factor, how far a value may move with it, and how
// often the range is widened.
constexpr double kWiderRangeFactor = 1.5;
constexpr double kRangeShare = 0.25;
constexpr int kMaxRangeWidenings = 3;
// The asset range check: the factor of the wider range.
constexpr double kWiderAssetFactor = 2.0;
// The correlation at or below which the asset's upper tail is taken as thin enough for the
// horizon rule's reach.
constexpr double kThinUpperTailCorrelation = -0.5;
// The early-exercise time error read from three step counts: the least ratio of successive
// differences taken for the first order (which gives 2), the ratio below which they are taken not
// to fall, and the multiple of the last difference then taken for what is left.
constexpr double kMinObservedRatio = 1.5;
constexpr double kMinFallingRatio = 1.1;
constexpr double kNotFallingFactor = 4.0;
// The greatest ratio of successive early-exercise differences read as a trend (the first order
// gives 2, the second 4).
constexpr double kMaxFirstOrderRatio = 4.5;
// The early-exercise time error measured on the coarse grid understates the finer grids': the
// boundary they resolve moves more with the step. A put of 4.9 days (xi 1.1) differed by 1.08e-4,
// 1.47e-4 and 1.67e-4 between 23 and 47 steps on 60 x 18, 120 x 36 and 240 x 72 intervals.
constexpr double kEarlyExerciseTimeSafety = 1.5;
// The least time steps a unit of kappa T gets where an American value lies at its payoff.
constexpr double kStepsPerReversion = 10.0;
// A European run's steps are coarsened where their error stays below this share of the tolerance
// with fewer of them, by at most this factor a refinement (and never below kMinEstimateTimeSteps).
constexpr double kCoarserTimeShare = 0.1;
constexpr double kMinCoarserTimeFactor = 0.5;
// Where the directions are refined apart, one whose part stays below this share of the tolerance
// with fewer intervals is coarsened, by at most this factor a refinement (and never below
// kMinSplitIntervals).
constexpr double kCoarserSpaceShare = 0.1;
constexpr double kMinCoarserSpaceFactor = 0.5;
// A European time error read so: the share of its order's ratio 2^q below which the ratio is
// taken as observed, and the share of the tolerance below which its differences are not read.
constexpr double kObservedOrderShare = 0.75;
constexpr double kObservedNoise = 0.05;
// The cell Peclet number of the variance direction above which its parts of the error are read
// apart before a value goes out (central differences of a drift with little diffusion swing).
constexpr double kVarianceDriftPeclet = 2.0;
// The coarse grid from which a run's estimate is judged by the guard on its fall: on fewer
// intervals the estimate is not yet in its range and may rise with a refinement (a 4-day call on
// 15 x 7 coarse intervals: 1.9 bp, then 14.9 bp on 35 x 16, where the call was given up; finer
// grids bring it within the tolerance).
constexpr int kMinGuardedAssetIntervals = 32;
constexpr int kMinGuardedVarianceIntervals = 16;
// The times a call may refine past the guard on the estimate's fall: an American value's time
// error read from three step counts can rise once before it falls (a 2-day put by method 3 on 64 x
// 16: 0.34 bp on 40 steps, 1.05 bp on 53, where the call was given up).
constexpr int kMaxGuardSlips = 1;
// The times the third grid may send a value to a finer grid.
constexpr int kMaxChanceRefinements = 3;

}  // namespace

SingleOptionErrorControl::SingleOptionErrorControl(RobustCall& call,
                                                   QelHestonVanilla& pricer,
                                                   const PDESolveResults& runResults,
                                                   double K,
                                                   double divergedBound,
                                                   bool keepBest,
                                                   bool checkGrids)
    : call_(call),
      pricer_(pricer),
      K_(K),
      divergedBound_(divergedBound),
      keepBest_(keepBest),
      checkGrids_(checkGrids),
      runResults_(runResults) {}

void SingleOptionErrorControl::run(double& value, double& result, double& best) {
  for (;;) {
    if (!(value > 0.0)) return;
    const double coarse = pricer_.convCoarsePrice;
    const double fine = pricer_.convFinePrice;
    if (!(coarse > 0.0 && fine > 0.0)) return;
    const double sigma = sigmaOf(value, result);
    const LadderCase& o = call_.option;
    runBoundary_ = exerciseBoundaryAtSpot(runResults_, value);
    const double grids =
        ivErrorOfPriceError(fineGridError(coarse, fine), o.S, K_, o.r, o.d, sigma, o.T);
    const double boundary =
        ivErrorOfPriceError(runBoundary_.valueBound(0.0), o.S, K_, o.r, o.d, sigma, o.T);
    boundaryDominates_ = boundary > grids;
    const double estimate =
        std::max({grids, boundary, exerciseSplitError(coarse, fine, value, sigma)});
    ivError_ = estimate;
    const int reversionSteps = exercisedReversionSteps(value);
    const Step step = reversionSteps > call_.NT ? Step{Step::kRefine, 1.0, 1.0, reversionSteps}
                      : estimate <= kIVErrorTolerance
                          ? judgeSpaceAndTime(coarse, fine, value, sigma, estimate)
                          : refineInSpace(coarse, fine, sigma, estimate);
    if (step.kind != Step::kRefine || !resolve(step, value, result, best)) return;
  }
}

double SingleOptionErrorControl::exerciseAtSpot() const {
  const LadderCase& o = call_.option;
  return o.CallPut == 0 ? o.S - K_ : K_ - o.S;
}

bool SingleOptionErrorControl::atPayoffAtSpot(double value) const {
  const LadderCase& o = call_.option;
  const double exercise = exerciseAtSpot();
  return exercise > 0.0 && value - exercise <= kAtPayoffRounding * (o.S + K_);
}

int SingleOptionErrorControl::timeOrder() const {
  return call_.option.EuroAmer == 0 ? richardsonTimeOrder(pricer_.methodID) : 1;
}

double SingleOptionErrorControl::sigmaOf(double value, double result) const {
  const LadderCase& o = call_.option;
  double sigma = call_.ivWanted ? result : impliedVolOf(value, o.S, K_, o.T, o.r, o.d, o.CallPut);
  if (!(sigma > 0.0)) sigma = std::sqrt(std::max(pricer_.v0, pricer_.vL));
  return sigma;
}

SingleOptionErrorControl::Step SingleOptionErrorControl::giveUp() {
  stopped_ = !keepBest_;
  return {Step::kGiveUp};
}

SingleOptionErrorControl::Step SingleOptionErrorControl::refineInSpace(double coarse,
                                                                       double fine,
                                                                       double sigma,
                                                                       double estimate) {
  // (The exercise boundary's bound is no estimate of the error but its upper end, large on the
  // coarsest grids: it falls with the square of the spacing, which the guard on its fall watches.)
  const double ratio = estimate / kIVErrorTolerance;
  if ((!(ratio <= kMaxErrorRatio) && !boundaryDominates_) ||
      (lastEstimateGuarded_ && !(estimate * kMinEstimateDecrease <= lastEstimate_) &&
       !slipPastGuard())) {
    return giveUp();
  }
  lastEstimate_ = estimate;
  lastEstimateGuarded_ = guardedGrid();
  const double factor = partRefineFactor(estimate, 0.0, kRefineSafety, kMaxRefineFactor);
  // The time steps: measured where the run has enough of them to speak for their error, they grow
  // by what their own part asks for; otherwise they keep their share of the error.
  double measuredTimeFactor = 0.0;
  if (call_.NT >= kMinEstimateTimeSteps) measuredTimeFactor = timeFactorBesideSpace(coarse, sigma);
  const auto timeFactorFor = [&](double spaceFactor) {
    return measuredTimeFactor > 0.0 ? measuredTimeFactor : spaceFactor;
  };
  Step alike{Step::kRefine, factor, timeFactorFor(factor)};
  if (boundaryDominates_) {
    // The exercise boundary's place at the spot: the asset spacing and the steps set it.
    Step asset = alike;
    asset.varianceFactor = 1.0;
    return asset;
  }
  double split = 0.0;
  if (!splitPrice(split)) return alike;
  // From (ns, nv) to (ns, 2 nv) the variance spacing halves, from there to (2 ns, 2 nv) the asset
  // spacing: each difference measures its direction's part of the fine grid's error.
  const auto part = [&](double from, double to) { return directionPart(from, to, sigma); };
  const double assetPart = part(split, fine), variancePart = part(coarse, split);
  if (!(assetPart >= 0.0) || !(variancePart >= 0.0)) return alike;
  DirectionFactors f = directionFactors(assetPart, variancePart, kRefineSafety);
  f.asset = std::max(f.asset, static_cast<double>(kMinSplitIntervals) / call_.ns);
  f.variance = std::max(f.variance, static_cast<double>(kMinSplitIntervals) / call_.nv);
  // A direction whose part stays far within the tolerance on fewer intervals gives them up to the
  // other's refinement (a far call at volvol 0 by method 15: 0.0004 bp of variance part on 50
  // intervals, 4.1 bp of asset part, whose refinement the work limit refused).
  const auto coarser = [&](double part, int n) {
    const double toShare =
        std::max(part, 0.0) * kRefineSafety / (kCoarserSpaceShare * kIVErrorTolerance);
    return std::min(1.0,
                    std::max({std::sqrt(toShare),
                              kMinCoarserSpaceFactor,
                              static_cast<double>(kMinSplitIntervals) / n}));
  };
  if (f.variance == 1.0 && f.asset > 1.0) f.variance = coarser(variancePart, call_.nv);
  if (f.asset == 1.0 && f.variance > 1.0) f.asset = coarser(assetPart, call_.ns);
  Step apart{Step::kRefine, f.asset, timeFactorFor(std::max(f.asset, f.variance))};
  apart.varianceFactor = f.variance;
  return apart;
}

// The run's time error measured on its coarse grid, and the factor its steps grow by so that it
// comes within what the tolerance leaves beside a spatial estimate refined to the tolerance over
// kRefineSafety squared: 1 where it is within it already, the whole ratio for the first-order
// early-exercise error. A run of thousands of steps over a short expiry (its steps grown with its
// grids, refinement after refinement) no longer multiplies them again where their error is
// nothing: a 3-day put by method 15 asked 311 asset intervals with 598 steps, beyond the work
// limit, where 96 steps held their part to 0.01 bp. 0 where the time error cannot be measured.
double SingleOptionErrorControl::timeFactorBesideSpace(double coarse, double sigma) {
  double timeError = HUGE_VAL;
  if (!timeErrorOf(coarse, sigma, timeError)) return 0.0;
  const double spaceAfter = kIVErrorTolerance / (kRefineSafety * kRefineSafety);
  if (timeOrder() == 1) {
    const double target = kIVErrorTolerance - spaceAfter;
    if (!(timeError > target)) return 1.0;
    return std::clamp(kRefineSafety * timeError / target, kMinRefineFactor, kMaxRefineFactor);
  }
  if (timeError * kRefineSafety < kCoarserTimeShare * kIVErrorTolerance) {
    // Steps far finer than the tolerance asks for: fewer of them pay for the spatial refinement
    // (a far call by method 15 on 162 steps with a time error of 0.001 bp, refused its finer
    // asset grid by the work limit).
    const double toShare = timeError * kRefineSafety / (kCoarserTimeShare * kIVErrorTolerance);
    return std::max(std::pow(std::max(toShare, 0.0), 1.0 / timeOrder()), kMinCoarserTimeFactor);
  }
  return partRefineFactor(timeError, spaceAfter, kRefineSafety, kMaxRefineFactor);
}

bool SingleOptionErrorControl::rangeHolds(double coarse, double sigma) {
  // An explicit bound is the caller's; a square-root variance's range comes from the terminal
  // law alone, which does not bound the paths before expiry (the variance diffusion's range
  // covers them: variance_bounds.cpp).
  if (!checkGrids_ || pricer_.model != 0 || pricer_.varRange < 0.0) return true;
  if (rangeWidenings_ >= kMaxRangeWidenings) return true;
  const int ns = call_.ns, nv = call_.nv;
  const double range = pricer_.varRange;
  const double bound = pricer_.calcVMax(pricer_.T + pricer_.tShift);
  pricer_.varRange = -kWiderRangeFactor * bound;
  double wide = 0.0;
  const bool solved = plainSolveOn(
      ns,
      std::min(static_cast<int>(std::ceil(kWiderRangeFactor * nv)), kMaxVarianceIntervals),
      wide);
  if (!solved || !std::isfinite(wide) || diverged(wide)) {
    pricer_.varRange = range;
    pricer_.restartGrids();
    return true;
  }
  const LadderCase& o = call_.option;
  const double moved = ivErrorOfPriceError(std::fabs(wide - coarse), o.S, K_, o.r, o.d, sigma, o.T);
  if (moved <= kRangeShare * kIVErrorTolerance) {
    pricer_.varRange = range;
    pricer_.restartGrids();
    return true;
  }
  // The wider bound stays for the rest of the call.
  ++rangeWidenings_;
  pricer_.restartGrids();
  return false;
}

bool SingleOptionErrorControl::assetRangeHolds(double coarse, double sigma) {
  // A strongly negative correlation thins the upper tail of the asset (high variance comes with a
  // falling asset); the horizon rule's reach holds there. Near zero it does not: a put of the
  // square-root model at the money over 15 months (v0 0.0068, volvol 0.98, rho -0.03) was handed
  // out 0.66 bp above the closed form, the value on twice the range 0.9 bp below its own.
  if (!checkGrids_ || assetWidenings_ >= kMaxRangeWidenings ||
      !(pricer_.rho > kThinUpperTailCorrelation)) {
    return true;
  }
  const int ns = call_.ns, nv = call_.nv;
  const double param = pricer_.sRangeParam;
  pricer_.sRangeParam = kWiderAssetFactor * (param > 0.0 ? param : 1.0);
  double wide = 0.0;
  const bool solved = plainSolveOn(ns, nv, wide);
  const LadderCase& o = call_.option;
  const double moved = ivErrorOfPriceError(std::fabs(wide - coarse), o.S, K_, o.r, o.d, sigma, o.T);
  if (!solved || !std::isfinite(wide) || diverged(wide) ||
      moved <= kRangeShare * kIVErrorTolerance) {
    pricer_.sRangeParam = param;
    pricer_.restartGrids();
    return true;
  }
  // The wider range stays for the rest of the call.
  ++assetWidenings_;
  pricer_.restartGrids();
  return false;
}

bool SingleOptionErrorControl::plainSolveOn(int ns, int nv, double& price, double* interpolated) {
  const int runMode = pricer_.precision;
  pricer_.NV = nv;
  pricer_.setNS(ns);
  pricer_.precision = 3;
  pricer_.restartGrids();
  price = 0.0;
  bool solved = false;
  if (call_.budget.admit(pricer_)) {
    try {
      double cpuTime = 0.0;
      solveOnce(pricer_, results_, cpuTime);
      const std::valarray<double> summary = pricer_.getSummary();
      price = summary[2];
      if (interpolated != nullptr) *interpolated = summary[1];
      solved = true;
    } catch (const std::exception&) {
      price = 0.0;
    }
  }
  pricer_.precision = runMode;
  pricer_.NV = call_.nv;
  pricer_.setNS(call_.ns);
  pricer_.restartGrids();
  return solved;
}

bool SingleOptionErrorControl::splitPrice(double& price) {
  plainSolveOn(call_.ns, std::min(2 * call_.nv, kMaxVarianceIntervals), price);
  return price > 0.0 && !diverged(price);
}

bool SingleOptionErrorControl::slipPastGuard() {
  if (guardSlips_ >= kMaxGuardSlips) return false;
  ++guardSlips_;
  return true;
}

bool SingleOptionErrorControl::guardedGrid() const {
  return call_.ns >= kMinGuardedAssetIntervals && call_.nv >= kMinGuardedVarianceIntervals;
}

bool SingleOptionErrorControl::varianceDriftDominates() const {
  const double v0 = std::max(pricer_.v0, 0.0), vL = std::max(pricer_.vL, 0.0);
  const double drift = std::fabs(pricer_.theta * (vL - v0));
  const double power = pricer_.model == 0 ? 0.5 : pricer_.p;
  // (At the higher of the two levels: near a start variance of zero the GARCH diffusion vanishes
  // however large its volatility of variance, and the drift carries the variance up into it.)
  const double high = std::max(v0, vL);
  const double diffusion = 0.5 * pricer_.volvol * pricer_.volvol * std::pow(high, 2.0 * power);
  const double cell = high / std::max(call_.nv, 1);
  return drift * cell > kVarianceDriftPeclet * diffusion;
}

double SingleOptionErrorControl::directionPart(double from, double to, double sigma) const {
  const LadderCase& o = call_.option;
  return ivErrorOfPriceError(std::fabs(fineGridError(from, to)), o.S, K_, o.r, o.d, sigma, o.T);
}

double SingleOptionErrorControl::directionsApartError(double coarse, double fine, double sigma) {
  double split = 0.0;
  if (!splitPrice(split)) return 0.0;
  const auto part = [&](double from, double to) { return directionPart(from, to, sigma); };
  const double apart = part(split, fine) + part(coarse, split);
  return std::isfinite(apart) ? apart : 0.0;
}

SingleOptionErrorControl::Step SingleOptionErrorControl::judgeSpaceAndTime(
    double coarse, double fine, double value, double sigma, double estimate) {
  // The grids are fine enough: what is left is the time error, which both grids share. A run of
  // fewer than kMinEstimateTimeSteps steps says nothing of it: its steps are refined to them first.
  if (call_.NT < kMinEstimateTimeSteps) return {Step::kRefine, 1.0, 1.0, kMinEstimateTimeSteps};
  double timeError = HUGE_VAL;
  if (!timeErrorOf(coarse, sigma, timeError)) return giveUp();
  double total = estimate + timeError;
  if (varianceDriftDominates()) {
    // A variance carried by its drift swings from grid to grid, and its part of the error can
    // cancel the asset's in the pair: a GARCH call at volvol 0 (v0 0.30 to vL 0.015 at kappa 7.3
    // over 3 years) on 30 x 15 and 60 x 30 intervals had an asset part of 0.88 bp and a variance
    // part of -0.43 bp, an estimate of 0.46 bp, and went out 1.1 bp below Black-Scholes on the
    // integrated variance. The parts' sizes are summed (beyond the tolerance as well, so that the
    // guard on the sum's fall compares like with like).
    estimate = std::max(estimate, directionsApartError(coarse, fine, sigma));
    total = estimate + timeError;
  }
  ivError_ = total;
  if (total <= kIVErrorTolerance) return judgeAgreement(coarse, fine, value, sigma, timeError);
  if (!(timeError <= kMaxErrorRatio * kIVErrorTolerance) ||
      (lastTotalGuarded_ && !(total * kMinEstimateDecrease <= lastTotal_) && !slipPastGuard())) {
    return giveUp();
  }
  lastTotal_ = total;
  lastTotalGuarded_ = guardedGrid();
  return refineSpaceAndTime(estimate, timeError);
}

SingleOptionErrorControl::Step SingleOptionErrorControl::refineSpaceAndTime(double estimate,
                                                                            double timeError) {
  if (timeOrder() == 1) {
    // The early-exercise error falls with the step itself: the steps grow by the whole ratio.
    const double target = std::max(0.25 * kIVErrorTolerance, kIVErrorTolerance - estimate);
    const double timeFactor =
        std::clamp(kRefineSafety * timeError / target, kMinRefineFactor, kMaxRefineFactor);
    const double spaceFactor =
        partRefineFactor(estimate, timeError / timeFactor, kRefineSafety, kMaxRefineFactor);
    return {Step::kRefine, spaceFactor, timeFactor};
  }
  const double timeFactor = partRefineFactor(timeError, estimate, kRefineSafety, kMaxRefineFactor);
  const double spaceFactor = partRefineFactor(
      estimate, timeError / (timeFactor * timeFactor), kRefineSafety, kMaxRefineFactor);
  // (A sum beyond the tolerance whose parts each fit what the other leaves: the steps grow.)
  if (timeFactor == 1.0 && spaceFactor == 1.0) return {Step::kRefine, 1.0, kMinRefineFactor};
  return {Step::kRefine, spaceFactor, timeFactor};
}

SingleOptionErrorControl::Step SingleOptionErrorControl::judgeAgreement(
    double coarse, double fine, double value, double sigma, double timeError) {
  // A run too coarse for the third grid cannot show that its grids agree by more than chance:
  // its space is refined until it can be checked, where that multiplies its work by at most
  // kMaxRefineFactor (a grid of thousands of asset intervals and one or two variance intervals
  // would spend seconds on it, and a minute under instrumentation).
  const int minChecked = 2 * kMinCheckedGridIntervals;
  if (checkGrids_ && (call_.ns < minChecked || call_.nv < minChecked)) {
    Step checkable{Step::kRefine, std::max(1.0, static_cast<double>(minChecked) / call_.ns), 1.0};
    checkable.varianceFactor = std::max(1.0, static_cast<double>(minChecked) / call_.nv);
    if (checkable.spaceFactor * checkable.varianceFactor <= kMaxRefineFactor) return checkable;
  }
  withinTolerance_ = coarserGridAgrees(coarse, fine, value, sigma, timeError);
  if (withinTolerance_ && !rangeHolds(coarse, sigma)) {
    // The variance range cut off paths the value depends on: the run again on the wider range,
    // with as many more variance intervals.
    withinTolerance_ = false;
    // The estimates on the wider range start afresh: the guards judge refinements of one range.
    lastEstimate_ = HUGE_VAL;
    lastTotal_ = HUGE_VAL;
    Step wider{Step::kRefine, 1.0, 1.0};
    wider.varianceFactor = kWiderRangeFactor;
    return wider;
  }
  if (withinTolerance_ && !assetRangeHolds(coarse, sigma)) {
    // The top of the asset range held the value: the run again on the wider range (the map
    // carries on with the cells it had).
    withinTolerance_ = false;
    lastEstimate_ = HUGE_VAL;
    lastTotal_ = HUGE_VAL;
    return {Step::kRefine, 1.0, 1.0};
  }
  if (withinTolerance_) {
    const double estimate = ivError_ - timeError;
    const Step inTime = judgeTimeOfValue(coarse, fine, sigma, estimate, timeError);
    withinTolerance_ = inTime.kind == Step::kWithin;
    return inTime;
  }
  // The run's grids agreed by chance: the third grid's estimate asks for the refinement, at most
  // kMaxChanceRefinements times (finer pairs that keep agreeing by chance give up; a call whose
  // differences changed sign on 60 x 12 and again on 96 x 30 coarse intervals came within the
  // tolerance on the next).
  const double third = ivError_ - timeError;
  // (Not judged by the guard on the estimate's fall: the third grid's estimate is of another kind
  // than the run's, its size only sets the refinement's. A third grid that exercises where the
  // run's grids do not gives the unresolved time value itself; grids that agree by chance give
  // E - E01 whole, which overstates some values that are right several times: a call at volvol 0
  // on 75 x 53, grids 7e-5 apart and 1.9e-2 from the third, 0.2 bp off, whose E - E01 said 1.2
  // bp.)
  if (chanceRefinements_ >= kMaxChanceRefinements) return giveUp();
  ++chanceRefinements_;
  lastEstimate_ = third;
  lastEstimateGuarded_ = guardedGrid();
  // The finer grid measures its time error afresh: an American value's early-exercise error
  // shows more of itself on a finer grid (a 9-day call: 0.19 bp on 96 x 21, 1.26 bp on 252 x 56,
  // with 429 steps on both), which the guard would take for a refinement that does not help.
  lastTotal_ = HUGE_VAL;
  // Space and time by their parts, the grids by at least the least refinement: grids that agree
  // by chance say nothing of their error, and a third-grid estimate that fits beside the time error
  // alone refined nothing (a call of 4 years on 119 x 54 x 90: 0.07 bp of third grid beside 0.44 bp
  // of time error was solved again on the same sizes, and given up).
  Step step = refineSpaceAndTime(third, timeError);
  step.spaceFactor = std::max(step.spaceFactor, kMinRefineFactor);
  return step;
}

bool SingleOptionErrorControl::resolve(const Step& step,
                                       double& value,
                                       double& result,
                                       double& best) {
  // The convergence run doubles the asset and variance intervals of its coarse grid.
  const double varianceFactor = step.varianceFactor > 0.0 ? step.varianceFactor : step.spaceFactor;
  const int ns = call_.ns, nv = call_.nv, NT = call_.NT;
  const auto coarsened = [](int n, double factor) {
    return std::min(n, std::max(static_cast<int>(std::ceil(n * factor)), kMinSplitIntervals));
  };
  if (step.spaceFactor > 1.0) {
    call_.ns = refinedSize(call_.ns, step.spaceFactor, kMaxAssetIntervals / 2);
  } else if (step.spaceFactor < 1.0) {
    call_.ns = coarsened(call_.ns, step.spaceFactor);
  }
  if (varianceFactor > 1.0) {
    call_.nv = refinedSize(call_.nv, varianceFactor, kMaxVarianceIntervals / 2);
  } else if (varianceFactor < 1.0) {
    call_.nv = coarsened(call_.nv, varianceFactor);
  }
  if (step.timeFactor > 1.0) {
    call_.NT = refinedSize(call_.NT, step.timeFactor, kMaxTimeSteps);
  } else if (step.timeFactor < 1.0) {
    const int fewer = static_cast<int>(std::ceil(call_.NT * step.timeFactor));
    call_.NT = std::min(call_.NT, std::max(fewer, kMinEstimateTimeSteps));
  }
  call_.NT = std::max(call_.NT, step.minTimeSteps);
  pricer_.NV = call_.nv;
  pricer_.setNS(call_.ns);
  pricer_.setNT(call_.NT);
  // Fresh placements on the new sizes (the convergence run refines NS0, set here from NS).
  pricer_.restartGrids();
  if (!call_.budget.admit(pricer_)) {
    // The factors carry kRefineSafety over what the estimate asks for: where the work limit refuses
    // them, the refinement without it is tried before the control gives up (a 40-day call of the
    // square-root model by method 6, asked on 100 x 50 x 1, came within the tolerance that way).
    const auto leaner = [](double f) { return f > 1.0 ? std::max(1.0, f / kRefineSafety) : f; };
    Step lean = step;
    lean.lean = true;
    lean.spaceFactor = leaner(step.spaceFactor);
    lean.varianceFactor = leaner(varianceFactor);
    lean.timeFactor = leaner(step.timeFactor);
    if (!step.lean && std::max({lean.spaceFactor, lean.varianceFactor, lean.timeFactor}) > 1.0) {
      call_.ns = ns;
      call_.nv = nv;
      call_.NT = NT;
      return resolve(lean, value, result, best);
    }
    // Where the steps carry the larger share, the steps alone, which cost the least work: the
    // grids follow once the time error has fallen (a European put at xi 0 by method 1 on 270 x 39
    // x 18 read 5.9 bp of time error beside 0.37 bp of space, and the grids refined by 2 with the
    // steps by 3 were refused, leaner too).
    if (step.timeFactor > 1.0 && step.timeFactor >= std::max(step.spaceFactor, varianceFactor) &&
        std::max(step.spaceFactor, varianceFactor) > 1.0) {
      Step steps = step;
      steps.lean = true;
      steps.spaceFactor = std::min(step.spaceFactor, 1.0);
      steps.varianceFactor = std::min(varianceFactor, 1.0);
      call_.ns = ns;
      call_.nv = nv;
      call_.NT = NT;
      return resolve(steps, value, result, best);
    }
    giveUp();
    return false;
  }
  double cpuTime = call_.ivWanted ? -1.0 : 0.0;
  try {
    solveOnce(pricer_, results_, cpuTime);
  } catch (const SparseLuWorkLimit&) {
    // The factorisations filled in beyond what the limit left them: the limit ends the refinement
    // as it would have refused it.
    giveUp();
    return false;
  }
  runResults_ = results_;
  const std::valarray<double> summary = pricer_.getSummary();
  const double refined = summary[2];
  const double interp = summary[1];
  if (diverged(refined) || diverged(interp) || !(refined > 0.0) || !(interp > 0.0)) {
    // A direction given up to the other's refinement can leave its grid too coarse for the run's
    // coarse solve: a 22-day call at K/S 1.49 (square-root model, xi 0.69, method 9) refined from
    // 150 x 25 to 223 x 16 coarse intervals, whose extrapolated value fell below zero. The step
    // is solved once more without giving anything up.
    if (step.spaceFactor < 1.0 || varianceFactor < 1.0 || step.timeFactor < 1.0) {
      Step kept = step;
      kept.spaceFactor = std::max(step.spaceFactor, 1.0);
      kept.varianceFactor = std::max(varianceFactor, 1.0);
      kept.timeFactor = std::max(step.timeFactor, 1.0);
      call_.ns = ns;
      call_.nv = nv;
      call_.NT = NT;
      return resolve(kept, value, result, best);
    }
    giveUp();
    return false;
  }
  value = refined;
  result = summary[4];
  best = interp;
  return true;
}

// An American value at its payoff at the spot has all its grids at the payoff, whatever their
// spacing and steps: their differences say nothing of the value above the payoff that the true
// exercise boundary may leave there. That value grows as the square of the distance from the
// boundary (its square root as a line), which the two nodes nearest the spot on the continuation
// side give, with the grid's boundary where the line meets zero. The true boundary may lie up to
// a cell beyond the grid's (and as far again as the boundary moved with half the steps): the
// value above the payoff that this would leave at the spot is the bound, and it falls with the
// square of the spacing and of the step. Two calls at K 95.19 and K 80.34 over 9 and 11 days
// (d 0.038 and 0.048, xi 0) were at the payoff on every grid the control ran: 4.9e-4 and 7e-5
// below the value, 2.5 and 1 bp of implied volatility.
SingleOptionErrorControl::ExerciseBoundary SingleOptionErrorControl::exerciseBoundaryAtSpot(
    const PDESolveResults& results, double value) const {
  ExerciseBoundary b;
  const LadderCase& o = call_.option;
  if (o.EuroAmer != 1) return b;
  const bool call = o.CallPut == 0;
  const double exercise = exerciseAtSpot();
  const double rounding = kAtPayoffRounding * (o.S + K_);
  if (!(exercise > 0.0) || !std::isfinite(value)) return b;
  const std::valarray<double>& nodes = results[0];
  const std::valarray<double>& values = results[1];
  const std::size_t n = std::min(nodes.size(), values.size());
  if (n < 3) return b;
  const bool logNodes = resultNodesInLogAsset(pricer_.methodID);
  const auto at = [&](std::size_t i) { return logNodes ? std::exp(nodes[i]) : nodes[i]; };
  // The value above the payoff continued as a line (delta - 1 <= 0 for a call, delta + 1 >= 0
  // for a put, so it falls towards the boundary).
  const auto above = [&](std::size_t i) {
    const double s = at(i);
    return values[i] - (call ? s - K_ : K_ - s);
  };
  // The first node above the spot; the spot's cell.
  std::size_t up = 0;
  while (up < n && !(at(up) > o.S)) ++up;
  if (up == 0 || up >= n) return b;
  b.cell = at(up) - at(up - 1);
  if (up >= 2 && at(up - 1) == o.S) b.cell = std::max(b.cell, at(up - 1) - at(up - 2));
  // Indices step towards the exercise region (up for a call, down for a put): the last node with
  // value above its payoff before it, from wherever the spot lies.
  const long step = call ? 1 : -1;
  const auto inside = [&](long i) { return i >= 0 && i < static_cast<long>(n); };
  long first = -1;
  if (atPayoffAtSpot(value)) {
    // The spot exercised: back into the continuation side to the first node above its payoff.
    for (long i = call ? static_cast<long>(up) - 1 : static_cast<long>(up); inside(i); i -= step) {
      if (above(static_cast<std::size_t>(i)) > rounding) {
        first = i;
        break;
      }
    }
  } else {
    // The spot in the continuation region: on to the first exercised node.
    for (long i = call ? static_cast<long>(up) : static_cast<long>(up) - 1; inside(i); i += step) {
      if (!(above(static_cast<std::size_t>(i)) > rounding)) {
        first = i - step;
        break;
      }
    }
  }
  const long second = first - step;
  if (first < 0 || !inside(first) || !inside(second)) return b;
  const double a1 = above(static_cast<std::size_t>(first));
  const double a2 = above(static_cast<std::size_t>(second));
  if (!(a1 > 0.0) || !(a2 > a1) || !std::isfinite(a2)) return b;
  const double x1 = at(static_cast<std::size_t>(first)), x2 = at(static_cast<std::size_t>(second));
  const double slope = (std::sqrt(a2) - std::sqrt(a1)) / std::fabs(x2 - x1);
  if (!(slope > 0.0) || !std::isfinite(slope)) return b;
  const double boundary = x1 + step * std::sqrt(a1) / slope;
  b.depth = call ? o.S - boundary : boundary - o.S;
  // A spot more than a cell into the continuation region: the grids' differences measure its
  // value's error.
  if (!(b.depth > -b.cell)) return b;
  b.found = true;
  b.boundary = boundary;
  b.slope = slope;
  return b;
}

// An American value whose coarse grid exercises at the spot where its fine grid does not (or the
// other way round): the boundary crosses the spot between them, and the extrapolation of the
// pair, which assumes values smooth in the spacing, says nothing. The whole difference from the
// coarse grid is the estimate. A put at K 120.77 over 37 days on 45 x 7 intervals: the coarse
// grid at the payoff, the fine 3.6e-4 above it, the estimate a third of that, 0.19 bp, and the
// value 0.75 bp above the converged one.
double SingleOptionErrorControl::exerciseSplitError(double coarse,
                                                    double fine,
                                                    double value,
                                                    double sigma) const {
  const LadderCase& o = call_.option;
  if (o.EuroAmer != 1) return 0.0;
  const double payoff = std::max(exerciseAtSpot(), 0.0);
  if (!(payoff > 0.0)) return 0.0;
  const double atPayoff = kExercisedShare * std::max(std::max(coarse, fine) - payoff, 0.0);
  const bool coarseExercised = coarse - payoff <= atPayoff;
  const bool fineExercised = fine - payoff <= atPayoff;
  if (coarseExercised == fineExercised) return 0.0;
  return ivErrorOfPriceError(std::fabs(value - coarse), o.S, K_, o.r, o.d, sigma, o.T);
}

// An American value at its payoff at the spot on steps too long for the variance's mean reversion:
// a step of a good part of 1 / kappa carries the variance far, and the exercise decision made at
// its end exercises where the variance path would have kept the option alive. Every step count
// that coarse lands on the payoff, and the halvings see no time error. A GARCH call at K 68.8
// over 1.6 years (d 0.068, kappa 9.2, v0 0.195 to vL 0.009, xi 0) was at the payoff on 6 to 48
// steps, 3 bp below the value, which the one-dimensional equation reaches from about 144 steps.
// The steps are first refined to kStepsPerReversion a unit of kappa T; 0 where that holds or the
// value is not at its payoff.
int SingleOptionErrorControl::exercisedReversionSteps(double value) const {
  const LadderCase& o = call_.option;
  if (o.EuroAmer != 1 || o.params.size() < 4) return 0;
  if (!atPayoffAtSpot(value)) return 0;
  const double steps = std::ceil(kStepsPerReversion * o.params[3] * o.T);
  if (!(steps > call_.NT)) return 0;
  return static_cast<int>(std::min(steps, static_cast<double>(kMaxTimeSteps)));
}

// With the true boundary anywhere within u of the grid's, at depth D of the spot the value above
// the payoff lies between slope^2 max(0, -D - u)^2 and slope^2 max(0, u - D)^2, against the
// grid's slope^2 max(0, -D)^2.
double SingleOptionErrorControl::ExerciseBoundary::valueBound(double shift) const {
  if (!found) return 0.0;
  const double u = cell + shift;
  const double reach = std::max(u - depth, 0.0), held = std::max(-depth, 0.0);
  return slope * slope * (reach * reach - held * held);
}

// True without the check (not asked for) and where no third grid can be laid out or solved within
// the work limit (the check adds to the estimate, never takes from it); where it judges the value
// beyond the tolerance, ivError_ becomes the third grid's estimate. The pricer is left on the run's
// sizes and mode, with fresh placements.
bool SingleOptionErrorControl::coarserGridAgrees(
    double coarse, double fine, double value, double sigma, double timeError) {
  const LadderCase& o = call_.option;
  if (!checkGrids_) return true;
  const int ns = call_.ns, nv = call_.nv;
  if (ns < 2 * kMinCheckedGridIntervals || nv < 2 * kMinCheckedGridIntervals) return true;
  double coarser = 0.0, interpolated = 0.0;
  // (No third grid where none is solved: nothing to judge the value by.)
  const bool solved = plainSolveOn(ns / 2, nv / 2, coarser, &interpolated);
  // A third grid whose values near the spot swing below zero reports the lowest of them: its
  // value at the spot is what the run's agreement is judged by (a 22-day call at K/S 1.49 by
  // method 9 on 223 x 25 coarse intervals, within 0.35 bp, whose third grid of 12 variance
  // intervals reported -2.5e-4 beside a value of 0.0133, and was refused).
  if (solved && !(coarser > 0.0) && interpolated > 0.0) coarser = interpolated;
  // A third grid that solved to a value at or below zero judges the run as any other: far from
  // the run's coarse value, it shows grids too coarse for the option (a strike far from the spot
  // on the coarsest asset grid), whose agreement is by chance.
  if (!solved || !std::isfinite(coarser) || diverged(coarser)) return true;
  const double e01 = twoGridExtrapolation(coarser, coarse);
  const double third =
      ivErrorOfPriceError((value - e01) / kThirdGridDivisor, o.S, K_, o.r, o.d, sigma, o.T);
  const bool byChance =
      std::fabs(coarse - coarser) > kChanceAgreementRatio * std::fabs(fine - coarse);
  // Grids that agree by chance, their differences of one sign, are not yet where the error falls
  // as the square of the spacing, and E - E01 speaks for E's error whole: an American call at xi
  // 7.9 (3 months, method 1) on 50 x 25 and 100 x 50 coarse intervals, differences 9.5e-3 then
  // 4.9e-4, had a third-grid estimate of 0.19 bp on the divisor and went out 1.28 bp above its
  // reference; E - E01 was 1.35 bp. (Differences that change sign are judged below; there the
  // divisor holds: a call at volvol 0 on 90 x 45, differences 3.2e-2 then -6.6e-4, 0.23 bp off,
  // whose E - E01 said 2.2 bp.)
  const bool oneSign = (coarse - coarser) * (fine - coarse) > 0.0;
  const double chance =
      byChance && oneSign ? ivErrorOfPriceError(value - e01, o.S, K_, o.r, o.d, sigma, o.T) : third;
  if (byChance && !(chance + timeError <= kIVErrorTolerance)) {
    ivError_ = std::max(ivError_, chance + timeError);
    return false;
  }
  // Differences of one sign that fall by more than kMixedOrderRatio, more than a second-order
  // error with a third-order term of the same sign gives, can be parts of different orders and
  // signs that cancel in the pair: the directions apart tell. A GARCH call at xi 6.7, v0 0.0145
  // (K/S 1.12, 7 months) on 258 x 75 and 516 x 150 intervals: differences falling 8.5 times, a
  // third-grid estimate of 0.21 bp, the value 1.3 bp above the converged one; its variance
  // direction converges at first order there, the asset's at second, and their parts cancel.
  // (Where the variance drift dominates, the estimate has summed the parts already.)
  if (oneSign && std::fabs(coarse - coarser) > kMixedOrderRatio * std::fabs(fine - coarse) &&
      !varianceDriftDominates()) {
    const double apart = directionsApartError(coarse, fine, sigma);
    if (!(apart + timeError <= kIVErrorTolerance)) {
      ivError_ = std::max(ivError_, apart + timeError);
      return false;
    }
  }
  // Successive differences of opposite signs that fall by kFlipFallRatio or more: the pair looks
  // converged while the grids still swing about the value, not yet in the range where the error
  // falls as the square of the spacing, and the run's difference speaks for the error whole, not
  // a third of it. A GARCH call at K 121 (xi 2.1, rho -0.86, 11 months) on 180 x 18 and 360 x 36
  // intervals: differences -0.0104 then +0.0021, an estimate of 0.38 bp, the value 2.5 bp below
  // the converged one. Differences that hardly fall as they change sign (GARCH diffusion at xi
  // 15, ratios of 1.4) are left to the estimate: the values so handed out are within the
  // tolerance of the Monte Carlo tables, and the refinement the rule asks for swings again. An
  // American value's differences change sign as the exercise boundary crosses nodes, and the rule
  // holds for it alike: a six-day put of the square-root model (xi 0) by method 13 on 200 x 100,
  // differences +2.1e-4 then -8.4e-5, was handed out 0.74 bp below the converged value.
  if ((coarse - coarser) * (fine - coarse) < 0.0 &&
      std::fabs(coarse - coarser) >= kFlipFallRatio * std::fabs(fine - coarse)) {
    const double whole = ivErrorOfPriceError(fine - coarse, o.S, K_, o.r, o.d, sigma, o.T);
    if (!(whole + timeError <= kIVErrorTolerance)) {
      ivError_ = std::max(ivError_, whole + timeError);
      differencesFlip_ = true;
      return false;
    }
  }
  // An American value whose third grid exercises at the spot, where the run's grids do not: the
  // grids lay the exercise boundary on either side of the spot, and the value above the payoff
  // (all the time value there is, near the boundary) is not resolved, whatever the pair's
  // agreement. A put at K 132.9 (spot 100, 94 days, GARCH diffusion) on 60 x 30 x 64: third
  // grid at the payoff, the run's grids 0.4 bp apart, the value 11.7 bp below the converged one.
  // The whole difference from the third grid is the estimate.
  if (o.EuroAmer == 1) {
    const double payoff = std::max(exerciseAtSpot(), 0.0);
    const double atPayoff = kExercisedShare * std::max(value - payoff, 0.0);
    if (coarser - payoff <= atPayoff && coarse - payoff > atPayoff) {
      const double apart = ivErrorOfPriceError(value - coarser, o.S, K_, o.r, o.d, sigma, o.T);
      ivError_ = std::max(ivError_, std::max(apart, kIVErrorTolerance) + timeError);
      exerciseDisagrees_ = true;
      return false;
    }
  }
  return true;
}

// The time error read on the coarse grid is that of the fine grid only where the two grids share
// it, and they need not: the payoff's kink, resolved more sharply on the finer grid, can leave it a
// time error several times the coarse grid's, which the extrapolated value keeps four thirds of.
// A call at 15 times the spot over 5 years (square-root model, method 12) on 440 x 77 and 880 x 154
// intervals with 39 steps: the coarse grid's steps moved its value by 0.2, then -0.04 bp from 19
// to 78 steps, the fine grid's by 3.3 and 0.85 bp from 39 to 156, and the value went out 0.62 bp
// above the closed form on an estimate of 0.13 bp. So the value within the tolerance is solved
// once more, the convergence run itself with half the steps: the change of the value it hands
// out (both grids alike) is its time error at the method's order. An American value's
// early-exercise part is first order: its step as the coarse grid read it is taken out of the
// value's, and its estimate from there added.
SingleOptionErrorControl::Step SingleOptionErrorControl::judgeTimeOfValue(
    double coarse, double fine, double sigma, double estimate, double timeError) {
  if (!checkGrids_) return {Step::kWithin};
  const int NT = call_.NT;
  const int halfNT = NT / 2;
  if (halfNT < 1) return {Step::kWithin};
  double halfCoarse = 0.0, halfFine = 0.0;
  if (!runPricesOn(halfNT, halfCoarse, halfFine)) {
    // No such solve within the work limit: the value stands on its coarse-grid reading.
    return {Step::kWithin};
  }
  const LadderCase& o = call_.option;
  // (An American value's step less its premium's, as the coarse grid read it: the European
  // part's step, of the method's order.)
  const double step = twoGridExtrapolation(halfCoarse, halfFine) -
                      twoGridExtrapolation(coarse, fine) - premiumTimeStep_;
  const double ratio = static_cast<double>(NT) / halfNT;
  const double ofValue =
      ivErrorOfPriceError(
          std::fabs(step) / timeRichardsonDivisor(ratio, richardsonTimeOrder(pricer_.methodID)),
          o.S,
          K_,
          o.r,
          o.d,
          sigma,
          o.T) +
      premiumTimeError_;
  if (!std::isfinite(ofValue)) return giveUp();
  const double time = std::max(timeError, ofValue);
  const double total = estimate + time;
  ivError_ = std::max(ivError_, total);
  if (total <= kIVErrorTolerance) return {Step::kWithin};
  // (Its own guard: the coarse-grid readings before it understate this one.)
  if (!(time <= kMaxErrorRatio * kIVErrorTolerance) ||
      !(total * kMinEstimateDecrease <= lastValueTimeTotal_)) {
    return giveUp();
  }
  lastValueTimeTotal_ = total;
  return refineSpaceAndTime(estimate, time);
}

// The convergence run on its own sizes with the given steps: its coarse and fine prices. False
// where the work limit admits none or it gives no two positive prices. The pricer is left on the
// run's steps and sizes, with fresh placements.
bool SingleOptionErrorControl::runPricesOn(int steps, double& coarse, double& fine) {
  pricer_.NV = call_.nv;
  pricer_.setNS(call_.ns);
  pricer_.setNT(steps);
  pricer_.restartGrids();
  bool solved = false;
  if (call_.budget.admit(pricer_)) {
    try {
      double cpuTime = 0.0;
      solveOnce(pricer_, results_, cpuTime);
      coarse = pricer_.convCoarsePrice;
      fine = pricer_.convFinePrice;
      solved = pricer_.convTwoGrids && coarse > 0.0 && fine > 0.0 && !diverged(coarse) &&
               !diverged(fine);
    } catch (const std::exception&) {
      solved = false;
    }
  }
  pricer_.setNT(call_.NT);
  pricer_.NV = call_.nv;
  pricer_.setNS(call_.ns);
  pricer_.restartGrids();
  return solved;
}

// A plain solve of the run's coarse grid on the given steps, with early exercise as the option has
// it or without; false where the work limit admits none or it gives no finite price. The pricer is
// left on the run's sizes, steps, exercise and mode, with fresh placements; results_ holds the
// solve's vectors.
bool SingleOptionErrorControl::coarsePriceOn(int steps, bool earlyExercise, double& price) {
  const int runMode = pricer_.precision;
  const bool runExercise = pricer_.american;
  // The run's coarse sizes: a grid carried on beyond its range (a wider asset range) leaves the
  // pricer on the node count it came to.
  pricer_.NV = call_.nv;
  pricer_.setNS(call_.ns);
  pricer_.restartGrids();
  pricer_.precision = 3;
  pricer_.american = earlyExercise;
  pricer_.setNT(steps);
  bool admitted = call_.budget.admit(pricer_);
  price = HUGE_VAL;
  if (admitted) {
    double cpuTime = 0.0;
    try {
      solveOnce(pricer_, results_, cpuTime);
      price = pricer_.getSummary()[2];
    } catch (const SparseLuWorkLimit&) {
      admitted = false;  // as a solve the limit refused
    }
  }
  pricer_.american = runExercise;
  pricer_.precision = runMode;
  pricer_.setNT(call_.NT);
  pricer_.NV = call_.nv;
  pricer_.setNS(call_.ns);
  pricer_.restartGrids();
  return admitted && std::isfinite(price) && !diverged(price);
}

// Its coarse grid solved plainly with half the time steps (Ct) against its coarse price C1: for a
// scheme of time order q the error of NT steps is (Ct - C1) / (r^q - 1), r the ratio of the step
// counts, on either grid alike, and so in the value extrapolated from them (NT at least 2). False
// where the work limit admits no such solve or it gives no finite price.
// An American value's time error has two parts of different orders: the European value's, of the
// method's order, and the early-exercise premium's, of the first. Read together, they can cancel
// on few steps, where the European part is still large: a put at K 62 (v0 0.31, 10 months) on 50 x
// 75 intervals moved by 3.5e-4 from 8 to 16 steps and by 5.6e-4 from 16 to 32, its premium
// by 1.8e-3 and 9.5e-4, and was handed out 1.3 bp low on 16 steps. Each part is read apart, from
// the European value on the same grid and steps, and their sizes are summed.
bool SingleOptionErrorControl::timeErrorOf(double coarse, double sigma, double& timeError) {
  const LadderCase& o = call_.option;
  const int NT = call_.NT;
  const int halfNT = NT / 2;
  const bool american = timeOrder() == 1;
  double half = HUGE_VAL;
  if (!coarsePriceOn(halfNT, pricer_.american, half)) return false;
  // (Read before the next solve replaces the half steps' vectors.)
  const ExerciseBoundary halfBoundary =
      runBoundary_.found ? exerciseBoundaryAtSpot(results_, half) : ExerciseBoundary{};
  const auto iv = [&](double priceError) {
    return ivErrorOfPriceError(std::fabs(priceError), o.S, K_, o.r, o.d, sigma, o.T);
  };
  const double stepRatio = static_cast<double>(NT) / halfNT;
  const int order = richardsonTimeOrder(pricer_.methodID);
  premiumTimeError_ = 0.0;
  premiumTimeStep_ = 0.0;
  if (!american) {
    timeError = iv((half - coarse) / timeRichardsonDivisor(stepRatio, order));
    if (std::isnan(timeError)) return false;
    double quarter = HUGE_VAL;
    if (NT / 4 >= 2 && coarsePriceOn(NT / 4, false, quarter)) {
      timeError =
          std::max(timeError, observedTimeError(half - coarse, quarter - half, order, sigma));
    }
    return true;
  }
  double euro = HUGE_VAL, euroHalf = HUGE_VAL;
  if (!coarsePriceOn(NT, false, euro) || !coarsePriceOn(halfNT, false, euroHalf)) return false;
  const double euroStep = euroHalf - euro;
  const double premiumStep = (half - euroHalf) - (coarse - euro);
  double euroError = iv(euroStep / timeRichardsonDivisor(stepRatio, order));
  double premiumError = kEarlyExerciseTimeSafety * iv(premiumStep / (stepRatio - 1.0));
  double quarter = HUGE_VAL, euroQuarter = HUGE_VAL;
  if (NT / 4 >= 2 && coarsePriceOn(NT / 4, true, quarter) &&
      coarsePriceOn(NT / 4, false, euroQuarter)) {
    euroError =
        std::max(euroError, observedTimeError(euroStep, euroQuarter - euroHalf, order, sigma));
    premiumError = std::max(
        premiumError,
        observedTimeError(premiumStep, (quarter - euroQuarter) - (half - euroHalf), 1, sigma));
  }
  timeError = euroError + premiumError;
  premiumTimeError_ = premiumError;
  premiumTimeStep_ = premiumStep;
  if (std::isnan(timeError)) return false;
  if (runBoundary_.found && halfBoundary.found) {
    // The exercise boundary as it moved with half the steps (first order: as far again).
    const double shift = std::fabs(runBoundary_.boundary - halfBoundary.boundary);
    timeError =
        std::max(timeError, iv(runBoundary_.valueBound(shift) - runBoundary_.valueBound(0.0)));
  }
  return true;
}

// The early-exercise time error falls with the step only once the exercise boundary is resolved
// in time: with few steps, short expiries or a high variance, successive halvings can change the
// value by as much as the last or more (an American put of 12 days at v0 0.26: 0.23, then 0.40,
// then 0.27 bp from 8 to 64 steps, the estimate of 16 steps 0.25 bp against 0.9 left). The
// difference from half the steps to the run's (dh) and from a quarter to half (dq) give the ratio
// of successive differences: where it is below kMinObservedRatio the differences are summed as
// the geometric series they make, and where they do not fall at all, four times the last
// difference is taken. Where they fall faster than the first order allows (beyond
// kMaxFirstOrderRatio) the last difference is small by chance, the value crossing its trend: a
// premium's differences of 1.3e-3 from 8 to 16 steps and 1.1e-3 from 4 to 8, on a call of 3.3
// years at K 156, followed the value's 1.2e-4 and 3.3e-3; half the earlier difference is taken.
// 0 where the ratio is as the order has it.
// A European value's time error comes to the method's order as late: the square-root model at
// volvol 1.3 and kappa 3 over three years, a put by method 5 on 100 x 50 intervals, shows ratios
// of 1.9, 2.7, 3.1, 3.4 and 3.7 from 6 to 384 steps; on 24 steps the second-order divisor gave
// 0.44 bp where 0.71 bp were left, and the value went out 0.83 bp off. Its differences are read
// alike, against three quarters of the ratio its order gives (3 for the second order, 6 for the
// third). Differences that stay below kObservedNoise of the tolerance are not read: their ratio
// is rounding.
double SingleOptionErrorControl::observedTimeError(double dh, double dq, int order, double sigma) {
  if (dh == 0.0) return 0.0;
  const LadderCase& o = call_.option;
  const auto iv = [&](double priceError) {
    return ivErrorOfPriceError(std::fabs(priceError), o.S, K_, o.r, o.d, sigma, o.T);
  };
  const double ratio = dq / dh;
  if (order == 1 && ratio > kMaxFirstOrderRatio) return iv(dq / 2.0);
  const double orderRatio = order == 1
                                ? kMinObservedRatio
                                : kObservedOrderShare * (timeRichardsonDivisor(2.0, order) + 1.0);
  if (ratio >= orderRatio) return 0.0;
  if (order != 1 && iv(dh) < kObservedNoise * kIVErrorTolerance &&
      iv(dq) < kObservedNoise * kIVErrorTolerance) {
    return 0.0;
  }
  if (ratio > kMinFallingRatio) return iv(dh / (ratio - 1.0));
  // Differences that change sign bound a European error by the last of them. (An early-exercise
  // error that does not fall was once taken as the tolerance at least, whatever its size: an
  // American call of a year, whose differences on 90 steps were 0.04 bp and did not fall, then
  // could never come within the tolerance.)
  if (order != 1 && ratio < 0.0) return iv(dh);
  return iv(kNotFallingFactor * dh);
}

}  // namespace serivane
