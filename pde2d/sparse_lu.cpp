#include "pde2d/sparse_lu.h"

#include <umfpack.h>

#include <cmath>
#include <stdexcept>

namespace serivane {

namespace {
thread_local SparseLuTally tally;
thread_local double flopCeiling = HUGE_VAL;
}  // namespace

void setSparseLuFlopCeiling(double ceiling) { flopCeiling = ceiling; }
double sparseLuFlopCeiling() { return flopCeiling; }

const SparseLuTally& sparseLuTally() { return tally; }
void resetSparseLuTally() { tally = SparseLuTally(); }

SparseLu::SparseLu() : control_(UMFPACK_CONTROL), info_(UMFPACK_INFO) {
  umfpack_di_defaults(control_.data());
  // No iterative refinement: on the solvers' operators the plain substitution agrees with the
  // refined one to 1e-13 of the value (both BDF solvers on 300 x 150 x 300, European and
  // American), at less than half its cost (1.9 s in place of 4.7 s a solve there). The
  // substitutions are the BDF solvers' time loop.
  control_[UMFPACK_IRSTEP] = 0;
}

SparseLu::~SparseLu() { release(); }

void SparseLu::release() {
  if (numeric_ != nullptr) umfpack_di_free_numeric(&numeric_);
  if (symbolic_ != nullptr) umfpack_di_free_symbolic(&symbolic_);
}

void SparseLu::factorize(const Matrix& A) {
  if (symbolic_ == nullptr || A.rows() != n_) {
    release();
    n_ = A.rows();
    const int n = static_cast<int>(n_);
    if (umfpack_di_symbolic(n,
                            n,
                            A.outerIndexPtr(),
                            A.innerIndexPtr(),
                            A.valuePtr(),
                            &symbolic_,
                            control_.data(),
                            info_.data()) != UMFPACK_OK) {
      throw std::runtime_error("The sparse LU analysis of the PDE operator failed");
    }
    // The substitution takes n integers and up to 5 n doubles of workspace (with refinement).
    wi_.assign(static_cast<std::size_t>(n), 0);
    w_.assign(5 * static_cast<std::size_t>(n), 0.0);
  }
  if (numeric_ != nullptr) umfpack_di_free_numeric(&numeric_);
  // A positive status is a warning such as a singular operator: a failure here too.
  if (umfpack_di_numeric(A.outerIndexPtr(),
                         A.innerIndexPtr(),
                         A.valuePtr(),
                         symbolic_,
                         &numeric_,
                         control_.data(),
                         info_.data()) != UMFPACK_OK) {
    throw std::runtime_error("The sparse LU factorisation of the PDE operator failed");
  }
  A_ = &A;
  ++tally.factorisations;
  const double nonzeros = info_[UMFPACK_LNZ] + info_[UMFPACK_UNZ];
  if (nonzeros > tally.maxFactorNonzeros) tally.maxFactorNonzeros = nonzeros;
  if (info_[UMFPACK_FLOPS] > 0.0) tally.flops += info_[UMFPACK_FLOPS];
  if (tally.flops > flopCeiling) {
    throw SparseLuWorkLimit();
  }
}

void SparseLu::solve(const Eigen::VectorXd& b, Eigen::VectorXd& x) {
  if (numeric_ == nullptr || b.size() != n_) {
    throw std::logic_error("a sparse LU solve before its factorisation, or of the wrong size");
  }
  x.resize(n_);
  if (umfpack_di_wsolve(UMFPACK_A,
                        A_->outerIndexPtr(),
                        A_->innerIndexPtr(),
                        A_->valuePtr(),
                        x.data(),
                        b.data(),
                        numeric_,
                        control_.data(),
                        info_.data(),
                        wi_.data(),
                        w_.data()) != UMFPACK_OK) {
    throw std::runtime_error("The sparse LU solve of the PDE operator failed");
  }
}

}  // namespace serivane
