// Memory pools handed to the module.
//
// A pool is a KavMemPool (the two method words the module calls) followed by
// the host's bookkeeping.  Every block is a separate heap block recorded in the
// pool, so pool_free can give one back (or keep it for the next request of
// its size, within a bound) and the pool's destruction
// releases whatever is left: the module frees nothing at the end of a step and
// relies on that.  A pool created with the zero-fill bit (KAV_POOL_ZERO) in its flags
// zero-fills every block; otherwise only requests carrying that bit are zeroed.
//
// Allocation failure: only requests with flags exactly KAV_POOL_MAY_FAIL are tested for
// null by the module, so they get null; any other failed request ends the step
// with an ERROR instead of handing the module a pointer it would not check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kavpools/kavpools.h"

namespace kav::host {

// Return code of a step that the host ended because memory ran out.
inline constexpr int32_t kOutOfMemoryCode = 2;

class Pool {
 public:
  explicit Pool(bool zero_fill_all);
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // The address handed to the module; its methods lead back to this object.
  KavMemPool *raw() { return &face_.methods; }
  static Pool *from_raw(KavMemPool *raw);

  // size bytes (at least one), 16-byte aligned; null only when the heap is
  // exhausted.  Zero-filled when the pool or the flags ask for it.
  void *allocate(size_t size, int32_t flags);
  // Releases block now; a null or unknown block is ignored.
  void release(void *block);
  size_t block_count() const { return blocks_.size() - spare_count_; }

 private:
  // Standard layout, so the module's KavMemPool* converts back to the owner.
  struct Face {
    KavMemPool methods;  // pool_alloc, pool_free
    Pool *owner;         // this pool
  };
  // A spare block of exactly size bytes, now live; null when none.
  void *take_spare(size_t size);

  Face face_;
  struct Block {
    size_t size;
    bool spare;  // released, kept for a request of the same size
  };
  // The module asks for the same blocks again in every BY group: a bounded
  // amount of released blocks is kept to be handed out again (pool.cpp).
  bool zero_fill_all_;                        // created with the zero-fill bit
  std::unordered_map<void *, Block> blocks_;  // every block held, live or spare
  std::unordered_map<size_t, std::vector<void *>> spares_;  // spare blocks by size
  size_t spare_count_ = 0;
  size_t spare_bytes_ = 0;
};

}  // namespace kav::host
