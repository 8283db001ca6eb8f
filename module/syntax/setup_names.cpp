/*
** setup_names.cpp -- small helpers the whole module uses: pool blocks, name slots
** and blank-padded texts.
**
** Names in this module are fixed 32-character buffers with a separate length;
** two names are equal when their lengths agree and the host's text_compare
** finds their bytes equal.
*/
#include <cstring>

#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {

void *pool_block(KavMemPool *pool, size_t bytes, int32_t flags) {
  return service::pool_alloc(pool, bytes == 0 ? 8 : bytes, flags);
}

ParmName *allocate_slots(KavMemPool *pool, int32_t n) {
  const size_t count = n > 0 ? static_cast<size_t>(n) : 1;
  auto *slots = static_cast<ParmName *>(pool_block(pool, count * sizeof(ParmName), KAV_POOL_BLOCK_ZERO));
  auto *buffers = static_cast<char *>(pool_block(pool, count * KAV_NAME_WIDTH, KAV_POOL_BLOCK));
  std::memset(buffers, ' ', count * KAV_NAME_WIDTH);
  for (size_t i = 0; i < count; ++i) slots[i] = ParmName{0, buffers + KAV_NAME_WIDTH * i};
  return slots;
}

int32_t trimmed_length(const char *text, int32_t width) {
  while (width > 0 && text[width - 1] == ' ') --width;
  return width;
}

void set_name(ParmName &slot, const char *text, int32_t length) {
  if (length > KAV_NAME_WIDTH) length = KAV_NAME_WIDTH;
  if (length < 0) length = 0;
  char copy[KAV_NAME_WIDTH];  // text may be the slot's own buffer
  std::memcpy(copy, text, static_cast<size_t>(length));
  std::memset(slot.text, ' ', KAV_NAME_WIDTH);
  std::memcpy(slot.text, copy, static_cast<size_t>(length));
  slot.length = static_cast<int16_t>(length);
}

bool names_equal(const ParmName &a, const char *text, int32_t length) {
  return a.length == length && service::text_compare(a.text, text, length) == 0;
}

}  // namespace kav
