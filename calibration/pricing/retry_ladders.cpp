#include "calibration/pricing/retry_ladders.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "calibration/pricing/robust_pricers.h"
#include "calibration/pricing/single_option_control.h"
#include "core/black_scholes.h"
#include "core/failure_messages.h"
#include "pde2d/solver_methods.h"
#include "pde2d/sparse_lu.h"

namespace serivane {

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

// A price outside its bounds by at most this fraction of the larger of the discounted spot and
// strike is the grid's error at the bound (a deep in-the-money put on 60 by 30 intervals and 30
// steps comes out 1.4e-4 below its discounted intrinsic value on a strike of 100; the spot 1e-323
// puts 7e-6 above the discounted strike) or rounding, and is clipped to the bound; a price further
// out is the failure value.
constexpr double kBoundsSlack = 1e-5;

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

}  // namespace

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

double refuseWithoutExerciseDates(const RobustCall& call) {
  std::ofstream log;
  openPricingLog(log);
  call.caseRecord.writeCatch(log, kNoExerciseDatesMessage, call.runMode);
  return 0.0;
}

// ---- LadderStart ----

int LadderStart::enterLadderStart(int& runMode, int& ns, int& nv) {
  if (runMode == 1 && static_cast<double>(ns) / nv > 1.5) runMode = 3;
  const int nsEntry = ns;
  if (runMode == 4 || runMode == 5) {
    ns /= 2;
    nv /= 2;
  }
  return nsEntry;
}

StartEnd LadderStart::runAttempts(const std::function<bool()>& attempt) {
  for (;;) {
    try {
      bool again = true;
      while (again) {
        again = attempt();
        if (call_.ivWanted) cpuTime_ = -1.0;
      }
      return StartEnd::kDone;
    } catch (const std::exception& e) {
      switch (
          answerFailure(e.what(), call_.logCase(), call_.runMode, call_.instabilityCount, state_)) {
        case FailureAnswer::kRestart:
          return StartEnd::kRestart;
        case FailureAnswer::kRepeat:
          if (call_.ivWanted) cpuTime_ = -1.0;
          break;
        case FailureAnswer::kGiveUp:
          return StartEnd::kGiveUp;
      }
    }
  }
}

void LadderStart::logRepairedValue() {
  if (state_.retries > 0 && (call_.debug || state_.allocRetried)) {
    openPricingLog(log_);
    call_.logCase().writeSuccess(log_, state_.memoryRetries + state_.retries, value_);
  }
}

