// The single-option pricer as a host calls it: GARCH_VanillaPDESolver at precision 2 (the
// convergence run under the error control) on 60 x 30 x 30, for a strike list of twelve ordinary
// strikes, one call a strike, over half a year; and for twelve strikes within two standard
// deviations of the spot over three days. The time per iteration is that of the twelve calls.
#include <benchmark/benchmark.h>

#include <cmath>

#include "calibration/exports/serivane.h"

namespace {

constexpr double kStrikes[] = {80, 85, 90, 94, 97, 100, 103, 106, 110, 115, 120, 125};

// One call a strike at S 100, r 0.03, d 0.01, v0 0.04, vL 0.05, kappa 3, rho -0.6 (puts below the
// spot, calls above), method 2 at precision 2 on 60 x 30 x 30, coverage 0.9999; the twelve
// calls' sum. euroAmer 1: American exercise.
double priceStrikes(
    const double (&strikes)[12], double T, double volvol, int model, int euroAmer = 0) {
  double sum = 0.0;
  for (const double K : strikes) {
    const int put = K < 100.0 ? 1 : 0;
    sum += GARCH_VanillaPDESolver(100,
                                  K,
                                  T,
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
                                  euroAmer,
                                  2,
                                  2,
                                  1,
                                  1.0,
                                  0.9999,
                                  0,
                                  model);
  }
  return sum;
}

void setPerCall(benchmark::State& state) {
  state.counters["per call"] = benchmark::Counter(
      12, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// model 1 (GARCH diffusion) or 0 (square-root variance) at ordinary parameters, half a year.
void BM_SingleOptionStrikeList(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  const double volvol = model == 1 ? 1.2 : 0.5;
  for (auto _ : state) benchmark::DoNotOptimize(priceStrikes(kStrikes, 0.5, volvol, model));
  setPerCall(state);
}

// Three days, GARCH diffusion, strikes from -2 to +2 deviations (volatility 20%).
void BM_SingleOptionShortExpiry(benchmark::State& state) {
  const double T = 3.0 / 365.0;
  double strikes[12];
  for (int k = 0; k < 12; ++k)
    strikes[k] = 100.0 * std::exp((-2.0 + 4.0 * k / 11.0) * 0.2 * std::sqrt(T));
  for (auto _ : state) benchmark::DoNotOptimize(priceStrikes(strikes, T, 1.2, 1));
  setPerCall(state);
}

// The same strikes as American options (GARCH diffusion, half a year): the early-exercise time
// error is measured apart from the European value's.
void BM_SingleOptionAmerican(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(priceStrikes(kStrikes, 0.5, 1.2, 1, 1));
  setPerCall(state);
}

}  // namespace

BENCHMARK(BM_SingleOptionAmerican)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_SingleOptionShortExpiry)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_SingleOptionStrikeList)
    ->ArgName("model")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
