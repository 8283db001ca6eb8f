// Runs the poolstats command on a program and compares its JSON tables with
// independently computed expectations.
//
// Expected files list tables by name (and by BY values and TEST group where
// they have them), either as rows keyed by a column or as a matrix with its
// labels.  Agreement: 1e-9 relative for estimates and variances, 1e-8 for
// degrees of freedom and confidence limits, 1e-7 for p-values; an expected 0
// must come out within 1e-13 of 0.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kav::e2e {

using nlohmann::json;
namespace fs = std::filesystem;

struct RunResult {
  int exitStatus = -1;  // the command's exit status
  json output;          // its --json document (null when none was written)
  std::string log;      // everything it wrote to the log
};

inline fs::path poolstats_binary() { return fs::path(KAV_BINARY_DIR) / "bin" / "poolstats"; }

// Runs poolstats on program (a file in work) with WORK = work; with
// address_space_kb, under that bound of its virtual memory (ulimit -v).
inline RunResult run_poolstats(const fs::path &work, const std::string &program, long address_space_kb = 0) {
  const fs::path out = fs::temp_directory_path() / ("kav_e2e_" + std::to_string(::getpid()) + ".json");
  const fs::path log = fs::temp_directory_path() / ("kav_e2e_" + std::to_string(::getpid()) + ".log");
  fs::remove(out);
  const std::string bound = address_space_kb > 0 ? "ulimit -v " + std::to_string(address_space_kb) + " && " : "";
  const std::string command = "cd '" + work.string() + "' && " + bound + "'" + poolstats_binary().string() + "' --no-listing --work . --json '" +
                              out.string() + "' --log '" + log.string() + "' '" + program + "'";
  RunResult r;
  const int status = std::system(command.c_str());
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (std::ifstream in(out); in) r.output = json::parse(in, nullptr, false);
  if (std::ifstream in(log); in) {
    std::stringstream text;
    text << in.rdbuf();
    r.log = text.str();
  }
  fs::remove(out);
  fs::remove(log);
  return r;
}

// One input file of a case written by the test itself.
struct File {
  const char *name;
  std::string text;
};

// Writes the files and the program into a directory of their own, runs
// poolstats there (within address_space_kb, when given) and removes the
// directory again.
inline RunResult run_case(const std::string &id, const std::vector<File> &files, const std::string &program,
                          long address_space_kb = 0) {
  const fs::path dir = fs::temp_directory_path() / ("kav_case_" + id + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const File &f : files) std::ofstream(dir / f.name) << f.text;
  std::ofstream(dir / "program.kav") << program << "\n";
  RunResult r = run_poolstats(dir, "program.kav", address_space_kb);
  fs::remove_all(dir);
  return r;
}

// The first step of the run's JSON document, or null when there is none (no
// document, or one a crashed run left without steps).
inline const json *first_step(const RunResult &r) {
  if (!r.output.is_object() || !r.output.contains("steps") || r.output["steps"].empty()) return nullptr;
  return &r.output["steps"][0];
}

// The last message of the procedure's set with this number in a step, or null.
inline const json *find_message(const json &step, int number) {
  const json *found = nullptr;
  for (const json &m : step["messages"])
    if (m["set"] == 661 && m["number"] == number) found = &m;
  return found;
}

inline double tolerance_for(const std::string &column) {
  if (column == "Probt" || column == "ProbF") return 1e-7;
  if (column == "DF" || column == "DenDF" || column == "NumDF" || column == "LCLMean" || column == "UCLMean")
    return 1e-8;
  return 1e-9;
}

inline void expect_close(double actual, double expected, double tolerance, const std::string &where) {
  if (expected == 0.0) {
    EXPECT_LE(std::fabs(actual), 1e-13) << where;
    return;
  }
  EXPECT_LE(std::fabs(actual - expected), tolerance * std::fabs(expected))
      << where << ": actual " << actual << ", expected " << expected;
}

// The value of column name in an actual row (columns as listed by the table).
inline const json *cell(const json &table, const json &row, const std::string &name) {
  const json &columns = table["columns"];
  for (size_t c = 0; c < columns.size(); ++c)
    if (columns[c]["name"] == name) return &row[c];
  return nullptr;
}

// A TEST group is written as a heading that ends with the statement's label
// (or its ordinal); expectations give the label only.
inline bool group_matches(const json &actual, const json &expected) {
  if (expected.is_null()) return actual.is_null();
  if (!actual.is_string()) return false;
  const std::string a = actual, e = expected.is_string() ? expected.get<std::string>() : expected.dump();
  return a == e || (a.size() > e.size() && a.compare(a.size() - e.size(), e.size(), e) == 0 &&
                    a[a.size() - e.size() - 1] == ' ');
}

inline bool by_matches(const json &actual, const json &expected) {
  if (expected.is_null()) return true;
  for (auto &[name, value] : expected.items()) {
    if (!actual.is_object() || !actual.contains(name)) return false;
    const json &a = actual[name];
    if (value.is_number() ? !(a.is_number() && a.get<double>() == value.get<double>()) : a != value) return false;
  }
  return true;
}

