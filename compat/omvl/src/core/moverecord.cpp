// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/moverecord.h"

#include <algorithm>
#include <cstring>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "prim/crc32.h"

namespace omvl {
namespace {

constexpr char kMagic[8] = {'O', 'M', 'V', 'L', 'M', 'O', 'V', 'E'};
constexpr uint32_t kVersion = 3;
constexpr uint32_t kVersionWithoutPhases = 2;
constexpr uint32_t kVersionWithoutCut = 1;

}  // namespace

uint32_t HeadDigest(const uint8_t* sector, uint32_t length, HeadFields fields) {
  uint8_t copy[512];
  uint32_t n = length < sizeof copy ? length : sizeof copy;
  std::memcpy(copy, sector, n);
  auto clear = [&](uint32_t at, uint32_t len) {
    if (at < n) std::memset(copy + at, 0, std::min(len, n - at));
  };
  clear(0x1C, 4);                                             // FAT and NTFS hidden sectors
  clear(0x40, 8);                                             // exFAT partition offset
  clear(0x50, 4);                                             // NTFS boot sum
  if (fields == HeadFields::PositionAndSize) clear(0x28, 8);  // NTFS sectors
  return crc32::Compute(copy, n);
}

void SealMoveRecord(MoveRecord* r) {
  std::memcpy(r->magic, kMagic, sizeof kMagic);
  r->version = kVersion;
  r->size = sizeof(MoveRecord);
  r->crc = crc32::Compute(r, offsetof(MoveRecord, crc));
}

uint32_t LoadMoveRecord(OMVL::IRestartSaver* saver, MoveRecord* r) {
  uint64_t size = 0;
  if (uint32_t rc = saver->GetDataSize(&size)) return rc;
  // No data reserved, or a record never written over the cleared data: the
  // move had not begun (its record comes before its first chunk).
  if (size == 0) return OMVL::OMVL_E_NOT_FOUND;
  if (size < sizeof(MoveRecordV1)) return OMVL::OMVL_E_BAD_STATE;
  uint32_t length = sizeof(MoveRecord);
  if (size < sizeof(MoveRecordV2))
    length = sizeof(MoveRecordV1);
  else if (size < sizeof(MoveRecord))
    length = sizeof(MoveRecordV2);
  uint8_t raw[sizeof(MoveRecord)] = {};
  if (uint32_t rc = saver->ReadData(0, length, raw)) return rc;
  bool blank = true;
  for (size_t i = 0; i < length && blank; ++i) blank = raw[i] == 0;
  if (blank) return OMVL::OMVL_E_NOT_FOUND;
  std::memcpy(r, raw, sizeof *r);
  if (std::memcmp(r->magic, kMagic, sizeof kMagic) != 0) return OMVL::OMVL_E_BAD_STATE;
  if (r->version == kVersionWithoutCut && r->size == sizeof(MoveRecordV1)) {
    // An older build's record: no cut, and its checksum right after the
    // position it moves the volume's own start to.
    const auto* old = reinterpret_cast<const MoveRecordV1*>(raw);
    if (old->crc != crc32::Compute(raw, offsetof(MoveRecordV1, crc)) || (r->flags & MOVE_CUT))
      return OMVL::OMVL_E_BAD_STATE;
    r->cutBytes = 0;
    r->cutClusters = 0;
    r->cutKept = 0;
    r->cutCopyEnd = 0;
    r->cutState = 0;
    r->cutBandBytes = 0;
    r->cutBandPhases = 0;
    return 0;
  }
  if (r->version == kVersionWithoutPhases && r->size == sizeof(MoveRecordV2) &&
      length >= sizeof(MoveRecordV2)) {
    // The build before phased cuts: a cut in one phase, its checksum after
    // the cut's state.
    const auto* old = reinterpret_cast<const MoveRecordV2*>(raw);
    if (old->crc != crc32::Compute(raw, offsetof(MoveRecordV2, crc)) || CutPhase(r->cutState) != 0)
      return OMVL::OMVL_E_BAD_STATE;
    r->cutBandBytes = 0;
    r->cutBandPhases = 0;
    return 0;
  }
  if (length != sizeof(MoveRecord) || r->version != kVersion || r->size != sizeof(MoveRecord) ||
      r->crc != crc32::Compute(r, offsetof(MoveRecord, crc)))
    return OMVL::OMVL_E_BAD_STATE;
  return 0;
}

uint32_t StoreMoveRecord(OMVL::IRestartSaver* saver, MoveRecord* r) {
  SealMoveRecord(r);
  return saver->WriteData(0, sizeof(MoveRecord), r);
}

}  // namespace omvl
