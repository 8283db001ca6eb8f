// The COVB= and XPXI= readers: per-imputation covariance matrices of the
// estimates, added to the records the PARMS= reader made for the BY group.
//
// Each row of the BY group is one matrix row of one imputation.  Both halves
// of a symmetric matrix are read, so every off-diagonal cell arrives twice:
// the first value is kept and the second must agree with it (to a relative
// 1.11e-10 for COVB=, exactly for XPXI=).  After all rows every record must
// hold a complete matrix.  COVB= then gives the variances (its diagonal);
// XPXI= holds (X'X)^-1 and is scaled into a covariance matrix with the error
// variance implied by the first parameter's PARMS= standard error.
//
// COVB= rows and columns are found by layout: by parameter name (the default,
// EFFECTVAR=STACKING), through the Prm columns mapped by PARMINFO=, or through
// the Row numbers and Col columns of EFFECTVAR=ROWCOL.
#include <cmath>
#include <cstring>
#include <vector>

#include "module/combine/kernels.hpp"
#include "module/input/covb_layouts.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

constexpr double kCovbAgreement = 1.110223024625157e-10;
constexpr int32_t kMsgGroupAbsent = 334;
constexpr int32_t kMsgImputationsDiffer = 291;
constexpr int32_t kMsgMissingCell = 350;
constexpr int32_t kMsgHalvesDisagree = 356;
constexpr int32_t kMsgNegativeDiagonal = 357;
constexpr int32_t kMsgFirstDiagonal = 367;

// What differs between the two readers.
struct MatrixInput {
  std::string_view kind;            /* "COVB" or "XPXI" */
  std::string_view kindField;       /* the same as an 8-character field */
  std::string_view option;          /* "COVB=" or "XPXI=" */
  bool exactMirror;                 /* XPXI=: the halves must agree exactly */
};

constexpr MatrixInput kCovb{"COVB", "COVB    ", "COVB=", false};
constexpr MatrixInput kXpxi{"XPXI", "XPXI    ", "XPXI=", true};

int32_t skip_group(ProcState &s, int32_t message, std::initializer_list<service::Insert> inserts = {}) {
  service::message(message, inserts);
  raise_rc(s, KAV_RC_GROUP_FAULT);
  return 1;
}

void require_group(ProcState &s) {
  if (service::by_match(s.inputData, s.covData) == 0) return;
  service::fail(kMsgGroupAbsent, {}, KAV_END_INVALID_INPUT);
}

// The b-th record of the group (the first when b <= 1); b <= nImp.
ImputationResult *record_number(ProcState &s, int32_t b) {
  ImputationResult *record = s.impList;
  for (int32_t k = 2; k <= b && record; ++k) record = record->next;
  return record;
}

bool any_missing(const double *values, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (is_missing(values[i])) return true;
  return false;
}

int64_t packed_cells(const ProcState &s) { return packed_count(s.nParms); }

int32_t row_name_length(const ProcState &s) { return trimmed_length(s.rowName, sizeof s.rowName); }

// The parameter a row name of length characters names (the last equal one
// counts), or -1.
int32_t parameter_named(const ProcState &s, const char *name, int32_t length) {
  int32_t row = -1;
  for (int32_t i = 0; i < s.nParms; ++i)
    if (names_equal(s.parmNames[i], name, length)) row = i;
  return row;
}

// Matrix rows of the COVB= rows of one BY group.  By default the row name is
// a parameter name; the generic-column layouts map it through covColOfParm.
// The rows of an imputation come in the parameters' order, so a row whose
// name has the very bytes of the name of the parameter after the last row
// found takes the search result kept for that name, made once per group:
// the same bytes give the same result, without a search over every
// parameter for every row.
class MatrixRows {
 public:
  explicit MatrixRows(const ProcState &s) : kept_(static_cast<size_t>(s.nParms), kUnknown) {}

  // Matrix row of the current row, or -1 when it names no parameter.
  int32_t of_current(const ProcState &s) {
    if (s.covbMode != kCovbStacking) return covb_layout_row(s);
    if (s.nParms < 1) return -1;
    const int32_t length = row_name_length(s);
    const ParmName &expected = s.parmNames[next_];
    int32_t row;
    if (expected.length == length && std::memcmp(expected.text, s.rowName, static_cast<size_t>(length)) == 0) {
      int32_t &kept = kept_[static_cast<size_t>(next_)];
      if (kept == kUnknown) kept = parameter_named(s, s.rowName, length);
      row = kept;
    } else {
      row = parameter_named(s, s.rowName, length);
    }
    if (row >= 0) next_ = row + 1 < s.nParms ? row + 1 : 0;
    return row;
  }

