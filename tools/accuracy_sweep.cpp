// The seeded random sweep of the single-option pricer at precision 2 against the closed forms
// (tests/support/accuracy_sweep.h): one line a case, then the counts of values within the
// tolerance, wrong values handed out and failure values.
//   accuracy_sweep [--seed N] [--cases N] [--wrong-only]
// The pricings' records go to the pricing log beside the program, as the pricer's always do.
#include "tests/support/accuracy_sweep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  int cases = 200;
  bool wrongOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--cases") && i + 1 < argc) {
      cases = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--wrong-only")) {
      wrongOnly = true;
    } else {
      std::fprintf(stderr, "usage: accuracy_sweep [--seed N] [--cases N] [--wrong-only]\n");
      return 2;
    }
  }
  std::mt19937_64 rng(seed);
  int good = 0, wrong = 0, failures = 0;
  for (int k = 0; k < cases; ++k) {
    const serivane::sweep::Case c = serivane::sweep::drawCase(rng);
    const serivane::sweep::Outcome o = serivane::sweep::runCase(c);
    const char* verdict = o.failure ? "failure" : (o.wrong ? "WRONG" : "ok");
    if (o.failure) {
      ++failures;
    } else if (o.wrong) {
      ++wrong;
    } else {
      ++good;
    }
    if (!wrongOnly || o.wrong) {
      std::printf("%4d %-7s %9.3f bp  ref %.6f  %s\n",
                  k,
                  verdict,
                  o.failure ? 0.0 : o.errorBp,
                  o.referenceIV,
                  serivane::sweep::describe(c).c_str());
      std::fflush(stdout);
    }
  }
  std::printf("%d cases: %d within the tolerance, %d wrong, %d failure values\n",
              cases,
              good,
              wrong,
              failures);
  return 0;
}
