// Running a program: host statements in order, each step through the module.
//
// A step runs inside its own Step (pools, task, messages).  The main routine
// ends the step through host_end_step, which throws StepEnded; the runner
// catches it, records the code and goes on with the next item.  Whatever
// else escapes the module (an exhausted heap, a host service failing with an
// exception) is logged as an ERROR and gives the step a host failure code;
// a main routine that returns without ending the step gets an ERROR and
// kNoReturnCode.  The floating-point environment is restored after every
// step, so a step can leave no trap enabled behind it.  Every step ends with
// a NOTE giving its return code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/core/interruptions.hpp"
#include "host/core/module_loader.hpp"
#include "host/core/step.hpp"
#include "host/program/program.hpp"

namespace kav::host {

// Called around every step the runner runs (the output destinations).
struct StepHooks {
  std::function<void(Step &)> begin;  // before the main routine
  std::function<void(Step &)> end;    // after it, also when the step failed
};

// What the run met, for the exit status.
struct RunSummary {
  int steps = 0;                  // steps run
  bool error = false;             // a step ended in error, or a host statement failed
  bool group_skipped = false;     // a step ended with 108 or 112
  int signal = 0;                 // the signal that stopped the run, or 0
  // 0, 1 (a BY group skipped, no error), 2 (an error), or 128 plus the
  // signal that stopped the run (130 for SIGINT, 143 for SIGTERM).
  int exit_status() const { return signal ? 128 + signal : error ? 2 : (group_skipped ? 1 : 0); }
};

// Runs main for step and returns the step's return code (also stored in
// step.return_code).  hooks may be empty.
int32_t run_step(Step &step, MainRoutine main, const StepHooks &hooks);

// Runs the items of a program in order, applying LIBNAME and OPTIONS to
// settings as they are met.  main may be null when no module is loaded: each
// step then fails with an ERROR.
void run_items(const std::vector<kav::program::ProgramItem> &items, Settings &settings, MainRoutine main,
               const StepHooks &hooks, RunSummary &summary);

}  // namespace kav::host
