// Kernels on packed symmetric matrices and vectors, shared by the
// multivariate and TEST inference.
//
// A packed symmetric matrix of order n holds its lower triangle row by row in
// n(n + 1)/2 doubles: (0,0), (1,0), (1,1), (2,0), ...; row i starts at
// i(i + 1)/2.  The BLAS Level 1 calls (daxpy, ddot) run inside a
// floating-point guard: the status flags are cleared before the call and read
// after it, and a raised overflow, else divide-by-zero, else invalid
// operation is reported to the host's math error report (one report at most).
// Traps are never enabled, so a fault inside BLAS can't kill the process.
#pragma once

#include <cstdint>

#include "kavpools/kavpools.h"
#include "module/syntax/proc_state.hpp"

namespace kav::combine {

// The packed layout's offsets and sizes (module/syntax/proc_state.hpp).
using kav::packed_count;
using kav::packed_index;

// 1 when some of the count entries is a NaN, else 0.
int32_t any_nan(const double *vector, int32_t count);

// 1 when some of the count entries carries the host's missing mark (its top
// 16 bits all ones), else 0.  Narrower than kav::is_missing, which takes any
// value with all exponent bits set: an infinity or NaN that arithmetic made
// is not a mark, so an update carries it into the matrix instead of leaving
// the vector out.
int32_t has_missing_mark(const double *vector, int32_t count);

// dst = x + alpha * y over n entries.  dst may be x itself (updated in place,
// through daxpy for n > 2); otherwise dst must not overlap x or y.
void vec_axpy(double *dst, const double *x, const double *y, int32_t n, double alpha);

// P += alpha * v v' on the packed order-n matrix P.  Returns 0 and leaves P
// unchanged when v holds a missing value or alpha is missing or 0; rows with
// v[i] = 0 are skipped.  Returns 1 after an update.
int32_t sym_rank1_update(const double *v, int32_t n, double alpha, double *packed);

// trace(A B) of two packed symmetric order-n matrices, in n^2 steps: the sum
// of their elementwise products, each off-diagonal pair counted twice, summed
// row by row in a fixed order.
double trace_of_product(const double *a, const double *b, int32_t n);

// With k = 1: *out = x' P x for the vector x of n entries.  With k > 1: X
// holds k vectors of n entries one after another, and out (packed, order k)
// receives X P X'.  accumulate nonzero adds to out instead of storing.
// work holds n doubles (used when k > 1).
void sym_quadratic_form(const double *packed, int32_t n, const double *x, int32_t k, double *out,
                        double *work, int32_t accumulate);

// out[i] = x_i' P x_i for the k vectors of X (as for sym_quadratic_form
// with k > 1): the diagonal of X P X' alone, in the same sums, without the
// k x k matrix.  work holds n doubles.
void sym_quadratic_diagonal(const double *packed, int32_t n, const double *x, int32_t k, double *out, double *work);

// work = P x for the packed order-n matrix P, row by row.
void packed_times_vector(const double *packed, int32_t n, const double *x, double *work);

// out = A x, with A row-major of rows x columns.
void mat_vec(double *out, const double *a, int32_t rows, int32_t columns, const double *x);

// The condition the guard reports for the raised floating-point flags (as in
// <cfenv>): overflow first, then divide-by-zero, then invalid; 0 when none
// of them is raised.
int32_t fp_condition_from_flags(int raised);

}  // namespace kav::combine
