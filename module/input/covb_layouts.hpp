/*
** covb_layouts.hpp -- the two COVB= layouts with generic column names.
**
** In the PARMINFO= layout (covbMode 1) a COVB= row is named by a Prm column
** name; in the EFFECTVAR=ROWCOL layout (covbMode 2) it carries a Row number.
** Either way the parameter's column is the one map_parminfo or map_rowcol
** recorded in covColOfParm.  The COVB= reader calls these two at its row and
** column choices for those layouts.
*/
#pragma once

#include <cstdint>

#include "module/syntax/proc_state.hpp"

namespace kav {

/* The matrix row the current COVB= row belongs to, or -1 when it names no
** parameter: covbMode 1, the last parameter whose mapped Prm column is named
** like the row; covbMode 2, the first parameter mapped to trunc(Row - 0.5). */
int32_t covb_layout_row(const ProcState &s);

/* The current row's value in the column of parameter i (covbMode 1 or 2). */
double covb_layout_cell(const ProcState &s, int32_t i);

}  // namespace kav
