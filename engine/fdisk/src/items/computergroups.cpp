// SPDX-License-Identifier: GPL-2.0-or-later
// The computer item's dynamic-disk and LVM2 groups: read after the basic
// disks, shown as group items, and in place of the basic items of the
// disks they take.
//
// The readers number disks by their position in the arrays they are
// given; these arrays are laid out by disk number, so that a group's disk
// index is the disk number every other item reports.
#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/src/items/computeritem.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/ldm/dynitem.h"
#include "engine/fdisk/src/ldm/ldmapi.h"
#include "engine/fdisk/src/ldm/ldmobj.h"
#include "engine/fdisk/src/lvm/lvm.h"
#include "engine/fdisk/src/lvm/lvmitem.h"

namespace FDISK {

namespace {

// Disk numbers index the engine's disk table; a number beyond this is no
// disk the readers are given.
constexpr uint32_t kMaxDiskNumber = 4096;

// Scratch arrays for the group readers, indexed by disk number, with null or zero at numbers no
// disk has. It owns the arrays alone: the disks and layouts they point to belong to the caller.
// The destructor covers the early returns of BuildVolumeGroups.
struct ByNumber {
  OMVL::CMemoryManager* mm;
  uint32_t count = 0;
  CDiskRWBlock** dynamic = nullptr;
  CDiskRWBlock** lvm = nullptr;
  CDiskRWBlock** blocks = nullptr;
  DRIVE_LAYOUT_INFORMATION_EX** layouts = nullptr;
  DISK_INFORMATION* infos = nullptr;

