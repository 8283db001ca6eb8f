// Finding a message's entry in the messages page (see explain.hpp).
#include "host/docs/explain.hpp"

#include <vector>

namespace kav::host {
namespace {

// Cuts one entry out of a Markdown page by splitting it into lines, finding the key's heading and
// copying up to the next heading. The lines are views into the page, so its text must outlive
// them; only the result owns its characters.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

bool is_fence(std::string_view line) { return line.starts_with("```"); }

bool is_heading(std::string_view line) { return line.starts_with('#'); }

}  // namespace

std::string explain_entry(std::string_view page, std::string_view key) {
  const std::string heading = "### " + std::string(key);
  std::vector<std::string_view> lines = lines_of(page);
  bool in_code = false;
  // The line count serves as "not found", which also ends the search loop at the first match.
  size_t begin = lines.size();
  for (size_t i = 0; i < lines.size() && begin == lines.size(); ++i) {
    if (is_fence(lines[i])) in_code = !in_code;
    // The whole line must match, so key "35" does not find "### 356".
    if (!in_code && lines[i] == heading) begin = i;
  }
  if (begin == lines.size()) return {};
  size_t end = begin + 1;
  for (in_code = false; end < lines.size(); ++end) {
    if (is_fence(lines[end])) in_code = !in_code;
    if (!in_code && is_heading(lines[end])) break;
  }
  while (end > begin + 1 && lines[end - 1].empty()) --end;
  std::string entry;
  for (size_t i = begin; i < end; ++i) (entry += lines[i]) += '\n';
  return entry;
}

}  // namespace kav::host
