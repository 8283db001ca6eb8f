// Joins the core with the other host subsystems: see wiring.hpp.
#include "host/core/wiring.hpp"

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

StepHooks output_hooks() {
  return {[](Step &step) { kav::output::begin_step(step); }, [](Step &step) { kav::output::end_step(step); }};
}

}  // namespace kav::host
