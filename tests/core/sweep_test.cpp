// The sweep against a plain dense inverse, and its treatment of pivots it
// must not sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/core/sweep.hpp"

namespace {

using Dense = std::vector<std::vector<double>>;

// Stores the lower triangle row by row, so entry (i, j) with j <= i lands at i(i + 1)/2 + j; order
// 3 gives a00, a10, a11, a20, a21, a22. The upper half is not read, so a has to be symmetric.
std::vector<double> pack(const Dense &a) {
  std::vector<double> p;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j <= i; ++j) p.push_back(a[i][j]);
  return p;
}

double packed_at(const std::vector<double> &p, size_t i, size_t j) {
  // Symmetry lets an upper entry be read from the lower triangle: (0, 2) becomes (2, 0), at index
  // 2 * 3 / 2 + 0 = 3.
  if (i < j) std::swap(i, j);
  return p[i * (i + 1) / 2 + j];
}

// Gauss-Jordan with partial pivoting: the reference the sweep is checked against.
Dense dense_inverse(Dense a) {
  size_t n = a.size();
  Dense inv(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (size_t c = 0; c < n; ++c) {
    // Taking the entry of largest magnitude in the column keeps the divisor below away from zero
    // and limits rounding growth. The matrix must be nonsingular, since d is used without a check.
    size_t pivot = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    std::swap(inv[c], inv[pivot]);
    double d = a[c][c];
    for (size_t j = 0; j < n; ++j) a[c][j] /= d, inv[c][j] /= d;
    for (size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      // Copied before the loop, because a[r][c] itself becomes zero when j reaches c and the
      // remaining columns still need the factor.
      double f = a[r][c];
      for (size_t j = 0; j < n; ++j) a[r][j] -= f * a[c][j], inv[r][j] -= f * inv[c][j];
    }
  }
  return inv;
}

// B B' + shift I from a seeded generator: positive definite when shift > 0.
Dense random_symmetric(size_t n, unsigned seed, double shift) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense b(n, std::vector<double>(n));
  for (auto &row : b)
    for (double &x : row) x = u(gen);
  Dense a(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      for (size_t k = 0; k < n; ++k) a[i][j] += b[i][k] * b[j][k];
      // B B' has no negative eigenvalue, so apart from rounding every eigenvalue of the sum is at
      // least shift and the inverse stays bounded by 1/shift.
      if (i == j) a[i][j] += shift;
    }
  return a;
}

// Sweeps every pivot in order with the tolerance the pooling code uses.
std::string sweep_all(std::vector<double> &p, size_t n) {
  // One character per pivot: '0' is unswept, '1' swept.
  std::string flags(n, '0');
  std::vector<double> diagonal(n), work(n);
  // Saved before the first sweep, because each sweep changes the diagonal entries still to come
  // and the tolerance is relative to the starting values.
  for (size_t k = 0; k < n; ++k) diagonal[k] = packed_at(p, k, k);
  for (size_t k = 0; k < n; ++k) {
    kav::host::sweep_pivot(p.data(), static_cast<int32_t>(k), static_cast<int32_t>(n), flags.data(), work.data(),
                         1.110223024625157E-10 * diagonal[k]);
  }
  return flags;
}

// Sweeps a and compares with the dense inverse, relative to its largest entry.
void expect_inverse(const Dense &a) {
  size_t n = a.size();
  std::vector<double> p = pack(a);
  // The packed array holds the full inverse only once every pivot has been swept, so the flags are
  // checked before the values.
  EXPECT_EQ(sweep_all(p, n), std::string(n, '1'));
  Dense inv = dense_inverse(a);
  double largest = 0.0, worst = 0.0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j <= i; ++j) {
      largest = std::max(largest, std::fabs(inv[i][j]));
      worst = std::max(worst, std::fabs(packed_at(p, i, j) - inv[i][j]));
    }
  // Scaling by the largest entry makes one bound serve all orders, and small entries are not held
  // to a relative error of their own.
  EXPECT_LE(worst, 1e-12 * largest) << "order " << n;
}

struct InverseCase {
  size_t n;
  unsigned seed;
  double shift;  // added to the diagonal of B B'
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const InverseCase &c, std::ostream *out) { *out << "order " << c.n; }

class SweepInverse : public ::testing::TestWithParam<InverseCase> {};

TEST_P(SweepInverse, MatchesDenseInverse) {
  const InverseCase c = GetParam();
  expect_inverse(random_symmetric(c.n, c.seed, c.shift));
}

// The order is the only varying part of a test's name, so each case needs a different n.
INSTANTIATE_TEST_SUITE_P(Orders, SweepInverse,
                         ::testing::Values(InverseCase{1, 1, 0.5}, InverseCase{2, 2, 0.5}, InverseCase{4, 3, 1.0},
                                           InverseCase{9, 4, 2.0}, InverseCase{25, 5, 5.0}),
                         [](const auto &info) { return "order" + std::to_string(info.param.n); });

