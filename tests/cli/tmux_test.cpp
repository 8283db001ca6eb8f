// The progress line as a person sees it: poolstats runs a step of many BY
// groups in a tmux window, the log on the terminal.  While the step runs the
// window shows the line (groups done, rate, input read, time left); a
// warning in between is a line of its own; when the run is over the window
// shows the log's lines and nothing of the progress line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Enough BY groups for well over the half second before the line shows; an
// unoptimised build (the sanitized one) runs about ten times slower.
#ifdef NDEBUG
constexpr int kGroups = 1000000;
#else
constexpr int kGroups = 100000;
#endif

std::string run_output(const std::string &command) {
  std::string out;
  if (FILE *pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class TmuxWindow {
 public:
  explicit TmuxWindow(const std::string &command) : name_("kav_progress_" + std::to_string(::getpid())) {
    std::system(("tmux -L " + name_ + " new-session -d -s " + name_ + " -x 160 -y 40 \"" + command + "\"").c_str());
  }
  ~TmuxWindow() { std::system(("tmux -L " + name_ + " kill-server 2>/dev/null").c_str()); }
  std::string screen() const { return run_output("tmux -L " + name_ + " capture-pane -p -J -t " + name_); }

 private:
  std::string name_;
};

TEST(Tmux, ProgressLineWhileALongStepRunsAndNothingOfItAfter) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const fs::path dir = fs::temp_directory_path() / ("kav_tmux_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // Group 5000 has one imputation (a warning in the middle of the run).
    std::ofstream data(dir / "many.csv");
    data << "g,_Imputation_,a,se_a\n";
    for (int g = 1; g <= kGroups; ++g)
      for (int m = 1; m <= (g == 5000 ? 1 : 2); ++m) data << g << ',' << m << ',' << 1 + 0.001 * m << ",0.25\n";
  }
  std::ofstream(dir / "many.kav") << "proc poolstats data=many; by g; modeleffects a; stderr se_a; run;\n";
  const std::string poolstats = std::string(KAV_BINARY_DIR) + "/bin/poolstats";
  TmuxWindow window("cd " + dir.string() + " && " + poolstats + " --jobs 1 --no-listing many.kav; echo run-over; sleep 60");

  bool progress_seen = false, over = false;
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!over && std::chrono::steady_clock::now() < deadline) {
    screen = window.screen();
    progress_seen = progress_seen || (screen.find(" BY groups, ") != std::string::npos &&
                                      screen.find("% of the input, about ") != std::string::npos);
    over = screen.find("run-over") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(over) << screen;
  EXPECT_TRUE(progress_seen) << screen;
  EXPECT_EQ(screen.find("BY groups"), std::string::npos) << screen;
  // Every line is whole: a log line, or the shell's marker.
  std::istringstream lines(screen);
  int warnings = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    EXPECT_TRUE(line.starts_with("NOTE: ") || line.starts_with("WARNING: ") || line == "run-over") << line;
    warnings += line.starts_with("WARNING: ") && line.ends_with("BY group: g=5000.");
  }
  EXPECT_EQ(warnings, 1) << screen;
  fs::remove_all(dir);
}

}  // namespace
