// Memory pools handed to the module.
//
// A pool is a KavMemPool (the two method words the module calls) followed by
// the host's bookkeeping.  Every block is a separate heap block recorded in the
// pool, so pool_free can give one back at once and the pool's destruction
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
  size_t block_count() const { return blocks_.size(); }

 private:
  // Standard layout, so the module's KavMemPool* converts back to the owner.
  struct Face {
    KavMemPool methods;  // pool_alloc, pool_free
    Pool *owner;         // this pool
  };
  Face face_;
  bool zero_fill_all_;                       // created with the zero-fill bit
  std::unordered_map<void *, size_t> blocks_;  // live block -> its size
};

}  // namespace kav::host
