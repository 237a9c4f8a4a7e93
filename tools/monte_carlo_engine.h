// The engine of the independent Monte Carlo pricer of European options under the model
//   dS = (r - d) S dt + sqrt(v) S dW1,  dv = kappa (vBar - v) dt + xi v^p dW2,  d<W1, W2> = rho dt
// with 1/2 <= p <= 1 (p = 1 the GARCH diffusion, p = 0.8 the power law, p = 1/2 the square-root
// variance of the Heston model). tools/mc_reference.cpp writes the reference tables of
// tests/data/monte_carlo/ with it, and the accuracy sweep (tests/support/accuracy_sweep.h) prices
// its drawn cases with it. It shares no code with the library: everything it needs (normal law,
// Black-Scholes, random numbers) is written out here.
//
// The estimator (conditional, or mixing, Monte Carlo). Only the variance path is simulated. Given
// it, with I = int_0^T v dt and J = int_0^T sqrt(v) dW2,
//   ln S_T ~ N(ln S0 + (r - d) T - I / 2 + rho J, (1 - rho^2) I),
// so the option's conditional value is a Black-Scholes price at the spot S0 exp(rho J - rho^2 I/2)
// and the total variance (1 - rho^2) I. The tool averages these over antithetic pairs of variance
// paths. Where the variance's moments allow it (controlsAreSound), it adds three control variates
// of known mean whose coefficients are the sample regression's: Y1 = e^{-dT} (S0 exp(rho J -
// rho^2 I / 2) - S0) (mean 0, the exponential martingale), Y2 = I - E[I] with E[I] = vBar T +
// (v0 - vBar)(1 - e^{-kappa T}) / kappa, and Y3 = J (mean 0); the table's column "controls" says
// which rows use them. The standard error is that of the (regression residual of the) pair means.
//
// J needs no stochastic sum: with f(v) = v^{3/2-p} / (xi (3/2 - p)), Ito's formula gives
//   J = f(v_T) - f(v_0) - (kappa / xi) int (vBar - v) v^{1/2-p} dt
//       - (xi / 2)(1/2 - p) int v^{p-1/2} dt,
// a function of the variance path alone, whose time integrals are taken by the trapezoidal rule.
//
// The variance path. Each step of length h is a Strang splitting: half a step of the mean
// reversion solved exactly (v := vBar + (v - vBar) exp(-kappa h / 2), a convex combination, so it
// keeps v > 0), a full step of the pure diffusion dv = xi v^p dW, and the second half step of the
// reversion. For p = 1 the diffusion step is exact (v := v exp(xi dW - xi^2 h / 2)). For p < 1 it
// is the symmetric composition of the exact flows of its two Stratonovich vector fields in
// u = v^{1-p} (see diffuse), again of weak order 2; where a flow would reach u = 0 it falls back to
// a first-order Euler step in ln v. Positivity holds by construction for every p. The fallback
// matters only where the variance reaches 0 (p = 1/2 without the Feller condition: the tool warns,
// and such a set is no reference).
//
// The time-step bias is measured on every row, not assumed: each path is simulated twice on the
// same Brownian increments, on the fine grid (step h) and on the coarse one (step 2h, the sums of
// two fine increments), and the table reports iv(h) - iv(2h) in basis points with its own standard
// error (small, the two are strongly coupled). For a scheme of weak order 2 the bias of iv(h) is
// about a third of that difference. Evidence (iv(h) - iv(2h) near the money, fine step h):
//   - GARCH (v0 0.019187, vBar 0.116981, kappa 4.169453, xi 10.822334, rho -0.855807), 20 days,
//     K 98.6: 0.325 bp at h = 0.1 day, 0.079 at 0.05, 0.019 at 0.025: order 2; the tables use
//     0.05 day, a bias of about 0.03 bp.
//   - Power law (0.019988, 0.049888, 14.87, 7.10, -0.665), 20 days, K 98.55: 1.51 bp at 0.1 day,
//     0.40 at 0.05, 0.093 at 0.025 (the tables' step): order 2 (a frozen-coefficient Euler step
//     in ln v gave up to 0.45 bp at 0.025 day, order 1).
//   - GARCH (0.0521, 0.0711, 5.15, 7.2, -0.78), 182 and 730 days: up to 4.4 bp at 0.5 day, at most
//     0.1 bp at 0.05 day; the tables use 0.125 day.
//   - The square-root model at (0.04, 0.04, 1.5, 0.3, -0.7), 182 and 730 days, 0.1 day: at most
//     0.013 bp, and every price within 2 standard errors of the closed form.
// Every row of every table carries its own figure in the columns dt_diff_bp and dt_diff_se_bp.
// The standard errors were checked as well: over 30 seeds of 50,000 paths each (the GARCH set
// above, 20 days), the spread of the IVs was 0.83 to 1.15 times the mean standard error reported.
// For the benign GARCH set (0.04, 0.04, 1.5, 0.3, -0.7), S = K = 100, r 0.03, d 0.01, the tool
// gives 9.71747 +- 0.00066, 12.80711 +- 0.00083 and 15.94152 +- 0.00098 at 1.2, 2 and 3 years
// (1 million paths), in line with the values 9.7126 +- 0.0033, 12.8035 +- 0.0045 and
// 15.9389 +- 0.0060 of an earlier, independent Monte Carlo run (1.5, 0.8 and 0.4 of its errors).
//
// Determinism. Paths are dealt in fixed chunks of antithetic pairs; chunk c of group g draws from
// its own std::mt19937_64 seeded by std::seed_seq{seed, g, c}; the chunks' moments are merged in
// chunk order. The results do not depend on the number of threads.

