#include "calibration/pricing/solve_work.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/qel_heston_vanilla.h"
#include "pde2d/solver_methods.h"
#include "pde2d/sparse_lu.h"

namespace serivane {

namespace {

// a + b and a b for non-negative work counts, saturating at INT64_MAX.
constexpr std::int64_t kWorkMax = std::numeric_limits<std::int64_t>::max();
std::int64_t addWork(std::int64_t a, std::int64_t b) { return a > kWorkMax - b ? kWorkMax : a + b; }
std::int64_t mulWork(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kWorkMax / b ? kWorkMax : a * b;
}

// The number of factorisations of one dispatch of methodID.
std::int64_t factorisationsOf(std::int32_t methodID) {
  if (isBdfMethod(methodID)) return 5;  // the ladder's operators, with a margin of one
  if (methodID == 10 || methodID == 14) return 1;
  return 0;
}

// One LU solve, per node: its factors' nonzeros per node and their cache misses grow with the
// grid (about 7 units a node at 2e4 nodes, 16 at 1.8e5, measured).
std::int64_t directStepWeight(std::int64_t nodes) {
  return kDirectStepWeight + nodes / kDirectStepNodesPerWeight;
}

// One dispatch of a solver on (ns + 1) (nv + 1) nodes and nt steps (see core/grid_limits.h):
// its work without the factorisations, and theirs.
std::int64_t dispatchStepWork(std::int64_t ns,
                              std::int64_t nv,
                              std::int64_t nt,
                              std::int32_t methodID) {
  const std::int64_t nodes = mulWork(ns + 1, nv + 1);
  if (isBdfMethod(methodID)) {
    // The ladder's four quarter and two half steps come before the NT steps.
    return mulWork(directStepWeight(nodes), mulWork(nodes, nt + 6));
  }
  if (methodID == 10 || methodID == 14) {
    // Two backward-Euler sub-steps in the damped start.
    return addWork(mulWork(kEulerLuStepWeight, mulWork(nodes, nt)),
                   mulWork(2 * directStepWeight(nodes), nodes));
  }
  return mulWork(nodes, nt + 2);
}

std::int64_t dispatchFactorWork(std::int64_t ns, std::int64_t nv, std::int32_t methodID) {
  return mulWork(factorisationsOf(methodID), sparseFactorWork(ns, nv));
}

// The grids and time steps of the dispatches of run mode runMode: f(ns, nv, nt) summed.
template <class F>
std::int64_t overDispatches(
    std::int32_t NS, std::int32_t NV, std::int32_t NT, std::int32_t runMode, F f) {
  const std::int64_t ns = std::max<std::int32_t>(NS, 1), nv = std::max<std::int32_t>(NV, 1);
  const std::int64_t nt = std::max<std::int32_t>(NT, 1);
  if (runMode == 5) return addWork(f(ns, nv, nt), f(2 * ns, 2 * nv, nt));
  if (runMode == 4) {
    // Two convergence runs, with NT / 2.2 and the remaining steps.
    const std::int64_t nt1 = std::max<std::int64_t>(static_cast<std::int64_t>(nt / 2.2), 1);
    const std::int64_t nt2 = std::max<std::int64_t>(nt - nt1, 1);
    return addWork(addWork(f(ns, nv, nt1), f(2 * ns, 2 * nv, nt1)),
                   addWork(f(ns, nv, nt2), f(2 * ns, 2 * nv, nt2)));
  }
  return f(ns, nv, nt);
}

}  // namespace

std::int64_t sparseFactorWork(std::int64_t NS, std::int64_t NV) {
  const double nodes = (static_cast<double>(std::max<std::int64_t>(NS, 1)) + 1.0) *
                       (static_cast<double>(std::max<std::int64_t>(NV, 1)) + 1.0);
  const double work = kFactorWorkPerNodePower * nodes * std::sqrt(nodes);
  // 9.2e18 as a double: a count at or beyond it saturates.
  return work < 9.2e18 ? static_cast<std::int64_t>(std::ceil(work)) : kWorkMax;
}

std::int64_t pdeFactorWork(std::int32_t NS,
                           std::int32_t NV,
                           std::int32_t NT,
                           std::int32_t methodID,
                           std::int32_t runMode) {
  return overDispatches(
      NS, NV, NT, runMode, [methodID](std::int64_t ns, std::int64_t nv, std::int64_t) {
        return dispatchFactorWork(ns, nv, methodID);
      });
}

std::int64_t pdeSolveWork(std::int32_t NS,
                          std::int32_t NV,
                          std::int32_t NT,
                          std::int32_t methodID,
                          std::int32_t runMode) {
  return overDispatches(
      NS, NV, NT, runMode, [methodID](std::int64_t ns, std::int64_t nv, std::int64_t nt) {
        return addWork(dispatchStepWork(ns, nv, nt, methodID),
                       dispatchFactorWork(ns, nv, methodID));
      });
}

WorkBudget::WorkBudget(std::int64_t limit)
    : limit_(limit), flopsAtStart_(sparseLuTally().flops), ceilingBefore_(sparseLuFlopCeiling()) {}

WorkBudget::~WorkBudget() { setSparseLuFlopCeiling(ceilingBefore_); }

std::int64_t WorkBudget::spent() const {
  const double actual = (sparseLuTally().flops - flopsAtStart_) / kFactorFlopsPerUnit;
  if (!(actual >= 0.0)) return spent_;
  const double total = static_cast<double>(spent_ - factorModelled_) + actual;
  return total < 9.2e18 ? static_cast<std::int64_t>(total) : kWorkMax;
}

bool WorkBudget::admit(const QelHestonVanilla& pricer) {
  const std::int64_t work =
      pdeSolveWork(pricer.NS, pricer.NV, pricer.NT, pricer.methodID, pricer.precision);
  const std::int64_t factorWork =
      pdeFactorWork(pricer.NS, pricer.NV, pricer.NT, pricer.methodID, pricer.precision);
  if (solves_ > 0 && work > limit_ - spent()) return false;
  spent_ = addWork(spent_, work);
  factorModelled_ = addWork(factorModelled_, factorWork);
  ++solves_;
  // The factorisations may spend what the limit leaves beside the modelled steps, and at least
  // their model (the first solve runs whatever its work).
  const double allowed =
      std::max(static_cast<double>(limit_) - static_cast<double>(spent_ - factorModelled_),
               static_cast<double>(factorModelled_));
  setSparseLuFlopCeiling(flopsAtStart_ + allowed * kFactorFlopsPerUnit);
  return true;
}

}  // namespace serivane
