// Where tables go: the listing, JSON, CSV and HTML destinations (and the
// log file), and the output object services the module calls to define
// tables and emit rows.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/core/step.hpp"
#include "host/output/listing.hpp"
#include "kavpools/kavpools.h"

namespace kav::output {

struct DestinationOptions {
  bool listing = true;
  std::optional<std::filesystem::path> listing_file;  // none: standard output
  std::optional<std::filesystem::path> json_file;     // "-": standard output
  std::optional<std::filesystem::path> csv_dir;
  std::optional<std::filesystem::path> html_file;
  std::optional<std::filesystem::path> log_file;      // none: standard error
  std::string module_release;                         // the module run, named in the JSON document
};

// Why the destinations cannot be used, or empty: two of them are one file,
// or one is an input recorded already (a program file).  Files are compared
// as files, not as spellings.  Nothing is opened.
std::string destination_conflict(const DestinationOptions &options);

// Opened once per run, the log first; false (nothing else opened) when the
// log file cannot be.  The step runner calls begin_step/end_step around each
// step (end_step also after a failed step) and finish at the end of the
// run, which completes every output and puts the files into place.  An
// input the run opens that is one of the destinations is never replaced:
// that destination is given up with an ERROR.
bool open_destinations(const DestinationOptions &options);
void begin_step(kav::host::Step &step);
void end_step(kav::host::Step &step);
void finish();

const KavOutputServices *output_services();

// Tables between the processes of a parallel step (host/jobs).  A worker
// captures every finished table instead of writing it; the coordinating
// process writes them, in order: the tables themselves through
// write_captured_table, their JSON texts (which the worker gathers in a file,
// each after kJsonTableSeparator) through write_captured_json.  A captured
// table carries its JSON text when JSON is written, and the table itself
// when the listing, CSV files or the HTML report want it.
struct Table;
struct CapturedTable {
  std::string json;       // empty when no JSON is written
  const Table *table;     // null when no listing, CSV or HTML is written
};
void set_table_capture(std::function<void(const CapturedTable &)> capture);  // empty: write
void write_captured_table(const Table &table, bool listing = true);  // to the listing, CSV and HTML
bool captured_table_wanted(bool listing);  // whether one of them takes it
// Listing texts the workers lay out themselves, a run at a time from a
// fresh state (ListingWriter::State): whether a listing is written, whether
// a run whose first table is first comes out so as here, and showing its
// text, bytes [from, to) of the file at fd, after which the listing stands
// at after (when given).
bool captured_listing_wanted();
bool captured_listing_fits(const Table &first);
void write_captured_listing(const Table &first, int fd, off_t from, off_t to,
                            const std::optional<ListingWriter::State> &after);
// Whether bytes more of JSON text would fill the JSON output's buffer, so
// that written they would be handed on at once.
bool captured_json_due(uint64_t bytes);
void write_captured_json(int fd, off_t from, off_t to);  // bytes [from, to) of the file at fd
// Sends the tables of instances the step left open (a worker's end of step).
void flush_open_tables(kav::host::Step &step);

}  // namespace kav::output
