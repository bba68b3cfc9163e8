// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/boot/isorecord.h"

#include <algorithm>

#include "prim/byteorder.h"

namespace isorecord {

// Decodes a directory record in place: id and systemUse point into block, and a false return may
// leave r partly filled.
bool ParseRecord(const uint8_t* block, size_t at, Record& r, size_t blockBytes) {
  if (at >= blockBytes) return false;
  const size_t length = block[at];
  if (length < kRecordMin || at + length > blockBytes) return false;
  const uint8_t* rec = block + at;
  r.recordLength = static_cast<uint8_t>(length);
  r.extent = le::get<uint32_t>(rec + kExtentAt);
  r.length = le::get<uint32_t>(rec + kLengthAt);
  r.flags = rec[kFlagsAt];
  r.idLength = rec[kIdLengthAt];
  if (kRecordMin + r.idLength > length) return false;
  r.id = rec + kRecordMin;
  size_t su = kRecordMin + r.idLength;
  if (su % 2 != 0) ++su;
  // A 4-byte id ends at 37, rounded up to 38; if the record itself stops at 37, the clamp keeps
  // the pointer at its end.
  r.systemUse = rec + std::min(su, length);
  r.systemUseLength = su < length ? length - su : 0;
  return true;
}

}  // namespace isorecord
