// Names of parameterized test cases made from their descriptions, so that a
// failing case reads as what it is ("BadStatements/runs_downwards") rather
// than as its place in the table.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace kav::testing {

// ASCII letters and digits are kept; = + - * , ( stand as the words eq,
// plus, minus, times, and, paren; every other run of characters becomes one
// underscore between the pieces; a leading `drop` (compared without case)
// is left out; at most 64 characters.
inline std::string case_name(std::string_view text, std::string_view drop = {}) {
  bool drops = text.size() >= drop.size();
  for (size_t i = 0; drops && i < drop.size(); ++i)
    drops = std::tolower(static_cast<unsigned char>(text[i])) == std::tolower(static_cast<unsigned char>(drop[i]));
  if (drops) text.remove_prefix(drop.size());
  std::string out;
  bool apart = false;  // the next piece starts a new word
  auto add = [&](std::string_view piece) {
    if (apart && !out.empty()) out += '_';
    out += piece;
    apart = false;
  };
  for (char c : text) {
    const char *symbol = c == '=' ? "eq" : c == '+' ? "plus" : c == '-' ? "minus" : c == '*' ? "times"
                       : c == ',' ? "and" : c == '(' ? "paren" : nullptr;
    if (std::isalnum(static_cast<unsigned char>(c))) {
      add(std::string_view(&c, 1));
    } else if (symbol) {
      apart = true;
      add(symbol);
      apart = true;
    } else {
      apart = true;
    }
  }
  if (out.size() > 64) out.resize(64);
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "empty" : out;
}

}  // namespace kav::testing
