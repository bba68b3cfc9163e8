// SPDX-License-Identifier: GPL-2.0-or-later
// The restore record (_RESTORE_INFO) as the actions that take it check it
// and store it: its declared length, and the stored copy of a recorded
// step, which names the archive by its reference instead of a handle.
#pragma once
#include <cstdint>
#include <vector>

#include "mirel/errorcodes.h"

class CArchive;
namespace polder {
struct imgref_;
}  // namespace polder
struct _STUBACTION;

namespace arcrestore {

// The fixed part and a reference's first byte: the least block.
inline constexpr uint32_t kLeastBlock = 1120;

// The block's declared length, when the block may be read by it: at least
// the least block and not more than was passed. 0x1100A for a null block
// or one longer than passed, 0x1101A for a short one.
JRV_STATUS DeclaredLength(const void* block, uint32_t length, uint32_t* declared);

// A block for the archive's own reference: the first 1,120 bytes of
// `head`, its own length, no archive handle, the reference, the archive's
// password and credentials.
std::vector<uint8_t> BlockForArchive(const uint8_t* head, CArchive* archive,
                                     const polder::imgref_* ref);

// The stored copy of a recorded step names the archive by its reference
// and carries no target handle: the replay runs in another model, where
// handles mean nothing. The copy is the first 1,120 bytes of `block` with
// its own length, no archive or target handle, the archive's reference,
// password and credentials; it replaces the stored action's parameters.
// 0x1001A when the archive has no reference or memory runs out.
JRV_STATUS RewriteStoredCopy(_STUBACTION* stored, const uint8_t* block, CArchive* archive);

}  // namespace arcrestore
