// The step runner: every way a main routine can leave gives the step a
// return code, later steps still run, host statements apply in order, and
// the exit status follows the worst step.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/runner.hpp"
#include "host/core/services.hpp"

namespace {

using kav::host::RunSummary;
using kav::program::ProgramItem;

// The main routines take no arguments, so they reach the host's services through this one vector.
KavHostVector g_vector = kav::host::make_vector(nullptr, nullptr, nullptr);
std::vector<std::string> g_seen;  // what the test main routines saw, in order

int32_t g_code = 0;
// Reads g_code only when the step runs, so a begin hook can give each step of one run its own
// return code.
void end_with_code() {
  g_seen.push_back("ran " + std::to_string(g_code));
  g_vector.step->host_end_step(g_code, 0);
  // The tests compare g_seen as a whole, so a host_end_step that came back would show up as an
  // extra entry.
  g_seen.push_back("after host_end_step");  // must never be reached
}
void return_without_ending() { g_seen.push_back("returned"); }
void throw_bad_alloc() { throw std::bad_alloc(); }
// An option that is not set is recorded as "-", which keeps it apart from one set to an empty
// text.
void report_debug_and_end() {
  const char *text = nullptr;
  int32_t length = 0;
  g_vector.step->host_option_text("DEBUG", &text, &length);
  g_seen.push_back("DEBUG=" + (text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string("-")));
  g_vector.step->host_end_step(0, 0);
}
// Leaves the step with the traps still on, so whatever turns them off again has to be the runner.
void enable_trap_and_end() {
  feenableexcept(FE_DIVBYZERO | FE_OVERFLOW);
  g_vector.step->host_end_step(0, 0);
}

ProgramItem step_item(const char *procedure = "POOLSTATS", int line = 1) {
  ProgramItem item;
  item.kind = ProgramItem::Kind::Step;
  item.procedure = procedure;
  item.text = "proc poolstats; run;";
  item.line = line;
  return item;
}

ProgramItem options_item(std::vector<std::pair<std::string, std::string>> values) {
  ProgramItem item;
  item.kind = ProgramItem::Kind::Options;
  item.values = std::move(values);
  return item;
}

class Runner : public ::testing::Test {
 protected:
  // g_seen is a global and outlives the fixture, so entries of an earlier test must go before the
  // next one compares it.
  void SetUp() override {
    g_seen.clear();
    kav::host::set_log_stream(&log);
  }
  // The host's log stream points at a member of this fixture and must be let go before that member
  // is destroyed.
  void TearDown() override { kav::host::set_log_stream(nullptr); }
  void run(const std::vector<ProgramItem> &items, kav::host::MainRoutine main) {
    kav::host::run_items(items, settings, main, hooks, summary);
  }

  std::ostringstream log;
  kav::host::Settings settings;
  kav::host::StepHooks hooks;
  RunSummary summary;
};

TEST_F(Runner, HostEndStepReturnsToTheHostAndTheNextStepRuns) {
  std::vector<int32_t> codes;
  hooks.end = [&](kav::host::Step &s) { codes.push_back(s.return_code); };
  g_code = 1008;
  // The begin hook runs ahead of the main routine: step 1 ends with 1008 and step 2 with 4.
  hooks.begin = [](kav::host::Step &s) { g_code = s.sequence == 1 ? 1008 : 4; };
  run({step_item(), step_item()}, &end_with_code);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"ran 1008", "ran 4"}));
  EXPECT_EQ(codes, (std::vector<int32_t>{1008, 4}));
  EXPECT_EQ(summary.steps, 2);
  // The last step ended with 4, yet the status is still 2 because of the 1008 before it.
  EXPECT_EQ(summary.exit_status(), 2);
  EXPECT_EQ(log.str(),
            "NOTE: The POOLSTATS step ended with return code 1008.\n"
            "NOTE: The POOLSTATS step ended with return code 4.\n");
}

TEST_F(Runner, EveryOtherWayOutGetsAnErrorAndAFailureCode) {
  struct Case {
    kav::host::MainRoutine main;
    int32_t code;
    const char *error;
  };
  const Case cases[] = {
      {&return_without_ending, kav::host::kNoReturnCode, "ERROR: The procedure returned without a return code"},
      {&throw_bad_alloc, kav::host::kHostFailureCode, "ERROR: Out of memory; the step ends."},
  };
  for (const Case &c : cases) {
    // Emptied for each case, or the searches below could match text that the case before had
    // logged.
    log.str("");
    kav::host::Step step(settings, "POOLSTATS", "", 1);
    EXPECT_EQ(kav::host::run_step(step, c.main, hooks), c.code);
    EXPECT_EQ(step.return_code, c.code);
    EXPECT_NE(log.str().find(c.error), std::string::npos) << log.str();
    // The closing point is part of the search, so a code cannot match as the beginning of a longer
    // number.
    EXPECT_NE(log.str().find("return code " + std::to_string(c.code) + "."), std::string::npos);
  }
}

