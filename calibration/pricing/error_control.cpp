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
