// The robust PDE pricers' entry points: one option, or one expiry with a strike list, priced with
// the 2-D PDE pricer QelHestonVanilla through a retry ladder (retry_ladders.h), a European
// single-option value under the error control of its convergence run (single_option_control.h).
#include "calibration/pricing/robust_pricers.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "calibration/pricing/retry_ladders.h"
#include "core/grid_limits.h"
#include "pde2d/solver_methods.h"

namespace serivane {

// Read by each call when its RobustCall is built, so a change takes effect from the next call on.
// In debug mode repaired values and negative-value retries also go to the pricing log.
bool debugFlag = false;
// When non-null, no single-option value is reported as controlled (see the accuracy record below).
RobustSolveHook robustSolveHook = nullptr;
// The work limit the two entry points without a limit argument pass on. Each call builds its own
// WorkBudget from the value in force when it starts.
std::int64_t robustWorkLimit = kMaxCallWork;

// Prices one option under the default work limit. keepBest and accuracy are not passed, so they
// take the defaults the Within variant declares. NS, NV and precision are in/out: the ladder may
// change the sizes and run mode, and the caller sees them.
double calcVanillaPDEWithRetries(double S,
                                 double K,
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
                                 bool fallback,
                                 int model) {
  // Forwards every argument unchanged, so the two entry points price alike and differ only in the
  // limit.
  return calcVanillaPDEWithRetriesWithin(robustWorkLimit,
                                         S,
                                         K,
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
                                         fallback,
                                         model);
}

// Returns the value of the last start, or the failure value 0.0 after a Bermudan refusal, a
// give-up or a failed refinement. Each failure's records are written before the return. The
// early-exercise test comes before the accuracy record and the call, and each start runs, refines
// and finishes in that order.
double calcVanillaPDEWithRetriesWithin(std::int64_t workLimit,
                                       double S,
                                       double K,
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
                                       bool fallback,
                                       int model,
                                       bool keepBest,
                                       SingleOptionAccuracy* accuracy) {
  // An American call on an asset without a dividend yield (d <= 0) at a rate r >= 0, and an
  // American put at r <= 0 and d >= 0, are never exercised early: each is worth the European
  // option, and is priced and controlled as one (its own solve would only add the early-exercise
  // step's time error, and could come out below the European value).
  if (EuroAmer == 1 && (CallPut == 0 ? !(d > 0.0) && r >= 0.0 : !(r > 0.0) && d >= 0.0)) {
    // The switch comes before the accuracy record and the log case are built, so both treat the
    // option as European. Example: an American call with d = 0 and r = 0.03 is solved and
    // controlled as a European call.
    EuroAmer = 0;
  }
  // Reset at once, so that every early return (Bermudan, expiry day, give-up) leaves a default
  // record rather than one from an earlier call.
  if (accuracy != nullptr) {
    *accuracy = SingleOptionAccuracy{};
    // A scripted solve (the test seam) has no convergence run to estimate from.
    accuracy->controlled = *precision == 5 && (EuroAmer == 0 || EuroAmer == 1) && ivWanted != 0 &&
                           robustSolveHook == nullptr;
  }
  // Built before the refusals and the shortcut, so a Bermudan refusal has its case record. It
  // binds NS, NV and precision by reference, so every start reads and updates the caller's sizes.
  RobustCall call(S,
                  K,
                  /*hasStrike=*/true,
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
                  fallback,
                  model,
                  workLimit);
  // A Bermudan option has no exercise dates here, so nothing is solved: the failure value with the
  // call's catch record.
  if (EuroAmer == 2) return refuseWithoutExerciseDates(call);
  // On the expiry day the price is the exercise value, which every solver gives exactly; out of
  // the money that is 0, which the ladder below would read as a failed solve, retry and log. No
  // volatility is implied on that day: that request goes the solvers' way (0.0, logged).
  if (T == 0.0 && ivWanted == 0) return CallPut == 0 ? std::max(S - K, 0.0) : std::max(K - S, 0.0);
  // Computed once and held by every start by reference, so it must outlive the loop. Example: a
  // European call with S = K = 100, T = 1, r = 0.05 and d = 0 gives lo = 100 − 100e^-0.05 ≈ 4.88
  // and hi = 100. Divergence is measured against kDivergedFactor times hi.
  const PriceBounds bounds = noArbitrageBounds(S, K, T, r, d, CallPut, EuroAmer);
  // The call's time steps, method id, work budget and instability count persist across turns. The
  // sizes persist through the referenced NS and NV. The loop ends because the instability restarts
  // are bounded.
  for (;;) {  // one turn per start; an instability restarts here
    // Every controlled value is checked on the third grid, where the run's grids can agree by
    // chance: the exported pricer's as well as the objectives'.
    SingleOptionStart start(call, K, bounds, keepBest, true);
    // An instability gives kRestart; a failure no retry answers gives kGiveUp; otherwise kDone,
    // with a value or a give-up value.
    const StartEnd outcome = start.run();
    if (outcome == StartEnd::kRestart) continue;
    // A give-up has written its records already; the failure value is all that is left to return.
    if (outcome == StartEnd::kGiveUp) return 0.0;
    // The error control runs only after attempts that reached kDone. A failure in a refined solve
    // ends the call with 0, as a give-up does.
    if (!start.refine()) return 0.0;
    // finish follows refine, so the value it checks is the one the error control settled on.
    const double value = start.finish();
    if (accuracy != nullptr) {
      // The report describes the exact value returned. The work spent is taken from the call's
      // budget, which covers every start and every refined solve.
      start.report(*accuracy, value);
      accuracy->workSpent = call.budget.spent();
    }
    return value;
  }
}

// Prices one expiry across a strike list and writes the per-strike implied volatilities to
// strikeIVs, under the default work limit. NS, NV and precision are in/out as for the
// single-option pricer.
double calcVanillaPDEStrikesWithRetries(double S,
                                        std::vector<double> strikes,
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
                                        double p) {
  // Forwards every argument unchanged, with robustWorkLimit as the limit.
  return calcVanillaPDEStrikesWithRetriesWithin(robustWorkLimit,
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

// Unlike the single-option pricer, this one has no expiry-day shortcut, no American-to-European
// switch and no error control. Its log case carries no strike (K 0).
double calcVanillaPDEStrikesWithRetriesWithin(std::int64_t workLimit,
                                              double S,
                                              std::vector<double> strikes,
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
                                              double p) {
  // Built first, so a Bermudan refusal below has its case record. It binds the caller's sizes and
  // run mode by reference.
  RobustCall call(S,
                  /*K=*/0.0,
                  /*hasStrike=*/false,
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
                  fallback,
                  model,
                  workLimit);
  // Refused before any solve, as in the single-option pricer.
  if (EuroAmer == 2) return refuseWithoutExerciseDates(call);
  // Created outside the loop, so the last all-positive pass's IVs and the lowest price survive
  // instability restarts and reach finish.
  StrikeListPasses passes(strikes.size());
  // Taken from the entry method id and time steps, before any start changes call.NT or
  // call.methodID. Every start therefore gets the same keptNT; for a method that is not BDF it is
  // 0.
  const int keptNT = isBdfMethod(methodID) ? NT : 0;
  for (;;) {  // one turn per start; an instability restarts here
    // Each start builds its pricer anew on the strike list and the call's current sizes.
    StrikeListStart start(call, passes, strikes, stripMode, p, keptNT);
    const StartEnd outcome = start.run();
    if (outcome == StartEnd::kRestart) continue;
    if (outcome == StartEnd::kGiveUp) return 0.0;
    // finish writes strikeIVs: the last solve's IVs, or after a give-up those of the last
    // all-positive pass. Its result is the call's answer.
    return start.finish(strikeIVs);
  }
}

}  // namespace serivane
