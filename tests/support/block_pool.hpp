// A memory pool for tests that stand in for the host: every block is
// zero-filled and kept until release(), each request is logged with its size
// and flags, frees are counted (the blocks themselves stay until release), and
// `refuse` makes every request fail as an exhausted pool would.
//
// It is a KavMemPool itself, so a test hands its address wherever the module
// expects the host's pool.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "kavpools/kavpools.h"

namespace kav::testing {

struct BlockPool : KavMemPool {
  std::vector<std::pair<size_t, int32_t>> allocations;  // (size, flags) of every request, refused ones too
  int frees = 0;                                         // pool_free calls since the last reset
  bool refuse = false;                                   // true: every request returns null

  BlockPool() : KavMemPool{&allocate, &count_free} {}
  BlockPool(const BlockPool &) = delete;
  BlockPool &operator=(const BlockPool &) = delete;
  ~BlockPool() { release(); }

  // The flags of every request, in order.
  std::vector<int32_t> flags() const {
    std::vector<int32_t> out;
    for (const auto &a : allocations) out.push_back(a.second);
    return out;
  }
  // Frees every block handed out so far.
  void release() {
    for (void *b : blocks_) std::free(b);
    blocks_.clear();
  }
  // release() and forget the log, the count and the refusal.
  void reset() {
    release();
    allocations.clear();
    frees = 0;
    refuse = false;
  }

 private:
  static void *allocate(KavMemPool *pool, size_t size, int32_t flags) {
    auto &self = *static_cast<BlockPool *>(pool);
    self.allocations.emplace_back(size, flags);
    if (self.refuse) return nullptr;
    void *block = std::calloc(1, size ? size : 1);
    self.blocks_.push_back(block);
    return block;
  }
  static void count_free(KavMemPool *pool, void *, int32_t, int32_t) { ++static_cast<BlockPool *>(pool)->frees; }

  std::vector<void *> blocks_;
};

}  // namespace kav::testing
