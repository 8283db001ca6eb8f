// The cookbook's R and Python recipes, end to end: the script fits the
// models to every imputation and writes the CSV files, poolstats pools them
// with the recipe's program, and its estimates and standard errors agree
// with the tool's own pooling (mice::pool, statsmodels' MICE) and with
// Rubin's rules computed directly by the reference script; its degrees of
// freedom with the direct Barnard-Rubin computation (mice bounds lambda
// below by 1e-4, statsmodels gives none).  Skipped where R with mice and
// broom, or Python with statsmodels, is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kRecipes = fs::path(KAV_SOURCE_DIR) / "docs" / "recipes";
const fs::path kPoolstats = fs::path(KAV_BINARY_DIR) / "bin" / "poolstats";

bool succeeds(const std::string &command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first Python that has statsmodels: the one on PATH, else Debian's.
std::string python_with_statsmodels() {
  for (const char *python : {"python3", "/usr/bin/python3"})
    if (succeeds(std::string(python) + " -c 'import statsmodels, pandas'")) return python;
  return {};
}

fs::path scratch(const std::string &name) {
  fs::path dir = fs::temp_directory_path() / ("kav_recipe_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// One reference row: what the parameter (and response level) of a step must show.
struct Reference {
  int step;
  std::string parm, response;
  double estimate, stdErr, df, toolEstimate, toolStdErr;
};

std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

std::vector<Reference> read_reference(const fs::path &file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // step,parm,response,estimate,std_error,df,tool_estimate,tool_std_error
  std::vector<Reference> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> f = split(line);
    if (f.size() != 8) continue;
    rows.push_back({std::stoi(f[0]), f[1], f[2], std::stod(f[3]), std::stod(f[4]), std::stod(f[5]), std::stod(f[6]),
                    std::stod(f[7])});
  }
  return rows;
}

const json *column(const json &table, const json &row, const std::string &name) {
  for (size_t c = 0; c < table["columns"].size(); ++c)
    if (table["columns"][c]["name"] == name) return &row[c];
  return nullptr;
}

void expect_relative(double actual, double expected, const std::string &what) {
  EXPECT_LE(std::fabs(actual - expected), 1e-10 * std::fabs(expected)) << what << ": " << actual << " vs " << expected;
}

// Runs the recipe's program over the CSV files in dir and checks every
// reference row against the ParameterEstimates table of its step.
void check_program(const fs::path &dir, const std::string &program, const fs::path &reference) {
  const std::string command = "cd '" + dir.string() + "' && '" + kPoolstats.string() +
                              "' --no-listing --log run.log --json out.json '" + (kRecipes / program).string() + "'";
  ASSERT_TRUE(succeeds(command)) << command;
  std::ifstream in(dir / "out.json");
  const json out = json::parse(in);
  const std::vector<Reference> rows = read_reference(reference);
  ASSERT_FALSE(rows.empty()) << reference;
  for (const Reference &want : rows) {
    const std::string where = program + " step " + std::to_string(want.step) + " " + want.parm + " " + want.response;
    const json &step = out["steps"][static_cast<size_t>(want.step - 1)];
    EXPECT_EQ(step["returnCode"], 0) << where;
    const json *found = nullptr;
    for (const json &table : step["tables"]) {
      if (table["name"] != "ParameterEstimates") continue;
      for (const json &row : table["rows"]) {
        const json *response = column(table, row, "Response");
        std::string level = response && response->is_string() ? response->get<std::string>() : "";
        if (*column(table, row, "Parm") == want.parm && level == want.response) {
          expect_relative(column(table, row, "Estimate")->get<double>(), want.estimate, where + " Estimate");
          expect_relative(column(table, row, "Estimate")->get<double>(), want.toolEstimate, where + " Estimate (tool)");
          expect_relative(column(table, row, "StdErr")->get<double>(), want.stdErr, where + " StdErr");
          expect_relative(column(table, row, "StdErr")->get<double>(), want.toolStdErr, where + " StdErr (tool)");
          expect_relative(column(table, row, "DF")->get<double>(), want.df, where + " DF");
          found = &row;
        }
      }
    }
    EXPECT_NE(found, nullptr) << where << ": no such row";
  }
}

TEST(Recipes, RMiceFitsPoolAsMicePoolAndRubinsRules) {
  if (!succeeds("Rscript -e 'library(mice); library(broom); library(nnet); library(MASS)'"))
    GTEST_SKIP() << "R with mice and broom is not installed (Debian: r-cran-mice r-cran-broom)";
  const fs::path dir = scratch("r");
  ASSERT_TRUE(succeeds("cd '" + dir.string() + "' && Rscript '" + (kRecipes / "r_reference.R").string() + "'"));
  check_program(dir, "from_r.kav", dir / "r_reference.csv");
  fs::remove_all(dir);
}

TEST(Recipes, StatsmodelsFitsPoolAsMiceResultsAndRubinsRules) {
  const std::string python = python_with_statsmodels();
  if (python.empty()) GTEST_SKIP() << "Python with statsmodels is not installed (Debian: python3-statsmodels)";
  const fs::path dir = scratch("python");
  ASSERT_TRUE(succeeds("cd '" + dir.string() + "' && " + python + " '" + (kRecipes / "py_reference.py").string() + "'"));
  ASSERT_TRUE(succeeds("cd '" + dir.string() + "' && " + python + " '" + (kRecipes / "from_python.py").string() + "'"));
  check_program(dir, "from_python.kav", dir / "py_reference.csv");
  fs::remove_all(dir);
}

}  // namespace
