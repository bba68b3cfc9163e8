// SPDX-License-Identifier: GPL-2.0-or-later
// Boot data from a volume the fuzzer spoils: Windows detection (finder
// and version reader), the boot.ini editor, model, repair and write-back,
// and the box restart's header checks. Besides crashes, it checks that the
// editor's text never outgrows its buffer and that the box restart writes
// nothing to a volume it cannot apply.
#include <cstdint>
#include <cstring>
#include <memory>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/base/baseobj.h"
#include "engine/base/partbase.h"
#include "engine/boot/bootiniman.h"
#include "engine/boot/boxrestart.h"
#include "engine/boot/checkwindows.h"
#include "engine/boot/inimanager.h"
#include "engine/fdisk/items.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/partfiles.h"
#include "testsupport/fuzz/fuzzimage.h"

namespace {

// Serves the fuzzer's image as a volume of fixed-size blocks. The image is only borrowed and must
// outlive this object; a range that does not fit the image is refused with an error.
class ImageBlock : public FDISK::CVolumeRWBlock {
 public:
  explicit ImageBlock(vxfuzz::SparseImage* image) : m_image(image) {}
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    if (!Inside(first, count)) return OMVL::OMVL_E_READ_DATA;
    // The count is widened before the multiplication: 0x800000 blocks of 512 bytes are 4 GiB,
    // which would wrap to 0 in 32 bits.
    m_image->ReadBytes(first * m_size, uint64_t{count} * m_size, static_cast<uint8_t*>(buffer));
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    // Counted before the checks, so a refused write is seen as well: the test after the box
    // restart looks for attempts, not for changed bytes.
    ++writes;
    if (m_readOnly || !Inside(first, count)) return OMVL::OMVL_E_WRITE;
    return m_image->WriteBytes(first * m_size, uint64_t{count} * m_size,
                               static_cast<const uint8_t*>(buffer))
               ? 0
               : OMVL::OMVL_E_WRITE;
  }
  uint32_t GetBlockSize() override { return m_size; }
  // A size of 0 falls back to 512, because the block count and the range check divide by it.
  void SetBlockSize(uint32_t size) override { m_size = size ? size : 512; }
  // Rounded down: an image of 1,000 bytes has one 512-byte block, and its last 488 bytes cannot be
  // reached.
  uint64_t GetNumberOfBlocks() override { return m_image->bytes() / m_size; }
  bool IsReadOnly() const override { return m_readOnly; }
  void Destroy() override {}
  void SetReadWriteMode(bool readOnly) override { m_readOnly = readOnly; }
  int writes = 0;

 private:
  bool Inside(uint64_t first, uint32_t count) const {
    // The start is tested first, so the subtraction cannot wrap. With 100 blocks, start 98 takes a
    // count of 2 but not 3, and start 100 takes only a count of 0.
    return first <= m_image->bytes() / m_size && count <= m_image->bytes() / m_size - first;
  }
  vxfuzz::SparseImage* m_image;
  uint32_t m_size = 512;
  bool m_readOnly = false;
};

// A partition whose answers are fixed: formatted, FAT, neither free space nor extended.
// CheckContainWindows therefore gets past its tests of these and asks for the block, whatever the
// image holds.
class Partition : public CPartitionBase {
 public:
  explicit Partition(ImageBlock* block) : CPartitionBase(OBJ_TYPE_BASIC_VOLUME), m_block(block) {}
  uint32_t GetDiskNumber() override { return 0; }
  uint32_t GetPartRelativeNumber() override { return 1; }
  uint32_t GetPartNumber() override { return 1; }
  uint64_t GetStart() override { return 0; }
  uint64_t GetEnd() override { return 0; }
  uint64_t GetEndEx() override { return 0; }
  uint64_t GetSize() override { return 0; }
  uint64_t GetFSSize() override { return 0; }
  uint64_t GetUsedSize() override { return 0; }
  uint64_t GetCylinder(uint64_t) override { return 0; }
  uint8_t GetSide(uint64_t) override { return 0; }
  uint8_t GetSector(uint64_t) override { return 0; }
  uint8_t GetType() override { return 0x0E; }
  uint8_t GetSlotNumber() override { return PART_NO_SLOT; }
  uint32_t GetClusterSize() override { return 0; }
  uint32_t GetFSType() override { return 0; }
  const char* GetLogFsName() override { return "      "; }
  const char* GetLabel() override { return ""; }
  uint16_t GetLetter() override { return 0; }
  uint64_t GetMaxFileSizeBytes() override { return ~0ull; }
  bool GetMountPathByPart(char* buffer, get_path_by_part_mode) override {
    if (buffer) buffer[0] = 0;
    return false;
  }
  bool IsPrimary() override { return true; }
  bool IsExtended() override { return false; }
  bool IsFreeSpace() override { return false; }
  bool IsFormatted() override { return true; }
  bool IsNTFS() override { return false; }
  bool IsFAT() override { return true; }
  bool IsBootable() override { return false; }
  bool IsHidden() override { return false; }
  bool IsOmvlRequired(int, int) override { return true; }
  int EnableLock() override { return 1; }
  int DisableLock() override { return 0; }
  // The comma counts the loan, then yields the block; the requested access is ignored. Each loan
  // has to be matched by one ReleaseVolumeRWBlock.
  OMVL::CRWBlock* GetVolumeRWBlock(uint32_t) override { return ++m_loans, m_block; }
  OMVL::CRWBlock* GetVolumeRWBlock(const RWBlockLoan&) override { return ++m_loans, m_block; }
  void ReleaseVolumeRWBlock() override {
    // Only the release that brings the count from 1 to 0 informs the OMVL side: two loans and two
    // releases make one call, on the second. A release without a loan does nothing.
    if (m_loans > 0 && --m_loans == 0) InformOMVLRWBlockDestroy(m_block);
  }

