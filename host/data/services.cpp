// The data services of the service vector: what the module calls to learn
// a data set's variables, bind them to its own fields and walk the rows of
// each BY group.
//
// A binding is a list of (variable, destination, width, mode).  bind_fetch
// copies the current row's bound fields, converting only those: a numeric
// variable bound at width 8 receives its double (missing as the host's
// missing value); any other width receives text, blank-padded to the width.
// A numeric variable's text is its formatted value: in mode 4 right-aligned
// in 12 characters as tables show it, in mode 0 from the left.  A character
// variable's text is its value as stored, in either mode.
#include <cstring>
#include <memory>
#include <vector>

#include "host/core/interruptions.hpp"
#include "host/data/dataset.hpp"
#include "host/data/datasets.hpp"
#include "host/data/values.hpp"

namespace {

// What bind_fetch makes of a bound field, settled when it is bound.
enum class Conversion : int32_t {
  Double,  // a numeric variable at width 8: its double
  Number,  // a numeric variable at another width: its formatted value
  Text,    // a character variable: its value
};

struct BoundField {
  int index;              // variable index, from 0
  void *destination;      // where bind_fetch writes
  int32_t width;          // 8 (a double for a numeric variable) or a text width
  int32_t mode;           // KAV_BIND_STORED or KAV_BIND_FORMATTED
  Conversion conversion;  // from the variable's type and the width
};

}  // namespace

struct KavBinding {
  KavDataSet *ds;                   // the data set whose rows are fetched
  std::vector<BoundField> fields;   // in bind_var order
};

