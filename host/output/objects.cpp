// The methods of the output objects and the dispatch that finds them.
//
// Attributes are decoded by their kind, wherever they sit in the list; an
// attribute the method does not use is ignored, but an entry of a kind the
// protocol does not know is an error.  A kind-0 entry is an unfilled entry
// that a caller counted without writing, and is skipped.
//
// Column values are not copied when a column is defined: the column keeps
// the address the module bound, and every row emission reads what the
// module stored there at that moment.
#include "host/output/objects.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "host/core/step.hpp"
#include "host/output/labels.hpp"

namespace kav::output {

// ------------------------------------------------------------------ classes

Class::Class(const char *n, const Class *p, uint32_t bucket_count)
    : name(n), parent(p), mask(bucket_count - 1), buckets(bucket_count, nullptr) {}

// The new entry goes to the head of its bucket's chain, so a selector added twice to a class finds
// the later method. The bucket is the selector's low bits: with 16 buckets, selector 298 lands in
// bucket 298 & 15 = 10. The masking reaches every bucket only when the count is a power of two.
void Class::add(int32_t selector, MethodFn fn, const void *data) {
  auto entry = std::make_unique<Method>();
  const uint32_t bucket = static_cast<uint32_t>(selector) & mask;
  *entry = Method{selector, fn, static_cast<int32_t>(entries.size()), data, buckets[bucket]};
  // The entry took the old head as its next above, so the head may be replaced now. Chains hold
  // raw pointers into heap entries, which stay put when the vector of owners grows.
  buckets[bucket] = entry.get();
  entries.push_back(std::move(entry));
}

// Looks in the class itself before its parents, so a class can override an inherited method.
// Bucket counts differ between classes, hence the selector is masked again with each class's own
// mask.
const Method *Class::find(int32_t selector) const {
  for (const Class *c = this; c; c = c->parent) {
    for (const Method *m = c->buckets[static_cast<uint32_t>(selector) & c->mask]; m; m = m->next) {
      if (m->selector == selector) return m;
    }
  }
  return nullptr;
}

// ------------------------------------------------------------ small helpers

namespace {

// Borrowed, not owned: set_current_session stores it, and a session that is destroyed while
// current clears it.
Session *g_session = nullptr;

// Revisions of definitions and layouts of tables, unique in the process.
uint64_t next_revision() {
  // Counts up before returning, so the first number given is 1. Definitions and table layouts draw
  // from the same sequence.
  static uint64_t last = 0;
  return ++last;
}

// Logs the reason and hands the status back, so that a method can end with "return fail(...)". A
// null self stands for a call where no object could be identified.
int32_t fail(int32_t status, const Object *self, int32_t selector, const std::string &why) {
  const std::string on = self ? self->describe() : std::string("an output object");
  kav::host::log_message(kav::host::Severity::Error, std::nullopt, 0,
                         fmt::format("Output call {} on {} failed: {}.", selector, on, why));
  return status;
}

// A kind left out here makes invoke reject the whole call before its method runs, even when the
// method would have ignored that entry.
bool known_kind(uint8_t kind) {
  switch (kind) {
    case 0:
    case KAV_ATTR_INT:
    case KAV_ATTR_LABELS:
    case KAV_ATTR_MATRIX:
    case KAV_ATTR_OBJECT:
    case KAV_ATTR_INT_HIGH:
    case KAV_ATTR_BOUND:
    case KAV_ATTR_TEXT:
    case KAV_ATTR_HANDLE:
      return true;
    default:
      return false;
  }
}

// The attribute list of one call, with typed look-ups.
class Attributes {
 public:
  // Borrows the caller's list, so views and pointers taken from it hold only as long as the
  // caller's storage does.
  Attributes(int32_t count, KavAttr *attrs) : count_(count), attrs_(attrs) {}

  // Null when the list is sound, else why not.
  std::optional<std::string> invalid() const {
    // A count of zero with a null list is sound; methods without arguments are called that way.
    if (count_ < 0) return fmt::format("the attribute count {} is negative", count_);
    if (count_ > 0 && !attrs_) return std::string("the attribute list is missing");
    for (int32_t i = 0; i < count_; ++i) {
      if (!known_kind(attrs_[i].kind)) {
        return fmt::format("attribute {} (entry {}) has the unknown kind {}", attrs_[i].number, i + 1,
                           static_cast<int>(attrs_[i].kind));
      }
    }
    return std::nullopt;
  }

  // The nth filled entry with this number, or null.
  KavAttr *find(uint16_t number, int nth = 0) const {
    for (int32_t i = 0; i < count_; ++i) {
      // The countdown comes last in the condition, so only entries that match the number use it
      // up. With nth = 1 the first match lowers it to 0 and is passed over, and the second is
      // returned.
      if (attrs_[i].kind != 0 && attrs_[i].number == number && nth-- == 0) return &attrs_[i];
    }
    return nullptr;
  }

