// SPDX-License-Identifier: GPL-2.0-or-later
// The common part of every item of the partition tree: reference count,
// place in the tree, notifiers and the changed flag. Items live in memory
// of the manager's memory manager; New makes one, the last Release ends it.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "compat/omvl/services/omvl_services.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/fdiskitem.h"
#include "engine/fdisk/src/layout/dlstatus.h"

namespace FDISK {

class CFDiskManager;

// Source units named in the failure traces of the item tree.
inline constexpr char kFdiskApiUnit[] = "jrv/fdisk/src/fdiskapi, $Revision: 1.53 $";
inline constexpr char kItemUnit[] = "jrv/fdisk/src/item, $Revision: 1.16 $";
inline constexpr char kPrtRwUnit[] = "jrv/fdisk/src/prtrw, $Revision: 1.13 $";
inline constexpr char kGptItemUnit[] = "jrv/fdisk/src/gptitem, $Revision: 1.36 $";
inline constexpr char kAptItemUnit[] = "jrv/fdisk/src/aptitem, $Revision: 1.15 $";
inline constexpr char kMbrItemUnit[] = "jrv/fdisk/src/mbritem, $Revision: 1.38 $";

class CItem : public IFDiskItem {
 public:
  // Appends the item as the last child of parent (when there is one).
  CItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager);

  uint32_t AddRef() override;
  uint32_t Release() override;
  uint32_t GetRef() override;
  CItem* GetChild() override;
  CItem* GetParent() override;
  CItem* GetNext() override;
  CItem* GetPrev() override;
  IFDiskManager* GetFDiskManager() override;
  uint32_t AddNotify(IFDiskNotify* notify) override;
  uint32_t RemoveNotify(IFDiskNotify* notify) override;
  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;

  virtual ~CItem();
  // The disk the item lives on; null by default.
  virtual CDiskRWBlock* GetDiskRWBlock();

  // Releases the children (and, unless keep, this item) with or without
  // notification; answers how many items were released, this one counted.
  // An item that someone still holds leaves the tree.
  uint32_t ReleaseAll(bool notify, bool keep);
  // Answers how many notifiers were called.
  uint32_t NotifyAll(FDISK_NOTIFICATION code, void* data);

  // Moves the item into its parent's list right before or after sibling.
  void LinkBefore(CItem* sibling);
  void LinkAfter(CItem* sibling);
  // Takes the item out of its parent's list.
  void Unlink();
  // Puts an unlinked item back into parent's list before next (at the end
  // when next is null).
  void LinkInto(CItem* parent, CItem* next);

  uint8_t IsChanged() const { return m_changed; }
  void SetChanged(bool changed) { m_changed = changed ? 1 : 0; }
  OMVL::CMemoryManager* MemoryManager() const { return m_mm; }
  CFDiskManager* Manager() const { return m_manager; }

  // A new item of type T from mm, zero-filled before construction; null
  // when there is no memory.
  template <class T, class... Args>
  static T* New(OMVL::CMemoryManager* mm, Args&&... args) {
    void* p = mm->Malloc(sizeof(T));
    if (!p) return nullptr;
    std::memset(p, 0, sizeof(T));
    return new (p) T(mm, std::forward<Args>(args)...);
  }

 protected:
  struct NotifyNode {
    NotifyNode* next;
    IFDiskNotify* notify;
  };

  // Ends the object and gives its memory back.
  void Destroy();

  OMVL::CMemoryManager* m_mm;
  uint32_t m_ref;
  NotifyNode* m_notifiers;
  CFDiskManager* m_manager;
  CItem* m_parent;
  CItem* m_firstChild;
  CItem* m_lastChild;
  CItem* m_prev;
  CItem* m_next;
  uint8_t m_changed;
};

// Writes a u32 answer: 122 unless out holds 4 bytes.
uint32_t PutU32(void* out, uint32_t outSize, uint32_t* returned, uint32_t value);

// Rounds a byte position to a multiple of unit (no change for unit 0).
inline uint64_t RoundDown(uint64_t value, uint64_t unit) {
  return unit ? value - value % unit : value;
}
inline uint64_t RoundUp(uint64_t value, uint64_t unit) {
  if (!unit) return value;
  const uint64_t rest = value % unit;
  return rest ? value + (unit - rest) : value;
}

// start + size, held at the top of the 64-bit range.
inline uint64_t SaturatingEnd(uint64_t start, uint64_t size) {
  return size > UINT64_MAX - start ? UINT64_MAX : start + size;
}

inline constexpr uint64_t kMiB = 0x100000;

}  // namespace FDISK

// Traces a failure of an item unit where it arises.
#define FDISK_UNIT_ERROR(unit, code) ::FDiskError((code), (unit), __LINE__)