TEST(Sweep, InvertsAnIndefiniteNonsingularMatrix) {
  // Sweeping pivot 0 turns the second pivot into -3 - 0.5 * 0.5 / 2 = -3.125, so a negative pivot
  // has to be accepted. Its tolerance, scaled by the diagonal -3, is negative as well.
  expect_inverse({{2.0, 0.5, 0.1}, {0.5, -3.0, 0.2}, {0.1, 0.2, 1.0}});
}

TEST(Sweep, OneByOneAndTwoByTwoByHand) {
  std::vector<double> one = {4.0};
  EXPECT_EQ(sweep_all(one, 1), "1");
  EXPECT_DOUBLE_EQ(one[0], 0.25);

  // [[2, 1], [1, 3]]^-1 = [[3, -1], [-1, 2]] / 5
  std::vector<double> two = {2.0, 1.0, 3.0};
  // Pivot 0 gives 0.5, -0.5, 2.5; pivot 1 then gives 1 / 2.5 = 0.4, -0.5 / 2.5 = -0.2 and 0.5 +
  // 0.5 * 0.5 / 2.5 = 0.6.
  EXPECT_EQ(sweep_all(two, 2), "11");
  EXPECT_DOUBLE_EQ(two[0], 0.6);
  EXPECT_DOUBLE_EQ(two[1], -0.2);
  EXPECT_DOUBLE_EQ(two[2], 0.4);
}

TEST(Sweep, DependentPivotStaysUnsweptAndLaterPivotsGoOn) {
  // Column 2 = column 0 + column 1: pivot 2 has no variance left after 0 and 1.
  Dense a = {{2.0, 0.5, 2.5, 0.1}, {0.5, 1.0, 1.5, 0.2}, {2.5, 1.5, 4.0, 0.3}, {0.1, 0.2, 0.3, 3.0}};
  std::vector<double> p = pack(a);
  // Exact arithmetic leaves 0 for pivot 2; any rounding residue falls under its tolerance of about
  // 4.4e-10. Pivot 3 is independent of the others and must still be swept.
  EXPECT_EQ(sweep_all(p, 4), "1101");
}

// Each case makes one direct call and expects flags and matrix back exactly as they went in. The
// last two pivots lie outside 0 .. 1, so they must be refused before anything is indexed with
// them.
TEST(Sweep, UnacceptablePivotLeavesMatrixAndFlagAlone) {
  struct Case {
    const char *what;
    std::vector<double> packed;  // order 2
    int32_t pivot;
    double tolerance;
    std::string flags;
  };
  const Case cases[] = {
      {"zero diagonal, zero tolerance", {0.0, 1.0, 2.0}, 0, 0.0, "00"},
      {"pivot within the tolerance", {1e-12, 1.0, 2.0}, 0, 1e-11, "00"},
      {"NaN pivot", {std::nan(""), 1.0, 2.0}, 0, 0.0, "00"},
      {"already swept", {1.0, 1.0, 2.0}, 0, 0.0, "10"},
      {"pivot beyond the order", {1.0, 1.0, 2.0}, 2, 0.0, "00"},
      {"negative pivot", {-1.0, 1.0, 2.0}, -1, 0.0, "00"},
  };
  for (const Case &c : cases) {
    std::vector<double> p = c.packed;
    std::string flags = c.flags;
    double work[2];
    kav::host::sweep_pivot(p.data(), c.pivot, 2, flags.data(), work, c.tolerance);
    EXPECT_EQ(flags, c.flags) << c.what;
    for (size_t i = 0; i < p.size(); ++i) {
      // NaN is unequal to itself, so an untouched NaN entry needs a test of its own.
      if (std::isnan(c.packed[i])) {
        EXPECT_TRUE(std::isnan(p[i])) << c.what;
      } else {
        EXPECT_EQ(p[i], c.packed[i]) << c.what;
      }
    }
  }
}

TEST(Sweep, PartialSweepGivesBlockInverseAndSchurComplement) {
  // After sweeping pivot 0 of [[a, b], [b, c]]: 1/a, -b/a, c - b^2/a.
  std::vector<double> p = {4.0, 2.0, 5.0};
  std::string flags = "00";
  // With a = 4, b = 2, c = 5 this gives 1/4, -2/4 and 5 - 2 * 2 / 4 = 4. No work array is passed,
  // which the call has to accept for this pivot.
  kav::host::sweep_pivot(p.data(), 0, 2, flags.data(), nullptr, 0.0);
  EXPECT_EQ(flags, "10");
  EXPECT_DOUBLE_EQ(p[0], 0.25);
  EXPECT_DOUBLE_EQ(p[1], -0.5);
  EXPECT_DOUBLE_EQ(p[2], 4.0);
}

}  // namespace
