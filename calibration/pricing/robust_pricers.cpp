// The robust PDE pricers: one option, or one expiry with a strike list, priced with the 2-D PDE
// pricer QelHestonVanilla and repaired when a solve fails. A negative value is re-solved on
// escalated grids with method id 15 (the most robust solver), a zero value (taken as a memory
// failure) on a more non-uniform variance grid with fewer variance intervals, and the exceptions
// "Possible instability issue" and "bad allocation" are retried a bounded number of times. The
// cases go to the pricing log "GARCH_PDESolverLog.txt" in the program folder.
#include "calibration/pricing/robust_pricers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <valarray>
#include <vector>

#include "calibration/pricing/error_control.h"
#include "calibration/pricing/pricing_log.h"
#include "calibration/pricing/solve_work.h"
#include "core/black_scholes.h"
#include "core/brent.h"
#include "core/failure_messages.h"
#include "core/grid_limits.h"
#include "core/qel_heston_vanilla.h"
#include "pde2d/pde_solve.h"
#include "pde2d/solver_methods.h"

namespace serivane {

bool debugFlag = false;
RobustSolveHook robustSolveHook = nullptr;
std::int64_t robustWorkLimit = kMaxCallWork;

namespace {

// Instability restarts and memory / allocation retries allowed per call.
constexpr int kMaxInstabilityRestarts = 3;
constexpr int kMaxMemoryRetries = 2;
// Below this many variance intervals a zero value is an instability, not a memory failure.
constexpr int kMinNVForMemoryRoad = 240;

// The schedule of the ladders. The first re-size after a negative value is capped at
// kFirstResizeCapNS by kFirstResizeCapNV; later re-sizes grow the grid up to kMaxLadderNS by
// kMaxLadderNV, then switch to the more non-uniform variance grid, then go to the two dense grids.
// The memory road re-solves with kMemoryRoadNS asset intervals and three quarters of the variance
// intervals.
constexpr int kFirstResizeCapNS = 400;
constexpr int kFirstResizeCapNV = 160;
constexpr int kMaxLadderNS = 400;
constexpr int kMaxLadderNV = 200;
constexpr int kMaxNVBeforeDenseGrid = 225;
constexpr int kDenseGridNS = 700;
constexpr int kDenseGridNV = 180;
constexpr int kDensestGridNS = 900;
constexpr int kDensestGridNV = 400;
constexpr int kDenseGridNTAdi = 300;
constexpr int kDenseGridNTBdf = 50;
constexpr int kMemoryRoadNS = 400;
// Above this many asset intervals a rung of the ladder solves plain (run mode 3) whatever the run
// mode asked for: the two-grid convergence run would solve twice the sizes again (1800 by 800 on
// the densest rung) and the extrapolation in time twice over, well beyond any time a caller
// waits for one price.
constexpr int kMaxExtrapolatedNS = 400;
// The asset-grid concentration of the re-solves after the first, and the log-asset grid parameter
// of every re-solve.
constexpr double kRetrySConcentration = 7.5;
constexpr double kRetryLogSParam = 0.5;

// What one start of a ladder has done so far.
struct LadderState {
  int retries = 0;               // grid re-solves
  int memoryRetries = 0;         // zero values and allocation failures repeated
  bool nonUniformVGrid = false;  // the variance grid has been switched to the more non-uniform one
  bool allocRetried = false;     // an allocation failure was retried
};

// The option a ladder prices, as every start builds its pricer from it.
struct LadderCase {
  double S, T, r, d;
  std::valarray<double> params;  // {volvol, v0, vL, theta, rho, model}
  int CallPut, EuroAmer;
  double sRangeParam, varRange;
  bool volvolWidening;
};

// The pricer of one start of a ladder, for one strike or a strike list (then the strike-list
// constructor's stripFlag and p follow as strikeListTail). Around the case's own data the robust
// pricers build it alike: ctorFlag 1, two vectors of zeros, the asset grid clustered at the
// strike, tolExponent minus the run mode, no exercise dates, flag385 set, exerciseMode 0 and no
// time shift.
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

// The work one call's solves have taken, against the call's limit (robustWorkLimit, or the share
// an objective gives the call).
class WorkBudget {
 public:
  explicit WorkBudget(std::int64_t limit) : limit_(limit) {}

  // Whether the next solve of pricer may run; if so its work is counted.
  bool admit(const QelHestonVanilla& pricer) {
    const std::int64_t work =
        pdeSolveWork(pricer.NS, pricer.NV, pricer.NT, pricer.methodID, pricer.precision);
    if (solves_ > 0 && work > limit_ - spent_) return false;
    spent_ = work > std::numeric_limits<std::int64_t>::max() - spent_
                 ? std::numeric_limits<std::int64_t>::max()
                 : spent_ + work;
    ++solves_;
    return true;
  }

