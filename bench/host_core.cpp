// Costs of the host core's services on the paths the module uses per BY
// group: inverting a pooled covariance matrix by sweeping every pivot, and
// building a CLASS level tree.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "host/core/sweep.hpp"
#include "host/core/tree.hpp"

namespace {

// A packed diagonally dominant matrix of order n.
std::vector<double> packed_matrix(int n) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> p;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p.push_back(i == j ? n + 1.0 : u(gen));
  return p;
}

void SweepAllPivots(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> original = packed_matrix(n);
  std::vector<double> p, work(static_cast<size_t>(n));
  for (auto _ : state) {
    p = original;
    std::string flags(static_cast<size_t>(n), '0');
    for (int k = 0; k < n; ++k) kav::host::sweep_pivot(p.data(), k, n, flags.data(), work.data(), 1e-10);
    benchmark::DoNotOptimize(p.data());
  }
  state.SetComplexityN(n);
}
BENCHMARK(SweepAllPivots)->RangeMultiplier(4)->Range(4, 256)->Complexity(benchmark::oNCubed);

void TreeInsertLevels(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 gen(2);
  std::uniform_int_distribution<int> u(0, n / 2);
  std::vector<KavTreeNode> nodes(static_cast<size_t>(n));
  for (auto _ : state) {
    KavTreeNode *root = nullptr;
    for (auto &node : nodes) {
      node.key = u(gen);
      kav::host::tree_insert(&root, &node, KAV_TREE_NUMERIC);
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(TreeInsertLevels)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
