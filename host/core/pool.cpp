// Memory pools: see pool.hpp.
#include "host/core/pool.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/core/step.hpp"

namespace kav::host {
namespace {

// Released blocks kept for reuse, in bytes per pool.  None under
// AddressSanitizer, which then still sees a block used after its release.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSpareBytes = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kSpareBytes = 0;
#else
constexpr size_t kSpareBytes = size_t{1} << 20;
#endif
#else
constexpr size_t kSpareBytes = size_t{1} << 20;
#endif

void *pool_alloc_slot(KavMemPool *raw, size_t size, int32_t flags) {
  Pool *pool = Pool::from_raw(raw);
  void *block = pool->allocate(size, flags);
  // Compared as a whole value, not as a bit: a request that combines KAV_POOL_MAY_FAIL with
  // another flag still ends the step.
  if (block == nullptr && flags != KAV_POOL_MAY_FAIL) {
    log_message(Severity::Error, std::nullopt, 0,
                "Out of memory: a request for " + std::to_string(size) +
                    " bytes could not be met; the step ends.");
    // Throws StepEnded, so a null block is returned only when flags equal KAV_POOL_MAY_FAIL.
    end_current_step(kOutOfMemoryCode);
  }
  return block;
}

void pool_free_slot(KavMemPool *raw, void *block, int32_t /*which*/, int32_t /*flags*/) {
  Pool::from_raw(raw)->release(block);
}

}  // namespace

Pool::Pool(bool zero_fill_all) : face_{{&pool_alloc_slot, &pool_free_slot}, this}, zero_fill_all_(zero_fill_all) {}

Pool::~Pool() {
  // Spare blocks keep their entry in blocks_, so this frees live and spare ones once each; freeing
  // through spares_ too would free them twice.
  for (auto &[block, held] : blocks_) std::free(block);
}

// The cast holds because methods is the first member of the standard-layout Face, so both share
// one address.
Pool *Pool::from_raw(KavMemPool *raw) { return reinterpret_cast<Face *>(raw)->owner; }

void *Pool::allocate(size_t size, int32_t flags) {
  if (size == 0) size = 1;  // every request gets a distinct, freeable block
  void *block = take_spare(size);
  if (block == nullptr) {
    block = std::malloc(size);
    if (block == nullptr) return nullptr;
    try {
      blocks_.emplace(block, Block{size, false});
    } catch (const std::bad_alloc &) {
      std::free(block);
      return nullptr;
    }
  }
  // Runs after both paths, since a reused spare still holds its former contents.
  if (zero_fill_all_ || (flags & KAV_POOL_ZERO) != 0) std::memset(block, 0, size);
  return block;
}

void *Pool::take_spare(size_t size) {
  auto it = spares_.find(size);
  if (it == spares_.end() || it->second.empty()) return nullptr;
  void *block = it->second.back();
  it->second.pop_back();
  blocks_.find(block)->second.spare = false;
  --spare_count_;
  spare_bytes_ -= size;
  return block;
}

void Pool::release(void *block) {
  auto it = blocks_.find(block);
  // Ignoring a block already spare keeps a repeated release from listing it twice and handing it
  // to two callers.
  if (it == blocks_.end() || it->second.spare) return;
  const size_t size = it->second.size;
  // With the 1048576-byte bound and 1048000 bytes spare, a 576-byte block is kept and a 577-byte
  // one is freed.
  if (spare_bytes_ + size <= kSpareBytes) {
    try {
      // The step that can throw comes first, so on failure the flag and counters are untouched and
      // the block is freed as a live one.
      spares_[size].push_back(block);
      it->second.spare = true;
      ++spare_count_;
      spare_bytes_ += size;
      return;
    } catch (const std::bad_alloc &) {
      // no room to keep it: freed below
    }
  }
  std::free(it->first);
  blocks_.erase(it);
}

}  // namespace kav::host