 private:
  std::int64_t limit_;
  std::int64_t spent_ = 0;
  int solves_ = 0;
};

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
    double S, double K, double T, double r, double d, int CallPut, int EuroAmer) {
  const PriceRange european = europeanPriceRange(S, K, T, r, d, CallPut);
  const bool call = CallPut == 0;
  PriceBounds b{european.lower, european.upper};
  if (EuroAmer == 1 || EuroAmer == 2) {
    b.hi = std::max(b.hi, call ? S : K);
    if (EuroAmer == 1) b.lo = std::max(call ? S - K : K - S, 0.0);
  }
  return b;
}

// A solve whose value lies this many upper bounds away from zero has lost its answer: no grid of
// the ladder brings it back, and the call ends at once with the failure value. This is also what
// ends a call on a spot far below the strike (a denormal one, say) at once: such a call is worth
// less than S e^-dT, far below the grid's noise, and no spot is refused for being small, since a
// put there still has its price (the discounted strike less the spot's share).
constexpr double kDivergedFactor = 10.0;
// A price outside its bounds by at most this fraction of the larger of the discounted spot and
// strike is the grid's error at the bound (a deep in-the-money put on 60 by 30 intervals and 30
// steps comes out 1.4e-4 below its discounted intrinsic value on a strike of 100; the spot 1e-323
// puts 7e-6 above the discounted strike) or rounding, and is clipped to the bound; a price further
// out is the failure value.
constexpr double kBoundsSlack = 1e-5;

// The error control of the single-option pricer's convergence run (run mode 5). Its coarse solve
// (step h) and fine solve (h / 2) give prices P1 and P2; for a scheme whose error is c h^2 + o(h^2)
// the fine price's error is (P1 - P2) / 3 + o(h^2), and the value handed out, the extrapolation
// (4 P2 - P1) / 3, removes that leading term. |P2 - P1| / 3 is thus the estimate of the error of
// the value handed out: an upper estimate once the grids are in the asymptotic range (for an
// observed order q the extrapolation's error is |P2 - P1| (4 - 2^q) / (3 (2^q - 1)), below the
// estimate for every q above 1.33), and the quantity that betrays a grid that is not (P1 and P2
// far apart). It measures the error of the
// asset and variance grids; the time steps are shared by the two solves, so a refinement scales
// them with the grids to keep their share of the error. The estimate is turned into implied
// volatility with the Black-Scholes-Merton vega at the value's implied volatility, and while it
// exceeds kIVErrorTolerance every size is multiplied by kRefineSafety sqrt(estimate / tolerance)
// (the error falls with the square of the step), within [kMinRefineFactor, kMaxRefineFactor], and
// solved again, as long as the call's work limit allows.
// The two grids share their time error too, so the extrapolation keeps it whole, and it can be the
// larger part: the far out-of-the-money wing of moderate expiries (GARCH diffusion at xi 7.2, half
// a year, a call of 1.6e-5 of the spot on 100 time steps: a time part of 3.4 bp beside a spatial
// estimate of 0.4 bp, and 2.7 bp from the Monte Carlo value; the square-root model at volvol 1.5
// on 10 steps: 23 bp from the closed form). Once the spatial
// estimate is within the tolerance, one more solve of the coarse grid with half the time steps
// (about a tenth of the convergence run's work) gives the time part, and the sum of the two parts
// is the estimate. While the sum exceeds the tolerance the time steps grow by the factor their
// part asks for beside the spatial part (the grids too where the spatial part then leaves too
// little room), and the value is solved and estimated again. A value within the tolerance on the
// grid asked for is left as it is. A value that cannot be brought within the tolerance is the
// failure value, with a record in the pricing log.
// Two guards keep a hopeless refinement from spending the whole work limit: an estimate more than
// kMaxErrorRatio times the tolerance (more than three of the largest refinements away: a price
// whose vega all but vanishes, say, a deep in-the-money option close to expiry) and a refinement
// that does not lower the estimate by a fifth at least (grids that are not converging; the smallest
// refinement lowers a second-order error by a third) end the control at once, as a refinement the
// work limit does not admit does.
constexpr double kRefineSafety = 1.2;
constexpr double kMinRefineFactor = 1.25;
constexpr double kMaxRefineFactor = 3.0;
constexpr double kMaxErrorRatio = 729.0;  // (kMaxRefineFactor^2)^3
constexpr double kMinEstimateDecrease = 1.25;
// Where the variance diffusion's volatility of variance exceeds kCheckedGridFromVolvol, the two
// grids of the convergence run can agree by chance while both are far from the value: their
// errors are not yet of second order and change sign from grid to grid (GARCH diffusion at xi 6,
// v0 vBar / 9, a 5-day put at K 98.72: 30 by 15 and 60 by 30 intervals agree to 0.02 bp of
// estimate where both are 12 bp off; 40 by 20 and 50 by 25 lie 3 and 5 bp from them). For a
// caller of the accuracy report a value within the tolerance is then checked on a third, coarser
// grid C0 of half the coarse intervals (C1, C2 the run's grids): with E = (4 C2 - C1) / 3 and
// E01 = (4 C1 - C0) / 3, |E - E01| / 7 measures E's error as in the strike-list pricing. That
// estimate alone overstates the error of a few values that are right (9 of 185 against the
// Monte Carlo tables, by 1.3 to 8 times the run's own estimate), so the value is judged beyond
// the tolerance only where the pair also agrees by chance: |C1 - C0| above
// kChanceAgreementRatio times |C2 - C1|, an observed order above 4, which a second-order scheme
// does not show (the put above: 13000; the overstated values: 5.5 to 58). At 256 (order 8) a
// chance agreement of ratio 77 went out as a success: xi 19.18, kappa 1.15, 60 days, the call at
// K 102.59 on 400 by 200 intervals and 200 steps, whose grids of 200 by 100 and 400 by 200 agree
// to 0.16 bp with 100 by 50 36 bp away, and whose value lay 4.3 bp below the Monte Carlo value
// (plain solves on 300 by 150 and 600 by 300: 4.7 and 1.7 bp below, not converging). The values
// of ratio 16 to 58 that were right are refined once more; against the Monte Carlo tables none of
// them became a failure value, and one that was not right came right (xi 16, v0 18 vBar, 20 days,
// K 102.71: 4.9 bp off before). The check only judges the value: it is the same value either way.
constexpr double kCheckedGridFromVolvol = 5.0;
constexpr int kMinCheckedGridIntervals = 6;
constexpr double kChanceAgreementRatio = 16.0;

// The factor by which one part of an error estimate asks its sizes to grow so that it comes within
// what the tolerance leaves it beside the other part (a quarter of the tolerance at least): safety
// times the square root of their ratio, as both parts are of second order, within
// [kMinRefineFactor, maxFactor]; 1 where the part is within it already.
double partRefineFactor(double partError, double otherError, double safety, double maxFactor) {
  const double target = std::max(0.25 * kIVErrorTolerance, kIVErrorTolerance - otherError);
  if (!(partError > target)) return 1.0;
  return std::clamp(safety * std::sqrt(partError / target), kMinRefineFactor, maxFactor);
}

// The implied volatility of a price, or 0 when none in [1e-6, 2] gives it.
double impliedVolOf(double price, double S, double K, double T, double r, double d, int isPut) {
  try {
    const ImpliedVolFunctor f{S, K, T, r, d, price, isPut};
    return brentSolve(f, 1e-6, 2.0, 1e-16);
  } catch (const std::exception&) {
    return 0.0;
  }
}

// n times factor, rounded up, at least n + 1 and at most limit.
int refinedSize(int n, double factor, int limit) {
  const double v = std::ceil(static_cast<double>(n) * factor);
  if (!(v < static_cast<double>(limit))) return limit;
  return std::max(n + 1, static_cast<int>(v));
}

void solveOnce(QelHestonVanilla& pricer, PDESolveResults& results, double& cpuTime) {
  if (robustSolveHook != nullptr) {
    robustSolveHook(pricer, cpuTime);
    return;
  }
  pricer.solve(results[0], results[1], results[2], results[3], results[4], cpuTime);
}

// Per-strike prices and implied volatilities of the last solve. A strike list of one strike makes
// a one-strike pricer, whose solve leaves the per-strike arrays empty and reports the strike
// through its summary: the interpolated price, and element 4 (the implied volatility when asked
// for, the price otherwise, as a strike list's per-strike values are).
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

// n num / den truncated toward zero, as the int expression it stands for, but computed in 64 bits
// and clamped to the int range: the ladders scale sizes that a caller may pass up to INT_MAX.
int scaledSize(int n, int num, int den) {
  const std::int64_t v = static_cast<std::int64_t>(n) * num / den;
  return static_cast<int>(std::clamp<std::int64_t>(
      v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The time steps of the first BDF re-solve: a BDF method keeps its entry NT (at least 20), any
// other comes down to a third of NT, within 20 to 50.
int timeStepsForMethod15(int methodID, int NT, int keptNT) {
  return isBdfMethod(methodID) ? std::max(20, keptNT) : std::min(50, std::max(20, NT / 3));
}

// First re-size after a negative value, shared by both pricers: the asset intervals grow from
// the entry size nsEntry towards 2 NV or 2.5 NV, capped at 400 by 160, or the variance intervals
// follow the asset intervals when these are already plentiful. The pricer's NV follows NV.
void firstResize(QelHestonVanilla& pricer, int nsEntry, int& NS, int& NV) {
  if (nsEntry < scaledSize(NV, 2, 1)) {
    NS = std::max(scaledSize(nsEntry, 4, 3), scaledSize(NV, 2, 1));
    if (NS > kFirstResizeCapNS) {
      NS = kFirstResizeCapNS;
      NV = kFirstResizeCapNV;
    }
    pricer.setNS(NS);
  } else if (nsEntry < scaledSize(NV, 5, 2)) {
    NS = std::max(scaledSize(nsEntry, 4, 3), scaledSize(NV, 5, 2));
    NV = scaledSize(NS, 2, 5);
    if (NS > kFirstResizeCapNS) {
      NS = kFirstResizeCapNS;
      NV = kFirstResizeCapNV;
    }
    pricer.setNS(NS);
  } else {
    NV = scaledSize(NS, 10, 23);
  }
  pricer.NV = NV;
}

// The first answer to a negative value: a re-solve by the most robust method, with fresh grids
// (the pricer's asset intervals pricerNS), the log-asset grid parameter of the retries, the time
// steps of timeStepsForMethod15 and the first re-size.
void startRobustResolve(QelHestonVanilla& pricer,
                        LadderState& state,
                        int pricerNS,
                        int nsEntry,
                        int& ns,
                        int& nv,
                        int& NT,
                        int& methodID,
                        int keptNT) {
  pricer.restartGrids();
  pricer.setNS(pricerNS);
  pricer.logSParam = kRetryLogSParam;
  NT = timeStepsForMethod15(methodID, NT, keptNT);
  pricer.setNT(NT);
  methodID = kMostRobustMethodID;
  pricer.methodID = kMostRobustMethodID;
  firstResize(pricer, nsEntry, ns, nv);
  state.retries = 1;
}

// The later answers to a negative value, one rung per call: the grid grows, then the variance grid
// turns more non-uniform, then the dense grids follow. Returns the form of the retry's log record,
// or nothing when the schedule is spent. The caller restarts the grids after a retry. The dense
// grids' time steps follow the pricer's method id.
std::optional<RetryForm> escalateGrids(
    QelHestonVanilla& pricer, LadderState& state, int& ns, int& nv, int& NT) {
  pricer.sConcentration = kRetrySConcentration;
  if ((ns < kMaxLadderNS || nv < kMaxLadderNV) && !state.nonUniformVGrid) {
    if (state.retries == 1) {
      ns = std::min(scaledSize(ns, 2, 1), kMaxLadderNS);
      nv = std::min(scaledSize(nv, 2, 1), kMaxLadderNV);
    } else {
      ns = std::min(scaledSize(ns, 3, 2), kMaxLadderNS);
      nv = std::min(scaledSize(nv, 3, 2), kMaxLadderNV);
    }
    pricer.NV = nv;
    pricer.setNS(ns);
    ++state.retries;
    return RetryForm::kPlain;
  }
  if (ns == kMaxLadderNS && nv == kMaxLadderNV && !state.nonUniformVGrid) {
    pricer.vGridMode = 1;
    pricer.NV = nv;
    state.nonUniformVGrid = true;
    ++state.retries;
    return RetryForm::kDenserGrid;
  }
  if (ns == kMaxLadderNS && nv <= kMaxNVBeforeDenseGrid && state.nonUniformVGrid) {
    ns = kDenseGridNS;
    nv = kDenseGridNV;
    // The pricer solves on the sizes the log reports and the caller reads back.
    pricer.NV = nv;
    NT = isAdiMethod(pricer.methodID) ? kDenseGridNTAdi : kDenseGridNTBdf;
    pricer.setNS(ns);
    pricer.setNT(NT);
    ++state.retries;
    return RetryForm::kDenserGridNTFirst;
  }
  if (ns == kDenseGridNS && state.nonUniformVGrid) {
    ns = kDensestGridNS;
    nv = kDensestGridNV;
    pricer.NV = nv;
    pricer.setNS(ns);
    ++state.retries;
    return RetryForm::kDenserGridNTFirst;
  }
  return std::nullopt;
}

// The answer to a zero value (a memory failure, or an instability on a coarse variance grid).
enum class ZeroAnswer {
  kNonUniformVGrid,  // re-solve on the more non-uniform variance grid with the memory-road sizes
  kRepeat,           // solve once more as it is
  kSpent,            // the memory retries are used up
};

ZeroAnswer answerZeroValue(QelHestonVanilla& pricer, LadderState& state, int& ns, int& nv) {
  if (!state.nonUniformVGrid) {
    if (nv < kMinNVForMemoryRoad) throw std::runtime_error(kInstabilityMessage);
    pricer.vGridMode = 1;
    state.nonUniformVGrid = true;
    ns = kMemoryRoadNS;
    nv = scaledSize(nv, 3, 4);
    pricer.NV = nv;
    pricer.setNS(kMemoryRoadNS);
    // Also restart the placement and NS0, so that run modes 4 and 5 refine this grid rather
    // than the one that failed.
    pricer.restartGrids();
    ++state.retries;
    return ZeroAnswer::kNonUniformVGrid;
  }
  if (state.memoryRetries < kMaxMemoryRetries) {
    ++state.memoryRetries;
    return ZeroAnswer::kRepeat;
  }
  return ZeroAnswer::kSpent;
}

// The answer to a failure thrown by a solve, logged to the pricing log: an instability restarts
// the ladder (a bounded number of times), an allocation failure solves again (a bounded number of
// times), anything else ends the call.
enum class FailureAnswer { kRestart, kRepeat, kGiveUp };

FailureAnswer answerFailure(const std::string& message,
                            const SolverLogRecord& rec,
                            int runMode,
                            int& instabilityCount,
                            LadderState& state) {
  std::ofstream catchLog;
  openPricingLog(catchLog);
  rec.writeCatch(catchLog, message, runMode);
  if (message == kInstabilityMessage && instabilityCount < kMaxInstabilityRestarts) {
    ++instabilityCount;
    rec.writeInstabilityRetry(catchLog, state.memoryRetries);
    return FailureAnswer::kRestart;
  }
  if (message == kAllocationMessage && state.memoryRetries < kMaxMemoryRetries) {
    ++state.memoryRetries;
    state.allocRetried = true;
    rec.writeAllocationRetry(catchLog, state.memoryRetries);
    return FailureAnswer::kRepeat;
  }
  return FailureAnswer::kGiveUp;
}

// How one start of a ladder ends.
enum class StartEnd {
  kDone,     // the attempts ran to a value (or to a give-up with a value)
  kRestart,  // an instability: the ladder starts again
  kGiveUp,   // a failure that no retry answers: the call ends with 0
};

// Runs the attempts of one start while attempt() says another one follows, each asking again for
// implied volatilities when wanted, and answers every failure they throw as answerFailure says: an
// allocation failure repeats the attempts. logCase() gives the log record with the sizes current
// when the failure arrives.
template <class Attempt, class LogCase>
StartEnd runLadderStart(const Attempt& attempt,
                        const LogCase& logCase,
                        const int& runMode,
                        int& instabilityCount,
                        LadderState& state,
                        int ivWanted,
                        double& cpuTime) {
  for (;;) {
    try {
      bool again = true;
      while (again) {
        again = attempt();
        if (ivWanted) cpuTime = -1.0;
      }
      return StartEnd::kDone;
    } catch (const std::exception& e) {
      switch (answerFailure(e.what(), logCase(), runMode, instabilityCount, state)) {
        case FailureAnswer::kRestart:
          return StartEnd::kRestart;
        case FailureAnswer::kRepeat:
          if (ivWanted) cpuTime = -1.0;
          break;
        case FailureAnswer::kGiveUp:
          return StartEnd::kGiveUp;
      }
    }
  }
}

// The sizes a start begins on: run mode 1 on a grid with more than 1.5 asset intervals per
// variance interval runs as mode 3, and modes 4 and 5 start on half the sizes (their convergence
// runs double them). Returns the entry NS, before the halving.
int enterLadderStart(int& runMode, int& ns, int& nv) {
  if (runMode == 1 && static_cast<double>(ns) / nv > 1.5) runMode = 3;
  const int nsEntry = ns;
  if (runMode == 4 || runMode == 5) {
    ns /= 2;
    nv /= 2;
  }
  return nsEntry;
}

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

  // Runs the attempts of the start (attempt() as in runLadderStart).
  template <class Attempt>
  StartEnd runAttempts(const Attempt& attempt) {
    return runLadderStart(
        attempt,
        [this] { return call_.logCase(); },
        call_.runMode,
        call_.instabilityCount,
        state_,
        call_.ivWanted,
        cpuTime_);
  }

  // Whether the next solve may run within the call's work limit (its work is counted if so).
  bool admit() { return call_.budget.admit(*pricer_); }

  void solve() { solveOnce(*pricer_, results_, cpuTime_); }

  // A positive value after grid re-solves goes to the pricing log in debug mode, or always when
  // an allocation failure was retried on the way.
  void logRepairedValue() {
    if (state_.retries > 0 && (call_.debug || state_.allocRetried)) {
      openPricingLog(log_);
      call_.logCase().writeSuccess(log_, state_.memoryRetries + state_.retries, value_);
    }
  }

  // A zero value answered by answerZeroValue, with its log records: returns -1 while a re-solve
  // follows, 0 when the memory retries are spent (writeSpent then writes the final record on the
  // opened log).
  template <class WriteSpent>
  double answerZeroValueLogged(const WriteSpent& writeSpent) {
    switch (answerZeroValue(*pricer_, state_, call_.ns, call_.nv)) {
      case ZeroAnswer::kNonUniformVGrid:
        if (call_.debug) {
          openPricingLog(log_);
          call_.logCase().writeMemoryRetry(log_);
        }
        return -1.0;
      case ZeroAnswer::kRepeat:
        return -1.0;
      case ZeroAnswer::kSpent:
        break;
    }
    openPricingLog(log_);
    writeSpent(call_.logCase());
    return 0.0;
  }

  // The retry of a negative value, on the opened log: the first one re-solves by the most robust
  // method (the pricer on pricerNS asset intervals, keptNT as in timeStepsForMethod15), the later
  // ones climb escalateGrids; each is logged in debug mode (the first after the negative-value
  // record, which shows caseValue). Returns false when the schedule is spent: the ladder then
  // writes its own give-up. The caller restarts the grids after a retry (restartAfterRetry).
  bool retryNegativeValue(double caseValue, int pricerNS, int keptNT) {
    openPricingLog(log_);
    if (state_.retries == 0) {
      if (call_.debug) call_.logCase().writeNegativeValue(log_, value_, caseValue);
      startRobustResolve(*pricer_,
                         state_,
                         pricerNS,
                         nsEntry_,
                         call_.ns,
                         call_.nv,
                         call_.NT,
                         call_.methodID,
                         keptNT);
      if (call_.debug) call_.logCase().writeRetry(log_, state_.retries, RetryForm::kPlain);
      return true;
    }
    if (const auto form = escalateGrids(*pricer_, state_, call_.ns, call_.nv, call_.NT)) {
      if (call_.debug) call_.logCase().writeRetry(log_, state_.retries, *form);
      return true;
    }
    return false;
  }

  // Fresh grids for the next solve, which runs plain (run mode 3) after a fallback or on a grid
  // too large for the extrapolated run modes.
  void restartAfterRetry() {
    pricer_->restartGrids();
    if (call_.fallback || call_.ns > kMaxExtrapolatedNS) {
      pricer_->precision = 3;
      call_.runMode = 3;
    }
  }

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
// and falls back even when the schedule is spent.
class SingleOptionStart : private LadderStart {
 public:
  SingleOptionStart(
      RobustCall& call, double K, const PriceBounds& bounds, bool keepBest, bool checkGrids)
      : LadderStart(call, K),
        K_(K),
        bounds_(bounds),
        keepBest_(keepBest),
        checkGrids_(checkGrids),
        // Per start: a restart keeps the method id and time steps its ladder came to.
        keptNT_(isBdfMethod(call.methodID) ? call.NT : 0) {}

  StartEnd run() {
    return runAttempts([this] { return attempt(); });
  }

  // The error control of the value the attempts came to (controlError). A failure a refined
  // solve throws ends the call: false, with its catch record.
  bool refine() {
    try {
      controlError();
      return true;
    } catch (const std::exception& e) {
      fail(e.what());
      return false;
    }
  }

  // What the error control found for the answer `value` that finish gave.
  void report(SingleOptionAccuracy& accuracy, double value) const {
    accuracy.withinTolerance = withinTolerance_ && value > 0.0;
    accuracy.ivError = ivError_;
  }

  // The answer of a start whose attempts ran to their end.
  double finish() {
    if (lost_) return fail(kDivergedMessage);
    if (errorStopped_) return fail(kErrorToleranceMessage);
    if (workStopped_ && best_ <= 0.0) return fail(kWorkLimitMessage);
    // A European value of the convergence run is handed out with its error estimate only: a
    // give-up keeps the answer of a solve whose value the ladder went on from, which has none.
    if (value_ == 0.0 && result_ != 0.0 && errorControlled() && !keepBest_) {
      return fail(kErrorToleranceMessage);
    }
    if (workStopped_) {
      if (call_.debug) {
        openPricingLog(log_);
        call_.logCase().writeGiveUpWithValue(log_, state_.retries, best_);
      }
    }
    // An overflowing case (rates or variances far out, say) can come through the solves as an
    // infinite or NaN price: no caller can use it, so it ends as the failure value, logged.
    if (!std::isfinite(result_)) return fail(kNonFiniteMessage);
    // A volatility was asked for and the inversion found none for a positive price (it answers
    // 0 then): the failure value, logged, never the price.
    if (call_.ivWanted && result_ == 0.0 && value_ > 0.0) return fail(kNoImpliedVolMessage);
    if (!call_.ivWanted && result_ != 0.0) {
      const LadderCase& o = call_.option;
      const double slack =
          kBoundsSlack * std::max(o.S * std::exp(-o.d * o.T), K_ * std::exp(-o.r * o.T));
      if (!(result_ >= bounds_.lo - slack && result_ <= bounds_.hi + slack)) {
        return fail(kOutsideBoundsMessage);
      }
      result_ = std::clamp(result_, bounds_.lo, bounds_.hi);
    }
    // No positive value came out (a price below what the grid resolves, clipped to 0, say) and
    // no give-up record says so: the failure value 0.0, logged like every other.
    if (result_ == 0.0 && !zeroLogged_) return fail(kNoPositiveValueMessage);
    return result_;
  }

 private:
  // One attempt: solve and answer the value; true when another attempt follows.
  bool attempt() {
    if (!admit()) {
      // The next solve would take the call beyond its work limit: the ladder ends here.
      workStopped_ = true;
      value_ = 0.0;
      return false;
    }
    solve();
    const std::valarray<double> summary = pricer_->getSummary();
    value_ = summary[2];
    const double interp = summary[1];
    if (diverged(value_) || diverged(interp)) {
      lost_ = true;
      value_ = 0.0;
      return false;
    }
    if (interp > 0.0) {
      result_ = summary[4];
      best_ = interp;
    }

    if (value_ > 0.0) {
      logRepairedValue();
      result_ = summary[4];
    } else if (value_ == 0.0) {
      value_ = answerZeroValueLogged(
          [this](const SolverLogRecord& rec) { rec.writeMemoryFinal(log_, best_); });
      if (value_ == 0.0) zeroLogged_ = true;
    } else if (value_ < 0.0) {
      answerNegativeValue(interp);
    } else {
      // A NaN value: no ladder can repair it; give up with what was had.
      value_ = 0.0;
    }
    return value_ < 0.0;
  }

  // A spent schedule gives up with the best value had, or with zero (logged) when none was.
  void answerNegativeValue(double interp) {
    if (!retryNegativeValue(value_, call_.ns, keptNT_)) {
      value_ = 0.0;
      if (best_ <= 0.0) {
        call_.logCase().writeGiveUpWithZero(log_, state_.memoryRetries + state_.retries, interp);
        zeroLogged_ = true;
      } else if (call_.debug) {
        call_.logCase().writeGiveUpWithValue(log_, state_.retries, best_);
      }
    }
    log_.flush();
    restartAfterRetry();
  }

  // A solve whose value lies far outside the no-arbitrage range (see kDivergedFactor).
  bool diverged(double x) const { return std::fabs(x) > kDivergedFactor * bounds_.hi; }

  // The failure value, with its catch record on a stream of its own.
  double fail(const char* message) {
    std::ofstream catchLog;
    openPricingLog(catchLog);
    call_.logCase().writeCatch(catchLog, message, call_.runMode);
    return 0.0;
  }

  // The error control of a European option's positive value from a convergence run (see
  // kIVErrorTolerance above; the vega of an early-exercise price says nothing of its error): the
  // grids and time steps are refined until the estimate of space and time is within the
  // tolerance. A refinement or a half-step solve the work limit does not admit, or a refinement
  // that loses the positive value, leaves errorStopped_ set (finish then gives the failure value
  // with its record), or with keepBest_ the last value that had its estimate. A value within the
  // tolerance is left as it is.
  // Whether the value comes under the error control: a European option's convergence run.
  bool errorControlled() const { return call_.runMode == 5 && call_.option.EuroAmer == 0; }

  void controlError() {
    const LadderCase& o = call_.option;
    double lastEstimate = HUGE_VAL;  // the last spatial estimate that asked for a refinement
    double lastTotal = HUGE_VAL;     // the last estimate of space and time that did
    for (;;) {
      if (lost_ || workStopped_ || !(value_ > 0.0) || !errorControlled()) return;
      const double coarse = pricer_->convCoarsePrice;
      const double fine = pricer_->convFinePrice;
      if (!(coarse > 0.0 && fine > 0.0)) return;
      double sigma =
          call_.ivWanted ? result_ : impliedVolOf(value_, o.S, K_, o.T, o.r, o.d, o.CallPut);
      if (!(sigma > 0.0)) sigma = std::sqrt(std::max(pricer_->v0, pricer_->vL));
      const double estimate =
          ivErrorOfPriceError((fine - coarse) / 3.0, o.S, K_, o.r, o.d, sigma, o.T);
      ivError_ = estimate;
      double spaceFactor = 1.0, timeFactor = 1.0;
      if (estimate <= kIVErrorTolerance) {
        // The grids are fine enough: what is left is the time error, which both grids share.
        // A single time step has no half to compare with: it is refined first.
        if (call_.NT < 2) {
          timeFactor = kMaxRefineFactor;
        } else {
          double timeError = HUGE_VAL;
          if (!timeErrorOf(coarse, sigma, timeError)) {
            errorStopped_ = !keepBest_;
            return;
          }
          const double total = estimate + timeError;
          ivError_ = total;
          if (total <= kIVErrorTolerance) {
            withinTolerance_ = coarserGridAgrees(coarse, fine, sigma, timeError);
            if (withinTolerance_) return;
            // The run's grids agreed by chance: the third grid's estimate asks for the
            // refinement, once (a finer pair that agrees by chance again gives up).
            const double third = ivError_ - timeError;
            if (!(third * kMinEstimateDecrease <= lastEstimate) || chanceRefined_) {
              errorStopped_ = !keepBest_;
              return;
            }
            chanceRefined_ = true;
            lastEstimate = third;
            spaceFactor = partRefineFactor(third, timeError, kRefineSafety, kMaxRefineFactor);
            timeFactor = 1.0;
          } else {
            if (!(timeError <= kMaxErrorRatio * kIVErrorTolerance) ||
                !(total * kMinEstimateDecrease <= lastTotal)) {
              errorStopped_ = !keepBest_;
              return;
            }
            lastTotal = total;
            timeFactor = partRefineFactor(timeError, estimate, kRefineSafety, kMaxRefineFactor);
            spaceFactor = partRefineFactor(
                estimate, timeError / (timeFactor * timeFactor), kRefineSafety, kMaxRefineFactor);
          }
        }
      } else {
        const double ratio = estimate / kIVErrorTolerance;
        if (!(ratio <= kMaxErrorRatio) || !(estimate * kMinEstimateDecrease <= lastEstimate)) {
          errorStopped_ = !keepBest_;
          return;
        }
        lastEstimate = estimate;
        spaceFactor = partRefineFactor(estimate, 0.0, kRefineSafety, kMaxRefineFactor);
        // The time steps keep their share of the error.
        timeFactor = spaceFactor;
      }
      // The convergence run doubles the asset and variance intervals of its coarse grid.
      if (spaceFactor > 1.0) {
        call_.ns = refinedSize(call_.ns, spaceFactor, kMaxAssetIntervals / 2);
        call_.nv = refinedSize(call_.nv, spaceFactor, kMaxVarianceIntervals / 2);
      }
      if (timeFactor > 1.0) call_.NT = refinedSize(call_.NT, timeFactor, kMaxTimeSteps);
      pricer_->NV = call_.nv;
      pricer_->setNS(call_.ns);
      pricer_->setNT(call_.NT);
      // Fresh placements on the new sizes (the convergence run refines NS0, set here from NS).
      pricer_->restartGrids();
      if (!admit()) {
        errorStopped_ = !keepBest_;
        return;
      }
      if (call_.ivWanted) cpuTime_ = -1.0;
      solve();
      const std::valarray<double> summary = pricer_->getSummary();
      const double value = summary[2];
      const double interp = summary[1];
      if (diverged(value) || diverged(interp) || !(value > 0.0) || !(interp > 0.0)) {
        errorStopped_ = !keepBest_;
        return;
      }
      value_ = value;
      result_ = summary[4];
      best_ = interp;
    }
  }

  // Whether the value within the tolerance by the convergence run's estimate (its coarse and fine
  // prices, its time part timeError) is not judged beyond it by the third grid
  // (kCheckedGridFromVolvol); ivError_ becomes the third grid's estimate where it is. True
  // without the check (not asked for, or a volatility of variance at which the grids are of
  // second order) and where no third grid can be laid out or solved within the work limit (the
  // check adds to the estimate, never takes from it). The pricer is left on the run's sizes and
  // mode, with fresh placements.
  bool coarserGridAgrees(double coarse, double fine, double sigma, double timeError) {
    const LadderCase& o = call_.option;
    if (!checkGrids_ || o.params[5] == 0.0 || !(o.params[0] > kCheckedGridFromVolvol)) return true;
    const int ns = call_.ns, nv = call_.nv;
    if (ns < 2 * kMinCheckedGridIntervals || nv < 2 * kMinCheckedGridIntervals) return true;
    const int runMode = pricer_->precision;
    pricer_->NV = nv / 2;
    pricer_->setNS(ns / 2);
    pricer_->precision = 3;
    pricer_->restartGrids();
    double coarser = 0.0;
    if (admit()) {
      try {
        double cpuTime = 0.0;
        solveOnce(*pricer_, results_, cpuTime);
        coarser = pricer_->getSummary()[2];
      } catch (const std::exception&) {
        coarser = 0.0;  // no third grid: nothing to judge the value by
      }
    }
    pricer_->precision = runMode;
    pricer_->NV = nv;
    pricer_->setNS(ns);
    pricer_->restartGrids();
    if (!(coarser > 0.0) || diverged(coarser)) return true;
    const double e01 = (4.0 * coarse - coarser) / 3.0;
    const double third = ivErrorOfPriceError((value_ - e01) / 7.0, o.S, K_, o.r, o.d, sigma, o.T);
    const bool byChance =
        std::fabs(coarse - coarser) > kChanceAgreementRatio * std::fabs(fine - coarse);
    if (byChance && !(third + timeError <= kIVErrorTolerance)) {
      ivError_ = std::max(ivError_, third + timeError);
      return false;
    }
    return true;
  }

  // The time error of the convergence run's value, in implied volatility at sigma: its coarse grid
  // solved plainly with half the time steps (Ct) against its coarse price C1. For a scheme of time
  // order q the error of NT steps is (Ct - C1) / (r^q - 1), r the ratio of the step counts, on
  // either grid alike, and so in the value extrapolated from them (NT at least 2). False where
  // the work limit admits no such solve or it gives no finite price. The pricer is left on the
  // run's sizes and mode, with fresh placements.
  bool timeErrorOf(double coarse, double sigma, double& timeError) {
    const int NT = call_.NT;
    const int halfNT = NT / 2;
    const int runMode = pricer_->precision;
    pricer_->restartGrids();
    pricer_->precision = 3;
    pricer_->setNT(halfNT);
    const bool admitted = admit();
    double half = HUGE_VAL;
    if (admitted) {
      double cpuTime = 0.0;
      solveOnce(*pricer_, results_, cpuTime);
      half = pricer_->getSummary()[2];
    }
    pricer_->precision = runMode;
    pricer_->setNT(NT);
    pricer_->restartGrids();
    if (!admitted || !std::isfinite(half) || diverged(half)) return false;
    const double stepRatio = static_cast<double>(NT) / halfNT;
    const double divisor = std::pow(stepRatio, richardsonTimeOrder(pricer_->methodID)) - 1.0;
    const LadderCase& o = call_.option;
    timeError = ivErrorOfPriceError((half - coarse) / divisor, o.S, K_, o.r, o.d, sigma, o.T);
    return !std::isnan(timeError);
  }

  const double K_;
  const PriceBounds& bounds_;
  const bool keepBest_;    // the error control keeps its last value where it cannot go on
  const bool checkGrids_;  // a value within the tolerance is checked on a third grid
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
  bool chanceRefined_ = false;  // the third grid sent the value to a finer grid once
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
                  int keptNT)
      : LadderStart(call, strikes, stripMode != 0, p),
        passes_(passes),
        stripMode_(stripMode),
        keptNT_(keptNT) {}

  StartEnd run() {
    return runAttempts([this] { return attempt(); });
  }

  // The answer of a start whose attempts ran to their end: the last solve's IVs, or after a
  // give-up those of the last all-positive pass.
  double finish(std::vector<double>& strikeIVs) {
    std::valarray<double> ivs = passes_.savedIVs;
    if (value_ != 0.0) {
      std::valarray<double> prices;
      perStrikeValues(*pricer_, passes_.n, prices, ivs);
    }
    strikeIVs.assign(std::begin(ivs), std::end(ivs));
    return value_;
  }

 private:
  // One attempt: solve and answer the value; true when another attempt follows.
  bool attempt() {
    if (!admit()) {
      stopAtWorkLimit();
      return false;
    }
    solve();
    value_ = pricer_->getSummary()[2];
    notePass();

    if (value_ > 0.0) {
      logRepairedValue();
      return false;
    }
    if (value_ < 0.0 && !answerNegativeValue()) return false;
    if (value_ == 0.0) {
      value_ = answerZeroValueLogged(
          [this](const SolverLogRecord& rec) { rec.writeMemoryFinalNoValue(log_); });
    } else if (!(value_ < 0.0)) {
      // A NaN value: no ladder can repair it; give up with what was had.
      value_ = 0.0;
    }
    return value_ < 0.0;
  }

  // The work limit ends the ladder as a spent schedule does, without the zero road.
  void stopAtWorkLimit() {
    value_ = 0.0;
    openPricingLog(log_);
    if (!passes_.havePositivePass) {
      call_.logCase().writeCatch(log_, kWorkLimitMessage, call_.runMode);
    } else if (call_.debug) {
      call_.logCase().writeGiveUpWithValues(log_, state_.retries);
    }
    log_.flush();
  }

  // Takes in the per-strike prices and IVs of the solve just made.
  void notePass() {
    std::valarray<double> lastIVs;
    perStrikeValues(*pricer_, passes_.n, passes_.strikePrices, lastIVs);
    bool allPositive = true;
    for (double price : passes_.strikePrices) {
      if (!(price > 0.0)) allPositive = false;
      if (price < passes_.minValue) passes_.minValue = price;
    }
    if (allPositive) {
      passes_.savedIVs = lastIVs;
      passes_.havePositivePass = true;
    }
  }

  // Returns true while a retry follows. When the schedule is spent the answer is what the passes
  // had: solving the same grid again (the zero road's repeats) would only give the same negative
  // value again.
  bool answerNegativeValue() {
    if (retryNegativeValue(passes_.minValue, stripMode_ == 2 ? nsEntry_ : call_.ns, keptNT_)) {
      restartAfterRetry();
      return true;
    }
    if (!passes_.havePositivePass) {
      call_.logCase().writeGiveUpWithZero(
          log_, state_.memoryRetries + state_.retries, passes_.minValue);
    } else if (call_.debug) {
      call_.logCase().writeGiveUpWithValues(log_, state_.retries);
    }
    log_.flush();
    value_ = 0.0;
    return false;
  }

  StrikeListPasses& passes_;
  const int stripMode_;
  const int keptNT_;
};

// The answer to a Bermudan option, which neither pricer is given exercise dates for: the
// failure value, with its catch record, before anything is solved.
double refuseWithoutExerciseDates(const SolverLogRecord& rec, int runMode) {
  std::ofstream log;
  openPricingLog(log);
  rec.writeCatch(log, kNoExerciseDatesMessage, runMode);
  return 0.0;
}

}  // namespace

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
  if (accuracy != nullptr) {
    *accuracy = SingleOptionAccuracy{};
    // A scripted solve (the test seam) has no convergence run to estimate from, and the vega of
    // an early-exercise price says nothing of its error.
    accuracy->controlled =
        *precision == 5 && EuroAmer == 0 && ivWanted != 0 && robustSolveHook == nullptr;
  }
  if (EuroAmer == 2) {
    return refuseWithoutExerciseDates(
        SolverLogRecord::ofCase(
            calcIdNow(), S, K, T, r, d, v0, vL, theta, volvol, rho, *NS, *NV, NT, CallPut, 2),
        *precision);
  }
  // On the expiry day the price is the exercise value, which every solver gives exactly; out of
  // the money that is 0, which the ladder below would read as a failed solve, retry and log. No
  // volatility is implied on that day: that request goes the solvers' way (0.0, logged).
  if (T == 0.0 && ivWanted == 0) return CallPut == 0 ? std::max(S - K, 0.0) : std::max(K - S, 0.0);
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
  const PriceBounds bounds = noArbitrageBounds(S, K, T, r, d, CallPut, EuroAmer);
  for (;;) {  // one turn per start; an instability restarts here
    // Every controlled value is checked on the third grid where the run's grids can agree by
    // chance (kCheckedGridFromVolvol): the exported pricer's as well as the objectives'.
    SingleOptionStart start(call, K, bounds, keepBest, true);
    const StartEnd outcome = start.run();
    if (outcome == StartEnd::kRestart) continue;
    if (outcome == StartEnd::kGiveUp) return 0.0;
    if (!start.refine()) return 0.0;
    const double value = start.finish();
    if (accuracy != nullptr) start.report(*accuracy, value);
    return value;
  }
}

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
  if (EuroAmer == 2) {
    return refuseWithoutExerciseDates(SolverLogRecord::ofCase(calcIdNow(),
                                                              S,
                                                              0.0,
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
                                                              NT,
                                                              CallPut,
                                                              2,
                                                              /*hasStrike=*/false),
                                      *precision);
  }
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
  StrikeListPasses passes(strikes.size());
  const int keptNT = isBdfMethod(methodID) ? NT : 0;
  for (;;) {  // one turn per start; an instability restarts here
    StrikeListStart start(call, passes, strikes, stripMode, p, keptNT);
    const StartEnd outcome = start.run();
    if (outcome == StartEnd::kRestart) continue;
    if (outcome == StartEnd::kGiveUp) return 0.0;
    return start.finish(strikeIVs);
  }
}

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
constexpr double kThirdGridGateBand = 0.5;
// The coarser grid of the third estimate has at least this many intervals in each direction.
constexpr int kMinCoarserIntervals = 6;
// (With an odd NT the half has NT / 2 steps: the extrapolations divide by q^2 - 1 for the actual
// ratio q of the step counts, 3 for an even NT.)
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
  double reference = 0.0;
  double ivError = HUGE_VAL;     // the largest estimate over the strikes, of ivs
  double spaceError = HUGE_VAL;  // its largest spatial part
  double timeError = HUGE_VAL;   // its largest time part
};

