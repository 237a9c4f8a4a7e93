// The error control of the strike-list pricing (calcVanillaPDEStrikesWithErrorControl) and what
// the model function and the expiry-by-expiry objective make of it: the calibration's expiry
// pricing against a seeded Monte Carlo table where the variance is very volatile and the expiries
// short (xi 10.8, 6 to 20 days), the continuity of the model values in the parameters, and what a
// spent work limit leaves (the console's caution line, the objective's failure value and record).
#include "calibration/pricing/strike_list_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/exports/serivane.h"
#include "calibration/objectives/model_ivs.h"
#include "calibration/pricing/error_control.h"
#include "calibration/pricing/robust_pricers.h"
#include "calibration/quotes/option_chain.h"
#include "core/pde_solver_1d.h"
#include "pricing_log_test_util.h"
#include "program_folder_quotes.h"
#include "strike_list_call.h"
#include "support/temp_folder.h"

namespace serivane {

namespace {

// One row of a Monte Carlo table (tools/mc_reference.cpp): the option, its implied volatility and
// the standard error of that volatility.
struct McRow {
  double S, K, T, r, d;
  double v0, vBar, kappa, xi, rho;
  double iv, ivSE, days;
};

std::vector<McRow> readMcTable(const std::string& name) {
  std::ifstream in(std::string(SERIVANE_TEST_DATA_DIR) + "/" + name);
  std::vector<McRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == 'S') continue;
    std::istringstream s(line);
    McRow w{};
    int put = 0;
    double p = 0, price = 0, se = 0;
    s >> w.S >> w.K >> w.T >> w.r >> w.d >> put >> w.v0 >> w.vBar >> w.kappa >> w.xi >> w.rho >>
        p >> price >> se >> w.iv >> w.ivSE >> w.days;
    if (s) rows.push_back(w);
  }
  return rows;
}

// The table as a chain file of the console's layout (its rate and dividend yield on every row).
void writeChain(const std::string& path, const std::vector<McRow>& rows) {
  std::ofstream out(path);
  out.precision(17);
  out << "heading\n" << rows.front().S << "\ncolumns\n";
  for (const McRow& w : rows) {
    out << w.iv << " " << w.K << " " << w.days << " " << w.r << " " << w.d << "\n";
  }
}

// The console's settings in speed mode (60 x 30 x 30, method 2, the convergence run, strip mode 1,
// the 0.9999975 level, GARCH diffusion).
constexpr CalibrationSettings kConsole{60, 30, 30, 2, 2, 1, 1, 1, 1};

const char kTable[] = "error_control/high_xi_short_mc.txt";

}  // namespace

