// SPDX-License-Identifier: GPL-2.0-or-later
// Session mode bits of a recording session and its data modes.
#pragma once
#include <cstdint>

inline constexpr uint32_t OBR_SESSION_SAO = 0x001;           // session at once, with a pregap
inline constexpr uint32_t OBR_SESSION_TEST_WRITE = 0x002;    // the drive only simulates
inline constexpr uint32_t OBR_SESSION_MULTISESSION = 0x004;  // leave the disc open
inline constexpr uint32_t OBR_SESSION_ISO9660 = 0x008;       // generated ISO 9660 head
inline constexpr uint32_t OBR_SESSION_RAW = 0x010;           // raw 2352-byte sectors
inline constexpr uint32_t OBR_SESSION_RAW_SUB = 0x020;       // raw sectors with sub-channel
inline constexpr uint32_t OBR_SESSION_FASTEST_SPEED = 0x040;
inline constexpr uint32_t OBR_SESSION_OPC = 0x080;
inline constexpr uint32_t OBR_SESSION_EJECT = 0x100;        // eject when done
inline constexpr uint32_t OBR_SESSION_DVD_PACKETS = 0x200;  // buffered DVD writing
inline constexpr uint32_t OBR_SESSION_DVD_PAD = 0x400;
inline constexpr uint32_t OBR_SESSION_OVERWRITE = 0x800;

inline constexpr uint8_t OBR_DATA_MODE_AUDIO = 0;
inline constexpr uint8_t OBR_DATA_MODE_1 = 1;
inline constexpr uint8_t OBR_DATA_MODE_2 = 2;
