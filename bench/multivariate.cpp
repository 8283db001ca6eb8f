// Cost of the covariance pooling against the reading of the COVB= data set
// it pools, for one BY group of 20 imputations with p = 200 and p = 1000
// parameters.
//
//   BM_Step      the whole step through the host: PARMS= and COVB= read
//                from CSV, pooled, MULT computed, tables to no destination;
//   BM_Pooling   combine_multivariate alone on the same sizes (the within and
//                between sums, two full sweeps, the trace of B W^-1 and the
//                quadratic form);
//   BM_Sweeps, BM_Trace, BM_QuadraticForm   its kernels: one full sweep
//                (the pooling makes two), the trace of B W^-1 and d' T^-1 d.
// Reading is what the step spends besides the pooling.  The CSV files are
// generated in the temporary directory on first use (KAV_BENCH_DIR
// overrides it) and kept: about 13 MB for p = 200 and 300 MB for p = 1000.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/runner.hpp"
#include "host/core/sweep.hpp"
#include "host/run/wiring.hpp"
#include "host/output/destinations.hpp"
#include "host/program/program.hpp"
#include "module/combine/kernels.hpp"
#include "module/combine/multivariate.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"
#include "module/shell/image.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kImputations = 20;

fs::path bench_dir() {
  const char *dir = std::getenv("KAV_BENCH_DIR");
  return dir ? fs::path(dir) : fs::temp_directory_path();
}

// Covariance of imputation j: sigma^2 0.5^|a-b| (1 + 0.01 j), an AR(1)
// pattern, positive definite for every p.
double covariance(int a, int b, int j) {
  const int distance = a > b ? a - b : b - a;
  return 0.04 * std::pow(0.5, distance) * (1 + 0.01 * j);
}

// Writes the PARMS= and COVB= files for p parameters unless they exist.
std::string data_name(int p) {
  const std::string stem = "kav_mult_" + std::to_string(p);
  const fs::path covb = bench_dir() / (stem + "_covb.csv");
  if (fs::exists(covb)) return stem;
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(0.0, 0.2);
  FILE *parms = std::fopen((bench_dir() / (stem + "_parms.csv")).c_str(), "w");
  FILE *out = std::fopen((bench_dir() / (stem + "_covb.csv.partial")).c_str(), "w");
  std::fputs("_Imputation_,Parameter,Estimate,StdErr\n", parms);
  std::fputs("_Imputation_,Parameter", out);
  for (int a = 0; a < p; ++a) std::fprintf(out, ",x%d", a + 1);
  std::fputc('\n', out);
  for (int j = 1; j <= kImputations; ++j) {
    for (int a = 0; a < p; ++a) {
      std::fprintf(parms, "%d,x%d,%.15g,%.15g\n", j, a + 1, 1 + 0.001 * a + normal(random), std::sqrt(covariance(a, a, j)));
      std::fprintf(out, "%d,x%d", j, a + 1);
      for (int b = 0; b < p; ++b) std::fprintf(out, ",%.12g", covariance(a, b, j));
      std::fputc('\n', out);
    }
  }
  std::fclose(parms);
  std::fclose(out);
  fs::rename(bench_dir() / (stem + "_covb.csv.partial"), covb);
  return stem;
}

std::string program(int p) {
  const std::string stem = data_name(p);
  std::ostringstream text;
  text << "proc poolstats parms=" << stem << "_parms covb=" << stem << "_covb mult;\n  modeleffects";
  for (int a = 0; a < p; ++a) text << " x" << a + 1;
  text << ";\nrun;\n";
  return text.str();
}

void BM_Step(benchmark::State &state) {
  const int p = static_cast<int>(state.range(0));
  const std::string text = program(p);
  kav::host::Settings settings;
  settings.work_dir = bench_dir();
  std::ostringstream log;
  kav::host::set_log_stream(&log);
  static bool opened = false;
  if (!opened) {
    kav::output::DestinationOptions none;
    none.listing = false;
    kav::output::open_destinations(none);
    opened = true;
  }
  kav::service::set_vector(kav::host::host_vector(), nullptr);
  for (auto _ : state) {
    kav::host::RunSummary summary;
    kav::host::run_items(kav::program::split_program(text), settings, kav::shell::procedure_main,
                         kav::host::output_hooks(), summary);
    if (summary.exit_status() != 0) state.SkipWithError(log.str().c_str());
  }
  state.counters["covb_MB"] = static_cast<double>(fs::file_size(bench_dir() / ("kav_mult_" + std::to_string(p) + "_covb.csv"))) / 1e6;
}

