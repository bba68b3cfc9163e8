// SPDX-License-Identifier: GPL-2.0-or-later
// New disk identifiers: version-4 GUIDs (RFC 4122 version and variant
// bits) in the Windows layout, from the system's random source. The
// partition-table library makes disk signatures and disk and partition
// GUIDs from them.
#include "engine/base/randommask.h"
#include "engine/platform/rwblocks/jrvrwblock.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

void CJrvRWBlock::NewDiskId(uint8_t* out) {
  if (prim::NewRandomGuidBytes(out)) return;
  // Without the system's random source the block's own generator still
  // tells one identifier from the next; the bits say what it is.
  WIPER::WIPEMASKS::CRandomMask generator(m_idSeed);
  const uint32_t length = 16;
  generator.GetMask(reinterpret_cast<char*>(out), length);
  const uint16_t version = le::u16(out + 6);
  le::put<uint16_t>(out + 6, static_cast<uint16_t>((version & 0x0FFF) | 0x4000));
  out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
  // The next identifier of this block starts from another seed.
  m_idSeed += le::u32(out);
}
