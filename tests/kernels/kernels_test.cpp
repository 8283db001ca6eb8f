// The packed-matrix kernels against plain dense computations, the skipped
// updates of sym_rank1_update, and the floating-point guard around BLAS.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <vector>

#include "module/combine/kernels.hpp"
#include "tests/support/signal_recorder.hpp"

namespace kav::combine {
namespace {

using Dense = std::vector<std::vector<double>>;

const double kMissing = std::bit_cast<double>(static_cast<uint64_t>(KAV_MISSING_BITS));

// A symmetric n x n matrix with distinct, sign-mixed entries.
Dense symmetric(int32_t n, double seed) {
  Dense m(n, std::vector<double>(n));
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) m[i][j] = m[j][i] = std::sin(seed + 1.7 * i + 0.3 * j) * (1 + i + j);
  return m;
}

std::vector<double> pack(const Dense &m) {
  std::vector<double> p;
  for (size_t i = 0; i < m.size(); ++i)
    for (size_t j = 0; j <= i; ++j) p.push_back(m[i][j]);
  return p;
}

TEST(Kernels, PackedIndexAndScans) {
  EXPECT_EQ(packed_index(2, 1), 4);
  EXPECT_EQ(packed_index(1, 2), 4);
  EXPECT_EQ(packed_index(3, 3), 9);
  EXPECT_EQ(packed_index(0, 0), 0);
  // the last entry of the largest matrix order: i(i + 1) itself is past 32 bits
  EXPECT_EQ(packed_index(65534, 65534), 2147450879);
  EXPECT_EQ(packed_index(65534, 46341), 2147450879 - (65534 - 46341));
  const double plain[] = {1, -2, 0, 1e300};
  EXPECT_EQ(any_nan(plain, 4), 0);
  EXPECT_EQ(has_missing_mark(plain, 4), 0);
  const double with_missing[] = {1, kMissing};
  EXPECT_EQ(any_nan(with_missing, 2), 1);
  EXPECT_EQ(has_missing_mark(with_missing, 2), 1);
  EXPECT_EQ(has_missing_mark(with_missing, 1), 0);  // only count entries are looked at
  // A quiet NaN with a clear top bit is a NaN but not a host missing value;
  // -infinity has all of its top 12 bits set but not 16.
  const double other[] = {std::bit_cast<double>(0x7FF8000000000000ull), -INFINITY};
  EXPECT_EQ(any_nan(other, 2), 1);
  EXPECT_EQ(has_missing_mark(other, 2), 0);
}

TEST(Kernels, VecAxpyForms) {
  const double y[] = {1, 2, 3, 4, 5};
  for (int32_t n : {1, 2, 5}) {  // n <= 2 directly, more through daxpy
    double x[] = {10, 20, 30, 40, 50};
    vec_axpy(x, x, y, n, 0.5);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(x[i], i < n ? 10.0 * (i + 1) + 0.5 * y[i] : 10.0 * (i + 1)) << n;
  }
  const double x[] = {10, 20, 30};
  double dst[3] = {-1, -1, -1};
  vec_axpy(dst, x, y, 3, 0);  // alpha 0 copies x
  EXPECT_EQ(std::vector<double>(dst, dst + 3), std::vector<double>(x, x + 3));
  vec_axpy(dst, x, y, 3, -2);
  EXPECT_EQ(std::vector<double>(dst, dst + 3), (std::vector<double>{8, 16, 24}));
  vec_axpy(dst, x, y, 0, 5);  // n < 1: nothing
  EXPECT_EQ(dst[0], 8);
}

TEST(Kernels, RankOneUpdateAgainstDense) {
  kav::testing::SignalRecorder signals;
  const int32_t n = 6;
  Dense m = symmetric(n, 0.4);
  std::vector<double> packed = pack(m);
  const std::vector<double> v = {0.5, 0, -1.25, 3, 0, 2};  // zeros skip their rows
  const double alpha = 0.75;
  ASSERT_EQ(sym_rank1_update(v.data(), n, alpha, packed.data()), 1);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) m[i][j] += alpha * v[i] * v[j];
  const std::vector<double> want = pack(m);
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(packed[k], want[k], 1e-14 * (1 + std::fabs(want[k]))) << k;
  EXPECT_TRUE(signals.seen().empty());
}

TEST(Kernels, RankOneUpdateSkips) {
  const std::vector<double> original = pack(symmetric(3, 1.0));
  struct Case {
    std::vector<double> v;
    double alpha;
  };
  for (const Case &c : {Case{{1, kMissing, 2}, 1.0}, {{1, 2, 3}, kMissing}, {{1, 2, 3}, 0.0}}) {
    std::vector<double> packed = original;
    EXPECT_EQ(sym_rank1_update(c.v.data(), 3, c.alpha, packed.data()), 0);
    EXPECT_EQ(packed, original);
  }
}

