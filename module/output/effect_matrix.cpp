/*
** effect_matrix.cpp -- a pooled covariance matrix in the effect form.
**
** When the covariance input came in the row-and-column layout
** (EFFECTVAR=ROWCOL), the WCov, BCov and TCov tables are written one row per
** parameter: the running Row number, the Effect name, the parameter's CLASS
** levels, and the matrix row in the Col columns.  The definitions are made
** per BY group (define_effect_cov_table); this file fills and emits their rows.
** Parameters run effect by effect, and within an effect the level
** combinations with the nested variables slowest and the last crossed
** variable fastest, the order in which the parameters were numbered.
*/
#include <cstdlib>
#include <cstring>
#include <string>

#include "module/input/effect_match.hpp"
#include "module/output/rpx.hpp"
#include "module/procedure.hpp"

namespace kav {
namespace {

const double *matrix_of(const ProcState &s, int32_t kind) {
  switch (kind) {
    case kWCov: return s.wcovMatrix;
    case kBCov: return s.bcovMatrix;
    default: return s.tcovMatrix;
  }
}

void set_one_level(ProcState &s, int32_t c, int32_t level) {
  const LevelEntry &entry = s.classRecs[c].levels[level];
  if (s.classIsNumeric[c]) {
    if (levels_are_numeric(s, c)) {
      s.row.ParmVector[c] = entry.value;
    } else {
      /* Levels read from Level/ClassVal columns are texts; show the number they spell. */
      const std::string text(entry.text, static_cast<size_t>(entry.length));
      char *end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      s.row.ParmVector[c] = end != text.c_str() ? value : missing_value();
    }
    return;
  }
  char *out = s.row.ClassTexts[c];
  const int32_t size = s.row.classTextSizes[c];
  std::memset(out, ' ', static_cast<size_t>(size));
  const int32_t n = entry.length < size ? entry.length : size;
  std::memcpy(out, entry.text, static_cast<size_t>(n));
}

}  // namespace

void set_level_columns(ProcState &s, const EffectRecord &r, int32_t j) {
  for (int32_t c = 0; c < s.nClassVars; ++c) {
    if (s.classIsNumeric[c]) s.row.ParmVector[c] = missing_value();
    else std::memset(s.row.ClassTexts[c], ' ', static_cast<size_t>(s.row.classTextSizes[c]));
  }
  for (int32_t k = 0; k < r.nNest; ++k) set_one_level(s, r.nestList[k], effect_level(s, r, j, k));
  for (int32_t k = 0; k < r.nCross; ++k) set_one_level(s, r.crossList[k], effect_level(s, r, j, r.nNest + k));
}

void write_effect_cov_table(ProcState &s, int32_t kind) {
  KavObject *definition = s.tables.effectCov[kind - 1];
  KavObject *manager = s.tables.manager;
  const double *matrix = matrix_of(s, kind);
  KavObject *instance = rpx::open_instance(manager, definition, "stat.poolstats.EffMatrix");
  int32_t rowNumber = 0, j = 0;
  for (int32_t e = 0; e < s.nEffectRecs && j < s.nParms; ++e) {
    const EffectRecord &r = s.effectRecs[e];
    const size_t size = static_cast<size_t>(s.row.parmTextSize);
    std::memset(s.row.ParmText, ' ', size);
    std::memcpy(s.row.ParmText, r.effectText, static_cast<size_t>(r.nameLen) < size ? static_cast<size_t>(r.nameLen) : size);
    for (int32_t combo = 0; combo < r.nEffectParms && j < s.nParms; ++combo, ++j) {
      set_level_columns(s, r, combo);
      s.row.RowNumber = ++rowNumber;
      for (int32_t l = 0; l < s.nParms; ++l) s.row.CovRow[l] = matrix[packed_index(j, l)];
      rpx::emit_row(definition);
    }
  }
  rpx::close_instance(definition);
  rpx::release_instance(manager, instance);
}

}  // namespace kav