#ifndef SERIVANE_TOOLS_MONTE_CARLO_ENGINE_H_
#define SERIVANE_TOOLS_MONTE_CARLO_ENGINE_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace mc_reference {

constexpr int kChunkPairs = 1024;
constexpr double kDaysPerYear = 365.0;

inline double normCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
inline double normPdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

// Black-Scholes price with spot S, total variance w = sigma^2 T, discount factors dfR = e^{-rT}
// and dfD = e^{-dT}.
inline double bsPrice(double S, double K, double w, double dfR, double dfD, bool put) {
  const double F = S * dfD / dfR;
  if (w <= 0.0) return put ? dfR * std::max(K - F, 0.0) : dfR * std::max(F - K, 0.0);
  const double sw = std::sqrt(w);
  const double d1 = (std::log(F / K) + 0.5 * w) / sw, d2 = d1 - sw;
  return put ? dfR * (K * normCdf(-d2) - F * normCdf(-d1))
             : dfR * (F * normCdf(d1) - K * normCdf(d2));
}

// The Black-Scholes volatility that reproduces price (bisection in volatility to machine
// precision); NaN outside the no-arbitrage range.
inline double impliedVol(double price, double S, double K, double T, double r, double d, bool put) {
  const double dfR = std::exp(-r * T), dfD = std::exp(-d * T);
  const double lo = bsPrice(S, K, 0.0, dfR, dfD, put);
  const double hi = put ? K * dfR : S * dfD;
  if (!(price > lo && price < hi)) return std::nan("");
  double a = 1e-6, b = 10.0;
  for (int it = 0; it < 200 && b - a > 1e-15; ++it) {
    const double m = 0.5 * (a + b);
    (bsPrice(S, K, m * m * T, dfR, dfD, put) < price ? a : b) = m;
  }
  return 0.5 * (a + b);
}

inline double bsVega(double S, double K, double T, double r, double d, double sigma) {
  const double F = S * std::exp((r - d) * T), sw = sigma * std::sqrt(T);
  const double d1 = (std::log(F / K) + 0.5 * sw * sw) / sw;
  return S * std::exp(-d * T) * normPdf(d1) * std::sqrt(T);
}

struct Model {
  double S, r, d, v0, vBar, kappa, xi, rho, p;
  bool operator==(const Model& o) const {
    return S == o.S && r == o.r && d == o.d && v0 == o.v0 && vBar == o.vBar && kappa == o.kappa &&
           xi == o.xi && rho == o.rho && p == o.p;
  }
};

struct Expiry {
  double days = 0.0, T = 0.0;
  std::vector<double> K;
  std::vector<bool> put;
  int fineSteps = 0;  // fine steps from 0 to T
};

struct Group {
  Model m{};
  std::int64_t pairs = 0;
  double dtDays = 0.0;
  bool controls = true;
  std::vector<Expiry> expiries;  // ascending T
};

// The per-pair quantities of one option: for the fine path (0..3) and the coarse one (4..7) the
// conditional price X and the three controls of known mean, Y1 = e^{-dT} (S0 exp(rho J -
// rho^2 I / 2) - S0) (mean 0), Y2 = I - E[I] and Y3 = J (mean 0).
constexpr int kQ = 8;
constexpr int kControls = 3;

