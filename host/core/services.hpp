// The service vector the host gives the module.
//
// Six tables are the core's own (step control and messages, the task, memory,
// texts, trees, the sweep); the parser, data and output tables come from the
// other host subsystems and are passed in, so the core can be assembled and
// tested with any tables in their place.  A null table is replaced by one whose
// every service logs an ERROR naming the missing service and ends the step, so
// a host built without a subsystem fails clearly instead of crashing.
#pragma once

#include <cstdint>
#include <string>

#include "kavpools/kavpools.h"

namespace kav::host {

KavHostVector make_vector(const KavParserServices *parser, const KavDataServices *data,
                          const KavOutputServices *output);

// The core's own tables, for tests that build a vector of their own.
const KavStepServices *step_services();
const KavTaskServices *task_services();
const KavMemoryServices *memory_services();
const KavTextServices *text_services();
const KavTreeServices *tree_services();
const KavMatrixServices *matrix_services();

// Return code of a step that called a service this host does not have.
inline constexpr int32_t kMissingServiceCode = 2;

// Whether a status from the output services is one the host tolerates
// (bits 11-21 equal 0x3F and the low 11 bits equal 53).
bool status_tolerated(int32_t status);

}  // namespace kav::host
