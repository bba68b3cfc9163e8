// SPDX-License-Identifier: GPL-2.0-or-later
// The GPT partition types that the engine, the partition-table library and
// the helper tell apart, each defined and named here once: every layer
// above uses these names. A type GUID is stored as on disk: the first three
// fields little-endian, the last two as written.
#pragma once
#include <cstdint>

#include "prim/guid.h"

namespace GptType {

// A type GUID from the five fields of its text form (8-4-4-4-12 digits).
constexpr _GUID FromText(uint32_t d1, uint16_t d2, uint16_t d3, uint16_t d4, uint64_t node) {
  auto b = [](uint64_t v, int shift) { return static_cast<uint8_t>(v >> shift); };
  return _GUID{{{b(d1, 0), b(d1, 8), b(d1, 16), b(d1, 24)}},
               {{b(d2, 0), b(d2, 8)}},
               {{b(d3, 0), b(d3, 8)}},
               {b(d4, 8), b(d4, 0), b(node, 40), b(node, 32), b(node, 24), b(node, 16), b(node, 8),
                b(node, 0)}};
}

inline constexpr _GUID EfiSystem = FromText(0xC12A7328, 0xF81F, 0x11D2, 0xBA4B, 0x00A0C93EC93B),
                       MbrScheme = FromText(0x024DEE41, 0x33E7, 0x11D3, 0x9D69, 0x0008C781F39F),
                       BasicData = FromText(0xEBD0A0A2, 0xB9E5, 0x4433, 0x87C0, 0x68B6B72699C7),
                       MsReserved = FromText(0xE3C9E316, 0x0B5C, 0x4DB8, 0x817D, 0xF92DF00215AE),
                       WinRecovery = FromText(0xDE94BBA4, 0x06D1, 0x4D40, 0xA16A, 0xBFD50179D6AC),
                       LdmData = FromText(0xAF9B60A0, 0x1431, 0x4F62, 0xBC68, 0x3311714A69AD),
                       LdmMetadata = FromText(0x5808C8AA, 0x7E8F, 0x42E0, 0x85D2, 0xE1E90434CFB3),
                       HfsPlus = FromText(0x48465300, 0x0000, 0x11AA, 0xAA11, 0x00306543ECAC),
                       CoreStorage = FromText(0x53746F72, 0x6167, 0x11AA, 0xAA11, 0x00306543ECAC),
                       AppleBoot = FromText(0x426F6F74, 0x0000, 0x11AA, 0xAA11, 0x00306543ECAC),
                       LinuxData = FromText(0x0FC63DAF, 0x8483, 0x4772, 0x8E79, 0x3D69D8477DE4),
                       LinuxRaid = FromText(0xA19D880F, 0x05FC, 0x4D3B, 0xA006, 0x743F0F84911E),
                       LinuxSwap = FromText(0x0657FD6D, 0xA4AB, 0x43C4, 0x84E5, 0x0933C84B4F4F),
                       LinuxLvm = FromText(0xE6D6D379, 0xF507, 0x44C2, 0xA23C, 0x238F2A3DF928),
                       // The partition of the product's own backups.
    BackupKist = FromText(0xDC3AA867, 0xF13F, 0x4A13, 0x4841, 0x4C5645524EBC);

}  // namespace GptType
