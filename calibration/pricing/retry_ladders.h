#ifndef SERIVANE_CALIBRATION_PRICING_RETRY_LADDERS_H_
#define SERIVANE_CALIBRATION_PRICING_RETRY_LADDERS_H_

// The retry ladders of the robust pricers (robust_pricers.h): a negative value is re-solved on
// escalated grids with method id 15 (the most robust solver), a zero value (taken as a memory
// failure) on a more non-uniform variance grid with fewer variance intervals, and the exceptions
// "Possible instability issue" and "bad allocation" are retried a bounded number of times; the
// dense rungs end the schedule. The cases go to the pricing log "GARCH_PDESolverLog.txt" in the
// program folder. A call runs its ladder in starts: an instability restarts it from the caller's
// sizes.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <valarray>
#include <vector>

#include "calibration/pricing/ladder_pricer.h"
#include "calibration/pricing/pricing_log.h"
#include "calibration/pricing/robust_pricers.h"
#include "calibration/pricing/solve_work.h"
#include "core/qel_heston_vanilla.h"

namespace serivane {

// The no-arbitrage range of one option's price (CallPut 0 call, 1 put; EuroAmer 0 European, 1
// American, 2 Bermudan). A European option lies between its discounted forward intrinsic value and
// the discounted spot (call) or strike (put). An early-exercise option is never worth less than
// its exercise value (American) or the European lower bound (Bermudan, whose first date may come
// late), and never more than the spot (call) or the strike (put), or than the European upper
// bound where that is larger (a negative yield or rate makes waiting pay).
struct PriceBounds {
  double lo, hi;
};
PriceBounds noArbitrageBounds(
    double S, double K, double T, double r, double d, int CallPut, int EuroAmer);

// A solve whose value lies this many upper bounds away from zero has lost its answer: no grid of
// the ladder brings it back, and the call ends at once with the failure value. This is also what
// ends a call on a spot far below the strike (a denormal one, say) at once: such a call is worth
// less than S e^-dT, far below the grid's noise, and no spot is refused for being small, since a
// put there still has its price (the discounted strike less the spot's share).
inline constexpr double kDivergedFactor = 10.0;

// What one start of a ladder has done so far.
struct LadderState {
  int retries = 0;               // grid re-solves
  int memoryRetries = 0;         // zero values and allocation failures repeated
  bool nonUniformVGrid = false;  // the variance grid has been switched to the more non-uniform one
  bool allocRetried = false;     // an allocation failure was retried
};

// How one start of a ladder ends.
enum class StartEnd {
  kDone,     // the attempts ran to a value (or to a give-up with a value)
  kRestart,  // an instability: the ladder starts again
  kGiveUp,   // a failure that no retry answers: the call ends with 0
};

// What one call of either robust pricer keeps across the starts of its ladder: the option, its log
// case, the caller's sizes and run mode (in/out), the time steps and method id the ladder has come
// to, the work its solves have taken and its instability restarts.
struct RobustCall {
  // The strike-list pricer's log case has no strike (hasStrike false, K 0).
  RobustCall(double S,
             double K,
             bool hasStrike,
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
             int entryNT,
             int CallPut,
             int EuroAmer,
             int* precision,
             int entryMethodID,
             int ivWantedFlag,
             double sRangeParam,
             double varRange,
             int volvolWidening,
             bool fallbackFlag,
             int model,
             std::int64_t workLimit)
      : caseRecord(SolverLogRecord::ofCase(calcIdNow(),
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
                                           *NS,
                                           *NV,
                                           entryNT,
                                           CallPut,
                                           EuroAmer,
                                           hasStrike)),
        debug(debugFlag),
        option{S,
               T,
               r,
               d,
               {volvol, v0, vL, theta, rho, static_cast<double>(model)},
               CallPut,
               EuroAmer,
               sRangeParam,
               varRange,
               volvolWidening != 0},
        ns(*NS),
        nv(*NV),
        runMode(*precision),
        NT(entryNT),
        methodID(entryMethodID),
        ivWanted(ivWantedFlag),
        fallback(fallbackFlag),
        budget(workLimit) {}

