// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/gpttypes.h"

namespace FDISK {

namespace {

// Builds the partition type GUIDs from the five fields of their text form, so each constant can be
// read against its written form while its bytes lie in on-disk order. B cuts one byte out of a
// field: B(0xC12A7328, 8) gives 0x73.
constexpr uint8_t B(uint64_t v, int shift) { return static_cast<uint8_t>(v >> shift); }

// A GUID from its text fields, stored in the on-disk byte order.
constexpr GUID MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint16_t d4, uint64_t node) {
  // The first three fields are stored low byte first, d4 and node high byte first: 0xC12A7328
  // becomes 28 73 2A C1, but 0xBA4B becomes BA 4B. Just the low 48 bits of node are used.
  return GUID{{{B(d1, 0), B(d1, 8), B(d1, 16), B(d1, 24)}},
              {{B(d2, 0), B(d2, 8)}},
              {{B(d3, 0), B(d3, 8)}},
              {B(d4, 8), B(d4, 0), B(node, 40), B(node, 32), B(node, 24), B(node, 16), B(node, 8),
               B(node, 0)}};
}

}  // namespace

const GUID EfiPartTypeSystemPartGuid = MakeGuid(0xC12A7328, 0xF81F, 0x11D2, 0xBA4B, 0x00A0C93EC93B);
const GUID EfiPartTypeLegacyMbrGuid = MakeGuid(0x024DEE41, 0x33E7, 0x11D3, 0x9D69, 0x0008C781F39F);
const GUID EfiPartTypeLdmDataGuid = MakeGuid(0xAF9B60A0, 0x1431, 0x4F62, 0xBC68, 0x3311714A69AD);
const GUID EfiPartTypeLdmMetaDataGuid = MakeGuid(0x5808C8AA, 0x7E8F, 0x42E0, 0x85D2, 0xE1E90434CFB3);
const GUID EfiPartTypeBasicDataGuid = MakeGuid(0xEBD0A0A2, 0xB9E5, 0x4433, 0x87C0, 0x68B6B72699C7);
const GUID EfiMsftReservedGuid = MakeGuid(0xE3C9E316, 0x0B5C, 0x4DB8, 0x817D, 0xF92DF00215AE);
const GUID LvmPartType = MakeGuid(0xE6D6D379, 0xF507, 0x44C2, 0xA23C, 0x238F2A3DF928);

const char16_t EfiLdmDataName[] = u"LDM data partition";
const char16_t EfiLdmMetaDataName[] = u"LDM metadata partition";
const char16_t EfiBasicDataName[] = u"Basic data partition";
const char16_t EfiMsftReservedName[] = u"Microsoft reserved partition";

}  // namespace FDISK
