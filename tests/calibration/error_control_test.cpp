// What both error controls build on: the grids' estimate against errors of known form, the
// refinement factor's bounds, and the blend's promise that a hand-over stays within the tolerance
// (or within 0.16 of it beyond, between passes).
#include "calibration/pricing/error_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace serivane {
namespace {

constexpr double kTol = kIVErrorTolerance;

// Prices whose spatial error is a h^2 + b h^3 on grids of spacing 4h, 2h and h (C0, C1, C2): the
// extrapolation removes the h^2 term, and the third grid's estimate is E's remaining error.
TEST(ErrorControl, ThirdGridMeasuresWhatTheExtrapolationKeeps) {
  const double truth = 7.25;
  for (const double a : {-3.0, 0.4, 12.0}) {
    for (const double b : {-5.0, 0.0, 2.5}) {
      const double h = 0.01;
      const auto price = [&](double step) {
        return truth + a * step * step + b * step * step * step;
      };
      const double c0 = price(4 * h), c1 = price(2 * h), c2 = price(h);
      const double e = twoGridExtrapolation(c1, c2);
      const double e01 = twoGridExtrapolation(c0, c1);
      EXPECT_NEAR(std::fabs(e - e01) / kThirdGridDivisor, std::fabs(e - truth), 1e-13)
          << "a " << a << ", b " << b;
      if (b == 0.0) {
        EXPECT_NEAR(e, truth, 1e-13);
      }
      // The fine grid's own error is what the extrapolation corrects it by.
      EXPECT_NEAR(fineGridError(c1, c2), e - c2, 1e-13);
    }
  }
}

TEST(ErrorControl, RefineFactorIsOneWithinItsShareAndBoundedOtherwise) {
  // Within what the tolerance leaves beside the other part: no refinement.
  EXPECT_EQ(partRefineFactor(0.5 * kTol, 0.5 * kTol, 1.2, kMaxRefineFactor), 1.0);
  // The other part never leaves less than a quarter of the tolerance.
  EXPECT_GT(partRefineFactor(0.3 * kTol, 5.0 * kTol, 1.0, kMaxRefineFactor), 1.0);
  EXPECT_EQ(partRefineFactor(0.2 * kTol, 5.0 * kTol, 1.0, kMaxRefineFactor), 1.0);
  // Second order: a part four times its target asks for twice the sizes, times the safety.
  EXPECT_DOUBLE_EQ(partRefineFactor(4.0 * kTol, 0.0, 1.05, kMaxRefineFactor), 2.1);
  // Clamped at both ends.
  EXPECT_EQ(partRefineFactor(1.01 * kTol, 0.0, 1.0, kMaxRefineFactor), kMinRefineFactor);
  EXPECT_EQ(partRefineFactor(100.0 * kTol, 0.0, 1.2, 2.0), 2.0);
  EXPECT_EQ(partRefineFactor(HUGE_VAL, 0.0, 1.2, 2.0), 2.0);
}

// The direction factors over random splits of an error: where no factor hits its upper clamp, the
// parts after the refinement (each divided by its factor squared) come within the tolerance over
// the safety squared; the direction of the smaller part, where it is within half of that, is left
// alone; every refining factor lies
// in the clamps; and the nodes never exceed those of refining both directions alike to the same
// target.
TEST(ErrorControl, DirectionFactorsRefineWhereTheErrorIs) {
  const double safety = 1.2, target = kTol / (safety * safety);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> logPart(std::log(1e-4 * kTol), std::log(50.0 * kTol));
  for (int k = 0; k < 2000; ++k) {
    const double a = std::exp(logPart(rng)), v = std::exp(logPart(rng));
    const DirectionFactors f = directionFactors(a, v, safety);
    EXPECT_TRUE(f.asset > 1.0 || f.variance > 1.0) << a << " " << v;
    for (const double x : {f.asset, f.variance}) {
      EXPECT_TRUE(x == 1.0 || (x >= kMinRefineFactor && x <= kMaxRefineFactor)) << x;
    }
    if (f.asset < kMaxRefineFactor && f.variance < kMaxRefineFactor) {
      const double after = a / (f.asset * f.asset) + v / (f.variance * f.variance);
      // The lower clamp only ever over-refines.
      EXPECT_LE(after, target * (1 + 1e-12)) << a << " " << v;
      const double alike = std::max(kMinRefineFactor, std::sqrt((a + v) / target));
      if (alike < kMaxRefineFactor) {
        EXPECT_LE(f.asset * f.variance, alike * alike * (1 + 1e-12)) << a << " " << v;
      }
    }
    if (v <= 0.5 * target && v <= a) {
      EXPECT_EQ(f.variance, 1.0);
    }
    if (a <= 0.5 * target && a < v) {
      EXPECT_EQ(f.asset, 1.0);
    }
  }
}

TEST(ErrorControl, RefinedSizeGrowsByAtLeastOneAndStopsAtTheLimit) {
  EXPECT_EQ(refinedSize(10, 1.25, 1000), 13);  // ceil(12.5)
  EXPECT_EQ(refinedSize(2, 1.25, 1000), 3);    // ceil(2.5)
  EXPECT_EQ(refinedSize(4, 1.001, 1000), 5);   // at least one more
  EXPECT_EQ(refinedSize(900, 3.0, 1000), 1000);
  EXPECT_EQ(refinedSize(1 << 30, 3.0, 1 << 30), 1 << 30);
}

TEST(ErrorControl, BlendWeightRampsFromTheToleranceToOneBandBeyond) {
  // Every strike within the tolerance: the first values stand.
  EXPECT_EQ(blendWeight({0.2 * kTol, kTol}, {0.0, 0.0}, 1.0), 0.0);
  // A strike one band beyond: the second values.
  EXPECT_EQ(blendWeight({0.1 * kTol, (1.0 + kBlendBand) * kTol}, {kTol, kTol}, 1.0), 1.0);
  // A second set that is no better than the first is taken whole once the first is beyond.
  EXPECT_EQ(blendWeight({1.2 * kTol}, {1.5 * kTol}, 1.0), 1.0);
  EXPECT_EQ(largest({}), HUGE_VAL);
  EXPECT_EQ(largest({1.0, 3.0, 2.0}), 3.0);
}

// Over random estimates: where the second values are within the tolerance the blend is too (target
// 1), and between passes (target kBlendTarget, the second's estimate taken as no more than 0.8
// tolerances) it exceeds the tolerance by at most 0.16 of it. The weight is continuous where the
// first estimate crosses the tolerance.
TEST(ErrorControl, BlendStaysWithinTheToleranceOrItsBoundBetweenPasses) {
  std::mt19937_64 rng(20261212);
  std::uniform_real_distribution<double> first(0.0, 2.5), second(0.0, 1.0);
  for (int round = 0; round < 2000; ++round) {
    const int n = 1 + round % 7;
    std::vector<double> a(n), b(n);
    for (int i = 0; i < n; ++i) {
      a[i] = first(rng) * kTol;
      b[i] = second(rng) * kTol;
    }
    for (const double target : {1.0, kBlendTarget}) {
      const double w = blendWeight(a, b, target);
      ASSERT_GE(w, 0.0);
      ASSERT_LE(w, 1.0);
      const double bound = target == 1.0 ? kTol : 1.16 * kTol;
      ASSERT_LE(largest(blendedErrors(a, b, w)), bound * (1.0 + 1e-12)) << "round " << round;
    }
  }
  // Continuity at the tolerance: a first estimate a hair beyond it takes a hair of the second.
  const double w = blendWeight({kTol * (1.0 + 1e-9)}, {0.0}, kBlendTarget);
  EXPECT_LT(w, 1e-8);
}

}  // namespace
}  // namespace serivane
