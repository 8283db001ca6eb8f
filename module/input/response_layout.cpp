/*
 * Maps a parameter and response level to a storage slot and back; both directions switch on
 * linkKind, so their formulas must change together.
 */
#include "module/input/response_layout.hpp"

namespace kav {

int32_t response_slot(const ProcState &s, int32_t d, int32_t r) {
  switch (s.linkKind) {
    case kLinkLogit:
      if (d < s.interceptIdx) return d;
      if (d == s.interceptIdx) return d + r;
      // With interceptIdx 1 and nResp 3, the intercept fills slots 1 to 3, so parameter 2 lands in
      // slot 4.
      return d + s.nResp - 1;
    case kLinkGlogit:
      return d * s.nResp + r;
    default:
      return d;
  }
}

int32_t response_slots(const ProcState &s, int32_t d) {
  const bool perResponse = s.linkKind == kLinkGlogit || (s.linkKind == kLinkLogit && d == s.interceptIdx);
  return perResponse ? s.nResp : 1;
}

SlotOwner slot_owner(const ProcState &s, int32_t slot) {
  const int32_t t = s.nResp, at = s.interceptIdx;
  switch (s.linkKind) {
    case kLinkLogit:
      if (slot < at) return {slot, -1};
      if (slot < at + t) return {at, slot - at};
      // Undoes that shift: slot 4 gives 4 - 3 + 1 = 2.
      return {slot - t + 1, -1};
    case kLinkGlogit:
      // The remainder is the level: with nResp 3, slot 7 is parameter 2, level 1.
      return {slot / t, slot - t * (slot / t)};
    default:
      return {slot, -1};
  }
}

bool has_response_column(const ProcState &s) {
  return s.linkKind == kLinkGlogit || (s.linkKind == kLinkLogit && s.nResp >= 2);
}

}  // namespace kav
