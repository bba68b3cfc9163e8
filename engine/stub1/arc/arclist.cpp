// SPDX-License-Identifier: GPL-2.0-or-later
// The list of open archives (arclist.h): its ownership of the listed
// archives and its head-first order.
#include "engine/stub1/arc/arclist.h"

#include <new>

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

// The look-ups, removals and the sort: not in the engine yet.
CArchive* CArcList::GetArcHandle(CPartition* /*part*/, const polder::imgref_* /*ref*/,
                                 const char* /*password*/, const _NetCredentials* /*credentials*/,
                                 int /*check*/, int /*fresh*/) {
  m_lastError = JRV_E_NOT_IMPLEMENTED;
  return nullptr;
}

CArchive* CArcList::GetArcHandleByFilename(const char* /*indexName*/) { return nullptr; }

CArchive* CArcList::GetArcHandleByGUID(uint32_t /*guidLow*/, uint32_t /*guidHigh*/) {
  return nullptr;
}

JRV_STATUS CArcList::DelArcFromList(CArchive* /*archive*/) { return JRV_E_NOT_IMPLEMENTED; }

JRV_STATUS CArcList::DeleteArcHandle(CArchive* /*archive*/) { return JRV_E_NOT_IMPLEMENTED; }
