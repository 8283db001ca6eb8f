// Cost per call of the distribution functions the pooling runs once or twice
// per parameter, over realistic arguments: degrees of freedom from 3 to 1e6.
#include <benchmark/benchmark.h>

#include <array>

#include "module/probability/beta.hpp"
#include "module/probability/gamma.hpp"
#include "module/probability/normal.hpp"

namespace {

using namespace kav::probability;

constexpr std::array<double, 8> kDf = {3, 7.5, 12, 30, 85.3, 400, 1e4, 1e6};

void BM_t_quantile(benchmark::State &state) {
  const double p = 1 - 0.05 / 2;
  size_t i = 0;
  for (auto _ : state) {
    double t;
    benchmark::DoNotOptimize(t_quantile(p, kDf[i++ % kDf.size()], &t));
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_t_quantile);

void BM_f_upper_prob(benchmark::State &state) {
  constexpr std::array<double, 5> f = {0.3, 1.1, 2.5, 4.7, 11.0};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f_upper_prob(f[i % f.size()], 1 + i % 4, kDf[i % kDf.size()]));
    ++i;
  }
}
BENCHMARK(BM_f_upper_prob);

void BM_normal_quantile(benchmark::State &state) {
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
    benchmark::DoNotOptimize(chisq_cdf(x[i % x.size()] * (1 + i % 3), 1 + i % 6, 0, &P, &Q));
    benchmark::DoNotOptimize(Q);
    ++i;
  }
}
BENCHMARK(BM_chisq_cdf);

}  // namespace

BENCHMARK_MAIN();