TEST(Kernels, TraceOfProductAgainstDense) {
  for (int32_t n : {1, 2, 5, 40}) {
    const Dense a = symmetric(n, 0.1), b = symmetric(n, 2.2);
    double want = 0, magnitude = 0;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) {
        want += a[i][j] * b[j][i];
        magnitude += std::fabs(a[i][j] * b[j][i]);
      }
    // The packed sum runs in another order than the dense one: allow rounding
    // in proportion to the size of the terms.
    EXPECT_NEAR(trace_of_product(pack(a).data(), pack(b).data(), n), want, 1e-14 * magnitude) << n;
  }
}

TEST(Kernels, QuadraticFormsAgainstDense) {
  const double identity[] = {1, 0, 1};
  const double x2[] = {1, 2};
  double out = 0;
  sym_quadratic_form(identity, 2, x2, 1, &out, nullptr, 0);
  EXPECT_EQ(out, 5);
  sym_quadratic_form(identity, 2, x2, 1, &out, nullptr, 1);  // accumulate
  EXPECT_EQ(out, 10);

  const int32_t n = 4, k = 3;
  const Dense p = symmetric(n, 0.9);
  const std::vector<double> packed = pack(p);
  std::vector<double> x(n * k);
  for (int32_t i = 0; i < n * k; ++i) x[i] = std::cos(0.7 * i) * (i % 3 - 1.0);
  Dense want(k, std::vector<double>(k, 0));
  for (int32_t i = 0; i < k; ++i)
    for (int32_t j = 0; j < k; ++j)
      for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) want[i][j] += x[i * n + r] * p[r][c] * x[j * n + c];
  std::vector<double> result(k * (k + 1) / 2, 100.0), work(n);
  sym_quadratic_form(packed.data(), n, x.data(), k, result.data(), work.data(), 0);
  const std::vector<double> want_packed = pack(want);
  for (size_t e = 0; e < want_packed.size(); ++e) EXPECT_NEAR(result[e], want_packed[e], 1e-13) << e;
  sym_quadratic_form(packed.data(), n, x.data(), k, result.data(), work.data(), 1);
  for (size_t e = 0; e < want_packed.size(); ++e) EXPECT_NEAR(result[e], 2 * want_packed[e], 1e-13) << e;
}

TEST(Kernels, MatVecAgainstDense) {
  kav::testing::SignalRecorder signals;
  const double a[] = {1, 2, 3, 4, 5, 6};  // 2 x 3, row-major
  const double x[] = {1, -1, 0.5};
  double out[2];
  mat_vec(out, a, 2, 3, x);
  EXPECT_EQ(out[0], 1 - 2 + 1.5);
  EXPECT_EQ(out[1], 4 - 5 + 3);
  EXPECT_TRUE(signals.seen().empty());
}

TEST(Kernels, GuardReportsBlasFaults) {
  kav::testing::SignalRecorder signals;
  double big[] = {DBL_MAX, DBL_MAX, DBL_MAX};
  const double ones[] = {1, 1, 1};
  vec_axpy(big, big, ones, 3, DBL_MAX);  // daxpy overflows
  const double inf_row[] = {INFINITY, 0};
  const double zero_inf[] = {0, INFINITY};
  double out;
  mat_vec(&out, inf_row, 1, 2, zero_inf);  // inf * 0 inside ddot: invalid
  EXPECT_EQ(signals.conditions(), (std::vector<int32_t>{KAV_MATH_OVERFLOW, KAV_MATH_INVALID}));
  EXPECT_EQ(signals.seen()[0].where, "daxpy");
  EXPECT_EQ(signals.seen()[1].where, "ddot");
  // A flag raised before a call is not blamed on it.
  signals.clear();
  volatile double huge = DBL_MAX;
  volatile double sink = huge * 2;
  (void)sink;
  mat_vec(&out, ones, 1, 3, ones);
  EXPECT_TRUE(signals.seen().empty());
  // Traps stay off: the process survives all of the above.
  EXPECT_EQ(fegetexcept(), 0);
}

TEST(Kernels, GuardConditionOrder) {
  struct Case {
    int flags;
    int32_t condition;
  };
  for (const Case &c : {Case{0, 0}, {FE_INEXACT | FE_UNDERFLOW, 0}, {FE_INVALID, KAV_MATH_INVALID},
                        {FE_DIVBYZERO | FE_INVALID, KAV_MATH_DIVIDE_BY_ZERO},
                        {FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID, KAV_MATH_OVERFLOW}})
    EXPECT_EQ(fp_condition_from_flags(c.flags), c.condition) << c.flags;
}

}  // namespace
}  // namespace kav::combine
