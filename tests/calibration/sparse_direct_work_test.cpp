// The work the sparse-direct solvers' factorisations are counted at: the model bounds the fill
// and the flops UMFPACK reports on the grids these solvers assemble.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <valarray>

#include "calibration/pricing/solve_work.h"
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

}  // namespace

}  // namespace serivane
