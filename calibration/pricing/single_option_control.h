#ifndef SERIVANE_CALIBRATION_PRICING_SINGLE_OPTION_CONTROL_H_
#define SERIVANE_CALIBRATION_PRICING_SINGLE_OPTION_CONTROL_H_

// The error control of the single-option pricer's convergence run (run mode 5, a European or an
// American option): the value its ladder came to is estimated and refined until the estimate of
// space and time is within kIVErrorTolerance (error_control.h), or the control gives up. An
// American value is judged in implied volatility by the European vega at its volatility, as the
// European one is, and its time error is of first order (the early-exercise step): the half-step
// solve measures it with the divisor 2 - 1, and its steps grow by the whole ratio of the part to
// what the tolerance leaves it.
//
// The estimate. The run's coarse solve (step h) and fine solve (h / 2) give prices P1 and P2; the
// value handed out, the extrapolation (4 P2 - P1) / 3, removes the leading term of the fine
// price's error (P1 - P2) / 3. |P2 - P1| / 3 is thus the estimate of the error of the value
// handed out: an upper estimate once the grids are in the asymptotic range (for an observed order
// q the extrapolation's error is |P2 - P1| (4 - 2^q) / (3 (2^q - 1)), below the estimate for every
// q above 1.33), and the quantity that betrays a grid that is not (P1 and P2 far apart). It
// measures the error of the asset and variance grids; the time steps are shared by the two solves,
// so a refinement grows them by what their own error asks for, measured on the run's coarse grid
// with half the steps (with the grids, to keep their share, where the run has too few steps to
// measure it). The estimate is
// turned into implied volatility with the Black-Scholes-Merton vega at the value's implied
// volatility, and while it exceeds the tolerance every size is multiplied by kRefineSafety
// sqrt(estimate / tolerance), within [kMinRefineFactor, kMaxRefineFactor], and solved again, as
// long as the call's work limit allows.
//
// The time part. The two grids share their time error too, so the extrapolation keeps it whole,
// and it can be the larger part: the far out-of-the-money wing of moderate expiries (GARCH
// diffusion at xi 7.2, half a year, a call of 1.6e-5 of the spot on 100 time steps: a time part of
// 3.4 bp beside a spatial estimate of 0.4 bp, and 2.7 bp from the Monte Carlo value; the
// square-root model at volvol 1.5 on 10 steps: 23 bp from the closed form). Once the spatial
// estimate is within the tolerance, one more solve of the coarse grid with half the time steps
// (about a tenth of the convergence run's work) gives the time part, and the sum of the two parts
// is the estimate. While the sum exceeds the tolerance the time steps grow by the factor their
// part asks for beside the spatial part (the grids too where the spatial part then leaves too
// little room), and the value is solved and estimated again. The coarse grid's time error need
// not be the fine grid's (a finer grid resolves the payoff's kink more sharply, and its steps can
// err several times more), so a value that comes within the tolerance is solved once more, the
// convergence run itself with half the steps, and its own time error counts where it is the
// larger. A value within the tolerance on the grid asked for is left as it is. A value that cannot
// be brought within the tolerance is the failure value, with a record in the pricing log.
//
// Two guards keep a hopeless refinement from spending the whole work limit: an estimate more than
// kMaxErrorRatio times the tolerance (more than three of the largest refinements away: a price
// whose vega all but vanishes, say, a deep in-the-money option close to expiry) and a refinement
// that does not lower the estimate by a fifth at least (grids that are not converging; the
// smallest refinement lowers a second-order error by a third) end the control at once, as a
// refinement the work limit does not admit does. The second judges only estimates of coarse grids
// of kMinGuardedAssetIntervals by kMinGuardedVarianceIntervals or more: on fewer, an estimate may
// rise with the first refinements before it falls. A call may refine past it kMaxGuardSlips
// times: an American value's time error read from three step counts can rise once before it
// falls.
//
// The third grid. The two grids of the convergence run can agree by chance while both are far from
// the value: their errors are not yet of second order and change sign from grid to grid (GARCH
// diffusion at xi 6, v0 vBar / 9, a 5-day put at K 98.72: 30 by 15 and 60 by 30 intervals agree
// to 0.02 bp of estimate where both are 12 bp off; 40 by 20 and 50 by 25 lie 3 and 5 bp from them;
// and at ordinary parameters on a coarse grid: the square-root model at v0 0.05, vL 0.06, kappa 2,
// volvol 1.2, rho -0.75, the 60-day call at K 113.47 on 60 x 30 x 30, 3.1 bp below the closed form
// with an estimate within the tolerance). Every value within the tolerance is therefore checked on
// a third, coarser grid C0 of half the
// coarse intervals (C1, C2 the run's grids): with E = (4 C2 - C1) / 3 and E01 = (4 C1 - C0) / 3,
// |E - E01| / 7 measures E's error as in the strike-list pricing. That estimate alone overstates
// the error of a few values that are right (9 of 185 against the Monte Carlo tables, by 1.3 to 8
// times the run's own estimate), so the value is judged beyond the tolerance only where the pair
// also agrees by chance: |C1 - C0| above kChanceAgreementRatio times |C2 - C1|, an observed order
// above 4, which a second-order scheme does not show (the put above: 13000; the overstated values:
// 5.5 to 58). At 256 (order 8) a chance agreement of ratio 77 went out as a success: xi 19.18,
// kappa 1.15, 60 days, the call at K 102.59 on 400 by 200 intervals and 200 steps, whose grids of
// 200 by 100 and 400 by 200 agree to 0.16 bp with 100 by 50 36 bp away, and whose value lay 4.3 bp
// below the Monte Carlo value (plain solves on 300 by 150 and 600 by 300: 4.7 and 1.7 bp below,
// not converging). The values of ratio 16 to 58 that were right are refined once more; against
// the Monte Carlo tables none of them became a failure value, and one that was not right came
// right (xi 16, v0 18 vBar, 20 days, K 102.71: 4.9 bp off before). Where the pair agrees by
// chance and the three grids' differences have one sign, |E - E01| counts whole, not a seventh of
// it: such grids are not where the divisor holds. The check only judges the value: it is the same
// value either way. Two more signs of grids short of their asymptotic range send the value to a
// finer grid: differences of the three grids that change sign (the run's whole difference then
// counts, not a third of it), and an American third grid that exercises at the spot where the run's
// grids do not. The refinements the third grid asks for refine the grids by kMinRefineFactor at
// least, at most kMaxChanceRefinements times a call. A value that passes is then checked against
// the top of its asset range where the correlation is positive (assetRangeHolds).

