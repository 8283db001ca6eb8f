// Fuzzes whole runs: a program and its data sets through the parser, the
// data layer, the procedure and the output destinations together.
//
// One input holds a program and up to three CSV files, in sections
// separated by lines that hold only "%%":
//
//   proc poolstats parms=a covb=b;      <- the program text
//     modeleffects x;
//   run;
//   %%
//   _Imputation_,Parameter,Estimate     <- WORK.A, written as a.csv
//   1,x,0.5
//   %%
//   ...                                 <- WORK.B (b.csv), then WORK.C (c.csv)
//
// Sections after the fourth are ignored.  The files and the program run
// through whole_run.hpp.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "whole_run.hpp"

namespace {

constexpr std::string_view kMarker = "%%";
constexpr const char *kDataFiles[] = {"a.csv", "b.csv", "c.csv"};

// The sections of an input: the text between marker lines (a marker line
// may end in CR, as a CRLF file would write it).
std::vector<std::string_view> split_sections(std::string_view input) {
  std::vector<std::string_view> sections;
  size_t start = 0, line = 0;
  while (line <= input.size()) {
    size_t end = input.find('\n', line);
    if (end == std::string_view::npos) end = input.size();
    std::string_view text = input.substr(line, end - line);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text == kMarker) {
      sections.push_back(input.substr(start, line - start));
      start = end + 1;
    }
    line = end + 1;
  }
  sections.push_back(start <= input.size() ? input.substr(start) : std::string_view());
  return sections;
}

}  // namespace

// Undefined behaviour stops the run like any other sanitizer report.
extern "C" const char *__ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> sections = split_sections(input);
  std::vector<kav::fuzz::DataFile> files;
  for (size_t i = 1; i < sections.size() && i <= std::size(kDataFiles); ++i)
    files.push_back({kDataFiles[i - 1], sections[i]});
  kav::fuzz::prepare_work(files);
  kav::fuzz::run_program(std::string(sections[0]));
  return 0;
}