  // Only the first entry with the number is looked at. An entry of some other kind reads as
  // absent, not as an error; the caller decides whether it needed the value.
  std::optional<int32_t> integer(uint16_t number) const {
    const KavAttr *a = find(number);
    if (!a) return std::nullopt;
    if (a->kind == KAV_ATTR_INT) return a->value.words[0];
    if (a->kind == KAV_ATTR_INT_HIGH) return a->value.words[1];
    return std::nullopt;
  }

  // A text given as a text entry or as a handle.
  std::optional<std::string_view> view(uint16_t number) const {
    const KavAttr *a = find(number);
    if (!a) return std::nullopt;
    if (a->kind == KAV_ATTR_TEXT) {
      // A length of zero is a valid empty text, whatever the pointer, and so differs from an
      // absent one. A negative length, or a positive one with no pointer, reads as absent.
      if (a->text_length < 0 || (a->text_length > 0 && !a->text)) return std::nullopt;
      return std::string_view(a->text, static_cast<size_t>(a->text_length));
    }
    if (a->kind == KAV_ATTR_HANDLE) {
      const std::string *s = label_string_of(static_cast<const KavLabel *>(a->value.pointer));
      if (s) return *s;
    }
    return std::nullopt;
  }
  // An owned copy of what view finds, for texts that are kept or compared after the look-up.
  std::optional<std::string> text(uint16_t number) const {
    const std::optional<std::string_view> v = view(number);
    return v ? std::optional<std::string>(std::in_place, *v) : std::nullopt;
  }

  // Null both when the entry is absent and when its kind differs, so a caller never takes a
  // pointer of one kind for another.
  const void *pointer(uint16_t number, uint8_t kind, int nth = 0) const {
    const KavAttr *a = find(number, nth);
    return a && a->kind == kind ? a->value.pointer : nullptr;
  }

  bool has(uint16_t number) const { return find(number) != nullptr; }

