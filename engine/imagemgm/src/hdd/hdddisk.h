// SPDX-License-Identifier: GPL-2.0-or-later
// Parallels HDD images: the sparse image (a 64-byte header with the
// signature "WithoutFreeSpace", a table of 32-bit block places in sectors,
// blocks appended as first written), its newer form that qemu-img and
// Parallels write (the signature "WithouFreSpacExt": block places counted
// in blocks, a 64-bit disk size, the data offset in the header), and the
// plain image (a raw file whose name ends in ".hdd"). No parent:
// unallocated blocks read as zeros.
//
// A file named ".hdd" whose first bytes are a damaged signature is refused,
// not read as a plain image: its header and table would show as the disk's
// first sectors.
//
// Crash invariant of the sparse extent: a new block's data and zero
// padding go first, then its table entry, with a flush between; until the
// entry is written the block is unused space at the end of the file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/base/imfileextent.h"
#include "prim/byteorder.h"

namespace VIM {

#pragma pack(push, 1)
struct HDDHeader {
  char Signature[16];  // "WithoutFreeSpace" or "WithouFreSpacExt"
  le::U32 Version;
  le::U32 Heads;
  le::U32 Cylinders;
  le::U32 Sectors;  // per track, and the block size in sectors
  le::U32 Tracks;   // the block table's entry count, as other readers take it
  le::U32 DiskSize;
  // The fields below are the newer form's; the older one keeps them zero.
  le::U32 DiskSizeHigh;  // the disk size's upper half
  le::U32 InUse;         // 0x746F6E59 while a writer has the image open
  le::U32 DataOffset;    // sectors: where the data area begins
  le::U32 Flags;
  le::U64 ExtensionOffset;  // the format extension (dirty bitmaps), if any
};
#pragma pack(pop)
static_assert(sizeof(HDDHeader) == 64);
static_assert(offsetof(HDDHeader, Sectors) == 28 && offsetof(HDDHeader, DiskSize) == 36 &&
              offsetof(HDDHeader, DataOffset) == 48 && offsetof(HDDHeader, ExtensionOffset) == 56);

// The largest block this reader takes, whatever a header claims (8 MiB).
inline constexpr uint32_t kHddMaxBlockSectors = 16384;

void CalculateHDDGeometry(uint64_t sectors, uint64_t& cylinders, uint32_t& heads,
                          uint32_t& sectorsPerTrack);
void GetHDDGeometry(uint64_t sectors, FormatInfo* info, uint64_t& cylinders, uint32_t& heads,
                    uint32_t& sectorsPerTrack);

class ImExtentHdd final : public ImFileExtent {
 public:
  ImExtentHdd(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk, uint8_t** blockBuffer)
      : ImFileExtent(log, mm, disk, "HDD sparse extent"), m_blockBuffer(blockBuffer) {}
  ~ImExtentHdd() override;

  // entryUnit: sectors per unit of a table entry (1 for the older form,
  // the block size for the newer).
  uint32_t Open(ImFile* file, uint64_t fileSectors, uint32_t blockSectors, uint32_t entries,
                uint64_t firstDataSector, uint32_t entryUnit);
  uint32_t Read(uint64_t first, uint32_t count, void* buffer, uint32_t* flags) override;
  uint32_t Write(uint64_t first, uint32_t count, const void* data, uint32_t flags) override;
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                              bool* allocated) override;
  uint64_t GetCapacity() override { return uint64_t{m_entries} * m_blockSectors; }
  uint32_t GetBlockSize() override { return m_blockSectors; }

 private:
  // The block's first sector in the file, 0 when unallocated; an entry
  // that points into the header area or past the file is damage.
  uint32_t Entry(uint64_t block, uint64_t* sector);
  uint32_t WriteBlock(uint64_t block, uint64_t sector, uint32_t skip, uint32_t count,
                      const uint8_t* data, bool record);

  uint8_t** m_blockBuffer;
  ImDWORDAllocTable* m_table = nullptr;
  uint32_t m_entries = 0;
  uint32_t m_blockSectors = 0;
  uint64_t m_append = 0;     // sectors: where the next new block goes
  uint64_t m_firstData = 0;  // sectors: the end of the header area
  uint32_t m_entryUnit = 1;
};

class ImDiskHdd final : public ImDisk {
 public:
  explicit ImDiskHdd(VimParam* param) : ImDisk(param) {}
  ~ImDiskHdd() override;

  uint64_t GetExtentSize(uint32_t index) override;
  uint32_t GetVendor() override { return VIM_FORMAT_HDD; }
  void GetFormatInfo(FormatInfo* info, bool forChild) override;
  void GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) override;
  uint32_t GetSectorSize() override { return VIM_SECTOR_SIZE; }

 protected:
  uint32_t CloseInternal(bool) override { return 0; }
  uint32_t OpenInternal(ImFile* file, uint32_t flags, const void* key, uint32_t keyLength) override;
  uint32_t CreateInternal(const char* path, uint32_t flags, const void* key, uint32_t keyLength,
                          ImDisk* parent, const char* parentPath, VimCreationInfo* info) override;
  void TraceFormatInfo() override;
  void TraceFormatExtentInfo(uint32_t) override {}

 private:
  uint32_t CreateEmptySparseExtent(ImFile* file, const HDDHeader* header, uint64_t* areaBytes);
  // Opens the sparse image the header describes; newer: its newer form.
  uint32_t OpenSparse(ImFile* file, uint64_t fileBytes, bool newer, bool writable,
                      ImExtent** extent);
  uint64_t DiskSectors() const;
  void Release();

  HDDHeader* m_header = nullptr;  // null for a plain image
  bool m_newer = false;           // the header is of the newer form
  uint8_t* m_blockBuffer = nullptr;
};

}  // namespace VIM
