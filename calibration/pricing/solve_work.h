#ifndef SERIVANE_CALIBRATION_PRICING_SOLVE_WORK_H_
#define SERIVANE_CALIBRATION_PRICING_SOLVE_WORK_H_

#include <cstdint>

#include "core/grid_limits.h"

namespace serivane {

// The work, in the units of kMaxCallWork, of one solve of the 2-D pricer whose grids hold NS by NV
// intervals and NT time steps, by method methodID in run mode runMode (4 and 5 also solve the
// doubled grid; see core/grid_limits.h). Saturates at INT64_MAX; sizes below 1 count as 1.
std::int64_t pdeSolveWork(
    std::int32_t NS, std::int32_t NV, std::int32_t NT, std::int32_t methodID, std::int32_t runMode);

// The factorisation part of pdeSolveWork: the sparse LU factorisations of the solve (0 for the ADI
// methods without one).
std::int64_t pdeFactorWork(
    std::int32_t NS, std::int32_t NV, std::int32_t NT, std::int32_t methodID, std::int32_t runMode);

// The work of one sparse LU factorisation of the 2-D operator on NS by NV intervals,
// kFactorWorkPerNodePower n^1.5 for n = (NS + 1) (NV + 1) (sizes below 1 count as 1; saturates at
// INT64_MAX).
std::int64_t sparseFactorWork(std::int64_t NS, std::int64_t NV);

class QelHestonVanilla;

// The work one pricing call's solves have taken, against the call's limit (robustWorkLimit, or the
// share an objective gives the call). The first solve always runs: its caller checked its grid.
// The sparse LU factorisations are counted as they are: the model admits a solve, and once it has
// run, the flops UMFPACK reports for its factorisations, at kFactorFlopsPerUnit a unit, replace
// their modelled work (the model's margin, about twice the fill of these operators, is left to
// the refinements that follow: a 12-day call by method 15 refined from 100 x 50 to 300 x 25
// coarse intervals and was refused the 498 x 21 that brought it within the tolerance), and each
// admitted solve runs under a flop ceiling (setSparseLuFlopCeiling) of what the limit leaves them,
// so that a factorisation whose fill outgrows the model ends its solve, and the call's next solve
// is refused. The ceiling in force before the budget is restored at its end.
class WorkBudget {
 public:
  explicit WorkBudget(std::int64_t limit);
  ~WorkBudget();
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;

  // Whether the next solve of pricer (on its current sizes, method and run mode) may run; if so
  // its work is counted.
  bool admit(const QelHestonVanilla& pricer);
  // The work spent so far, with the factorisations' actual work in place of their model's.
  std::int64_t spent() const;

 private:
  std::int64_t limit_;
  std::int64_t spent_ = 0;           // modelled work of the admitted solves
  std::int64_t factorModelled_ = 0;  // of it, their factorisations
  double flopsAtStart_;
  double ceilingBefore_;
  int solves_ = 0;
};

}  // namespace serivane

#endif  // SERIVANE_CALIBRATION_PRICING_SOLVE_WORK_H_
