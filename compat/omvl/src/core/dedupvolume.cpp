// SPDX-License-Identifier: GPL-2.0-or-later
// The block-wise copy of a volume into a block dedup service: the volume
// is read in runs of the service's block size, each block named by its
// length (the service adds its checksums, which make the rest of the key),
// and the runs handed to the service to store. Blocks are named by content
// alone, so the same data anywhere in any volume is stored once. A caller
// that registers a message service follows the copy through it, by the
// volume's blocks gone through, and may stop it before any run.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_dedup.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_interface.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "prim/byteorder.h"

namespace OMVL {
namespace {

// Blocks handed to the service in one call.
constexpr uint32_t kDedupRunBlocks = 16;
// The store mode of the copy (the one the engine's update asks for).
constexpr char kDedupStoreMode = 2;

BlockID BlockIdForLength(uint64_t bytes) {
  BlockID id{};
  const uint64_t units = (bytes + BLOCKID_SECTOR_BYTES - 1) / BLOCKID_SECTOR_BYTES;
  le::put<uint16_t>(id.bytes + BLOCKID_SECTORS_AT,
                    static_cast<uint16_t>(units & BLOCKID_SECTORS_MASK));
  return id;
}

// Reads `bytes` of the volume from byte `offset` (both multiples of the
// volume's block size) into out.
uint32_t ReadVolumeBytes(CRWBlock* volume, uint64_t offset, uint64_t bytes, uint8_t* out) {
  const uint32_t unit = volume->GetBlockSize();
  const uint64_t first = offset / unit;
  return volume->ReadBlocks(first, out, static_cast<uint32_t>(bytes / unit));
}

}  // namespace

uint32_t ITE_FBDedupVolume(CRWBlock* block, CIndexFile*, CIndexFile*, CIndexFile*, CRWBlock*,
                           uint32_t, IInterface* services, char mode, const void*) {
  if (!block || !services) return OMVL_E_BAD_PARAMETER;
  if (mode != kDedupStoreMode) return OMVL_E_NOT_SUPPORTED;
  auto* server = static_cast<IFileBlockDedupServer*>(services->QueryInterface(SERVICE_ID_DEDUP));
  if (!server) return OMVL_E_BAD_PARAMETER;
  const uint32_t unit = block->GetBlockSize();
  const uint32_t dedupBlock = server->GetBlockSize();
  // A block longer than the identifier's length field can say, or not a
  // whole number of the volume's blocks, cannot be named.
  if (unit == 0 || dedupBlock == 0 || dedupBlock % unit != 0 ||
      dedupBlock / BLOCKID_SECTOR_BYTES > BLOCKID_SECTORS_MASK)
    return OMVL_E_BAD_PARAMETER;
  const uint64_t volumeBytes = block->GetNumberOfBlocks() * unit;
  auto* messages = static_cast<IMessage*>(services->QueryInterface(SERVICE_ID_MESSAGE));
  if (messages) messages->NewProgress(PROGRESS_MAIN, volumeBytes / unit, nullptr);
  std::vector<uint8_t> data(static_cast<size_t>(dedupBlock) * kDedupRunBlocks);
  std::vector<BlockID> ids(kDedupRunBlocks);
  for (uint64_t offset = 0; offset < volumeBytes;) {
    // Runs already handed over stay stored: a stop between runs leaves the
    // service with whole blocks only.
    if (messages && messages->IsBreak(false)) return OMVL_E_BROKEN_BY_USER;
    uint32_t count = 0;
    while (count < kDedupRunBlocks && offset < volumeBytes) {
      const uint64_t bytes = std::min<uint64_t>(dedupBlock, volumeBytes - offset);
      uint8_t* slot = data.data() + static_cast<size_t>(count) * dedupBlock;
      std::memset(slot, 0, dedupBlock);
      if (const uint32_t rc = ReadVolumeBytes(block, offset, bytes, slot)) return rc;
      ids[count++] = BlockIdForLength(bytes);
      offset += bytes;
    }
    if (const uint32_t rc = server->PutBlocks(ids.data(), count, data.data())) return rc;
    if (messages) messages->SetPos(offset / unit);
  }
  return 0;
}

}  // namespace OMVL
