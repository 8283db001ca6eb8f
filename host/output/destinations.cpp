// The destinations of a run and the output services of the service vector.
//
// One fan-out sink hands every finished table to the listing, the JSON, the
// CSV and the HTML writers that the command line asked for.  A step gets its own
// Session of output objects at begin_step; at end_step, instances the module
// left open (a step that failed mid-table) are flushed, then the step's
// messages and return code complete its JSON entry.
#include "host/output/destinations.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "host/core/files.hpp"
#include "host/core/interruptions.hpp"
#include "host/data/dataset.hpp"
#include "host/data/datasets.hpp"
#include "host/output/csv_writer.hpp"
#include "host/output/html_writer.hpp"
#include "host/output/json_writer.hpp"
#include "host/output/labels.hpp"
#include "host/output/listing.hpp"
#include "host/output/objects.hpp"
#include "host/output/output_file.hpp"

namespace kav::output {

namespace {

struct Destinations : TableSink {
  std::unique_ptr<OutputFile> log_file;
  std::unique_ptr<OutputFile> listing_file;
  std::unique_ptr<OutputFile> json_file;
  std::unique_ptr<OutputFile> html_file;
  std::unique_ptr<ListingWriter> listing;
  std::unique_ptr<JsonWriter> json;
  std::unique_ptr<CsvWriter> csv;
  std::unique_ptr<HtmlWriter> html;

  std::function<void(const CapturedTable &)> capture;

  bool wants_tables() const override { return listing || json || csv || html; }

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

  void write_table(const Table &t, bool to_listing) {
    if (listing && to_listing) listing->table(t);
    if (csv) csv->table(t);
    if (html) html->table(t);
  }

  // The whole-file destinations, for comparing them with inputs.
  std::vector<std::unique_ptr<OutputFile> *> files() { return {&log_file, &listing_file, &json_file, &html_file}; }

  void refuse(const host::FileIdentity &input, const std::string &description) {
    for (std::unique_ptr<OutputFile> *file : files()) {
      if (!*file || !(*file)->replacing() || !host::same_file((*file)->identity(), input)) continue;
      OutputFile &f = **file;
      if (&f == log_file.get()) host::set_log_stream(nullptr);
      host::log_message(host::Severity::Error, std::nullopt, 0,
                        fmt::format("The {} {} is {}, which this run reads; nothing is written to it.",
                                    f.what(), f.shown(), description));
      f.discard();
      if (&f == listing_file.get()) listing.reset();
      if (&f == json_file.get()) json.reset();
      if (&f == html_file.get()) html.reset();
      file->reset();
    }
    if (csv) csv->refuse(input, description);
  }

  bool is_destination(const host::FileIdentity &file) {
    for (std::unique_ptr<OutputFile> *f : files())
      if (*f && host::same_file((*f)->identity(), file)) return true;
    return false;
  }
};

std::unique_ptr<Destinations> g_destinations;

// The step's output objects, kept with the step.
struct StepOutput : kav::host::Step::Extension {
  explicit StepOutput(TableSink &sink) : session(sink) {}
  Session session;
};

// The BY values of the main input's current group, made once per group
// (every table of a group asks for them).
struct LastBy {
  std::vector<kav::data::KeyValue> key;
  std::vector<kav::data::ByValue> values;
  bool known = false;

  static bool same(const std::vector<kav::data::KeyValue> &a, const std::vector<kav::data::KeyValue> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
      return std::bit_cast<uint64_t>(x.number) == std::bit_cast<uint64_t>(y.number) && x.text == y.text;
    });
  }
  const std::vector<kav::data::ByValue> &of(KavDataSet *ds) {
    static const std::vector<kav::data::ByValue> none;
    if (!ds || !ds->in_group()) return none;
    if (!known || !same(ds->group_key(), key)) {
      kav::data::current_by(ds, values);
      key = ds->group_key();
      known = true;
    }
    return values;
  }
};

// A step run without open_destinations gets destinations that write nothing.
Destinations &destinations() {
  if (!g_destinations) g_destinations = std::make_unique<Destinations>();
  return *g_destinations;
}

// A destination as the command line gives it, for comparing.
struct Named {
  std::string option;           // "--json out.json"
  host::FileIdentity file;
  bool standard = false;        // standard output or error by default
};

std::vector<Named> named_destinations(const DestinationOptions &options) {
  std::vector<Named> out;
  auto add = [&](const std::string &option, const std::optional<std::filesystem::path> &path,
                 const std::string &standard) {
    const int stream = standard == "standard error" ? STDERR_FILENO : STDOUT_FILENO;
    if (path && *path != "-") {
      out.push_back({option + " " + path->string(), host::identify(*path), false});
    } else {
      out.push_back({"the " + option.substr(2) + " on " + standard, host::identify_descriptor(stream), true});
    }
  };
  add("--log", options.log_file, "standard error");
  if (options.listing) add("--listing", options.listing_file, "standard output");
  if (options.json_file) add("--json", options.json_file, "standard output");
  if (options.html_file) add("--html", options.html_file, "standard output");
  return out;
}

}  // namespace