#include "calibration/pricing/retry_ladders.h"

namespace serivane {

class SingleOptionErrorControl {
 public:
  // The control of the value the ladder of `call` came to on `pricer` (its last solve a
  // convergence run), for the strike K; a solve whose value lies beyond divergedBound in size has
  // lost its answer. With keepBest it keeps its last value where it cannot go on (the objectives,
  // which must price every quote); with checkGrids a value within the tolerance is checked on the
  // third grid. runResults are the result vectors of that last solve.
  SingleOptionErrorControl(RobustCall& call,
                           QelHestonVanilla& pricer,
                           const PDESolveResults& runResults,
                           double K,
                           double divergedBound,
                           bool keepBest,
                           bool checkGrids);

  // Refines the value (the last solve's reference value, its answer and its interpolated price,
  // all updated with every refined solve) until its estimate is within the tolerance or the
  // control gives up. The call's sizes follow the refinements. A failure a solve throws passes
  // through.
  void run(double& value, double& result, double& best);

  // The control could not reach the tolerance and keepBest was not set: the failure value.
  bool stopped() const { return stopped_; }
  // The control ended on a value whose estimate is within the tolerance.
  bool withinTolerance() const { return withinTolerance_; }
  // The last estimate of the value's implied-volatility error (its spatial part alone where the
  // time part was never measured); HUGE_VAL where none was had.
  double ivError() const { return ivError_; }

 private:
  // What one estimate asks for next.
  struct Step {
    enum Kind { kWithin, kRefine, kGiveUp } kind;
    double spaceFactor = 1.0;
    double timeFactor = 1.0;
    int minTimeSteps = 0;  // the time steps the refinement reaches at least
    // The variance intervals' own factor where the directions are refined apart (0: spaceFactor).
    double varianceFactor = 0.0;
    // The factors without their safety: the refinement the work limit refused, leaner.
    bool lean = false;
  };

