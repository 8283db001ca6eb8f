// The sweep operator: see sweep.hpp for the formulas and the contract.
#include "host/core/sweep.hpp"

#include <cmath>
#include <vector>

namespace kav::host {
namespace {

inline size_t at(int32_t i, int32_t j) {  // packed index, any order of i and j
  if (i < j) std::swap(i, j);
  return static_cast<size_t>(i) * static_cast<size_t>(i + 1) / 2 + static_cast<size_t>(j);
}

// a(i,j) - a(i,k)a(j,k)/d for the columns j of [from, to) of row i, whose
// pivot was not swept before.
void update_unswept_row(double *row, const double *work, int32_t from, int32_t to, double aik, double d) {
  for (int32_t j = from; j < to; ++j) row[j] += -(aik * work[j] / d);
}

// The same for a row whose pivot was swept before: + where column j's pivot
// was swept too.
void update_swept_row(double *row, const double *work, int32_t from, int32_t to, double aik, double d,
                      const char *flags) {
  for (int32_t j = from; j < to; ++j) {
    const double product = aik * work[j] / d;
    row[j] += flags[j] != '0' ? product : -product;
  }
}

}  // namespace

void sweep_pivot(double *packed, int32_t k, int32_t n, char *flags, double *work, double tolerance) {
  if (k < 0 || k >= n || flags[k] != '0') return;
  const double d = packed[at(k, k)];
  if (!std::isfinite(d) || !(std::fabs(d) > std::fabs(tolerance))) return;

  std::vector<double> own;
  if (work == nullptr) {
    own.resize(static_cast<size_t>(n));
    work = own.data();
  }
  // work[i] = a(i,k) before the sweep.
  for (int32_t i = 0; i < n; ++i) work[i] = packed[at(i, k)];
  for (int32_t i = 0; i < n; ++i) {
    if (i == k) continue;
    double *row = packed + at(i, 0);
    // Columns left and right of k, each a loop without branches the compiler
    // can run two or more columns at a time: the same operations, column by
    // column, as one loop that skips k.
    const int32_t left = k < i + 1 ? k : i + 1;
    if (flags[i] != '0') {
      update_swept_row(row, work, 0, left, work[i], d, flags);
      update_swept_row(row, work, k + 1, i + 1, work[i], d, flags);
    } else {
      update_unswept_row(row, work, 0, left, work[i], d);
      update_unswept_row(row, work, k + 1, i + 1, work[i], d);
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    if (i != k) packed[at(i, k)] = (flags[i] != '0' ? work[i] : -work[i]) / d;
  }
  packed[at(k, k)] = 1.0 / d;
  flags[k] = '1';
}

}  // namespace kav::host
