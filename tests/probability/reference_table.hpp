// Reading the reference tables under tests/probability/data (written by
// scripts/reference/make_tables.py) and keeping the worst relative error per
// function and region.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kav::testing {

// The numeric rows of a reference CSV (the header line is skipped).
inline std::vector<std::vector<double>> read_reference(const std::string &name) {
  const std::string path = std::string(KAV_SOURCE_DIR) + "/tests/probability/data/" + name;
  std::ifstream in(path);
  std::vector<std::vector<double>> rows;
  std::string line;
  if (!std::getline(in, line)) return rows;
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) row.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// |got - want| / |want|, or the absolute difference when want is 0.
inline double relative_error(double got, double want) {
  if (got == want) return 0.0;
  if (std::isnan(got) || std::isnan(want)) return INFINITY;
  return want == 0 ? std::fabs(got) : std::fabs(got - want) / std::fabs(want);
}

// Worst error per region, with the arguments where it occurred.
class WorstErrors {
 public:
  void add(const std::string &region, double error, const std::string &where) {
    Entry &e = entries_[region];
    ++e.count;
    if (error >= e.worst) {
      e.worst = error;
      e.where = where;
    }
  }
  double worst(const std::string &region) const {
    auto it = entries_.find(region);
    return it == entries_.end() ? 0.0 : it->second.worst;
  }
  int count(const std::string &region) const {
    auto it = entries_.find(region);
    return it == entries_.end() ? 0 : it->second.count;
  }
  // One line per region: the table of worst errors.
  void print(const char *function) const {
    for (const auto &[region, e] : entries_)
      std::printf("| %-16s | %-44s | %4d | %9.2e | %s |\n", function, region.c_str(), e.count, e.worst,
                  e.where.c_str());
  }

 private:
  struct Entry {
    int count = 0;
    double worst = 0.0;
    std::string where;
  };
  std::map<std::string, Entry> entries_;
};

inline std::string args(std::initializer_list<double> values) {
  std::string out;
  char buffer[32];
  for (double v : values) {
    std::snprintf(buffer, sizeof buffer, "%s%.6g", out.empty() ? "" : " ", v);
    out += buffer;
  }
  return out;
}

}  // namespace kav::testing
