// The seeded random sweep of the single-option pricer at precision 2 and of the model function
// against independent references (tests/support/accuracy_sweep.h): one line a case, then the
// counts of values within the tolerance, wrong values handed out, failure values, values the
// model function names as short of the tolerance and cases without a reference, road by road.
//   accuracy_sweep [--seed N] [--cases N] [--roads LIST] [--threads N] [--wrong-only]
// LIST is a comma-separated choice of closed, mc, power and american (default: all four, drawn at
// random case by case); --roads closed gives the closed-form sweep alone, whose cases for a seed do
// not depend on the other roads. --threads (default 3) is the Monte Carlo's and the model
// function's thread count. The pricings' records go to the pricing log beside the program, as the
// pricer's always do.
#include "tests/support/accuracy_sweep.h"

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using serivane::sweep::kRoadCount;

bool parseRoads(const char* text, unsigned* mask) {
  *mask = 0;
  std::stringstream list(text);
  std::string name;
  while (std::getline(list, name, ',')) {
    int road = 0;
    while (road < kRoadCount && name != serivane::sweep::roadName(road)) ++road;
    if (road == kRoadCount) return false;
    *mask |= 1u << road;
  }
  return *mask != 0;
}

struct Counts {
  int good = 0, wrong = 0, failures = 0, shortfalls = 0, noReference = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  int cases = 200, threads = 3;
  unsigned roads = (1u << kRoadCount) - 1;
  bool wrongOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--cases") && i + 1 < argc) {
      cases = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--roads") && i + 1 < argc && parseRoads(argv[++i], &roads)) {
    } else if (!std::strcmp(argv[i], "--wrong-only")) {
      wrongOnly = true;
    } else {
      std::fprintf(stderr,
                   "usage: accuracy_sweep [--seed N] [--cases N] [--roads closed,mc,power,american]"
                   " [--threads N] [--wrong-only]\n");
      return 2;
    }
  }
  serivane::sweep::CaseSource source(seed, roads);
  Counts counts[kRoadCount];
  for (int k = 0; k < cases; ++k) {
    const serivane::sweep::Case c = source.next();
    // Method ids 3 and 5 raise the default thread count of the calling thread: set it back.
    omp_set_num_threads(threads);
    const serivane::sweep::Outcome o = serivane::sweep::runCase(c, threads);
    Counts& n = counts[c.road];
    const char* verdict = "ok";
    if (o.failure) {
      verdict = "failure";
      ++n.failures;
    } else if (o.shortfall) {
      verdict = "short";
      ++n.shortfalls;
    } else if (o.noReference) {
      verdict = "no-ref";
      ++n.noReference;
    } else if (o.wrong) {
      verdict = "WRONG";
      ++n.wrong;
    } else {
      ++n.good;
    }
    if (!wrongOnly || o.wrong) {
      std::printf("%4d %-7s %9.3f bp  ref %.6f se %.3f bp step %.3f bp  %s\n",
                  k,
                  verdict,
                  o.failure || o.noReference ? 0.0 : o.errorBp,
                  o.referenceIV,
                  o.referenceSe * 1e4,
                  o.referenceStep * 1e4,
                  serivane::sweep::describe(c).c_str());
      std::fflush(stdout);
    }
  }
  Counts total;
  for (int road = 0; road < kRoadCount; ++road) {
    const Counts& n = counts[road];
    const int all = n.good + n.wrong + n.failures + n.shortfalls + n.noReference;
    if (all == 0) continue;
    std::printf(
        "%-8s %d cases: %d within the tolerance, %d wrong, %d failure values, %d short of"
        " the tolerance, %d without a reference\n",
        serivane::sweep::roadName(road),
        all,
        n.good,
        n.wrong,
        n.failures,
        n.shortfalls,
        n.noReference);
    total.good += n.good;
    total.wrong += n.wrong;
    total.failures += n.failures;
    total.shortfalls += n.shortfalls;
    total.noReference += n.noReference;
  }
  std::printf(
      "%d cases: %d within the tolerance, %d wrong, %d failure values, %d short of the"
      " tolerance, %d without a reference\n",
      cases,
      total.good,
      total.wrong,
      total.failures,
      total.shortfalls,
      total.noReference);
  return 0;
}
