#include "calibration/pricing/error_control.h"

#include <algorithm>
#include <exception>

#include "core/black_scholes.h"
#include "core/brent.h"

namespace serivane {

double impliedVolOf(double price, double S, double K, double T, double r, double d, int isPut) {
  try {
    const ImpliedVolFunctor f{S, K, T, r, d, price, isPut};
    return brentSolve(f, 1e-6, 2.0, 1e-16);
  } catch (const std::exception&) {
    return 0.0;
  }
}

double partRefineFactor(double partError, double otherError, double safety, double maxFactor) {
  const double target = std::max(0.25 * kIVErrorTolerance, kIVErrorTolerance - otherError);
  if (!(partError > target)) return 1.0;
  return std::clamp(safety * std::sqrt(partError / target), kMinRefineFactor, maxFactor);
}

DirectionFactors directionFactors(double assetPart, double variancePart, double safety) {
  const double target = kIVErrorTolerance / (safety * safety);
  const auto grow = [](double f) { return std::clamp(f, kMinRefineFactor, kMaxRefineFactor); };
  DirectionFactors f;
  // The least product of the factors with the parts after them within the target: each part at
  // half of it where both are beyond half of it, otherwise the smaller part stays and the larger
  // takes what it leaves.
  if (assetPart > 0.5 * target && variancePart > 0.5 * target) {
    f.asset = grow(std::sqrt(2.0 * assetPart / target));
    f.variance = grow(std::sqrt(2.0 * variancePart / target));
  } else if (assetPart >= variancePart) {
    f.asset = grow(std::sqrt(assetPart / (target - variancePart)));
  } else {
    f.variance = grow(std::sqrt(variancePart / (target - assetPart)));
  }
  // The clamps can make the two apart cost more than refining both alike.
  const double alike = grow(std::sqrt((assetPart + variancePart) / target));
  if (alike * alike < f.asset * f.variance) f.asset = f.variance = alike;
  return f;
}

int refinedSize(int n, double factor, int limit) {
  const double v = std::ceil(static_cast<double>(n) * factor);
  if (!(v < static_cast<double>(limit))) return limit;
  return std::max(n + 1, static_cast<int>(v));
}

namespace {

// The least weight aims this little below the tolerance, so that rounding cannot leave the blend
// a hair beyond it (and the refinements nothing to grow by).
constexpr double kBlendAim = (1.0 - 1e-9) * kIVErrorTolerance;

}  // namespace

double blendWeight(const std::vector<double>& a, const std::vector<double>& b, double target) {
  double worst = 0.0, least = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, a[i]);
    if (!(a[i] > kIVErrorTolerance)) continue;
    const double second = std::max(0.0, std::min(b[i], target * kBlendAim));
    least = std::max(least, (a[i] - kBlendAim) / (a[i] - second));
  }
  const double ramp = (worst / kIVErrorTolerance - 1.0) / kBlendBand;
  return std::min(1.0, std::max({0.0, ramp, least}));
}

std::vector<double> blendedErrors(const std::vector<double>& a,
                                  const std::vector<double>& b,
                                  double w) {
  std::vector<double> e(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) e[i] = (1.0 - w) * a[i] + w * b[i];
  return e;
}

double largest(const std::vector<double>& v) {
  return v.empty() ? HUGE_VAL : *std::max_element(v.begin(), v.end());
}

}  // namespace serivane
