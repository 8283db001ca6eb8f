// A small in-process host for the tests of the covariance readers, the
// covariance pooling and the TEST statements.
//
// It records what the module tells the host (messages with their
// insertions, the end of a step, output calls and the rows emitted) and
// serves what that code asks of it: memory pools, text services, the sweep
// (the real host's), and data sets made of rows in memory.  A row fetch
// copies the row's values straight into the run state's bound fields, so a
// test sets up a ProcState and a few rows instead of a CSV file and bindings.
// host_end_step throws EndedStep, which the tests catch.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/sweep.hpp"
#include "kavpools/kavpools.h"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"
#include "tests/support/block_pool.hpp"

namespace kav::testing {

struct EndedStep {
  int32_t code;
};

struct Message {
  int32_t number;
  std::vector<std::string> inserts;  // texts as given, numbers in decimal
};

// One row of an in-memory data set: the values a binding would deliver.
struct Row {
  double imputation;
  std::string name;                  // the parameter-name column
  std::vector<double> values;        // rowValues[0..]
  double estimate = 0;               // rowEstimate
  double stderr_ = 0;                // rowStdErr
};

struct DataSet {
  std::vector<Row> rows;
  bool hasGroup = true;              // by_match finds the current BY group
  size_t next = 0;                   // the row read next
};

// One emitted output row or matrix, as the module handed it over.
struct Emitted {
  int32_t selector;                  // 329 row, 388 matrix, 300 group, 4 group closed
  std::string name;                  // 388/300: the table or group name handle's text
  OutputRow row{};                   // 329: the shared row at the time of the call
  double rowVector[8]{};             // 329: the first entries of row.ParmVector
  std::vector<double> matrix;        // 388: the packed matrix
  std::vector<std::string> labels;   // 388: the row labels, cut to the label width
};

struct Recorder {
  std::vector<Message> messages;
  std::vector<Emitted> emitted;
  BlockPool pool;                    // every pool of the step
  std::vector<std::string *> names;
  ProcState *state = nullptr;        // where fetched rows go
  const Row *current = nullptr;      // the row read last

  void release() {
    pool.reset();
    for (std::string *n : names) delete n;
    names.clear();
  }
  ~Recorder() { release(); }
};

inline Recorder &recorder() {
  static Recorder r;
  return r;
}

// ---- step services
inline void fake_message(int32_t, int32_t number, int32_t count, const KavInsertion *ins) {
  Message m{number, {}};
  for (int32_t i = 0; i < count; ++i) {
    if (ins[i].kind == KAV_INSERT_TEXT) m.inserts.emplace_back(ins[i].text, static_cast<size_t>(ins[i].length));
    else if (ins[i].kind == KAV_INSERT_INT) m.inserts.push_back(std::to_string(ins[i].integer));
    else m.inserts.push_back(std::to_string(ins[i].real));
  }
  recorder().messages.push_back(m);
}
inline void fake_end_step(int32_t code, int32_t) { throw EndedStep{code}; }
inline void fake_nothing() {}
inline void fake_math_error(int32_t, const char *) {}

// ---- pools: every block is released when the recorder is reset
inline KavMemPool *fake_pool() { return &recorder().pool; }

// ---- texts
inline int32_t fake_compare(const char *a, const char *b, int32_t n) { return std::memcmp(a, b, static_cast<size_t>(n)); }
inline void fake_int_to_text(int32_t value, char *out, int32_t width) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*d", static_cast<int>(width), static_cast<int>(value));
  std::memcpy(out, digits, static_cast<size_t>(width));
}
inline void fake_message_text(int32_t, int32_t number, const char **text, int32_t *length) {
  static const std::string group = "Test: ", other = "text";
  const std::string &t = number == 9 ? group : other;
  *text = t.data();
  *length = static_cast<int32_t>(t.size());
}
// Message 8 (the default TEST label) is its insertion in decimal.
inline int32_t fake_message_to_buffer(char *buffer, int32_t size, int32_t, int32_t, int32_t insertion) {
  const std::string t = std::to_string(insertion);
  const auto n = static_cast<int32_t>(t.size()) < size ? static_cast<int32_t>(t.size()) : size;
  std::memcpy(buffer, t.data(), static_cast<size_t>(n));
  return n;
}

