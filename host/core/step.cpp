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

// The progress line: on standard error, for a step that has run a while.
struct Progress {
  bool asked = false;     // --progress: shown whatever standard error is, from the first group
  bool shown = false;     // a progress line is on the screen now
  long groups = 0;        // BY groups begun in the current step
  std::chrono::steady_clock::time_point start{};  // the step began
  std::chrono::steady_clock::time_point first{};  // its first BY group began: rate and time left count from here
  std::chrono::steady_clock::time_point last{};   // the line was last drawn
};
Progress g_progress;
long g_errors_logged = 0;

std::ostream &log_stream() { return g_log != nullptr ? *g_log : std::cerr; }
// Unasked, the progress line is shown only where the log is a terminal.
// Standard error stays what it was when the program began, so it is asked
// once: the question is a system call, and every BY group would ask it.
bool stderr_is_terminal() {
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  return terminal;
}
bool progress_wanted() { return g_progress.asked || (g_log == nullptr && stderr_is_terminal()); }
constexpr auto kQuietStart = std::chrono::milliseconds(500);  // unasked: no line for a short step
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

// "1:05" or "1:02:05".
std::string clock_text(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// The progress line of step number `sequence`: its BY groups so far, then,
// once there is a rate, "8400 a second, 42% of the input, about 0:03 left".
std::string progress_text(int sequence, long groups, double seconds, double done) {
  std::string text = "step " + std::to_string(sequence) + ": " + std::to_string(groups) +
                     (groups == 1 ? " BY group" : " BY groups");
  if (seconds < 0.1) return text;  // too soon for a rate
  text += ", " + std::to_string(static_cast<long>(groups / seconds + 0.5)) + " a second";
  if (done >= 0.01 && done <= 1) {
    text += ", " + std::to_string(static_cast<int>(done * 100)) + "% of the input";
    text += ", about " + clock_text(seconds * (1 - done) / done) + " left";
  }
  return text;
}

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
  g_progress.start = std::chrono::steady_clock::now();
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
  if (g_log == nullptr) clear_progress();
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

void set_progress_asked(bool asked) { g_progress.asked = asked; }

void note_by_group(double done) {
  if (g_worker) return g_worker->group_begun(done);
  auto now = std::chrono::steady_clock::now();
  if (++g_progress.groups == 1) g_progress.first = now;
  if (!progress_wanted()) return;
  if (!g_progress.asked && now - g_progress.start < kQuietStart) return;
  if (g_progress.shown && now - g_progress.last < kRedrawEvery) return;
  g_progress.last = now;
  int sequence = in_step() ? current_step().sequence : 0;
  double seconds = std::chrono::duration<double>(now - g_progress.first).count();
  std::fprintf(stderr, "\r%s\033[K", progress_text(sequence, g_progress.groups, seconds, done).c_str());
  std::fflush(stderr);
  g_progress.shown = true;
}

}  // namespace kav::host
