#ifndef SERIVANE_CALIBRATION_PRICING_ROBUST_PRICERS_H_
#define SERIVANE_CALIBRATION_PRICING_ROBUST_PRICERS_H_

#include <cmath>
#include <cstdint>
#include <vector>

namespace serivane {

class QelHestonVanilla;

// Process-wide diagnostic switch: when set, the robust pricers also log their negative values,
// retries, successes and memory-failure retries. Nothing in the system sets it; it is off.
extern bool debugFlag;

// Prices one vanilla option with the 2-D PDE pricer and makes the result robust: a negative price
// is re-solved on escalated grids with method id 15, a zero price (a memory failure) on a more
// non-uniform grid, and an instability or an allocation failure is retried a bounded number of
// times. Failures are appended to "GARCH_PDESolverLog.txt" in the program folder. NS, NV and
// precision are in/out: they hold the last grid and run mode used on return. Returns the price,
// or the implied volatility when ivWanted is non-zero (0.0 when nothing could be had). A European
// or American option's value from the convergence run (precision 5) is handed out only when its
// error
// estimate (the run's two grids, and one more coarse solve with half the time steps) is within
// kIVErrorTolerance of implied volatility (calibration/pricing/error_control.h): above it the
// grids are refined within the call's work limit (calibration/pricing/single_option_control.h),
// and where that runs out first, or where the retries give up with a value that has no estimate,
// the result is 0.0 with the record kErrorToleranceMessage. An American option that is never
// exercised early (a call at d <= 0 and r >= 0, a put at r <= 0 and d >= 0) is priced as the
// European one it is worth.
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
                                 int model);

// Prices every strike of one expiration in one strike-list solve and hands back one implied
// volatility per strike in strikeIVs (ascending strike order), with the same kind of repairs as
// calcVanillaPDEWithRetries under its own rules. NS, NV and precision are in/out. Returns the
// reference value of the last solve (0.0 after a give-up or an unrecoverable failure; after an
// unrecoverable failure strikeIVs is left as it was).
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
                                        double p);

// The records of the single-option pricer's own failures: the call's work limit stopped its ladder
// before any positive value, a solve diverged (its value lies far outside the option's
// no-arbitrage bounds: the ladder stops at once), or the price returned lies outside them.
inline constexpr char kWorkLimitMessage[] =
    "The work limit of the call stopped the retries before a positive value";
inline constexpr char kDivergedMessage[] =
    "The solve diverged: its value lies far outside the no-arbitrage bounds";
inline constexpr char kOutsideBoundsMessage[] = "The price lies outside its no-arbitrage bounds";
// The error control of the convergence run (precision code 2) could not bring the value's error
// estimate within the tolerance inside the call's work limit.
inline constexpr char kErrorToleranceMessage[] =
    "The error estimate stayed above the tolerance within the work limit of the call";
inline constexpr char kNoPositiveValueMessage[] =
    "The solves gave no positive value (a price below what the grid resolves)";
// The model function's record of an expiry whose strike-list pricing left a quoted strike without
// a positive value: the expiry keeps the values it has and counts as one that missed the accuracy
// target.
inline constexpr char kUnpricedStrikesMessage[] =
    "The strike-list pricing gave no positive value at a quoted strike: the expiry keeps the "
    "values it had";

// The record of a Bermudan option (EuroAmer 2): the pricers are given no exercise dates, and
// without them it would be priced as a European one, so either pricer answers it with 0.0 at once.
inline constexpr char kNoExerciseDatesMessage[] =
    "A Bermudan option (EuroAmer 2) has no price without its exercise dates, and this pricing is "
    "given none";

// The work limit of one call of either robust pricer, in the units of kMaxCallWork
// (core/grid_limits.h), which it is. The first solve of a call always runs (its caller checked its
// grid); every later solve, of the retries, the restarts and the run-mode fallbacks, runs only
// while the call's work stays within the limit, and the ladder ends as when its schedule is spent.
// The PDE objectives give each of their pricings its own limit, its share of an evaluation's
// (calcVanillaPDEWithRetriesWithin and calcVanillaPDEStrikesWithRetriesWithin). A test seam
// besides, beside robustSolveHook: a scripted solve costs nothing, and the tests of the ladders'
// schedules lift the limit to follow them to their ends. Nothing else in the system changes it.
extern std::int64_t robustWorkLimit;

// What the error control of one single-option pricing found (calcVanillaPDEWithRetriesWithin).
struct SingleOptionAccuracy {
  // The error control applies: run mode 5 (the convergence run) asked for, a European or American
  // option, an implied volatility wanted, and the pricer's own solves (no robustSolveHook).
  bool controlled = false;
  // The value handed out is one whose estimate of space and time came within kIVErrorTolerance
  // (calibration/pricing/error_control.h). False for a failure value, for a value kept by keepBest
  // beyond the tolerance, for one the ladder came to without an estimate (a re-solve that left
  // the convergence run, a give-up with an earlier solve's value), and for one whose convergence
  // run a third, coarser grid shows to agree by chance (single_option_control.h).
  bool withinTolerance = false;
  // The last estimate of the value's implied-volatility error (its spatial part alone where the
  // time part was never measured); HUGE_VAL where none was had.
  double ivError = HUGE_VAL;
  // The work of the solves the pricing made, in the units of its work limit.
  std::int64_t workSpent = 0;
};

// The two pricers with the work limit of the call given in place of robustWorkLimit. With
// keepBest set, the single-option pricer's error control (precision 5, a European option) keeps
// the value of its last refined grid where the work limit admits no finer one or that one loses
// its value, in place of the failure value (the objectives, which must price every quote).
// Where accuracy is given, it receives what the error control found; the value is the same.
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
                                       bool keepBest = false,
                                       SingleOptionAccuracy* accuracy = nullptr);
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
                                              double p);

// Test seam: when not null, both robust pricers call it in place of the pricer's solve. It may
// set the pricer's summary, strikePrices and strikeIVs (or call solve itself) and may throw, so
// that tests can drive every road of the retry ladders. Null in production, and nothing in the
// system sets it.
using RobustSolveHook = void (*)(QelHestonVanilla& pricer, double& cpuTime);
extern RobustSolveHook robustSolveHook;

}  // namespace serivane

#endif  // SERIVANE_CALIBRATION_PRICING_ROBUST_PRICERS_H_
