// Kernels on packed symmetric matrices and vectors.
//
// The loops are plain so that the compiler can vectorize them; only the
// in-place update of more than two entries (daxpy) and the rows of a
// matrix-vector product (ddot) go to BLAS.  Each BLAS call runs between a
// clearing and a reading of the floating-point status flags, so a fault
// inside the library reaches the host's math error report like any other.
// The trap masks are never touched: a trap would end the process instead of
// letting the host decide.
#include "module/combine/kernels.hpp"

#include <bit>
#include <cfenv>
#include <cstdint>

#include "module/shell/host.hpp"

extern "C" {
// Fortran BLAS Level 1 (every argument by reference).
void daxpy_(const int *n, const double *alpha, const double *x, const int *incx, double *y, const int *incy);
double ddot_(const int *n, const double *x, const int *incx, const double *y, const int *incy);
}

namespace kav::combine {
namespace {

constexpr uint64_t kTop16 = 0xFFFF000000000000ull;

bool is_missing_mark(double value) { return (std::bit_cast<uint64_t>(value) & kTop16) == kTop16; }

void guard_begin() { std::feclearexcept(FE_ALL_EXCEPT); }

void guard_end(const char *where) {
  const int32_t condition = fp_condition_from_flags(std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID));
  if (condition != 0) service::math_error(static_cast<KavMathCondition>(condition), where);
}

void guarded_daxpy(int n, double alpha, const double *x, double *y) {
  const int one = 1;
  guard_begin();
  daxpy_(&n, &alpha, x, &one, y, &one);
  guard_end("daxpy");
}

double guarded_ddot(int n, const double *x, const double *y) {
  const int one = 1;
  guard_begin();
  const double result = ddot_(&n, x, &one, y, &one);
  guard_end("ddot");
  return result;
}

// Element (i, j) of a packed matrix, either order.
double packed_at(const double *packed, int32_t i, int32_t j) { return packed[packed_index(i, j)]; }

}  // namespace

void packed_times_vector(const double *packed, int32_t n, const double *x, double *work) {
  for (int32_t r = 0; r < n; ++r) {
    double sum = 0.0;
    for (int32_t c = 0; c < n; ++c) sum += packed_at(packed, r, c) * x[c];
    work[r] = sum;
  }
}

int32_t any_nan(const double *vector, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (vector[i] != vector[i]) return 1;
  return 0;
}

int32_t has_missing_mark(const double *vector, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (is_missing_mark(vector[i])) return 1;
  return 0;
}

void vec_axpy(double *dst, const double *x, const double *y, int32_t n, double alpha) {
  if (n < 1) return;
  if (dst == x) {
    if (alpha == 0) return;
    if (n <= 2) {
      for (int32_t i = 0; i < n; ++i) dst[i] = dst[i] + alpha * y[i];
    } else {
      guarded_daxpy(n, alpha, y, dst);
    }
    return;
  }
  if (alpha != 0) {
    for (int32_t i = 0; i < n; ++i) dst[i] = alpha * y[i] + x[i];
  } else {
    for (int32_t i = 0; i < n; ++i) dst[i] = x[i];
  }
}

int32_t sym_rank1_update(const double *v, int32_t n, double alpha, double *packed) {
  if (has_missing_mark(v, n) || is_missing_mark(alpha) || alpha == 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (v[i] == 0) continue;
    double *row = packed + packed_index(i, 0);
    vec_axpy(row, row, v, i + 1, alpha * v[i]);
  }
  return 1;
}

double trace_of_product(const double *a, const double *b, int32_t n) {
  // For symmetric A and B, trace(A B) = sum of A(i, j) B(i, j) over the whole
  // square: each diagonal entry once, each packed off-diagonal entry twice.
  // Row by row over the packed triangle, in n^2 steps instead of the n^3 of
  // forming the product.
  double trace = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t row = static_cast<int64_t>(i) * (i + 1) / 2;
    double off_diagonal = 0;
    for (int32_t j = 0; j < i; ++j) off_diagonal += a[row + j] * b[row + j];
    trace += 2 * off_diagonal + a[row + i] * b[row + i];
  }
  return trace;
}

void sym_quadratic_diagonal(const double *packed, int32_t n, const double *x, int32_t k, double *out, double *work) {
  for (int32_t i = 0; i < k; ++i) {
    const double *xi = x + static_cast<int64_t>(i) * n;
    packed_times_vector(packed, n, xi, work);
    double dot = 0.0;
    for (int32_t c = 0; c < n; ++c) dot += xi[c] * work[c];
    out[i] = dot;
  }
}

void sym_quadratic_form(const double *packed, int32_t n, const double *x, int32_t k, double *out,
                        double *work, int32_t accumulate) {
  if (k == 1) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double *row = packed + packed_index(i, 0);
      double off_diagonal = 0.0;
      for (int32_t j = 0; j < i; ++j) off_diagonal += row[j] * x[j];
      s += x[i] * (2.0 * off_diagonal + row[i] * x[i]);
    }
    *out = accumulate ? *out + s : s;
    return;
  }
  for (int32_t i = 0; i < k; ++i) {
    const double *xi = x + static_cast<int64_t>(i) * n;
    packed_times_vector(packed, n, xi, work);
    for (int32_t j = 0; j <= i; ++j) {
      const double *xj = x + static_cast<int64_t>(j) * n;
      double dot = 0.0;
      for (int32_t c = 0; c < n; ++c) dot += xj[c] * work[c];
      double &entry = out[packed_index(i, j)];
      entry = accumulate ? entry + dot : dot;
    }
  }
}

void mat_vec(double *out, const double *a, int32_t rows, int32_t columns, const double *x) {
  for (int32_t r = 0; r < rows; ++r) out[r] = guarded_ddot(columns, a + static_cast<int64_t>(r) * columns, x);
}

int32_t fp_condition_from_flags(int raised) {
  if (raised & FE_OVERFLOW) return KAV_MATH_OVERFLOW;
  if (raised & FE_DIVBYZERO) return KAV_MATH_DIVIDE_BY_ZERO;
  if (raised & FE_INVALID) return KAV_MATH_INVALID;
  return 0;
}

}  // namespace kav::combine