  // The order of the time error: the method's for a European option; 1 for an American one, whose
  // early-exercise constraint, imposed once a step, leaves an error of the order of the step.
  int timeOrder() const;
  // The option's exercise value at the spot, S - K for a call and K - S for a put (negative out of
  // the money).
  double exerciseAtSpot() const;
  // An American value in the money that lies at its exercise value at the spot, within rounding.
  bool atPayoffAtSpot(double value) const;
  // The value's implied volatility, or the model's where the inversion finds none.
  double sigmaOf(double value, double result) const;
  // One plain solve of the run's steps on ns by nv intervals with fresh placements, within the
  // work limit: false where the limit admits none or it fails. The pricer is left on the run's
  // sizes and mode, with fresh placements. price is the reported one (a value below the negative
  // values' floor where the solve's values near the spot went negative); interpolated, where
  // given, receives the value interpolated at the spot all the same.
  bool plainSolveOn(int ns, int nv, double& price, double* interpolated = nullptr);
  // The spatial estimate beyond the tolerance: refine the direction that carries the error (both
  // alike where it cannot be told apart), or give up.
  Step refineInSpace(double coarse, double fine, double sigma, double estimate);
  // The run's coarse asset grid with its fine variance grid, solved plainly with the run's steps:
  // the price that splits the run's difference into its asset and variance parts. False where the
  // work limit admits no such solve or it gives no positive price. The pricer is left on the
  // run's sizes and mode, with fresh placements.
  bool splitPrice(double& price);
  // Whether the variance direction is carried by its drift on the run's coarse grid: a cell Peclet
  // number above kVarianceDriftPeclet, of the drift at v0 and the diffusion at max(v0, vL), its
  // cell taken as max(v0, vL) over the intervals.
  bool varianceDriftDominates() const;
  // Whether the run's coarse grid is fine enough for its estimate to be judged by the guard on the
  // estimate's fall: at least kMinGuardedAssetIntervals and kMinGuardedVarianceIntervals.
  bool guardedGrid() const;
  // Whether the call may refine past the guard on the estimate's fall once more (counted if so).
  bool slipPastGuard();
  // One direction's part of the fine grid's error, in implied volatility at sigma: the fine-grid
  // error of the pair of prices from one grid to the next finer in that direction alone.
  double directionPart(double from, double to, double sigma) const;
  // The sum of the sizes of the asset and variance parts of the fine grid's error, split by
  // splitPrice; 0 where no split is had.
  double directionsApartError(double coarse, double fine, double sigma);
  // Whether the value does not depend on the variance range: the run's coarse grid solved again
  // with the square-root variance's bound widened by half (and as many more variance intervals)
  // moves by at most a quarter of the tolerance. Where it moves more, the pricer keeps the wider
  // bound and the check says so (at most three times a call). True for the variance diffusion,
  // an explicit bound, no check asked for, or no such solve to be had.
  bool rangeHolds(double coarse, double sigma);
  // Whether the value does not depend on the top of the asset range: the run's coarse grid solved
  // again with its map carried on to twice the range (the cells below the old top as they were)
  // moves by at most a quarter of the tolerance. Where it moves more, the pricer keeps the wider
  // range and the check says so (at most three times a call). True where no check is asked for or
  // no such solve is to be had.
  bool assetRangeHolds(double coarse, double sigma);
  // The factor the time steps of a spatial refinement grow by, from their error measured on the
  // run's coarse grid; 0 where it cannot be measured.
  double timeFactorBesideSpace(double coarse, double sigma);
  // The spatial estimate within the tolerance: measure the time part and judge the sum.
  Step judgeSpaceAndTime(double coarse, double fine, double value, double sigma, double estimate);
  // The sum of the spatial estimate and the time error beyond the tolerance: the steps grow by
  // what the time part asks for, the grids by what the spatial part then asks for.
  Step refineSpaceAndTime(double estimate, double timeError);
  // The sum within the tolerance: checked on the third grid, refined once in space where the
  // run's grids agree by chance.
  Step judgeAgreement(double coarse, double fine, double value, double sigma, double timeError);
  // A value within the tolerance on its coarse grid's time error: its own time error, read from
  // the convergence run with half the steps, is within it too, or the steps are refined.
  Step judgeTimeOfValue(
      double coarse, double fine, double sigma, double estimate, double timeError);
  // The convergence run on the run's sizes with the given steps: its two grids' prices.
  bool runPricesOn(int steps, double& coarse, double& fine);
  // The time error of the convergence run's value, in implied volatility at sigma; false where it
  // cannot be measured.
  bool timeErrorOf(double coarse, double sigma, double& timeError);
  // A plain solve of the run's coarse grid on the given steps, with or without early exercise.
  bool coarsePriceOn(int steps, bool earlyExercise, double& price);
  // A time error of the given order as three step counts observe it, where it exceeds what the
  // order gives: dh from half the steps to the run's, dq from a quarter to half.
  double observedTimeError(double dh, double dq, int order, double sigma);
  // The exercise boundary next to the spot of an American value at its payoff there, as the
  // result vectors of a solve show it (found false for any other value, or where they show none).
  struct ExerciseBoundary {
    bool found = false;
    double boundary = 0.0;  // the asset level where the value meets the payoff
    double slope = 0.0;     // of the square root of the value above the payoff
    double depth = 0.0;     // the spot's distance from the boundary into the exercise region
    double cell = 0.0;      // the length of the spot's cell
    // What the value above the payoff at the spot may be, with the true boundary up to a cell
    // and shift beyond this one.
    double valueBound(double shift) const;
  };
  ExerciseBoundary exerciseBoundaryAtSpot(const PDESolveResults& results, double value) const;
  // The time steps an American value at its payoff at the spot is refined to before its estimate
  // is trusted (see kStepsPerReversion); 0 where none are asked for.
  int exercisedReversionSteps(double value) const;
  // An American value whose run's grids lie on either side of the exercise boundary at the spot:
  // the whole difference of its value from the coarse grid, in implied volatility at sigma; 0 for
  // any other value.
  double exerciseSplitError(double coarse, double fine, double value, double sigma) const;
  // Whether the value within the tolerance is not judged beyond it by the third grid.
  bool coarserGridAgrees(double coarse, double fine, double value, double sigma, double timeError);
  // The call's sizes grown by the step's factors and solved again; false (giving up) where the
  // work limit admits no such solve or it loses the positive value.
  bool resolve(const Step& step, double& value, double& result, double& best);
  // A solve whose value lies far outside the no-arbitrage range.
  bool diverged(double x) const { return std::fabs(x) > divergedBound_; }
  Step giveUp();