  // The case as the log shows it, with the current sizes.
  SolverLogRecord logCase() const {
    SolverLogRecord rec = caseRecord;
    rec.NS = ns;
    rec.NV = nv;
    rec.NT = NT;
    return rec;
  }

  const SolverLogRecord caseRecord;
  const bool debug;
  const LadderCase option;
  int& ns;
  int& nv;
  int& runMode;
  int NT;
  int methodID;
  const int ivWanted;
  const bool fallback;
  int instabilityCount = 0;
  WorkBudget budget;
};

// The answer to a Bermudan option, which neither pricer is given exercise dates for: the failure
// value, with the call's catch record, before anything is solved.
double refuseWithoutExerciseDates(const RobustCall& call);

// One start of a ladder, with what both ladders do alike: the pricer built on the sizes the start
// begins on, the attempts run and their failures answered, a repaired value and a zero value with
// their records, and the retry of a negative value. The log stream is opened by the first record
// of the start that needs it (the negative road opens it in any case), so that no always-written
// record is lost for want of an open stream.
class LadderStart {
 protected:
  template <class Strikes, class... StrikeListTail>
  LadderStart(RobustCall& call, Strikes strikes, StrikeListTail... strikeListTail)
      : call_(call),
        nsEntry_(enterLadderStart(call.runMode, call.ns, call.nv)),
        pricer_(makeLadderPricer(call.option,
                                 std::move(strikes),
                                 call.ns,
                                 call.nv,
                                 call.NT,
                                 call.runMode,
                                 call.methodID,
                                 strikeListTail...)),
        cpuTime_(call.ivWanted ? -1.0 : 0.0) {}

  // The sizes a start begins on: run mode 1 on a grid with more than 1.5 asset intervals per
  // variance interval runs as mode 3, and modes 4 and 5 start on half the sizes (their convergence
  // runs double them). Returns the entry NS, before the halving.
  static int enterLadderStart(int& runMode, int& ns, int& nv);

  // Runs the attempts of the start while attempt() says another one follows, each asking again
  // for implied volatilities when wanted, and answers every failure they throw: an instability
  // restarts the ladder (a bounded number of times), an allocation failure repeats the attempts (a
  // bounded number of times), anything else ends the call; each with its records.
  StartEnd runAttempts(const std::function<bool()>& attempt);

  // Whether the next solve may run within the call's work limit (its work is counted if so).
  bool admit() { return call_.budget.admit(*pricer_); }

  void solve() { solveOnce(*pricer_, results_, cpuTime_); }

  // A positive value after grid re-solves goes to the pricing log in debug mode, or always when
  // an allocation failure was retried on the way.
  void logRepairedValue();

  // A zero value answered by answerZeroValue, with its log records: returns -1 while a re-solve
  // follows, 0 when the memory retries are spent (writeSpent then writes the final record on the
  // opened log).
  double answerZeroValueLogged(const std::function<void(const SolverLogRecord&)>& writeSpent);

  // The retry of a negative value, on the opened log: the first one re-solves by the most robust
  // method (the pricer on pricerNS asset intervals, keptNT as in timeStepsForMethod15), the later
  // ones climb escalateGrids; each is logged in debug mode (the first after the negative-value
  // record, which shows caseValue). Returns false when the schedule is spent: the ladder then
  // writes its own give-up. The caller restarts the grids after a retry (restartAfterRetry).
  bool retryNegativeValue(double caseValue, int pricerNS, int keptNT);

  // Fresh grids for the next solve, which runs plain (run mode 3) after a fallback or on a grid
  // too large for the extrapolated run modes.
  void restartAfterRetry();

