// The poolstats command: options, exit statuses and where the log goes.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_text.hpp"

namespace {

using kav::test::file_text;

// The tests start the built program as a separate process, so it must already exist at this path
// when they run.
const std::string kPoolstats = std::string(KAV_BINARY_DIR) + "/bin/poolstats";

// Here status is an exit status from 0 to 255, or -1 when the shell did not exit normally; out and
// err hold the complete text of the two streams.
struct Result {
  int status;
  std::string out, err;
};

// The process id in the name keeps test processes that run at the same time apart. Within one
// process the same directory comes back on each call with its files still in it, so a test that
// checks for a file's absence or content has to remove leftovers first.
std::filesystem::path scratch() {
  auto dir = std::filesystem::temp_directory_path() / ("kav_cli_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Two BY groups of two imputations each, as the file trial.csv in the
// scratch directory.
const char kTrialProgram[] = "-e 'proc poolstats data=trial; by g; modeleffects a; stderr se_a; run;'";
// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// program that reads it is started. The directory must exist already.
void write_trial(const std::filesystem::path &where) {
  std::ofstream(where / "trial.csv") << "g,_Imputation_,a,se_a\n1,1,1.5,0.2\n1,2,1.7,0.3\n2,1,2.5,0.2\n2,2,2.9,0.4\n";
}

// Runs poolstats with args (already quoted for the shell) in a scratch directory.
Result poolstats(const std::string &args) {
  auto dir = scratch();
  // The redirections take effect after the cd, so out.txt and err.txt land in the scratch
  // directory and are overwritten by the next run. Standard input is empty, so a run that reads it
  // meets end of file instead of waiting.
  std::string command = "cd '" + dir.string() + "' && '" + kPoolstats + "' " + args + " >out.txt 2>err.txt </dev/null";
  int raw = std::system(command.c_str());
  // std::system returns a wait status, not the exit status: on Linux an exit with 2 arrives as 512
  // and has to be unpacked.
  Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, file_text(dir / "out.txt"), file_text(dir / "err.txt")};
  return r;
}

TEST(Cli, CommandLineErrorsExit64WithAOneLineHint) {
  // The long libref has 33 characters, one more than allowed. A dash for JSON or HTML is refused
  // here even without --listing, and two outputs cannot share standard output either. The quoted
  // '' reaches the program as an empty argument.
  for (const char *args : {"--bogus", "--listing a.lst --no-listing", "--work", "--libname nodir",
                           "--libname 9x=.", "--libname a23456789012345678901234567890123=.",
                           "--work /no/such/dir -e 'run;'", "--json - -e 'run;'", "--json - --listing - -e 'run;'",
                           "--html - -e 'run;'", "--html - --json - --no-listing -e 'run;'", "--json '' -e 'run;'",
                           "--listing '' -e 'run;'", "--csv '' -e 'run;'", "--html '' -e 'run;'", "--log '' -e 'run;'"}) {
    Result r = poolstats(args);
    EXPECT_EQ(r.status, 64) << args;
    EXPECT_EQ(r.err.find("poolstats: "), 0u) << args << ": " << r.err;
    // The leading newline in the pattern requires the usage text to start a line of its own after
    // the message.
    EXPECT_NE(r.err.find("\nusage: poolstats [options] [PROGRAM ...]"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << args;
  }
}

TEST(Cli, HelpAndVersion) {
  Result help = poolstats("--help");
  EXPECT_EQ(help.status, 0);
  for (const char *option : {"--execute", "--work", "--libname", "--last", "--listing", "--no-listing", "--json",
                             "--csv", "--log", "--debug", "--module", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  Result version = poolstats("--version");
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test; whatever follows "1." is left open.
  EXPECT_EQ(version.out.rfind("poolstats, module kavpools 1.", 0), 0u) << version.out;
}

TEST(Cli, FailuresOfTheRunExit2AndSayWhy) {
  struct Case {
    std::string args;
    const char *error;
  };
  const Case cases[] = {
      {"--module /no/such/libkavpools.so -e 'proc poolstats; run;'",
       "ERROR: Cannot use the module /no/such/libkavpools.so: "},
      {"-e 'proc means data=x; run;'", "ERROR: Procedure MEANS (line 1) is not known; the step is skipped."},
      {"-e 'proc; run;'", "ERROR: PROC (line 1) names no procedure; the step is skipped."},
      {"missing.kav",
       "ERROR: The program file \"missing.kav\" cannot be read: No such file or directory; nothing is run."},
      {".", "ERROR: The program file \".\" cannot be read: it is a directory; nothing is run."},
      // The steps end with 0 but tables asked for were not written.
      {std::string("--json /no/such/dir/out.json ") + kTrialProgram, "ERROR: The JSON output file"},
      {std::string("--listing /no/such/dir/out.lst ") + kTrialProgram, "ERROR: The listing file"},
      {std::string("--no-listing --csv trial.csv ") + kTrialProgram, "ERROR: The CSV output directory"},
  };
  // The last three cases need readable input so that the output path is what fails. The CSV case
  // also relies on trial.csv being a regular file where a directory is asked for.
  write_trial(scratch());
  for (const Case &c : cases) {
    Result r = poolstats(c.args);
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST(Cli, LogFileTakesTheMessages) {
  Result r = poolstats("--log run.log -e 'proc freq; run;'");
  EXPECT_EQ(r.status, 2);
  // An empty standard error shows that the messages moved to the log file and were not merely
  // copied there.
  EXPECT_EQ(r.err, "");
  auto dir = std::filesystem::temp_directory_path() / ("kav_cli_" + std::to_string(::getpid()));
  EXPECT_NE(file_text(dir / "run.log").find("ERROR: Procedure FREQ (line 1) is not known"), std::string::npos);
}

TEST(Cli, ListingDashIsStandardOutputAndJsonDashNeedsItElsewhere) {
  auto dir = scratch();
  write_trial(dir);
  // A file named "-" left by an earlier run would make the check below fail for the wrong reason.
  std::filesystem::remove(dir / "-");
  Result dash = poolstats(std::string("--listing - ") + kTrialProgram);
  EXPECT_EQ(dash.status, 0) << dash.err;
  // g=2 is the last BY group of the data, so finding it shows that the listing got as far as that
  // group.
  EXPECT_NE(dash.out.find("g=2"), std::string::npos) << dash.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "-"));

  Result json = poolstats(std::string("--json - --listing run.lst ") + kTrialProgram);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\"producer\": \"poolstats\", ", 0), 0u) << json.out;
  EXPECT_NE(file_text(dir / "run.lst").find("g=2"), std::string::npos);
}

// Each program file counts its own lines, so a step's JSON names the
// program its lines belong to.
TEST(Cli, JsonStepsNameTheirProgramAndItsLines) {
  auto dir = scratch();
  write_trial(dir);
  const std::string step = "proc poolstats data=trial; by g; modeleffects a; stderr se_a; run;\n";
  std::ofstream(dir / "one.kav") << "\n\n" << step;
  std::ofstream(dir / "two.kav") << step << "\n" << step;
  Result r = poolstats(std::string("--no-listing --json - one.kav two.kav ") + kTrialProgram);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> heads;
  // Cuts each step's JSON from its opening brace up to the tables, leaving just the procedure,
  // program and line fields to compare. Starting again at at + 1 keeps the search from finding the
  // same step twice.
  for (size_t at = r.out.find("{\"procedure\""); at != std::string::npos; at = r.out.find("{\"procedure\"", at + 1))
    heads.push_back(r.out.substr(at, r.out.find(", \"tables\"", at) - at));
  const std::vector<std::string> expected = {
      R"({"procedure": "POOLSTATS", "program": "one.kav", "firstLine": 3, "lastLine": 3)",
      R"({"procedure": "POOLSTATS", "program": "two.kav", "firstLine": 1, "lastLine": 1)",
      R"({"procedure": "POOLSTATS", "program": "two.kav", "firstLine": 3, "lastLine": 3)",
      R"({"procedure": "POOLSTATS", "program": "-e", "firstLine": 1, "lastLine": 1)"};
  EXPECT_EQ(heads, expected) << r.out;
}

TEST(Cli, LibrefsAreNamesOfUpTo32Characters) {
  auto dir = scratch();
  std::filesystem::create_directories(dir / "lib");
  write_trial(dir / "lib");
  // Exactly the longest name allowed; the x appended further down makes it 33 characters.
  const std::string ref(32, 'r');
  const std::string step = "proc poolstats data=" + ref + ".trial; by g; modeleffects a; stderr se_a; run;";
  Result option = poolstats("--libname " + ref + "=lib -e '" + step + "'");
  EXPECT_EQ(option.status, 0) << option.err;
  Result statement = poolstats("-e \"libname " + ref + " 'lib'; " + step + "\"");
  EXPECT_EQ(statement.status, 0) << statement.err;
  Result too_long = poolstats("-e \"libname " + ref + "x 'lib';\"");
  // A bad libref inside the program text counts as a failure of the run, hence 2, while the same
  // mistake in the --libname option is a command line error with 64.
  EXPECT_EQ(too_long.status, 2);
  EXPECT_NE(too_long.err.find("1 to 32 letters, digits or underscores"), std::string::npos) << too_long.err;
}

// Runs poolstats with standard error on a terminal; returns what the
// terminal showed.
std::string on_terminal(const std::string &args) {
  // Standard output is not redirected, so it reaches the terminal together with standard error;
  // callers that want the log alone pass --no-listing.
  const std::string command = "cd '" + scratch().string() + "' && exec '" + kPoolstats + "' " + args + " </dev/null";
  int terminal = -1;
  pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  // Reads until the terminal has nothing more to give; on Linux that end shows as an error once
  // the child's side is closed, so a negative result is a normal finish. Reading comes before
  // waiting because a child that fills the terminal's buffer would block and not exit.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
  ::close(terminal);
  ::waitpid(child, nullptr, 0);
  return shown;
}

// A step short enough to need no progress line, run with and without
// --progress: unasked the line shows only where the log is a terminal (and
// then only for a longer step: tmux_test.cpp), asked it shows wherever
// standard error goes.
TEST(Cli, ProgressLineOnlyWhenTheLogIsATerminalOrAsked) {
  write_trial(scratch());
  struct Case {
    bool terminal;
    const char *args;
    bool shown;
  } cases[] = {
      {true, "", false},                          // a short step
      {true, "--log run.log ", false},            // the log is a file
      {true, "--log run.log --progress ", true},
      {false, "", false},
      {false, "--progress ", true},
  };
  for (const Case &c : cases) {
    const std::string args = std::string("--no-listing ") + c.args + kTrialProgram;
    const std::string err = c.terminal ? on_terminal(args) : poolstats(args).err;
    // Compares two truth values, so a line that appears unasked fails just as a missing one does.
    EXPECT_EQ(err.find("step 1: 1 BY group") != std::string::npos, c.shown) << args << ": " << err;
    if (c.shown) {
      // ESC [K erases to the end of the line. The sequence clears what follows the text, returns
      // to the first column and clears the whole line, so no progress text stays on the screen.
      EXPECT_NE(err.find("BY group\033[K\r\033[K"), std::string::npos) << "cleared at the end: " << err;
    }
  }
}

TEST(Cli, CsvKeepsStepAndByColumnsLeadingWhenALaterStepBringsThem) {
  auto dir = scratch();
  write_trial(dir);
  std::ofstream(dir / "flat.csv") << "_Imputation_,a,se_a\n1,1.5,0.2\n2,1.7,0.3\n";
  // Tables from an earlier run must not be mistaken for this one's.
  std::filesystem::remove_all(dir / "tables");
  Result r = poolstats(
      "--no-listing --csv tables -e 'proc poolstats data=flat; modeleffects a; stderr se_a; run; "
      "proc poolstats data=trial; by g; modeleffects a; stderr se_a; run;'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream csv(file_text(dir / "tables" / "ModelInfo.csv"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(csv, line);) lines.push_back(line);
  // The first step has no BY variable, yet its rows carry an empty g field, as in "1,,Data
  // Set,flat", to fit the header the second step needs. getline drops the newline but keeps the
  // carriage return, which checks the CRLF line ends.
  const std::vector<std::string> expected = {
      "Step,g,Description,Value\r", "1,,Data Set,flat\r", "1,,Number of Imputations,2\r",
      "2,1,Data Set,trial\r",       "2,1,Number of Imputations,2\r",
      "2,2,Data Set,trial\r",       "2,2,Number of Imputations,2\r"};
  EXPECT_EQ(lines, expected);
}

TEST(Cli, ASkippedGroupExits1AndItsWarningNamesTheGroup) {
  auto dir = scratch();
  // Group g=2 h=y z has a single imputation while g=1 has two, so one group is skipped and the
  // other is still analysed. The blank in "y z" shows that the warning prints the value as it
  // stands.
  std::ofstream(dir / "short.csv") << "g,h,_Imputation_,a,se_a\n1,x,1,1.5,0.2\n1,x,2,1.7,0.3\n2,y z,1,2.5,0.2\n";
  Result r = poolstats("--no-listing -e 'proc poolstats data=short; by g h; modeleffects a; stderr se_a; run;'");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("it is skipped. BY group: g=2 h=y z.\n"), std::string::npos) << r.err;
}

// Standard output and error into one file: a group's warning stands after
// the tables of the group before it and before those of the group after.
// Either stream alone in a file of its own may be written later.
TEST(Cli, ListingAndLogInOneFileKeepTheirOrder) {
  auto dir = scratch();
  // Group 2, with its single imputation, sits between two complete groups, so its warning has
  // tables on both sides.
  std::ofstream(dir / "gap.csv") << "g,_Imputation_,a,se_a\n1,1,1.5,0.2\n1,2,1.7,0.3\n2,1,2.5,0.2\n"
                                    "3,1,3.5,0.2\n3,2,3.7,0.3\n";
  // 2>&1 follows the file redirection so that both streams share one open file and one write
  // position; the poolstats helper would split them and lose the order.
  const std::string command = "cd '" + dir.string() + "' && '" + kPoolstats +
                              "' -e 'proc poolstats data=gap; by g; modeleffects a; stderr se_a; run;' >both.txt 2>&1";
  ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
  const std::string both = file_text(dir / "both.txt");
  const size_t first = both.find("Parameter Estimates"), warning = both.find("WARNING: "), third = both.find(" g=3 ");
  // A text that is not found gives npos, the largest size_t, and would satisfy a less-than check
  // by itself. That is why the warning, and g=3 below, are also tested for being present.
  ASSERT_NE(warning, std::string::npos) << both;
  EXPECT_LT(first, warning) << both;
  EXPECT_LT(warning, third) << both;
  EXPECT_NE(third, std::string::npos) << both;
}

}  // namespace
