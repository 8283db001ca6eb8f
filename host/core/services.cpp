// The core's service tables and the assembly of the service vector.
//
// Every slot is a plain function with the slot's C signature; the state it
// needs is the current Step (step.hpp).  host_end_step throws StepEnded,
// which unwinds through the module's frames to the step runner: the module is
// C++ built with exceptions, and nothing in it catches.  The math error
// report only logs: floating-point traps stay disabled in this process.
#include "host/core/services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "host/core/messages.hpp"
#include "host/core/names.hpp"
#include "host/core/step.hpp"
#include "host/core/sweep.hpp"
#include "host/core/tree.hpp"

namespace kav::host {
namespace {

// ---------------------------------------------------------------- step

void host_message(int32_t set, int32_t number, int32_t count, const KavInsertion *insertions) {
  std::span<const KavInsertion> list;
  if (insertions != nullptr && count > 0) list = {insertions, static_cast<size_t>(count)};
  const Severity severity = message_severity(set, number);
  std::string text = format_message(set, number, list);
  // A message of a group among thousands must say which group it is.
  if (severity != Severity::Note && in_step() && current_step().by_group_text) {
    if (std::string by = current_step().by_group_text(); !by.empty()) text += " BY group: " + by + ".";
  }
  log_message(severity, set, number, text);
}

void host_end_step(int32_t code, int32_t /*flags*/) { end_current_step(code); }

void host_phase(int32_t /*a*/, int32_t b) {
  if (in_step()) current_step().phase = b;
}

int32_t host_option_text(const char *name, const char **text, int32_t *length) {
  *text = nullptr;
  *length = 0;
  if (!in_step() || name == nullptr || std::string_view(name) != "DEBUG") return 0;
  const std::string &debug = current_step().settings().debug;
  if (debug.empty()) return 0;
  *text = debug.c_str();
  *length = static_cast<int32_t>(debug.size());
  return 1;
}

void host_report_status(int32_t status) {
  bool tolerated = status_tolerated(status);
  log_message(tolerated ? Severity::Note : Severity::Error, std::nullopt, 0,
              fmt::format("The output system returned status 0x{:08X}{}", static_cast<uint32_t>(status),
                          tolerated ? "; the step goes on." : "."));
}

const char *condition_name(int32_t condition) {
  switch (condition) {
    case KAV_MATH_OVERFLOW: return "Floating-point overflow";
    case KAV_MATH_DIVIDE_BY_ZERO: return "Division by zero";
    case KAV_MATH_INVALID: return "Invalid floating-point operation";
    case KAV_MATH_DOMAIN: return "Argument outside the domain of a power";
  }
  return "Floating-point condition";
}

void math_error(int32_t condition, const char *where) {
  std::string place = where != nullptr && *where != '\0' ? std::string(" in ") + where : std::string();
  log_message(Severity::Note, std::nullopt, 0,
              fmt::format("{}{}; the result is carried on and the step goes on.", condition_name(condition), place));
}

// Called before a TEST group's tables; this host's output needs no
// preparation there.
void host_svc105() {}

const KavStepServices kStep = {&host_message,       &host_end_step, &host_phase, &host_option_text,
                               &host_report_status, &math_error,    &host_svc105};

// ---------------------------------------------------------------- task

KavTask *task_current() { return current_step().task(); }

// The task keeps the procedure record it is given; the parser finds the
// context through it.
void ctx_register(KavTask *task, KavTaskProcRecord *record) {
  if (task != nullptr && record != nullptr) task->proc = record;
}

// The four context values are tokens for the parser; this host derives them
// from the step's sequence number so no two steps share one.
uint64_t token(uint64_t kind) {
  uint64_t sequence = in_step() ? static_cast<uint64_t>(current_step().sequence) : 0;
  return (kind << 56) | sequence;
}
void ctx_handle_a(KavTask * /*task*/, uint64_t *destination) { *destination = token(0xA1); }
uint64_t ctx_handle_b(int32_t) { return token(0xB2); }
uint64_t ctx_handle_c(int32_t) { return token(0xC3); }
uint64_t ctx_handle_d(int32_t) { return token(0xD4); }

const KavTaskServices kTask = {&task_current, &ctx_register, &ctx_handle_a,
                               &ctx_handle_b, &ctx_handle_c, &ctx_handle_d};

// ---------------------------------------------------------------- memory

KavMemPool *pool_create(int32_t /*zero*/, int32_t /*block_size*/, int32_t flags) {
  return current_step().create_pool((flags & KAV_POOL_ZERO) != 0);
}

const KavMemoryServices kMemory = {&pool_create};

// ---------------------------------------------------------------- texts

int32_t text_compare(const char *a, const char *b, int32_t length) {
  if (length <= 0) return 0;
  int c = std::memcmp(a, b, static_cast<size_t>(length));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Exactly width characters: the value's last width digits, zero-padded; a
// negative value keeps its sign in the first position.
void int_to_text(int32_t value, char *destination, int32_t width) {
  if (width <= 0) return;
  int64_t v = value;
  bool negative = v < 0;
  if (negative) v = -v;
  for (int32_t i = width - 1; i >= 0; --i) {
    destination[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  if (negative) destination[0] = '-';
}

// A format is accepted when it holds exactly one integer conversion
// (%d, %i, %u, %x or %X, with flags and a width) and otherwise only text
// and %%; anything else is shown as "%d".
bool integer_format(const char *format) {
  int conversions = 0;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    ++p;
    while (*p != '\0' && std::strchr("-+ 0#", *p) != nullptr) ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0' || std::strchr("diuxX", *p) == nullptr) return false;
    ++conversions;
  }
  return conversions == 1;
}

void text_format(char *destination, int32_t width, const char *format, int32_t value) {
  if (width <= 0) return;
  char buffer[128];
  const char *use = format != nullptr && integer_format(format) ? format : "%d";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(buffer, sizeof buffer, use, value);
#pragma GCC diagnostic pop
  size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof buffer - 1);
  size_t copy = std::min(length, static_cast<size_t>(width));
  std::memcpy(destination, buffer, copy);
  std::memset(destination + copy, ' ', static_cast<size_t>(width) - copy);
}

// Names the module assembles are used as they stand; the result is the
// name's length without trailing blanks.
int32_t name_service(int32_t /*zero*/, char *text, int32_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

void message_text(int32_t set, int32_t number, const char **text, int32_t *length) {
  const std::string &s = stable_label(set, number);
  *text = s.c_str();
  *length = static_cast<int32_t>(s.size());
}

// The message with one integer insertion, cut to size bytes; the rest of the
// buffer is left as it was.  Returns the number of bytes written.
int32_t message_to_buffer(char *buffer, int32_t size, int32_t set, int32_t number, int32_t insertion) {
  KavInsertion value{KAV_INSERT_INT, 0, nullptr, insertion, 0.0};
  std::string s = format_message(set, number, {&value, 1});
  size_t n = std::min(s.size(), static_cast<size_t>(std::max(size, 0)));
  std::memcpy(buffer, s.data(), n);
  return static_cast<int32_t>(n);
}

// ASCII upper case; bytes of multi-byte UTF-8 characters are left alone.
void upcase(char *text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) text[i] = upper(text[i]);
}

struct UpperTable {
  uint8_t bytes[256];
  UpperTable() {
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(upper(static_cast<char>(i)));
  }
};

const KavLocale *locale() {
  static const UpperTable table;
  static const KavLocale record{0, table.bytes};
  return &record;
}

const KavTextServices kText = {&text_compare, &int_to_text,       &text_format, &name_service,
                               &message_text, &message_to_buffer, &upcase,      &locale};

// ---------------------------------------------------------------- trees, sweep

const KavTreeServices kTree = {&tree_insert, &tree_to_list};
const KavMatrixServices kMatrix = {&sweep_pivot};

// ---------------------------------------------------------------- missing tables

[[noreturn]] void missing(const char *table) {
  log_message(Severity::Error, std::nullopt, 0,
              fmt::format("This host was built without its {} services, which the step needs; the step ends.", table));
  end_current_step(kMissingServiceCode);
}

template <const char *Table, typename F>
struct Missing;
template <const char *Table, typename R, typename... A>
struct Missing<Table, R (*)(A...)> {
  static R call(A...) { missing(Table); }
};
template <const char *Table, typename F>
constexpr F missing_slot(F) {
  return &Missing<Table, F>::call;
}

constexpr char kParserName[] = "statement parser";
constexpr char kDataName[] = "data-set";
constexpr char kOutputName[] = "output";

#define KAV_MISSING(table, tag, slot) missing_slot<tag>(decltype(table::slot){})
const KavParserServices kNoParser = {
    KAV_MISSING(KavParserServices, kParserName, call_protected),
    KAV_MISSING(KavParserServices, kParserName, parser_obj_a),
    KAV_MISSING(KavParserServices, kParserName, parser_obj_b),
    KAV_MISSING(KavParserServices, kParserName, parser_default),
    KAV_MISSING(KavParserServices, kParserName, parse_statements),
    KAV_MISSING(KavParserServices, kParserName, parse_list_count),
    KAV_MISSING(KavParserServices, kParserName, parse_list_item),
};
const KavDataServices kNoData = {
    KAV_MISSING(KavDataServices, kDataName, ds_info),       KAV_MISSING(KavDataServices, kDataName, ds_prepare),
    KAV_MISSING(KavDataServices, kDataName, ds_start),      KAV_MISSING(KavDataServices, kDataName, ds_compare),
    KAV_MISSING(KavDataServices, kDataName, var_find),      KAV_MISSING(KavDataServices, kDataName, var_info),
    KAV_MISSING(KavDataServices, kDataName, var_attr_fill), KAV_MISSING(KavDataServices, kDataName, bind_begin),
    KAV_MISSING(KavDataServices, kDataName, bind_var),      KAV_MISSING(KavDataServices, kDataName, bind_end),
    KAV_MISSING(KavDataServices, kDataName, bind_fetch),    KAV_MISSING(KavDataServices, kDataName, read_next),
    KAV_MISSING(KavDataServices, kDataName, read_error),    KAV_MISSING(KavDataServices, kDataName, by_next),
    KAV_MISSING(KavDataServices, kDataName, by_rewind),     KAV_MISSING(KavDataServices, kDataName, by_match),
};
const KavOutputServices kNoOutput = {
    KAV_MISSING(KavOutputServices, kOutputName, rpx_open),   KAV_MISSING(KavOutputServices, kOutputName, rpx_name),
    KAV_MISSING(KavOutputServices, kOutputName, label_text), KAV_MISSING(KavOutputServices, kOutputName, label_from_message),
    KAV_MISSING(KavOutputServices, kOutputName, obj_invoke),
};
#undef KAV_MISSING

}  // namespace

bool status_tolerated(int32_t status) {
  uint32_t s = static_cast<uint32_t>(status);
  return ((s >> 11) & 0x7FF) == 0x3F && (s & 0x7FF) == 53;
}

const KavStepServices *step_services() { return &kStep; }
const KavTaskServices *task_services() { return &kTask; }
const KavMemoryServices *memory_services() { return &kMemory; }
const KavTextServices *text_services() { return &kText; }
const KavTreeServices *tree_services() { return &kTree; }
const KavMatrixServices *matrix_services() { return &kMatrix; }

KavHostVector make_vector(const KavParserServices *parser, const KavDataServices *data,
                          const KavOutputServices *output) {
  KavHostVector v{};
  v.step = &kStep;
  v.task = &kTask;
  v.memory = &kMemory;
  v.text = &kText;
  v.parser = parser != nullptr ? parser : &kNoParser;
  v.data = data != nullptr ? data : &kNoData;
  v.output = output != nullptr ? output : &kNoOutput;
  v.tree = &kTree;
  v.matrix = &kMatrix;
  return v;
}

}  // namespace kav::host
