// SPDX-License-Identifier: GPL-2.0-or-later
// ImExtentDvhd: the one extent of a DVHD image and the block store proper.
// It owns the block table "Dba:", appends block records to the image file
// and saves, finds and lists blocks by their 32-byte dedup address. Blocks
// are never placed by sector: its sector interface reads the parent's data
// or zeros and refuses writes.
//
// Crash invariant: the used-entry count on disk never covers an entry or a
// record that is not on disk. Records are appended past the next data
// offset the file states; the final flush writes them out, then the table
// entries, then the fixed fields that count them. A cut anywhere reopens
// with the blocks of the last close or with all of them.
//
// UnpackDvhdBlock decodes one stored block record without an open image.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/dvhd/dvhdformat.h"
#include "engine/imagemgm/src/dvhd/imalloctabled.h"
#include "engine/imagemgm/src/qvhd/qvhdblock.h"

namespace VIM {

class ImExtentDvhd final : public ImExtent {
 public:
  ImExtentDvhd(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk, OMVL::ICompress* compressor,
               OMVL::ICrypt* cipher, uint32_t compressType, uint32_t cryptType);
  ~ImExtentDvhd() override;

  uint32_t Create(ImFile* file, uint64_t offset, const DVHD_DiskInfo& info);
  uint32_t Open(ImFile* file, uint64_t offset, uint32_t mode, const DVHD_DiskInfo& info);
  uint32_t Flush(bool final);

  // ImExtent.
  uint32_t Close(bool closeFile) override;
  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) override;
  uint32_t Write(uint64_t sector, uint32_t count, const void* data, uint32_t writeFlags) override;
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                              bool* allocated) override;
  uint64_t GetCapacity() override { return m_totalSectors; }
  uint32_t GetBlockSize() override { return m_blockSize / m_sectorSize; }
  ImFile* GetFile() override { return nullptr; }
  void TraceInfo() override;

  // out may be null. Buffers are those lent under the records' ids. A
  // block whose address is stored already is stored once: out names it.
  uint32_t SaveBlock(const DedupBlockAddress& in, DedupBlockAddress* out);
  uint32_t GetBlock(const DedupBlockAddress& in, DedupBlockAddress* out);
  // VIM_E_IO (the end of the table) when fewer than count places were filled.
  uint32_t EnumBlocks(uint64_t first, DedupBlockAddress* places, uint32_t count, uint32_t* filled);

 private:
  uint32_t Bind(ImFile* file, uint64_t offset, const DVHD_DiskInfo& info);
  // The record of plain data or of a stored record, ready to append.
  uint32_t MakeRecordFromData(const DedupBlockAddress& in, const uint8_t* data, uint32_t dataLength,
                              uint32_t index, uint8_t* record, uint32_t* recordSize);
  uint32_t MakeRecordFromStored(const DedupBlockAddress& in, const uint8_t* stored, uint32_t length,
                                uint32_t index, uint8_t* record, uint32_t* recordSize);
  uint32_t FindEntry(const DedupBlockAddress& in, uint64_t* index, DVHD_TableEntry* entry);
  // *index: kNotFound when no entry in use holds the address.
  uint32_t FindAddress(const uint8_t* address, uint64_t* index, DVHD_TableEntry* entry);
  static void FillAddress(const DVHD_TableEntry& entry, uint64_t index, DedupBlockAddress* place);
  static constexpr uint64_t kNotFound = UINT64_MAX;
  // The record of an entry, read and checked, in a buffer of its size.
  uint32_t ReadRecord(uint64_t index, const DVHD_TableEntry& entry, uint8_t** record);
  uint32_t WriteFixedFields();
  bool Writable() const { return (m_mode & 2) != 0; }

  uint32_t m_sectorSize = 512;
  OMVL::ICrypt* m_cipher;
  uint32_t m_cryptType;
  uint32_t m_blockSize = 0;
  uint64_t m_totalSectors = 0;
  ImFile* m_file = nullptr;  // the disk's main file, not owned
  uint64_t m_nextDataOffset = 0;
  uint32_t m_mode = 0;
  ImAllocTableD* m_table = nullptr;
  uint64_t m_tableOffset = 0;  // of "Dba:"
  DVHD_BlockTableHead m_head{};
  bool m_changed = false;
  QvhdBlock m_block;
};

// Decodes a stored block record whose dedup address is `address` into
// output (a whole block). With a cipher service the caller's pass phrase
// is required: there is no built-in one.
uint32_t UnpackDvhdBlock(VimParam* param, const void* passPhrase, uint32_t passPhraseLength,
                         uint8_t* record, uint32_t recordLength, const uint8_t* address,
                         void* output, uint32_t outputLength, uint32_t* written);

}  // namespace VIM