  RobustCall& call_;
  QelHestonVanilla& pricer_;
  const double K_;
  const double divergedBound_;
  const bool keepBest_;
  const bool checkGrids_;
  PDESolveResults results_;
  PDESolveResults runResults_;  // the run's own vectors (results_ serves every solve)
  ExerciseBoundary runBoundary_;
  bool boundaryDominates_ = false;  // the boundary's bound is the run's spatial estimate
  int rangeWidenings_ = 0;
  int assetWidenings_ = 0;
  double lastEstimate_ = HUGE_VAL;  // the last spatial estimate that asked for a refinement
  double lastTotal_ = HUGE_VAL;     // the last estimate of space and time that did
  // Whether the run that set lastEstimate_ or lastTotal_ had a coarse grid fine enough for the
  // guard on the estimate's fall to judge by.
  bool lastEstimateGuarded_ = false;
  bool lastTotalGuarded_ = false;
  double lastValueTimeTotal_ = HUGE_VAL;  // the last that judgeTimeOfValue refined for
  // The early-exercise part of the last time error read, and the premium's change from the run's
  // steps to half of them (0 for a European value).
  double premiumTimeError_ = 0.0;
  double premiumTimeStep_ = 0.0;
  int guardSlips_ = 0;              // the refinements past the guard on the estimate's fall
  int chanceRefinements_ = 0;       // the times the third grid sent the value to a finer grid
  bool exerciseDisagrees_ = false;  // an American third grid exercised at the spot
  bool differencesFlip_ = false;    // the three grids' differences changed sign
  bool stopped_ = false;
  bool withinTolerance_ = false;
  double ivError_ = HUGE_VAL;
};

}  // namespace serivane

#endif  // SERIVANE_CALIBRATION_PRICING_SINGLE_OPTION_CONTROL_H_