  explicit ByNumber(OMVL::CMemoryManager* m) : mm(m) {}
  ~ByNumber() {
    DlFree(mm, dynamic);
    DlFree(mm, lvm);
    DlFree(mm, blocks);
    DlFree(mm, layouts);
    DlFree(mm, infos);
  }
  template <class T>
  T* Zeroed() {
    const size_t bytes = sizeof(T) * count;
    void* p = mm->Malloc(bytes);
    if (p) std::memset(p, 0, bytes);
    return static_cast<T*>(p);
  }
  bool Allocate(uint32_t n) {
    count = n;
    dynamic = Zeroed<CDiskRWBlock*>();
    lvm = Zeroed<CDiskRWBlock*>();
    blocks = Zeroed<CDiskRWBlock*>();
    layouts = Zeroed<DRIVE_LAYOUT_INFORMATION_EX*>();
    infos = Zeroed<DISK_INFORMATION>();
    // After a partial failure the arrays that were obtained stay set, and the destructor frees
    // them.
    return dynamic && lvm && blocks && layouts && infos;
  }
};

}  // namespace

CItem* CComputerItem::BasicDiskItem(CDiskRWBlock* disk) {
  // Matches by block pointer, not by disk number. The null test keeps a null disk from matching an
  // item that has no block.
  for (CItem* item = GetChild(); item; item = item->GetNext())
    if (disk && item->GetDiskRWBlock() == disk) return item;
  return nullptr;
}

// Group items are made over these databases and volume groups, so they have to be released first,
// as the refresh code does. Clearing the pointers lets this run again, from the destructor after a
// refresh.
void CComputerItem::DropGroups() {
  CloseLdm(m_dynGroups);
  m_dynGroups = nullptr;
  delete m_lvm;
  m_lvm = nullptr;
}

uint32_t CComputerItem::BuildVolumeGroups(CDiskRWBlock* const* disks,
                                          DRIVE_LAYOUT_INFORMATION_EX* const* layouts,
                                          const DISK_INFORMATION* infos, const uint32_t* numbers,
                                          CDiskRWBlock* const* dynamic, uint32_t count) {
  // One more than the highest usable number: disks 0 and 5 give 6, with slots 1 to 4 left empty.
  uint32_t top = 0;
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!disks[i] || !layouts[i]) continue;
    // Tested before the addition below, which would wrap to 0 for 0xFFFFFFFF.
    if (numbers[i] >= kMaxDiskNumber) {
      _FDiskTrace("Disk %u: number %u is beyond the group readers\n", i, numbers[i]);
      continue;
    }
    if (numbers[i] + 1 > top) top = numbers[i] + 1;
    any = true;
  }
  if (!any) return FDISK_OK;
  ByNumber a(m_mm);
  if (!a.Allocate(top)) {
    FDISK_UNIT_ERROR(kItemUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!disks[i] || !layouts[i] || numbers[i] >= kMaxDiskNumber) continue;
    const uint32_t n = numbers[i];
    a.blocks[n] = disks[i];
    a.layouts[n] = layouts[i];
    a.infos[n] = infos[i];
    if (dynamic[i]) a.dynamic[n] = disks[i];
    // Dynamic candidates are tested for LVM as well, so one disk may stand in both arrays.
    if (IsLvm(layouts[i], disks[i], m_mm)) {
      a.lvm[n] = disks[i];
      ++m_lvmCandidates;
    }
  }
  uint32_t result = FDISK_OK;

  // Windows dynamic disks.
  if (m_dynamicCandidates) {
    const uint32_t status = InitLdmEx(a.dynamic, a.layouts, a.infos, top, m_mm, &m_dynGroups);
    // Only this status fails the scan; after another one the loop walks whatever groups were
    // opened.
    if (status == LDM_E_LINKED_TWICE) return status;
    CLdmDataBase* db = nullptr;
    for (GetFirstLdmGroup(m_dynGroups, &db); m_dynGroups && db; GetNextLdmGroup(m_dynGroups, &db)) {
      auto* group = CItem::New<CDynGroupItem>(m_mm, this, m_manager);
      if (!group) {
        FDISK_UNIT_ERROR(kItemUnit, 2);
        return FDISK_E_NO_MEMORY;
      }
      uint32_t built = group->Init(db);
      if (!built) built = group->BuildTree();
      if (built) group->Drop();
    }
    for (uint32_t n = 0; m_dynGroups && n < top; ++n) {
      // Candidates include empty disks, so being one is not enough: just a disk for which
      // LdmDiskState gives 0 loses its basic item.
      if (!a.dynamic[n] || LdmDiskState(m_dynGroups, n) != 0) continue;
      if (CItem* basic = BasicDiskItem(a.dynamic[n]))
        basic->ReleaseAll(false, false);
      else
        _FDiskTrace("Can't delete prototype of dynamic disk %u(%u)\n", n, n);
    }
  }

  // LVM2 physical volumes.
  if (m_lvmCandidates) {
    CLvmVgs* set = nullptr;
    const uint32_t status = InitLvm(a.lvm, a.layouts, a.infos, top, m_mm, &set);
    if (!status && set) {
      // The computer item keeps the set from here on, since the group items are made from its
      // volume groups; DropGroups deletes it.
      m_lvm = set;
      for (CLvmVg* vg = set->m_groups.First(); vg; vg = set->m_groups.Next(vg->m_setLink)) {
        auto* group = CItem::New<CLvmGroupItem>(m_mm, this, m_manager, vg);
        if (!group) {
          FDISK_UNIT_ERROR(kItemUnit, 2);
          break;
        }
        if (group->BuildTree()) group->Drop();
      }
      for (CLvmDev* dev = set->m_devices.First(); dev; dev = set->m_devices.Next(dev->m_setLink)) {
        const uint32_t n = dev->m_diskIndex;
        if (n >= top || !a.lvm[n]) continue;
        if (CItem* basic = BasicDiskItem(a.lvm[n])) {
          basic->ReleaseAll(false, false);
          // A disk can carry several physical volumes. Clearing the slot makes the next one on it
          // skip the search, which would find no basic item and log a false miss.
          a.lvm[n] = nullptr;
        } else {
          _FDiskTrace("Can't delete prototype of lvm disk %u(%u)\n", n, n);
        }
      }
    }
  }
  return result;
}

uint32_t AddGroupExtents(CComputerItem* root, uint32_t diskNumber, FDISK_EXTENTS* extents,
                         uint32_t capacity) {
  // The groups add to what the extents already hold; the first failing reader ends the call.
  if (CDynGroups* groups = root->DynGroups())
    if (const uint32_t status = GetLdmFdiskExtents(groups, diskNumber, extents, capacity))
      return status;
  if (CLvmVgs* set = root->LvmSet())
    if (const uint32_t status = set->GetFdiskExtents(diskNumber, extents, capacity)) return status;
  return FDISK_OK;
}

}  // namespace FDISK
