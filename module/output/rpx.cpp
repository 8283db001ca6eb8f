// Attribute lists and the call sequences of the output object system.
//
// An entry's value sits at a byte offset fixed by its kind (see KavAttr);
// the adders below write exactly those bytes and leave the rest zero.  The
// sequences (manager, definition, column, instance) follow the order in which
// the host expects the entries, which matters for columns: the host takes
// the attributes of selector 338 in list order.
#include "module/output/rpx.hpp"

#include <cassert>

#include "module/shell/host.hpp"

namespace kav::rpx {

// Takes the next free entry and clears it whole, because entries_ starts uninitialized and the
// host would otherwise see leftover bytes around the value. The return target is nulled for the
// same reason: deliver_returned_objects would write through a stale pointer.
KavAttr &Attrs::append(uint16_t number, uint8_t kind) {
  assert(count_ < kCapacity && "attribute list longer than any selector takes");
  KavAttr &entry = entries_[static_cast<size_t>(count_)];
  returned_[static_cast<size_t>(count_)] = nullptr;
  ++count_;
  entry = KavAttr{};
  entry.number = number;
  entry.kind = kind;
  return entry;
}

Attrs &Attrs::integer(uint16_t number, int32_t value) {
  append(number, KAV_ATTR_INT).value.words[0] = value;
  return *this;
}

Attrs &Attrs::integer_high(uint16_t number, int32_t value) {
  append(number, KAV_ATTR_INT_HIGH).value.words[1] = value;
  return *this;
}

// The length travels with the address, so the text needs no terminating null.
Attrs &Attrs::text(uint16_t number, std::string_view text) {
  KavAttr &entry = append(number, KAV_ATTR_TEXT);
  entry.text_length = static_cast<int64_t>(text.size());
  entry.text = text.data();
  return *this;
}

Attrs &Attrs::handle(uint16_t number, KavLabel *label) {
  append(number, KAV_ATTR_HANDLE).value.pointer = label;
  return *this;
}

// Stores the address of the field, not its present value, so the field must stay in place for as
// long as rows are emitted from the definition.
Attrs &Attrs::bound(uint16_t number, const void *value) {
  append(number, KAV_ATTR_BOUND).value.pointer = const_cast<void *>(value);
  return *this;
}

// The argument type picks the overload: &instance makes a return slot, a plain KavObject * an
// input. append has already raised count_, so the new entry's target sits at count_ - 1.
Attrs &Attrs::object(uint16_t number, KavObject **returned) {
  append(number, KAV_ATTR_OBJECT);
  returned_[static_cast<size_t>(count_ - 1)] = returned;
  return *this;
}

Attrs &Attrs::object(uint16_t number, KavObject *passed) {
  append(number, KAV_ATTR_OBJECT).value.pointer = passed;
  return *this;
}

Attrs &Attrs::matrix(uint16_t number, const double *packed) {
  append(number, KAV_ATTR_MATRIX).value.pointer = const_cast<double *>(packed);
  return *this;
}

Attrs &Attrs::labels(uint16_t number, const char *label_array) {
  append(number, KAV_ATTR_LABELS).value.pointer = const_cast<char *>(label_array);
  return *this;
}

// Bypasses append because this entry has neither number nor kind; it still takes up a position
// that the host counts.
Attrs &Attrs::unfilled() {
  ++count_;
  assert(count_ <= kCapacity);
  entries_[static_cast<size_t>(count_ - 1)] = KavAttr{};
  returned_[static_cast<size_t>(count_ - 1)] = nullptr;
  return *this;
}

void Attrs::deliver_returned_objects() const {
  for (int32_t i = 0; i < count_; ++i) {
    // Null for every entry but the return slots, so an object passed in is never copied back out.
    if (KavObject **target = returned_[static_cast<size_t>(i)]) {
      *target = static_cast<KavObject *>(entries_[static_cast<size_t>(i)].value.pointer);
    }
  }
}

// Returns normally for a tolerated negative status too, so callers carry on after it as after a
// success.
void check(int32_t status) {
  if (status >= 0) return;
  service::report_status(status);
  if (kav_status_tolerated(status)) return;
  service::end_step(KAV_END_OUTPUT_FAILED);
}

// Delivery comes after check, so a status that ends the step leaves the caller's pointers
// untouched. After a tolerated failure, a slot the host did not fill delivers null.
int32_t invoke(KavObject *object, int32_t selector, Attrs &attrs) {
  const int32_t status = service::obj_invoke(object, selector, attrs.count(), attrs.entries());
  check(status);
  attrs.deliver_returned_objects();
  return status;
}

int32_t invoke(KavObject *object, int32_t selector) {
  const int32_t status = service::obj_invoke(object, selector, 0, nullptr);
  check(status);
  return status;
}

KavLabel *name(std::string_view text) { return service::rpx_name(text); }
KavLabel *label(int32_t number) { return service::label_text(number); }
KavLabel *message_label(int32_t number, double insertion) { return service::label_from_message(number, insertion); }

KavObject *open_manager(KavObject **root) {
  *root = nullptr;
  check(service::rpx_open(root));

  KavObject *manager = nullptr;
  Attrs create;
  create.text(KAV_AN_CLASS, "rpx").text(KAV_AN_SUBCLASS, "manager").object(KAV_AN_CREATED, &manager)
      .integer(KAV_AN_MESSAGE_SET, KAV_MESSAGE_SET);
  // Sent to the root, since the manager exists only once this call has delivered it; the
  // properties call below already needs it.
  invoke(*root, KAV_SEL_CREATE, create);

  Attrs properties;
  properties.unfilled().integer(KAV_AN_MINUS_ONE, -1).handle(KAV_AN_MANAGER_LABEL, label(2));
  invoke(manager, KAV_SEL_MANAGER_PROPERTIES, properties);
  return manager;
}

// The new definition takes columns and dynamic variables until end_definition is called on it.
KavObject *define_table(KavObject *manager, std::string_view table, int32_t label_number) {
  KavObject *definition = nullptr;
  Attrs a;
  a.text(KAV_AN_CLASS, "rpx").text(KAV_AN_SUBCLASS, "data").object(KAV_AN_CREATED, &definition)
      .integer(KAV_AN_MINUS_ONE, -1).handle(KAV_AN_NAME, name(table)).handle(KAV_AN_LABEL, label(label_number));
  invoke(manager, KAV_SEL_CREATE, a);
  return definition;
}

void add_column(KavObject *definition, const Column &column) {
  Attrs a;
  a.integer(KAV_AN_COLUMN_TYPE, column.type).handle(KAV_AN_NAME, name(column.name));
  if (column.label) a.handle(KAV_AN_LABEL, column.label);
  const bool has_width = column.width > 0;
  // The width goes out at one of two places, never both: with width_first the order is type, name,
  // label, width, bound; otherwise bound comes before width. A width of 0 adds no entry.
  if (has_width && column.width_first) a.integer(KAV_AN_WIDTH, column.width);
  if (column.bound) a.bound(KAV_AN_BOUND, column.bound);
  if (has_width && !column.width_first) a.integer(KAV_AN_WIDTH, column.width);
  if (column.group) a.handle(KAV_AN_GROUP, column.group);
  if (column.confidence_limit) a.integer(KAV_AN_LIMIT_MARK_A, 8).integer(KAV_AN_LIMIT_MARK_B, 3);
  invoke(definition, KAV_SEL_ADD_COLUMN, a);
}

void set_dynamic(KavObject *definition, std::string_view variable, int32_t value) {
  Attrs a;
  a.handle(KAV_AN_DYNAMIC_NAME, name(variable)).integer(KAV_AN_DYNAMIC_VALUE, value);
  invoke(definition, KAV_SEL_SET_DYNAMIC, a);
}

// Uses the same attribute number as the integer form; only the entry kind tells the host which
// sort of value it gets.
void set_dynamic(KavObject *definition, std::string_view variable, KavLabel *value) {
  Attrs a;
  a.handle(KAV_AN_DYNAMIC_NAME, name(variable)).handle(KAV_AN_DYNAMIC_VALUE, value);
  invoke(definition, KAV_SEL_SET_DYNAMIC, a);
}

void end_definition(KavObject *definition) { invoke(definition, KAV_SEL_END_DEFINITION); }

KavObject *open_instance(KavObject *manager, KavObject *definition, std::string_view template_path) {
  KavObject *instance = nullptr;
  Attrs a;
  // Both entries carry the same number, so their order matters: first the slot for the new
  // instance, then the definition it is opened for.
  a.object(KAV_AN_INSTANCE, &instance).object(KAV_AN_INSTANCE, definition).handle(KAV_AN_GROUP, name(template_path));
  invoke(manager, KAV_SEL_OPEN_INSTANCE, a);
  return instance;
}

// Passes no values, so the caller must have filled every bound field of the row beforehand.
void emit_row(KavObject *definition) { invoke(definition, KAV_SEL_EMIT_ROW); }

void close_instance(KavObject *definition) {
  Attrs a;
  a.integer(KAV_AN_CLOSED, 1);
  invoke(definition, KAV_SEL_CLOSE_INSTANCE, a);
}

// The table writers call this after close_instance; closing addresses the definition, releasing
// the manager.
void release_instance(KavObject *manager, KavObject *instance) {
  Attrs a;
  a.object(KAV_AN_INSTANCE, instance);
  invoke(manager, KAV_SEL_RELEASE_INSTANCE, a);
}

// Calls the group's method directly instead of using invoke, so the status has to be handed to
// check here.
void close_group(KavObject *group) { check(group->invoke(group, KAV_SEL_CLOSE_GROUP, 0, nullptr)); }

}  // namespace kav::rpx
