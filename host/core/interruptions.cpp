// Stopping a run on SIGINT or SIGTERM: see interruptions.hpp.
#include "host/core/interruptions.hpp"

#include <fmt/format.h>

#include <csignal>

#include "host/core/messages.hpp"
#include "host/core/step.hpp"

namespace kav::host {
namespace {

volatile std::sig_atomic_t g_signal = 0;
bool g_interruption_logged = false;

extern "C" void note_signal(int signal) { g_signal = signal; }

}  // namespace

void log_interruption(const std::string &what_stops) {
  if (g_interruption_logged) return;
  g_interruption_logged = true;
  log_message(Severity::Error, std::nullopt, 0, fmt::format("The run was interrupted by {}: {}.", interruption_name(), what_stops));
}

bool interruption_logged() { return g_interruption_logged; }

void note_interruption_logged() { g_interruption_logged = true; }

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

}  // namespace kav::host
