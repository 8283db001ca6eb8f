/*
** imputations.cpp -- what every reader shares: the row loop, the imputation
** number of a row, the records of the current BY group and their final check.
**
** Inside a BY group each input holds one block of rows per imputation, in
** ascending order of _Imputation_.  A row whose number is greater than any seen
** so far opens a new record; every row writes into the record opened last.  So
** a row with a smaller number than an earlier one lands in the larger number's
** record, and a skipped number leaves no record: check_sequence catches that.
**
** Records live in the step's group pool, one block per record holding its
** vectors.  The first reader of a group sets the previous group's records
** aside, and the new group's records are made from them while their size
** fits: every group of a plain model has records of one size, so after the
** first group none is allocated, and memory stays bounded by the largest
** group, not the number of groups.
*/
#include <cstring>

#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {

namespace {

/* R writes the intercept as "(Intercept)" in broom's term column and in the
** row and column names of vcov(); no effect text can hold the parentheses,
** so the text is rewritten in place to the model variable's name. */
constexpr std::string_view kRIntercept = "(Intercept)";

void read_intercept_spelling(char *text, size_t width) {
  if (width < kRIntercept.size() || std::memcmp(text, kRIntercept.data(), kRIntercept.size()) != 0) return;
  for (size_t i = kRIntercept.size(); i < width; ++i)
    if (text[i] != ' ') return;
  std::memset(text, ' ', kRIntercept.size());
  std::memcpy(text, "Intercept", 9);
}

}  // namespace

bool next_row(ProcState &s, KavDataSet *ds, KavBinding *binding) {
  int32_t status = 0;
  const int32_t got = service::read_next(ds, &status);
  if (status != 0) service::read_error(ds, status);
  if (got == 0) return false;
  service::bind_fetch(binding);
  read_intercept_spelling(s.rowName, sizeof s.rowName);
  read_intercept_spelling(s.effectName, sizeof s.effectName);
  return true;
}

int32_t parameter_column(KavDataSet *ds, std::string_view name) {
  const int32_t number = service::var_find(ds, name);
  if (number != 0 || name != "Intercept") return number;
  return service::var_find(ds, kRIntercept);
}

bool imputation_missing(ProcState &s) {
  if (!is_missing(s.impValue)) return false;
  if (!s.impMissingNoted) {
    service::message(348);
    raise_rc(s, KAV_RC_WARNING);
    s.impMissingNoted = 1;
  }
  return true;
}

int32_t row_imputation(const ProcState &s) {
  const double shifted = s.impValue + 0.1;
  if (shifted >= 2147483647.0) return 2147483647;
  if (shifted <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(shifted);
}

void reset_imputations(ProcState &s) {
  if (s.impTail) {
    s.impTail->next = s.spareImps;
    s.spareImps = s.impList;
  }
  s.impList = s.impTail = nullptr;
  s.nImp = 0;
}

namespace {

/* A record with room for values doubles after it, zeroed: a spare one of
** that size, else a new block (spares of another size are released). */
ImputationResult *blank_record(ProcState &s, size_t values) {
  while (s.spareImps && s.spareImps->nValues != values) {
    ImputationResult *other = s.spareImps;
    s.spareImps = other->next;
    service::pool_free(s.groupPool, other);
  }
  ImputationResult *r = s.spareImps;
  if (r == nullptr) {
    r = static_cast<ImputationResult *>(pool_block(s.groupPool, sizeof(ImputationResult) + sizeof(double) * values, KAV_POOL_BLOCK_ZERO));
  } else {
    s.spareImps = r->next;
    *r = ImputationResult{};
  }
  r->nValues = values;
  return r;
}

}  // namespace

ImputationResult *new_imputation(ProcState &s, int32_t m) {
  const size_t vec = static_cast<size_t>(s.nParms);
  const size_t doubles = 2 * vec + static_cast<size_t>(s.nPacked);
  ImputationResult *r = blank_record(s, doubles);
  double *values = reinterpret_cast<double *>(reinterpret_cast<char *>(r) + sizeof(ImputationResult));
  const double missing = missing_value();
  for (size_t i = 0; i < doubles; ++i) values[i] = missing;
  r->est = values;
  r->var = values + vec;
  r->cov = s.nPacked > 0 ? values + 2 * vec : nullptr;
  r->impNumber = m;
  if (s.impTail) s.impTail->next = r;
  else s.impList = r;
  s.impTail = r;
  return r;
}

ImputationResult *record_for_row(ProcState &s, int32_t m) {
  if (m > s.nImp) {
    new_imputation(s, m);
    s.nImp = m;
  }
  return s.impTail;
}

int32_t check_sequence(ProcState &s, std::string_view option) {
  int32_t k = 1;
  for (const ImputationResult *r = s.impList; r; r = r->next, ++k) {
    if (r->impNumber != k) {
      service::message(349, {service::Insert(k), service::Insert(option)});
      raise_rc(s, KAV_RC_GROUP_FAULT);
      return 1;
    }
  }
  return 0;
}

void variance_out_of_range(ProcState &s, double variance, std::string_view name, int32_t k, std::string_view option) {
  const bool tiny = variance == 0.0;
  service::message(387, {service::Insert(name), service::Insert(k), service::Insert(option),
                         service::Insert(tiny ? "small" : "large"), service::Insert(tiny ? "0" : "infinite")});
  raise_rc(s, KAV_RC_WARNING);
}

std::string_view main_option_name(const ProcState &s) { return s.dataKind != kDataNone ? "DATA=" : "PARMS="; }

}  // namespace kav
