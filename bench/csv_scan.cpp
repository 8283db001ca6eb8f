// Throughput of reading a large numeric data set as the module reads its main
// input: open it (the typing pass), walk its BY groups, and read and bind
// every row.  The files are generated in the temporary directory on first
// use (KAV_BENCH_DIR overrides it) and kept for later runs; each has groups
// of about 20 KB (100 rows of 10 numeric columns), so 10,000 groups make a
// 200 MB file.  Their values have 17 significant digits, too long for the
// short-decimal reader; the Short cases' have 11, as estimates and standard
// errors written by most programs do (a 110 MB file).  scripts/bench/csv_memory.sh runs the 10,000- and
// 100,000-group cases under /usr/bin/time -v for their peak resident size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/core/step.hpp"
#include "host/data/datasets.hpp"

namespace {

constexpr int kRowsPerGroup = 100;
constexpr int kValueColumns = 8;  // besides the BY variable and _Imputation_

std::filesystem::path bench_dir() {
  const char *dir = std::getenv("KAV_BENCH_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

// The file for a number of groups, written when it is not there yet, its
// values with the given significant digits.
std::filesystem::path data_file(long groups, int digits = 17) {
  const std::string stem = digits == 17 ? "kav_csv_scan_" : "kav_csv_scan_" + std::to_string(digits) + "_digits_";
  std::filesystem::path path = bench_dir() / (stem + std::to_string(groups) + ".csv");
  if (std::filesystem::exists(path)) return path;
  std::filesystem::path partial = path;
  partial += ".partial";
  FILE *out = std::fopen(partial.c_str(), "w");
  if (!out) return path;
  std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  std::fputs("group,_Imputation_", out);
  for (int c = 0; c < kValueColumns; ++c) std::fprintf(out, ",v%d", c);
  std::fputc('\n', out);
  std::mt19937_64 random(42);
  std::normal_distribution<double> normal(0.0, 10.0);
  for (long g = 1; g <= groups; ++g)
    for (int r = 0; r < kRowsPerGroup; ++r) {
      std::fprintf(out, "%ld,%d", g, r % 10 + 1);
      for (int c = 0; c < kValueColumns; ++c) std::fprintf(out, ",%.*g", digits, normal(random));
      std::fputc('\n', out);
    }
  std::fclose(out);
  std::filesystem::rename(partial, path);
  return path;
}

// Opens, walks and binds the whole file once; returns the rows read.
long scan_and_bind(const std::filesystem::path &path) {
  kav::host::Settings settings;
  kav::host::Step step(settings, "POOLSTATS", "", 1);
  kav::data::DataSetName name;
  name.quoted = true;
  name.path = path.string();
  KavDataSet *ds = kav::data::open_dataset(name);
  if (!ds || !kav::data::set_by(ds, {{"group", false}}, false)) return -1;
  const KavDataServices &svc = *kav::data::data_services();
  std::vector<double> values(kValueColumns + 2);
  KavBinding *binding = nullptr;
  svc.bind_begin(ds, static_cast<int32_t>(values.size()), &binding);
  for (size_t v = 0; v < values.size(); ++v)
    svc.bind_var(binding, static_cast<int32_t>(v + 1), 0, &values[v], KAV_BIND_DOUBLE, KAV_BIND_STORED, 0, 0);
  svc.bind_end(binding);
  long rows = 0;
  int32_t status = 0;
  while (svc.by_next(ds) > 0)
    while (svc.read_next(ds, &status) == 1) {
      svc.bind_fetch(binding, 0);
      benchmark::DoNotOptimize(values.data());
      ++rows;
    }
  return rows;
}

// The typing pass alone: what opening a data set costs.
void BM_Open(benchmark::State &state) {
  std::filesystem::path path = data_file(state.range(0));
  for (auto _ : state) {
    kav::host::Settings settings;
    kav::host::Step step(settings, "POOLSTATS", "", 1);
    kav::data::DataSetName name;
    name.quoted = true;
    name.path = path.string();
    benchmark::DoNotOptimize(kav::data::open_dataset(name));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_Open)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void scan_and_bind_file(benchmark::State &state, const std::filesystem::path &path) {
  long rows = 0;
  for (auto _ : state) rows = scan_and_bind(path);
  if (rows != state.range(0) * kRowsPerGroup) state.SkipWithError("the file was not read whole");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_ScanAndBind(benchmark::State &state) { scan_and_bind_file(state, data_file(state.range(0))); }
BENCHMARK(BM_ScanAndBind)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScanAndBindShort(benchmark::State &state) { scan_and_bind_file(state, data_file(state.range(0), 11)); }
BENCHMARK(BM_ScanAndBindShort)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// One pass each, for the peak-memory comparison (100,000 groups make a 2 GB
// file): run by name.
BENCHMARK(BM_ScanAndBind)->Name("BM_ScanAndBindOnce")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
  // The single passes run only when asked for by name.
  bool filtered = false;
  for (int i = 1; i < argc; ++i) filtered |= std::string(argv[i]).starts_with("--benchmark_filter");
  benchmark::Initialize(&argc, argv);
  if (!filtered) benchmark::SetBenchmarkFilter("BM_(Open|ScanAndBind|ScanAndBindShort)/");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
