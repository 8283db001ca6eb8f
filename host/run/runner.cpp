// The step runner: see runner.hpp.
#include "host/core/runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cfenv>
#include <csignal>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

namespace kav::host {
namespace {

volatile std::sig_atomic_t g_signal = 0;
bool g_interruption_logged = false;

extern "C" void note_signal(int signal) { g_signal = signal; }

void log_interruption(const std::string &what_stops) {
  if (g_interruption_logged) return;
  g_interruption_logged = true;
  log_message(Severity::Error, std::nullopt, 0, fmt::format("The run was interrupted by {}: {}.", interruption_name(), what_stops));
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

int interruption_signal() { return g_signal; }

std::string interruption_name() {
  switch (g_signal) {
    case 0: return {};
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(g_signal);
  }
}

std::string interruption_note() {
  return fmt::format("The run was interrupted by {}: the tables above are all it produced.", interruption_name());
}

void stop_step_if_interrupted() {
  if (g_signal == 0 || !in_step()) return;
  log_interruption("the step ends before its next BY group, and no later step runs");
  end_current_step(kHostFailureCode);
}

bool valid_libref(const std::string &ref) {
  if (ref.empty() || ref.size() > kMaxLibrefLength) return false;
  if (!std::isalpha(static_cast<unsigned char>(ref[0])) && ref[0] != '_') return false;
  return std::all_of(ref.begin(), ref.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

namespace {

bool apply_libname(const kav::program::ProgramItem &item, Settings &settings) {
  if (item.values.empty()) return false;
  const auto &[ref, dir] = item.values.front();
  std::string where = fmt::format(" (line {})", item.line);
  if (!valid_libref(ref)) {
    log_message(Severity::Error, std::nullopt, 0,
                fmt::format("The libref \"{}\" is not a valid name{}: {}; the LIBNAME statement is ignored.", ref, where,
                            kLibrefRule));
    return false;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    log_message(Severity::Error, std::nullopt, 0,
                fmt::format("The directory \"{}\" of libref {} does not exist{}; the LIBNAME statement is ignored.",
                            dir, upper(ref), where));
    return false;
  }
  settings.libraries[upper(ref)] = dir;
  log_message(Severity::Note, std::nullopt, 0, fmt::format("Libref {} refers to the directory \"{}\".", upper(ref), dir));
  return true;
}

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
    log_message(Severity::Error, std::nullopt, 0, "Out of memory; the step ends.");
    return kHostFailureCode;
  } catch (const std::exception &e) {
    log_message(Severity::Error, std::nullopt, 0, fmt::format("The host failed during the step: {}", e.what()));
    return kHostFailureCode;
  } catch (...) {
    log_message(Severity::Error, std::nullopt, 0, "The host failed during the step.");
    return kHostFailureCode;
  }
  log_message(Severity::Error, std::nullopt, 0, "The procedure returned without a return code; the step failed.");
  return kNoReturnCode;
}

}  // namespace

int32_t run_step(Step &step, MainRoutine main, const StepHooks &hooks) {
  if (hooks.begin) hooks.begin(step);
  std::fenv_t environment;
  std::fegetenv(&environment);
  int32_t rc = call_main(main);
  std::fesetenv(&environment);
  if (WorkerChannel *worker = worker_channel()) worker->step_ended(step, rc);
  step.return_code = rc;
  log_message(Severity::Note, std::nullopt, 0, fmt::format("The {} step ended with return code {}.", step.procedure(), rc));
  if (hooks.end) hooks.end(step);
  return rc;
}

void run_items(const std::vector<kav::program::ProgramItem> &items, Settings &settings, MainRoutine main,
               const StepHooks &hooks, RunSummary &summary) {
  using Kind = kav::program::ProgramItem::Kind;
  for (const auto &item : items) {
    if (g_signal != 0) break;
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
        Step step(settings, upper(item.procedure), item.text, item.line);
        step.sequence = ++summary.steps;
        step.last_line = item.last_line;
        record(summary, run_step(step, main, hooks));
        break;
      }
    }
  }
  if (g_signal != 0) {
    log_interruption("no later step runs");
    summary.signal = g_signal;
  }
}

}  // namespace kav::host
