// What poolstats does when its outputs or inputs fail, through the command:
// a destination that cannot be written, is an input or is another
// destination; a run that fails early; a signal; a destination that cannot
// be rewound; the --csv directory over runs; data-set files that are no
// regular files, or cells a person could not tell were the trouble.  Each case says
// the exit status, the message, and which files must be as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

const std::string kPoolstats = (fs::path(KAV_BINARY_DIR) / "bin" / "poolstats").string();

std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two BY groups of two imputations, and a program of two steps over it (a
// document that is rewound between steps shows it).
constexpr const char *kTrial = "g,_Imputation_,a,se_a\n1,1,1.5,0.2\n1,2,1.7,0.3\n2,1,2.5,0.2\n2,2,2.9,0.4\n";
constexpr const char *kProgram =
    "proc poolstats data=trial; by g; modeleffects a; stderr se_a; run;\n"
    "proc poolstats data=trial; modeleffects a; stderr se_a; run;\n";

struct File {
  std::string name;
  std::string text;
};

// A directory of its own with trial.csv, prog.kav and the given files.
class CaseDirectory {
 public:
  CaseDirectory(const std::string &id, const std::vector<File> &files)
      : path_(fs::temp_directory_path() / ("kav_faults_" + id + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    std::ofstream(path_ / "trial.csv") << kTrial;
    std::ofstream(path_ / "prog.kav") << kProgram;
    for (const File &f : files) {
      fs::create_directories((path_ / f.name).parent_path());
      std::ofstream(path_ / f.name, std::ios::binary) << f.text;
    }
  }
  ~CaseDirectory() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }

  // Runs "poolstats ARGS" there through the shell (args may redirect);
  // standard error goes to err.txt.  Returns the exit status.
  int run(const std::string &args) const { return run_script("$P " + args); }
  // Runs a shell script there in which $P is poolstats.
  int run_script(const std::string &script) const {
    const std::string command = "cd '" + path_.string() + "' && P=\"timeout 20 " + kPoolstats + "\" && { " + script +
                                "; } 2>err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string read(const std::string &name) const { return slurp(path_ / name); }

  // The new file beside target has something in it.
  bool listing_begun(const std::string &target) const {
    for (const auto &entry : fs::directory_iterator(path_))
      if (entry.path().filename().string().starts_with("." + target + ".new-") && fs::file_size(entry.path()) > 0)
        return true;
    return false;
  }

  // Files written beside a target and left there.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(path_))
      if (entry.path().filename().string().find(".new-") != std::string::npos) found.push_back(entry.path().string());
    return found;
  }

 private:
  fs::path path_;
};

// ---- outputs

struct OutputCase {
  const char *id;
  std::string args;           // in the case directory; standard output goes where they say
  int exitStatus;
  std::string message;        // in standard error (or in the log file run.log, when the case writes one)
  std::vector<File> earlier = {};  // files there before the run that must be as they were after it
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const OutputCase &c, std::ostream *out) { *out << c.id; }

const std::vector<OutputCase> &output_cases() {
  static const std::vector<OutputCase> all = {
      // every write checked
      {"json_full", "--no-listing --json /dev/full prog.kav", 2,
       "ERROR: Writing the JSON output file /dev/full failed: No space left on device."},
      {"listing_full", "prog.kav >/dev/full", 2,
       "ERROR: Writing the listing (standard output) failed: No space left on device."},
      {"html_full", "--no-listing --html /dev/full prog.kav", 2,
       "ERROR: Writing the HTML report /dev/full failed: No space left on device."},
      {"log_full", "--no-listing --log /dev/full prog.kav", 2,
       "ERROR: Writing the log file /dev/full failed: No space left on device."},
      // a destination is never an input or another destination, compared as files
      {"json_is_data_set", "--no-listing --json ./trial.csv prog.kav", 2,
       "ERROR: The JSON output file ./trial.csv is data set trial (./trial.csv), which this run reads; nothing is "
       "written to it.",
       {{"trial.csv", kTrial}}},
      {"listing_is_program", "--listing prog.kav prog.kav", 64,
       "poolstats: --listing prog.kav is the program file prog.kav; an output never replaces an input of the run",
       {{"prog.kav", kProgram}}},
      {"listing_and_json_one_file", "--listing out.lst --json ./sub/../out.lst prog.kav", 64,
       "poolstats: --listing out.lst and --json ./sub/../out.lst are one file", {{"out.lst", "earlier"}, {"sub/x", ""}}},
      {"log_and_json_one_file", "--no-listing --log run.txt --json run.txt prog.kav", 64,
       "poolstats: --log run.txt and --json run.txt are one file", {{"run.txt", "earlier"}}},
      {"json_is_standard_output_of_the_listing", "--json /dev/stdout prog.kav >out.txt", 64,
       "poolstats: the listing on standard output and --json /dev/stdout are one file"},
      {"csv_over_an_input_table", "--no-listing --csv . -e 'proc poolstats data=ModelInfo; modeleffects a; stderr se_a; run;'",
       2, "ERROR: The CSV file ./ModelInfo.csv is data set ModelInfo (./ModelInfo.csv), which this run reads; table "
          "ModelInfo is not written as CSV.",
       {{"ModelInfo.csv", "_Imputation_,a,se_a\n1,1.5,0.2\n2,1.7,0.3\n"}}},
      // a run that fails early leaves earlier outputs and logs as they were
      {"missing_program", "--json out.json --listing out.lst --log run.log --csv tables missing.kav", 2,
       "ERROR: The program file \"missing.kav\" cannot be read: No such file or directory; nothing is run.",
       {{"out.json", "earlier"}, {"out.lst", "earlier"}, {"run.log", "earlier"}, {"tables/ModelInfo.csv", "earlier"}}},
      {"log_cannot_be_opened", "--json out.json --log no/such/dir/run.log prog.kav", 2,
       "ERROR: The log file no/such/dir/run.log cannot be opened for writing: no new file can be made in ",
       {{"out.json", "earlier"}}},
      {"usage_error", "--json out.json --log run.log --bogus prog.kav", 64, "poolstats: The following argument",
       {{"out.json", "earlier"}, {"run.log", "earlier"}}},
      {"missing_module", "--module /no/such/lib.so --json out.json --log run.log prog.kav", 2,
       "Cannot use the module /no/such/lib.so", {{"out.json", "earlier"}, {"run.log", "earlier"}}},
  };
  return all;
}

class Outputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Outputs, FailLoudlyAndDestroyNothing) {
  const OutputCase &c = GetParam();
  CaseDirectory dir(c.id, c.earlier);
  EXPECT_EQ(dir.run(c.args), c.exitStatus);
  const std::string said = dir.read("err.txt") + (fs::exists(dir.path() / "run.log") ? dir.read("run.log") : "");
  EXPECT_THAT(said, HasSubstr(c.message));
  for (const File &f : c.earlier) EXPECT_EQ(dir.read(f.name), f.text) << f.name << " was changed";
  EXPECT_THAT(dir.leftovers(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, Outputs, ::testing::ValuesIn(output_cases()),
                         [](const auto &info) { return std::string(info.param.id); });

// A destination that cannot be rewound gets one valid document of both steps.
TEST(NonRewindableDestinations, ReceiveOneValidDocument) {
  CaseDirectory dir("pipes", {});
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const std::vector<std::string> runs = {
      "$P --no-listing --json - prog.kav >out.json",
      "$P --no-listing --json /dev/stdout prog.kav | cat >out.json",
      "$P --no-listing --json fifo prog.kav & cat fifo >out.json; wait $!",
  };
  for (const std::string &args : runs) {
    fs::remove(dir.path() / "out.json");
    EXPECT_EQ(dir.run_script(args), 0) << args << ": " << dir.read("err.txt");
    const json doc = json::parse(dir.read("out.json"), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << args << ": " << dir.read("out.json");
    EXPECT_EQ(doc["steps"].size(), 2u) << args;
  }
}

// A standard stream the caller closed stays closed: no output file takes its
// number and with it the text meant for that stream.
TEST(ClosedStandardStreams, NeverWriteIntoAnOutputFile) {
  CaseDirectory dir("closed", {});
  EXPECT_EQ(dir.run("--no-listing --json out.json prog.kav 2>&-"), 0);
  EXPECT_FALSE(json::parse(dir.read("out.json"), nullptr, false).is_discarded()) << dir.read("out.json");
  EXPECT_EQ(dir.run("--log run.log --json out.json prog.kav >&-"), 2);
  EXPECT_THAT(dir.read("run.log"), HasSubstr("ERROR: Writing the listing (standard output) failed: Bad file descriptor."));
  EXPECT_THAT(dir.read("run.log"), ::testing::Not(HasSubstr("Pooled Inference")));
  EXPECT_FALSE(json::parse(dir.read("out.json"), nullptr, false).is_discarded()) << dir.read("out.json");
}

// Workers whose scratch files cannot grow (a full temporary directory, here
// a limit on file size) fail the step: the run ends, with an ERROR, and
// leaves nothing beside the targets.
TEST(WorkerScratchFiles, ThatCannotBeWrittenFailTheStep) {
  std::string many = "g,_Imputation_,a,se_a\n";
  for (int g = 0; g < 20000; ++g) many += std::to_string(g) + ",1,1.5,0.2\n" + std::to_string(g) + ",2,1.7,0.3\n";
  CaseDirectory dir("scratch_limit", {{"many.csv", many}});
  const int status = dir.run_script("trap '' XFSZ; ulimit -f 2000; timeout -k 2 20 " + kPoolstats +
                                    " --jobs 4 --no-listing --json out.json -e 'proc poolstats data=many; by g; "
                                    "modeleffects a; stderr se_a; run;'");
  EXPECT_EQ(status, 2) << dir.read("err.txt");
  EXPECT_THAT(dir.read("err.txt"), HasSubstr("could not record its results"));
  EXPECT_THAT(dir.leftovers(), ::testing::IsEmpty());
}

// An existing output is replaced whole; no file is left beside it.
TEST(ReplacedOutputs, HoldTheNewRunWithTheirPermissions) {
  CaseDirectory dir("replace", {{"out.json", "earlier"}, {"out.lst", "earlier"}});
  fs::permissions(dir.path() / "out.json", fs::perms(0640));
  ASSERT_EQ(dir.run("--json out.json --listing out.lst prog.kav"), 0) << dir.read("err.txt");
  EXPECT_EQ(json::parse(dir.read("out.json"))["steps"].size(), 2u);
  EXPECT_THAT(dir.read("out.lst"), HasSubstr("g=2"));
  EXPECT_EQ(fs::status(dir.path() / "out.json").permissions(), fs::perms(0640));
  EXPECT_THAT(dir.leftovers(), ::testing::IsEmpty());
}

// SIGINT and SIGTERM during a run of many BY groups: the usual exit status,
// a valid JSON document that says so, and the listing and log saying so too.
// With worker processes the signal goes to the coordinating process alone,
// which must stop its workers.
class Interrupted : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Interrupted, StopsBetweenGroupsWithCompleteOutputs) {
  const int signal = std::get<0>(GetParam()), jobs = std::get<1>(GetParam());
  const std::string jobs_text = std::to_string(jobs);
  std::string many = "g,_Imputation_,a,se_a\n";
  for (int g = 0; g < 100000; ++g) many += std::to_string(g) + ",1,1.5,0.2\n" + std::to_string(g) + ",2,1.7,0.3\n";
  CaseDirectory dir("signal" + std::to_string(signal) + "_jobs" + jobs_text, {{"many.csv", many}});
  const pid_t child = ::fork();
  if (child == 0) {
    ::chdir(dir.path().c_str());
    ::execl(kPoolstats.c_str(), "poolstats", "--jobs", jobs_text.c_str(), "--json", "out.json", "--listing", "out.lst", "--log",
            "run.log", "-e",
            "proc poolstats data=many; by g; modeleffects a; stderr se_a; run; "
            "proc poolstats data=trial; modeleffects a; stderr se_a; run;",
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  // The signal is sent once the run is in its groups: the listing (still
  // beside its target) has a table, or all the workers are there (they may
  // be done before the coordinator has written much).
  const fs::path children = fs::path("/proc") / std::to_string(child) / "task" / std::to_string(child) / "children";
  auto workers = [&] {
    std::istringstream pids(slurp(children));
    return std::distance(std::istream_iterator<std::string>(pids), std::istream_iterator<std::string>());
  };
  auto in_groups = [&] { return jobs > 1 ? workers() == jobs : dir.listing_begun("out.lst"); };
  for (int i = 0; i < 4000 && !in_groups(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(child, signal);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
  const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
  const json doc = json::parse(dir.read("out.json"), nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["interrupted"], name);
  ASSERT_EQ(doc["steps"].size(), 1u);  // the second step did not run
  EXPECT_NE(doc["steps"][0]["returnCode"], 0);
  const std::string log = dir.read("run.log"), said = "ERROR: The run was interrupted by " + name;
  EXPECT_THAT(log, HasSubstr(said));
  EXPECT_EQ(log.find(said), log.rfind(said)) << "logged twice:\n" << log;
  EXPECT_THAT(dir.read("out.lst"), HasSubstr("The run was interrupted by " + name));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Combine(::testing::Values(SIGINT, SIGTERM), ::testing::Values(1, 4)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param) == SIGINT ? "SIGINT" : "SIGTERM") + "_jobs" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A signal that ends the run at once (SIGPIPE from a reader of the listing
// that went away, SIGHUP, a second SIGINT or SIGTERM) leaves no new file
// beside any target, and the JSON target holds its old file or a whole new
// one.  The second signal is sent while the run waits for its data set on
// standard input, where the first is only noted.
enum class Moment { ListingClosed, InGroups, WaitingForInput };

struct EndedAtOnceCase {
  const char *title;
  int signal;
  Moment moment;
  int jobs;
};

class EndedAtOnce : public ::testing::TestWithParam<EndedAtOnceCase> {};

TEST_P(EndedAtOnce, LeavesNoNewFiles) {
  const EndedAtOnceCase &c = GetParam();
  std::string many = "g,_Imputation_,a,se_a\n";
  for (int g = 0; g < 100000; ++g) many += std::to_string(g) + ",1,1.5,0.2\n" + std::to_string(g) + ",2,1.7,0.3\n";
  CaseDirectory dir(std::string("ended_") + c.title, {{"many.csv", many}, {"out.json", "earlier"}, {"run.log", "earlier"},
                                                     {"tables/ModelInfo.csv", "earlier"}});
  int listing[2], input[2];
  ASSERT_EQ(::pipe(listing), 0);
  ASSERT_EQ(::pipe(input), 0);
  const std::string jobs = std::to_string(c.jobs);
  const char *stdin_name = c.moment == Moment::WaitingForInput ? "many" : "unused";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(listing[1], STDOUT_FILENO);
    ::dup2(input[0], STDIN_FILENO);
    for (int fd : {listing[0], listing[1], input[0], input[1]}) ::close(fd);
    ::chdir(dir.path().c_str());
    ::execl(kPoolstats.c_str(), "poolstats", "--jobs", jobs.c_str(), "--json", "out.json", "--csv", "tables", "--log",
            "run.log", "--stdin", stdin_name, "-e", "proc poolstats data=many; by g; modeleffects a; stderr se_a; run;",
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(listing[1]);
  ::close(input[0]);
  if (c.moment == Moment::ListingClosed) {
    ::close(listing[0]);
  } else {
    std::thread([fd = listing[0]] {  // the listing read and thrown away, so the run goes on
      char buffer[1 << 16];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
    }).detach();
    if (c.moment == Moment::InGroups) {
      for (int i = 0; i < 4000 && !dir.listing_begun("out.json"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::kill(child, c.signal);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(child, c.signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // noted: two sent at once would be one
      ::kill(child, c.signal);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(input[1]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), c.signal);
  EXPECT_THAT(dir.leftovers(), ::testing::IsEmpty());
  const std::string json_text = dir.read("out.json");
  EXPECT_TRUE(json_text == "earlier" || json::accept(json_text)) << "out.json holds a part of a file";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedAtOnce,
                         ::testing::Values(EndedAtOnceCase{"ListingReaderGone", SIGPIPE, Moment::ListingClosed, 1},
                                           EndedAtOnceCase{"Hangup", SIGHUP, Moment::InGroups, 1},
                                           EndedAtOnceCase{"Hangup_jobs4", SIGHUP, Moment::InGroups, 4},
                                           EndedAtOnceCase{"SecondInterrupt", SIGINT, Moment::WaitingForInput, 1},
                                           EndedAtOnceCase{"SecondTerminate", SIGTERM, Moment::WaitingForInput, 1}),
                         [](const auto &info) { return std::string(info.param.title); });

// --csv DIR afterwards holds this run's tables: an earlier run's table that
// this one did not make is removed, unless it changed since; files no run
// wrote stay.
TEST(CsvDirectory, HoldsExactlyThisRunsTables) {
  const std::string est =
      "_Imputation_,_TYPE_,_NAME_,a,b\n1,PARMS,,1.0,2.0\n1,COV,a,0.25,0.01\n1,COV,b,0.01,0.16\n"
      "2,PARMS,,1.2,2.1\n2,COV,a,0.26,0.02\n2,COV,b,0.02,0.17\n";
  CaseDirectory dir("csvdir", {{"tables/mine.csv", "kept"}, {"est.csv", est}});
  ASSERT_EQ(dir.run("--no-listing --csv tables -e 'proc poolstats data=est(type=est) mult; modeleffects a b; run;'"), 0)
      << dir.read("err.txt");
  ASSERT_TRUE(fs::exists(dir.path() / "tables" / "MultStat.csv"));
  ASSERT_TRUE(fs::exists(dir.path() / "tables" / "ModelInfo.csv"));
  std::ofstream(dir.path() / "tables" / "ModelInfo.csv", std::ios::app) << "edited\n";

  ASSERT_EQ(dir.run("--no-listing --csv tables -e 'proc poolstats data=trial; modeleffects a; stderr se_a; run;'"), 0)
      << dir.read("err.txt");
  EXPECT_FALSE(fs::exists(dir.path() / "tables" / "MultStat.csv"));
  EXPECT_TRUE(fs::exists(dir.path() / "tables" / "ParameterEstimates.csv"));
  EXPECT_EQ(dir.read("tables/mine.csv"), "kept");
  EXPECT_THAT(dir.read("tables/ModelInfo.csv"), ::testing::Not(HasSubstr("edited")));  // written again by this run

  // A run that makes no ModelInfo leaves the edited file of an earlier run alone.
  std::ofstream(dir.path() / "tables" / "ModelInfo.csv", std::ios::app) << "edited\n";
  ASSERT_EQ(dir.run("--no-listing --csv tables -e 'proc poolstats data=nothere; run;'"), 2);
  EXPECT_THAT(dir.read("tables/ModelInfo.csv"), HasSubstr("edited"));
  EXPECT_FALSE(fs::exists(dir.path() / "tables" / "ParameterEstimates.csv"));

  // A table of an earlier run that this run reads as its data set stays.
  ASSERT_EQ(dir.run("--no-listing --csv tables -e 'proc poolstats data=trial; modeleffects a; stderr se_a; run;'"), 0)
      << dir.read("err.txt");
  ASSERT_EQ(dir.run("--no-listing --csv tables -e \"proc poolstats data='tables/VarianceInfo.csv'; modeleffects a; run;\""), 2);
  EXPECT_TRUE(fs::exists(dir.path() / "tables" / "VarianceInfo.csv"));
  EXPECT_FALSE(fs::exists(dir.path() / "tables" / "ParameterEstimates.csv"));
}

// ---- inputs

enum class Kind { Regular, Fifo, Socket };

struct InputCase {
  const char *id;
  Kind kind;                  // what data.csv is
  std::string text;           // its content, for a regular file
  const char *data;           // the DATA= of the step
  std::vector<std::string> messages;
  int exitStatus = 2;
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const InputCase &c, std::ostream *out) { *out << c.id; }

const std::vector<InputCase> &input_cases() {
  static const std::vector<InputCase> all = {
      {"fifo", Kind::Fifo, "", "data",
       {"ERROR: Data set data (./data.csv) (line 1, column 21) cannot be read: it is a FIFO (named pipe), not a regular "
        "file"}},
      {"socket", Kind::Socket, "", "data", {"cannot be read: it is a socket, not a regular file"}},
      {"device", Kind::Regular, "", "'/dev/zero'",
       {"ERROR: Data set /dev/zero (line 1, column 21) cannot be read: it is a device, not a regular file"}},
      {"bare_cr", Kind::Regular, "_Imputation_,a,se_a\r1,1.5,0.2\r2,1.7,0.3\r", "data",
       {"cannot be read: line 1 ends in a carriage return (CR) with no line feed after it"}},
      {"text_in_numbers", Kind::Regular, "_Imputation_,a,se_a\n1,1.5,0.2\n2,1.7,n/a\n", "data",
       {"NOTE: Variable se_a of data set data (./data.csv) is character, not numeric: line 3, column 7 holds 'n/a', "
        "which is not a number.",
        "ERROR: The STDERR variable se_a is character"}},
      {"number_beyond_range", Kind::Regular, "_Imputation_,a,se_a\n1,1.5,0.2\n2,1e999,0.3\n", "data",
       {"NOTE: Variable a of data set data (./data.csv) is character, not numeric: line 3, column 3 holds '1e999', "
        "which is a number beyond the range of a double."}},
      {"not_utf8", Kind::Regular, "_Imputation_,a,se_a,site\n1,1.5,0.2,Orl\xe9\n2,1.7,0.3,Orl\xe9\n", "data",
       {"NOTE: Data set data (./data.csv) is not all UTF-8: line 2, column 11 holds 'Orl\\xE9' (variable site)"}, 0},
  };
  return all;
}

class Inputs : public ::testing::TestWithParam<InputCase> {};

TEST_P(Inputs, FailAtOnceNamingFileAndPlace) {
  const InputCase &c = GetParam();
  CaseDirectory dir(c.id, c.kind == Kind::Regular ? std::vector<File>{{"data.csv", c.text}} : std::vector<File>{});
  const fs::path data = dir.path() / "data.csv";
  int listening = -1;
  if (c.kind == Kind::Fifo) {
    ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);
  }
  if (c.kind == Kind::Socket) {
    listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", data.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  }
  const std::string step = std::string("proc poolstats data=") + c.data + "; modeleffects a; stderr se_a; run;";
  EXPECT_EQ(dir.run("--no-listing -e \"" + step + "\""), c.exitStatus);
  const std::string log = dir.read("err.txt");
  for (const std::string &message : c.messages) EXPECT_THAT(log, HasSubstr(message));
  if (listening >= 0) ::close(listening);
}

INSTANTIATE_TEST_SUITE_P(Table, Inputs, ::testing::ValuesIn(input_cases()),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace
