/*
** type_reader.cpp -- DATA= data sets of TYPE=COV, CORR or EST.
**
** Per imputation such a data set holds a block of rows told apart by _TYPE_:
** an estimate row (MEAN, PARM, PARMS, OLS or FINAL) and one row per model
** variable of a square matrix, named by _NAME_.  COV and CORR hold sample
** statistics (means, covariance or correlations with STD rows, and one N for
** all imputations); from them the reader derives the covariance of the mean
** vector, data covariance / N.  EST holds the estimates and their covariance
** directly.  Each imputation becomes a complete record: estimates, variances
** (the matrix diagonal) and the packed matrix.
**
** The matrix must be given whole: a cell is set by the first row that reaches
** it (its own row, or the mirror row) and any later value must agree with it
** within a relative tolerance; a lower triangle alone leaves missing cells and
** is refused.
*/
#include <bit>
#include <cmath>
#include <cstring>

#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using service::Insert;

/* 1.110223024625157e-10, as the bit pattern that makes it exact. */
const double kSymmetryTolerance = std::bit_cast<double>(0x3DDE848000000004ull);
/* Correlation bounds: 1 + 500 * 2^-52 and 1 - 1000 * 2^-53. */
const double kCorrUpper = 1.0 + std::ldexp(500.0, -52);
const double kCorrDiagLower = 1.0 - std::ldexp(1000.0, -53);

constexpr std::string_view kOption = "DATA=";

bool type_is(const ProcState &s, std::string_view word) {
  char padded[8];
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, word.data(), word.size());
  return std::memcmp(s.typeValue, padded, 8) == 0;
}

bool is_estimate_row(const ProcState &s) {
  return type_is(s, "MEAN") || type_is(s, "PARM") || type_is(s, "PARMS") || type_is(s, "OLS") ||
         type_is(s, "FINAL");
}

bool is_matrix_row(const ProcState &s) {
  switch (s.dataKind) {
    case kDataCov: return type_is(s, "COV");
    case kDataCorr: return type_is(s, "CORR");
    default: return type_is(s, "COV") || type_is(s, "COVB");
  }
}

int32_t skip_group(ProcState &s, int32_t number, std::initializer_list<Insert> inserts) {
  service::message(number, inserts);
  raise_rc(s, KAV_RC_GROUP_FAULT);
  return 1;
}

const char *matrix_word(DataKind kind) { return kind == kDataCov ? "COV" : (kind == kDataCorr ? "CORR" : "COVB"); }

/* The N row: one N serves every imputation. */
int32_t take_n_row(ProcState &s, int32_t m) {
  const double value = s.rowValues[0];
  if (is_missing(s.nObs)) {
    s.nObs = value;
    if (value <= 0.0) return skip_group(s, s.dataKind == kDataCov ? 358 : 359, {Insert(m)});
  } else if (s.nObs != value || std::isnan(s.nObs) || std::isnan(value)) {
    return skip_group(s, 364, {Insert("N")});
  }
  return 0;
}

/* A matrix row for the model variable named by _NAME_ (ignored when none). */
int32_t take_matrix_row(ProcState &s, ImputationResult *r, int32_t m) {
  const int32_t p = s.nParms;
  const int32_t nameLength = trimmed_length(s.rowName, 256);
  int32_t j = -1;
  for (int32_t i = 0; i < s.nModelVars && j < 0; ++i)
    if (names_equal(s.modelVarNames[i], s.rowName, nameLength)) j = i;
  if (j < 0) return 0;
  for (int32_t k = 0; k < p; ++k)
    if (is_missing(s.rowValues[k])) return skip_group(s, 350, {Insert("COV"), Insert(m), Insert(kOption)});
  for (int32_t k = 0; k < p; ++k) {
    double &cell = r->cov[packed_index(j, k)];
    const double value = s.rowValues[k];
    if (is_missing(cell)) cell = value;
    else if (std::fabs(cell - value) > std::fabs(cell) * kSymmetryTolerance)
      return skip_group(s, 356, {Insert(s.typeValue, 8), Insert(m), Insert(kOption)});
    if (k == j && value < 0.0) return skip_group(s, 357, {Insert(s.typeValue, 8), Insert(m), Insert(kOption)});
  }
  return 0;
}

