// The first thing every step of the procedure does: make the procedure
// context record, attach it to the running task, hand the host its context
// handles, and read the SYN and SEM parser debug flags from the host's DEBUG
// setting.
#pragma once

#include "kavpools/kavpools.h"

namespace kav::shell {

// Allocates and attaches the step's 400-byte context record (zero-filled,
// from the task pool) and sets its host values and debug flags.
void initialise_procedure();

// The context record attached to the running task by initialise_procedure
// (null before it ran in this step).
KavProcContext *procedure_context();

// The DEBUG words the flags come from: "SYN" and "SEM" anywhere in the
// setting, compared after upper-casing.
inline constexpr char kDebugSyntax[] = "SYN";
inline constexpr char kDebugSemantics[] = "SEM";

}  // namespace kav::shell
