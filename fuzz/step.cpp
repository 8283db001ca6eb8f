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
// Sections after the fourth are ignored.  The files go into a temporary
// WORK directory of this process (files of an earlier input are removed
// first, so every input runs alone), and the program runs in-process
// through the host with the module linked in: listing to /dev/null, JSON
// and CSV tables into the same directory, the log to memory.  After the run
// the JSON document must parse and hold one entry per step that ran.  A
// crash, hang, sanitizer report (undefined behaviour included), leak or
// broken document is a fault; a step that ends with an ERROR is not.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/runner.hpp"
#include "host/core/step.hpp"
#include "host/core/wiring.hpp"
#include "host/output/destinations.hpp"
#include "host/program/program.hpp"
#include "module/shell/host.hpp"
#include "module/shell/image.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "%%";
constexpr const char *kDataFiles[] = {"a.csv", "b.csv", "c.csv"};

void check(bool condition) {
  if (!condition) std::abort();
}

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

// The process's WORK directory, removed when the process exits.
const fs::path &work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "kav_fuzz_step_XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(work_dir(), ec);
    });
    return fs::path(pattern);
  }();
  return dir;
}

void write_file(const fs::path &path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(static_cast<bool>(out));
}

// Leaves in the WORK directory only the data files of this input.
void prepare_work(const std::vector<std::string_view> &sections) {
  std::error_code ec;
  for (const fs::directory_entry &entry : fs::directory_iterator(work_dir())) fs::remove_all(entry.path(), ec);
  for (size_t i = 1; i < sections.size() && i <= std::size(kDataFiles); ++i)
    write_file(work_dir() / kDataFiles[i - 1], sections[i]);
}

void check_document(const fs::path &path, int steps) {
  std::ifstream in(path, std::ios::binary);
  check(static_cast<bool>(in));
  nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
  check(!document.is_discarded());
  check(document.is_object() && document.contains("steps") && document["steps"].is_array());
  check(document["steps"].size() == static_cast<size_t>(steps));
}

}  // namespace

// Undefined behaviour stops the run like any other sanitizer report.
extern "C" const char *__ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> sections = split_sections(input);
  prepare_work(sections);

  static std::ostringstream log;  // messages about bad input are expected noise
  log.str("");
  kav::host::set_log_stream(&log);
  kav::service::set_vector(kav::host::host_vector(), nullptr);

  const fs::path json = work_dir() / "out.json";
  kav::output::DestinationOptions destinations;
  destinations.listing_file = "/dev/null";
  destinations.json_file = json;
  destinations.csv_dir = work_dir() / "tables";
  fs::create_directory(*destinations.csv_dir);
  kav::output::open_destinations(destinations);

  kav::host::Settings settings;
  settings.work_dir = work_dir();
  kav::host::RunSummary summary;
  kav::host::run_items(kav::program::split_program(std::string(sections[0])), settings, kav::shell::procedure_main,
                       kav::host::output_hooks(), summary);
  kav::output::finish();
  check_document(json, summary.steps);
  return 0;
}
