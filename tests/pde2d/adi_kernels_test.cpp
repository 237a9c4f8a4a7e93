#include "pde2d/adi_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/tridiag.h"

namespace serivane {

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The group factorisation gives every lane the factors of its own triDiagFactorize bit for bit
// (l, u/d and 1/d as the S-direction solves read them), and the neutral lanes the neutral
// factors; with sizes of one node, two nodes and a level's worth.
TEST(AdiKernels, GroupFactorisationEqualsOneSystemAtATime) {
  constexpr int K = adi_kernels::kA1Lanes;
  for (int N : {1, 2, 37}) {
    const std::size_t size = static_cast<std::size_t>(N + 1) * K;
    std::vector<double> lo(size, 0.0), di(size, 1.0), up(size, 0.0), d(size), l(size), ud(size),
        invD(size);
    const int realLanes = K - 3;  // the last three lanes neutral, as beyond a level's last row
    for (int q = 0; q < realLanes; ++q) {
      for (int i = 1; i <= N; ++i) {
        lo[i * K + q] = i == 1 ? 0.0 : -0.3 - 0.01 * q - 0.002 * i;
        di[i * K + q] = 1.7 + 0.05 * std::sin(i + 3.0 * q);
        up[i * K + q] = i == N ? 0.0 : -0.4 + 0.003 * i * (q % 3);
      }
    }
    adi_kernels::factorizeSDirectionGroup(
        N, lo.data(), di.data(), up.data(), d.data(), l.data(), ud.data(), invD.data());
    for (int q = 0; q < K; ++q) {
      std::vector<double> a(N + 1), b(N + 1), c(N + 1), fl(N + 1, 0.0), fu(N + 1, 0.0), fd(N + 1);
      for (int i = 1; i <= N; ++i) {
        a[i] = lo[i * K + q];
        b[i] = di[i * K + q];
        c[i] = up[i * K + q];
      }
      triDiagFactorize(N, a.data(), b.data(), c.data(), fl.data(), fu.data(), fd.data());
      for (int i = 1; i <= N; ++i) {
        const int at = i * K + q;
        EXPECT_TRUE(sameBits(l[at], i == 1 ? 0.0 : fl[i])) << N << " " << q << " " << i;
        EXPECT_TRUE(sameBits(invD[at], 1.0 / fd[i])) << N << " " << q << " " << i;
        EXPECT_TRUE(sameBits(ud[at], (i < N ? fu[i] : 0.0) / fd[i])) << N << " " << q << " " << i;
        if (q >= realLanes) {
          EXPECT_EQ(l[at], 0.0);
          EXPECT_EQ(ud[at], 0.0);
          EXPECT_EQ(invD[at], 1.0);
        }
      }
    }
  }
}

// The S-direction solves give every row what its own recurrence gives, bit for bit (y_1 = x_1,
// y_i = x_i - l_i y_(i-1); x_N = y_N / d_N, x_i = y_i / d_i - (u_i / d_i) x_(i+1)), whatever
// the vector width the processor runs them in: node counts that fill whole blocks of four and
// those that leave one to three nodes over, and row counts that leave a group part empty.
TEST(AdiKernels, DirectionSolvesEqualEachRowsOwnRecurrence) {
  constexpr int K = adi_kernels::kA1Lanes;
  for (int N : {1, 2, 3, 4, 5, 6, 7, 8, 9, 37}) {
    for (int NV : {1, 5, 8, 13}) {
      const int groups = (NV + K - 1) / K;
      const std::size_t groupSize = static_cast<std::size_t>(N + 1) * K;
      const std::size_t stride = N + 3;
      std::vector<double> l(groups * groupSize), ud(groups * groupSize), invD(groups * groupSize);
      for (int g = 0; g < groups; ++g) {
        std::vector<double> lo(groupSize, 0.0), di(groupSize, 1.0), up(groupSize, 0.0),
            d(groupSize);
        for (int q = 0; q < K && g * K + q < NV; ++q) {
          for (int i = 1; i <= N; ++i) {
            lo[i * K + q] = i == 1 ? 0.0 : -0.3 - 0.01 * q - 0.002 * i;
            di[i * K + q] = 1.7 + 0.05 * std::sin(i + 3.0 * q + g);
            up[i * K + q] = i == N ? 0.0 : -0.4 + 0.003 * i * (q % 3);
          }
        }
        adi_kernels::factorizeSDirectionGroup(N,
                                              lo.data(),
                                              di.data(),
                                              up.data(),
                                              d.data(),
                                              l.data() + g * groupSize,
                                              ud.data() + g * groupSize,
                                              invD.data() + g * groupSize);
      }
      adi_kernels::SDirection a;
      a.l = l.data();
      a.ud = ud.data();
      a.invD = invD.data();
      std::vector<double> x(NV * stride), work(groupSize), pad(stride, 0.0);
      for (int j = 0; j < NV; ++j)
        for (std::size_t i = 0; i < stride; ++i) x[j * stride + i] = std::cos(0.7 * i + 1.3 * j);
      const std::vector<double> rhs = x;
      adi_kernels::sDirectionSolve(a, N, NV, stride, x.data(), work.data(), pad.data());
      for (int j = 0; j < NV; ++j) {
        const std::size_t f = static_cast<std::size_t>(j / K) * groupSize + j % K;
        std::vector<double> y(N + 1), e(N + 1);
        y[1] = rhs[j * stride + 1];
        for (int i = 2; i <= N; ++i) y[i] = rhs[j * stride + i] - l[f + i * K] * y[i - 1];
        e[N] = y[N] * invD[f + N * K];
        for (int i = N - 1; i >= 1; --i) e[i] = y[i] * invD[f + i * K] - ud[f + i * K] * e[i + 1];
        for (int i = 1; i <= N; ++i) {
          EXPECT_TRUE(sameBits(x[j * stride + i], e[i]))
              << "N " << N << ", row " << j << ", node " << i;
        }
        // Outside nodes 1..N the rows are left as they were.
        EXPECT_EQ(x[j * stride], rhs[j * stride]);
        EXPECT_EQ(x[j * stride + N + 1], rhs[j * stride + N + 1]);
      }
    }
  }
}

}  // namespace

}  // namespace serivane
