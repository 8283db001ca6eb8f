// Stopping a run on a signal: cleanly on SIGINT or SIGTERM, at once on the rest.
#pragma once

#include <string>

namespace kav::host {

// SIGINT and SIGTERM stop the run cleanly.  The handler only notes the
// signal; the data layer ends the running step before its next BY group
// (stop_step_if_interrupted) and run_items runs no further item, so the
// outputs are completed as after any failed step.  A second signal ends the
// process at once, as SIGHUP and SIGPIPE do (unless they were ignored when
// the run began): first the scratch files are removed, then the signal
// ends the process as it would have.
void catch_interruptions();
// In a worker process of a parallel step: every SIGINT and SIGTERM is only
// noted (it gets one from the terminal and one passed on), and the scratch
// files are the coordinator's to remove.
void note_every_interruption();
// Files that a signal ending the process removes, such as an output's new
// file beside its target, from when they are made until they are renamed or
// removed.  path must stay as it is while registered.  Beyond 256 files at
// once, the others are left where they are.
void register_scratch_file(const char *path);
void forget_scratch_file(const char *path);
int interruption_signal();          // the signal caught, or 0
std::string interruption_name();    // "SIGINT", "SIGTERM", or empty
std::string interruption_note();    // the sentence the listing and the log end with
// The ERROR that says a signal stopped the run and what it stops; logged
// once per run, by whichever part of the run meets the signal first.
void log_interruption(const std::string &what_stops);
// Whether this process has logged it; and, in the coordinator of a parallel
// step (host/jobs), that a worker's log of it has been written here.
bool interruption_logged();
void note_interruption_logged();
// In a step, after a signal: an ERROR, and the step ends.
void stop_step_if_interrupted();

}  // namespace kav::host
