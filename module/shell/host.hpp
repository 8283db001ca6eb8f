// The module's one door to the host.
//
// Every host service is a (table, slot) pair of the service vector that
// mcn_main stored.  Each wrapper below marks its table in the used-group array,
// then calls the slot with its arguments unchanged, so the rest of the module
// reads as statistics instead of pointer chasing.  Message insertions are
// built from typed values, so a call site cannot pass a number where the
// message expects a text.
//
// The wrappers live in kav::service, apart from the host program's kav::host,
// which defines functions of the same names: a binary holding both (the
// tests, the fuzzers) must not let the linker bind one side's call to the
// other's inline copy.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "kavpools/kavpools.h"

namespace kav::service {

// The vector and loader context kept by mcn_main for the life of the module.
// The vector is read inline: every service call, several per input row, goes
// through it.
namespace detail {
inline KavHostVector *g_vector = nullptr;
}  // namespace detail
inline KavHostVector *vector() { return detail::g_vector; }
void *loader_context();
void set_vector(KavHostVector *vector, void *loader_context);

// One message insertion.
struct Insert {
  KavInsertion raw;
  Insert(std::string_view text)  // NOLINT: implicit on purpose, the call sites read like the message
      : raw{KAV_INSERT_TEXT, static_cast<int32_t>(text.size()), text.data(), 0, 0.0} {}
  Insert(const char *text) : Insert(std::string_view(text)) {}
  Insert(const char *text, int32_t length) : raw{KAV_INSERT_TEXT, length, text, 0, 0.0} {}
  Insert(int32_t number) : raw{KAV_INSERT_INT, 0, nullptr, number, 0.0} {}
  Insert(double number) : raw{KAV_INSERT_DOUBLE, 0, nullptr, 0, number} {}
};

namespace detail {
template <typename Table>
inline const Table &use(KavTable table, const Table *KavHostVector::*member) {
  KavHostVector *v = vector();
  v->used[table] = 1;
  return *(v->*member);
}
inline const KavStepServices &step() { return use(KAV_TABLE_STEP, &KavHostVector::step); }
inline const KavTaskServices &task() { return use(KAV_TABLE_TASK, &KavHostVector::task); }
inline const KavMemoryServices &memory() { return use(KAV_TABLE_MEMORY, &KavHostVector::memory); }
inline const KavTextServices &text() { return use(KAV_TABLE_TEXT, &KavHostVector::text); }
inline const KavParserServices &parser() { return use(KAV_TABLE_PARSER, &KavHostVector::parser); }
inline const KavDataServices &data() { return use(KAV_TABLE_DATA, &KavHostVector::data); }
inline const KavOutputServices &output() { return use(KAV_TABLE_OUTPUT, &KavHostVector::output); }
inline const KavTreeServices &tree() { return use(KAV_TABLE_TREE, &KavHostVector::tree); }
inline const KavMatrixServices &matrix() { return use(KAV_TABLE_MATRIX, &KavHostVector::matrix); }
}  // namespace detail

// ---- messages and step control
inline void message(int32_t number, std::initializer_list<Insert> inserts = {},
                    int32_t set = KAV_MESSAGE_SET) {
  KavInsertion raw[8];
  int32_t n = 0;
  for (const Insert &i : inserts) {
    if (n < 8) raw[n++] = i.raw;
  }
  detail::step().host_message(set, number, n, raw);
}
[[noreturn]] inline void end_step(int32_t code) {
  detail::step().host_end_step(code, 0);
  __builtin_trap();  // host_end_step never returns; a host that did would be broken
}
// A fatal condition: message number of the module's set, then the step ends
// with code.
[[noreturn]] inline void fail(int32_t number, std::initializer_list<Insert> inserts, int32_t code) {
  message(number, inserts);
  end_step(code);
}
inline void phase(int32_t a, int32_t b) { detail::step().host_phase(a, b); }
inline int32_t option_text(const char *name, const char **text, int32_t *length) {
  return detail::step().host_option_text(name, text, length);
}
inline void report_status(int32_t status) { detail::step().host_report_status(status); }
inline void math_error(KavMathCondition condition, const char *where) {
  detail::step().math_error(condition, where);
}
inline void svc105() { detail::step().host_svc105(); }

// ---- task and memory
inline KavTask *task_current() { return detail::task().task_current(); }
inline void ctx_register(KavTask *t, KavTaskProcRecord *r) { detail::task().ctx_register(t, r); }
inline void ctx_handle_a(KavTask *t, uint64_t *d) { detail::task().ctx_handle_a(t, d); }
inline uint64_t ctx_handle_b() { return detail::task().ctx_handle_b(0); }
inline uint64_t ctx_handle_c() { return detail::task().ctx_handle_c(0); }
inline uint64_t ctx_handle_d() { return detail::task().ctx_handle_d(0); }
inline KavMemPool *pool_create() { return detail::memory().pool_create(0, KAV_POOL_CREATE_BLOCK_SIZE, KAV_POOL_CREATE_ZEROED); }
inline void *pool_alloc(KavMemPool *pool, size_t size, int32_t flags) {
  return pool->pool_alloc(pool, size, flags);
}
inline void pool_free(KavMemPool *pool, void *block) { pool->pool_free(pool, block, -1, KAV_POOL_FREE_FLAGS); }

// ---- texts
inline int32_t text_compare(const char *a, const char *b, int32_t length) {
  return detail::text().text_compare(a, b, length);
}
inline void int_to_text(int32_t value, char *destination, int32_t width) {
  detail::text().int_to_text(value, destination, width);
}
inline void text_format(char *destination, int32_t width, const char *format, int32_t value) {
  detail::text().text_format(destination, width, format, value);
}
inline int32_t name_service(char *text, int32_t length) { return detail::text().name_service(0, text, length); }
inline std::string_view message_text(int32_t number, int32_t set = KAV_MESSAGE_SET) {
  const char *text = nullptr;
  int32_t length = 0;
  detail::text().message_text(set, number, &text, &length);
  return text ? std::string_view(text, static_cast<size_t>(length)) : std::string_view();
}
inline int32_t message_to_buffer(char *buffer, int32_t size, int32_t number, int32_t insertion) {
  return detail::text().message_to_buffer(buffer, size, KAV_MESSAGE_SET, number, insertion);
}
inline void upcase(char *text, int32_t length) { detail::text().upcase(text, length); }
inline const KavLocale *locale() { return detail::text().locale(); }

// ---- parser
inline const KavParserServices &parser() { return detail::parser(); }
inline int32_t parse_list_count(const KavTokenList *list) { return detail::parser().parse_list_count(list); }
inline int32_t parse_list_item(const KavTokenList *list, int32_t index, const char **text, int32_t *length) {
  return detail::parser().parse_list_item(list, index, text, length);
}

// ---- data sets
inline int32_t ds_info(KavDataSet *ds, int32_t item, void *out) { return detail::data().ds_info(ds, item, out); }
inline int32_t ds_prepare(KavDataSet *ds) { return detail::data().ds_prepare(ds); }
inline int32_t ds_start(KavDataSet *ds) { return detail::data().ds_start(ds); }
inline int32_t ds_compare(KavDataSet *a, KavDataSet *b) { return detail::data().ds_compare(a, b); }
// The variable's number, 0 when the data set has no such variable.
inline int32_t var_find(KavDataSet *ds, std::string_view name) {
  int32_t number = 0;
  detail::data().var_find(ds, name.data(), static_cast<int32_t>(name.size()), &number, 0);
  return number;
}
inline int32_t var_info(KavDataSet *ds, int32_t number, KavVarRecord *record) {
  return detail::data().var_info(ds, number, record);
}
inline int32_t var_attr_fill(KavDataSet *ds, int32_t number, KavVarRecord *record) {
  return detail::data().var_attr_fill(ds, number, record);
}
inline int32_t bind_begin(KavDataSet *ds, int32_t count, KavBinding **binding) {
  return detail::data().bind_begin(ds, count, binding);
}
inline int32_t bind_var(KavBinding *binding, int32_t number, void *destination, int32_t width, int32_t mode) {
  return detail::data().bind_var(binding, number, 0, destination, width, mode, 0, 0);
}
inline int32_t bind_end(KavBinding *binding) { return detail::data().bind_end(binding); }
inline int32_t bind_fetch(KavBinding *binding) { return detail::data().bind_fetch(binding, 0); }
inline int32_t read_next(KavDataSet *ds, int32_t *status) { return detail::data().read_next(ds, status); }
inline void read_error(KavDataSet *ds, int32_t status) { detail::data().read_error(ds, status); }
inline int32_t by_next(KavDataSet *ds) { return detail::data().by_next(ds); }
inline int32_t by_rewind(KavDataSet *ds) { return detail::data().by_rewind(ds, KAV_BY_REWIND_GROUP); }
inline int32_t by_match(KavDataSet *main_ds, KavDataSet *other) { return detail::data().by_match(main_ds, other); }

// ---- output objects
inline int32_t rpx_open(KavObject **root) { return detail::output().rpx_open(root, 0); }
inline KavLabel *rpx_name(std::string_view text) {
  return detail::output().rpx_name(text.data(), static_cast<int32_t>(text.size()));
}
inline KavLabel *label_text(int32_t number) { return detail::output().label_text(0, number); }
inline KavLabel *label_from_message(int32_t number, double insertion) {
  return detail::output().label_from_message(KAV_MESSAGE_SET, number, insertion);
}
inline int32_t obj_invoke(KavObject *object, int32_t selector, int32_t count, KavAttr *attrs) {
  return detail::output().obj_invoke(object, nullptr, selector, count, attrs);
}

// ---- trees and the sweep
inline int32_t tree_insert(KavTreeNode **root, KavTreeNode *node, int32_t kind) {
  return detail::tree().tree_insert(root, node, kind);
}
inline int32_t tree_to_list(KavTreeNode *root, KavTreeNode **out, int32_t capacity) {
  return detail::tree().tree_to_list(root, out, capacity);
}
inline void mat_sweep(double *packed, int32_t k, int32_t n, char *flags, double *work, double tolerance) {
  detail::matrix().mat_sweep(packed, k, n, flags, work, tolerance);
}

}  // namespace kav::service
