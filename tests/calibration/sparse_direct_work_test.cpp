// The work the sparse-direct solvers' factorisations are counted at: the model bounds the fill
// and the flops UMFPACK reports on the grids these solvers assemble, a factorisation that outgrows
// it ends its solve and the call's next one, and the single-option pricer, no longer charging
// every factorisation at its worst, refines deterministic-variance cases to their closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <valarray>

#include "calibration/exports/serivane.h"
#include "calibration/pricing/solve_work.h"
#include "core/black_scholes.h"
#include "core/grid_limits.h"
#include "core/qel_heston_vanilla.h"
#include "pde2d/sparse_lu.h"
#include "support/temp_folder.h"

namespace serivane {

namespace {

std::unique_ptr<QelHestonVanilla> makePricer(
    const std::valarray<double>& params, int NS, int NV, int NT, int methodID) {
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
                                            0.9999,
                                            0,
                                            true,
                                            0,
                                            0.0,
                                            methodID,
                                            false);
}

void solveOnce(QelHestonVanilla& pricer) {
  std::valarray<double> o0, o1, o2, o3, o4;
  double cpu = -1.0;
  pricer.solve(o0, o1, o2, o3, o4, cpu);
}

// Each factorisation's nonzeros and flops (at kFactorFlopsPerUnit a unit) stay under the modelled
// work of one factorisation, for both models and every sparse-direct method, on square, wide and
// tall grids.
TEST(SparseDirectWork, TheModelBoundsTheMeasuredFill) {
  struct Grid {
    int NS, NV;
  };
  const Grid grids[] = {{10, 10}, {40, 20}, {100, 50}, {200, 100}, {300, 30}, {30, 300}};
  const std::valarray<double> models[] = {{0.6, 0.04, 0.05, 3.0, -0.7, 0.0},
                                          {1.2, 0.04, 0.05, 3.0, -0.7, 1.0}};
  TempFolder folder;
  for (const auto& params : models) {
    for (int methodID : {1, 15, 10, 14}) {
      for (const Grid& g : grids) {
        SCOPED_TRACE(std::to_string(g.NS) + " x " + std::to_string(g.NV) + " method " +
                     std::to_string(methodID) + " model " + std::to_string(params[5]));
        auto pricer = makePricer(params, g.NS, g.NV, 4, methodID);
        resetSparseLuTally();
        solveOnce(*pricer);
        const SparseLuTally tally = sparseLuTally();
        ASSERT_GE(tally.factorisations, 1);
        const double model = static_cast<double>(sparseFactorWork(g.NS, g.NV));
        EXPECT_LE(tally.maxFactorNonzeros, model);
        EXPECT_LE(tally.flops / tally.factorisations / kFactorFlopsPerUnit, model);
        // The model is a bound, not the old worst case: within a factor 4 of the flops measured on
        // the larger grids.
        if (g.NS >= 100 && g.NV >= 50) {
          EXPECT_GE(4.0 * tally.flops / tally.factorisations / kFactorFlopsPerUnit, model);
        }
      }
    }
  }
}

// A variance pulled from 0.04 towards 100 at speed 1000 drives the pivots off the diagonal: the
// factorisations fill in several times beyond the model. Under a limit of the solve's modelled
// work the solve ends after the factorisation that went beyond, and the budget admits nothing
// more; without a budget the same solve runs to its end.
TEST(SparseDirectWork, AFillBeyondTheLimitEndsTheSolve) {
  const std::valarray<double> hostile = {0.5, 0.04, 100.0, 1000.0, 0.0, 0.0};
  TempFolder folder;
  for (int methodID : {15}) {
    SCOPED_TRACE(methodID);
    auto pricer = makePricer(hostile, 100, 50, 8, methodID);
    resetSparseLuTally();
    solveOnce(*pricer);
    const SparseLuTally free = sparseLuTally();
    ASSERT_GT(free.flops / kFactorFlopsPerUnit, 1.5 * pdeFactorWork(100, 50, 8, methodID, 3))
        << "the case no longer fills beyond the model";

    pricer = makePricer(hostile, 100, 50, 8, methodID);
    resetSparseLuTally();
    {
      WorkBudget budget(pdeSolveWork(100, 50, 8, methodID, 3));
      ASSERT_TRUE(budget.admit(*pricer));
      EXPECT_THROW(solveOnce(*pricer), std::runtime_error);
      EXPECT_LT(sparseLuTally().factorisations, free.factorisations);
      EXPECT_FALSE(budget.admit(*makePricer(hostile, 10, 10, 1, 2)));
    }
    EXPECT_EQ(sparseLuFlopCeiling(), HUGE_VAL);  // the budget's ceiling ends with it
  }
}

// The convergence run (precision code 2) of the sparse-direct ladders refines within the call's
// work limit to within half a basis point of implied volatility of the closed form: a deep put
// and call under a negative rate, and at-the-money puts and calls, of both models (charged at
// n^2 / 10 a factorisation, every one of these calls ended with the failure value).
TEST(SparseDirectWork, TheConvergenceRunReachesTheClosedForm) {
  struct Case {
    double K, T, r, d;
    int put, model, methodID;
  };
  const Case cases[] = {
      {80, 0.25, -0.05, 0.10, 1, 1, 15},
      {80, 0.25, -0.05, 0.10, 0, 1, 15},
      {100, 0.5, 0.03, 0.01, 1, 1, 15},
      {100, 0.5, 0.03, 0.01, 1, 1, 1},
      {100, 0.5, 0.03, 0.01, 0, 0, 15},
      {100, 0.5, 0.03, 0.01, 0, 0, 1},
  };
  const double S = 100.0, v0 = 0.06, vL = 0.02, theta = 3.0;
  TempFolder folder;
  for (const Case& k : cases) {
    SCOPED_TRACE("K " + std::to_string(k.K) + " put " + std::to_string(k.put) + " model " +
                 std::to_string(k.model) + " method " + std::to_string(k.methodID));
    const double meanVol =
        std::sqrt(vL + (v0 - vL) * (1.0 - std::exp(-theta * k.T)) / (theta * k.T));
    const double exact = bsmPrice(S, k.K, k.r, k.d, meanVol, k.T, k.put);
    const double v = GARCH_VanillaPDESolver(S,
                                            k.K,
                                            k.T,
                                            k.r,
                                            k.d,
                                            v0,
                                            vL,
                                            theta,
                                            0.0,
                                            0.0,
                                            80,
                                            40,
                                            80,
                                            k.put,
                                            0,
                                            2,
                                            k.methodID,
                                            0,
                                            1.0,
                                            0.9999,
                                            0,
                                            k.model);
    // Half a basis point of volatility, by the vega of the closed form.
    const double h = 1e-4;
    const double vega = (bsmPrice(S, k.K, k.r, k.d, meanVol + h, k.T, k.put) -
                         bsmPrice(S, k.K, k.r, k.d, meanVol - h, k.T, k.put)) /
                        (2.0 * h);
    EXPECT_NEAR(v, exact, 0.5e-4 * vega);
  }
}

// Factorisations that have run count at their measured flops, not at the model that admitted
// them, whose margin is then left to the refinements: a 12-day call of the square-root model by
// method 15 on 200 x 100 x 47 refined to 300 x 25 coarse intervals (0.85 bp) and was refused the
// 498 x 21 that brings it within the tolerance; a 14-day put by method 1 on 100 x 50 x 34 alike.
// Within the tolerance of the closed form.
TEST(SparseDirectWork, ARefinementUsesTheWorkTheModelLeft) {
  struct Case {
    double K, T, r, d, v0, vL, theta, volvol, rho;
    int put, methodID, NS, NV, NT;
  };
  const Case cases[] = {
      {91.3699,
       0.0337498,
       0.112759,
       0.0481877,
       0.0392287,
       0.0123353,
       4.34494,
       0.1833,
       -0.0191528,
       0,
       15,
       200,
       100,
       47},
      {121.463,
       0.0372858,
       0.106657,
       0.0470967,
       0.15744,
       0.00593887,
       3.72934,
       0.0862778,
       -0.554677,
       1,
       1,
       100,
       50,
       34},
  };
  TempFolder folder;
  for (const Case& k : cases) {
    SCOPED_TRACE("K " + std::to_string(k.K) + " method " + std::to_string(k.methodID));
    const double S = 100.0;
    const double iv = GARCH_VanillaPDESolver(S,
                                             k.K,
                                             k.T,
                                             k.r,
                                             k.d,
                                             k.v0,
                                             k.vL,
                                             k.theta,
                                             k.volvol,
                                             k.rho,
                                             k.NS,
                                             k.NV,
                                             k.NT,
                                             k.put,
                                             0,
                                             2,
                                             k.methodID,
                                             1,
                                             1.0,
                                             0.9999,
                                             0,
                                             0);
    ASSERT_GT(iv, 0.0);
    const double exact = ImpliedVol(
        VanillaHeston(S, k.K, k.r, k.d, k.v0, k.vL, k.theta, k.volvol, k.rho, k.T, k.put),
        S,
        k.K,
        k.T,
        k.r,
        k.d,
        k.put);
    EXPECT_NEAR(iv, exact, 0.5e-4);
  }
}

}  // namespace

}  // namespace serivane
