#include "calibration/objectives/expiry_grid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "core/special_functions.h"
#include "core/variance_bounds.h"

namespace serivane {

namespace {

// The expiry bound takes this many times the path's need where it raises the stationary cap. The
// need is the single-option pricer's share of the path's quantile; a strike list's far strikes
// take more of the variance tail: at xi 19 to 30, 14 to 60 days, once the need still moved the
// model IVs by up to 1.3 bp when doubled, three times it by 0.2 bp at most.
constexpr double kPathNeedFactor = 3.0;
// The raise is weighed in as bT f goes from B to (1 + kRaiseBand) B, and it grows from nothing
// where the need is B to kPathNeedFactor times the need from kPathNeedFactor B on (the need times
// need / B in between), so that the bound moves continuously with the parameters: a switch at
// bT f = B flipped on the rounding of the 1-D solve where the horizon's law has reached the
// stationary one (xi 16 at a year: bT / B = 1.00001, and a bound of B or of 54 B).
constexpr double kRaiseBand = 1.0;

}  // namespace

int timeStepsForExpiry(int NT, double T) {
  const double scaled = static_cast<double>(NT) * T;
  if (!(scaled > NT)) return NT;
  return scaled >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(scaled);
}

ExpiryGrid sizeExpiryGrid(double P, double S, double T, int NS0, int NV0, int NT0) {
  const double ns0 = NS0, nv0 = NV0, nt0 = NT0;
  ExpiryGrid grid{NS0, NV0, 0, 1.0};
  for (int k = 0; k < kExpiryPriceBandCount; ++k) {
    const ExpiryPriceBand& band = kExpiryPriceBands[k];
    const bool first = k == 0;
    const bool last = k == kExpiryPriceBandCount - 1;
    const bool aboveLower = last || band.lowerOverSpot * S < P;
    const bool belowUpper = first ? P < band.upperOverSpot * S : P <= band.upperOverSpot * S;
    if (!(aboveLower && belowUpper)) continue;
    grid.NS = std::max(grid.NS, band.NS);
    grid.cost *= grid.NS / ns0;
    grid.NV = std::max(grid.NV, band.NV);
    grid.cost *= grid.NV / nv0;
  }
  grid.NT = timeStepsForExpiry(NT0, T);
  grid.cost *= (1.0 + 0.015 * grid.NT) / (1.0 + 0.015 * nt0);
  return grid;
}

void sizeExpiryWorkItem(ExpiryWorkItem& item, int NS0, int NV0, int NT0, double kappa) {
  const ExpiryGrid grid = sizeExpiryGrid(item.refPrice, item.spot, item.T, NS0, NV0, NT0);
  item.NS = grid.NS;
  item.NV = grid.NV;
  item.NT = grid.NT;
  item.cost = grid.cost;
  item.rangeFactor = std::max(1.0, 3.0 - 0.5 * kappa * item.T);
}

double expiryVarianceBound(double B,
                           double bT,
                           double f,
                           double level,
                           double T,
                           double v0,
                           double vL,
                           double kappa,
                           double xi) {
  const double stationaryCapped = std::max(0.1 * B, std::min(B, bT * f));
  if (!(bT * f > B)) return stationaryCapped;
  const double need = pathCoverageNeed(level, T, v0, vL, kappa, xi);
  if (!(need > B)) return stationaryCapped;
  const double raised = need * std::min(kPathNeedFactor, need / B);
  const double weight = std::min(1.0, (bT * f / B - 1.0) / kRaiseBand);
  return std::max(stationaryCapped, B + weight * (raised - B));
}

double powerLawStationaryQuantile(double level, double vL, double kappa, double xi, double p) {
  if (!(level > 0.0 && level < 1.0) || !(vL > 0.0) || !(kappa > 0.0) || !(xi > 0.0) ||
      !(p > 0.5 && p < 1.0)) {
    return 0.0;
  }
  // In y = ln v the density is proportional to v^(1 - 2p) exp(Phi(v)), with
  // Phi(v) = 2 kappa / xi^2 int_vL^v (vL - u) u^(-2p) du in closed form. It falls off on both
  // sides of its peak near ln vL (like exp(-c v^(2 - 2p)) above, faster below): kSpan on either
  // side holds all but a negligible mass at every admitted parameter.
  constexpr double kSpan = 40.0;
  constexpr int kNodes = 8000;
  const double c = 2.0 * kappa / (xi * xi);
  const double a = 1.0 - 2.0 * p, b = 2.0 - 2.0 * p;
  const double y0 = std::log(vL);
  const double h = 2.0 * kSpan / kNodes;
  const double vLa = std::pow(vL, a), vLb = std::pow(vL, b);
  std::vector<double> logDensity(kNodes + 1);
  double peak = -HUGE_VAL;
  for (int i = 0; i <= kNodes; ++i) {
    const double y = y0 - kSpan + h * i;
    const double v = std::exp(y);
    logDensity[i] = c * (vL * (std::pow(v, a) - vLa) / a - (std::pow(v, b) - vLb) / b) + a * y;
    if (logDensity[i] > peak) peak = logDensity[i];
  }
  if (!std::isfinite(peak)) return 0.0;
  std::vector<double> mass(kNodes + 1, 0.0);
  for (int i = 1; i <= kNodes; ++i) {
    const double left = std::exp(logDensity[i - 1] - peak), right = std::exp(logDensity[i] - peak);
    mass[i] = mass[i - 1] + 0.5 * h * (left + right);
  }
  const double total = mass[kNodes];
  if (!(total > 0.0) || !std::isfinite(total)) return 0.0;
  for (int i = 1; i <= kNodes; ++i) {
    if (mass[i] >= level * total) {
      const double t = (level * total - mass[i - 1]) / (mass[i] - mass[i - 1]);
      return std::exp(y0 - kSpan + h * (i - 1 + t));
    }
  }
  return 0.0;
}

namespace {

// The GARCH diffusion's stationary quantile at `level` (inverse gamma); 0 where it cannot be had.
double garchStationaryQuantile(double level, double vL, double kappa, double xi) {
  try {
    Gammadist law(2.0 * kappa / (xi * xi) + 1.0, 2.0 * kappa * vL / (xi * xi));
    const double g = law.quantile(1.0 - level);
    return g > 0.0 ? 1.0 / g : 0.0;
  } catch (...) {
    return 0.0;
  }
}

}  // namespace

double varianceLawVolOfVar(double level, double xi, double p, double vL, double kappa) {
  if (p == 1.0) return xi;
  const double target = powerLawStationaryQuantile(level, vL, kappa, xi, p);
  if (!(target > 0.0) || !(garchStationaryQuantile(level, vL, kappa, xi) < target)) return xi;
  // The GARCH quantile grows with xi: bracket the match by doublings, then bisect in ln xi.
  constexpr int kMaxDoublings = 20;
  constexpr int kBisections = 40;
  double lo = xi, hi = 2.0 * xi;
  int doublings = 0;
  while (garchStationaryQuantile(level, vL, kappa, hi) < target) {
    if (++doublings == kMaxDoublings) return hi;
    lo = hi;
    hi *= 2.0;
  }
  for (int k = 0; k < kBisections; ++k) {
    const double mid = std::sqrt(lo * hi);
    (garchStationaryQuantile(level, vL, kappa, mid) < target ? lo : hi) = mid;
  }
  return hi;
}

int raisedBoundNV(int NV, double bound, double B) {
  if (!(bound > B) || !(B > 0.0)) return NV;
  const double factor = 1.0 + (kRaisedBoundNVFactor - 1.0) *
                                  std::min(1.0, std::log(bound / B) / std::log(kPathNeedFactor));
  return static_cast<int>(std::ceil(NV * factor));
}

}  // namespace serivane