// Moments of the kQ quantities of one option: count, means and centred co-moments, merged by
// Chan's formula.
struct Moments {
  double n = 0.0;
  std::array<double, kQ> mean{};
  std::array<std::array<double, kQ>, kQ> c{};
  void merge(const Moments& o) {
    if (o.n == 0.0) return;
    if (n == 0.0) {
      *this = o;
      return;
    }
    const double N = n + o.n;
    std::array<double, kQ> delta{};
    for (int a = 0; a < kQ; ++a) delta[a] = o.mean[a] - mean[a];
    for (int a = 0; a < kQ; ++a)
      for (int b = 0; b < kQ; ++b) c[a][b] += o.c[a][b] + delta[a] * delta[b] * n * o.n / N;
    for (int a = 0; a < kQ; ++a) mean[a] += delta[a] * o.n / N;
    n = N;
  }
};

// One path's value: the conditional prices of all strikes of one expiry.
struct PathEnd {
  double I, J;
};

class VariancePath {
 public:
  explicit VariancePath(const Model& m) : m_(m) {
    unit_ = (m.p == 1.0);
    const double q = 1.5 - m.p;
    fScale_ = 1.0 / (m.xi * q);
    fExp_ = q;
  }
  void start() {
    v_ = m_.v0;
    I_ = A1_ = A2_ = 0.0;
    g1Old_ = g1(v_);
    g2Old_ = g2(v_);
  }
  // One step of length h with the Brownian increment dW; e = exp(-kappa h / 2).
  void step(double h, double e, double dW) {
    double v = m_.vBar + (v_ - m_.vBar) * e;
    v = unit_ ? v * std::exp(m_.xi * dW - 0.5 * m_.xi * m_.xi * h) : diffuse(v, h, dW);
    v = m_.vBar + (v - m_.vBar) * e;
    double n1, n2;
    if (unit_) {
      const double sq = std::sqrt(v);
      n1 = (m_.vBar - v) / sq;
      n2 = sq;
    } else {
      const double w = std::pow(v, 0.5 - m_.p);
      n1 = (m_.vBar - v) * w;
      n2 = 1.0 / w;
    }
    I_ += 0.5 * h * (v_ + v);
    A1_ += 0.5 * h * (g1Old_ + n1);
    A2_ += 0.5 * h * (g2Old_ + n2);
    g1Old_ = n1;
    g2Old_ = n2;
    v_ = v;
  }
  // The pure diffusion dv = xi v^p dW over a step, p < 1, in Stratonovich form as the flows
  // D(h/2) B(dW) D(h/2) of its two vector fields, each solved exactly in u = v^{1-p}: the drift
  // field -p xi^2 v^{2p-1} / 2 moves u^2 by -p (1-p) xi^2 t, the noise field moves u by
  // (1-p) xi dW. Where a flow would take u to 0 or below (v within reach of 0 in one step: rare for
  // p > 1/2, where the variance of the full model never reaches 0) the step falls back to the Euler
  // step in ln v.
  double diffuse(double v, double h, double dW) const {
    const double q = 1.0 - m_.p;
    const double du2 = 0.5 * m_.p * q * m_.xi * m_.xi * h;
    double u = std::pow(v, q);
    double w = u * u - du2;
    if (w > 0.0) {
      u = std::sqrt(w) + q * m_.xi * dW;
      if (u > 0.0) {
        w = u * u - du2;
        if (w > 0.0) return std::pow(w, 0.5 / q);
      }
    }
    const double s = m_.xi * std::pow(v, m_.p - 1.0);
    return v * std::exp(s * dW - 0.5 * s * s * h);
  }

  PathEnd end() const {
    const double J = f(v_) - f(m_.v0) - (m_.kappa / m_.xi) * A1_ - 0.5 * m_.xi * (0.5 - m_.p) * A2_;
    return {I_, J};
  }

 private:
  double f(double v) const {
    return unit_ ? 2.0 * std::sqrt(v) / m_.xi : fScale_ * std::pow(v, fExp_);
  }
  // (vBar - v) v^{1/2-p} and v^{p-1/2}
  double g1(double v) const {
    return unit_ ? (m_.vBar - v) / std::sqrt(v) : (m_.vBar - v) * std::pow(v, 0.5 - m_.p);
  }
  double g2(double v) const { return unit_ ? std::sqrt(v) : std::pow(v, m_.p - 0.5); }

  Model m_;
  bool unit_;
  double fScale_, fExp_;
  double v_ = 0.0, I_ = 0.0, A1_ = 0.0, A2_ = 0.0, g1Old_ = 0.0, g2Old_ = 0.0;
};

