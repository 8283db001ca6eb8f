// The step runner: see runner.hpp.
#include "host/run/runner.hpp"

#include <fmt/format.h>

#include <cfenv>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "host/core/names.hpp"

namespace kav::host {
namespace {

// Returns false for an item with no pair, a bad libref or a directory that is not there, leaving
// settings untouched; run_items turns that false into the run's error flag.
bool apply_libname(const kav::program::ProgramItem &item, Settings &settings) {
  if (item.values.empty()) return false;
  const auto &[ref, dir] = item.values.front();
  std::string where = fmt::format(" (line {})", item.line);
  if (!valid_name(ref)) {
    log_message(Severity::Error, std::nullopt, 0,
                fmt::format("The libref \"{}\" is not a valid name{}: {}; the LIBNAME statement is ignored.", ref, where,
                            kLibrefRule));
    return false;
  }
  // With an error_code the check does not throw: a path that cannot be examined counts as no
  // directory and gets the message below.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    log_message(Severity::Error, std::nullopt, 0,
                fmt::format("The directory \"{}\" of libref {} does not exist{}; the LIBNAME statement is ignored.",
                            dir, upper(ref), where));
    return false;
  }
  // Keyed in upper case, so a later LIBNAME for the same libref in another case replaces the
  // directory.
  settings.libraries[upper(ref)] = dir;
  log_message(Severity::Note, std::nullopt, 0, fmt::format("Libref {} refers to the directory \"{}\".", upper(ref), dir));
  return true;
}

// An unknown name only warns and leaves the exit status alone. A name given without '=' arrives
// with an empty value, so OPTIONS DEBUG; stores empty text.
void apply_options(const kav::program::ProgramItem &item, Settings &settings) {
  for (const auto &[name, value] : item.values) {
    std::string key = upper(name);
    if (key == "DEBUG") {
      settings.debug = value;
    } else if (key == "_LAST_") {
      settings.last_dataset = value;
    } else {
      log_message(Severity::Warning, std::nullopt, 0,
                  fmt::format("The option {} (line {}) is not known to this host; it is ignored.", name, item.line));
    }
  }
}

// Flags are only ever set here, so a later good step cannot hide an earlier failure. Code 4 leaves
// the summary as it is, 108 and 112 mark a skipped group, and any other nonzero code is an error.
void record(RunSummary &summary, int32_t rc) {
  if (rc == 0 || rc == KAV_RC_WARNING) return;
  if (rc == KAV_RC_GROUP_FAULT || rc == KAV_RC_TOO_FEW_IMPUTATIONS) {
    summary.group_skipped = true;
  } else {
    summary.error = true;
  }
}

// Calls main and turns every way out of it into a return code.
int32_t call_main(MainRoutine main) {
  try {
    main();
  } catch (const StepEnded &ended) {
    return ended.code;
  } catch (const std::bad_alloc &) {
    // This handler has to precede the std::exception one, the base class of bad_alloc, or memory
    // exhaustion would get the general message.
    log_message(Severity::Error, std::nullopt, 0, "Out of memory; the step ends.");
    return kHostFailureCode;
  } catch (const std::exception &e) {
    log_message(Severity::Error, std::nullopt, 0, fmt::format("The host failed during the step: {}", e.what()));
    return kHostFailureCode;
  } catch (...) {
    log_message(Severity::Error, std::nullopt, 0, "The host failed during the step.");
    return kHostFailureCode;
  }
  // Reached only when main returns normally, since each handler above returns.
  log_message(Severity::Error, std::nullopt, 0, "The procedure returned without a return code; the step failed.");
  return kNoReturnCode;
}

}  // namespace

int32_t run_step(Step &step, MainRoutine main, const StepHooks &hooks) {
  if (hooks.begin) hooks.begin(step);
  std::fenv_t environment;
  // Saved after the begin hook and restored right after main, so the worker report, the NOTE and
  // the end hook run in the host's own floating-point environment.
  std::fegetenv(&environment);
  int32_t rc = call_main(main);
  std::fesetenv(&environment);
  if (WorkerChannel *worker = worker_channel()) worker->step_ended(step, rc);
  // Stored before the end hook runs, so the hook can read the code from the step.
  step.return_code = rc;
  log_message(Severity::Note, std::nullopt, 0, fmt::format("The {} step ended with return code {}.", step.procedure(), rc));
  if (hooks.end) hooks.end(step);
  return rc;
}

void run_items(const std::vector<kav::program::ProgramItem> &items, Settings &settings, MainRoutine main,
               const StepHooks &hooks, RunSummary &summary) {
  using Kind = kav::program::ProgramItem::Kind;
  for (const auto &item : items) {
    // Looked at between items only; a step already running is not cut short here.
    if (interruption_signal() != 0) break;
    switch (item.kind) {
      case Kind::Libname:
        if (!apply_libname(item, settings)) summary.error = true;
        break;
      case Kind::Options:
        apply_options(item, settings);
        break;
      case Kind::Error:
        log_message(Severity::Error, std::nullopt, 0, item.error);
        summary.error = true;
        break;
      case Kind::Step: {
        if (upper(item.procedure) != "POOLSTATS") {
          log_message(Severity::Error, std::nullopt, 0,
                      item.procedure.empty()
                          ? fmt::format("PROC (line {}) names no procedure; the step is skipped.", item.line)
                          : fmt::format("Procedure {} (line {}) is not known; the step is skipped.", item.procedure,
                                        item.line));
          summary.error = true;
          break;
        }
        if (main == nullptr) {
          log_message(Severity::Error, std::nullopt, 0, "No procedure module is loaded; the step is skipped.");
          summary.error = true;
          break;
        }
        // Built from settings as the items before it left them, so a LIBNAME further down does not
        // reach this step.
        Step step(settings, upper(item.procedure), item.text, item.line);
        // Skipped steps broke out above and take no number: with an unknown procedure first, the
        // next step gets sequence 1.
        step.sequence = ++summary.steps;
        step.last_line = item.last_line;
        record(summary, run_step(step, main, hooks));
        break;
      }
    }
  }
  // Tested again after the loop to catch a signal that came during the last item. Signal 2 then
  // gives exit status 130, even when error is set.
  if (interruption_signal() != 0) {
    log_interruption("no later step runs");
    summary.signal = interruption_signal();
  }
}

}  // namespace kav::host