TEST_F(Runner, ExitStatusFollowsTheWorstStep) {
  struct Case {
    std::vector<int32_t> codes;
    int status;
  };
  // The pairs close in on the limits: 4 still gives 0 while 108 gives 1, and 112 gives 1 while 120
  // gives 2. In {108, 4} and {112, 3000} the worst code decides, whether it comes first or last.
  const Case cases[] = {{{0}, 0}, {{4, 0}, 0}, {{112}, 1}, {{108, 4}, 1}, {{112, 3000}, 2}, {{120}, 2}, {{0, 1008}, 2}};
  for (const Case &c : cases) {
    RunSummary s;
    size_t next = 0;
    kav::host::StepHooks h;
    // Each begin call takes the next code, so the codes line up with the steps in order.
    h.begin = [&](kav::host::Step &) { g_code = c.codes[next++]; };
    std::vector<ProgramItem> items(c.codes.size(), step_item());
    kav::host::run_items(items, settings, &end_with_code, h, s);
    EXPECT_EQ(s.exit_status(), c.status) << c.codes.size() << " steps, first " << c.codes[0];
  }
}

TEST_F(Runner, UnknownProcedureIsSkippedWithAnError) {
  g_code = 0;
  run({step_item("MEANS", 3), step_item()}, &end_with_code);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"ran 0"}));
  EXPECT_EQ(summary.steps, 1);
  // The one step that ran ended with 0; the skipped one alone raises the status to 2.
  EXPECT_EQ(summary.exit_status(), 2);
  // rfind with position 0 matches only at the start, so the error has to be the first thing in the
  // log.
  EXPECT_EQ(log.str().rfind("ERROR: Procedure MEANS (line 3) is not known; the step is skipped.\n", 0), 0u);
}

TEST_F(Runner, OptionsApplyToTheStepsAfterThem) {
  // The first step runs before the options item and sees no DEBUG; the second finds "syn",
  // although the key was written in lower case. LINESIZE comes after both steps and is only warned
  // about.
  run({step_item(), options_item({{"debug", "syn"}, {"_last_", "work.est"}}), step_item(),
       options_item({{"LINESIZE", "80"}})},
      &report_debug_and_end);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"DEBUG=-", "DEBUG=syn"}));
  EXPECT_EQ(settings.last_dataset, "work.est");
  EXPECT_NE(log.str().find("WARNING: The option LINESIZE (line 0) is not known to this host; it is ignored."),
            std::string::npos);
  // A warning, unlike an error, leaves the exit status at 0.
  EXPECT_EQ(summary.exit_status(), 0);
}

TEST_F(Runner, LibnameNeedsAValidRefAndAnExistingDirectory) {
  auto libname = [](std::string ref, std::string dir) {
    ProgramItem item;
  item.kind = ProgramItem::Kind::Libname;
    item.values = {{std::move(ref), std::move(dir)}};
    return item;
  };
  std::string here = std::filesystem::temp_directory_path().string();
  // There is no step among the items, so the status of 2 checked below comes from the two refused
  // librefs alone.
  run({libname("in", here), libname("9bad", here), libname("out", here + "/no/such/dir")}, &end_with_code);
  EXPECT_EQ(settings.libraries.size(), 1u);
  // The libref was given as "in" but is stored in upper case; the refused "9bad" is quoted as it
  // was written.
  EXPECT_EQ(settings.libraries.at("IN"), here);
  EXPECT_NE(log.str().find("ERROR: The libref \"9bad\" is not a valid name"), std::string::npos);
  EXPECT_NE(log.str().find("ERROR: The directory \"" + here + "/no/such/dir\" of libref OUT does not exist"),
            std::string::npos);
  EXPECT_EQ(summary.exit_status(), 2);
}

TEST_F(Runner, ErrorItemsAndAMissingModuleFailTheRun) {
  ProgramItem error;
  error.kind = ProgramItem::Kind::Error;
  error.error = "Unterminated comment starting at line 4, column 1.";
  // The null main routine stands for a module that was not loaded; the step is then reported and
  // skipped, not called.
  run({error, step_item()}, nullptr);
  EXPECT_EQ(log.str(),
            "ERROR: Unterminated comment starting at line 4, column 1.\n"
            "ERROR: No procedure module is loaded; the step is skipped.\n");
  EXPECT_EQ(summary.exit_status(), 2);
}

TEST_F(Runner, FloatingPointTrapsDoNotOutliveTheStep) {
  // Traps already on before the step would make the checks after it meaningless, so the test stops
  // here in that case.
  ASSERT_EQ(fegetexcept(), 0);
  kav::host::Step step(settings, "POOLSTATS", "", 1);
  EXPECT_EQ(kav::host::run_step(step, &enable_trap_and_end, hooks), 0);
  EXPECT_EQ(fegetexcept(), 0);
  // volatile keeps the compiler from working out the division itself; it has to happen at run
  // time, where a trap would fire.
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isinf(1.0 / zero));  // would kill the process with the trap on
}

}  // namespace
