// The single-option pricer as a host calls it: GARCH_VanillaPDESolver at precision 2 (the
// convergence run under the error control) on 60 x 30 x 30, for a strike list of twelve ordinary
// strikes, one call a strike, over half a year; and for twelve strikes within two standard
// deviations of the spot over three days. The time per iteration is that of the twelve calls.
#include <benchmark/benchmark.h>

#include <cmath>

#include "calibration/exports/serivane.h"

namespace {

constexpr double kStrikes[] = {80, 85, 90, 94, 97, 100, 103, 106, 110, 115, 120, 125};

// model 1 (GARCH diffusion) or 0 (square-root variance) at ordinary parameters, half a year.
void BM_SingleOptionStrikeList(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  const double volvol = model == 1 ? 1.2 : 0.5;
  for (auto _ : state) {
    double sum = 0.0;
    for (const double K : kStrikes) {
      const int put = K < 100.0 ? 1 : 0;
      sum += GARCH_VanillaPDESolver(100,
                                    K,
                                    0.5,
                                    0.03,
                                    0.01,
                                    0.04,
                                    0.05,
                                    3.0,
                                    volvol,
                                    -0.6,
                                    60,
                                    30,
                                    30,
                                    put,
                                    0,
                                    2,
                                    2,
                                    1,
                                    1.0,
                                    0.9999,
                                    0,
                                    model);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per call"] = benchmark::Counter(
      12, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Three days, GARCH diffusion, strikes from -2 to +2 deviations (volatility 20%), by method 2.
void BM_SingleOptionShortExpiry(benchmark::State& state) {
  const double T = 3.0 / 365.0;
  for (auto _ : state) {
    double sum = 0.0;
    for (int k = 0; k < 12; ++k) {
      const double K = 100.0 * std::exp((-2.0 + 4.0 * k / 11.0) * 0.2 * std::sqrt(T));
      const int put = K < 100.0 ? 1 : 0;
      sum += GARCH_VanillaPDESolver(100,
                                    K,
                                    T,
                                    0.03,
                                    0.01,
                                    0.04,
                                    0.05,
                                    3.0,
                                    1.2,
                                    -0.6,
                                    60,
                                    30,
                                    30,
                                    put,
                                    0,
                                    2,
                                    2,
                                    1,
                                    1.0,
                                    0.9999,
                                    0,
                                    1);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per call"] = benchmark::Counter(
      12, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_SingleOptionShortExpiry)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_SingleOptionStrikeList)
    ->ArgName("model")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