 private:
  int32_t count_;
  KavAttr *attrs_;
};

template <typename T>
T *as(KavObject *object, Kind kind, Session *session) {
  // The session is asked about the address before any field behind it is read, since the pointer
  // came from a module and may be stale or foreign. The kind is then checked before the cast to T.
  if (!session->owns(object)) return nullptr;
  auto *o = static_cast<Object *>(object);
  return o->kind == kind ? static_cast<T *>(o) : nullptr;
}

// The entry point stored in each object. The null class tells invoke to start the method search at
// the object's own class.
int32_t self_invoke(KavObject *self, int32_t selector, int32_t count, KavAttr *attrs) {
  return invoke(self, nullptr, selector, count, attrs);
}

// Creates an object that the session owns through the given vector and returns a plain pointer to
// it. The heap address stays the same when the vector grows, so it can be handed to modules and
// kept in other objects.
template <typename T>
T *make(Session &s, std::vector<std::unique_ptr<T>> &owner, Kind kind, const Class &cls) {
  owner.push_back(std::make_unique<T>());
  T *o = owner.back().get();
  o->invoke = self_invoke;
  o->cls = &cls;
  o->kind = kind;
  o->session = &s;
  // Entered under its KavObject address, the same form in which the slots give the object out.
  s.live.insert(static_cast<KavObject *>(o));
  return o;
}

// The bytes of a blank-padded text before its first NUL (at most length),
// trailing blanks left out.
size_t trimmed_length(const char *text, size_t length) {
  // A buffer of eight bytes holding "AB", blanks and no NUL gives 2; one of blanks alone gives 0.
  // The length limits the scan, so a text that fills its field needs no NUL.
  size_t n = 0;
  while (n < length && text[n] != '\0') ++n;
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

std::string trim_right(const char *text, size_t length) { return std::string(text, trimmed_length(text, length)); }

// The value bound to column c as it is now, into a cell of an earlier row
// (whose text keeps its storage).
void read_value(const Definition::BoundColumn &c, Cell &cell) {
  if (c.column.numeric) {
    // Copied as bytes, so the bound address need not be aligned for a double.
    std::memcpy(&cell.number, c.bound, sizeof cell.number);
    cell.missing = !std::isfinite(cell.number);  // the missing pattern has all exponent bits set
    // The cell may come from an earlier table's row, so the member its column does not use is
    // reset as well.
    cell.text.clear();
  } else {
    const auto *text = static_cast<const char *>(c.bound);
    cell.text.assign(text, trimmed_length(text, static_cast<size_t>(c.column.width)));
    cell.missing = false;
    cell.number = 0.0;
  }
}

// Where a table stands: its step, BY group and output group.
void place_table(Table &t, Manager &m, Session &s) {
  // Every placement field is set anew, because a reused instance still carries those of its last
  // table.
  t.procedure_title = m.label;
  t.step = s.step_number;
  t.in_group = false;
  t.group_label.clear();
  t.group_title.clear();
  t.group_variable.clear();
  t.group_ordinal = 0;
  t.opens_group = false;
  t.by.clear();
  if (!m.groups.empty()) {
    // The group opened last is the innermost one, and the table belongs to it.
    Group &g = *m.groups.back();
    t.in_group = true;
    t.group_label = g.label;
    t.group_title = g.title;
    t.group_variable = g.variable;
    t.group_ordinal = g.ordinal;
    // True for the first table placed in the group alone. The call itself counts the table, so it
    // must be made once per table.
    t.opens_group = g.tables++ == 0;
  }
  // Without a source of BY values the list stays empty, as cleared above.
  if (s.by_values) t.by = s.by_values();
}

// ------------------------------------------------------------ root, manager

int32_t create_child(Object *self, const void *, int32_t, int32_t count, KavAttr *list) {
  // Serves the root and, by inheritance, the manager. The pair of the caller's kind and the
  // subclass text decides: a root makes managers, a manager makes table definitions.
  constexpr int32_t kSelector = KAV_SEL_CREATE;
  Attributes a(count, list);
  Session &s = *self->session;
  const std::optional<std::string> cls = a.text(KAV_AN_CLASS), sub = a.text(KAV_AN_SUBCLASS);
  KavAttr *slot = a.find(KAV_AN_CREATED);
  // An absent class compares unequal to the text, so this rejects a missing attribute as well as a
  // wrong one.
  if (cls != "rpx") return fail(kStatusBadAttribute, self, kSelector, "the object class (143) must be \"rpx\"");
  if (!slot || slot->kind != KAV_ATTR_OBJECT) {
    return fail(kStatusBadAttribute, self, kSelector, "no slot (144) for the object created");
  }
  if (self->kind == Kind::Root && sub == "manager") {
    Manager *m = make(s, s.managers, Kind::Manager, manager_class());
    slot->value.pointer = static_cast<KavObject *>(m);
    return 0;
  }
  if (self->kind == Kind::Manager && sub == "data") {
    const std::optional<std::string> name = a.text(KAV_AN_NAME);
    if (!name || name->empty()) return fail(kStatusBadAttribute, self, kSelector, "the table has no name (138)");
    // A table defined again under its name reuses the earlier definition.
    Definition *d = nullptr;
    for (auto &existing : s.definitions) {
      // A definition with an open instance is passed over, because redefining it would change the
      // columns under rows still being emitted. A second definition of the same name is then made.
      if (existing->name == *name && !existing->open) d = existing.get();
    }
    if (!d) d = make(s, s.definitions, Kind::Definition, definition_class());
    d->name = *name;
    d->label = a.text(KAV_AN_LABEL).value_or("");
    if (d->label.empty()) d->label = *name;
    // Only the count of defined columns goes back to zero. The columns themselves stay, so that
    // add_column refills them in place and their strings keep their storage.
    d->defined = 0;
    d->dynamic.clear();
    d->dynamic_numbers.clear();
    // Until end_definition sets this again, open_instance refuses the definition.
    d->complete = false;
    slot->value.pointer = static_cast<KavObject *>(d);
    return 0;
  }
  return fail(kStatusBadAttribute, self, kSelector,
              fmt::format("it cannot create an object of subclass \"{}\"", sub.value_or("")));
}

int32_t manager_properties(Object *self, const void *, int32_t, int32_t count, KavAttr *list) {
  Attributes a(count, list);
  auto *m = static_cast<Manager *>(self);
  const std::optional<std::string> text = a.text(KAV_AN_MANAGER_LABEL);
  if (!text) return 0;
  // A group title is kept apart until the next open_group takes it; without that property the text
  // becomes the procedure's label, which place_table copies into each table.
  if (a.integer(KAV_AN_PROPERTY) == KAV_PROPERTY_GROUP_TITLE) {
    m->next_group_title = *text;
  } else {
    m->label = *text;
  }
  return 0;
}

int32_t open_instance(Object *self, const void *, int32_t, int32_t count, KavAttr *list) {
  constexpr int32_t kSelector = KAV_SEL_OPEN_INSTANCE;
  Attributes a(count, list);
  Session &s = *self->session;
  auto *m = static_cast<Manager *>(self);
  // Attribute 0 occurs twice in this call: the first entry is the slot that receives the instance,
  // the second holds the definition to open.
  KavAttr *slot = a.find(KAV_AN_INSTANCE, 0);
  if (!slot || slot->kind != KAV_ATTR_OBJECT) {
    return fail(kStatusBadAttribute, self, kSelector, "no slot (0) for the instance");
  }
  auto *d = as<Definition>(static_cast<KavObject *>(const_cast<void *>(a.pointer(KAV_AN_INSTANCE, KAV_ATTR_OBJECT, 1))),
                           Kind::Definition, &s);
  if (!d) return fail(kStatusBadObject, self, kSelector, "the second attribute 0 is not a table definition");
  if (!d->complete) {
    return fail(kStatusBadOrder, self, kSelector, fmt::format("the definition of {} is not ended (298)", d->name));
  }
  // A definition has one open instance at a time, since emit_row and close_instance reach the
  // instance through the definition.
  if (d->open) return fail(kStatusBadOrder, self, kSelector, fmt::format("{} already has an open instance", d->name));

  // A free instance that last held a table of this definition, else one
  // that held none, else a new one: a step over many BY groups opens the
  // same tables again and again, and each keeps an instance whose table
  // needs no new columns.  There are at most as many as definitions.
  Instance *inst = nullptr;
  for (auto &existing : s.instances) {
    // Skips instances in use (their definition is set) and free ones filled from another
    // definition.
    if (existing->definition || (existing->filled_from != d && existing->filled_from)) continue;
    // An instance filled from this definition replaces an unused one found earlier, but an unused
    // one never replaces a choice already made.
    if (!inst || existing->filled_from == d) inst = existing.get();
  }
  if (!inst) inst = make(s, s.instances, Kind::Instance, instance_class());
  inst->definition = d;
  inst->closed = false;
  Table &t = inst->table;
  const std::string_view template_path = a.view(KAV_AN_GROUP).value_or("");
  // The instance is still tied to its definition here, so the order of calls is checked the same
  // way whether or not anyone wants the tables.
  if (!s.sink.wants_tables()) {  // an empty table, to be sent to no one: only the name
    t.name = d->name;
    t.columns.clear();
    // The columns are gone, so the instance must not pass for one filled from this definition; a
    // later opening that wants tables fills it again.
    inst->filled_from = nullptr;
    d->open = inst;
    slot->value.pointer = static_cast<KavObject *>(inst);
    return 0;
  }
  // Done at every opening, because the BY values and the group change between openings while the
  // columns often do not.
  place_table(t, *m, s);
  // The revision changes when the definition is ended again or a dynamic value changes, so
  // comparing it covers columns, label and dynamics. The template path comes with this call and is
  // compared by itself.
  if (inst->filled_from != d || inst->filled_revision != d->revision || t.template_path != template_path) {
    t.name = d->name;
    t.label = d->label;
    t.template_path = template_path;
    t.dynamic = d->dynamic;
    t.dynamic_numbers = d->dynamic_numbers;
    t.columns.resize(d->columns.size());
    for (size_t i = 0; i < d->columns.size(); ++i) t.columns[i] = d->columns[i].column;
    // A new number whenever the columns or texts are refilled; an unchanged number means that the
    // table is laid out as it was before.
    t.layout = next_revision();
    inst->filled_from = d;
    inst->filled_revision = d->revision;
  }
  d->open = inst;
  slot->value.pointer = static_cast<KavObject *>(inst);
  return 0;
}

// Delivers the table to the sink and takes its rows back. The instance stays tied to its
// definition, and so out of reuse, until release_instance.
void close(Instance &inst) {
  inst.closed = true;
  if (inst.definition && inst.definition->open == &inst) inst.definition->open = nullptr;
  // The sink must see the table before the rows are moved out below.
  inst.session->sink.table(inst.table);
  // Spare rows keep their cells and the storage of their texts for emit_row to fill again.
  for (auto &row : inst.table.rows) inst.spare_rows.push_back(std::move(row));
  inst.table.rows.clear();
}

int32_t release_instance(Object *self, const void *, int32_t, int32_t count, KavAttr *list) {
  constexpr int32_t kSelector = KAV_SEL_RELEASE_INSTANCE;
  Attributes a(count, list);
  auto *inst = as<Instance>(static_cast<KavObject *>(const_cast<void *>(a.pointer(KAV_AN_INSTANCE, KAV_ATTR_OBJECT))),
                            Kind::Instance, self->session);
  // An instance already released has no definition, so releasing it twice is an error.
  if (!inst || !inst->definition) {
    return fail(kStatusBadObject, self, kSelector, "attribute 0 is not an instance in use");
  }
  // A table closed earlier, by close_instance or at a flush, is not sent a second time.
  if (!inst->closed) close(*inst);
  // This frees the instance for open_instance. What it was filled from is remembered, so the same
  // definition can take it again without a refill.
  inst->definition = nullptr;
  return 0;
}

// The packed lower triangle holds (a, b) at min + max * (max + 1) / 2.
double packed_entry(const double *packed, size_t a, size_t b) {
  // Either order of the indices gives the same entry: (2, 1) and (1, 2) both have lo = 1 and hi =
  // 2, hence 1 + 2 * 3 / 2 = 4, the fifth value stored.
  const size_t lo = std::min(a, b), hi = std::max(a, b);
  return packed[lo + hi * (hi + 1) / 2];
}

// Reads n labels of fixed width from one character array. Returns null on success, else the reason
// for the caller to report.
std::optional<std::string> matrix_labels(const Attributes &a, uint16_t array, uint16_t width, uint16_t stride,
                                         size_t n, std::vector<std::string> &out) {
  const auto *labels = static_cast<const char *>(a.pointer(array, KAV_ATTR_LABELS));
  const std::optional<int32_t> w = a.integer(width), d = a.integer(stride);
  if (!labels) return fmt::format("no label array ({})", array);
  if (!w || *w < 1) return fmt::format("the label width ({}) must be at least 1", width);
  // A distance below the width would make neighbouring labels overlap; a larger one leaves a gap
  // that is not read.
  if (!d || *d < *w) return fmt::format("the label distance ({}) must be at least the width", stride);
  out.clear();
  // With width 20 and distance 24 the third label starts at byte 48, and at most 20 bytes are read
  // from there.
  for (size_t i = 0; i < n; ++i) out.push_back(trim_right(labels + i * static_cast<size_t>(*d), static_cast<size_t>(*w)));
  return std::nullopt;
}

// A matrix needs no definition or instance: one call carries all of it, and the table is built
// here and sent to the sink at once.
int32_t output_matrix(Object *self, const void *, int32_t, int32_t count, KavAttr *list) {
  constexpr int32_t kSelector = KAV_SEL_MATRIX;
  Attributes a(count, list);
  auto *m = static_cast<Manager *>(self);
  const auto *packed = static_cast<const double *>(a.pointer(KAV_AN_MATRIX_VALUES, KAV_ATTR_MATRIX));
  const std::optional<int32_t> rows = a.integer(KAV_AN_MATRIX_ROWS), cols = a.integer(KAV_AN_MATRIX_COLUMNS);
  const std::optional<std::string> name = a.text(KAV_AN_NAME), storage = a.text(KAV_AN_MATRIX_STORAGE);
  if (!name || name->empty()) return fail(kStatusBadAttribute, self, kSelector, "the matrix has no name (138)");
  if (!packed) return fail(kStatusBadAttribute, self, kSelector, fmt::format("matrix {} has no values (389)", *name));
  if (storage != "sa") {
    return fail(kStatusBadAttribute, self, kSelector,
                fmt::format("matrix {} has the storage \"{}\" (105); only \"sa\" is known", *name, storage.value_or("")));
  }
  // The counts are compared as optionals, so a missing column count differs from the row count and
  // is rejected too.
  if (!rows || *rows < 1 || cols != rows) {
    return fail(kStatusBadAttribute, self, kSelector,
                fmt::format("matrix {} must be square with at least one row (390, 391)", *name));
  }
  const size_t n = static_cast<size_t>(*rows);
  std::vector<std::string> row_labels, col_labels;
  if (auto why = matrix_labels(a, KAV_AN_ROW_LABELS, KAV_AN_ROW_LABEL_WIDTH, KAV_AN_ROW_LABEL_DISTANCE, n, row_labels)) return fail(kStatusBadAttribute, self, kSelector, *why);
  if (auto why = matrix_labels(a, KAV_AN_COLUMN_LABELS, KAV_AN_COLUMN_LABEL_WIDTH, KAV_AN_COLUMN_LABEL_DISTANCE, n, col_labels)) return fail(kStatusBadAttribute, self, kSelector, *why);

  Table t;
  t.name = *name;
  t.label = a.text(KAV_AN_LABEL).value_or("");
  if (t.label.empty()) t.label = *name;
  t.template_path = a.text(KAV_AN_GROUP).value_or("");
  // Placed only after all checks have passed, so that a rejected matrix does not count as the
  // group's first table.
  place_table(t, *m, *self->session);
  // The width can be read without a check, because matrix_labels has already refused a missing
  // one.
  t.columns.push_back(TableColumn{"Parm", "", false, *a.integer(KAV_AN_ROW_LABEL_WIDTH), ""});
  for (const std::string &c : col_labels) t.columns.push_back(TableColumn{c, c, true, 0, ""});
  for (size_t r = 0; r < n; ++r) {
    std::vector<Cell> row;
    row.push_back(Cell{false, 0.0, row_labels[r]});
    for (size_t c = 0; c < n; ++c) {
      // The full square is shown although one triangle is stored, so each value off the diagonal
      // appears twice. Three labels give three rows of four cells, the row's label first.
      const double v = packed_entry(packed, r, c);
      row.push_back(Cell{!std::isfinite(v), v, ""});
    }
    t.rows.push_back(std::move(row));
  }
  self->session->sink.table(t);
  return 0;
}

int32_t open_group(Object *self, const void *, int32_t, int32_t count, KavAttr *list) {
  constexpr int32_t kSelector = KAV_SEL_OPEN_GROUP;
  Attributes a(count, list);
  Session &s = *self->session;
  auto *m = static_cast<Manager *>(self);
  KavAttr *slot = a.find(KAV_AN_CREATED);
  if (!slot || slot->kind != KAV_ATTR_OBJECT) {
    return fail(kStatusBadAttribute, self, kSelector, "no slot (144) for the group");
  }
  // The label is preferred and the name stands in for it; a group with neither is refused.
  const std::optional<std::string> label = a.text(KAV_AN_LABEL) ? a.text(KAV_AN_LABEL) : a.text(KAV_AN_NAME);
  if (!label) return fail(kStatusBadAttribute, self, kSelector, "the group has no label (296)");
  Group *g = make(s, s.groups, Kind::Group, group_class());
  g->label = *label;
  // A title set beforehand through manager_properties wins over the label.
  g->title = m->next_group_title.empty() ? *label : m->next_group_title;
  g->variable = a.text(KAV_AN_GROUP_VARIABLE).value_or("Group");
  g->width = a.integer(KAV_AN_WIDTH).value_or(0);
  g->ordinal = std::max(a.integer(KAV_AN_GROUP_ORDINAL).value_or(0), 0);
  // The waiting title serves one group. A call that failed above returned before this point and
  // leaves it for the next attempt.
  m->next_group_title.clear();
  // The back of this list is the group that place_table assigns tables to.
  m->groups.push_back(g);
  slot->value.pointer = static_cast<KavObject *>(g);
  return 0;
}

// ------------------------------------------------------------- definitions

int32_t add_column(Object *self, const void *, int32_t, int32_t count, KavAttr *list) {
  // All checks come before the column's place is taken, so a rejected column leaves the definition
  // as it was.
  constexpr int32_t kSelector = KAV_SEL_ADD_COLUMN;
  Attributes a(count, list);
  auto *d = static_cast<Definition *>(self);
  if (d->complete) return fail(kStatusBadOrder, self, kSelector, "the definition is already ended (298)");
  const std::optional<std::string_view> name = a.view(KAV_AN_NAME);
  const std::optional<int32_t> type = a.integer(KAV_AN_COLUMN_TYPE);
  const void *bound = a.pointer(KAV_AN_BOUND, KAV_ATTR_BOUND);
  if (!name || name->empty()) return fail(kStatusBadAttribute, self, kSelector, "the column has no name (138)");
  if (type != KAV_COLUMN_NUMERIC && type != KAV_COLUMN_CHARACTER) {
    return fail(kStatusBadAttribute, self, kSelector,
                fmt::format("column {} has type {} (103); 5 numeric or 6 character expected", *name,
                            type ? fmt::to_string(*type) : std::string("none")));
  }
  if (!bound) return fail(kStatusBadAttribute, self, kSelector, fmt::format("column {} has no bound value (285)", *name));
  const bool numeric = type == KAV_COLUMN_NUMERIC;
  // A numeric column has no use for a width, so one that is given is ignored and 0 stored.
  const int32_t width = numeric ? 0 : a.integer(KAV_AN_WIDTH).value_or(0);
  if (!numeric && (width < 1 || width > 32767)) {
    return fail(kStatusBadAttribute, self, kSelector,
                fmt::format("character column {} needs a width (289) from 1 to 32767, not {}", *name, width));
  }
  // Filled in the place the column had when the table was last defined;
  // its texts only when some destination will show the table.
  if (d->defined == d->columns.size()) d->columns.emplace_back();
  // The count moves on with the place taken. Places beyond it may still hold columns of an earlier
  // definition, which end_definition cuts off.
  Definition::BoundColumn &c = d->columns[d->defined++];
  if (self->session->sink.wants_tables()) {
    c.column.name = *name;
    c.column.label = a.view(KAV_AN_LABEL).value_or("");
    c.column.group = a.view(KAV_AN_GROUP).value_or("");
  }
  c.column.numeric = numeric;
  c.column.width = width;
  // Only the address is kept. It must stay readable until the last row is emitted: one double for
  // a numeric column, up to the width in bytes for a character one.
  c.bound = bound;
  return 0;
}

int32_t end_definition(Object *self, const void *, int32_t, int32_t, KavAttr *) {
  auto *d = static_cast<Definition *>(self);
  if (d->defined == 0) return fail(kStatusBadOrder, self, KAV_SEL_END_DEFINITION, "the table has no columns");
  // A table defined earlier with five columns and now with three still has five places; the last
  // two go here, before an instance copies the columns.
  d->columns.resize(d->defined);
  d->complete = true;
  // A new revision even when the columns came out the same, so the next opening copies them
  // afresh.
  d->revision = next_revision();
  return 0;
}

int32_t set_dynamic(Object *self, const void *, int32_t, int32_t count, KavAttr *list) {
  constexpr int32_t kSelector = KAV_SEL_SET_DYNAMIC;
  Attributes a(count, list);
  auto *d = static_cast<Definition *>(self);
  const std::optional<std::string> name = a.text(KAV_AN_DYNAMIC_NAME);
  if (!name || name->empty()) return fail(kStatusBadAttribute, self, kSelector, "no variable name (311)");
  // The value may come as a text, a handle or an integer. A handle can yield both a text and the
  // number inserted in it; an integer is turned into text and used only when there was no text.
  std::optional<std::string> value = a.text(KAV_AN_DYNAMIC_VALUE);
  std::optional<double> number;
  if (const void *handle = a.pointer(KAV_AN_DYNAMIC_VALUE, KAV_ATTR_HANDLE)) {
    number = label_insertion_of(static_cast<const KavLabel *>(handle));
  }
  if (!value) {
    if (const std::optional<int32_t> i = a.integer(KAV_AN_DYNAMIC_VALUE)) value = fmt::to_string(*i);
  }
  // The same value again (a table's count of imputations, set for every BY
  // group) leaves the definition as it is.
  const auto text = d->dynamic.find(*name);
  const auto inserted = d->dynamic_numbers.find(*name);
  const bool had_number = inserted != d->dynamic_numbers.end();
  // Text and number must both agree, including whether there is a number at all. Leaving the
  // revision alone lets open_instance reuse a filled table without copying its columns.
  if (value && text != d->dynamic.end() && text->second == *value && had_number == number.has_value() &&
      (!number || inserted->second == *number)) {
    return 0;
  }
  // An instance that is already open keeps the values it copied; the change shows from the next
  // opening on.
  d->revision = next_revision();
  // The old number goes first, so that a value without a number does not keep the number of the
  // one before it.
  if (had_number) d->dynamic_numbers.erase(inserted);
  if (number) d->dynamic_numbers[*name] = *number;
  if (!value) return fail(kStatusBadAttribute, self, kSelector, fmt::format("no value (287) for {}", *name));
  d->dynamic[*name] = *value;
  return 0;
}

int32_t emit_row(Object *self, const void *, int32_t, int32_t, KavAttr *) {
  auto *d = static_cast<Definition *>(self);
  if (!d->open) return fail(kStatusBadOrder, self, KAV_SEL_EMIT_ROW, "no instance is open (422)");
  // The row counts as emitted, but the bound values are not read when no destination wants tables.
  if (!self->session->sink.wants_tables()) return 0;
  Instance &inst = *d->open;
  std::vector<Cell> row;
  if (!inst.spare_rows.empty()) {
    row = std::move(inst.spare_rows.back());
    inst.spare_rows.pop_back();
  }
  // A spare row may stem from an earlier form of the table with another number of columns.
  row.resize(d->columns.size());
  for (size_t i = 0; i < row.size(); ++i) read_value(d->columns[i], row[i]);
  inst.table.rows.push_back(std::move(row));
  return 0;
}

// Sends the table but does not free the instance, which the manager's release_instance does.
// Closing clears the definition's open instance, so a second close fails here.
int32_t close_instance(Object *self, const void *, int32_t, int32_t, KavAttr *) {
  auto *d = static_cast<Definition *>(self);
  if (!d->open) return fail(kStatusBadOrder, self, KAV_SEL_CLOSE_INSTANCE, "no instance is open (422)");
  close(*d->open);
  return 0;
}

// ------------------------------------------------------------------ groups

int32_t close_group(Object *self, const void *, int32_t, int32_t, KavAttr *) {
  // Searches the managers for the one that lists the group, which need not be its innermost. The
  // object itself stays with the session, so a second close is reported as a wrong order.
  auto *g = static_cast<Group *>(self);
  for (auto &m : g->session->managers) {
    auto &open = m->groups;
    const auto it = std::find(open.begin(), open.end(), g);
    if (it != open.end()) {
      open.erase(it);
      return 0;
    }
  }
  return fail(kStatusBadOrder, self, KAV_SEL_CLOSE_GROUP, "the group is not open");
}

// The method tables that invoke searches. The manager has the root as parent and thereby its
// create method. Instances and groups have no parent, and instances no methods: they are filled
// and closed through their definition and released through the manager.
struct Classes {
  Class root{"the output root", nullptr, 4};
  Class manager{"the output manager", &root, 16};
  Class definition{"table definition", nullptr, 16};
  Class instance{"table instance", nullptr, 4};
  Class group{"output group", nullptr, 4};
  Classes() {
    root.add(KAV_SEL_CREATE, create_child);
    manager.add(KAV_SEL_MANAGER_PROPERTIES, manager_properties);
    manager.add(KAV_SEL_OPEN_INSTANCE, open_instance);
    manager.add(KAV_SEL_RELEASE_INSTANCE, release_instance);
    manager.add(KAV_SEL_MATRIX, output_matrix);
    manager.add(KAV_SEL_OPEN_GROUP, open_group);
    definition.add(KAV_SEL_ADD_COLUMN, add_column);
    definition.add(KAV_SEL_END_DEFINITION, end_definition);
    definition.add(KAV_SEL_SET_DYNAMIC, set_dynamic);
    definition.add(KAV_SEL_EMIT_ROW, emit_row);
    definition.add(KAV_SEL_CLOSE_INSTANCE, close_instance);
    group.add(KAV_SEL_CLOSE_GROUP, close_group);
  }
};

const Classes &classes() {
  // Built at first use and kept for the life of the process, so the addresses of the classes are
  // fixed and can be compared.
  static const Classes c;
  return c;
}

}  // namespace

const Class &root_class() { return classes().root; }
const Class &manager_class() { return classes().manager; }
const Class &definition_class() { return classes().definition; }
const Class &instance_class() { return classes().instance; }
const Class &group_class() { return classes().group; }

std::string Object::describe() const {
  // The kind is set when the object is made and matches its type, which is what makes the casts
  // below valid.
  switch (kind) {
    case Kind::Root: return "the output root";
    case Kind::Manager: return "the output manager";
    case Kind::Definition: return fmt::format("the definition of table {}", static_cast<const Definition *>(this)->name);
    case Kind::Instance: {
      const auto *i = static_cast<const Instance *>(this);
      return fmt::format("an instance of table {}", i->table.name);
    }
    case Kind::Group: return fmt::format("output group {}", static_cast<const Group *>(this)->label);
  }
  return "an output object";
}

// ----------------------------------------------------------------- session

Session::Session(TableSink &s) : sink(s) {}

Session::~Session() {
  if (g_session == this) g_session = nullptr;
}

// Sends on the tables that were opened and not closed, with the rows they have so far. Each is
// marked closed, so a later release does not send it again.
void Session::flush_open_instances() {
  for (auto &inst : instances) {
    if (inst->definition && !inst->closed) close(*inst);
  }
}

Session *current_session() { return g_session; }
void set_current_session(Session *session) { g_session = session; }

// The checks run in an order that matters: a session must exist, then the object must belong to it
// before it is read, then class, method and attributes are looked at. Failures are logged and
// returned as a status.
int32_t invoke(KavObject *object, const void *cls, int32_t selector, int32_t count, KavAttr *attrs) {
  Session *s = g_session;
  if (!s) return fail(kStatusNoStep, nullptr, selector, "no step is running");
  if (!s->owns(object)) {
    return fail(kStatusBadObject, nullptr, selector, "the object is not one of this step's output objects");
  }
  auto *o = static_cast<Object *>(object);
  const Classes &all = classes();
  const Class *c = o->cls;
  if (cls) {
    // A class given by the caller replaces the object's own as the start of the search. Its
    // address is compared with the known classes before anything behind it is read.
    const Class *known[] = {&all.root, &all.manager, &all.definition, &all.instance, &all.group};
    if (std::find(std::begin(known), std::end(known), cls) == std::end(known)) {
      return fail(kStatusBadObject, o, selector, "the class given is not an output class");
    }
    c = static_cast<const Class *>(cls);
  }
  const Method *m = c->find(selector);
  if (!m) return fail(KAV_STATUS_NOT_FOUND, o, selector, fmt::format("{} has no method {}", c->name, selector));
  // The list is checked once here for all methods, so they can look up attributes without testing
  // the count, the pointer or the kinds again.
  if (auto why = Attributes(count, attrs).invalid()) return fail(kStatusBadAttribute, o, selector, *why);
  return m->fn(o, m->data, m->number, count, attrs);
}

int32_t open_root(KavObject **root, int32_t) {
  Session *s = g_session;
  if (!s) return fail(kStatusNoStep, nullptr, 0, "rpx_open was called outside a step");
  if (!root) return fail(kStatusBadAttribute, nullptr, 0, "rpx_open was given no place for the root");
  // One root per session: the first call makes it and later calls return the same object. It is
  // set up by hand because it lives in a single pointer and not in a vector, as make expects.
  if (!s->root) {
    s->root = std::make_unique<Object>();
    s->root->invoke = self_invoke;
    s->root->cls = &root_class();
    s->root->kind = Kind::Root;
    s->root->session = s;
    s->live.insert(static_cast<KavObject *>(s->root.get()));
  }
  *root = s->root.get();
  return 0;
}

}  // namespace kav::output
