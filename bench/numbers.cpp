// The shortest text of a double, which JSON and CSV output write for every
// number of every table: values as pooled results carry them (full
// precision, about 1), counts, small p-values, and a mix over the range.
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "host/output/numbers.hpp"

namespace {

std::vector<double> estimates() {
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(1.0, 0.5);
  std::vector<double> values(4096);
  for (double &v : values) v = normal(random);
  return values;
}

std::vector<double> mixed() {
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> values(4096);
  for (size_t i = 0; i < values.size(); ++i) {
    switch (i % 4) {
      case 0: values[i] = normal(random) * std::pow(10.0, static_cast<int>(i % 41) - 20); break;
      case 1: values[i] = static_cast<double>(i % 200); break;                    // counts
      case 2: values[i] = std::exp(-std::fabs(normal(random)) * 20); break;        // p-values
      default: values[i] = std::bit_cast<double>(random() >> 2); break;           // any exponent
    }
  }
  return values;
}

void run(benchmark::State &state, const std::vector<double> &values) {
  char buffer[kav::output::kShortestChars];
  for (auto _ : state) {
    for (double v : values) {
      char *end = kav::output::shortest_chars(buffer, v);
      benchmark::DoNotOptimize(end);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}

void BM_ShortestEstimates(benchmark::State &state) { run(state, estimates()); }
BENCHMARK(BM_ShortestEstimates);

void BM_ShortestMixed(benchmark::State &state) { run(state, mixed()); }
BENCHMARK(BM_ShortestMixed);

// What shortest_chars stands in for.
void BM_ToChars(benchmark::State &state) {
  const std::vector<double> values = estimates();
  char buffer[64];
  for (auto _ : state) {
    for (double v : values) {
      char *end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
      benchmark::DoNotOptimize(end);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_ToChars);

// A listing's cells: estimates in a column's fixed format.
void BM_FixedEstimates(benchmark::State &state) {
  const std::vector<double> values = estimates();
  const kav::output::ColumnFormat format{kav::output::Format::Estimate, 5, false};
  std::string text;
  for (auto _ : state) {
    for (double v : values) {
      text = kav::output::format_value(format, v, false);
      benchmark::DoNotOptimize(text.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_FixedEstimates);

// The library's shortest decimal alone, without its text: what the one of
// shortest_chars is measured against.
void BM_LibraryDecimalOnly(benchmark::State &state) {
  const std::vector<double> values = estimates();
  for (auto _ : state) {
    for (double v : values) {
      auto decimal = fmt::detail::dragonbox::to_decimal(v);
      benchmark::DoNotOptimize(decimal);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_LibraryDecimalOnly);

}  // namespace
BENCHMARK_MAIN();