// The coarse and fine prices of the convergence run, strike by strike (a strike list of one
// strike makes a one-strike pricer, which keeps them as single values).
bool convergencePrices(const QelHestonVanilla& pricer,
                       std::size_t n,
                       std::valarray<double>& coarse,
                       std::valarray<double>& fine) {
  if (!pricer.convTwoGrids) return false;
  if (pricer.multiStrike) {
    coarse = pricer.convCoarsePrices;
    fine = pricer.convFinePrices;
  } else {
    coarse = std::valarray<double>(pricer.convCoarsePrice, 1);
    fine = std::valarray<double>(pricer.convFinePrice, 1);
  }
  return coarse.size() == n && fine.size() == n;
}

// The implied volatility of a strike-list price as the pricer inverts it (a put at or below the
// spot, a call above), 0 where the bracket holds none.
double strikeListIV(const LadderCase& c, double K, double price) {
  const ImpliedVolFunctor f{c.S, K, c.T, c.r, c.d, price, K <= c.S ? 1 : 0};
  try {
    return brentSolve(f, 1e-6, 2.0, 1e-16);
  } catch (const std::runtime_error&) {
    return 0.0;
  }
}

// The weight of the third grid's estimate, 0 to 1 (see kThirdGridFromVolOfVar).
double thirdGridWeight(const LadderCase& c, double p) {
  const double v = std::max(c.params[1], c.params[2]);
  const double volOfVar = p == 1.0 ? c.params[0] : c.params[0] * std::pow(v, p - 1.0);
  if (!(volOfVar > kThirdGridFromVolOfVar)) return 0.0;
  return std::min(
      1.0, (volOfVar - kThirdGridFromVolOfVar) / (kThirdGridFullVolOfVar - kThirdGridFromVolOfVar));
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
  constexpr double kThirdOrderDivisor = 7.0;
  if (!(p < 1.0)) return kThirdOrderDivisor;
  const double coarseStep = coarse - coarser, fineStep = fine - coarse;
  // Differences of opposite signs (or none) say nothing of the order: the strike sits where the
  // error changes sign across the strikes.
  if (!(coarseStep * fineStep > 0.0)) return kThirdOrderDivisor;
  const double r = coarseStep / fineStep;
  if (!(r > kFirstOrderRatio)) return 1.0;
  if (!(r < kSecondOrderRatio)) return kThirdOrderDivisor;
  return std::pow(kThirdOrderDivisor,
                  (r - kFirstOrderRatio) / (kSecondOrderRatio - kFirstOrderRatio));
}

