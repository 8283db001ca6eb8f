// Joins the core with the other host subsystems: see wiring.hpp.
#include "host/run/wiring.hpp"

#include "host/core/services.hpp"
#include "host/data/datasets.hpp"
#include "host/output/destinations.hpp"
#include "host/program/program.hpp"

namespace kav::host {

KavHostVector *host_vector() {
  static KavHostVector vector =
      make_vector(kav::program::parser_services(), kav::data::data_services(), kav::output::output_services());
  return &vector;
}

namespace {

// "name=value ..." of the BY group the step's main input is in.
std::string by_group_text(const Step &step) {
  if (step.main_input == nullptr) return {};
  std::string text;
  for (const kav::data::ByValue &by : kav::data::current_by(step.main_input)) {
    if (!text.empty()) text += ' ';
    text += by.name + '=' + by.text.substr(0, by.text.find_last_not_of(' ') + 1);
  }
  return text;
}

}  // namespace

StepHooks output_hooks() {
  return {[](Step &step) {
            step.by_group_text = [&step] { return by_group_text(step); };
            kav::output::begin_step(step);
          },
          [](Step &step) { kav::output::end_step(step); }};
}

}  // namespace kav::host
