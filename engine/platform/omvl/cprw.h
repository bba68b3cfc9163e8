// SPDX-License-Identifier: GPL-2.0-or-later
// Rebuilds a mounted volume file by file on a new block: the target is
// formatted with the source's file system, given the source's identity,
// and filled folder by folder. Results are 0 or library codes
// (0xA00001xx), which the caller maps with MapOMVLError.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

namespace OMVL {
class COMVL;
class CRWBlock;
class IMessage;
}  // namespace OMVL

#pragma pack(push, 1)
struct cp_rw_options {
  uint8_t flags;
  le::U16 formatOption;  // handed unchanged to FormatFs
};
#pragma pack(pop)
static_assert(sizeof(cp_rw_options) == 3 && offsetof(cp_rw_options, formatOption) == 1);

// Leave out the contents of the paging and hibernation files at the root;
// both are still created with their size.
inline constexpr uint8_t CPRW_SKIP_SWAP_CONTENTS = 0x01;

uint32_t cprw(OMVL::COMVL* source, OMVL::CRWBlock* target, OMVL::IMessage* msg,
              const cp_rw_options* options, uint16_t sectorsPerTrack, uint16_t heads,
              uint32_t hiddenSectors);
