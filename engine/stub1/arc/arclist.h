// SPDX-License-Identifier: GPL-2.0-or-later
// The list of open archives: every archive the engine opened for a caller
// stays listed, so that later actions naming the same archive get the same
// object back. The list owns the archives it holds: they leave it only to
// be deleted, while the items themselves are the list's own.
#pragma once
#include <cstdint>

#include "engine/base/baseobj.h"
#include "prim/ptrslist.h"

class CArchive;
class CPartition;
class CStubMan;
struct _NetCredentials;
namespace polder {
struct imgref_;
}

// One listed archive; a null archive is allowed and every walk skips it.
struct _ARC_ITEM {
  CArchive* archive = nullptr;
};

class CArcList : public CBaseObj {
 public:
  explicit CArcList(CStubMan* man) : CBaseObj(OBJ_TYPE_ARC_LIST), m_pMan(man) {}
  // Frees the items only; the archives go with FreeArcsList.
  ~CArcList() override = default;

  // Lists the archive at the head, so that a walk meets the newest first:
  // 0, or 0x1001A when the item cannot be made.
  JRV_STATUS AddArcToList(CArchive* archive);
  // 0 when the archive is listed already, else as AddArcToList.
  JRV_STATUS AddArcHandle(CArchive* archive);
  // 1 when the archive is listed, else 0.
  int Present(const CArchive* archive) const;
  // Finds the listed archive a reference names, or makes, validates and
  // lists a new one. Null on failure, the reason in the last error.
  CArchive* GetArcHandle(CPartition* part, const polder::imgref_* ref, const char* password,
                         const _NetCredentials* credentials, int check, int fresh);
  CArchive* GetArcHandleByFilename(const char* indexName);
  CArchive* GetArcHandleByGUID(uint32_t guidLow, uint32_t guidHigh);
  // Closes, deletes and unlists a listed archive; always 0.
  JRV_STATUS DelArcFromList(CArchive* archive);
  // Deletes an archive with its listed children and grandchildren.
  JRV_STATUS DeleteArcHandle(CArchive* archive);
  // Orders the items by their source partitions' start sectors.
  JRV_STATUS SortPartitionsByStart();
  // Deletes every listed archive, then empties the list.
  void FreeArcsList();
  // Every listed archive closes its files; all stay listed.
  void CloseArcsList();

  CStubMan* GetMan() const { return m_pMan; }
  uint32_t GetEntries() const { return m_items.getCount(); }
  PtrsList<_ARC_ITEM>::Iterator GetFirstItem() const { return m_items.begin(); }

 private:
  // Deletes a listed archive and frees its item; false when not listed.
  bool DeleteListed(CArchive* archive);

  PtrsList<_ARC_ITEM> m_items;
  CStubMan* m_pMan;
};
