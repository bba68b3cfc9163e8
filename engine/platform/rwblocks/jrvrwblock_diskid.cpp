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
  prim::MarkRandomGuid(out);
  // The next identifier of this block starts from another seed.
  m_idSeed += le::u32(out);
}