inline const json *find_table(const json &step, const json &expected) {
  const json group = expected.contains("group") ? expected["group"] : json();
  const json by = expected.contains("by") ? expected["by"] : json();
  for (const json &t : step["tables"])
    if (t["name"] == expected["name"] && group_matches(t.value("group", json()), group) &&
        by_matches(t.value("by", json()), by))
      return &t;
  return nullptr;
}

// The key of an actual row: the key column, then "|" and the first CLASS or
// Response text when the expected key carries one.
inline std::string row_key(const json &table, const json &row, const std::string &keyColumn, bool withLevel) {
  const json *k = cell(table, row, keyColumn);
  std::string key = k && k->is_string() ? k->get<std::string>() : "";
  if (!withLevel) return key;
  const json &columns = table["columns"];
  for (size_t c = 0; c < columns.size(); ++c) {
    const std::string name = columns[c]["name"];
    if (name == keyColumn || name == "NImpute" || !(row[c].is_string() || row[c].is_number())) continue;
    if (columns[c].value("type", "") == "character" || name == "Response")
      return key + "|" + (row[c].is_string() ? row[c].get<std::string>() : row[c].dump());
  }
  return key;
}

inline void compare_rows(const json &actual, const json &expected, const std::string &where) {
  const std::string keyColumn = expected.value("key", "");
  const json &rows = actual["rows"];
  ASSERT_EQ(rows.size(), expected["rows"].size()) << where << ": row count";
  size_t index = 0;
  for (const json &want : expected["rows"]) {
    const json *got = &rows[index];
    if (!keyColumn.empty()) {
      const std::string key = want[keyColumn];
      got = nullptr;
      for (const json &r : rows)
        if (row_key(actual, r, keyColumn, key.find('|') != std::string::npos) == key) got = &r;
      ASSERT_NE(got, nullptr) << where << ": no row " << key;
    }
    for (auto &[column, value] : want.items()) {
      const json *a = cell(actual, *got, column);
      const std::string at = where + " row " + std::to_string(index) + " " + column;
      ASSERT_NE(a, nullptr) << at << ": no such column";
      if (value.is_number()) {
        ASSERT_TRUE(a->is_number()) << at << ": " << a->dump();
        expect_close(a->get<double>(), value.get<double>(), tolerance_for(column), at);
      } else if (value.is_null()) {
        EXPECT_TRUE(a->is_null()) << at << ": " << a->dump();
      } else if (column != keyColumn) {
        EXPECT_EQ(*a, value) << at;
      }
    }
    ++index;
  }
}

// The label of a row of a matrix in the effect form (Row, Effect, the CLASS
// columns, then the matrix columns): the Effect text followed by the row's
// CLASS levels, as the parameter names are spelt.
inline std::string effect_form_label(const json &row, size_t matrixColumns) {
  std::string label = row[1].is_string() ? row[1].get<std::string>() : "";
  for (size_t c = 2; c + matrixColumns < row.size(); ++c)
    if (row[c].is_string()) label += row[c].get<std::string>();
    else if (row[c].is_number()) label += row[c].dump();
  return label;
}

// A matrix table in either form: labels in the first column and the matrix
// after it, or the effect form, whose rows are numbered from 1 and whose
// matrix fills the last columns.
inline void compare_matrix(const json &actual, const json &expected, const std::string &where) {
  const json &labels = expected["labels"];
  const json &rows = actual["rows"];
  const size_t n = labels.size();
  const bool effectForm = actual["columns"][0]["name"] == "Row";
  ASSERT_EQ(rows.size(), n) << where << ": matrix order";
  for (size_t i = 0; i < n; ++i) {
    if (effectForm) {
      EXPECT_EQ(rows[i][0], i + 1) << where << " row number " << i;
      EXPECT_EQ(effect_form_label(rows[i], n), labels[i]) << where << " row label " << i;
    } else {
      EXPECT_EQ(rows[i][0], labels[i]) << where << " row label " << i;
    }
    const size_t first = rows[i].size() - n;
    for (size_t j = 0; j < n; ++j) {
      const json &a = rows[i][first + j];
      const std::string at = where + " (" + std::to_string(i) + "," + std::to_string(j) + ")";
      const json &e = expected["matrix"][i][j];
      if (e.is_null()) { EXPECT_TRUE(a.is_null()) << at; continue; }
      ASSERT_TRUE(a.is_number()) << at << ": " << a.dump();
      expect_close(a.get<double>(), e.get<double>(), 1e-9, at);
    }
  }
}

// Every expected table of the case (those named in only, when given) against
// the single step of actual.
inline void compare_case(const json &actual, const json &expected, const std::vector<std::string> &only = {}) {
  ASSERT_TRUE(actual.is_object() && actual.contains("steps")) << "no JSON output";
  ASSERT_EQ(actual["steps"].size(), 1u);
  const json &step = actual["steps"][0];
  EXPECT_EQ(step["returnCode"], expected["returnCode"]);
  for (const json &want : expected["tables"]) {
    const std::string name = want["name"];
    if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
    std::string where = name + (want.contains("by") ? " by " + want["by"].dump() : "") +
                        (want.contains("group") ? " group " + want["group"].dump() : "");
    const json *table = find_table(step, want);
    ASSERT_NE(table, nullptr) << "missing table " << where;
    if (want.contains("matrix")) compare_matrix(*table, want, where);
    else compare_rows(*table, want, where);
  }
}

}  // namespace kav::e2e
