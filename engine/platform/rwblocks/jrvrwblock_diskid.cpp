// SPDX-License-Identifier: GPL-2.0-or-later
// New disk identifiers: random bytes marked as a version-4 GUID in the
// Windows layout. The partition-table library makes disk signatures and
// disk and partition GUIDs from them.
#include "engine/base/randommask.h"
#include "engine/platform/rwblocks/jrvrwblock.h"
#include "prim/byteorder.h"

void CJrvRWBlock::NewDiskId(uint8_t* out) {
  WIPER::WIPEMASKS::CRandomMask generator(m_idSeed);
  const uint32_t length = 16;
  generator.GetMask(reinterpret_cast<char*>(out), length);
  const uint16_t version = le::u16(out + 6);
  le::put<uint16_t>(out + 6, static_cast<uint16_t>((version & 0x4FFF) | 0x4000));
  // The next identifier of this block starts from another seed.
  m_idSeed += le::u32(out);
}
