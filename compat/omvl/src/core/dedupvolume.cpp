// SPDX-License-Identifier: GPL-2.0-or-later
// The block-wise copy of a volume into a block dedup service: the volume
// is read in runs of the service's block size, each block named by its
// length (the service adds its checksums, which make the rest of the key),
// and the runs handed to the service to store. Blocks are named by content
// alone, so the same data anywhere in any volume is stored once. A caller
// that registers a message service follows the copy through it, by the
// volume's blocks gone through, and may stop it before any run.
//
// Given a second volume and an index, the copy is an archive of the
// volume: each block is offered to the service alone; one it holds is
// only named in the index's block list, one it refuses is written to the
// second volume at its own place. The list is appended once every block
// is there, so a cut copy leaves no list that names missing blocks. The
// restore writes the volume back from such an archive, each block checked
// against the CRC-32 its identifier carries, and the query reads every
// block a list leaves to the service and checks it the same way. Both
// take the list that follows where the caller left the index.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/omvl/omvl_dedupindex.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_dedup.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_interface.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "prim/byteorder.h"
#include "prim/crc32.h"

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

// The service and the message service of a registry, for a call in `mode`.
uint32_t DedupServices(IInterface* services, char mode, IFileBlockDedupServer** server,
                       IMessage** messages) {
  if (!services) return OMVL_E_BAD_PARAMETER;
  if (mode != kDedupStoreMode) return OMVL_E_NOT_SUPPORTED;
  *server = static_cast<IFileBlockDedupServer*>(services->QueryInterface(SERVICE_ID_DEDUP));
  if (!*server) return OMVL_E_BAD_PARAMETER;
  *messages = static_cast<IMessage*>(services->QueryInterface(SERVICE_ID_MESSAGE));
  return OMVL_OK;
}

// A block longer than the identifier's length field can say, or not a
// whole number of the volume's blocks, cannot be named.
bool BlockSizeFits(uint32_t dedupBlock, uint32_t unit) {
  return unit != 0 && dedupBlock != 0 && dedupBlock % unit == 0 &&
         dedupBlock % BLOCKID_SECTOR_BYTES == 0 &&
         dedupBlock / BLOCKID_SECTOR_BYTES <= BLOCKID_SECTORS_MASK;
}

uint32_t WriteVolumeBytes(CRWBlock* volume, uint64_t offset, uint64_t bytes, const uint8_t* data) {
  const uint32_t unit = volume->GetBlockSize();
  return volume->WriteBlocks(offset / unit, data, static_cast<uint32_t>(bytes / unit));
}

bool MatchesItsCrc(const BlockID& id, const uint8_t* data) {
  return crc32::Compute(data, DedupBlockBytes(id)) == le::get<uint32_t>(id.bytes + BLOCKID_CRC_AT);
}

// Every block into the service, in runs.
uint32_t StoreVolume(CRWBlock* block, IFileBlockDedupServer* server, IMessage* messages) {
  const uint32_t unit = block->GetBlockSize();
  const uint32_t dedupBlock = server->GetBlockSize();
  const uint64_t volumeBytes = block->GetNumberOfBlocks() * unit;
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

// Each block offered alone, so that a refusal names its block: the
// service keeps or refuses it, and a refused one goes to `archive`.
uint32_t ArchiveVolume(CRWBlock* block, CRWBlock* archive, CIndexFile* index,
                       IFileBlockDedupServer* server, IMessage* messages) {
  const uint32_t unit = block->GetBlockSize();
  const uint32_t dedupBlock = server->GetBlockSize();
  DedupIndex list;
  list.blockSize = dedupBlock;
  list.volumeBytes = block->GetNumberOfBlocks() * unit;
  const uint32_t archiveUnit = archive->GetBlockSize();
  if (!BlockSizeFits(dedupBlock, archiveUnit) || list.volumeBytes % archiveUnit != 0)
    return OMVL_E_BAD_PARAMETER;
  if (archive->GetNumberOfBlocks() * archiveUnit < list.volumeBytes) return OMVL_E_NO_SPACE;
  if (messages) messages->NewProgress(PROGRESS_MAIN, list.volumeBytes / unit, nullptr);
  std::vector<uint8_t> data(dedupBlock);
  for (uint64_t offset = 0; offset < list.volumeBytes;) {
    if (messages && list.blocks.size() % kDedupRunBlocks == 0 && messages->IsBreak(false))
      return OMVL_E_BROKEN_BY_USER;
    const uint64_t bytes = std::min<uint64_t>(dedupBlock, list.volumeBytes - offset);
    std::memset(data.data(), 0, dedupBlock);
    if (const uint32_t rc = ReadVolumeBytes(block, offset, bytes, data.data())) return rc;
    BlockID id = BlockIdForLength(bytes);
    const uint32_t put = server->PutBlocks(&id, 1, data.data());
    if (put == OMVL_E_NO_MORE_ENTRIES) {
      if (const uint32_t rc = WriteVolumeBytes(archive, offset, bytes, data.data())) return rc;
      le::put<uint16_t>(id.bytes + BLOCKID_SECTORS_AT,
                        static_cast<uint16_t>(le::get<uint16_t>(id.bytes + BLOCKID_SECTORS_AT) |
                                              BLOCKID_IN_VOLUME));
    } else if (put != 0) {
      return put;
    }
    list.blocks.push_back(id);
    offset += bytes;
    if (messages) messages->SetPos(offset / unit);
  }
  if (const uint32_t rc = archive->Flush()) return rc;
  std::vector<uint8_t> record;
  if (const uint32_t rc = BuildDedupIndex(list, &record)) return rc;
  uint32_t written = 0;
  return index->Append(record.data(), static_cast<uint32_t>(record.size()), INDEX_APPEND_FLUSH,
                       &written);
}

// One block of a list, from the archive's volume or from the service,
// into data (one service block long); OMVL_E_READ_DATA when a block of
// the service is not the one its identifier names. The archive's own
// blocks are taken as the archive holds them: the steps that finish any
// volume's copy give it its place in its boot sector, which the restore
// gives the restored volume anew.
uint32_t ReadListedBlock(const BlockID& id, uint64_t offset, CRWBlock* archive,
                         IFileBlockDedupServer* server, uint8_t* data) {
  const uint32_t bytes = DedupBlockBytes(id);
  std::memset(data, 0, server->GetBlockSize());
  uint32_t rc = OMVL_OK;
  if (DedupBlockInVolume(id)) {
    if (!archive) return OMVL_E_BAD_PARAMETER;
    const uint32_t unit = archive->GetBlockSize();
    if (offset % unit != 0 || bytes % unit != 0 ||
        (offset + bytes) / unit > archive->GetNumberOfBlocks())
      return OMVL_E_READ_DATA;
    return ReadVolumeBytes(archive, offset, bytes, data);
  }
  if ((rc = server->GetBlocks(&id, 1, data)) != OMVL_OK) return rc;
  return MatchesItsCrc(id, data) ? OMVL_OK : OMVL_E_READ_DATA;
}

}  // namespace

