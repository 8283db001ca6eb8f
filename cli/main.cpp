// poolstats: runs programs of POOLSTATS steps over CSV data sets.
//
//   poolstats [options] [PROGRAM ...]
//
// Program files run in order (none, or "-", reads standard input; -e gives
// the text itself).  The module is loaded from beside this executable, or from
// ../lib/kavpools where it is installed, unless --module names it.  Messages go to standard error or --log; tables to the
// listing, --json, --csv and --html.  Exit status: 0 when every step ended with return
// code 0 or 4, 1 when a BY group was skipped and nothing failed, 2 when a step
// failed or any ERROR was logged (a host statement, a program file, an output
// destination), 64 for a command-line error (also two destinations that are
// one file, or a destination that is a program file), 130 or 143 when SIGINT
// or SIGTERM stopped the run.  "--listing -" is standard output, which
// "--json -" and "--html -" cannot share with it or with each other.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/core/files.hpp"
#include "host/core/module_loader.hpp"
#include "host/core/names.hpp"
#include "host/run/runner.hpp"
#include "host/core/step.hpp"
#include "host/run/wiring.hpp"
#include "host/jobs/jobs.hpp"
#include "host/data/whole_input.hpp"
#include "host/docs/explain.hpp"
#include "host/output/destinations.hpp"
#include "host/program/program.hpp"

namespace {

constexpr int kUsageError = 64;
constexpr int kFailure = 2;
constexpr char kUsageHint[] = "usage: poolstats [options] [PROGRAM ...]   ('poolstats --help' lists the options)";

struct CommandLine {
  std::vector<std::string> programs;
  std::optional<std::string> execute;
  std::string work = ".";
  std::vector<std::string> libnames;
  std::string last;
  std::optional<std::string> listing;
  bool no_listing = false;
  std::optional<std::string> json;
  std::optional<std::string> csv;
  std::optional<std::string> html;
  std::optional<std::string> log;
  std::string debug;
  std::optional<std::string> module;
  int jobs = 0;
  bool progress = false;
  bool version = false;
  std::optional<std::string> explain;
  std::optional<std::string> stdin_name;
};

int usage_error(const std::string &what) {
  std::cerr << "poolstats: " << what << '\n' << kUsageHint << '\n';
  return kUsageError;
}

bool listing_to_stdout(const CommandLine &cl) { return !cl.listing || *cl.listing == "-"; }

// Fills settings from the command line; an empty result means success,
// otherwise it is the error to report.
std::string make_settings(const CommandLine &cl, kav::host::Settings &settings) {
  std::error_code ec;
  if (!std::filesystem::is_directory(cl.work, ec)) return "--work: \"" + cl.work + "\" is not a directory";
  settings.work_dir = cl.work;
  for (const std::string &assignment : cl.libnames) {
    size_t eq = assignment.find('=');
    if (eq == std::string::npos) return "--libname wants REF=DIR, not \"" + assignment + "\"";
    std::string ref = assignment.substr(0, eq), dir = assignment.substr(eq + 1);
    if (!kav::host::valid_name(ref)) return "--libname: \"" + ref + "\" is not valid: " + kav::host::kLibrefRule;
    if (!std::filesystem::is_directory(dir, ec)) return "--libname: \"" + dir + "\" is not a directory";
    settings.libraries[kav::host::upper(ref)] = dir;
  }
  for (const auto &[option, path] : {std::pair{"--listing", &cl.listing}, std::pair{"--json", &cl.json},
                                     std::pair{"--csv", &cl.csv}, std::pair{"--html", &cl.html},
                                     std::pair{"--log", &cl.log}}) {
    if (*path && (*path)->empty()) return std::string(option) + " was given an empty name";
  }
  if (cl.json == "-" && !cl.no_listing && listing_to_stdout(cl)) {
    return "--json - and the listing would both write to standard output; add --no-listing or --listing FILE";
  }
  if (cl.html == "-" && cl.json == "-") return "--html - and --json - would both write to standard output";
  if (cl.html == "-" && !cl.no_listing && listing_to_stdout(cl)) {
    return "--html - and the listing would both write to standard output; add --no-listing or --listing FILE";
  }
  if (cl.stdin_name) {
    if (!kav::host::valid_name(*cl.stdin_name))
      return "--stdin: \"" + *cl.stdin_name + "\" is not a valid one-level data-set name";
    bool program_on_stdin = (cl.programs.empty() && !cl.execute) ||
                            std::find(cl.programs.begin(), cl.programs.end(), "-") != cl.programs.end();
    if (program_on_stdin) return "--stdin: standard input holds a data set, so give the program as a file or with -e";
    kav::data::set_standard_input_name(*cl.stdin_name);
  }
  settings.last_dataset = cl.last;
  settings.debug = cl.debug;
  return {};
}

// A program text to run and where it came from: its file, "-" for standard
// input, "-e" for the text of --execute.
struct ProgramText {
  std::string name;
  std::string text;
};

// Reads a program file into text; returns why it cannot be read, or
// nothing.  A directory opens and reads as no text at all, so it is asked.
std::string read_program_file(const std::string &file, std::string &text) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) problem = "it is a directory";
  char buffer[1 << 16];
  for (ssize_t n; problem.empty() && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      problem = std::strerror(errno);
    }
  }
  ::close(fd);
  return problem;
}

