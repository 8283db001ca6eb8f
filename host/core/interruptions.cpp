// Stopping a run on a signal: see interruptions.hpp.
#include "host/core/interruptions.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>

#include "host/core/messages.hpp"
#include "host/core/step.hpp"

namespace kav::host {
namespace {

volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_note_only = 0;  // a worker's: no signal ends it at once
bool g_interruption_logged = false;

// The scratch files: lock-free slots that the handler can read at any moment.
std::array<std::atomic<const char *>, 256> g_scratch{};
static_assert(std::atomic<const char *>::is_always_lock_free);

// Removes the scratch files, then lets the signal end the process as its
// default action does (it is delivered when the handler returns).
void end_at_once(int signal) {
  for (auto &slot : g_scratch)
    if (const char *path = slot.load()) ::unlink(path);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  ::raise(signal);
}

extern "C" void note_signal(int signal) {
  if (g_signal != 0 && !g_note_only) return end_at_once(signal);
  g_signal = signal;
}

extern "C" void end_on_signal(int signal) { end_at_once(signal); }

void handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void log_interruption(const std::string &what_stops) {
  if (g_interruption_logged) return;
  g_interruption_logged = true;
  log_message(Severity::Error, std::nullopt, 0, fmt::format("The run was interrupted by {}: {}.", interruption_name(), what_stops));
}

bool interruption_logged() { return g_interruption_logged; }

void note_interruption_logged() { g_interruption_logged = true; }

void catch_interruptions() {
  for (int signal : {SIGINT, SIGTERM}) handle(signal, note_signal);
  for (int signal : {SIGHUP, SIGPIPE}) {  // left ignored where they are (nohup, a caller that writes on anyway)
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) handle(signal, end_on_signal);
  }
}

void note_every_interruption() {
  g_note_only = 1;
  for (auto &slot : g_scratch) slot.store(nullptr);
}

void register_scratch_file(const char *path) {
  for (auto &slot : g_scratch) {
    const char *empty = nullptr;
    if (slot.compare_exchange_strong(empty, path)) return;
  }
}

void forget_scratch_file(const char *path) {
  for (auto &slot : g_scratch) {
    const char *expected = path;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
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

}  // namespace kav::host