void coarserGridSpaceErrors(const LadderCase& c,
                            const std::vector<double>& strikes,
                            int ns,
                            int nv,
                            int NT,
                            int methodID,
                            double p,
                            double weight,
                            WorkBudget& budget,
                            const std::valarray<double>& coarse,
                            const std::valarray<double>& fine,
                            const std::valarray<double>& ivs,
                            const std::vector<double>& fineError,
                            const std::vector<char>& negligible,
                            std::vector<double>& space,
                            int& solves) {
  const std::size_t n = strikes.size();
  std::valarray<double> coarser, coarserIVs;
  bool solved = false;
  if (ns >= 2 * kMinCoarserIntervals && nv >= 2 * kMinCoarserIntervals) {
    const auto pricer = makeLadderPricer(c, strikes, ns / 2, nv / 2, NT, 5, methodID, false, p);
    pricer->precision = 3;
    if (budget.admit(*pricer)) {
      try {
        PDESolveResults results;
        double cpuTime = 0.0;
        pricer->solve(results[0], results[1], results[2], results[3], results[4], cpuTime);
        ++solves;
        perStrikeValues(*pricer, n, coarser, coarserIVs);
        solved = coarser.size() == n;
      } catch (const std::exception&) {
        // No third grid: the strikes count the fine grid's whole error below.
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (negligible[i]) continue;
    double part = fineError[i];
    if (solved) {
      const double coarserIV = strikeListIV(c, strikes[i], (4.0 * coarse[i] - coarser[i]) / 3.0);
      if (coarserIV > 1e-6 && coarserIV < 2.0) {
        part =
            std::fabs(ivs[i] - coarserIV) / coarserGridDivisor(p, coarser[i], coarse[i], fine[i]);
      }
    }
    space[i] = std::max(space[i], weight * part);
  }
}

// The share of the fine grid's error that E keeps at a strike whose out-of-the-money price is
// `price` (see kWingShareBand).
double spaceShare(double price, double S) {
  const double x = price / (kWingPriceOverSpot * S);
  if (!(x < 1.0)) return kSpaceShare;
  if (!(x > 1.0 / kWingShareBand)) return kWingSpaceShare;
  return kSpaceShare *
         std::pow(kWingSpaceShare / kSpaceShare, -std::log(x) / std::log(kWingShareBand));
}

// Handing over from one set of values to a better one (E to E', E' to E'', a pass to the finer
// pass it asked for) happens where the first's estimate crosses the tolerance; a switch there
// would make the values step by the first's whole error between neighbouring parameters (the
// calibration's finite-difference Jacobian cannot survive that). The values are blended instead,
// (1 - w) first + w second, the blend's estimate of a strike being (1 - w) a + w b of the two
// estimates a and b. w is 0 where the first's estimate is at the tolerance, 1 from kBlendBand
// tolerances beyond it, and in between at least the weight that brings each strike within the
// tolerance, (a - tol) / (a - b), or 1 where the second is not within it.
//
// Within a pass the second values are the first ones with a time correction, which is small
// where a and b are close, so that the weight's step at a = b = tol is a step of nothing. Between
// passes that does not hold: there b is taken as no more than kBlendTarget tolerances, which
// keeps the weight continuous where the finer pass's estimate reaches the tolerance. The blend's
// estimate can then exceed the tolerance, by at most 0.16 of it (with a the first's estimate over
// the tolerance, (a - 1) min(0.2 / (a - 0.8), 2 - a), largest at a = 1.8); the pass the
// refinements ended on met the tolerance, and that is what counts a strike list within it.
constexpr double kBlendBand = 1.0;
constexpr double kBlendTarget = 0.8;
// The least weight aims this little below the tolerance, so that rounding cannot leave the blend
// a hair beyond it (and the refinements nothing to grow by).
constexpr double kBlendAim = (1.0 - 1e-9) * kIVErrorTolerance;
double blendWeight(const std::vector<double>& a, const std::vector<double>& b, double target) {
  double worst = 0.0, least = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, a[i]);
    if (!(a[i] > kIVErrorTolerance)) continue;
    const double second = std::max(0.0, std::min(b[i], target * kBlendAim));
    least = std::max(least, (a[i] - kBlendAim) / (a[i] - second));
  }
  const double ramp = (worst / kIVErrorTolerance - 1.0) / kBlendBand;
  return std::min(1.0, std::max({0.0, ramp, least}));
}