TEST(StrikeListErrorControl, ModelFunctionMatchesMonteCarloAtHighXiShortExpiries) {
  // The chain's own parameters: every model IV within the tolerance plus four standard errors of
  // the Monte Carlo value. The retry ladder of strip mode 1 missed by up to 33 bp here.
  TempFolder folder;
  const std::vector<McRow> rows = readMcTable(kTable);
  ASSERT_EQ(rows.size(), 34u);
  writeChain("chain.txt", rows);
  const double p[5] = {rows[0].v0, rows[0].vBar, rows[0].kappa, rows[0].xi, rows[0].rho};
  std::vector<double> hx(rows.size(), -1.0);
  stopFlag = false;
  calcModelIVsFromFile("chain.txt", p, hx.data(), static_cast<int>(hx.size()), kConsole);
  EXPECT_EQ(modelIVsShortfall(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NEAR(hx[i], rows[i].iv, kIVErrorTolerance + 4.0 * rows[i].ivSE)
        << rows[i].days << " days, K " << rows[i].K;
  }
}

TEST(StrikeListErrorControl, ModelValuesAreContinuousInTheParameters) {
  // A sweep of xi through the 6-day expiry of the chain: neighbouring points 0.005 apart move
  // every model IV by about 0.26 bp, so no step may exceed the tolerance. Between xi 8.46 and 8.48
  // the strip check of strip mode 1 used to send this strike list down the retry ladder, whose
  // values jumped by 12.7 bp.
  TempFolder folder;
  std::vector<McRow> rows;
  for (const McRow& w : readMcTable(kTable))
    if (w.days == 6) rows.push_back(w);
  ASSERT_EQ(rows.size(), 11u);
  std::vector<double> strikes;
  for (const McRow& w : rows) strikes.push_back(w.K);
  const McRow& a = rows.front();
  const double level = 0.999999;  // the level of the chain's cheapest quotes
  std::vector<double> previous;
#if defined(__i386__)
  // The 32-bit build may run under an emulator: the five points around the old jump.
  const int first = 4, last = 8;
#else
  const int first = 0, last = 12;
#endif
  for (int k = first; k <= last; ++k) {
    const double xi = 8.44 + 0.005 * k;
    PDESolver1D horizon(level, a.T, a.v0, a.vBar, a.kappa, xi, 800, 50, 2, 5, false, 1);
    PDESolver1D stationary(level, a.v0, a.vBar, a.kappa, xi);
    const double B = stationary.calcQuantile();
    const double varRange = -std::max(0.1 * B, std::min(B, horizon.calcQuantile()));
    std::vector<double> ivs;
    const StrikeListAccuracy accuracy =
        priceControlledStrikeList(a.S,
                                  strikes,
                                  ivs,
                                  a.T,
                                  a.r,
                                  a.d,
                                  {a.v0, a.vBar, a.kappa, xi, a.rho},
                                  300,
                                  100,
                                  30,
                                  varRange);
    EXPECT_TRUE(accuracy.withinTolerance) << "xi " << xi;
    if (!previous.empty()) {
      for (std::size_t i = 0; i < ivs.size(); ++i) {
        EXPECT_LE(std::fabs(ivs[i] - previous[i]), kIVErrorTolerance)
            << "xi " << xi << ", K " << strikes[i];
      }
    }
    previous = ivs;
  }
}

// The sample chain through the model function at its own v0, vBar, kappa and rho, xi swept over
// 5 to 6, where the third grid's estimate comes in and first sends strike lists to finer grids,
// and where the time corrections and the refinements take over from the values before them: no
// value may step between neighbouring points by more than the tolerance. The steps of 0.05 move
// the values by up to 7 bp, smoothly, so the check is on the second difference, which a step of
// size J shows as J. Before the handovers were blended the 182- to 730-day wings stepped by up
// to 1.2 bp.
TEST(StrikeListErrorControl, SampleChainValuesAreContinuousWhereTheFinerGridsTakeOver) {
  TempFolder folder;
  const std::string chain = std::string(SERIVANE_TEST_DATA_DIR) + "/../../data/OptionsData.txt";
  const std::vector<OptionQuote> quotes = readOptionChain(chain).quotes;
  const CalibrationSettings settings{60, 30, 30, 2, 2, 1, 1, 1, 1};
  std::vector<std::vector<double>> values;
  for (int k = 0; k <= 20; ++k) {
    const double p[5] = {0.035, 0.055, 3.0, 5.0 + 0.05 * k, -0.65};
    std::vector<double> hx(quotes.size(), -1.0);
    calcModelIVsFromFile(chain, p, hx.data(), static_cast<int>(hx.size()), settings);
    EXPECT_EQ(modelIVsShortfall(), 0) << "xi " << p[3];
    values.push_back(hx);
  }
  for (std::size_t k = 1; k + 1 < values.size(); ++k) {
    for (std::size_t i = 0; i < quotes.size(); ++i) {
      const double step = values[k + 1][i] - 2.0 * values[k][i] + values[k - 1][i];
      EXPECT_LE(std::fabs(step), kIVErrorTolerance)
          << "xi " << 5.0 + 0.05 * k << ", " << quotes[i].expirationDays << " days, K "
          << quotes[i].strike;
    }
  }
}

TEST(StrikeListErrorControl, TimeErrorIsExtrapolatedWithoutRefiningTheGrids) {
  // The sample chain's one-year expiry at its own parameters on the console's grid: the time error
  // of 30 steps is about 2 bp (the Monte Carlo value at K 143 is 1.6 bp above the plain
  // convergence run's), beyond what the half-step extrapolation may claim. One more coarse time
  // solve brings the estimate within the tolerance, with no second convergence run, and the values
  // agree with those of four times the time steps.
  const double S = 100.0, T = 1.0, r = 0.045, d = 0.015;
  const double v0 = 0.035, vBar = 0.055, kappa = 3.0, xi = 4.0, rho = -0.65;
  const std::vector<double> strikes = {45,  47,  49,  51,  53,  56,  58,  61, 63, 66,
                                       69,  72,  75,  79,  82,  86,  89,  93, 97, 102,
                                       106, 111, 115, 120, 126, 131, 137, 143};
  PDESolver1D horizon(0.9999975, T, v0, vBar, kappa, xi, 800, 50, 2, 5, false, 1);
  PDESolver1D stationary(0.9999975, v0, vBar, kappa, xi);
  const double B = stationary.calcQuantile();
  const double varRange = -std::max(0.1 * B, std::min(B, 1.5 * horizon.calcQuantile()));
  const auto price = [&](int NT, StrikeListAccuracy& accuracy) {
    std::vector<double> ivs;
    accuracy = priceControlledStrikeList(
        S, strikes, ivs, T, r, d, {v0, vBar, kappa, xi, rho}, 120, 70, NT, varRange);
    return ivs;
  };
  StrikeListAccuracy console, fine;
  const std::vector<double> ivs = price(30, console);
  const std::vector<double> reference = price(120, fine);
  EXPECT_TRUE(console.withinTolerance);
  EXPECT_TRUE(fine.withinTolerance);
  // The convergence run, its half-step solve and one more coarse time solve.
  EXPECT_EQ(console.solves, 3);
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    EXPECT_NEAR(ivs[i], reference[i], kIVErrorTolerance) << "K " << strikes[i];
  }
}

