#ifndef SERIVANE_CORE_GRID_LIMITS_H_
#define SERIVANE_CORE_GRID_LIMITS_H_

#include <cstdint>

namespace serivane {

// The largest grids the 2-D pricer solves on. Every size arithmetic of the pricer and of the
// retrying pricers stays far inside 32-bit integers for sizes within these limits (a convergence
// run doubles them once), and the largest grid still fits the memory of an ordinary machine: the
// ADI solvers hold about 40 doubles per node, the sparse-direct ones their LU factors besides.
// The exported functions refuse larger sizes; the pricer itself refuses them at the start of a
// solve.
inline constexpr std::int32_t kMaxAssetIntervals = 50000;     // NS (the served node count)
inline constexpr std::int32_t kMaxVarianceIntervals = 50000;  // NV
inline constexpr std::int64_t kMaxGridNodes = 1000000;        // (NS + 1) (NV + 1)
inline constexpr std::int32_t kMaxTimeSteps = 100000;         // NT
// Grid nodes times time steps: about a minute of work for the fastest solvers.
inline constexpr std::int64_t kMaxGridWork = 2000000000;

// The work of the single-option pricer (GARCH_VanillaPDESolver), counted in units of about one
// node-step of an ADI solver (10 to 27 ns on one core, measured on grids of 2e4 to 1e6 nodes), so
// that the solvers of different cost share one limit. A solve of n nodes and NT time steps costs
//   ADI splittings (method ids 2-9, 11-13)    n (NT + 2)
//   ADI with a sparse-LU damped start (10, 14) kEulerLuStepWeight n NT + one factorisation
//                                              + w n per damping sub-step
//   sparse-direct BDF ladders (1, 15)          w n (NT + 6) + five factorisations
// where w = kDirectStepWeight + n / kDirectStepNodesPerWeight is an LU solve's work per node (a
// substitution without iterative refinement: 7 units at 2e4 nodes, 16 at 1.8e5, measured), and
// one sparse LU factorisation counts
// kFactorWorkPerNodePower n^1.5. That bounds the fill the factorisations of these operators have
// under UMFPACK's ordering, measured on grids of 10 by 10 to 900 by 900 intervals
// (bench/sparse_lu_fill_benchmark.cpp): 18 n^1.5 flops on the smallest grids, growing slowly to 33
// n^1.5 at 2e5 nodes, at about 0.8 ns a flop (0.5 s for 400 by 200 intervals, 1.9 s for 600 by
// 300). Where the pivots leave the diagonal (v0 0.04 pulled towards vL 100 at theta 1000, say) the
// fill grows far beyond that, like n^2 (13 times the flops at 200 by 100, 1.2 ns a flop): no count
// made before the factorisation bounds it, so the model only admits a solve: once run, its
// factorisations are counted as they are, at kFactorFlopsPerUnit of UMFPACK's flops a unit (above
// or below the model), and a solve whose factorisations outgrow what the
// limit leaves them ends after the one that went beyond (calibration/pricing/solve_work.h,
// WorkBudget). The convergence run (precision code 2) adds a solve on the doubled grid, the
// Richardson extrapolation in time (other codes) two such runs sharing the time steps. One call of
// the single-option pricer, the first solve and every re-solve of its retries together, stays
// within kMaxCallWork units: about 10 s on one core.
inline constexpr std::int64_t kMaxCallWork = 350000000;
inline constexpr std::int64_t kDirectStepWeight = 6;              // a sparse LU solve, per node,
inline constexpr std::int64_t kDirectStepNodesPerWeight = 12000;  // plus one per 12000 nodes
inline constexpr std::int64_t kEulerLuStepWeight = 2;             // an ADI step of methods 10, 14
inline constexpr double kFactorWorkPerNodePower = 2.5;  // a sparse LU factorisation, per n^1.5
inline constexpr double kFactorFlopsPerUnit = 20.0;     // UMFPACK's flops in one unit

// An asset grid may reach at most this many times the larger of spot and strike: beyond it the
// squares of the asset values in the pricing equation leave the range of doubles long before the
// grid carries any price information.
inline constexpr double kMaxAssetRangeRatio = 1e8;

}  // namespace serivane

#endif  // SERIVANE_CORE_GRID_LIMITS_H_
