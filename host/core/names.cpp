// The host's rule for names: see names.hpp.
#include "host/core/names.hpp"

namespace kav::host {

// Tests bytes against fixed ASCII ranges, not the locale, so valid_name rejects multi-byte
// characters while upper and lower pass them through unchanged.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

bool valid_name(std::string_view name, size_t longest) {
  // The empty test must come first, because name[0] is read later in this condition.
  if (name.empty() || name.size() > longest || !is_name_start(name[0])) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = upper(c);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = lower(c);
  return out;
}

}  // namespace kav::host