// ---- data sets
inline DataSet *data_of(const void *handle) { return static_cast<DataSet *>(const_cast<void *>(handle)); }
inline int32_t fake_read_next(KavDataSet *ds, int32_t *status) {
  *status = 0;
  DataSet *d = data_of(ds);
  if (d->next >= d->rows.size()) return 0;
  recorder().current = &d->rows[d->next++];
  return 1;
}
inline int32_t fake_bind_fetch(KavBinding *, int32_t) {
  ProcState &s = *recorder().state;
  const Row &row = *recorder().current;
  s.impValue = row.imputation;
  std::memset(s.rowName, ' ', sizeof s.rowName);
  std::memcpy(s.rowName, row.name.data(), row.name.size());
  for (size_t i = 0; i < row.values.size(); ++i) s.rowValues[i] = row.values[i];
  s.rowEstimate = row.estimate;
  s.rowStdErr = row.stderr_;
  return 0;
}
inline void fake_read_error(KavDataSet *, int32_t) {}
inline int32_t fake_by_match(KavDataSet *, KavDataSet *other) { return data_of(other)->hasGroup ? 0 : 1; }

// ---- output objects
inline KavLabel *fake_name(const char *text, int32_t length) {
  auto *name = new std::string(text, static_cast<size_t>(length));
  recorder().names.push_back(name);
  return reinterpret_cast<KavLabel *>(name);
}
inline KavLabel *fake_label(int32_t, int32_t number) {
  const std::string text = "label " + std::to_string(number);
  return fake_name(text.data(), static_cast<int32_t>(text.size()));
}
inline KavLabel *fake_message_label(int32_t, int32_t number, double) { return fake_label(0, number); }
inline std::string handle_text(const KavAttr &a) { return *reinterpret_cast<const std::string *>(a.value.pointer); }

inline int32_t fake_group_invoke(KavObject *, int32_t selector, int32_t, KavAttr *) {
  recorder().emitted.push_back({selector, "", {}, {}, {}, {}});
  return 0;
}
inline KavObject *fake_object() {
  static KavObject object{fake_group_invoke};
  return &object;
}

inline void record_matrix(int32_t count, const KavAttr *attrs) {
  Emitted e{388, "", {}, {}, {}, {}};
  const double *matrix = nullptr;
  const char *labels = nullptr;
  int32_t order = 0, width = 0;
  for (int32_t i = 0; i < count; ++i) {
    const KavAttr &a = attrs[i];
    if (a.number == 138) e.name = handle_text(a);
    if (a.number == 389) matrix = static_cast<const double *>(a.value.pointer);
    if (a.number == 409) labels = static_cast<const char *>(a.value.pointer);
    if (a.number == 390) order = a.value.words[0];
    if (a.number == 410) width = a.value.words[0];
  }
  e.matrix.assign(matrix, matrix + order * (order + 1) / 2);
  for (int32_t r = 0; r < order; ++r) e.labels.emplace_back(labels + 32 * r, static_cast<size_t>(width));
  recorder().emitted.push_back(e);
}

inline int32_t fake_invoke(KavObject *, const void *, int32_t selector, int32_t count, KavAttr *attrs) {
  for (int32_t i = 0; i < count; ++i)
    if (attrs[i].kind == KAV_ATTR_OBJECT && !attrs[i].value.pointer) attrs[i].value.pointer = fake_object();
  if (selector == 388) record_matrix(count, attrs);
  if (selector == 300) {
    Emitted e{300, "", {}, {}, {}, {}};
    for (int32_t i = 0; i < count; ++i)
      if (attrs[i].number == 138) e.name = handle_text(attrs[i]);
    recorder().emitted.push_back(e);
  }
  if (selector == 329) {
    Emitted e{329, "", recorder().state->row, {}, {}, {}};
    if (recorder().state->row.ParmVector) std::memcpy(e.rowVector, recorder().state->row.ParmVector, sizeof e.rowVector);
    recorder().emitted.push_back(e);
  }
  return 0;
}

