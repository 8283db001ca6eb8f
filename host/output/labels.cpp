// Interned handles and the label texts behind label numbers.
//
// A handle is the address of an interned Label.  The set of handles given
// out lets the object system refuse any other pointer without reading it.
#include "host/output/labels.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <map>
#include <memory>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "host/core/messages.hpp"

namespace kav::output {

namespace {

struct Label {
  std::string text;                  // the text of the handle
  std::optional<double> insertion;   // the number inserted, for a handle made from a message
};

// Interned for the whole run; bounded by the number of distinct texts.  A
// key views the text of its own label, which stays where it is.
struct Interned {
  std::unordered_map<std::string_view, std::unique_ptr<Label>> by_text;
  std::unordered_set<const void *> handles;  // every handle given out
  // The handles of label numbers and of messages with their insertion, as
  // the module asks for the same ones in every BY group.
  std::map<std::pair<int32_t, int32_t>, KavLabel *> by_number;
  std::map<std::tuple<int32_t, int32_t, uint64_t>, std::pair<KavLabel *, double>> by_message;
};

Interned &labels() {
  static Interned table;
  return table;
}

// A confidence level or similar number as a person writes it: (1 - 0.45) *
// 100 is 55.00000000000001 in doubles, and shows as 55.
double without_noise(double x) {
  if (!std::isfinite(x)) return x;
  return std::stod(fmt::format("{:.10g}", x));
}

}  // namespace

KavLabel *intern_label(std::string_view text) {
  // The module passes the same names from the same addresses in every BY
  // group: the label last found for an address serves again when its text
  // still matches, without hashing.
  thread_local std::array<std::pair<const char *, Label *>, 64> recent{};
  auto &[address, found] = recent[(reinterpret_cast<uintptr_t>(text.data()) >> 3) % recent.size()];
  if (found && address == text.data() && found->text == text) return reinterpret_cast<KavLabel *>(found);
  Interned &table = labels();
  auto it = table.by_text.find(text);
  if (it == table.by_text.end()) {
    auto label = std::make_unique<Label>(Label{std::string(text), std::nullopt});
    table.handles.insert(label.get());
    const std::string_view key = label->text;
    it = table.by_text.emplace(key, std::move(label)).first;
  }
  address = text.data();
  found = it->second.get();
  return reinterpret_cast<KavLabel *>(it->second.get());
}

const std::string *label_string_of(const KavLabel *handle) {
  // A handle is only read after it is found among the interned labels, so a
  // stray pointer is refused without being dereferenced.  Labels last for
  // the whole run, so the handles found are kept in a small table by
  // address: the same few come for every BY group.
  thread_local std::array<const void *, 64> found{};
  const void *&seen = found[(reinterpret_cast<uintptr_t>(handle) >> 4) % found.size()];
  if (seen != handle || !handle) {
    if (!handle || !labels().handles.count(handle)) return nullptr;
    seen = handle;
  }
  return &reinterpret_cast<const Label *>(handle)->text;
}

std::string label_text_for(int32_t set, int32_t number) { return kav::host::label_string(set, number); }

std::string message_with_number(int32_t set, int32_t number, double insertion) {
  const KavInsertion value{KAV_INSERT_DOUBLE, 0, nullptr, 0, without_noise(insertion)};
  return kav::host::format_message(set, number, std::span<const KavInsertion>(&value, 1));
}

KavLabel *service_rpx_name(const char *text, int32_t length) {
  if (!text || length < 0) return intern_label("");
  return intern_label(std::string_view(text, static_cast<size_t>(length)));
}

KavLabel *service_label_text(int32_t set, int32_t number) {
  KavLabel *&handle = labels().by_number[{set, number}];
  if (!handle) handle = intern_label(label_text_for(set, number));
  return handle;
}

std::optional<double> label_insertion_of(const KavLabel *handle) {
  if (!label_string_of(handle)) return std::nullopt;
  return reinterpret_cast<const Label *>(handle)->insertion;
}

KavLabel *service_label_from_message(int32_t set, int32_t number, double insertion) {
  auto &[handle, shown] = labels().by_message[{set, number, std::bit_cast<uint64_t>(insertion)}];
  if (!handle) {
    handle = intern_label(message_with_number(set, number, insertion));
    shown = without_noise(insertion);
  }
  // Two messages may read alike: the handle carries the number of the latest.
  reinterpret_cast<Label *>(handle)->insertion = shown;
  return handle;
}

}  // namespace kav::output
