// Data sets read through a temporary copy: gzip-compressed files, found like
// plain ones, and standard input, named by data='-' or --stdin NAME.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kPoolstats = std::string(KAV_BINARY_DIR) + "/bin/poolstats";
// Three imputations of x with estimates 0.48, 0.44 and 0.52, mean 0.48. By Rubin's rules the
// standard error is about 0.110, so t is about 4.3 on some 65 degrees of freedom and the p-value
// prints as "<.0001". estimate_line looks for that '<', so values giving a larger p-value would
// leave it with nothing to find.
constexpr const char *kParms =
    "_Imputation_,Parameter,Estimate,StdErr\n1,x,0.48,0.10\n2,x,0.44,0.11\n3,x,0.52,0.09\n";

// Holds what a shell line left behind: its exit status, or -1 when the shell did not exit
// normally, and both output streams as text.
struct Outcome {
  int status;
  std::string out, err;
};

class WholeInputs : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side out of each other's files. A
  // directory left under the same id by a killed run is cleared first, so stale .gz files cannot
  // affect which data set is found.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kav_whole_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "plain.csv") << kParms;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs a shell command line in dir, with poolstats as $P.
  Outcome run(const std::string &line) {
    // The braces make both redirections cover the whole line, pipelines and && chains included.
    // out.txt and err.txt are opened after the cd, so they land in the test directory, where slurp
    // reads them.
    std::string command = "cd '" + dir.string() + "' && P='" + kPoolstats + "' && { " + line + " ; } >out.txt 2>err.txt";
    int raw = std::system(command.c_str());
    // The raw value is a wait status and must be unpacked before it can be compared with 2 or 64.
    // For a pipeline the shell reports the last command's status.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp("out.txt"), slurp("err.txt")};
  }
  // A file that cannot be opened gives an empty string, not an error.
  std::string slurp(const char *name) {
    std::ifstream in(dir / name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The pooled estimate line of x in the listing.
  static std::string estimate_line(const std::string &listing) {
    std::istringstream in(listing);
    std::string found;
    // The last matching line wins, so a listing of two steps yields the second step's estimate.
    // Without a match the result is empty.
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string first;
      if (words >> first && first == "x" && line.find('<') != std::string::npos) found = line;  // Pr > |t| < .0001
    }
    return found;
  }

  fs::path dir;
};

TEST_F(WholeInputs, CompressedAndStandardInputPoolAsThePlainFile) {
  const std::string plain = estimate_line(run("$P -e 'proc poolstats parms=plain; modeleffects x; run;'").out);
  // Must stop the test here: with an empty reference, a run that printed no estimate would compare
  // equal below.
  ASSERT_FALSE(plain.empty());
  const char *lines[] = {
      "gzip -c plain.csv > packed.csv.gz && $P -e 'proc poolstats parms=packed; modeleffects x; run;'",
      "gzip -c plain.csv > Packed.csv.gz && $P -e 'proc poolstats parms=PACKED; modeleffects x; run;'",
      "gzip -c plain.csv > p.gz && $P -e \"proc poolstats parms='p.gz'; modeleffects x; run;\"",
      // two gzip members one after the other are one file, as gzip -d reads them
      "head -2 plain.csv | gzip -c > two.csv.gz && tail -n +3 plain.csv | gzip -c >> two.csv.gz && "
      "$P -e 'proc poolstats parms=two; modeleffects x; run;'",
      "$P -e \"proc poolstats parms='-'; modeleffects x; run;\" < plain.csv",
      "echo 'proc poolstats parms=fits; modeleffects x; run;' > p.kav && $P --stdin fits p.kav < plain.csv",
      // two steps read the same standard input
      "$P --stdin fits -e 'proc poolstats parms=fits; modeleffects x; run; proc poolstats parms=fits; modeleffects x; "
      "run;' < plain.csv | tail -3",
  };
  for (const char *line : lines) {
    Outcome r = run(line);
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    // Compares the whole printed line, spacing included, so the input route may not change a digit
    // of the pooled result.
    EXPECT_EQ(estimate_line(r.out), plain) << line;
  }
}

TEST_F(WholeInputs, PlainFileComesBeforeItsCompressedForm) {
  // The compressed "junk" has no header or rows to pool. Status 0 therefore shows that plain.csv
  // was read although plain.csv.gz stood beside it.
  Outcome r = run("printf 'junk' | gzip -c > plain.csv.gz && $P -e 'proc poolstats parms=plain; modeleffects x; run;'");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WholeInputs, FaultsNameTheDataSetAndWhatIsWrong) {
  struct Case {
    const char *line;
    // In these cases 64 goes with a wrong use of --stdin on the command line, and 2 with a program
    // that started but could not get its data.
    int status;
    const char *says;
  };
  const Case cases[] = {
      {"gzip -c plain.csv | head -c 30 > cut.csv.gz && $P -e 'proc poolstats parms=cut; modeleffects x; run;'", 2,
       "cut.csv.gz) (line 1, column 22) cannot be read: the compressed data is damaged or cut short"},
      {"cp plain.csv fake.csv.gz && $P -e 'proc poolstats parms=fake; modeleffects x; run;'", 2,
       "its name ends in .gz but it does not hold gzip-compressed data"},
      {"$P -e 'proc poolstats parms=Absent; modeleffects x; run;'", 2, "absent.csv exists (nor the same with .gz)"},
      {"echo \"proc poolstats parms='-'; modeleffects x; run;\" | $P", 2,
       "the program was read from standard input, so no data set can be"},
      {"$P --stdin fits < plain.csv", 64, "--stdin: standard input holds a data set"},
      {"gzip -c plain.csv > packed.csv.gz && TMPDIR=/no/such/dir $P -e 'proc poolstats parms=packed; modeleffects x; "
       "run;'", 2, "no temporary file for its copy can be made in /no/such/dir"},
      // the copy keeps the identity of the file it was made from
      {"printf '_Imputation_,Parameter,Estimate,StdErr,x\\n1,x,1,1,1\\n' | gzip -c > both.csv.gz && "
       "$P -e 'proc poolstats parms=both covb=both; modeleffects x; run;'", 2, "is the main input data set itself"},
      {"$P --stdin 'a.b' -e 'run;' < plain.csv", 64, "--stdin: \"a.b\" is not a valid one-level data-set name"},
  };
  // The rows share one directory, so a file made by an earlier row is still there for the later
  // ones; a new row needs a file name that does not clash.
  for (const Case &c : cases) {
    Outcome r = run(c.line);
    EXPECT_EQ(r.status, c.status) << c.line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.line << "\n" << r.err;
  }
}

}  // namespace
