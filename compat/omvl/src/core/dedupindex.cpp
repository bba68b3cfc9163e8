// SPDX-License-Identifier: GPL-2.0-or-later
// The block list record of a dedup copy (omvl_dedupindex.h). The reader
// takes the record as outside input: the list must tile the volume it
// names exactly, block by block, before anyone reads or writes by it.
#include "compat/omvl/omvl_dedupindex.h"

#include <cstring>

#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_errors.h"

namespace OMVL {
namespace {

// Converts a volume's block list between memory and a flat record of a head and an array of block
// identifiers. Each identifier carries a 16-bit little-endian field that holds both the block's
// length in sectors and a flag for blocks kept in the volume. The parser recomputes from the head
// how many blocks there must be and how long each is, and refuses a list that differs. Reading
// from an index file starts where the file stands.
uint16_t LengthField(const BlockID& id) { return le::get<uint16_t>(id.bytes + BLOCKID_SECTORS_AT); }

// What the block at `number` of a volume of `volumeBytes` must hold.
uint64_t ExpectedBytes(uint64_t volumeBytes, uint32_t blockSize, uint64_t number) {
  // The block must start inside the volume, or the subtraction wraps; the parser's count check
  // sees to that. If a sector is 512 bytes, a 10000-byte volume in 4096-byte blocks has 1808 bytes
  // left at number 2, rounded up to 2048.
  const uint64_t left = volumeBytes - number * blockSize;
  const uint64_t bytes = left < blockSize ? left : blockSize;
  return (bytes + BLOCKID_SECTOR_BYTES - 1) / BLOCKID_SECTOR_BYTES * BLOCKID_SECTOR_BYTES;
}

uint32_t ReadRecord(CIndexFile* file, uint32_t length, std::vector<uint8_t>* record) {
  record->assign(length, 0);
  uint32_t read = 0;
  if (uint32_t rc = file->Read(record->data(), length, &read)) return rc;
  return read == length ? OMVL_OK : OMVL_E_READ_DATA;
}

}  // namespace

uint32_t DedupBlockBytes(const BlockID& id) {
  return (LengthField(id) & BLOCKID_SECTORS_MASK) * BLOCKID_SECTOR_BYTES;
}

bool DedupBlockInVolume(const BlockID& id) { return (LengthField(id) & BLOCKID_IN_VOLUME) != 0; }

uint32_t ParseDedupIndex(const void* record, size_t length, DedupIndex* index) {
  *index = DedupIndex{};
  if (!record || length < sizeof(DedupIndexHead)) return OMVL_E_DAMAGED_FS;
  const auto* p = static_cast<const uint8_t*>(record);
  DedupIndexHead head;
  std::memcpy(&head, p, sizeof head);
  if (std::memcmp(head.tag, kDedupIndexTag, 4) != 0 || head.version != kDedupIndexVersion)
    return OMVL_E_DAMAGED_FS;
  const uint32_t blockSize = head.blockSize;
  const uint64_t volumeBytes = head.volumeBytes;
  const uint32_t count = head.count;
  if (blockSize == 0 || blockSize % BLOCKID_SECTOR_BYTES != 0 ||
      blockSize / BLOCKID_SECTOR_BYTES > BLOCKID_SECTORS_MASK)
    return OMVL_E_DAMAGED_FS;
  // The count must match the record's real length before it sizes the allocation below.
  if ((length - sizeof head) % sizeof(BlockID) != 0 ||
      (length - sizeof head) / sizeof(BlockID) != count)
    return OMVL_E_DAMAGED_FS;
  // Adding one for a remainder, rather than adding blockSize - 1 before dividing, cannot overflow
  // for a huge volumeBytes: 10000 / 4096 gives 2, and the remainder makes it 3.
  const uint64_t blocks = volumeBytes / blockSize + (volumeBytes % blockSize != 0 ? 1 : 0);
  if (blocks != count) return OMVL_E_DAMAGED_FS;
  index->blocks.resize(count);
  if (count) std::memcpy(index->blocks.data(), p + sizeof head, size_t{count} * sizeof(BlockID));
  for (uint64_t i = 0; i < count; ++i) {
    if (DedupBlockBytes(index->blocks[i]) != ExpectedBytes(volumeBytes, blockSize, i)) {
      index->blocks.clear();
      return OMVL_E_DAMAGED_FS;
    }
  }
  // Set only once every block has passed, so a refused record leaves index empty.
  index->blockSize = blockSize;
  index->volumeBytes = volumeBytes;
  return OMVL_OK;
}

uint32_t BuildDedupIndex(const DedupIndex& index, std::vector<uint8_t>* record) {
  record->clear();
  // Summed in 64 bits because the index file gives record lengths in 32. Whether the blocks tile
  // the volume is not checked here but on reading.
  const uint64_t bytes = sizeof(DedupIndexHead) + uint64_t{sizeof(BlockID)} * index.blocks.size();
  if (bytes > UINT32_MAX) return OMVL_E_NO_SPACE;
  DedupIndexHead head{};
  std::memcpy(head.tag, kDedupIndexTag, 4);
  head.version = kDedupIndexVersion;
  head.blockSize = index.blockSize;
  head.count = static_cast<uint32_t>(index.blocks.size());
  head.volumeBytes = index.volumeBytes;
  record->resize(static_cast<size_t>(bytes));
  std::memcpy(record->data(), &head, sizeof head);
  if (!index.blocks.empty())
    std::memcpy(record->data() + sizeof head, index.blocks.data(),
                index.blocks.size() * sizeof(BlockID));
  return OMVL_OK;
}

// No rewind here: successive calls walk through successive lists, and the caller chooses the
// starting place.
uint32_t ReadNextDedupIndex(CIndexFile* file, DedupIndex* index) {
  if (!file || !index) return OMVL_E_BAD_PARAMETER;
  uint32_t length = 0;
  if (file->FindNext(kDedupIndexTag, &length) != OMVL_OK) return OMVL_E_NOT_FOUND;
  std::vector<uint8_t> record;
  if (uint32_t rc = ReadRecord(file, length, &record)) return rc;
  return ParseDedupIndex(record.data(), record.size(), index);
}

}  // namespace OMVL