// ---- the pooling alone, on a vector with the host's sweep and plain pools

void *bench_alloc(KavMemPool *, size_t size, int32_t) { return std::calloc(1, size); }
void bench_free(KavMemPool *, void *block, int32_t, int32_t) { std::free(block); }
KavMemPool bench_pool{bench_alloc, bench_free};
void no_math_error(int32_t, const char *) {}

void install_kernel_vector() {
  static KavStepServices step{};
  step.math_error = no_math_error;
  static KavMatrixServices matrix{kav::host::sweep_pivot};
  static KavHostVector v{};
  v.step = &step;
  v.matrix = &matrix;
  kav::service::set_vector(&v, nullptr);
}

struct Group {
  kav::ProcState s{};
  std::vector<kav::ImputationResult> records;
  std::vector<std::vector<double>> est, cov;
  std::vector<double> pooled, null, w, b, t;
  kav::VarianceInfoResult variance{};

  explicit Group(int p) : records(kImputations), est(kImputations), cov(kImputations) {
    const size_t n = static_cast<size_t>(p), packed = n * (n + 1) / 2;
    std::mt19937_64 random(11);
    std::normal_distribution<double> normal(0.0, 0.2);
    pooled.assign(n, 0.0);
    for (int j = 0; j < kImputations; ++j) {
      est[j].resize(n);
      cov[j].resize(packed);
      for (int a = 0; a < p; ++a) {
        est[j][a] = 1 + normal(random);
        pooled[a] += est[j][a] / kImputations;
        for (int c = 0; c <= a; ++c) cov[j][kav::combine::packed_index(a, c)] = covariance(a, c, j);
      }
      records[j] = {est[j].data(), nullptr, cov[j].data(), nullptr, nullptr, nullptr, j + 1,
                    j + 1 < kImputations ? &records[j + 1] : nullptr, 0};
    }
    null.assign(n, 0.0);
    w.resize(packed);
    b.resize(packed);
    t.resize(packed);
    variance.Estimate = pooled.data();
    s.pool = &bench_pool;
    s.nParms = s.nModelVars = p;
    s.nPacked = static_cast<int32_t>(packed);
    s.nImp = kImputations;
    s.impList = records.data();
    s.varianceResult = &variance;
    s.theta0ByParm = null.data();
    s.wcovMatrix = w.data();
    s.bcovMatrix = b.data();
    s.tcovMatrix = t.data();
  }
};

void BM_Pooling(benchmark::State &state) {
  install_kernel_vector();
  Group g(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kav::combine_multivariate(g.s);
    benchmark::DoNotOptimize(g.s.multStat.FValue);
  }
  if (kav::is_missing(g.s.multStat.FValue)) state.SkipWithError("the pooled matrix was singular");
}

void BM_Sweeps(benchmark::State &state) {
  const int p = static_cast<int>(state.range(0));
  Group g(p);
  std::vector<double> a(g.cov[0]), work(static_cast<size_t>(p));
  std::vector<char> flags(static_cast<size_t>(p));
  for (auto _ : state) {
    state.PauseTiming();
    a = g.cov[0];
    std::fill(flags.begin(), flags.end(), '0');
    state.ResumeTiming();
    for (int k = 0; k < p; ++k) kav::host::sweep_pivot(a.data(), k, p, flags.data(), work.data(), 1e-10 * a[kav::combine::packed_index(k, k)]);
    benchmark::DoNotOptimize(a.data());
  }
}

void BM_Trace(benchmark::State &state) {
  install_kernel_vector();
  const int p = static_cast<int>(state.range(0));
  Group g(p);
  for (auto _ : state) benchmark::DoNotOptimize(kav::combine::trace_of_product(g.cov[0].data(), g.cov[1].data(), p));
}

void BM_QuadraticForm(benchmark::State &state) {
  install_kernel_vector();
  const int p = static_cast<int>(state.range(0));
  Group g(p);
  std::vector<double> work(static_cast<size_t>(p));
  double q = 0;
  for (auto _ : state) {
    kav::combine::sym_quadratic_form(g.cov[0].data(), p, g.est[0].data(), 1, &q, work.data(), 0);
    benchmark::DoNotOptimize(q);
  }
}

BENCHMARK(BM_Step)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Pooling)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Sweeps)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trace)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuadraticForm)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
