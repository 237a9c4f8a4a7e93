// The independent Monte Carlo pricer of European options under the stochastic-variance model
// (tools/monte_carlo_engine.h holds the engine and explains the estimator, the time stepping and
// the checks of its bias): it writes the reference tables of tests/data/monte_carlo/.
//
//
// Usage:
//   mc_reference [--threads N] [--seed S] JOB_FILE > TABLE
// The job file holds one line per expiry of a parameter set ('#' starts a comment):
//   set pairs N          antithetic pairs of paths for the following lines (default 500000)
//   set dt_days H        the largest fine time step in days for the following lines (default 0.05)
//   set controls C       1: control variates where sound (the default), 0: none
//   S r d v0 vBar kappa xi rho p days grid N W
//                        N strikes evenly spaced in log-moneyness over +-W sqrt(v0 T) around S
//   S r d v0 vBar kappa xi rho p days list K1 K2 ...
//                        the listed strikes
// T = days / 365. Each strike below the spot is priced as a put, the others as calls. Consecutive
// lines with the same parameters and settings share their variance paths (one simulation to the
// latest of their expiries). The output is the table: '#' comment lines, a header line naming the
// columns, then one row per option.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/monte_carlo_engine.h"

namespace {

using mc_reference::bsVega;
using mc_reference::Expiry;
using mc_reference::Group;
using mc_reference::impliedVol;
using mc_reference::kDaysPerYear;
using mc_reference::Model;
using mc_reference::Option;
using mc_reference::Result;

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "mc_reference: " << what << "\n";
  std::exit(2);
}

