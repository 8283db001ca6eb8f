// The destinations of a run and the output services of the service vector.
//
// One fan-out sink hands every finished table to the listing, the JSON, the
// CSV and the HTML writers that the command line asked for.  A step gets its own
// Session of output objects at begin_step; at end_step, instances the module
// left open (a step that failed mid-table) are flushed, then the step's
// messages and return code complete its JSON entry.
#include "host/output/destinations.hpp"

#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "host/data/datasets.hpp"
#include "host/output/csv_writer.hpp"
#include "host/output/html_writer.hpp"
#include "host/output/json_writer.hpp"
#include "host/output/labels.hpp"
#include "host/output/listing.hpp"
#include "host/output/objects.hpp"

namespace kav::output {

namespace {

struct Destinations : TableSink {
  std::unique_ptr<std::ofstream> listing_file;
  std::unique_ptr<ListingWriter> listing;
  std::unique_ptr<JsonWriter> json;
  std::unique_ptr<CsvWriter> csv;
  std::unique_ptr<HtmlWriter> html;

  std::function<void(const CapturedTable &)> capture;

  void table(const Table &t) override {
    if (capture) {
      capture(CapturedTable{json ? table_json(t) : std::string(), listing || csv || html ? &t : nullptr});
      return;
    }
    if (listing) listing->table(t);
    if (json) json->table(t);
    if (csv) csv->table(t);
    if (html) html->table(t);
  }

  void write(const CapturedTable &captured) {
    if (captured.table && listing) listing->table(*captured.table);
    if (json) json->table_text(captured.json);
    if (captured.table && csv) csv->table(*captured.table);
    if (captured.table && html) html->table(*captured.table);
  }
};

std::unique_ptr<Destinations> g_destinations;

// The step's output objects, kept with the step.
struct StepOutput : kav::host::Step::Extension {
  explicit StepOutput(TableSink &sink) : session(sink) {}
  Session session;
};

// A step run without open_destinations gets destinations that write nothing.
Destinations &destinations() {
  if (!g_destinations) g_destinations = std::make_unique<Destinations>();
  return *g_destinations;
}

}  // namespace

void open_destinations(const DestinationOptions &options) {
  finish();
  g_destinations = std::make_unique<Destinations>();
  Destinations &d = *g_destinations;
  if (options.listing) {
    if (options.listing_file) {
      d.listing_file = std::make_unique<std::ofstream>(*options.listing_file, std::ios::binary | std::ios::trunc);
      if (!*d.listing_file) {
        kav::host::log_message(kav::host::Severity::Error, std::nullopt, 0,
                               fmt::format("The listing file {} cannot be opened for writing; no listing is written.",
                                           options.listing_file->string()));
      } else {
        d.listing = std::make_unique<ListingWriter>(*d.listing_file);
      }
    } else {
      d.listing = std::make_unique<ListingWriter>(std::cout);
    }
  }
  if (options.json_file) d.json = std::make_unique<JsonWriter>(*options.json_file);
  if (options.csv_dir) d.csv = std::make_unique<CsvWriter>(*options.csv_dir);
  if (options.html_file) d.html = std::make_unique<HtmlWriter>(*options.html_file);
}

void begin_step(kav::host::Step &step) {
  Destinations &d = destinations();
  auto state = std::make_unique<StepOutput>(d);
  Session &session = state->session;
  session.by_values = [&step]() {
    return step.main_input ? kav::data::current_by(step.main_input) : std::vector<kav::data::ByValue>{};
  };
  step.output_state = std::move(state);
  set_current_session(&session);
  if (d.listing) d.listing->begin_step();
  if (d.json) d.json->begin_step(step);
  if (d.html) d.html->begin_step(step);
}

void end_step(kav::host::Step &step) {
  if (auto *state = dynamic_cast<StepOutput *>(step.output_state.get())) {
    state->session.flush_open_instances();
    if (current_session() == &state->session) set_current_session(nullptr);
  }
  if (g_destinations && g_destinations->json) g_destinations->json->end_step(step);
  if (g_destinations && g_destinations->html) g_destinations->html->end_step(step);
}

void set_table_capture(std::function<void(const CapturedTable &)> capture) {
  destinations().capture = std::move(capture);
}

void write_captured(const CapturedTable &captured) { destinations().write(captured); }

void flush_open_tables(kav::host::Step &step) {
  if (auto *state = dynamic_cast<StepOutput *>(step.output_state.get())) state->session.flush_open_instances();
}

void finish() {
  if (!g_destinations) return;
  if (g_destinations->json) g_destinations->json->finish();
  if (g_destinations->csv) g_destinations->csv->finish();
  if (g_destinations->html) g_destinations->html->finish();
  if (g_destinations->listing_file) g_destinations->listing_file->flush();
  std::cout.flush();
}

const KavOutputServices *output_services() {
  static const KavOutputServices services = {
      open_root, service_rpx_name, service_label_text, service_label_from_message, invoke,
  };
  return &services;
}

}  // namespace kav::output
