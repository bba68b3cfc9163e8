// SPDX-License-Identifier: GPL-2.0-or-later
// The partition manager: the library's object view of all disks given to
// it, as a tree of items under one computer item.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskrwblock.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/fdiskitem.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

class CComputerItem;

// AddRef answers the count before the increment, Release the count after
// the decrement (the manager and its tree are gone at 0).
class IFDiskManager {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual uint32_t GetRef() = 0;
  // Drops the whole tree (with notification) and builds it again.
  virtual uint32_t Refresh() = 0;
  // The computer item; no reference is taken.
  virtual IFDiskItem* GetRootItem() = 0;
  virtual uint32_t GetFDiskVersion() = 0;
  virtual CDiskRWBlock* GetDiskRW(uint32_t index) = 0;
  virtual uint32_t GetDiskInfo(uint32_t index, FDISK_ITEM* info) = 0;
  // The metadata areas of one disk; OMVL_E_MORE_DATA when the buffer of size
  // bytes cannot hold them all (Count then tells how many there are).
  virtual uint32_t GetFDiskExtents(uint32_t index, FDISK_EXTENTS* extents, uint32_t size) = 0;

 protected:
  ~IFDiskManager() = default;
};

class CFDiskManager final : public IFDiskManager {
 public:
  explicit CFDiskManager(OMVL::CMemoryManager* mm);

  uint32_t AddRef() override;
  uint32_t Release() override;
  uint32_t GetRef() override;
  uint32_t Refresh() override;
  IFDiskItem* GetRootItem() override;
  uint32_t GetFDiskVersion() override;
  CDiskRWBlock* GetDiskRW(uint32_t index) override;
  uint32_t GetDiskInfo(uint32_t index, FDISK_ITEM* info) override;
  uint32_t GetFDiskExtents(uint32_t index, FDISK_EXTENTS* extents, uint32_t size) override;

  // Keeps a copy of the array (the blocks stay the caller's) and builds the
  // tree.
  uint32_t Init(CDiskRWBlock* const* disks, uint32_t count);

  OMVL::CMemoryManager* MemoryManager() const { return m_mm; }
  CDiskRWBlock* const* Disks() const { return m_disks; }
  uint32_t DiskCount() const { return m_count; }

 private:
  ~CFDiskManager();
  void DropTree();

  OMVL::CMemoryManager* m_mm;
  uint32_t m_ref;
  CComputerItem* m_root;
  CDiskRWBlock** m_disks;
  uint32_t m_count;
};

// "FDisk version 3.2 + ..." with the build date and time.
const char* GetFDiskVersionStr();

}  // namespace FDISK

// Makes a manager over count disk blocks; *manager receives it with one
// reference. 87 for a null argument or no disks.
extern "C" uint32_t CreateFDisk(FDISK::CDiskRWBlock* const* disks, uint32_t count,
                                OMVL::CMemoryManager* mm, FDISK::IFDiskManager** manager);
