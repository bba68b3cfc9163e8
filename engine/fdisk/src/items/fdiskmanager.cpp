// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/fdiskmanager.h"

#include <cstring>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/src/items/computeritem.h"
#include "engine/fdisk/src/items/item.h"
#include "engine/fdisk/src/items/tablediskitem.h"
#include "engine/fdisk/src/layout/fdiskextents.h"

namespace FDISK {

namespace {

// Holds the disks of one session, the item tree built over them and the reference count that ends
// both. CreateFDisk allocates the manager from the caller's OMVL::CMemoryManager, and Init copies
// the disk pointers and calls Refresh, which builds a new CComputerItem root. GetFDiskExtents
// walks that root's children and adds what the volume groups hold. The last Release frees the
// manager through the same memory manager, which must therefore outlive it.
constexpr uint32_t kFDiskVersion = 0x30002;  // 3.2

}  // namespace

const char* GetFDiskVersionStr() {
  return "FDisk version 3.2 + Base + LDM + SCO + GPT + APT + LVM2 (" __DATE__ " " __TIME__ ")";
}

CFDiskManager::CFDiskManager(OMVL::CMemoryManager* mm)
    : m_mm(mm), m_ref(1), m_root(nullptr), m_disks(nullptr), m_count(0) {}

CFDiskManager::~CFDiskManager() {
  DropTree();
  if (m_disks) m_mm->Free(m_disks);
}

uint32_t CFDiskManager::AddRef() { return m_ref++; }

uint32_t CFDiskManager::Release() {
  // The count is 0 while the destructor runs, so a Release made from there does not destroy the
  // manager again.
  if (m_ref == 0) return 0;
  if (--m_ref) return m_ref;
  // Copied out first, as m_mm is gone once the destructor has run. The explicit destructor call
  // pairs with the placement new in CreateFDisk.
  OMVL::CMemoryManager* mm = m_mm;
  this->~CFDiskManager();
  mm->Free(this);
  return 0;
}

uint32_t CFDiskManager::GetRef() { return m_ref; }
IFDiskItem* CFDiskManager::GetRootItem() { return m_root; }
uint32_t CFDiskManager::GetFDiskVersion() { return kFDiskVersion; }

CDiskRWBlock* CFDiskManager::GetDiskRW(uint32_t index) {
  return index < m_count ? m_disks[index] : nullptr;
}

uint32_t CFDiskManager::GetDiskInfo(uint32_t, FDISK_ITEM*) { return FDISK_OK; }

void CFDiskManager::DropTree() {
  if (!m_root) return;
  CComputerItem* root = m_root;
  // Cleared before the release, so GetRootItem gives null while the items go.
  m_root = nullptr;
  root->ReleaseAll(true, false);
}

uint32_t CFDiskManager::Init(CDiskRWBlock* const* disks, uint32_t count) {
  m_disks = static_cast<CDiskRWBlock**>(m_mm->Malloc(sizeof(CDiskRWBlock*) * count));
  if (!m_disks) {
    FDISK_UNIT_ERROR(kFdiskApiUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  // Only the pointer array is copied; the disks themselves stay the caller's and have to last as
  // long as the manager uses them.
  std::memcpy(m_disks, disks, sizeof(CDiskRWBlock*) * count);
  m_count = count;
  _FDiskTrace("%s\n\n", GetFDiskVersionStr());
  const uint32_t status = Refresh();
  if (status) FDISK_UNIT_ERROR(kFdiskApiUnit, status);
  return status;
}

uint32_t CFDiskManager::Refresh() {
  // Item pointers taken earlier, the root's included, must not be used after this;
  // FDISK_IOCTL_REFRESH on the root keeps the root itself.
  DropTree();
  m_root = CItem::New<CComputerItem>(m_mm, nullptr, this);
  if (!m_root) {
    FDISK_UNIT_ERROR(kFdiskApiUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  return m_root->BuildTree(m_disks, m_count);
}

uint32_t CFDiskManager::GetFDiskExtents(uint32_t index, FDISK_EXTENTS* extents, uint32_t size) {
  if (index >= m_count) return OMVL::OMVL_E_BAD_PARAMETER;
  if (!extents || size < 4) return OMVL::OMVL_E_BUFFER_TOO_SMALL;
  extents->Count = 0;
  uint32_t capacity = 0;
  if (size >= 8) {
    capacity = FdiskExtentsCapacity(size);
    extents->Reserved = 0;
  }
  if (!m_root) return FDISK_OK;
  // The first 1 MiB is listed whatever table the disk has.
  AddFdiskExtent(extents, capacity, 0, static_cast<uint32_t>(kMiB));
  for (CItem* item = m_root->GetChild(); item; item = item->GetNext()) {
    FDISK_ITEM info;
    if (item->GetInfo(&info)) continue;
    uint32_t status = FDISK_OK;
    switch (static_cast<uint32_t>(info.Type)) {
      case FDISK_ITEM_APT_DISK:
        _FDiskTrace("GetFDiskExtentsHlp: AptDisk %p\n", static_cast<void*>(item));
        break;
      case FDISK_ITEM_GPT_DISK:
      case FDISK_ITEM_MBR_DISK: {
        auto* disk = static_cast<CTableDiskItem*>(item);
        if (disk->DiskNumber() == index) status = disk->GetFdiskExtents(extents, size);
        break;
      }
      default:
        break;
    }
    if (status) {
      FDISK_UNIT_ERROR(kFdiskApiUnit, status);
      return status;
    }
  }
  // Disks taken by a group have lost their basic item, so the loop did not meet them; their
  // metadata areas come from the groups.
  if (const uint32_t status = AddGroupExtents(m_root, index, extents, capacity)) {
    FDISK_UNIT_ERROR(kFdiskApiUnit, status);
    return status;
  }
  const uint32_t count = extents->Count;
  // The list takes 8 bytes plus 16 for each extent: 40 bytes hold two, so a count of 3 gives
  // OMVL_E_MORE_DATA with the needed number left in Count.
  if (size < 8 || (size - 8) / 16 < count) return OMVL::OMVL_E_MORE_DATA;
  _FDiskTrace("Disk %u: %u extents\n", index, count);
  for (uint32_t i = 0; i < count; ++i) {
    const FDISK_EXTENT& e = extents->Extent(i);
    const unsigned long long start = e.Start;
    const unsigned long long length = e.Length;
    _FDiskTrace("  %u: %llx %llx, %llx %llx\n", i, start, length, start / 512, length / 512);
  }
  return FDISK_OK;
}

}  // namespace FDISK

extern "C" uint32_t CreateFDisk(FDISK::CDiskRWBlock* const* disks, uint32_t count,
                                OMVL::CMemoryManager* mm, FDISK::IFDiskManager** manager) {
  using namespace FDISK;
  if (!disks || !count || !mm || !manager) {
    FDISK_UNIT_ERROR(kFdiskApiUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  *manager = nullptr;
  void* p = mm->Malloc(sizeof(CFDiskManager));
  if (!p) {
    FDISK_UNIT_ERROR(kFdiskApiUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  auto* made = new (p) CFDiskManager(mm);
  const uint32_t status = made->Init(disks, count);
  if (status) {
    // Brings the count from 1 to 0, which also releases whatever part of the tree was built;
    // *manager stays null.
    made->Release();
    return status;
  }
  *manager = made;
  return FDISK_OK;
}