// Few time steps, every method: with a constant variance (volvol 0, v0 = vBar) every strike's
// implied volatility is the variance's square root. On 1 to 8 steps the half-step solve is not in
// the asymptotic range, and the BDF ladders (1, 15) are of third order: dividing their time
// differences by 3 left the expiry 12 bp off on 3 steps and 1.7 bp on 8, and a single step went
// to the retry ladder uncontrolled (68 to 124 bp off for the splittings). A list handed out as
// within the tolerance is within it, and the blend's allowance, of the exact volatility.
TEST(StrikeListErrorControl, FewTimeStepsByEveryMethodAreWithinTheToleranceOfTheClosedForm) {
  TempFolder folder;  // the variance-grid generator may log to "ErrorLog.txt" here
  const std::vector<double> strikes = {80, 85, 90, 95, 100, 105, 110, 115, 120};
  for (const int method : {1, 2, 3, 10, 14, 15}) {
    for (const int NT : {1, 2, 3, 4, 8}) {
      std::vector<double> ivs;
      const StrikeListAccuracy accuracy = priceControlledStrikeList(100.0,
                                                                    strikes,
                                                                    ivs,
                                                                    1.0,
                                                                    0.03,
                                                                    0.01,
                                                                    {0.04, 0.04, 1.0, 0.0, -0.5},
                                                                    120,
                                                                    20,
                                                                    NT,
                                                                    0.999,
                                                                    method);
      EXPECT_TRUE(accuracy.controlled) << "method " << method << ", NT " << NT;
      if (!accuracy.withinTolerance) continue;
      for (std::size_t i = 0; i < strikes.size(); ++i) {
        EXPECT_NEAR(ivs[i], 0.2, 1.16 * kIVErrorTolerance)
            << "method " << method << ", NT " << NT << ", K " << strikes[i];
      }
    }
  }
}

class StrikeListWorkLimit : public PricingLogTest {};

TEST_F(StrikeListWorkLimit, SpentLimitGivesTheCautionLineAndTheObjectivesFailureValue) {
  // With a work limit that admits no estimate, the model function keeps the best values it has
  // and says how many expirations missed the target; the expiry-by-expiry objective returns its
  // failure value with a record that says why.
  TempFolder folder;
  const std::vector<McRow> rows = readMcTable(kTable);
  writeChain("chain.txt", rows);
  const double p[5] = {rows[0].v0, rows[0].vBar, rows[0].kappa, rows[0].xi, rows[0].rho};
  std::vector<double> hx(rows.size(), -1.0);
  const std::int64_t savedLimit = robustWorkLimit;
  robustWorkLimit = 1;
  stopFlag = false;
  calcModelIVsFromFile("chain.txt", p, hx.data(), static_cast<int>(hx.size()), kConsole);
  const int shortfall = modelIVsShortfall();
  for (const double iv : hx) EXPECT_TRUE(iv > 0.0 && iv < 2.0) << iv;  // the best values had
  EXPECT_EQ(shortfall, 3);
  EXPECT_EQ(accuracyCautionLine(shortfall),
            "*** CAUTION *** : The model IVs of 3 expirations missed the accuracy target of 0.5 bp "
            "within the work limit: they are the best values the pricer had.\n");
  EXPECT_EQ(accuracyCautionLine(0), "");

  // The same quotes in the counted layout of the objectives.
  std::ostringstream counted;
  counted.precision(17);
  counted << rows.size() << "\n";
  for (const McRow& w : rows) {
    counted << w.iv << " " << w.S << " " << w.K << " " << w.T << " " << w.r << " " << w.d
            << " 0 0\n";
  }
  const ProgramFolderQuotes quotes(counted.str());
  const double value = GARCH_VanillaPDECalibrationM(
      p[0], p[1], p[2], p[3], p[4], 60, 30, 30, 2, 2, 1.0, 0.9999975, 0, 1, 1);
  robustWorkLimit = savedLimit;
  EXPECT_EQ(value, 0.0);
  EXPECT_NE(log().find(kAccuracyShortfallMessage), std::string::npos) << log();
  // Within the limit the same call is a plain objective value.
  EXPECT_GT(GARCH_VanillaPDECalibrationM(
                p[0], p[1], p[2], p[3], p[4], 60, 30, 30, 2, 2, 1.0, 0.9999975, 0, 1, 1),
            0.0);
}

}  // namespace serivane
