// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/vdlist.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/api/vdlocator.h"
#include "engine/base/guarded.h"
#include "engine/platform/rwblocks/extrwblock.h"
#include "engine/platform/rwblocks/vegate.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "mirel/errorcodes.h"

// Keeps virtual drives in a doubly linked list, in the order they were added, and finds them by
// the address of their disk RW block. AddDrive wraps an image, offers the wrapper to the gate and
// appends an entry with one reference. RemoveDrive counts down and, at the last reference, unlinks
// the entry and withdraws it from the gate.
ExtDriveList* g_VDList = nullptr;

namespace {

// Allocated with calloc and released with std::free, so no constructor or destructor runs: members
// must stay plain data. Freeing an entry leaves its block and image alone.
struct ListEntry {
  ExtRWBlock* block;
  VIMRWBlock* image;
  uint32_t gateHandle;  // kVEGateNoHandle while the gate does not know the drive
  uint32_t refCount;
  ListEntry* prev;
  ListEntry* next;
};

// Locator texts are fixed-size fields: take at most the field, terminated
// or not.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

std::string DriveName(const _VIRTUAL_DRIVE_LOCATOR* locator) {
  if (locator) {
    // A null locator or an unknown kind ends at the generic name below, so names need not be
    // unique.
    switch (static_cast<uint32_t>(locator->kind)) {
      case VDL_FILE:
        return FieldText(locator->file.path);
      case VDL_ESX:
        return FieldText(locator->esx.disk);
      case VDL_REMOTE_AGENT:
        return FieldText(locator->agent.reference);
      default:
        break;
    }
  }
  return "<virtual disk>";
}

class ExtDriveListImpl final : public ExtDriveList {
 public:
  ExtDriveListImpl() = default;
  ExtDriveListImpl(const ExtDriveListImpl&) = delete;
  ExtDriveListImpl& operator=(const ExtDriveListImpl&) = delete;

  void Destroy() override {
    while (m_head) Free(Unlink(m_head));
    // Nothing may touch the object after this; the private destructor makes Destroy the way to end
    // it.
    delete this;
  }

  uint32_t GetNumberOfDrives() override {
    uint32_t n = 0;
    for (ListEntry* e = m_head; e; e = e->next) ++n;
    return n;
  }

  FDISK::CDiskRWBlock* GetDrive(uint32_t index, OMVL::CRWBlock** image) override {
    ListEntry* e = m_head;
    // Counts index down while walking: index 2 stops at the third entry, or at null when only two
    // exist.
    for (; e && index; e = e->next) --index;
    if (!e) return nullptr;
    if (image) *image = e->image;
    return e->block;
  }

  uint32_t AddDrive(VIMRWBlock* image, uint32_t driveNumber, _VIRTUAL_DRIVE_LOCATOR* locator,
                    FDISK::CDiskRWBlock** out) override {
    return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> uint32_t {
      // The name first: nothing is allocated yet when it cannot be made.
      const std::string name = DriveName(locator);
      auto* entry = static_cast<ListEntry*>(std::calloc(1, sizeof(ListEntry)));
      if (!entry) return JRV_E_NO_MEMORY;
      // calloc left 0 here, which would read as a registered handle and make Free unregister a
      // drive the gate never took.
      entry->gateHandle = kVEGateNoHandle;
      entry->image = image;
      entry->block = new ExtRWBlock(image, driveNumber);  // its own operator new: null, no throw
      if (!entry->block) {
        std::free(entry);
        return JRV_E_NO_MEMORY;
      }
      // Sharing is optional: the result is not checked, and the drive is listed either way.
      if (g_VEGate) g_VEGate->AddToShared(name.c_str(), entry->block, &entry->gateHandle);
      Append(entry);
      if (out) *out = entry->block;
      entry->refCount = 1;
      return JRV_OK;
    });
  }

  bool AddDriveRef(FDISK::CDiskRWBlock* block) override {
    ListEntry* e = Find(block);
    if (!e) return false;
    ++e->refCount;
    return true;
  }

  VIMRWBlock* GetInternalRWBlock(FDISK::CDiskRWBlock* block) override {
    ListEntry* e = Find(block);
    return e ? e->image : nullptr;
  }

  bool RemoveDrive(FDISK::CDiskRWBlock* block, int destroy) override {
    ListEntry* e = Find(block);
    if (!e) return false;
    // With three references this leaves two and returns false, the same answer as for an unlisted
    // block.
    if (e->refCount != 1) {
      --e->refCount;
      return false;
    }
    // The entry leaves the list and the gate before the block is destroyed, while its pointer is
    // still valid.
    Free(Unlink(e));
    if (destroy) block->Destroy();
    return true;
  }

 private:
  ~ExtDriveListImpl() = default;

  ListEntry* Find(const FDISK::CDiskRWBlock* block) const {
    for (ListEntry* e = m_head; e; e = e->next)
      if (e->block == block) return e;
    return nullptr;
  }

  void Append(ListEntry* entry) {
    // On an empty list last stays null, and the entry becomes the head.
    ListEntry* last = m_head;
    while (last && last->next) last = last->next;
    entry->prev = last;
    entry->next = nullptr;
    (last ? last->next : m_head) = entry;
  }

  ListEntry* Unlink(ListEntry* e) {
    (e->prev ? e->prev->next : m_head) = e->next;
    if (e->next) e->next->prev = e->prev;
    // Cleared last, since both neighbours are relinked through these pointers.
    e->prev = e->next = nullptr;
    return e;
  }

  // A drive the gate never registered is not unregistered either.
  static void Free(ListEntry* e) {
    if (e->gateHandle != kVEGateNoHandle && g_VEGate) g_VEGate->RemoveFromShared(e->gateHandle);
    std::free(e);
  }

  ListEntry* m_head = nullptr;
};

}  // namespace

ExtDriveList* CreateExtDriveList() { return new (std::nothrow) ExtDriveListImpl(); }
