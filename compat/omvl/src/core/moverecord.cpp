// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/moverecord.h"

#include <cstring>

#include "compat/omvl/omvl_errors.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/src/core/crc32.h"

namespace omvl {
namespace {

constexpr char kMagic[8] = {'O', 'M', 'V', 'L', 'M', 'O', 'V', 'E'};
constexpr uint32_t kVersion = 1;

}  // namespace

void SealMoveRecord(MoveRecord* r) {
  std::memcpy(r->magic, kMagic, sizeof kMagic);
  r->version = kVersion;
  r->size = sizeof(MoveRecord);
  r->crc = Crc32(r, offsetof(MoveRecord, crc));
}

uint32_t LoadMoveRecord(OMVL::IRestartSaver* saver, MoveRecord* r) {
  uint64_t size = 0;
  if (uint32_t rc = saver->GetDataSize(&size)) return rc;
  if (size < sizeof(MoveRecord)) return OMVL::OMVL_E_BAD_STATE;
  if (uint32_t rc = saver->ReadData(0, sizeof(MoveRecord), r)) return rc;
  if (std::memcmp(r->magic, kMagic, sizeof kMagic) != 0 || r->version != kVersion ||
      r->size != sizeof(MoveRecord) || r->crc != Crc32(r, offsetof(MoveRecord, crc)))
    return OMVL::OMVL_E_BAD_STATE;
  return 0;
}

uint32_t StoreMoveRecord(OMVL::IRestartSaver* saver, MoveRecord* r) {
  SealMoveRecord(r);
  return saver->WriteData(0, sizeof(MoveRecord), r);
}

}  // namespace omvl
