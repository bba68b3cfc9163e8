// SPDX-License-Identifier: GPL-2.0-or-later
// VHDX images: the disk (open, create, close, its format information) and
// its one extent over all payload blocks.
//
// Opening checks the head (identifier, both headers, both region tables),
// replays a pending log, then reads the metadata items and the block
// allocation table. Every region, item and block place read from the file
// is bounded by the file and kept apart from the head and the regions.
//
// The sector work is the data blocks' (vhdxdatablock.h): the extent reads
// what the file holds through them and takes the rest of a differencing
// image from the parent. Table and bitmap changes go through the log; those
// of a new image's new blocks (VIM_OPEN_NEW_IMAGE) go together, at the
// latest on close.
//
// A differencing image names its parent in its parent locator: the parent
// is opened read-only and must still carry the DataWriteGuid the child was
// made from, with the child's size, sector sizes and disk identifier.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/base/imfileextent.h"
#include "engine/imagemgm/src/vhdx/vhdxallocator.h"
#include "engine/imagemgm/src/vhdx/vhdxbat.h"
#include "engine/imagemgm/src/vhdx/vhdxdatablock.h"
#include "engine/imagemgm/src/vhdx/vhdxheaders.h"
#include "engine/imagemgm/src/vhdx/vhdxlog.h"
#include "engine/imagemgm/src/vhdx/vhdxmetadata.h"
#include "engine/imagemgm/src/vhdx/vhdxmetadatahelper.h"
#include "engine/imagemgm/src/vhdx/vhdxregiontablecomposite.h"
#include "engine/imagemgm/src/vhdx/vhdxsectorbitmap.h"

namespace VIM {

void GetVHDXGeometry(uint64_t sectors, FormatInfo* info, uint64_t& cylinders, uint32_t& heads,
                     uint32_t& sectorsPerTrack);

// The VHDX fields of FormatInfo, at the start of its bytes.
#pragma pack(push, 1)
struct VhdxFormatInfo {
  le::U32 kind;  // 0 not stated, 1 fixed, 2 dynamic, 3 differencing
  _GUID diskId;
  le::U32 logicalSectorSize;
  le::U32 physicalSectorSize;
  le::U32 blockSize;
};
#pragma pack(pop)
static_assert(sizeof(VhdxFormatInfo) == 32);

class ImExtentVhdx final : public ImFileExtent {
 public:
  ImExtentVhdx(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk)
      : ImFileExtent(log, mm, disk, "VHDX extent") {}

  // bitmap: the sector bitmap of a differencing image, else null.
  uint32_t Open(ImFile* file, VHDX::ConcatenatedDataBlock* blocks,
                VHDX::ConcatenatedSectorBitmap* bitmap, VHDX::VhdxBat* bat, bool differencing);
  uint32_t Read(uint64_t first, uint32_t count, void* buffer, uint32_t* flags) override;
  uint32_t Write(uint64_t first, uint32_t count, const void* data, uint32_t flags) override;
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                              bool* allocated) override;
  uint64_t GetCapacity() override { return m_blocks ? m_blocks->GetCapacity() : 0; }
  uint32_t GetBlockSize() override { return m_blocks ? m_blocks->GetCapacityOfNativeBlock() : 0; }
  virtual uint32_t GetSectorSize() { return m_blocks ? m_blocks->GetLogicalSectorSize() : 0; }
  // zeroAsUnallocated: blocks that read as zeros count as not held.
  virtual uint32_t GetBlockAllocRangeInternal(uint64_t block, uint32_t sectorInBlock,
                                              bool zeroAsUnallocated, uint32_t* length,
                                              bool* allocated);
  // The run from `sector`, at most `count`, of sectors in one state.
  uint32_t GetExtentAllocationRangeInternal(uint64_t sector, uint32_t count, bool zeroAsUnallocated,
                                            uint32_t* length, bool* allocated);

 private:
  // Sectors of a differencing image that this file does not hold.
  uint32_t ReadParent(uint64_t first, uint32_t count, uint8_t* to);

  bool m_differencing = false;
  VHDX::ConcatenatedDataBlock* m_blocks = nullptr;
  VHDX::ConcatenatedSectorBitmap* m_bitmap = nullptr;
  VHDX::VhdxBat* m_bat = nullptr;
};

class ImDiskVhdx final : public ImDisk {
 public:
  static constexpr uint32_t DEFAULT_SECTOR_SIZE = 512;
  static constexpr uint32_t DIFF_DISK_DEFAULT_BLOCK_SIZE = 0x100000;
  static constexpr uint32_t NONDIFF_DISK_DEFAULT_BLOCK_SIZE = 0x2000000;
  static constexpr uint32_t METADATA_REGION_DEFAULT_SIZE = 0x100000;
  static constexpr uint32_t BAT_REGION_DEFAULT_SIZE = 0x100000;
  static constexpr uint32_t LOG_REGION_DEFAULT_SIZE = 0x100000;

