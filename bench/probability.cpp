// Cost per call of the distribution functions the pooling runs once or twice
// per parameter, over realistic arguments: degrees of freedom from 3 to 1e6.
#include <benchmark/benchmark.h>

#include <array>

#include "module/probability/beta.hpp"
#include "module/probability/gamma.hpp"
#include "module/probability/normal.hpp"

namespace {

using namespace kav::probability;

// The benchmarks below index this array modulo its size, and kT is paired with it by position, so
// both need the same length.
constexpr std::array<double, 8> kDf = {3, 7.5, 12, 30, 85.3, 400, 1e4, 1e6};

void BM_t_quantile(benchmark::State &state) {
  // This gives 0.975, the upper point for two-sided 95% limits.
  const double p = 1 - 0.05 / 2;
  size_t i = 0;
  for (auto _ : state) {
    double t;
    // Both the return value and the result written through the pointer are kept, so neither can be
    // dropped as unused.
    benchmark::DoNotOptimize(t_quantile(p, kDf[i++ % kDf.size()], &t));
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_t_quantile);

// A t test's quantile and two-sided probability for each df of kDf, first
// one test after another, then through t_tests (two side by side): the same
// work per iteration.
constexpr std::array<double, 8> kT = {2.1, -0.4, 1.3, -3.0, 0.05, 1.9, -1.1, 2.6};

void BM_t_tests_one_at_a_time(benchmark::State &state) {
  const double p = 1 - 0.05 / 2;
  for (auto _ : state) {
    for (size_t i = 0; i < kDf.size(); ++i) {
      // This term depends on the df alone, so it is computed once and passed to both the quantile
      // and the probability.
      const double log_beta_half = t_log_beta(kDf[i]);
      double t;
      benchmark::DoNotOptimize(t_quantile(p, kDf[i], log_beta_half, &t));
      benchmark::DoNotOptimize(t);
      benchmark::DoNotOptimize(t_two_sided_prob(kT[i], kDf[i], log_beta_half));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kDf.size()));
}
BENCHMARK(BM_t_tests_one_at_a_time);

void BM_t_tests(benchmark::State &state) {
  const double p = 1 - 0.05 / 2;
  std::array<TTest, kDf.size()> tests;
  for (auto _ : state) {
    // The array is refilled in every iteration, which puts the t_log_beta calls inside the timing,
    // as in the loop that runs one test after another.
    for (size_t i = 0; i < kDf.size(); ++i) tests[i] = TTest{kDf[i], t_log_beta(kDf[i]), kT[i], 0, 0.0, 0.0};
    t_tests(p, tests.data(), static_cast<int32_t>(tests.size()));
    benchmark::DoNotOptimize(tests);
  }
  // Counting eight tests per iteration here too makes the two item rates directly comparable.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kDf.size()));
}
BENCHMARK(BM_t_tests);

void BM_f_upper_prob(benchmark::State &state) {
  constexpr std::array<double, 5> f = {0.3, 1.1, 2.5, 4.7, 11.0};
  size_t i = 0;
  for (auto _ : state) {
    // The cycle lengths 5, 4 and 8 differ, so the combinations repeat only after 40 calls; i = 6
    // gives 1.1, 3 and 1e4.
    benchmark::DoNotOptimize(f_upper_prob(f[i % f.size()], 1 + i % 4, kDf[i % kDf.size()]));
    ++i;
  }
}
BENCHMARK(BM_f_upper_prob);

void BM_normal_quantile(benchmark::State &state) {
  // All the probabilities lie above one half, so only the upper side is timed.
  constexpr std::array<double, 4> p = {0.975, 0.995, 0.95, 0.9995};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(normal_quantile(p[i++ % p.size()]));
}
BENCHMARK(BM_normal_quantile);

void BM_beta_cdf(benchmark::State &state) {
  constexpr std::array<double, 5> x = {0.05, 0.3, 0.5, 0.8, 0.97};
  size_t i = 0;
  for (auto _ : state) {
    double cdf, pdf;
    // The second argument runs from 1.5 to 500000 and the third takes 0.5, 1.5 and 2.5, repeating
    // after 120 calls.
    benchmark::DoNotOptimize(beta_cdf(x[i % x.size()], kDf[i % kDf.size()] / 2, 0.5 + i % 3, &cdf, &pdf));
    benchmark::DoNotOptimize(cdf);
    ++i;
  }
}
BENCHMARK(BM_beta_cdf);

void BM_chisq_cdf(benchmark::State &state) {
  constexpr std::array<double, 5> x = {0.8, 3.2, 7.8, 15.1, 40.0};
  size_t i = 0;
  for (auto _ : state) {
    double P, Q;
    // The factor on x and the second argument move together, since 3 divides 6: i = 4 gives 40 * 2
    // = 80 with 5.
    benchmark::DoNotOptimize(chisq_cdf(x[i % x.size()] * (1 + i % 3), 1 + i % 6, 0, &P, &Q));
    benchmark::DoNotOptimize(Q);
    ++i;
  }
}
BENCHMARK(BM_chisq_cdf);

}  // namespace

BENCHMARK_MAIN();
