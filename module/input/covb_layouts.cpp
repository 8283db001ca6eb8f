/*
** covb_layouts.cpp -- row and column choice of COVB= in the PARMINFO= and
** EFFECTVAR=ROWCOL layouts (see covb_layouts.hpp).
*/
#include "module/input/covb_layouts.hpp"

#include <cmath>

#include "module/procedure.hpp"

namespace kav {

int32_t covb_layout_row(const ProcState &s) {
  if (s.covbMode == kCovbParmInfo) {
    const int32_t length = trimmed_length(s.rowName, 256);
    int32_t row = -1;
    for (int32_t i = 0; i < s.nParms; ++i) {
      const int32_t column = s.covColOfParm[i];
      // A negative column marks a parameter without a mapped Prm column, and the test must come
      // before it indexes prmColNames.
      if (column >= 0 && names_equal(s.prmColNames[column], s.rowName, length)) row = i;
    }
    return row;
  }
  // Bounds are tested before the cast, so q stays within 0 to nCovCols - 1. With 3 columns, Row 1
  // gives 0.5 and column 0, while Row 3.5 gives 3.0 and is refused.
  if (is_missing(s.rowEstimate) || !(s.rowEstimate - 0.5 >= 0.0) || s.rowEstimate - 0.5 >= s.nCovCols) return -1;
  const int32_t q = static_cast<int32_t>(std::trunc(s.rowEstimate - 0.5));
  for (int32_t i = 0; i < s.nParms; ++i)
    if (s.covColOfParm[i] == q) return i;
  return -1;
}

// Needs covColOfParm[i] >= 0, since read_covb asks for every parameter.
double covb_layout_cell(const ProcState &s, int32_t i) { return s.rowValues[s.covColOfParm[i]]; }

}  // namespace kav