// Standard normal pairs by Box-Muller from 53-bit uniforms in (0, 1).
class Normals {
 public:
  explicit Normals(std::mt19937_64& rng) : rng_(rng) {}
  double next() {
    if (has_) {
      has_ = false;
      return spare_;
    }
    const double u1 = uniform(), u2 = uniform();
    const double rad = std::sqrt(-2.0 * std::log(u1)), ang = 2.0 * M_PI * u2;
    spare_ = rad * std::sin(ang);
    has_ = true;
    return rad * std::cos(ang);
  }

 private:
  double uniform() { return (static_cast<double>(rng_() >> 11) + 0.5) * 0x1.0p-53; }
  std::mt19937_64& rng_;
  bool has_ = false;
  double spare_ = 0.0;
};

struct Option {
  int expiry;
  double K;
  bool put;
};

// Prices one chunk of antithetic pairs of group g into per-option moments.
inline std::vector<Moments> runChunk(const Group& grp,
                                     const std::vector<Option>& options,
                                     const std::vector<double>& stepLen,
                                     std::uint64_t seed,
                                     int g,
                                     std::int64_t chunk,
                                     std::int64_t pairsInChunk) {
  const Model& m = grp.m;
  std::seed_seq seq{static_cast<std::uint32_t>(seed & 0xffffffffu),
                    static_cast<std::uint32_t>(seed >> 32),
                    static_cast<std::uint32_t>(g),
                    static_cast<std::uint32_t>(chunk & 0xffffffff),
                    static_cast<std::uint32_t>(chunk >> 32)};
  std::mt19937_64 rng(seq);
  Normals normals(rng);
  const std::size_t nE = grp.expiries.size(), nO = options.size();
  const int nSteps = static_cast<int>(stepLen.size());
  std::vector<double> z(nSteps);
  // values[pair][option][kQ]
  std::vector<double> values(static_cast<std::size_t>(pairsInChunk) * nO * kQ);
  std::vector<PathEnd> fineEnd(nE), coarseEnd(nE);
  std::vector<double> dfR(nE), dfD(nE), meanI(nE);
  for (std::size_t e = 0; e < nE; ++e) {
    const double T = grp.expiries[e].T;
    // E[int_0^T v dt], exact: E[v_t] = vBar + (v0 - vBar) exp(-kappa t).
    const double decay = m.kappa * T > 1e-8 ? (1.0 - std::exp(-m.kappa * T)) / m.kappa : T;
    meanI[e] = m.vBar * T + (m.v0 - m.vBar) * decay;
    dfR[e] = std::exp(-m.r * grp.expiries[e].T);
    dfD[e] = std::exp(-m.d * grp.expiries[e].T);
  }
  std::vector<double> sqrtLen(nSteps), fineDecay(nSteps), coarseDecay(nSteps);
  for (int k = 0; k < nSteps; ++k) {
    sqrtLen[k] = std::sqrt(stepLen[k]);
    fineDecay[k] = std::exp(-0.5 * m.kappa * stepLen[k]);
    if (k % 2 == 1) coarseDecay[k] = std::exp(-0.5 * m.kappa * (stepLen[k - 1] + stepLen[k]));
  }
  VariancePath fine(m), coarse(m);
  for (std::int64_t pr = 0; pr < pairsInChunk; ++pr) {
    for (int k = 0; k < nSteps; ++k) z[k] = normals.next();
    double* out = &values[static_cast<std::size_t>(pr) * nO * kQ];
    for (std::size_t o = 0; o < nO * kQ; ++o) out[o] = 0.0;
    for (int sign = -1; sign <= 1; sign += 2) {
      fine.start();
      coarse.start();
      std::size_t e = 0;
      double dWPrev = 0.0;
      for (int k = 0; k < nSteps; ++k) {
        const double dW = sign * z[k] * sqrtLen[k];
        fine.step(stepLen[k], fineDecay[k], dW);
        if (k % 2 == 1) coarse.step(stepLen[k - 1] + stepLen[k], coarseDecay[k], dWPrev + dW);
        dWPrev = dW;
        while (e < nE && grp.expiries[e].fineSteps == k + 1) {
          fineEnd[e] = fine.end();
          coarseEnd[e] = coarse.end();
          ++e;
        }
      }
      for (std::size_t o = 0; o < nO; ++o) {
        const Option& op = options[o];
        const int ex = op.expiry;
        const PathEnd pe[2] = {fineEnd[ex], coarseEnd[ex]};
        for (int c = 0; c < 2; ++c) {
          const double sEff = m.S * std::exp(m.rho * pe[c].J - 0.5 * m.rho * m.rho * pe[c].I);
          const double w = (1.0 - m.rho * m.rho) * pe[c].I;
          double* q = out + o * kQ + 4 * c;
          q[0] += 0.5 * bsPrice(sEff, op.K, w, dfR[ex], dfD[ex], op.put);
          q[1] += 0.5 * dfD[ex] * (sEff - m.S);
          q[2] += 0.5 * (pe[c].I - meanI[ex]);
          q[3] += 0.5 * pe[c].J;
        }
      }
    }
  }
  std::vector<Moments> mom(nO);
  for (std::size_t o = 0; o < nO; ++o) {
    Moments& mo = mom[o];
    mo.n = static_cast<double>(pairsInChunk);
    for (std::int64_t pr = 0; pr < pairsInChunk; ++pr)
      for (int a = 0; a < kQ; ++a) mo.mean[a] += values[(pr * nO + o) * kQ + a];
    for (int a = 0; a < kQ; ++a) mo.mean[a] /= mo.n;
    for (std::int64_t pr = 0; pr < pairsInChunk; ++pr) {
      const double* x = &values[(pr * nO + o) * kQ];
      for (int a = 0; a < kQ; ++a)
        for (int b = a; b < kQ; ++b) mo.c[a][b] += (x[a] - mo.mean[a]) * (x[b] - mo.mean[b]);
    }
    for (int a = 0; a < kQ; ++a)
      for (int b = 0; b < a; ++b) mo.c[a][b] = mo.c[b][a];
  }
  return mom;
}

