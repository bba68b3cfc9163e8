// SPDX-License-Identifier: GPL-2.0-or-later
// The choices and callbacks of the raw copy of a CD from one recorder onto
// a blank disc in another.
#pragma once
#include <cstdint>

// Raw mode: 2448-byte sectors with their sub-channel; data sectors get a
// fresh sync and header and are scrambled before they are written.
inline constexpr uint32_t OBR_COPY_RAW = 0x10;
// Power calibration of the destination before each session.
inline constexpr uint32_t OBR_COPY_SEND_OPC = 0x80;
// Eject the destination's disc after a successful copy.
inline constexpr uint32_t OBR_COPY_EJECT = 0x100;

// The progress callback gets a percentage and stops the copy by answering
// non-zero; the message callback gets a zero-terminated text and its
// answer is ignored.
typedef int (*OBR_COPY_CALLBACK)(uint32_t context, uintptr_t argument);