 private:
  static constexpr int32_t kUnknown = -2;
  std::vector<int32_t> kept_;  // search result for each parameter's name
  int32_t next_ = 0;           // the parameter expected next
};

// The current row's value in the column of parameter i.
double covb_column(const ProcState &s, int32_t i) {
  return s.covbMode == kCovbStacking ? s.rowValues[i] : covb_layout_cell(s, i);
}

// Stores value into cell (r, i) of the record's matrix, or checks it against
// the value already there.  1 when the group must be skipped.
int32_t store_cell(ProcState &s, const MatrixInput &in, double *cov, int32_t r, int32_t i, double value, int32_t b) {
  double &cell = cov[combine::packed_index(r, i)];
  if (is_missing(cell)) {
    cell = value;
  } else {
    const bool differs = in.exactMirror ? !(cell == value) : std::fabs(cell - value) > std::fabs(cell) * kCovbAgreement;
    if (differs) return skip_group(s, kMsgHalvesDisagree, {in.kindField, b, in.option});
  }
  if (r == i && cell < 0) return skip_group(s, kMsgNegativeDiagonal, {in.kindField, b, in.option});
  return 0;
}

// Every record must hold a complete matrix.
int32_t check_complete(ProcState &s, const MatrixInput &in) {
  int32_t k = 1;
  for (const ImputationResult *record = s.impList; record; record = record->next, ++k)
    if (any_missing(record->cov, packed_cells(s)))
      return skip_group(s, kMsgMissingCell, {in.kind, k, in.option});
  return 0;
}

// The imputation number of the current row, checked against the records.
// Returns -1 (after the message) when it lies beyond them, or when the main
// input left no record at all (every one of its rows without _Imputation_),
// so that not even a row of number 1 or below has a record to go to.
int32_t matrix_imputation(ProcState &s, int32_t &largest) {
  const int32_t b = row_imputation(s);
  if (b > s.nImp || s.impList == nullptr) {
    skip_group(s, kMsgImputationsDiffer);
    return -1;
  }
  if (b > largest) largest = b;
  return b;
}

}  // namespace

int32_t read_covb(ProcState &s) {
  if (s.covbMode != kCovbRowCol) require_group(s);
  const int32_t p = s.nParms;
  int32_t largest = 0;
  MatrixRows rows(s);
  while (next_row(s, s.covData, s.covReader)) {
    if (imputation_missing(s)) continue;
    const int32_t b = matrix_imputation(s, largest);
    if (b < 0) return 1;
    const int32_t r = rows.of_current(s);
    if (r < 0) continue;
    double *cov = record_number(s, b)->cov;
    for (int32_t i = 0; i < p; ++i)
      if (store_cell(s, kCovb, cov, r, i, covb_column(s, i), b) != 0) return 1;
  }
  if (largest != s.nImp) return skip_group(s, kMsgImputationsDiffer);
  if (check_complete(s, kCovb) != 0) return 1;
  for (ImputationResult *record = s.impList; record; record = record->next)
    for (int32_t j = 0; j < p; ++j) record->var[j] = record->cov[combine::packed_index(j, j)];
  return 0;
}

int32_t read_xpxi(ProcState &s) {
  require_group(s);
  const int32_t p = s.nParms;
  int32_t largest = 0;
  while (next_row(s, s.covData, s.covReader)) {
    if (imputation_missing(s)) continue;
    const int32_t d = matrix_imputation(s, largest);
    if (d < 0) return 1;
    const int32_t length = row_name_length(s);
    int32_t i = -1;
    for (int32_t v = 0; v < s.nModelVars && i < 0; ++v)
      if (names_equal(s.modelVarNames[v], s.rowName, length)) i = v;
    if (i < 0) continue;
    if (any_missing(s.rowValues, s.nModelVars))
      return skip_group(s, kMsgMissingCell, {kXpxi.kind, d, kXpxi.option});
    double *cov = record_number(s, d)->cov;
    for (int32_t j = 0; j < p; ++j)
      if (store_cell(s, kXpxi, cov, i, j, s.rowValues[j], d) != 0) return 1;
  }
  if (largest != s.nImp) return skip_group(s, kMsgImputationsDiffer);
  if (check_complete(s, kXpxi) != 0) return 1;

  int32_t k = 1;
  for (ImputationResult *record = s.impList; record; record = record->next, ++k) {
    const double first = record->cov[0];
    if (!(first > 0)) return skip_group(s, kMsgFirstDiagonal, {k});
    const double scale = record->var[0] / first;
    const int64_t cells = packed_cells(s);
    for (int64_t c = 0; c < cells; ++c) record->cov[c] *= scale;
  }
  return 0;
}

}  // namespace kav
