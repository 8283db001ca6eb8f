// The sweep operator on a packed symmetric matrix.
//
// The matrix is the lower triangle row by row: element (i, j) with j <= i at
// i(i+1)/2 + j.  Sweeping pivot k with d = a(k,k) replaces
//   a(k,k)  by 1/d,
//   a(i,k)  by  a(i,k)/d when pivot i was swept before, else by -a(i,k)/d,
//   a(i,j)  by  a(i,j) + a(i,k)a(j,k)/d when pivots i and j were both swept
//           before, else by a(i,j) - a(i,k)a(j,k)/d        (i, j != k).
// These are the usual sweep formulas with the signs of the swept block
// turned over, so that the state stays symmetric after any set of pivots and
// the swept block holds +inverse: after every pivot of a nonsingular matrix
// has been swept the array holds its inverse.  flags[i] is '0' while pivot i
// is unswept; the sweep sets flags[k] to '1'.
//
// A pivot is acceptable when |d| > |tolerance| and d is finite; an
// unacceptable pivot (also an already swept one, or k outside 0..n-1) leaves
// the matrix and its flag unchanged.  Callers pass for pivot k a small
// multiple of the k-th diagonal element before any sweep, so a pivot that has
// lost nearly all of its variance to the earlier pivots is left unswept and
// the matrix is seen as singular.
#pragma once

#include <cstdint>

namespace kav::host {

// work: n doubles of scratch space (may be null, then the sweep uses its own).
void sweep_pivot(double *packed, int32_t k, int32_t n, char *flags, double *work, double tolerance);

}  // namespace kav::host