  explicit ImDiskVhdx(VimParam* param) : ImDisk(param) {}
  ~ImDiskVhdx() override;

  uint64_t GetExtentSize(uint32_t index) override;
  uint32_t GetVendor() override { return VIM_FORMAT_VHDX; }
  void GetFormatInfo(FormatInfo* info, bool forChild) override;
  void GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) override;
  uint32_t GetSectorSize() override { return m_sectorSize; }
  // The disk identifier: the page 83 item, the serial a hypervisor gives
  // the disk and the one the machine configurations name it by. All zero
  // when the item is missing or malformed.
  void GetUuid(_GUID* uuid) override;
  // The DataWriteGuid of the current header.
  uint32_t GetDataModificationId(_GUID* guid);
  // The head, the log and the block table (vhdxcheck.cpp).
  uint32_t CheckLayout(VimLayoutCheck* check) override;

  // Parent links.
  uint32_t OpenParent(uint32_t flags, VimDisk** out, const void* key, uint32_t keyLength) override;
  void SetParent(VimDisk* parent) override;
  uint32_t SetParentLink(const char* parentPath, VimDisk* parent) override;
  // ok: the child's parent linkage is the parent's DataWriteGuid.
  uint32_t ValidateParentDiskModifId(VimDisk* parent, bool& ok);
  // ok: the parent's size, sector sizes and disk identifier are the child's.
  uint32_t ValidateCompatibilityOfMetadataOfParentToConnect(VimDisk* parent, bool& ok);

 protected:
  uint32_t CloseInternal(bool closeFile) override;
  uint32_t OpenInternal(ImFile* file, uint32_t flags, const void* key, uint32_t keyLength) override;
  uint32_t CreateInternal(const char* path, uint32_t flags, const void* key, uint32_t keyLength,
                          ImDisk* parent, const char* parentPath, VimCreationInfo* info) override;
  void TraceFormatInfo() override;
  void TraceFormatExtentInfo(uint32_t) override {}

 private:
  uint32_t OpenHead(ImFile* file, uint32_t flags, VHDX::Header* header);
  // Both headers, both region table copies and the log.
  uint32_t CheckHead(uint64_t fileSize, VimLayoutCheck* check);
  // Every entry of the block allocation table.
  uint32_t CheckBlocks(uint64_t fileSize, VimLayoutCheck* check);
  uint32_t OpenTables(ImFile* file, const VHDX::Header& header, uint64_t fileSize, bool writable);
  uint32_t CreateLayout(ImFile* file, uint64_t bytes, const VhdxFormatInfo& format, uint32_t kind,
                        ImDisk* parent, const char* parentPath);
  // A child takes the sector sizes and disk identifier its caller left
  // open from a VHDX parent, so that the parent passes its checks.
  static void InheritFromParent(ImDisk* parent, VhdxFormatInfo& format);
  // The sector bitmap (a differencing image's), the data blocks and the
  // extent over them.
  uint32_t MakeBlocks(ImFile* file, uint64_t diskBytes, uint32_t blockSize, bool hasParent);
  // The locator's relative path, resolved against the image's own path,
  // joins the parent paths.
  uint32_t AddLocatorParentPath(ImFile* file);
  uint32_t WriteLocator(const char* ownPath, const char* parentPath, const _GUID& linkage);
  uint32_t Detach();
  uint32_t CheckRoomForBitmaps();
  uint32_t SetHasParent(bool hasParent);
  // The held entries of new blocks written, the room grown ahead given back.
  uint32_t CommitNewBlocks();
  // The work file: the log-protected face when the image is writable.
  OMVL::IFile* Work(ImFile* file) const;
  void Release();

  ImFile* m_imageFile = nullptr;
  uint32_t m_sectorSize = 0;
  VHDX::FileIdentifierManager* m_identifier = nullptr;
  VHDX::HeaderManager* m_headers = nullptr;
  VHDX::VhdxTransactionLog* m_logRegion = nullptr;
  VHDX::RegionTableComposite* m_regions = nullptr;
  VHDX::MetadataManager* m_metadata = nullptr;
  VHDX::VhdxBat* m_bat = nullptr;
  VHDX::FileAllocator* m_allocator = nullptr;
  VHDX::ConcatenatedSectorBitmap* m_bitmap = nullptr;
  VHDX::ConcatenatedDataBlock* m_blocks = nullptr;
  // The head and the regions, which no block may overlap.
  VHDX::ReservedRanges m_reserved;
  // The file the block table writes through: the log-protected face of
  // the image file once it may be written.
  VHDX::VhdxSecureFile* m_secure = nullptr;
};

}  // namespace VIM