namespace kav::data {

namespace {

struct DataState final : host::Step::Extension {
  std::vector<std::unique_ptr<KavDataSet>> sets;       // every data set opened in the step
  std::vector<std::unique_ptr<KavBinding>> bindings;   // every binding begun in the step
};

DataState &state() {
  host::Step &step = host::current_step();
  if (!step.data_state) step.data_state = std::make_unique<DataState>();
  return static_cast<DataState &>(*step.data_state);
}

void put_text(char *destination, int32_t width, std::string_view text) {
  size_t n = std::min(text.size(), static_cast<size_t>(width));
  std::memcpy(destination, text.data(), n);
  std::memset(destination + n, ' ', static_cast<size_t>(width) - n);
}

void fetch_field(KavDataSet &ds, const Field &field, const BoundField &bound) {
  char *destination = static_cast<char *>(bound.destination);
  if (bound.conversion == Conversion::Double) {
    double value = field_number_in(field.raw(), ds.file.end());
    std::memcpy(destination, &value, sizeof value);
    return;
  }
  if (bound.conversion == Conversion::Text) {
    put_text(destination, bound.width, ds.text_of(field));
    return;
  }
  double value = field_number_in(field.raw(), ds.file.end());
  char text[kNumberWidth];
  int length = format_number(value, text);
  int32_t pad = bound.mode == KAV_BIND_FORMATTED ? std::min(bound.width, kNumberWidth) - length : 0;
  if (pad < 0) pad = 0;
  std::memset(destination, ' ', static_cast<size_t>(pad));
  put_text(destination + pad, bound.width - pad, std::string_view(text, static_cast<size_t>(length)));
}

void fill_record(const KavDataSet &ds, int32_t number, KavVarRecord &record) {
  const Variable &v = ds.variables[static_cast<size_t>(number - 1)];
  std::memset(&record, 0, sizeof record);
  record.name = v.name.c_str();
  record.name_length = static_cast<int16_t>(std::min<size_t>(v.name.size(), INT16_MAX));
  record.type = v.numeric ? KAV_VAR_NUMERIC : KAV_VAR_CHARACTER;
  record.length = v.length;
  record.number = number;
  record.display_length = v.numeric ? kNumberWidth : v.length;
  std::memset(record.format_name, ' ', sizeof record.format_name);
}

bool valid_number(const KavDataSet *ds, int32_t number) {
  return ds && number >= 1 && static_cast<size_t>(number) <= ds->variables.size();
}

// ---- the service functions

int32_t ds_info(KavDataSet *ds, int32_t item, void *out) {
  if (!ds || !out) return 1;
  switch (item) {
    case KAV_DS_TYPE:
      put_text(static_cast<char *>(out), 8, ds->type);
      return 0;
    case KAV_DS_STATUS:
      std::memcpy(out, &ds->status, sizeof ds->status);
      return 0;
    case KAV_DS_VAR_COUNT: {
      int32_t count = static_cast<int32_t>(ds->variables.size());
      std::memcpy(out, &count, sizeof count);
      return 0;
    }
    case KAV_DS_INFO_AREA: {
      KavDataSetInfo info{};
      size_t n = std::min(ds->label.size(), sizeof info.name);
      info.name_length = static_cast<int16_t>(n);
      std::memcpy(info.name, ds->label.data(), n);
      info.n_vars = static_cast<int32_t>(ds->variables.size());
      std::memcpy(out, &info, sizeof info);
      return 0;
    }
    default:
      return 1;
  }
}

// Opening typed the file already; preparing has nothing left to do.
int32_t ds_prepare(KavDataSet *ds) { return ds ? 0 : 1; }

int32_t ds_start(KavDataSet *ds) {
  if (!ds) return 1;
  ds->restart();
  return 0;
}

int32_t ds_compare(KavDataSet *a, KavDataSet *b) {
  return a && b && a->file.device() == b->file.device() && a->file.inode() == b->file.inode() ? 1 : 0;
}

int32_t var_find(KavDataSet *ds, const char *name, int32_t length, int32_t *number, int32_t) {
  int index = ds && name && length >= 0 ? ds->find(std::string_view(name, static_cast<size_t>(length))) : -1;
  if (number) *number = index + 1;
  return index >= 0 ? 0 : 1;
}

int32_t var_info(KavDataSet *ds, int32_t number, KavVarRecord *record) {
  if (!valid_number(ds, number) || !record) return 1;
  fill_record(*ds, number, *record);
  return 0;
}

// Variables of a CSV file have no labels or formats: the same record.
int32_t var_attr_fill(KavDataSet *ds, int32_t number, KavVarRecord *record) { return var_info(ds, number, record); }

int32_t bind_begin(KavDataSet *ds, int32_t count, KavBinding **binding) {
  if (!ds || !binding || count < 0) return 1;
  auto made = std::make_unique<KavBinding>(KavBinding{ds, {}});
  made->fields.reserve(static_cast<size_t>(count));
  *binding = made.get();
  state().bindings.push_back(std::move(made));
  return 0;
}

int32_t bind_var(KavBinding *binding, int32_t number, int32_t, void *destination, int32_t width, int32_t mode,
                 int32_t, int32_t) {
  if (!binding || !valid_number(binding->ds, number) || !destination || width <= 0) return 1;
  if (mode != KAV_BIND_STORED && mode != KAV_BIND_FORMATTED) return 1;
  Conversion conversion = !binding->ds->variables[static_cast<size_t>(number - 1)].numeric ? Conversion::Text
                          : width == KAV_BIND_DOUBLE                                        ? Conversion::Double
                                                                                            : Conversion::Number;
  binding->fields.push_back(BoundField{number - 1, destination, width, mode, conversion});
  return 0;
}

int32_t bind_end(KavBinding *binding) { return binding ? 0 : 1; }

// The bound fields of the row; a double is read by read_short, the
// short-decimal reader, inline.
template <bool (*read_short)(const char *, size_t, double &)>
[[gnu::always_inline]] inline void fetch_row(KavDataSet &ds, const BoundField *bound, const BoundField *last) {
  // In locals: the copies into the module's fields are stores of bytes,
  // which may alias anything and would otherwise reload these per field.
  const Field *const row = ds.row().data();
  const char *const file_end = ds.file.end();
  for (; bound != last; ++bound) {
    const Field &field = row[bound->index];
    if (bound->conversion != Conversion::Double) {
      fetch_field(ds, field, *bound);
      continue;
    }
    double value;
    if (field.length > 16 || file_end - field.begin < 16 || !read_short(field.begin, field.length, value))
      value = field_number(field.raw());
    std::memcpy(bound->destination, &value, sizeof value);
  }
}

using RowFetcher = void (*)(KavDataSet &, const BoundField *, const BoundField *);

void fetch_row_by_shifts(KavDataSet &ds, const BoundField *bound, const BoundField *last) {
  fetch_row<short_decimal_by_shifts>(ds, bound, last);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("ssse3")]] void fetch_row_by_shuffle(KavDataSet &ds, const BoundField *bound, const BoundField *last) {
  fetch_row<detail::short_decimal_shuffled>(ds, bound, last);
}
#endif

// The fetcher whose short-decimal reader is short_decimal_value's.
RowFetcher row_fetcher_for_this_processor() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (short_decimal_value == short_decimal_by_shuffle) return fetch_row_by_shuffle;
#endif
  return fetch_row_by_shifts;
}