double LadderStart::answerZeroValueLogged(
    const std::function<void(const SolverLogRecord&)>& writeSpent) {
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

bool LadderStart::retryNegativeValue(double caseValue, int pricerNS, int keptNT) {
  openPricingLog(log_);
  if (state_.retries == 0) {
    if (call_.debug) call_.logCase().writeNegativeValue(log_, value_, caseValue);
    startRobustResolve(
        *pricer_, state_, pricerNS, nsEntry_, call_.ns, call_.nv, call_.NT, call_.methodID, keptNT);
    if (call_.debug) call_.logCase().writeRetry(log_, state_.retries, RetryForm::kPlain);
    return true;
  }
  if (const auto form = escalateGrids(*pricer_, state_, call_.ns, call_.nv, call_.NT)) {
    if (call_.debug) call_.logCase().writeRetry(log_, state_.retries, *form);
    return true;
  }
  return false;
}

void LadderStart::restartAfterRetry() {
  pricer_->restartGrids();
  if (call_.fallback || call_.ns > kMaxExtrapolatedNS) {
    pricer_->precision = 3;
    call_.runMode = 3;
  }
}

// ---- SingleOptionStart ----

SingleOptionStart::SingleOptionStart(
    RobustCall& call, double K, const PriceBounds& bounds, bool keepBest, bool checkGrids)
    : LadderStart(call, K),
      K_(K),
      bounds_(bounds),
      keepBest_(keepBest),
      checkGrids_(checkGrids),
      // Per start: a restart keeps the method id and time steps its ladder came to.
      keptNT_(isBdfMethod(call.methodID) ? call.NT : 0) {}

StartEnd SingleOptionStart::run() {
  return runAttempts([this] { return attempt(); });
}

bool SingleOptionStart::refine() {
  if (lost_ || workStopped_ || !(value_ > 0.0) || !errorControlled()) return true;
  SingleOptionErrorControl control(
      call_, *pricer_, results_, K_, kDivergedFactor * bounds_.hi, keepBest_, checkGrids_);
  try {
    control.run(value_, result_, best_);
  } catch (const std::exception& e) {
    fail(e.what());
    return false;
  }
  errorStopped_ = control.stopped();
  withinTolerance_ = control.withinTolerance();
  ivError_ = control.ivError();
  return true;
}

void SingleOptionStart::report(SingleOptionAccuracy& accuracy, double value) const {
  accuracy.withinTolerance = withinTolerance_ && value > 0.0;
  accuracy.ivError = ivError_;
}

double SingleOptionStart::finish() {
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

bool SingleOptionStart::attempt() {
  if (!admit()) {
    // The next solve would take the call beyond its work limit: the ladder ends here.
    workStopped_ = true;
    value_ = 0.0;
    return false;
  }
  try {
    solve();
  } catch (const SparseLuWorkLimit&) {
    // Its factorisations filled in beyond what the limit left them: the limit ends the ladder as
    // it would have refused the solve (no instability to retry).
    workStopped_ = true;
    value_ = 0.0;
    return false;
  }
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

void SingleOptionStart::answerNegativeValue(double interp) {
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

bool SingleOptionStart::diverged(double x) const {
  return std::fabs(x) > kDivergedFactor * bounds_.hi;
}

double SingleOptionStart::fail(const char* message) {
  std::ofstream catchLog;
  openPricingLog(catchLog);
  call_.logCase().writeCatch(catchLog, message, call_.runMode);
  return 0.0;
}

bool SingleOptionStart::errorControlled() const {
  return call_.runMode == 5 && (call_.option.EuroAmer == 0 || call_.option.EuroAmer == 1);
}

// ---- StrikeListStart ----

StrikeListStart::StrikeListStart(RobustCall& call,
                                 StrikeListPasses& passes,
                                 const std::vector<double>& strikes,
                                 int stripMode,
                                 double p,
                                 int keptNT)
    : LadderStart(call, strikes, stripMode != 0, p),
      passes_(passes),
      stripMode_(stripMode),
      keptNT_(keptNT) {}

StartEnd StrikeListStart::run() {
  return runAttempts([this] { return attempt(); });
}

double StrikeListStart::finish(std::vector<double>& strikeIVs) {
  std::valarray<double> ivs = passes_.savedIVs;
  if (value_ != 0.0) {
    std::valarray<double> prices;
    perStrikeValues(*pricer_, passes_.n, prices, ivs);
  }
  strikeIVs.assign(std::begin(ivs), std::end(ivs));
  return value_;
}

bool StrikeListStart::attempt() {
  if (!admit()) {
    stopAtWorkLimit();
    return false;
  }
  try {
    solve();
  } catch (const SparseLuWorkLimit&) {
    // As a solve the limit refused (no instability to retry).
    stopAtWorkLimit();
    return false;
  }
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

void StrikeListStart::stopAtWorkLimit() {
  value_ = 0.0;
  openPricingLog(log_);
  if (!passes_.havePositivePass) {
    call_.logCase().writeCatch(log_, kWorkLimitMessage, call_.runMode);
  } else if (call_.debug) {
    call_.logCase().writeGiveUpWithValues(log_, state_.retries);
  }
  log_.flush();
}

void StrikeListStart::notePass() {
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

bool StrikeListStart::answerNegativeValue() {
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

}  // namespace serivane
