// SPDX-License-Identifier: GPL-2.0-or-later
// ImExtentVmdk: one VMDK sparse extent file, hosted or stream-optimized. It
// reads grains (plain or compressed; unallocated ones come from the parent
// or read as zeros), writes them (appending new grains at the end of the
// file), and, for a finalized stream-optimized extent, builds its grain
// tables, directory and footer in commit mode.
//
// Every header value, directory entry and grain-table entry comes from the
// file and is checked before use: the tables must lie inside the file and
// clear of the header, the descriptor, the directories and each other, and
// a grain must lie inside the file and clear of all of them; what fails is
// an error, never a read or a write. A new grain is written before the
// grain table points to it, so a write cut short leaves a file that opens
// and reads as before.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_compress.h"
#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/base/imfileextent.h"
#include "engine/imagemgm/src/vmdk/vmdkformat.h"
#include "engine/imagemgm/src/vmdk/vmdkgraintable.h"

namespace VIM {

// Limits of the header values this library accepts.
inline constexpr uint64_t kVmdkMaxGrainSectors = 0x10000;
inline constexpr uint32_t kVmdkMaxGTEsPerGT = 0x10000;
inline constexpr uint64_t kVmdkMaxDirectoryEntries = 0x100000;
inline constexpr uint64_t kVmdkMaxCapacity = 0x100000000ull;  // 2 TiB

class ImExtentVmdk final : public ImFileExtent {
 public:
  // grainBuffer and compressedBuffer are the addresses of the disk's
  // shared work buffers, which the disk allocates after all extents opened.
  ImExtentVmdk(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk,
               OMVL::ICompressIo* compressIo, void** grainBuffer, void** compressedBuffer);
  ~ImExtentVmdk() override;

  // The extent file of fileSize bytes, starting at disk sector startSector;
  // *header (when asked) receives the header in use.
  uint32_t Open(ImFile* file, uint64_t fileSize, uint64_t startSector, VMDKSparseHeader** header);

  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) override;
  uint32_t Write(uint64_t sector, uint32_t count, const void* data, uint32_t writeFlags) override;
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                              bool* allocated) override;
  uint64_t GetCapacity() override;
  uint32_t GetBlockSize() override;
  void TraceInfo() override;

  virtual uint32_t OpenForCommit();
  virtual uint32_t Commit();

  // Every grain table entry of the extent (vmdkcheck.cpp): each grain
  // inside the file and clear of its metadata, a compressed grain's record
  // that of its grain, the redundant tables equal to the primary ones.
  // VIM_E_INVALID_IMAGE with *check saying where first.
  uint32_t CheckTables(VimLayoutCheck* check);

  VMDKSparseHeader* GetHeader() const { return m_header; }
  // A stream-optimized extent whose footer was read.
  bool IsFinalized() const { return m_tail != nullptr; }

 private:
  uint32_t ReadDecompress(uint64_t sector, uint64_t grain);
  uint32_t FastWrite(uint64_t sector, uint32_t count, const void* data, uint32_t writeFlags);
  uint32_t SimpleWrite(uint64_t sector, uint32_t count, const void* data, uint32_t writeFlags);
  // One grain's piece of a SimpleWrite, into a plain or a compressed
  // extent (vmdkstream.cpp).
  struct GrainPiece;
  uint32_t WritePlainPiece(const GrainPiece& piece, uint32_t writeFlags);
  uint32_t WriteCompressedPiece(const GrainPiece& piece, uint32_t writeFlags);
  uint32_t AllocateGT();

  // Layout checks and the map of metadata sectors.
  uint32_t ValidateLayout();
  // A grain of `sectors` at sector e lies inside the file and clear of
  // metadata.
  uint32_t CheckGrain(uint64_t e, uint64_t sectors);
  // The bytes a compressed grain's record at `sector` may take: two grains
  // and its head, or up to the file's end.
  uint64_t RecordRoom(uint64_t sector);
  // The head of a compressed grain's record at `sector`, `room` bytes from
  // its file's end: the record fits and is grain `grain`'s.
  uint32_t CheckGrainRecord(uint64_t sector, uint64_t grain, const VMDKGrainRecord& head,
                            uint64_t room);
  // One grain table (entries in file order) and, when given, its
  // redundant copy, of directory entry `table`.
  uint32_t CheckTable(uint64_t table, const uint8_t* entries, const uint8_t* redundant,
                      VimLayoutCheck* check);
  bool OverlapsMetadata(uint64_t from, uint64_t to) const;
  // The grain buffer filled with the parent's grain g (or zeros).
  uint32_t FillFromParent(uint64_t grain);
  uint32_t LookUp(uint64_t grain, uint32_t* entry, uint32_t* table = nullptr);

  uint32_t m_sectorSize = VIM_SECTOR_SIZE;
  OMVL::ICompressIo* m_compressIo;
  VMDKSparseHeader* m_header = nullptr;
  uint8_t* m_headerBuffer = nullptr;  // owned when there is no tail
  uint8_t* m_tail = nullptr;          // footer marker, footer, end-of-stream
  VMDKGrainTable m_gt;
  uint64_t m_endSector = 0;    // sectors in use; new grains go here
  uint64_t m_startSector = 0;  // of this extent within the disk
  void** m_grainBuffer;
  void** m_compressedBuffer;
  uint8_t* m_directoryCopy = nullptr;  // commit mode
  uint8_t* m_tableCopy = nullptr;      // commit mode
  OMVL::ICompress* m_compressor = nullptr;
  // Sorted, disjoint [from, to) sector ranges holding metadata.
  uint64_t* m_meta = nullptr;
  uint32_t m_metaCount = 0;
};

}  // namespace VIM