std::vector<Group> readJobs(std::istream& in) {
  std::vector<Group> groups;
  std::int64_t pairs = 500000;
  double dtDays = 0.05;
  bool controls = true;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream ls(line);
    std::string first;
    if (!(ls >> first)) continue;
    const std::string where = "line " + std::to_string(lineNo);
    if (first == "set") {
      std::string key;
      double value;
      if (!(ls >> key >> value)) fail(where + ": set KEY VALUE");
      if (key == "pairs" && value >= 1)
        pairs = static_cast<std::int64_t>(value);
      else if (key == "dt_days" && value > 0)
        dtDays = value;
      else if (key == "controls" && (value == 0 || value == 1))
        controls = value == 1;
      else
        fail(where + ": unknown setting or bad value");
      continue;
    }
    Model m{};
    Expiry ex;
    m.S = std::stod(first);
    std::string kind;
    if (!(ls >> m.r >> m.d >> m.v0 >> m.vBar >> m.kappa >> m.xi >> m.rho >> m.p >> ex.days >> kind))
      fail(where + ": too few fields");
    if (!(m.S > 0 && m.v0 > 0 && m.vBar > 0 && m.kappa >= 0 && m.xi > 0 && std::fabs(m.rho) < 1 &&
          m.p >= 0.5 && m.p <= 1 && ex.days > 0))
      fail(where + ": parameters out of range");
    if (m.p == 0.5 && 2.0 * m.kappa * m.vBar < m.xi * m.xi)
      std::cerr << where
                << ": warning: the Feller condition fails, the variance reaches 0, where the"
                   " diffusion step falls back to a first-order step (see dt_diff_bp)\n";
    ex.T = ex.days / kDaysPerYear;
    if (kind == "grid") {
      int n;
      double width;
      if (!(ls >> n >> width) || n < 1) fail(where + ": grid N W");
      const double sd = std::sqrt(m.v0 * ex.T);
      const double step = 1e-4 * m.S;
      for (int i = 0; i < n; ++i) {
        const double u = n == 1 ? 0.0 : -1.0 + 2.0 * i / (n - 1);
        const double K = std::round(m.S * std::exp(width * sd * u) / step) * step;
        if (ex.K.empty() || K > ex.K.back()) ex.K.push_back(K);
      }
    } else if (kind == "list") {
      double K;
      while (ls >> K) {
        if (!(K > 0)) fail(where + ": strike must be positive");
        ex.K.push_back(K);
      }
      if (ex.K.empty()) fail(where + ": empty strike list");
    } else {
      fail(where + ": expected grid or list");
    }
    for (double K : ex.K) ex.put.push_back(K < m.S);
    if (groups.empty() || !(groups.back().m == m) || groups.back().pairs != pairs ||
        groups.back().dtDays != dtDays || groups.back().controls != controls ||
        groups.back().expiries.back().T >= ex.T) {
      groups.push_back(Group{m, pairs, dtDays, controls, {}});
    }
    groups.back().expiries.push_back(ex);
  }
  return groups;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 2;
  std::uint64_t seed = 20261211;
  std::string jobPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc)
      threads = std::max(1, std::atoi(argv[++i]));
    else if (a == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (!a.empty() && a[0] != '-' && jobPath.empty())
      jobPath = a;
    else
      fail("usage: mc_reference [--threads N] [--seed S] JOB_FILE");
  }
  if (jobPath.empty()) fail("usage: mc_reference [--threads N] [--seed S] JOB_FILE");
  std::ifstream jobFile(jobPath);
  if (!jobFile) fail("cannot open " + jobPath);
  const std::vector<Group> groups = readJobs(jobFile);

  std::printf("# Monte Carlo reference prices (tools/mc_reference.cpp), seed %llu\n",
              static_cast<unsigned long long>(seed));
  std::printf("# conditional estimator, antithetic pairs, control variate; T = days / 365\n");
  std::printf(
      "# dt_diff_bp = iv(step h) - iv(step 2h) on the same paths, with its standard error\n");
  std::printf(
      "S\tK\tT\tr\td\tput\tv0\tvBar\tkappa\txi\trho\tp\tprice\tse\tiv\tiv_se\tdays\tpaths\t"
      "dt_days\tdt_diff_bp\tdt_diff_se_bp\tcontrols\n");
  for (std::size_t g = 0; g < groups.size(); ++g) {
    Group grp = groups[g];
    const Model& m = grp.m;
    const std::vector<mc_reference::Priced> priced =
        mc_reference::priceGroup(grp, seed, static_cast<int>(g), threads);
    for (const mc_reference::Priced& pr : priced) {
      const Option& op = pr.option;
      const Expiry& ex = grp.expiries[op.expiry];
      const bool controls = pr.controls;
      const Result& res = pr.result;
      const double iv = impliedVol(res.price, m.S, op.K, ex.T, m.r, m.d, op.put);
      const double ivC = impliedVol(res.coarsePrice, m.S, op.K, ex.T, m.r, m.d, op.put);
      const double vega = bsVega(m.S, op.K, ex.T, m.r, m.d, iv);
      std::printf(
          "%.10g\t%.10g\t%.12g\t%.10g\t%.10g\t%d\t%.10g\t%.10g\t%.10g\t%.10g\t%.10g\t%.10g\t%.12g\t"
          "%.4g\t%.10f\t%.4g\t%.10g\t%lld\t%.6g\t%.4f\t%.4f\t%d\n",
          m.S,
          op.K,
          ex.T,
          m.r,
          m.d,
          op.put ? 1 : 0,
          m.v0,
          m.vBar,
          m.kappa,
          m.xi,
          m.rho,
          m.p,
          res.price,
          res.se,
          iv,
          res.se / vega,
          ex.days,
          static_cast<long long>(
              2 * mc_reference::kChunkPairs *
              ((grp.pairs + mc_reference::kChunkPairs - 1) / mc_reference::kChunkPairs)),
          grp.dtDays,
          1e4 * (iv - ivC),
          1e4 * res.diffSe / vega,
          controls ? 1 : 0);
    }
    std::fflush(stdout);
    std::fprintf(stderr, "group %zu of %zu done\n", g + 1, groups.size());
  }
  return 0;
}
