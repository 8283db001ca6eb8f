// Name and label handles of the output system.
//
// The module names tables, columns, templates and groups by opaque handles
// (KavLabel) made from a text, a label number or a message with one number
// inserted.  Handles are interned by their text for the whole run: the same
// text always gives the same handle, so a run over thousands of BY groups,
// which names the same columns again for every group, keeps one handle per
// distinct text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kavpools/kavpools.h"

namespace kav::output {

// The handle of text (interned).
KavLabel *intern_label(std::string_view text);

// The text of a handle made by intern_label; null when handle is not one.
const std::string *label_string_of(const KavLabel *handle);

// The number inserted into the text of a handle made from a message; none
// for any other handle.
std::optional<double> label_insertion_of(const KavLabel *handle);

// The text of label number in set (0: the output labels; 661 the messages).
std::string label_text_for(int32_t set, int32_t number);

// The text of message number of set with one double insertion, shown as a
// person would write it (95 gives "95", 97.5 gives "97.5", and rounding
// noise in the last digits is dropped).
std::string message_with_number(int32_t set, int32_t number, double insertion);

// The service functions of the output table.
KavLabel *service_rpx_name(const char *text, int32_t length);
KavLabel *service_label_text(int32_t set, int32_t number);
KavLabel *service_label_from_message(int32_t set, int32_t number, double insertion);

}  // namespace kav::output