 protected:
  CDiskBase* DiskOfPartition() override { return nullptr; }
  CPartitionBase* LogicalAfter(CPartitionBase*) override { return nullptr; }

 private:
  ImageBlock* m_block;
  int m_loans = 0;
};

// The image as the one volume of a partition-table tree.
class Item : public FDISK::IFDiskItem {
 public:
  Item(uint32_t kind, FDISK::CVolumeRWBlock* block, Item* child)
      : m_kind(kind), m_block(block), m_child(child) {}
  // Reference counts are constant because the items live on the stack of the fuzz entry; a Release
  // never destroys one.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  uint32_t GetRef() override { return 1; }
  IFDiskItem* GetChild() override { return m_child; }
  IFDiskItem* GetParent() override { return nullptr; }
  IFDiskItem* GetNext() override { return nullptr; }
  IFDiskItem* GetPrev() override { return nullptr; }
  FDISK::IFDiskManager* GetFDiskManager() override { return nullptr; }
  uint32_t AddNotify(FDISK::IFDiskNotify*) override { return 0; }
  uint32_t RemoveNotify(FDISK::IFDiskNotify*) override { return 0; }
  // The block is lent, not created. The root item has none, so its caller gets a null block
  // together with the error.
  uint32_t CreateRWBlock(FDISK::CVolumeRWBlock** block, bool) override {
    *block = m_block;
    return m_block ? 0 : OMVL::OMVL_E_NOT_SUPPORTED;
  }
  uint32_t IoCtl(uint32_t, const void*, uint32_t, void* out, uint32_t size, uint32_t*) override {
    // The highest byte written is at offset 28, so 29 bytes are the least that fit. Bytes 4 to 27
    // keep what the caller had in them.
    if (size < 29) return OMVL::OMVL_E_BAD_PARAMETER;
    std::memcpy(out, &m_kind, 4);
    static_cast<uint8_t*>(out)[28] = 0x0E;
    return 0;
  }
  uint32_t GetInfo(FDISK::FDISK_ITEM*) override { return 0; }

 private:
  uint32_t m_kind;
  FDISK::CVolumeRWBlock* m_block;
  Item* m_child;
};

class Tree : public FDISK::IFDiskManager {
 public:
  explicit Tree(FDISK::IFDiskItem* root) : m_root(root) {}
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  uint32_t GetRef() override { return 1; }
  uint32_t Refresh() override { return 0; }
  FDISK::IFDiskItem* GetRootItem() override { return m_root; }
  uint32_t GetFDiskVersion() override { return 0; }
  // No raw disk is offered, so the volume's block is the only one this tree hands out, and its
  // write counter misses nothing written through the tree.
  FDISK::CDiskRWBlock* GetDiskRW(uint32_t) override { return nullptr; }
  uint32_t GetDiskInfo(uint32_t, FDISK::FDISK_ITEM*) override { return 0; }
  uint32_t GetFDiskExtents(uint32_t, FDISK::FDISK_EXTENTS*, uint32_t) override { return 0; }

 private:
  FDISK::IFDiskItem* m_root;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, 65536, 4096);
  if (image.sectors() < 64) return 0;
  // Every early return comes before this succeeds, so DoneOMVL at the end is always paired with
  // it.
  if (InitOMVL() != 0) return 0;
  CBaseObj::m_writeEnable = 1;
  {
    // The inner scope destroys the block, the partition and both boot.ini objects before DoneOMVL
    // runs.
    ImageBlock block(&image);
    Partition part(&block);
    CheckContainWindows(&part, nullptr);
    CIniManager editor;
    if (editor.Init(&part) == 0) {
      t_EnumValues cursor;
      int n = 0;
      // Entries are deleted while the same cursor is still walking them. The bound ends the walk
      // even if the enumeration never does: the body runs for n = 1 to 299, so at most 99 entries
      // go.
      while (editor.EnumSectionValues("operating systems", cursor) == 0 && ++n < 300)
        if (n % 3 == 0) editor.DeleteSectionEntry(cursor);
      editor.WriteString("boot loader", "timeout", "15", nullptr, 0);
      // Checked after both deletions and an insertion or change; a text that exactly fills the
      // capacity passes.
      if (editor.Length() > CIniManager::kCapacity) __builtin_trap();
    }
    BootIniDisk disk;
    disk.mbrSlotsUsed = true;
    disk.volumes.push_back({&part, 1, true});
    CBootIniMan manager;
    if (manager.Init(disk) == 0) manager.CorrectErrors();
  }
  {
    // A new block starts with a write count of 0, so writes made by the boot.ini steps are not
    // held against the box restart. The image underneath is the same one.
    ImageBlock block(&image);
    Item volume(FDISK::FDISK_ITEM_MBR_PRIMARY, &block, nullptr);
    // Built from the leaf upward, since each object keeps a plain pointer to the one before it.
    Item root(FDISK::FDISK_ITEM_COMPUTER, nullptr, &volume);
    Tree tree(&root);
    // One volume: a box volume without another volume to hold its file is
    // never applied.
    TwlBoxRestart(&tree, OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(),
                  nullptr);
    if (block.writes != 0) __builtin_trap();
  }
  // The flag is static and outlives this call; it is cleared so that the next input in the same
  // process starts from 0.
  CBaseObj::m_writeEnable = 0;
  DoneOMVL();
  return 0;
}