uint32_t ITE_FBDedupVolume(CRWBlock* block, CIndexFile*, CIndexFile*, CIndexFile* index,
                           CRWBlock* archive, uint32_t, IInterface* services, char mode,
                           const void*) {
  if (!block) return OMVL_E_BAD_PARAMETER;
  IFileBlockDedupServer* server = nullptr;
  IMessage* messages = nullptr;
  if (const uint32_t rc = DedupServices(services, mode, &server, &messages)) return rc;
  if (!BlockSizeFits(server->GetBlockSize(), block->GetBlockSize())) return OMVL_E_BAD_PARAMETER;
  if (!archive) return StoreVolume(block, server, messages);
  // An archive without its list could not be read back.
  if (!index) return OMVL_E_BAD_PARAMETER;
  return ArchiveVolume(block, archive, index, server, messages);
}

uint32_t ITE_FBDedupRestoreVolume(CRWBlock* block, CIndexFile* index1, CIndexFile* index2,
                                  CIndexFile*, CRWBlock* target, uint32_t, IInterface* services,
                                  char mode, const void*) {
  CIndexFile* index = index2 ? index2 : index1;
  if (!block || !target || !index) return OMVL_E_BAD_PARAMETER;
  IFileBlockDedupServer* server = nullptr;
  IMessage* messages = nullptr;
  if (const uint32_t rc = DedupServices(services, mode, &server, &messages)) return rc;
  DedupIndex list;
  if (const uint32_t rc = ReadNextDedupIndex(index, &list)) return rc;
  const uint32_t unit = target->GetBlockSize();
  // Blocks travel at the service's stride: a list of longer blocks was
  // made with another store.
  if (list.blockSize > server->GetBlockSize() || !BlockSizeFits(list.blockSize, unit) ||
      list.volumeBytes % unit != 0)
    return OMVL_E_BAD_PARAMETER;
  if (target->GetNumberOfBlocks() * unit < list.volumeBytes) return OMVL_E_NO_SPACE;
  if (messages) messages->NewProgress(PROGRESS_MAIN, list.volumeBytes / unit, nullptr);
  std::vector<uint8_t> data(server->GetBlockSize());
  uint64_t offset = 0;
  for (size_t i = 0; i < list.blocks.size(); ++i) {
    if (messages && i % kDedupRunBlocks == 0 && messages->IsBreak(false))
      return OMVL_E_BROKEN_BY_USER;
    const BlockID& id = list.blocks[i];
    if (const uint32_t rc = ReadListedBlock(id, offset, block, server, data.data())) return rc;
    const uint64_t bytes = std::min<uint64_t>(DedupBlockBytes(id), list.volumeBytes - offset);
    if (const uint32_t rc = WriteVolumeBytes(target, offset, bytes, data.data())) return rc;
    offset += bytes;
    if (messages) messages->SetPos(offset / unit);
  }
  return target->Flush();
}

uint32_t ITE_FBDedupQueryBlocks(CIndexFile* index, IInterface* services, char mode,
                                const void* context, uint64_t, FBDedupBlockFn callback) {
  if (!index) return OMVL_E_BAD_PARAMETER;
  IFileBlockDedupServer* server = nullptr;
  IMessage* messages = nullptr;
  if (const uint32_t rc = DedupServices(services, mode, &server, &messages)) return rc;
  DedupIndex list;
  // A deduplicated archive without its list cannot be read back.
  if (const uint32_t rc = ReadNextDedupIndex(index, &list)) return rc;
  if (list.blockSize > server->GetBlockSize()) return OMVL_E_BAD_PARAMETER;
  std::vector<uint8_t> data(server->GetBlockSize());
  for (const BlockID& id : list.blocks) {
    // The archive's own blocks are its containers', checked with them.
    if (DedupBlockInVolume(id)) continue;
    if (messages && messages->IsBreak(false)) return OMVL_E_BROKEN_BY_USER;
    if (callback) {
      if (const uint32_t rc = callback(const_cast<void*>(context), &id)) return rc;
    }
    if (const uint32_t rc = ReadListedBlock(id, 0, nullptr, server, data.data())) return rc;
  }
  return OMVL_OK;
}

}  // namespace OMVL
