#ifndef SERIVANE_TESTS_SUPPORT_AMERICAN_1D_REFERENCE_H_
#define SERIVANE_TESTS_SUPPORT_AMERICAN_1D_REFERENCE_H_

#include <algorithm>
#include <cmath>
#include <vector>

namespace serivane {

// The American (or European) vanilla under a deterministic variance, v(t) = vL + (v0 - vL)
// exp(-kappa t): what both models are at volvol 0. Written from the one-dimensional pricing
// equation alone, independent of the 2-D solvers: a uniform grid in ln S over eight standard
// deviations of the larger variance each way, Crank-Nicolson steps after four implicit half
// steps, and the linear complementarity problem of each step solved exactly by the
// Brennan-Schwartz sweep (elimination from the continuation side, substitution from the exercise
// side with the payoff as floor). The value at S is read by cubic interpolation.
inline double american1dValue(double S,
                              double K,
                              double T,
                              double r,
                              double d,
                              double v0,
                              double vL,
                              double kappa,
                              bool put,
                              bool american,
                              int N,
                              int M) {
  const double sd = std::sqrt(std::max(v0, vL) * T);
  const double w = std::max(8.0 * sd, 0.5);
  const double x0 = std::log(S) - w;
  const double h = 2.0 * w / N;
  std::vector<double> x(N + 1), u(N + 1), g(N + 1), a(N + 1), b(N + 1), c(N + 1), rhs(N + 1);
  std::vector<double> bb(N + 1), rr(N + 1);
  for (int i = 0; i <= N; ++i) {
    x[i] = x0 + i * h;
    const double s = std::exp(x[i]);
    g[i] = put ? std::max(K - s, 0.0) : std::max(s - K, 0.0);
    u[i] = g[i];
  }
  const double dt = T / M;
  for (int n = 0; n < M; ++n) {
    const bool implicit = n < 2;
    const int sub = implicit ? 2 : 1;
    const double ddt = dt / sub;
    for (int q = 0; q < sub; ++q) {
      const double tau = n * dt + (q + 0.5) * ddt;  // time to expiry at the middle of the step
      const double v = vL + (v0 - vL) * std::exp(-kappa * (T - tau));
      const double mu = r - d - 0.5 * v;
      const double al = 0.5 * v / (h * h), be = mu / (2.0 * h);
      const double lo = al - be, di = -2.0 * al - r, up = al + be;
      const double th = implicit ? 1.0 : 0.5;
      for (int i = 1; i < N; ++i) {
        rhs[i] = u[i] + (1.0 - th) * ddt * (lo * u[i - 1] + di * u[i] + up * u[i + 1]);
        a[i] = -th * ddt * lo;
        b[i] = 1.0 - th * ddt * di;
        c[i] = -th * ddt * up;
      }
      const double t1 = n * dt + (q + 1) * ddt;
      const double sL = std::exp(x[0]), sR = std::exp(x[N]);
      const double uL =
          put ? std::max(K * std::exp(-r * t1) - sL * std::exp(-d * t1), american ? K - sL : 0.0)
              : 0.0;
      const double uR =
          put ? 0.0
              : std::max(sR * std::exp(-d * t1) - K * std::exp(-r * t1), american ? sR - K : 0.0);
      rhs[1] -= a[1] * uL;
      rhs[N - 1] -= c[N - 1] * uR;
      if (put || !american) {
        // Exercise region below the boundary: eliminate from the top, substitute from the bottom.
        bb[N - 1] = b[N - 1];
        rr[N - 1] = rhs[N - 1];
        for (int i = N - 2; i >= 1; --i) {
          const double m = c[i] / bb[i + 1];
          bb[i] = b[i] - m * a[i + 1];
          rr[i] = rhs[i] - m * rr[i + 1];
        }
        u[0] = uL;
        for (int i = 1; i < N; ++i) {
          const double val = (rr[i] - a[i] * u[i - 1]) / bb[i];
          u[i] = american ? std::max(val, g[i]) : val;
        }
        u[N] = uR;
      } else {
        // A call's exercise region lies above its boundary: the sweep the other way.
        bb[1] = b[1];
        rr[1] = rhs[1];
        for (int i = 2; i < N; ++i) {
          const double m = a[i] / bb[i - 1];
          bb[i] = b[i] - m * c[i - 1];
          rr[i] = rhs[i] - m * rr[i - 1];
        }
        u[N] = uR;
        for (int i = N - 1; i >= 1; --i) u[i] = std::max((rr[i] - c[i] * u[i + 1]) / bb[i], g[i]);
        u[0] = uL;
      }
    }
  }
  const double xs = std::log(S);
  const int i = static_cast<int>((xs - x0) / h);
  const double t = (xs - x[i]) / h;
  const double p0 = u[i - 1], p1 = u[i], p2 = u[i + 1], p3 = u[i + 2];
  return p1 + 0.5 * t *
                  (p2 - p0 +
                   t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
}

// The value on N intervals extrapolated in time from M and 2 M steps at first order (the
// early-exercise error of a step).
inline double american1dReference(double S,
                                  double K,
                                  double T,
                                  double r,
                                  double d,
                                  double v0,
                                  double vL,
                                  double kappa,
                                  bool put,
                                  int N = 4000,
                                  int M = 2000) {
  const double coarse = american1dValue(S, K, T, r, d, v0, vL, kappa, put, true, N, M);
  const double fine = american1dValue(S, K, T, r, d, v0, vL, kappa, put, true, N, 2 * M);
  return 2.0 * fine - coarse;
}

}  // namespace serivane

#endif  // SERIVANE_TESTS_SUPPORT_AMERICAN_1D_REFERENCE_H_
