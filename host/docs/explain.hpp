// Entries of the guide's messages page, for `poolstats --explain N`.
//
// The page (docs/messages.md) is built into the program, so the command
// prints exactly what the guide says.  An entry is a level-3 heading that
// holds the message's key ("356", or "129/54" for a message of another set)
// and everything after it up to the next heading; headings inside fenced
// code blocks do not count.
#pragma once

#include <string>
#include <string_view>

namespace kav::host {

// The messages page as built into the program.
std::string_view messages_page();

// The entry of `key` in `page` without its trailing blank lines, or "" when
// the page has none.
std::string explain_entry(std::string_view page, std::string_view key);

}  // namespace kav::host
