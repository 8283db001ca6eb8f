// The host's one rule for names: librefs, data-set members and the names of
// _LAST_= and --last are a letter or underscore, then letters, digits and
// underscores, at most kMaxNameLength in all; names compare without case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kavpools/kavpools.h"

namespace kav::host {

inline constexpr size_t kMaxNameLength = KAV_NAME_WIDTH;
inline constexpr char kLibrefRule[] = "a libref is 1 to 32 letters, digits or underscores, not starting with a digit";

bool is_name_start(char c);  // an ASCII letter or underscore
bool is_name_char(char c);   // that, or an ASCII digit

// A name by the rule above; longest is the longest it may be.
bool valid_name(std::string_view name, size_t longest = kMaxNameLength);

// A character, and a text, with ASCII letters in upper case (the bytes of
// other characters are left as they are).
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string upper(std::string_view text);
// The same in lower case (file names are looked up in lower case).
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower(std::string_view text);

}  // namespace kav::host