std::vector<double> blendedErrors(const std::vector<double>& a,
                                  const std::vector<double>& b,
                                  double w) {
  std::vector<double> e(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) e[i] = (1.0 - w) * a[i] + w * b[i];
  return e;
}

double largest(const std::vector<double>& v) {
  return v.empty() ? HUGE_VAL : *std::max_element(v.begin(), v.end());
}

ControlledPass controlledPass(const LadderCase& c,
                              const std::vector<double>& strikes,
                              int ns,
                              int nv,
                              int NT,
                              int methodID,
                              double p,
                              bool acceptNegligible,
                              WorkBudget& budget) {
  ControlledPass pass;
  pass.ns = ns;
  pass.nv = nv;
  pass.NT = NT;
  const std::size_t n = strikes.size();
  // The strip flag only moves the reported value: without it the convergence run always solves
  // its fine grid when the coarse prices are positive, and the estimate judges the values.
  const auto pricer = makeLadderPricer(c, strikes, ns, nv, NT, 5, methodID, false, p);
  const int halfNT = std::max(1, NT / 2);
  const double halfRatio = static_cast<double>(NT) / halfNT;
  const double halfDivisor = halfRatio * halfRatio - 1.0;
  const auto timePricer = makeLadderPricer(c, strikes, ns, nv, halfNT, 5, methodID, false, p);
  timePricer->precision = 3;
  if (!budget.admit(*pricer)) return pass;
  if (!budget.admit(*timePricer)) return pass;
  pass.admitted = true;

  PDESolveResults results;
  double cpuTime = -1.0;
  pricer->solve(results[0], results[1], results[2], results[3], results[4], cpuTime);
  ++pass.solves;
  std::valarray<double> prices, ivs, coarse, fine;
  perStrikeValues(*pricer, n, prices, ivs);
  if (!convergencePrices(*pricer, n, coarse, fine) || prices.size() != n || ivs.size() != n) {
    return pass;
  }
  cpuTime = 0.0;
  timePricer->solve(results[0], results[1], results[2], results[3], results[4], cpuTime);
  ++pass.solves;
  std::valarray<double> timePrices, timeIVs;
  perStrikeValues(*timePricer, n, timePrices, timeIVs);
  if (timePrices.size() != n) return pass;

  std::vector<double> space(n), time(n), fineError(n);
  double worst = 0.0, fineGridWorst = 0.0;
  pass.negligible.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // The half-step solve only measures the time error: a negative price there is a large time
    // error, not an unsound value.
    const bool positive =
        coarse[i] > 0.0 && fine[i] > 0.0 && prices[i] > 0.0 && ivs[i] > 1e-6 && ivs[i] < 2.0;
    if (!positive) {
      if (pass.negligibleCount == 0) {
        pass.unsoundInTime = std::fabs(timePrices[i] - coarse[i]) > std::fabs(fine[i] - coarse[i]);
      }
      const double size =
          std::max({std::fabs(coarse[i]), std::fabs(fine[i]), std::fabs(prices[i])});
      if (!acceptNegligible || !(size < kNegligiblePriceOverSpot * c.S)) return pass;
      pass.negligible[i] = 1;
      ++pass.negligibleCount;
      ivs[i] = 0.0;
      continue;
    }
    fineError[i] =
        ivErrorOfPriceError((fine[i] - coarse[i]) / 3.0, c.S, strikes[i], c.r, c.d, ivs[i], c.T);
    space[i] = spaceShare(prices[i], c.S) * fineError[i];
    time[i] = ivErrorOfPriceError(
        (timePrices[i] - coarse[i]) / halfDivisor, c.S, strikes[i], c.r, c.d, ivs[i], c.T);
    if (!std::isfinite(fineError[i] + time[i])) return pass;
    fineGridWorst = std::max(fineGridWorst, fineError[i] + time[i]);
  }
  if (pass.negligibleCount == static_cast<int>(n)) return pass;
  const std::vector<char>& skip = pass.negligible;
  // Where even the fine grid's own error leaves every strike within the tolerance, E (more
  // accurate than the fine grid) is too. Elsewhere the shares above are only what E keeps at the
  // points they were measured at; a coarser grid of half the intervals measures what E keeps here.
  // It is weighed in over kThirdGridGateBand tolerances of the fine grid's error beyond the
  // tolerance, so that the estimate does not step where the fine grid's error crosses it.
  const double gate = std::min(1.0, (fineGridWorst / kIVErrorTolerance - 1.0) / kThirdGridGateBand);
  const double weight = gate > 0.0 ? gate * thirdGridWeight(c, p) : 0.0;
  if (weight > 0.0) {
    coarserGridSpaceErrors(c,
                           strikes,
                           ns,
                           nv,
                           NT,
                           methodID,
                           p,
                           weight,
                           budget,
                           coarse,
                           fine,
                           ivs,
                           fineError,
                           skip,
                           space,
                           pass.solves);
  }
  std::vector<double> errorE(n), errorCorrected(n);
  for (std::size_t i = 0; i < n; ++i) {
    errorE[i] = space[i] + time[i];
    errorCorrected[i] = space[i] + kTimeShare * time[i];
    worst = std::max(worst, errorE[i]);
  }
  pass.reference = pricer->getSummary()[2] > 0.0 ? pricer->getSummary()[2] : prices[0];
  if (worst <= kIVErrorTolerance) {
    pass.sound = true;
    pass.ivs.assign(std::begin(ivs), std::end(ivs));
    pass.strikeErrors = std::move(errorE);
    pass.ivError = worst;
    pass.spaceError = *std::max_element(space.begin(), space.end());
    pass.timeError = *std::max_element(time.begin(), time.end());
    return pass;
  }
  // The time error extrapolated away: E', blended from E (see blendWeight).
  const double u = blendWeight(errorE, errorCorrected, 1.0);
  std::vector<double> corrected(n), timeCorrection(n);
  double worstSpace = 0.0, worstTime = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (skip[i]) continue;
    timeCorrection[i] = u * (coarse[i] - timePrices[i]) / halfDivisor;
    corrected[i] = strikeListIV(c, strikes[i], prices[i] + timeCorrection[i]);
    if (!(corrected[i] > 1e-6 && corrected[i] < 2.0)) return pass;
    worstSpace = std::max(worstSpace, space[i]);
    worstTime = std::max(worstTime, (1.0 - u * (1.0 - kTimeShare)) * time[i]);
  }
  std::vector<double> errorBlend = blendedErrors(errorE, errorCorrected, u);
  const double worstCorrected = largest(errorBlend);
  pass.sound = true;
  pass.ivs = std::move(corrected);
  pass.strikeErrors = errorBlend;
  pass.ivError = worstCorrected;
  pass.spaceError = worstSpace;
  pass.timeError = worstTime;
  // Where the spatial part alone is beyond the tolerance, no time correction brings the pass
  // within it; up to kBlendBand beyond, the corrected values still set where the next pass's
  // values take over (blendWeight), and for that they must be the best this grid gives.
  if (worstCorrected <= kIVErrorTolerance || worstSpace >= (1.0 + kBlendBand) * kIVErrorTolerance) {
    return pass;
  }

  // The time part is what leaves the estimate beyond the tolerance: one more coarse solve with
  // more time steps (a fraction of refining the convergence run's two grids) measures what the
  // first extrapolation left, and extrapolates again from the finer pair.
  const int extraNT = static_cast<int>(std::min(std::ceil(kExtraTimeStepFactor * NT), 1e9));
  const double extraRatio = static_cast<double>(extraNT) / NT;
  const double extraDivisor = extraRatio * extraRatio - 1.0;
  const double extraShare = kExtraTimeSafety / (extraRatio * extraRatio * extraRatio - 1.0);
  const auto finePricer = makeLadderPricer(c, strikes, ns, nv, extraNT, 5, methodID, false, p);
  finePricer->precision = 3;
  if (!budget.admit(*finePricer)) return pass;
  cpuTime = 0.0;
  finePricer->solve(results[0], results[1], results[2], results[3], results[4], cpuTime);
  ++pass.solves;
  std::valarray<double> finePrices, fineIVs;
  perStrikeValues(*finePricer, n, finePrices, fineIVs);
  if (finePrices.size() != n) return pass;
  std::vector<double> secondCorrection(n), errorTwice(n), left(n);
  double worstTwice = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (skip[i]) continue;
    if (!(finePrices[i] > 0.0)) return pass;
    const double first = coarse[i] + (coarse[i] - timePrices[i]) / halfDivisor;
    const double second = finePrices[i] + (finePrices[i] - coarse[i]) / extraDivisor;
    secondCorrection[i] = second - coarse[i];
    left[i] =
        extraShare * ivErrorOfPriceError(second - first, c.S, strikes[i], c.r, c.d, ivs[i], c.T);
    if (!std::isfinite(left[i])) return pass;
    errorTwice[i] = space[i] + left[i];
    worstTwice = std::max(worstTwice, errorTwice[i]);
  }
  if (!(worstTwice < worstCorrected)) return pass;
  // E'' blended from the E' above.
  const double t = blendWeight(errorBlend, errorTwice, 1.0);
  std::vector<double> twice(n);
  double worstTwiceTime = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (skip[i]) continue;
    twice[i] = strikeListIV(
        c, strikes[i], prices[i] + (1.0 - t) * timeCorrection[i] + t * secondCorrection[i]);
    if (!(twice[i] > 1e-6 && twice[i] < 2.0)) return pass;
    worstTwiceTime = std::max(worstTwiceTime, (1.0 - t) * (errorBlend[i] - space[i]) + t * left[i]);
  }
  pass.ivs = std::move(twice);
  pass.strikeErrors = blendedErrors(errorBlend, errorTwice, t);
  pass.ivError = largest(pass.strikeErrors);
  pass.timeError = worstTwiceTime;
  return pass;
}

