/*
** covb_layouts.hpp -- the two COVB= layouts with generic column names.
**
** In the PARMINFO= layout (kCovbParmInfo) a COVB= row is named by a Prm column
** name; in the EFFECTVAR=ROWCOL layout (kCovbRowCol) it carries a Row number.
** Either way the parameter's column is the one map_parminfo or map_rowcol
** recorded in covColOfParm.  The COVB= reader calls these two at its row and
** column choices for those layouts.
*/
#pragma once

#include <cstdint>

#include "module/syntax/proc_state.hpp"

namespace kav {

/* The matrix row the current COVB= row belongs to, or -1 when it names no
** parameter: kCovbParmInfo, the last parameter whose mapped Prm column is named
** like the row; kCovbRowCol, the first parameter mapped to trunc(Row - 0.5). */
int32_t covb_layout_row(const ProcState &s);

/* The current row's value in the column of parameter i (kCovbParmInfo or kCovbRowCol). */
double covb_layout_cell(const ProcState &s, int32_t i);

}  // namespace kav