// The program texts to run, in order, each file recorded as an input; false
// (with an ERROR) when one cannot be read: then nothing runs.
bool read_programs(const CommandLine &cl, std::vector<ProgramText> &texts) {
  std::vector<std::string> files = cl.programs;
  if (files.empty() && !cl.execute) files.push_back("-");
  for (const std::string &file : files) {
    if (file == "-") {
      kav::host::record_input(kav::host::identify_descriptor(STDIN_FILENO), "the program on standard input");
      kav::data::program_read_from_standard_input();
      texts.push_back({"-", std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>())});
      continue;
    }
    std::string text;
    if (std::string problem = read_program_file(file, text); !problem.empty()) {
      kav::host::log_message(kav::host::Severity::Error, std::nullopt, 0,
                             "The program file \"" + file + "\" cannot be read: " + problem + "; nothing is run.");
      return false;
    }
    kav::host::record_input(kav::host::identify(file), "the program file " + file);
    texts.push_back({file, std::move(text)});
  }
  if (cl.execute) texts.push_back({"-e", *cl.execute});
  return true;
}

// Prints the guide's entry of a message number ("356", or "129/54").
int explain(const std::string &key) {
  std::string entry = kav::host::explain_entry(kav::host::messages_page(), key);
  if (entry.empty()) return usage_error("no message \"" + key + "\" in the guide (docs/messages.md lists them all)");
  std::cout << entry;
  return 0;
}

kav::output::DestinationOptions destination_options(const CommandLine &cl) {
  kav::output::DestinationOptions destinations;
  destinations.listing = !cl.no_listing;
  if (!listing_to_stdout(cl)) destinations.listing_file = *cl.listing;
  if (cl.json) destinations.json_file = *cl.json;
  if (cl.csv) destinations.csv_dir = *cl.csv;
  if (cl.log) destinations.log_file = *cl.log;
  if (cl.html) destinations.html_file = *cl.html;
  return destinations;
}

