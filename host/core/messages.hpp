// Message and label texts.
//
// The module names every message by (set, number) and passes its insertions;
// the texts live here.  Set 661 holds the procedure's messages (and a few
// texts the module reads as words: table descriptions, the default TEST label,
// the confidence-level header), set 129 the host's parser message, and set 0
// the labels of tables and columns that the output asks for by number.
//
// A template holds typed placeholders filled in order: %s a text, %d an
// integer, %g a double (shortest form that reads back the same), %% a percent
// sign.  A placeholder whose insertion has another kind shows that insertion
// by its own kind; one without an insertion shows "?", so a faulty call still
// gives a readable line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/core/step.hpp"
#include "kavpools/kavpools.h"

namespace kav::host {

// True when (set, number) has a text of ours.
bool message_known(int32_t set, int32_t number);

// Every message that has a text of ours (the table and column labels of set 0
// are not messages), in the order of the table.
struct MessageKey {
  int32_t set;
  int32_t number;
};
std::vector<MessageKey> known_messages();

// A message's template as written, placeholders unfilled; "" when unknown.
std::string message_template(int32_t set, int32_t number);

// The log severity of a message: ERROR when the step ends after it, WARNING
// when it raises the return code or skips a BY group, NOTE otherwise.
// Unknown numbers are NOTEs.
Severity message_severity(int32_t set, int32_t number);

// The message's text with its insertions.  An unknown number gives a text
// that names the set and number and lists the insertions.
std::string format_message(int32_t set, int32_t number, std::span<const KavInsertion> insertions);

// A label: set 0 is the table and column labels; any other set gives that
// message's text with its placeholders left empty.  Unknown numbers give "".
std::string label_string(int32_t set, int32_t number);

// Texts that must stay valid for the life of the process (message_text
// hands out pointers): the label_string result, kept once per (set, number).
const std::string &stable_label(int32_t set, int32_t number);

}  // namespace kav::host
