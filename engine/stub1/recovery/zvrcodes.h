// SPDX-License-Identifier: GPL-2.0-or-later
// The status codes of the recovery environment's removal and its disk
// checks, by name (their texts are in the message library).
#pragma once
#include <cstdint>

namespace zvr {

inline constexpr uint32_t kBootManagerMissing = 0x11105;  // "Boot Manager doesn't exist"
inline constexpr uint32_t kDynamicDisk = 0x1111A;
inline constexpr uint32_t kSignatureNotUnique = 0x1111B;
inline constexpr uint32_t kNoActivePartition = 0x1111C;
inline constexpr uint32_t kNoRoomForBootManager = 0x1111F;

}  // namespace zvr