int32_t bind_fetch(KavBinding *binding, int32_t) {
  if (!binding || !binding->ds->row_ready()) return 1;
  static const RowFetcher fetch = row_fetcher_for_this_processor();
  fetch(*binding->ds, binding->fields.data(), binding->fields.data() + binding->fields.size());
  return 0;
}

int32_t read_next(KavDataSet *ds, int32_t *status) {
  if (status) *status = 0;
  if (!ds) return 0;
  return ds->next_row() ? 1 : 0;
}

void read_error(KavDataSet *ds, int32_t status) {
  std::string text = (ds ? ds->describe_capitalized() : std::string("A data set")) + " could not be read (status " +
                     std::to_string(status) + ")";
  host::log_message(host::Severity::Error, std::nullopt, 0, text + ".");
}

GroupWalkObserver *g_walk_observer = nullptr;

// Only the main input is walked with by_next; other inputs follow it by_match.
int32_t by_next(KavDataSet *ds) {
  host::stop_step_if_interrupted();
  if (!ds) return 0;
  if (g_walk_observer && !ds->walk_begun) {
    ds->walk_begun = true;
    g_walk_observer->before_first_group(*ds);
  }
  while (!ds->next_group())
    if (!g_walk_observer || !g_walk_observer->after_last_group(*ds)) return 0;
  host::note_by_group(ds->part_read());
  return 1;
}

int32_t by_rewind(KavDataSet *ds, int32_t how) {
  return ds && how == KAV_BY_REWIND_GROUP && ds->rewind_group() ? 0 : 1;
}

// Gives other the main input's BY variables, found by name; a missing one,
// or one of the other type, ends the step.
void match_by_variables(KavDataSet &main_ds, KavDataSet &other) {
  std::vector<ByKey> keys;
  for (const ByKey &key : main_ds.by()) {
    const Variable &v = main_ds.variables[static_cast<size_t>(key.index)];
    int index = other.find(v.name);
    std::string problem;
    if (index < 0) {
      problem = "does not have the BY variable " + v.name + " of " + main_ds.describe();
    } else if (other.variables[static_cast<size_t>(index)].numeric != v.numeric) {
      problem = std::string("has the BY variable ") + v.name + " as " +
                (v.numeric ? "character" : "numeric") + " values, but " + main_ds.describe() + " has it " +
                (v.numeric ? "numeric" : "character");
    }
    if (!problem.empty()) {
      host::log_message(host::Severity::Error, std::nullopt, 0,
                        other.describe_capitalized() + " " + problem + "; its groups cannot be matched to the BY groups.");
      host::end_current_step(KAV_END_INVALID_INPUT);
    }
    keys.push_back(ByKey{index, key.descending});
  }
  other.set_by(std::move(keys), main_ds.notsorted());
  other.by_source = &main_ds;
}

int32_t by_match(KavDataSet *main_ds, KavDataSet *other) {
  if (!main_ds || !other || !main_ds->in_group()) return 1;
  if (other->by_source != main_ds) match_by_variables(*main_ds, *other);
  return other->match_group(main_ds->group_key()) ? 0 : 1;
}

const KavDataServices kServices = {
    ds_info,   ds_prepare, ds_start,  ds_compare, var_find,  var_info,  var_attr_fill, bind_begin, bind_var,
    bind_end,  bind_fetch, read_next, read_error, by_next,   by_rewind, by_match,
};

}  // namespace

KavDataSet *keep_for_step(std::unique_ptr<KavDataSet> ds) {
  KavDataSet *handle = ds.get();
  state().sets.push_back(std::move(ds));
  return handle;
}

const KavDataServices *data_services() { return &kServices; }

void set_group_walk_observer(GroupWalkObserver *observer) { g_walk_observer = observer; }

}  // namespace kav::data
