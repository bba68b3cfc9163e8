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
constexpr uint32_t kVersion = 1;

}  // namespace

uint32_t HeadDigest(const uint8_t* sector, uint32_t length) {
  uint8_t copy[512];
  uint32_t n = length < sizeof copy ? length : sizeof copy;
  std::memcpy(copy, sector, n);
  auto clear = [&](uint32_t at, uint32_t len) {
    if (at < n) std::memset(copy + at, 0, std::min(len, n - at));
  };
  clear(0x1C, 4);  // FAT and NTFS hidden sectors
  clear(0x40, 8);  // exFAT partition offset
  clear(0x50, 4);  // NTFS boot sum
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
  if (size < sizeof(MoveRecord)) return OMVL::OMVL_E_BAD_STATE;
  if (uint32_t rc = saver->ReadData(0, sizeof(MoveRecord), r)) return rc;
  bool blank = true;
  for (size_t i = 0; i < sizeof(MoveRecord) && blank; ++i)
    blank = reinterpret_cast<const uint8_t*>(r)[i] == 0;
  if (blank) return OMVL::OMVL_E_NOT_FOUND;
  if (std::memcmp(r->magic, kMagic, sizeof kMagic) != 0 || r->version != kVersion ||
      r->size != sizeof(MoveRecord) || r->crc != crc32::Compute(r, offsetof(MoveRecord, crc)))
    return OMVL::OMVL_E_BAD_STATE;
  return 0;
}

uint32_t StoreMoveRecord(OMVL::IRestartSaver* saver, MoveRecord* r) {
  SealMoveRecord(r);
  return saver->WriteData(0, sizeof(MoveRecord), r);
}

}  // namespace omvl
