// Fuzzes the data-set reader with arbitrary file contents.
//
// The input is typed as a CSV file; when it opens, every record is scanned
// again and must agree with the layout (field counts, numeric columns hold
// only numbers or missing values, no value longer than its column), and the
// data set is walked in BY groups of its first variable, rewinding each
// group once and binding every variable as a double or as formatted text.
// A crash, hang, sanitizer report or broken agreement is a fault; an
// unsorted file ends the step, which is fine.
#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/step.hpp"
#include "host/data/csv.hpp"
#include "host/data/dataset.hpp"
#include "host/data/datasets.hpp"
#include "host/data/values.hpp"

namespace {

using namespace kav;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_against_layout(const data::Layout &layout, const char *begin, const char *end) {
  data::Scanner scanner(begin, end);
  scanner.seek(layout.data_start);
  std::vector<data::Field> fields;
  data::CsvProblem problem;
  while (scanner.next(fields, problem)) {
    check(fields.size() == layout.variables.size());
    for (size_t c = 0; c < fields.size(); ++c) {
      const data::Variable &v = layout.variables[c];
      data::FieldKind kind = data::classify_field(fields[c].raw());
      if (v.numeric) {
        check(!fields[c].escaped && kind != data::FieldKind::Text);
        check(data::is_missing(data::field_number(fields[c].raw())) == (kind == data::FieldKind::Missing));
      } else {
        check(data::value_length(fields[c]) <= static_cast<size_t>(v.length));
      }
    }
  }
  check(problem.fault == data::CsvFault::None);
}

void walk(KavDataSet *ds) {
  const KavDataServices &svc = *data::data_services();
  int32_t count = 0;
  svc.ds_info(ds, KAV_DS_VAR_COUNT, &count);
  std::vector<double> numbers(static_cast<size_t>(count));
  std::vector<char> texts(static_cast<size_t>(count) * KAV_BIND_TEXT32);
  KavBinding *binding = nullptr;
  svc.bind_begin(ds, 2 * count, &binding);
  for (int32_t v = 1; v <= count; ++v) {
    svc.bind_var(binding, v, 0, &numbers[static_cast<size_t>(v - 1)], KAV_BIND_DOUBLE, KAV_BIND_STORED, 0, 0);
    svc.bind_var(binding, v, 0, &texts[static_cast<size_t>(v - 1) * KAV_BIND_TEXT32], KAV_BIND_TEXT32,
                 KAV_BIND_FORMATTED, 0, 0);
  }
  svc.bind_end(binding);
  // An empty header name (R's row-name column) is no name a BY statement can give.
  auto named = std::find_if(ds->variables.begin(), ds->variables.end(),
                            [](const auto &v) { return !v.name.empty(); });
  if (named == ds->variables.end()) return;
  check(data::set_by(ds, {{named->name, false}}, false));
  int32_t status = 0;
  while (svc.by_next(ds) > 0) {
    for (int pass = 0; pass < 2; ++pass) {
      while (svc.read_next(ds, &status) == 1) check(svc.bind_fetch(binding, 0) == 0);
      check(status == 0);
      check(svc.by_rewind(ds, KAV_BY_REWIND_GROUP) == 0);
    }
    (void)data::current_by(ds);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *begin = reinterpret_cast<const char *>(data);
  data::MappedFile view;
  view.view(begin, size);
  data::Layout layout;
  std::string error;
  const bool well_formed = data::scan_layout(view, layout, error);
  // Typed by threads, the same bytes give the same columns and the same fault.
  data::Layout threaded;
  std::string threaded_error;
  check(data::scan_layout(view, threaded, threaded_error, 3) == well_formed && threaded_error == error);
  check(threaded.variables.size() == layout.variables.size() && threaded.cell_notes.size() == layout.cell_notes.size());
  for (size_t c = 0; c < layout.variables.size(); ++c)
    check(threaded.variables[c].numeric == layout.variables[c].numeric &&
          threaded.variables[c].length == layout.variables[c].length);
  if (!well_formed) return 0;
  check_against_layout(layout, begin, begin + size);

  // The same bytes as a file, opened and walked through the data services.
  static int fd = memfd_create("kav_fuzz_csv", 0);
  check(fd >= 0 && ftruncate(fd, 0) == 0);
  check(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  static std::ostringstream discarded;  // the log of bad inputs is noise here
  discarded.str("");
  host::set_log_stream(&discarded);
  host::Settings settings;
  host::Step step(settings, "POOLSTATS", "", 1);
  data::DataSetName name;
  name.quoted = true;
  name.path = "/proc/self/fd/" + std::to_string(fd);
  KavDataSet *ds = data::open_dataset(name);
  check(ds != nullptr);
  try {
    walk(ds);
  } catch (const host::StepEnded &) {  // an unsorted file ends the step
  }
  return 0;
}