// The strike-list refinements grow each dimension by partRefineFactor with this safety.
constexpr double kListRefineSafety = 1.05;
double refineFactor(double partError, double otherError, double maxFactor) {
  return partRefineFactor(partError, otherError, kListRefineSafety, maxFactor);
}

int grown(int n, double factor) { return static_cast<int>(std::min(std::ceil(n * factor), 1e6)); }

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
  const auto ladder = [&](std::int64_t limit) {
    return calcVanillaPDEStrikesWithRetriesWithin(limit,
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
  };
  // A scripted solve (the test seam) has no convergence run to estimate from. Early exercise is
  // not controlled: the European vega says nothing bounded about an American value's error, and
  // the controlled passes price the European strike list (puts below the spot, calls above it).
  if (*precision != 5 || ivWanted == 0 || strikes.empty() || robustSolveHook != nullptr ||
      *NS < 2 || *NV < 2 || NT < 2 || EuroAmer != 0 || CallPut != 1) {
    return ladder(workLimit);
  }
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
  // The convergence run's coarse grid is half the sizes asked for.
  int ns = *NS / 2, nv = *NV / 2, nt = NT;
  ControlledPass best;
  // The sound passes in order, up to the best: the values handed out are blended along them.
  std::vector<ControlledPass> sound;
  try {
    // The refinements count from the first sound pass; the unsound passes before it have their
    // own limit.
    int refinements = 0, unsoundRounds = 0;
    // Negligible strikes (kNegligiblePriceOverSpot) are taken from the pass on which the unsound
    // passes would end the control, and on every pass after it.
    bool acceptNegligible = false;
    for (;;) {
      acceptNegligible =
          acceptNegligible || (!best.sound && unsoundRounds >= kMaxUnsoundRefinements);
      const ControlledPass pass =
          controlledPass(option, strikes, ns, nv, nt, methodID, p, acceptNegligible, budget);
      if (!pass.admitted) break;
      accuracy.solves += pass.solves;
      if (pass.sound) sound.push_back(pass);
      if (pass.sound && pass.ivError < best.ivError) best = pass;
      if (pass.sound && pass.ivError <= kIVErrorTolerance) break;
      if (!best.sound ? ++unsoundRounds > kMaxUnsoundRefinements
                      : ++refinements > kMaxRefinements) {
        break;
      }
      double spaceFactor = kUnsoundSpaceFactor, timeFactor = 1.0;
      if (!pass.sound && pass.unsoundInTime) {
        spaceFactor = 1.0;
        timeFactor = kUnsoundTimeFactor;
      } else if (pass.sound) {
        // The larger part first; the other then gets what the tolerance leaves it.
        if (pass.timeError >= pass.spaceError) {
          timeFactor = refineFactor(pass.timeError, pass.spaceError, kMaxTimeFactor);
          spaceFactor = refineFactor(
              pass.spaceError, pass.timeError / (timeFactor * timeFactor), kMaxSpaceFactor);
        } else {
          spaceFactor = refineFactor(pass.spaceError, pass.timeError, kMaxSpaceFactor);
          timeFactor = refineFactor(
              pass.timeError, pass.spaceError / (spaceFactor * spaceFactor), kMaxTimeFactor);
        }
      }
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
    // (and logs) the failure below.
  }
  if (best.sound) {
    // From the best pass back to the first sound one, each pass hands over to what follows it.
    std::size_t b = 0;
    for (std::size_t j = 0; j < sound.size(); ++j) {
      if (sound[j].ivError == best.ivError) {
        b = j;
        break;
      }
    }
    std::vector<double> values = sound[b].ivs, errors = sound[b].strikeErrors;
    for (std::size_t j = b; j-- > 0;) {
      // A pass that left other strikes without a value has nothing to blend at them.
      if (sound[j].negligible != sound[b].negligible) break;
      const double w = blendWeight(sound[j].strikeErrors, errors, kBlendTarget);
      for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = (1.0 - w) * sound[j].ivs[i] + w * values[i];
      }
      errors = blendedErrors(sound[j].strikeErrors, errors, w);
    }
    strikeIVs = values;
    *NS = 2 * best.ns;
    *NV = 2 * best.nv;
    accuracy.ivError = largest(errors);
    accuracy.withinTolerance = best.ivError <= kIVErrorTolerance && best.negligibleCount == 0;
    return best.reference;
  }
  // No pass was sound at the quoted strikes: the retry ladder, whose values carry no estimate.
  return ladder(workLimit);
}

}  // namespace serivane