// The regression coefficients of X on the controls at offset base (0 fine, 4 coarse): the
// solution of the controls' covariance system by Gauss-Jordan elimination with partial
// pivoting. A degenerate system (a control without variation) gives the coefficients 0.
inline std::array<double, kControls> controlCoefficients(const Moments& mo, int base) {
  std::array<std::array<double, kControls + 1>, kControls> a{};
  double scale = 0.0;
  for (int i = 0; i < kControls; ++i) {
    for (int j = 0; j < kControls; ++j) a[i][j] = mo.c[base + 1 + i][base + 1 + j];
    a[i][kControls] = mo.c[base + 1 + i][base];
    scale = std::max(scale, std::fabs(a[i][i]));
  }
  std::array<double, kControls> beta{};
  for (int col = 0; col < kControls; ++col) {
    int piv = col;
    for (int i = col + 1; i < kControls; ++i)
      if (std::fabs(a[i][col]) > std::fabs(a[piv][col])) piv = i;
    if (!(std::fabs(a[piv][col]) > 1e-13 * scale)) return beta;
    std::swap(a[piv], a[col]);
    for (int i = 0; i < kControls; ++i) {
      if (i == col) continue;
      const double f = a[i][col] / a[col][col];
      for (int j = col; j <= kControls; ++j) a[i][j] -= f * a[col][j];
    }
  }
  for (int i = 0; i < kControls; ++i) beta[i] = a[i][kControls] / a[i][i];
  return beta;
}

struct Result {
  double price, se, coarsePrice, diffSe;
  // The extrapolation in the time step (4 fine - coarse) / 3, which removes the second-order
  // term of the bias, and its standard error.
  double extrapolated, extrapolatedSe;
};

// The control-variate estimates of the fine and coarse prices, the standard error of the fine one
// and that of the fine-minus-coarse difference. The residual R = X - sum b_k Y_k of each is a
// linear form w . q of the quantities; its variances and covariance follow from the co-moments.
inline Result estimate(const Moments& mo, bool controls) {
  const double n = mo.n;
  std::array<double, kQ> wF{}, wC{};
  std::array<double, kControls> bF{}, bC{};
  if (controls) {
    bF = controlCoefficients(mo, 0);
    bC = controlCoefficients(mo, 4);
  }
  wF[0] = 1.0;
  wC[4] = 1.0;
  for (int k = 0; k < kControls; ++k) {
    wF[1 + k] = -bF[k];
    wC[5 + k] = -bC[k];
  }
  auto form = [&](const std::array<double, kQ>& x, const std::array<double, kQ>& y) {
    double s = 0.0;
    for (int a = 0; a < kQ; ++a)
      for (int b = 0; b < kQ; ++b) s += x[a] * mo.c[a][b] * y[b];
    return s / (n - 1);
  };
  Result r{};
  r.price = r.coarsePrice = 0.0;
  for (int a = 0; a < kQ; ++a) {
    r.price += wF[a] * mo.mean[a];
    r.coarsePrice += wC[a] * mo.mean[a];
  }
  const double varR = form(wF, wF), varRc = form(wC, wC), cov = form(wF, wC);
  r.se = std::sqrt(std::max(varR, 0.0) / n);
  r.diffSe = std::sqrt(std::max(varR + varRc - 2 * cov, 0.0) / n);
  r.extrapolated = (4.0 * r.price - r.coarsePrice) / 3.0;
  r.extrapolatedSe = std::sqrt(std::max(16.0 * varR + varRc - 8.0 * cov, 0.0) / n) / 3.0;
  return r;
}

