// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/hdrstate.h"

#include "polder/imgref.h"

namespace polder {

// Tells from header bits whether an archive file is the first part of a split set, and from its
// reference area what kind the first record has. Both functions test `held` before reading a
// field. A set bit means opposite things by format: above version 0x30000 it marks the first part,
// while at 0x30000 or below it marks a later one.
SplitState HeaderSplitState(const IMGHDR* header, size_t held) {
  if (header == nullptr || held < kHeaderFixedBytes) return SplitState::kUnknown;
  if (header->version > kSplitFlagVersion)
    return (header->state & kStateCreating) ? SplitState::kFirstPart : SplitState::kLaterPart;
  if (header->flags & kHdrOnOpticalDisc) return SplitState::kUnknown;
  return (header->state & kStateHasFirstPartRef) ? SplitState::kLaterPart : SplitState::kFirstPart;
}

int32_t FirstRefKind(const IMGHDR* header, size_t held) {
  if (header == nullptr || held < kHeaderFixedBytes || header->ref_count == 0) return -1;
  // The areas as the header declares them, inside the bytes held.
  const uint64_t size = header->header_size;
  // `header_size` comes from the file itself: with 4096 bytes held, a declared 5000 is refused
  // before the reference area is located.
  if (size < kHeaderFixedBytes || size > held) return -1;
  const int64_t refBytes = header->GetRefSize();
  if (refBytes <= 0) return -1;
  const auto* area =
      reinterpret_cast<const uint8_t*>(header) + kHeaderFixedBytes + header->hdl_size;
  RefWalker walk(area, refBytes, header->ref_count);
  const uint8_t* record = nullptr;
  size_t length = 0;
  if (!walk.Next(&record, &length)) return -1;
  return reinterpret_cast<const imgref_*>(record)->kind;
}

}  // namespace polder
