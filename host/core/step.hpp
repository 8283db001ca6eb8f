// The hub of the host: the run's settings, the log, and the step being run.
//
// The module is single-threaded and runs one step at a time, so the host keeps
// one current Step.  The service functions the module calls (C function
// pointers of the service vector) reach their state through current_step().
// Each host subsystem keeps its per-step state behind an opaque slot of the
// Step; the Step owns the step pools and the messages issued during the step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kavpools/kavpools.h"

namespace kav::host {

enum class Severity { Note, Warning, Error };

// Settings of one poolstats run: the command line, then LIBNAME and OPTIONS
// statements of the program as they are met.
struct Settings {
  std::filesystem::path work_dir = ".";                 // the WORK library
  std::map<std::string, std::filesystem::path> libraries;  // upper-case libref -> directory
  std::string last_dataset;                              // _LAST_= / --last, as written
  std::string debug;                                     // the DEBUG setting's text
  std::string program;  // the program text being run: its file, "-" (standard input) or "-e"
};

// One message as it went to the log (and to the JSON destination).
struct LoggedMessage {
  std::optional<int32_t> set;   // 661 for the module's messages, empty for the host's own
  int32_t number = 0;           // 0 for host messages without a number
  Severity severity = Severity::Note;
  std::string text;
};

// A step the module left without a return code.
inline constexpr int32_t kNoReturnCode = 8;
// A step that failed inside the host (an exception reached the runner, a
// signal stopped it).
inline constexpr int32_t kHostFailureCode = 2;

// Ends a step: thrown by host_end_step through the module's frames and caught
// by the step runner, which records the code and goes on with the next step.
struct StepEnded {
  int32_t code;
};

class Step {
 public:
  Step(Settings &settings, std::string procedure, std::string text, int first_line);
  ~Step();
  Step(const Step &) = delete;
  Step &operator=(const Step &) = delete;

  Settings &settings() { return settings_; }
  const Settings &settings() const { return settings_; }
  const std::string &procedure() const { return procedure_; }
  // The step's statements as written, from the PROC keyword to the end of the
  // step, and the program line on which they start (for error positions).
  const std::string &text() const { return text_; }
  int first_line() const { return first_line_; }

  // Pools made for the step (pool_create) and the step's task pool; all are
  // released when the step object goes.
  KavMemPool *create_pool(bool zero_fill_default);
  KavMemPool *task_pool();

  // The main input data set of the step (set by the parser); BY lines and
  // the output's BY columns come from its current group.
  KavDataSet *main_input = nullptr;
  // The BY group main_input is in, as "name=value ...", empty outside one;
  // joined to the module's warnings and errors.  Set by the wiring, which
  // reaches the data layer; unset, messages go without it.
  std::function<std::string()> by_group_text;

  int32_t return_code = 0;
  std::vector<LoggedMessage> messages;
  int32_t phase = 0;        // last host_phase value the module gave (0, -2, 2, ...)
  int sequence = 0;         // 1 for the run's first step, 2 for the next, ...
  int last_line = 0;        // program line on which the step ends (its RUN; included); 0 when not known

  // The task the module sees (task_current): its pool is task_pool(), its
  // procedure record holds the procedure context once initialisation ran.
  KavTask *task();

  // Per-step state of the host subsystems, created on first use by them.
  struct Extension {
    virtual ~Extension() = default;
  };
  std::unique_ptr<Extension> program_state;  // host/program
  std::unique_ptr<Extension> data_state;     // host/data
  std::unique_ptr<Extension> output_state;   // host/output

 private:
  struct Pools;
  Settings &settings_;
  std::string procedure_;
  std::string text_;
  int first_line_;
  std::unique_ptr<Pools> pools_;
};

// The step the module is running; only valid inside run_step.
Step &current_step();
bool in_step();

// Writes a message to the log and records it with the current step (when one
// runs).  Text is the full message text without the severity prefix.
void log_message(Severity severity, std::optional<int32_t> set, int32_t number, const std::string &text);

// ERROR messages logged so far in this process (steps, host statements and
// output destinations alike); the command's exit status rests on it.
long errors_logged();

// Ends the current step with code (never returns).
[[noreturn]] void end_current_step(int32_t code);

// Where log lines go: standard error unless set (the caller keeps the stream
// alive while it is in use; null restores standard error).
void set_log_stream(std::ostream *out);

// In a worker process of a parallel step (host/jobs), what the step logs
// and the step's end go to the coordinating process instead.
class WorkerChannel {
 public:
  virtual ~WorkerChannel() = default;
  virtual void message(const LoggedMessage &message) = 0;
  virtual void group_begun(double done) = 0;
  // The step ended with code: the worker's share is done (never returns).
  [[noreturn]] virtual void step_ended(Step &step, int32_t code) = 0;
};
void set_worker_channel(WorkerChannel *channel);
WorkerChannel *worker_channel();

// Called by the data layer each time a BY group of the main input begins,
// with the part of the input before it (0 to 1; negative when not known).
// Where the log is a terminal, a step that runs longer than half a second
// keeps a progress line on it: BY groups done, their rate, and the time
// left as the part of the input still to read tells.  The line is cleared
// before a log line written there and at the end of the step.  Asked for
// (--progress), the line is shown on standard error from the first group,
// whatever standard error is and wherever the log goes.
void note_by_group(double done);
void set_progress_asked(bool asked);

}  // namespace kav::host
