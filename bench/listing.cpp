// Laying out tables for the listing: a parameter table and a covariance
// matrix of a typical model, the work repeated for every BY group.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "host/output/listing.hpp"

namespace {

using kav::output::Cell;
using kav::output::Table;

// Each row gets one cell more than `columns`, because the text column Parm comes first and its
// cell holds the row's name.
Table numeric_table(const std::string &name, int columns, int rows) {
  Table t;
  t.name = name;
  t.label = name;
  t.template_path = "stat.poolstats." + name;
  t.dynamic["SpanInterval"] = "95% Confidence Limits";
  t.layout = static_cast<uint64_t>(columns);  // one per shape, as the object system numbers them
  t.columns.push_back({"Parm", "", false, 12, ""});
  const char *names[] = {"Estimate", "StdErr", "LCLMean", "UCLMean", "DF", "Min", "Max", "Theta0", "tValue", "Probt"};
  for (int c = 0; c < columns; ++c) {
    // Names run out after ten columns, so a table of 50 continues with Col10 to Col49.
    t.columns.push_back({c < 10 ? names[c] : "Col" + std::to_string(c), "", true, 0, ""});
  }
  for (int r = 0; r < rows; ++r) {
    std::vector<Cell> row{{false, 0.0, "x" + std::to_string(r)}};
    // Values vary in size and sign: row 0 starts at 0.9345678 and turns negative from its fifth
    // number, 1.2345678 / 5 - 0.3 = -0.0531.
    for (int c = 0; c < columns; ++c) row.push_back({false, (r + 1) * 1.2345678 / (c + 1) - 0.3, ""});
    t.rows.push_back(row);
  }
  return t;
}

void BM_ParameterTable(benchmark::State &state) {
  const Table t = numeric_table("ParameterEstimates", 10, static_cast<int>(state.range(0)));
  std::ostringstream out;
  kav::output::ListingWriter writer(out);
  for (auto _ : state) {
    // Emptying the stream keeps the text from growing over the iterations; the writer itself lives
    // through all of them.
    out.str("");
    writer.table(t);
    // str() returns a copy, so the time includes copying the text once.
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_ParameterTable)->Arg(4)->Arg(40);

// The argument sets both columns and rows, so going from 10 to 50 means 2500 numbers instead of
// 100.
void BM_WideMatrix(benchmark::State &state) {
  const int p = static_cast<int>(state.range(0));
  const Table t = numeric_table("Matrix", p, p);
  std::ostringstream out;
  kav::output::ListingWriter writer(out);
  for (auto _ : state) {
    out.str("");
    writer.table(t);
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_WideMatrix)->Arg(10)->Arg(50);

}  // namespace
BENCHMARK_MAIN();