std::string destination_conflict(const DestinationOptions &options) {
  const std::vector<Named> named = named_destinations(options);
  const host::FileIdentity null_device = host::identify("/dev/null");
  for (size_t i = 0; i < named.size(); ++i) {
    const Named &a = named[i];
    if (a.file.exists && host::same_file(a.file, null_device)) continue;  // takes anything, any number of times
    if (!a.standard) {
      if (const std::string *input = host::recorded_input(a.file))
        return fmt::format("{} is {}; an output never replaces an input of the run", a.option, *input);
    }
    for (size_t j = 0; j < i; ++j) {
      const Named &b = named[j];
      if ((a.standard && b.standard) || !host::same_file(a.file, b.file)) continue;
      return fmt::format("{} and {} are one file; give each destination its own", b.option, a.option);
    }
  }
  return {};
}

bool open_destinations(const DestinationOptions &options) {
  finish();
  g_destinations = std::make_unique<Destinations>();
  Destinations &d = *g_destinations;
  if (options.log_file) {
    d.log_file = OutputFile::open(*options.log_file, "log file");
    if (!d.log_file) return false;
    d.log_file->report_with([](const std::string &text) {
      host::set_log_stream(nullptr);  // the rest of the log goes to standard error
      host::log_message(host::Severity::Error, std::nullopt, 0, text);
    });
    host::set_log_stream(&d.log_file->stream());
  }
  if (options.listing) {
    d.listing_file = OutputFile::open(options.listing_file.value_or("-"), options.listing_file ? "listing file" : "listing");
    if (d.listing_file) d.listing = std::make_unique<ListingWriter>(d.listing_file->stream());
  }
  if (options.json_file) {
    d.json_file = OutputFile::open(*options.json_file, "JSON output file");
    if (d.json_file) d.json = std::make_unique<JsonWriter>(*d.json_file, options.module_release);
  }
  if (options.csv_dir) {
    d.csv = std::make_unique<CsvWriter>(*options.csv_dir,
                                        [&d](const host::FileIdentity &file) { return d.is_destination(file); });
  }
  if (options.html_file) {
    d.html_file = OutputFile::open(*options.html_file, "HTML report");
    if (d.html_file) d.html = std::make_unique<HtmlWriter>(*d.html_file);
  }
  host::watch_inputs([&d](const host::FileIdentity &input, const std::string &description) {
    d.refuse(input, description);
  });
  return true;
}

void begin_step(kav::host::Step &step) {
  Destinations &d = destinations();
  auto state = std::make_unique<StepOutput>(d);
  Session &session = state->session;
  session.step_number = step.sequence;
  session.by_values = [&step, last = std::make_shared<LastBy>()]() -> const std::vector<kav::data::ByValue> & {
    return last->of(step.main_input);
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

void write_captured_table(const Table &table, bool listing) { destinations().write_table(table, listing); }

bool captured_table_wanted(bool listing) {
  return g_destinations && ((listing && g_destinations->listing) || g_destinations->csv || g_destinations->html);
}

// Only for a listing written as its buffer fills: one that gets each table
// at once shows it between the messages before and after it (on a terminal,
// in one file with the log) and fails at the table a serial run fails at, as
// the coordinator writes them when it lays out the tables itself.
bool captured_listing_wanted() {
  return g_destinations && g_destinations->listing && !g_destinations->listing_file->written_at_each_flush();
}

bool captured_listing_fits(const Table &first) {
  return g_destinations && g_destinations->listing && g_destinations->listing->fits_fresh(first);
}

void write_captured_listing(const Table &first, int fd, off_t from, off_t to,
                            const std::optional<ListingWriter::State> &after) {
  Destinations &d = destinations();
  if (!d.listing) return;
  d.listing->title_before(first);
  d.listing_file->append_file(fd, from, to);
  if (after) d.listing->set_state(*after);
}

bool captured_json_due(uint64_t bytes) {
  return g_destinations && g_destinations->json && g_destinations->json_file->fills_buffer_with(bytes);
}

void write_captured_json(int fd, off_t from, off_t to) {
  if (g_destinations && g_destinations->json) g_destinations->json->tables_from(fd, from, to);
}

void flush_open_tables(kav::host::Step &step) {
  if (auto *state = dynamic_cast<StepOutput *>(step.output_state.get())) state->session.flush_open_instances();
}

void finish() {
  if (!g_destinations) return;
  Destinations &d = *g_destinations;
  host::watch_inputs(nullptr);
  const std::string interruption = host::interruption_name();
  if (d.listing && !interruption.empty()) d.listing->note(host::interruption_note());
  if (d.json) d.json->finish(interruption);
  if (d.csv) d.csv->finish();
  if (d.html) d.html->finish(interruption);
  if (d.json_file) d.json_file->commit();
  if (d.html_file) d.html_file->commit();
  if (d.listing_file) d.listing_file->commit();
  if (d.log_file) {
    d.log_file->commit();
    host::set_log_stream(nullptr);
  }
  // Only now: the CSV record keeps the files of earlier runs that this one read.
  host::forget_inputs();  // the next run (in tests and fuzzing, the same process) reads its own
  g_destinations.reset();
}

const KavOutputServices *output_services() {
  static const KavOutputServices services = {
      open_root, service_rpx_name, service_label_text, service_label_from_message, invoke,
  };
  return &services;
}

}  // namespace kav::output
