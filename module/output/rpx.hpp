// The module's typed door to the host's output object system.
//
// Every table reaches the host as a chain of obj_invoke calls, each with a
// selector number and a list of 32-byte attribute entries.  This wrapper keeps
// the byte layout of those entries and the order of the calls in one place,
// so that the table writers read as a list of what they define and emit:
//
//   KavObject *def = nullptr;
//   rpx::Attrs a;
//   a.text(KAV_AN_CLASS, "rpx").text(KAV_AN_SUBCLASS, "data").object(KAV_AN_CREATED, &def)
//    .handle(KAV_AN_NAME, rpx::name("ModelInfo")).handle(KAV_AN_LABEL, rpx::label(28));
//   rpx::invoke(manager, KAV_SEL_CREATE, a);   // def now holds the new definition
//
// Every status the host returns goes through check(): a negative status is
// reported to the host, and unless it is the one status the step survives
// (kav_status_tolerated), the step ends with code 120 (check never returns then).
//
// Texts handed to an Attrs list are referenced, not copied: they must stay
// alive until the invoke that uses the list has returned.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kavpools/kavpools.h"

namespace kav::rpx {

// A list of attribute entries under construction.  Each adder appends one
// entry of the named kind and returns the list, so a call reads as a chain.
class Attrs {
 public:
  static constexpr int kCapacity = 24;  // the longest list (selector 388) has 18

  Attrs &integer(uint16_t number, int32_t value);            // kind 3: 32 bits at byte 8
  Attrs &integer_high(uint16_t number, int32_t value);       // kind 13: 32 bits at byte 12
  Attrs &text(uint16_t number, std::string_view text);       // kind 20: length at 16, address at 24
  Attrs &handle(uint16_t number, KavLabel *label);           // kind 66
  Attrs &bound(uint16_t number, const void *value);          // kind 17: read by the host at each row
  Attrs &object(uint16_t number, KavObject **returned);      // kind 12: the host fills it; copied to *returned
  Attrs &object(uint16_t number, KavObject *passed);         // kind 12: an object the module hands over
  Attrs &matrix(uint16_t number, const double *packed);      // kind 11
  Attrs &labels(uint16_t number, const char *label_array);   // kind 6
  Attrs &unfilled();                                         // an all-zero entry, counted

  int32_t count() const { return count_; }
  KavAttr *entries() { return entries_.data(); }
  const KavAttr &operator[](int i) const { return entries_[static_cast<size_t>(i)]; }

  // Copies every object slot the host filled to the place given to object().
  void deliver_returned_objects() const;

 private:
  KavAttr &append(uint16_t number, uint8_t kind);

  // Only the first count_ entries are ever read, each written whole when it
  // is appended: a list is made for every output call, so the rest is left
  // as it is rather than cleared.
  std::array<KavAttr, kCapacity> entries_;
  std::array<KavObject **, kCapacity> returned_;  // targets of kind-12 return slots, else null
  int32_t count_ = 0;                              // entries in use, <= kCapacity
};

// A negative status is reported to the host; unless it is tolerated the step
// ends with code 120 (KAV_END_OUTPUT_FAILED) and check does not return.
void check(int32_t status);

// obj_invoke with no class; the status goes through check().  Returned
// objects are delivered to their targets.  Returns the status.
int32_t invoke(KavObject *object, int32_t selector, Attrs &attrs);
int32_t invoke(KavObject *object, int32_t selector);

// Handles: a name (rpx_name), a label text by number (label_text(0, n)) and a
// message with one double insertion (label_from_message(661, n, x)).
KavLabel *name(std::string_view text);
KavLabel *label(int32_t number);
KavLabel *message_label(int32_t number, double insertion);

// ---- the output manager

// rpx_open, then the manager (selector 147 on the root: 143 "rpx", 146
// "manager", 144, 383 = 661), then its properties (selector 439: an unfilled
// entry, 148 = -1, 577 = label(2)).  Fills *root and returns the manager.
KavObject *open_manager(KavObject **root);

// ---- table definitions

// Selector 147 on the manager: 143 "rpx", 146 "data", 144, 148 = -1, 138 =
// name(table), 296 = label(label_number).  Returns the new definition.
KavObject *define_table(KavObject *manager, std::string_view table, int32_t label_number);

// One column of selector 338.  Entries go out in the fixed order 103, 138,
// 296, then 285 and 289 (289 first when width_first), 339, then 272 = 8 and
// 337 = 3 for a confidence limit.
struct Column {
  std::string_view name;              // column name (138)
  int32_t type = KAV_COLUMN_NUMERIC;  // or KAV_COLUMN_CHARACTER (103)
  KavLabel *label = nullptr;          // column label (296); none when null
  const void *bound = nullptr;        // the OutputRow field the column shows (285)
  int32_t width = 0;                  // character columns: display width (289); 0 = none
  bool width_first = false;           // Description and Value give 289 before 285
  KavLabel *group = nullptr;          // column group (339), e.g. name("ClassVars"); none when null
  bool confidence_limit = false;      // LCLMean and UCLMean: adds 272 = 8, 337 = 3
};
void add_column(KavObject *definition, const Column &column);

// Selector 316: a dynamic template variable with an integer or a handle value.
void set_dynamic(KavObject *definition, std::string_view variable, int32_t value);
void set_dynamic(KavObject *definition, std::string_view variable, KavLabel *value);

// Selector 298: the definition is complete.
void end_definition(KavObject *definition);

// ---- the row protocol

// Selector 422 on the manager: 0 (returned instance), 0 (the definition),
// 339 = name(template_path).  Returns the instance.
KavObject *open_instance(KavObject *manager, KavObject *definition, std::string_view template_path);
// Selector 329: one row from the values bound to the columns right now.
void emit_row(KavObject *definition);
// Selector 299 with 300 = 1 on the definition.
void close_instance(KavObject *definition);
// Selector 428 on the manager with 0 = the instance returned by open_instance.
void release_instance(KavObject *manager, KavObject *instance);

// ---- output groups

// Selector 4 with no attributes through the group object's own method slot.
void close_group(KavObject *group);

}  // namespace kav::rpx