/* Every estimate and cell present; for CORR the standard deviations and the
** correlations within their bounds. */
int32_t check_record(ProcState &s, const ImputationResult *r, int32_t k) {
  const int32_t p = s.nParms;
  for (int32_t i = 0; i < p; ++i)
    if (is_missing(r->est[i]))
      return skip_group(s, 350, {Insert(s.dataKind == kDataEst ? "PARMS" : "MEAN"), Insert(k), Insert(kOption)});
  for (int64_t i = 0; i < s.nPacked; ++i)
    if (is_missing(r->cov[i])) return skip_group(s, 350, {Insert(matrix_word(s.dataKind)), Insert(k), Insert(kOption)});
  if (s.dataKind != kDataCorr) return 0;
  for (int32_t i = 0; i < p; ++i)
    if (is_missing(r->var[i])) return skip_group(s, 361, {Insert(k)});
  for (int32_t j = 0; j < p; ++j) {
    if (r->var[j] < 0.0) return skip_group(s, 360, {Insert(k)});
    for (int32_t c = 0; c <= j; ++c) {
      const double value = r->cov[packed_index(j, c)];
      if (value < -kCorrUpper || value > kCorrUpper) return skip_group(s, 362, {Insert(k)});
    }
    const double diagonal = r->cov[packed_index(j, j)];
    if (diagonal < kCorrDiagLower || diagonal > kCorrUpper) return skip_group(s, 363, {Insert(k)});
  }
  return 0;
}

/* Sample statistics become the covariance of the mean vector; var = diagonal. */
void convert_record(const ProcState &s, ImputationResult *r) {
  const int32_t p = s.nParms;
  for (int32_t j = 0; j < p; ++j) {
    for (int32_t c = 0; c <= j; ++c) {
      double &cell = r->cov[packed_index(j, c)];
      if (s.dataKind == kDataCov) cell = cell / s.nObs;
      else if (s.dataKind == kDataCorr) cell = r->var[j] * r->var[c] / s.nObs * cell;
    }
  }
  for (int32_t j = 0; j < p; ++j) r->var[j] = r->cov[packed_index(j, j)];
}

}  // namespace

int32_t read_type_data(ProcState &s) {
  s.nObs = missing_value();
  reset_imputations(s);
  std::memset(s.typeValue, ' ', sizeof s.typeValue);
  std::memset(s.rowName, ' ', sizeof s.rowName);
  const int32_t p = s.nParms;
  const bool sampleStatistics = s.dataKind == kDataCov || s.dataKind == kDataCorr;
  while (next_row(s, s.inputData, s.inputReader)) {
    if (imputation_missing(s)) continue;
    const int32_t m = row_imputation(s);
    if (m < 1) return skip_group(s, 347, {Insert(kOption)});
    ImputationResult *r = record_for_row(s, m);
    if (sampleStatistics && type_is(s, "N")) {
      if (take_n_row(s, m) != 0) return 1;
    }
    if (s.dataKind == kDataCorr && type_is(s, "STD")) std::memcpy(r->var, s.rowValues, sizeof(double) * static_cast<size_t>(p));
    if (is_estimate_row(s)) std::memcpy(r->est, s.rowValues, sizeof(double) * static_cast<size_t>(p));
    if (is_matrix_row(s) && take_matrix_row(s, r, m) != 0) return 1;
  }
  if (sampleStatistics && is_missing(s.nObs)) return skip_group(s, 350, {Insert("N"), Insert(1), Insert(kOption)});
  if (check_sequence(s, kOption) != 0) return 1;
  int32_t k = 1;
  for (ImputationResult *r = s.impList; r; r = r->next, ++k)
    if (check_record(s, r, k) != 0) return 1;
  for (ImputationResult *r = s.impList; r; r = r->next) convert_record(s, r);
  return 0;
}

}  // namespace kav