// Everything that can fail before the run is checked before any output is
// opened, so a run that fails early leaves earlier outputs and logs as they
// were; its messages go to standard error.
int run(const CommandLine &cl) {
  if (cl.explain) return explain(*cl.explain);
  kav::host::Settings settings;
  if (std::string error = make_settings(cl, settings); !error.empty()) return usage_error(error);

  std::string load_error;
  std::filesystem::path module_path = cl.module ? kav::host::module_path_from_option(*cl.module)
                                                   : kav::host::default_module_path();
  auto module = kav::host::Module::load(module_path, kav::host::host_vector(), &load_error);
  if (cl.version) {
    if (!module) {
      std::cerr << "poolstats: " << load_error << '\n';
      return kFailure;
    }
    std::cout << "poolstats, module " << module->version_text() << '\n';
    return 0;
  }
  std::vector<ProgramText> texts;
  if (!read_programs(cl, texts)) return kFailure;
  if (!module) {
    kav::host::log_message(kav::host::Severity::Error, std::nullopt, 0, load_error);
    return kFailure;
  }
  kav::output::DestinationOptions destinations = destination_options(cl);
  destinations.module_release = module->release();
  if (std::string conflict = kav::output::destination_conflict(destinations); !conflict.empty())
    return usage_error(conflict);
  if (!kav::output::open_destinations(destinations)) return kFailure;  // the log file cannot be opened: said so

  kav::host::catch_interruptions();
  kav::jobs::enable_parallel_steps(cl.jobs);
  kav::host::set_progress_asked(cl.progress);
  kav::host::RunSummary summary;
  for (const ProgramText &program : texts) {
    settings.program = program.name;
    kav::host::run_items(kav::program::split_program(program.text), settings, module->main_routine(),
                         kav::host::output_hooks(), summary);
    if (summary.signal != 0) break;
  }
  kav::output::finish();
  // An ERROR outside the steps' own return codes (an output that could not
  // be written, an input refused as a destination) fails the run as well.
  if (kav::host::errors_logged() > 0) summary.error = true;
  return summary.exit_status();
}

// A standard stream the caller closed gets a descriptor that reads and
// writes nothing, so that no file opened later takes its number and with it
// the text meant for that stream.
void hold_closed_standard_streams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/", O_PATH | O_CLOEXEC);
}

}  // namespace

int main(int argc, char **argv) {
  hold_closed_standard_streams();
  CommandLine cl;
  CLI::App app{"Pools the results of analyses repeated on multiply imputed data sets.", "poolstats"};
  app.add_option("PROGRAM", cl.programs, "program files, run in order; none or '-' reads standard input")->type_name("FILE");
  app.add_option("-e,--execute", cl.execute, "program text")->type_name("TEXT");
  app.add_option("--work", cl.work, "the WORK library (default: the current directory)")->type_name("DIR");
  app.add_option("--libname", cl.libnames, "assign a library, as LIBNAME does (repeatable)")->type_name("REF=DIR");
  app.add_option("--last", cl.last, "default data set of a step that names neither DATA= nor PARMS=")
      ->type_name("DATASET");
  auto *listing = app.add_option("--listing", cl.listing, "write the listing to FILE ('-' or default: standard output)")
                      ->type_name("FILE");
  auto *no_listing = app.add_flag("--no-listing", cl.no_listing, "write no listing");
  listing->excludes(no_listing);
  app.add_option("--json", cl.json, "write the tables and messages as JSON to FILE ('-': standard output)")
      ->type_name("FILE");
  app.add_option("--csv", cl.csv, "write one CSV file per table into DIR")->type_name("DIR");
  app.add_option("--html", cl.html, "write the tables as an HTML report with forest plots and the missing information to FILE ('-': standard output)")
      ->type_name("FILE");
  app.add_option("--log", cl.log, "write the log to FILE (default: standard error)")->type_name("FILE");
  app.add_option("--debug", cl.debug, "the host's DEBUG setting")->type_name("WORDS");
  app.add_flag("--progress", cl.progress,
               "show the progress line on standard error also when the log is not a terminal");
  app.add_option("--jobs", cl.jobs,
                 "worker processes sharing a step's BY groups (default: one per processor for a main input of "
                 "1 MB or more, else 1)")
      ->check(CLI::Range(1, 1024).description(""))
      ->type_name("N (1 to 1024)");
  app.add_option("--module", cl.module, "the module to load (a bare file name: the current directory's)")->type_name("PATH");
  app.add_flag("--version", cl.version, "show the module's version and exit");
  app.add_option("--stdin", cl.stdin_name, "standard input is the data set NAME (data='-' names it too)")
      ->type_name("NAME");
  app.add_option("--explain", cl.explain, "print the guide's entry of message N and exit")->type_name("N");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    return usage_error(e.what());
  }
  try {
    return run(cl);
  } catch (const std::exception &e) {
    std::cerr << "poolstats: " << e.what() << '\n';
    return kFailure;
  }
}