inline KavHostVector &fake_vector() {
  static KavStepServices step{fake_message, fake_end_step, nullptr, nullptr, nullptr, fake_math_error, fake_nothing};
  static KavTextServices text{fake_compare, fake_int_to_text, nullptr, nullptr,
                              fake_message_text, fake_message_to_buffer, nullptr, nullptr};
  static KavDataServices data{};
  data.read_next = fake_read_next;
  data.bind_fetch = fake_bind_fetch;
  data.read_error = fake_read_error;
  data.by_match = fake_by_match;
  static KavOutputServices output{nullptr, fake_name, fake_label, fake_message_label, fake_invoke};
  static KavMatrixServices matrix{kav::host::sweep_pivot};
  static KavHostVector v{};
  v.step = &step;
  v.text = &text;
  v.data = &data;
  v.output = &output;
  v.matrix = &matrix;
  return v;
}

// Installs the fake host and forgets what an earlier test left behind.
inline void install(ProcState &s) {
  Recorder &r = recorder();
  r.release();
  r.messages.clear();
  r.emitted.clear();
  r.current = nullptr;
  r.state = &s;
  kav::service::set_vector(&fake_vector(), nullptr);
}

inline KavDataSet *handle(DataSet &d) { return reinterpret_cast<KavDataSet *>(&d); }

// A plain model over the named parameters, with its storage allocated.
inline void plain_model(ProcState &s, const std::vector<std::string> &names) {
  install(s);
  s.pool = s.pool2 = s.groupPool = fake_pool();
  const auto p = static_cast<int32_t>(names.size());
  s.nModelVars = s.nParms = s.nNameSlots = s.nCovCols = p;
  s.modelVarNames = allocate_slots(s.pool, p);
  s.parmNames = allocate_slots(s.pool, p);
  for (int32_t i = 0; i < p; ++i) {
    set_name(s.modelVarNames[i], names[static_cast<size_t>(i)].data(), static_cast<int32_t>(names[static_cast<size_t>(i)].size()));
    set_name(s.parmNames[i], names[static_cast<size_t>(i)].data(), static_cast<int32_t>(names[static_cast<size_t>(i)].size()));
  }
  s.varianceResult = static_cast<VarianceInfoResult *>(pool_block(s.pool, sizeof(VarianceInfoResult), KAV_POOL_ZERO));
  s.estimatesResult =
      static_cast<ParameterEstimatesResult *>(pool_block(s.pool, sizeof(ParameterEstimatesResult), KAV_POOL_ZERO));
  allocate_parameter_storage(s);
  s.effectSeen = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * static_cast<size_t>(p), KAV_POOL_ZERO));
  s.rowValues = static_cast<double *>(pool_block(s.pool, sizeof(double) * static_cast<size_t>(p + 2), KAV_POOL_ZERO));
  s.row.ParmVector = static_cast<double *>(pool_block(s.pool, sizeof(double) * static_cast<size_t>(p > 8 ? p : 8), KAV_POOL_ZERO));
  s.tables.manager = fake_object();
  s.alpha = 0.05;
  s.edf = missing_value();
  s.nResp = 1;
}

// Appends an imputation with these estimates and packed covariance matrix;
// the variances are its diagonal, as COVB= gives them.
inline ImputationResult *add_imputation(ProcState &s, const std::vector<double> &est, const std::vector<double> &cov) {
  ImputationResult *r = new_imputation(s, s.nImp + 1);
  ++s.nImp;
  std::copy(est.begin(), est.end(), r->est);
  std::copy(cov.begin(), cov.end(), r->cov);
  for (size_t i = 0; i < est.size(); ++i) r->var[i] = cov[(i + 1) * (i + 2) / 2 - 1];
  return r;
}

}  // namespace kav::testing
