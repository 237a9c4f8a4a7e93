// The fill and time of the sparse LU factorisations of the sparse-direct solvers (method ids 1 and
// 15: BDF ladders; 10 and 14: a backward-Euler damped start) on grids from 10 by 10 to 900 by 900
// intervals, the measurements behind the factorisation work of calibration/pricing/solve_work.cpp.
// Counters per solve: the factorisations, the nonzeros of L and U of the largest one, UMFPACK's
// flop count, and the ratio of the largest fill to the work model's factorisation count
// (flops_over_model, below 1 where the model bounds it). "hostile" is a case whose operator
// drives UMFPACK's pivots off the diagonal: a variance pulled from 0.04 towards 100 at speed 1000.
#include <benchmark/benchmark.h>

#include <memory>
#include <valarray>

#include "calibration/pricing/solve_work.h"
#include "core/grid_limits.h"
#include "core/qel_heston_vanilla.h"
#include "pde2d/sparse_lu.h"

namespace serivane {

namespace {

std::unique_ptr<QelHestonVanilla> makePricer(
    const std::valarray<double>& params, int NS, int NV, int NT, int methodID, double varRange) {
  const std::valarray<double> zeros(0.0, 5);
  return std::make_unique<QelHestonVanilla>(100.0,
                                            100.0,
                                            0.5,
                                            params,
                                            0.03,
                                            0.01,
                                            NS,
                                            NV,
                                            NT,
                                            1,
                                            3,
                                            1,
                                            0,
                                            zeros,
                                            zeros,
                                            true,
                                            -3.0,
                                            1.0,
                                            varRange,
                                            0,
                                            true,
                                            0,
                                            0.0,
                                            methodID,
                                            false);
}

void runFill(benchmark::State& state,
             const std::valarray<double>& params,
             double varRange = 0.9999) {
  const int NS = static_cast<int>(state.range(0)), NV = static_cast<int>(state.range(1)),
            methodID = static_cast<int>(state.range(2));
  const int NT = static_cast<int>(state.range(3));
  SparseLuTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    auto pricer = makePricer(params, NS, NV, NT, methodID, varRange);
    std::valarray<double> o0, o1, o2, o3, o4;
    double cpu = -1.0;
    resetSparseLuTally();
    state.ResumeTiming();
    try {
      pricer->solve(o0, o1, o2, o3, o4, cpu);
    } catch (const std::exception&) {
    }
    state.PauseTiming();
    tally = sparseLuTally();
    pricer.reset();
    state.ResumeTiming();
  }
  state.counters["factorisations"] = tally.factorisations;
  state.counters["lu_nonzeros"] = tally.maxFactorNonzeros;
  state.counters["flops"] = tally.flops;
  // One factorisation's flops, in units, over its modelled work.
  state.counters["flops_over_model"] =
      tally.factorisations > 0 ? tally.flops / tally.factorisations / kFactorFlopsPerUnit /
                                     static_cast<double>(sparseFactorWork(NS, NV))
                               : 0.0;
}

void BM_FillBenign(benchmark::State& state) { runFill(state, {0.6, 0.04, 0.05, 3.0, -0.7, 0.0}); }
void BM_FillGarch(benchmark::State& state) { runFill(state, {1.2, 0.04, 0.05, 3.0, -0.7, 1.0}); }
void BM_FillHostile(benchmark::State& state) {
  runFill(state, {0.5, 0.04, 100.0, 1000.0, 0.0, 0.0});
}

void gridTable(benchmark::internal::Benchmark* b) {
  for (int method : {1, 15, 10, 14}) {
    for (auto g : {std::pair<int, int>{10, 10},
                   {40, 20},
                   {100, 50},
                   {200, 100},
                   {400, 200},
                   {250, 250},
                   {900, 100},
                   {100, 900},
                   {600, 300}}) {
      b->Args({g.first, g.second, method, 8});
    }
  }
}

}  // namespace

// The time of the LU solves of the time steps: the same solves with 100 steps more.
void stepTable(benchmark::internal::Benchmark* b) {
  for (int nt : {8, 108}) b->Args({200, 100, 15, nt})->Args({600, 300, 15, nt});
}

BENCHMARK(BM_FillBenign)->Apply(stepTable)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillBenign)->Apply(gridTable)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillGarch)->Apply(gridTable)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillHostile)->Apply(gridTable)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace serivane

BENCHMARK_MAIN();
