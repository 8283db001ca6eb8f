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
    const bool i_swept = flags[i] != '0';
    const double aik = work[i];
    double *row = packed + at(i, 0);
    for (int32_t j = 0; j <= i; ++j) {
      if (j == k) continue;
      const double product = aik * work[j] / d;
      row[j] += (i_swept && flags[j] != '0') ? product : -product;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    if (i != k) packed[at(i, k)] = (flags[i] != '0' ? work[i] : -work[i]) / d;
  }
  packed[at(k, k)] = 1.0 / d;
  flags[k] = '1';
}

}  // namespace kav::host
