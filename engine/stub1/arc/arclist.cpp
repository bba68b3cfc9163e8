// SPDX-License-Identifier: GPL-2.0-or-later
// The list of open archives (arclist.h): its ownership of the listed
// archives and its head-first order.
#include "engine/stub1/arc/arclist.h"

#include <new>
#include <vector>

#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"

JRV_STATUS CArcList::AddArcToList(CArchive* archive) {
  auto* item = new (std::nothrow) _ARC_ITEM{archive};
  if (!item) return JRV_E_NO_MEMORY;
  if (!m_items.addToHead(item).isValid()) {
    delete item;
    return JRV_E_NO_MEMORY;
  }
  return JRV_OK;
}

JRV_STATUS CArcList::AddArcHandle(CArchive* archive) {
  return Present(archive) ? JRV_OK : AddArcToList(archive);
}

int CArcList::Present(const CArchive* archive) const {
  for (auto it = m_items.begin(); it.isValid(); it++)
    if (it->archive == archive) return 1;
  return 0;
}

void CArcList::FreeArcsList() {
  // Each item's pointer is cleared before its archive goes, so that an
  // archive whose teardown walks the list meets no dead neighbour.
  for (auto it = m_items.begin(); it.isValid(); it++) {
    CArchive* archive = it->archive;
    it->archive = nullptr;
    delete archive;
  }
  m_items.clear();
}

void CArcList::CloseArcsList() {
  for (auto it = m_items.begin(); it.isValid(); it++)
    if (it->archive) it->archive->CloseFiles();
}

// The item goes once its archive is gone; the pointer is cleared first,
// so that the archive's teardown never meets itself in the list.
bool CArcList::DeleteListed(CArchive* archive) {
  for (auto it = m_items.begin(); it.isValid(); it++) {
    if (it->archive != archive) continue;
    it->archive = nullptr;
    delete archive;
    delete m_items.remove(it);
    return true;
  }
  return false;
}

JRV_STATUS CArcList::DelArcFromList(CArchive* archive) {
  if (!archive || !Present(archive)) return JRV_OK;
  archive->Close(0);
  DeleteListed(archive);
  return JRV_OK;
}

namespace {

// The live archives an archive's children table names (the table holds
// handle-table ids; a dead one names nothing).
struct Children {
  std::vector<CArchive*> live;

  JRV_STATUS Read(CArchive* archive) {
    uint64_t* table = nullptr;
    uint32_t count = 0;
    const JRV_STATUS rc = archive->GetChildren(&table, &count, 0);
    if (rc == JRV_OK && table) {
      for (uint32_t i = 0; i < count; ++i) {
        CBaseObj* obj = ObjectFromHandle(table[i]);
        if (CArchive::Valid(obj)) live.push_back(static_cast<CArchive*>(obj));
      }
    }
    delete[] table;
    return rc;
  }
};

}  // namespace

JRV_STATUS CArcList::DeleteArcHandle(CArchive* archive) {
  // A pointer may name an archive deleted already: it is looked up in the
  // handle table (without touching it) before anything reads it. A live
  // archive the list does not hold still has its files closed and its
  // listed children deleted; only the archive itself stays its owner's.
  if (!archive || HandleOf(archive) == 0 || !CArchive::Valid(archive)) return JRV_OK;
  Children children;
  if (const JRV_STATUS rc = children.Read(archive); rc != JRV_OK) return rc;
  // The logical partitions of a disk archive hang one level deeper, under
  // its first extended-partition child.
  Children grandchildren;
  for (CArchive* child : children.live) {
    if (!child->IsArcExtended(0)) continue;
    if (const JRV_STATUS rc = grandchildren.Read(child); rc != JRV_OK) return rc;
    break;
  }
  archive->CloseFiles();
  // Only what the list holds is deleted: an archive the list does not
  // own is left to whoever does.
  for (CArchive* grandchild : grandchildren.live) DeleteListed(grandchild);
  for (CArchive* child : children.live) DeleteListed(child);
  DeleteListed(archive);
  return JRV_OK;
}
