// The poolstats command: options, exit statuses and where the log goes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kPoolstats = std::string(KAV_BINARY_DIR) + "/bin/poolstats";

struct Result {
  int status;
  std::string out, err;
};

std::string slurp(const std::filesystem::path &p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs poolstats with args (already quoted for the shell) in a scratch directory.
Result poolstats(const std::string &args) {
  auto dir = std::filesystem::temp_directory_path() / ("kav_cli_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string command = "cd '" + dir.string() + "' && '" + kPoolstats + "' " + args + " >out.txt 2>err.txt </dev/null";
  int raw = std::system(command.c_str());
  Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out.txt"), slurp(dir / "err.txt")};
  return r;
}

TEST(Cli, CommandLineErrorsExit64WithAOneLineHint) {
  for (const char *args : {"--bogus", "--listing a.lst --no-listing", "--work", "--libname nodir",
                           "--libname 9x=.", "--work /no/such/dir -e 'run;'"}) {
    Result r = poolstats(args);
    EXPECT_EQ(r.status, 64) << args;
    EXPECT_EQ(r.err.find("poolstats: "), 0u) << args << ": " << r.err;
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
  EXPECT_EQ(version.out.rfind("poolstats, module kavpools 1.", 0), 0u) << version.out;
}

TEST(Cli, FailuresOfTheRunExit2AndSayWhy) {
  struct Case {
    const char *args;
    const char *error;
  };
  const Case cases[] = {
      {"--module /no/such/libkavpools.so -e 'proc poolstats; run;'",
       "ERROR: Cannot use the module /no/such/libkavpools.so: "},
      {"-e 'proc means data=x; run;'", "ERROR: Procedure MEANS (line 1) is not known; the step is skipped."},
      {"missing.kav", "ERROR: The program file \"missing.kav\" cannot be read."},
  };
  for (const Case &c : cases) {
    Result r = poolstats(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST(Cli, LogFileTakesTheMessages) {
  Result r = poolstats("--log run.log -e 'proc freq; run;'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  auto dir = std::filesystem::temp_directory_path() / ("kav_cli_" + std::to_string(::getpid()));
  EXPECT_NE(slurp(dir / "run.log").find("ERROR: Procedure FREQ (line 1) is not known"), std::string::npos);
}

}  // namespace
