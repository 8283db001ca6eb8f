// Where tables go: the listing, JSON and CSV destinations, and the output
// object services the module calls to define tables and emit rows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/core/step.hpp"
#include "kavpools/kavpools.h"

namespace kav::output {

struct DestinationOptions {
  bool listing = true;
  std::optional<std::filesystem::path> listing_file;  // none: standard output
  std::optional<std::filesystem::path> json_file;     // "-": standard output
  std::optional<std::filesystem::path> csv_dir;
};

// Opened once per run; the step runner calls begin_step/end_step around each
// step (end_step also after a failed step) and finish at the end of the run,
// which completes the JSON document.
void open_destinations(const DestinationOptions &options);
void begin_step(kav::host::Step &step);
void end_step(kav::host::Step &step);
void finish();

const KavOutputServices *output_services();

}  // namespace kav::output
