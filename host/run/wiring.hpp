// The host as the poolstats command assembles it: the core's service tables
// joined with the parser, data-set and output subsystems, and the output
// destinations called around every step.
#pragma once

#include "host/run/runner.hpp"
#include "kavpools/kavpools.h"

namespace kav::host {

// The complete service vector, in static storage (the module keeps its address).
KavHostVector *host_vector();

// begin_step/end_step of the output destinations; begin also lets the
// step name its current BY group in the module's warnings and errors.
StepHooks output_hooks();

}  // namespace kav::host
