// The running half of the whole-run fuzzers: data files go into a WORK
// directory of this process (files of an earlier input are removed first, so
// every input runs alone), and a program runs in-process through the host
// with the module linked in: listing to /dev/null, JSON and CSV tables into
// the same directory, the log to memory.  After the run the JSON document
// must parse and hold one entry per step that ran.  A crash, hang, sanitizer
// report, leak or broken document is a fault; a step that ends with an ERROR
// is not.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/run/runner.hpp"
#include "host/core/step.hpp"
#include "host/run/wiring.hpp"
#include "host/output/destinations.hpp"
#include "host/program/program.hpp"
#include "module/shell/host.hpp"
#include "module/shell/image.hpp"

namespace kav::fuzz {

namespace fs = std::filesystem;

inline void check(bool condition) {
  if (!condition) std::abort();
}

// The process's WORK directory, removed when the process exits.
inline const fs::path &work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "kav_fuzz_run_XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(work_dir(), ec);
    });
    return fs::path(pattern);
  }();
  return dir;
}

inline void write_file(const fs::path &path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(static_cast<bool>(out));
}

// A data file of an input: its name in WORK and its bytes.
struct DataFile {
  std::string name;
  std::string_view bytes;
};

// Leaves in the WORK directory only these files.
inline void prepare_work(const std::vector<DataFile> &files) {
  std::error_code ec;
  for (const fs::directory_entry &entry : fs::directory_iterator(work_dir())) fs::remove_all(entry.path(), ec);
  for (const DataFile &f : files) write_file(work_dir() / f.name, f.bytes);
}

inline void check_document(const fs::path &path, int steps) {
  std::ifstream in(path, std::ios::binary);
  check(static_cast<bool>(in));
  nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
  check(!document.is_discarded());
  check(document.is_object() && document.contains("steps") && document["steps"].is_array());
  check(document["steps"].size() == static_cast<size_t>(steps));
}

// Runs the program over the WORK directory and checks the JSON document.
inline void run_program(const std::string &program) {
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
  kav::host::run_items(kav::program::split_program(program), settings, kav::shell::procedure_main,
                       kav::host::output_hooks(), summary);
  kav::output::finish();
  check_document(json, summary.steps);
}

}  // namespace kav::fuzz
