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

Attrs &Attrs::bound(uint16_t number, const void *value) {
  append(number, KAV_ATTR_BOUND).value.pointer = const_cast<void *>(value);
  return *this;
}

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

Attrs &Attrs::unfilled() {
  ++count_;
  assert(count_ <= kCapacity);
  entries_[static_cast<size_t>(count_ - 1)] = KavAttr{};
  returned_[static_cast<size_t>(count_ - 1)] = nullptr;
  return *this;
}

void Attrs::deliver_returned_objects() const {
  for (int32_t i = 0; i < count_; ++i) {
    if (KavObject **target = returned_[static_cast<size_t>(i)]) {
      *target = static_cast<KavObject *>(entries_[static_cast<size_t>(i)].value.pointer);
    }
  }
}

bool is_tolerated(int32_t status) {
  const uint32_t bits = static_cast<uint32_t>(status);
  return ((bits >> 11) & 0x7FFu) == 0x3Fu && (bits & 0x7FFu) == 53u;
}

void check(int32_t status) {
  if (status >= 0) return;
  service::report_status(status);
  if (is_tolerated(status)) return;
  service::end_step(KAV_END_OUTPUT_FAILED);
}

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
  create.text(kAttrClass, "rpx").text(kAttrSubclass, "manager").object(kAttrCreated, &manager)
      .integer(kAttrMessageSet, KAV_MESSAGE_SET);
  invoke(*root, kCreate, create);

  Attrs properties;
  properties.unfilled().integer(kAttrMinusOne, -1).handle(kAttrManagerLabel, label(2));
  invoke(manager, kManagerProperties, properties);
  return manager;
}

KavObject *define_table(KavObject *manager, std::string_view table, int32_t label_number) {
  KavObject *definition = nullptr;
  Attrs a;
  a.text(kAttrClass, "rpx").text(kAttrSubclass, "data").object(kAttrCreated, &definition)
      .integer(kAttrMinusOne, -1).handle(kAttrName, name(table)).handle(kAttrLabel, label(label_number));
  invoke(manager, kCreate, a);
  return definition;
}

void add_column(KavObject *definition, const Column &column) {
  Attrs a;
  a.integer(kAttrType, column.type).handle(kAttrName, name(column.name));
  if (column.label) a.handle(kAttrLabel, column.label);
  const bool has_width = column.width > 0;
  if (has_width && column.width_first) a.integer(kAttrWidth, column.width);
  if (column.bound) a.bound(kAttrBound, column.bound);
  if (has_width && !column.width_first) a.integer(kAttrWidth, column.width);
  if (column.group) a.handle(kAttrGroup, column.group);
  if (column.confidence_limit) a.integer(272, 8).integer(337, 3);
  invoke(definition, kAddColumn, a);
}

void set_dynamic(KavObject *definition, std::string_view variable, int32_t value) {
  Attrs a;
  a.handle(kAttrDynName, name(variable)).integer(kAttrDynValue, value);
  invoke(definition, kSetDynamic, a);
}

void set_dynamic(KavObject *definition, std::string_view variable, KavLabel *value) {
  Attrs a;
  a.handle(kAttrDynName, name(variable)).handle(kAttrDynValue, value);
  invoke(definition, kSetDynamic, a);
}

void end_definition(KavObject *definition) { invoke(definition, kEndDefinition); }

KavObject *open_instance(KavObject *manager, KavObject *definition, std::string_view template_path) {
  KavObject *instance = nullptr;
  Attrs a;
  a.object(kAttrInstance, &instance).object(kAttrInstance, definition).handle(kAttrGroup, name(template_path));
  invoke(manager, kOpenInstance, a);
  return instance;
}

void emit_row(KavObject *definition) { invoke(definition, kEmitRow); }

void close_instance(KavObject *definition) {
  Attrs a;
  a.integer(kAttrClosed, 1);
  invoke(definition, kCloseInstance, a);
}

void release_instance(KavObject *manager, KavObject *instance) {
  Attrs a;
  a.object(kAttrInstance, instance);
  invoke(manager, kReleaseInstance, a);
}

void close_group(KavObject *group) { check(group->invoke(group, kCloseGroup, 0, nullptr)); }

}  // namespace kav::rpx