// Whether the control variates may be used at expiry T. Their regression coefficients and the
// residual's standard error rest on sample second moments of I and J, which need the variance's
// second moment to stay moderate. Under the GARCH diffusion E[v_t^2] grows like
// exp((xi^2 - 2 kappa) t): beyond a growth of e^6 the controls' sample moments are ruled by rare
// paths, and the controlled estimate came out biased with standard errors 7 to 10 times too small
// (xi 19.2, kappa 1.15, 60 days: the spread over 12 seeds against the reported error), while the
// plain conditional estimate kept honest errors (0.7-0.9 times its spread). At a growth of e^6
// (xi 10.8, kappa 4.2, 20 days; 30 seeds) and for the power law (moments of v grow at most
// polynomially; 24 seeds) the controlled errors were 0.7 to 1.3 times the spread. The conditional
// prices themselves are bounded (by S or K), so the plain estimate is sound everywhere.
inline bool controlsAreSound(const Model& m, double T) {
  return m.p < 1.0 || (m.xi * m.xi - 2.0 * m.kappa) * T <= 6.0;
}

// One priced option of a group.
struct Priced {
  Option option;
  bool controls;  // whether its estimate uses the control variates
  Result result;
};

// Simulates group g of a job with the given seed over `threads` threads and returns its options
// expiry by expiry, strike by strike. The fine steps are piecewise uniform, an even number in each
// segment between expiries, none longer than grp.dtDays days; the expiries' fineSteps are set.
// Paths are dealt in chunks of kChunkPairs antithetic pairs (so grp.pairs is rounded up to a
// whole number of chunks); the result does not depend on the number of threads.
inline std::vector<Priced> priceGroup(Group& grp, std::uint64_t seed, int g, int threads) {
  std::vector<double> stepLen;
  double tPrev = 0.0;
  for (Expiry& ex : grp.expiries) {
    const double len = ex.T - tPrev;
    int n = static_cast<int>(std::ceil(len / (grp.dtDays / kDaysPerYear) - 1e-9));
    n += n % 2;
    n = std::max(n, 2);
    for (int k = 0; k < n; ++k) stepLen.push_back(len / n);
    ex.fineSteps = static_cast<int>(stepLen.size());
    tPrev = ex.T;
  }
  std::vector<Option> options;
  for (std::size_t e = 0; e < grp.expiries.size(); ++e)
    for (std::size_t k = 0; k < grp.expiries[e].K.size(); ++k)
      options.push_back({static_cast<int>(e), grp.expiries[e].K[k], grp.expiries[e].put[k]});
  const std::int64_t chunks = (grp.pairs + kChunkPairs - 1) / kChunkPairs;
  std::vector<std::vector<Moments>> chunkMoments(chunks);
  std::atomic<std::int64_t> next{0};
  auto worker = [&]() {
    for (std::int64_t c; (c = next.fetch_add(1)) < chunks;)
      chunkMoments[c] = runChunk(grp, options, stepLen, seed, g, c, kChunkPairs);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  std::vector<Moments> total(options.size());
  for (std::int64_t c = 0; c < chunks; ++c)
    for (std::size_t o = 0; o < options.size(); ++o) total[o].merge(chunkMoments[c][o]);
  std::vector<Priced> priced;
  for (std::size_t o = 0; o < options.size(); ++o) {
    const bool controls =
        grp.controls && controlsAreSound(grp.m, grp.expiries[options[o].expiry].T);
    priced.push_back({options[o], controls, estimate(total[o], controls)});
  }
  return priced;
}

}  // namespace mc_reference

#endif  // SERIVANE_TOOLS_MONTE_CARLO_ENGINE_H_