  RobustCall& call_;
  const int nsEntry_;  // the start's entry NS (see enterLadderStart)
  std::unique_ptr<QelHestonVanilla> pricer_;
  LadderState state_;
  std::ofstream log_;
  double cpuTime_;
  double value_ = -1.0;  // the last solve's reference value, as answered
  PDESolveResults results_;
};

// A start of the single-option ladder. Its own rules: the best positive interpolated price and
// its answer are kept through the retries; a diverged solve, the work limit and a give-up end the
// attempts, and the value is checked at the end (finish); the negative road restarts the grids
// and falls back even when the schedule is spent. Between the attempts and finish, refine runs
// the error control of the value (single_option_control.h).
class SingleOptionStart : private LadderStart {
 public:
  // With keepBest the error control keeps its last value where it cannot go on; with checkGrids a
  // value within the tolerance is checked on a third grid.
  SingleOptionStart(
      RobustCall& call, double K, const PriceBounds& bounds, bool keepBest, bool checkGrids);

  StartEnd run();

  // The error control of the value the attempts came to. A failure a refined solve throws ends
  // the call: false, with its catch record.
  bool refine();

  // The answer of a start whose attempts ran to their end: the value, or the failure value 0.0
  // with its record.
  double finish();

  // What the error control found for the answer `value` that finish gave.
  void report(SingleOptionAccuracy& accuracy, double value) const;

 private:
  // One attempt: solve and answer the value; true when another attempt follows.
  bool attempt();
  // A spent schedule gives up with the best value had, or with zero (logged) when none was.
  void answerNegativeValue(double interp);
  // A solve whose value lies far outside the no-arbitrage range (see kDivergedFactor).
  bool diverged(double x) const;
  // The failure value, with its catch record on a stream of its own.
  double fail(const char* message);
  // Whether the value comes under the error control: a European or American option's
  // convergence run.
  bool errorControlled() const;

  const double K_;
  const PriceBounds& bounds_;
  const bool keepBest_;
  const bool checkGrids_;
  const int keptNT_;
  double best_ = 0.0;    // the last positive interpolated price
  double result_ = 0.0;  // the answer of that price or of the last positive value
  bool workStopped_ = false;
  bool errorStopped_ = false;  // the error control could not reach the tolerance
  bool lost_ = false;
  bool zeroLogged_ = false;  // a give-up record with zero was written
  // The control ended on a value whose estimate (ivError_, the last one taken) is within the
  // tolerance.
  bool withinTolerance_ = false;
  double ivError_ = HUGE_VAL;
};

// What the strike-list ladder watches across all its starts: the last solve's per-strike prices,
// the IVs of the last solve whose prices were all positive, and the lowest per-strike price of
// any pass.
struct StrikeListPasses {
  explicit StrikeListPasses(std::size_t count)
      : n(count), strikePrices(0.0, count), savedIVs(0.0, count) {}

  const std::size_t n;
  std::valarray<double> strikePrices;
  std::valarray<double> savedIVs;
  bool havePositivePass = false;
  double minValue = 0.0;
};

// A start of the strike-list ladder. Its own rules: the per-strike prices of every pass are
// watched (StrikeListPasses); the work limit and a spent schedule end the ladder at once with
// their records, without the zero road; the first robust re-solve of strip mode 2 starts from the
// entry NS; keptNT is the call's (its entry method id and time steps), not the start's.
class StrikeListStart : private LadderStart {
 public:
  StrikeListStart(RobustCall& call,
                  StrikeListPasses& passes,
                  const std::vector<double>& strikes,
                  int stripMode,
                  double p,
                  int keptNT);

  StartEnd run();

  // The answer of a start whose attempts ran to their end: the last solve's IVs, or after a
  // give-up those of the last all-positive pass.
  double finish(std::vector<double>& strikeIVs);

 private:
  // One attempt: solve and answer the value; true when another attempt follows.
  bool attempt();
  // The work limit ends the ladder as a spent schedule does, without the zero road.
  void stopAtWorkLimit();
  // Takes in the per-strike prices and IVs of the solve just made.
  void notePass();
  // Returns true while a retry follows. When the schedule is spent the answer is what the passes
  // had: solving the same grid again (the zero road's repeats) would only give the same negative
  // value again.
  bool answerNegativeValue();

  StrikeListPasses& passes_;
  const int stripMode_;
  const int keptNT_;
};

}  // namespace serivane

#endif  // SERIVANE_CALIBRATION_PRICING_RETRY_LADDERS_H_
