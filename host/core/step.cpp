// The step hub: the current Step, its pools and task, and the log.
//
// One Step exists at a time (the module runs one step after another on one
// thread).  The service functions of the vector find it through
// current_step(); a service called outside a step is a host fault and ends
// nothing but reports itself.  The log writes each message as one line,
// "NOTE: ", "WARNING: " or "ERROR: " and the text, and keeps a copy with the
// running step so the JSON destination can list the step's messages.
#include "host/core/step.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "host/core/pool.hpp"

namespace kav::host {

struct Step::Pools {
  Pool task_pool{true};
  std::vector<std::unique_ptr<Pool>> step_pools;
  KavTaskProcRecord proc_record{};  // its context is set by the module
  KavTask task{};
};

namespace {

Step *g_current = nullptr;
std::ostream *g_log = nullptr;
WorkerChannel *g_worker = nullptr;

// Progress line state: shown only when standard error is a terminal.
struct Progress {
  bool shown = false;     // a progress line is on the screen now
  long groups = 0;        // BY groups begun in the current step
  std::chrono::steady_clock::time_point last{};
};
Progress g_progress;
long g_errors_logged = 0;

std::ostream &log_stream() { return g_log != nullptr ? *g_log : std::cerr; }
// The progress line belongs to the terminal whether or not the log goes there.
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
bool log_is_terminal() { return g_log == nullptr && stderr_is_terminal(); }

void clear_progress() {
  if (!g_progress.shown) return;
  std::fputs("\r\033[K", stderr);
  g_progress.shown = false;
}

const char *prefix(Severity severity) {
  switch (severity) {
    case Severity::Note: return "NOTE: ";
    case Severity::Warning: return "WARNING: ";
    case Severity::Error: return "ERROR: ";
  }
  return "NOTE: ";
}

}  // namespace

Step::Step(Settings &settings, std::string procedure, std::string text, int first_line)
    : settings_(settings),
      procedure_(std::move(procedure)),
      text_(std::move(text)),
      first_line_(first_line),
      pools_(std::make_unique<Pools>()) {
  pools_->task.pool = pools_->task_pool.raw();
  pools_->task.proc = &pools_->proc_record;
  g_current = this;
  g_progress.groups = 0;
}

Step::~Step() {
  clear_progress();
  if (g_current == this) g_current = nullptr;
}

KavMemPool *Step::create_pool(bool zero_fill_default) {
  pools_->step_pools.push_back(std::make_unique<Pool>(zero_fill_default));
  return pools_->step_pools.back()->raw();
}

KavMemPool *Step::task_pool() { return pools_->task_pool.raw(); }

KavTask *Step::task() { return &pools_->task; }

Step &current_step() { return *g_current; }
bool in_step() { return g_current != nullptr; }

void log_message(Severity severity, std::optional<int32_t> set, int32_t number, const std::string &text) {
  if (g_worker) return g_worker->message({set, number, severity, text});
  if (log_is_terminal()) clear_progress();
  if (severity == Severity::Error) ++g_errors_logged;
  log_stream() << prefix(severity) << text << '\n';
  log_stream().flush();
  if (in_step()) current_step().messages.push_back({set, number, severity, text});
}

long errors_logged() { return g_errors_logged; }

void end_current_step(int32_t code) { throw StepEnded{code}; }

void set_log_stream(std::ostream *out) { g_log = out; }

void set_worker_channel(WorkerChannel *channel) { g_worker = channel; }
WorkerChannel *worker_channel() { return g_worker; }

void note_by_group() {
  if (g_worker) return g_worker->group_begun();
  ++g_progress.groups;
  if (!stderr_is_terminal()) return;
  auto now = std::chrono::steady_clock::now();
  if (g_progress.shown && now - g_progress.last < std::chrono::milliseconds(200)) return;
  g_progress.last = now;
  int sequence = in_step() ? current_step().sequence : 0;
  std::fprintf(stderr, "\rstep %d: BY group %ld\033[K", sequence, g_progress.groups);
  std::fflush(stderr);
  g_progress.shown = true;
}

}  // namespace kav::host
