// SPDX-License-Identifier: GPL-2.0-or-later
// What the engine asks of a container header it holds before it decides
// how to open or restore the archive: whether this file is a later part of
// a split archive, and on which medium the first part lies. The header may
// be one read from a file, or a short stand-in that carries only the
// archive identifier, so every answer is bounded by the bytes held.
#pragma once
#include <cstddef>
#include <cstdint>

#include "polder/imghdr.h"

namespace polder {

// Answers of HeaderSplitState.
enum class SplitState : uint32_t {
  kFirstPart = 0,  // the first (or only) part
  kLaterPart = 1,  // a later part of a split archive: not to be opened
  kUnknown = 2,    // no header, or an old archive written to optical discs
};

// Bits of `state` in formats above kSplitFlagVersion: set in the first part.
inline constexpr uint32_t kSplitFlagVersion = 0x30000;

// The split state of the header of `held` bytes at `header` (null gives
// kUnknown).
SplitState HeaderSplitState(const IMGHDR* header, size_t held);

// The kind byte of the first record of the header's reference area, or -1
// when the header holds no reference inside its bytes and its declared
// areas.
int32_t FirstRefKind(const IMGHDR* header, size_t held);

}  // namespace polder
