// SPDX-License-Identifier: GPL-2.0-or-later
// The list of open archives: its items, the look-up by identifier, adding,
// releasing and clearing.
#include "engine/stub1/vdarc/vdarclist.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/enginestate.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarcfiles.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist_internal.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace VD_Arc {

PtrsList<VDArcListItem> g_VDArcList;

namespace {

uint64_t SizeOfAllFiles(VDArc* arc, CPartition* part, const char* indexPath,
                        _NetCredentials* credentials) {
  return VD_Arc_GetArcSize(arc, part, indexPath, credentials, nullptr);
}

JRV_STATUS ReadIndexRecord(CStubMan* man, CPartition* part, const char* indexPath,
                           _NetCredentials* credentials, VDArc** arc) {
  return VD_Arc_ReadUpdateVDArc(man, arc, part, indexPath, credentials, false, nullptr);
}

// The archive services of this folder and the engine's question callback
// answer from the start; the rest comes with the operation manager.
VDArcListHost g_host{.readArc = &ReadIndexRecord, .arcSize = &SizeOfAllFiles, .ask = &CallCritAns};

}  // namespace

VDArcListItem::~VDArcListItem() { explicit_bzero(&selector, sizeof selector); }

VDArcListHost VD_Arc_VDArcList_SetHost(const VDArcListHost& host) {
  const VDArcListHost old = g_host;
  g_host = host;
  return old;
}

VDArcListHost VD_Arc_VDArcList_GetHost() { return g_host; }

_VDGuid VD_Arc_GuidFromImage(const IMAGE_GUID& id) {
  _VDGuid guid{};
  guid.Set(id);
  return guid;
}

IMAGE_GUID VD_Arc_ImageFromGuid(const _VDGuid& guid) { return guid.Value(); }

namespace listdetail {

// The index readers hand out C heap blocks.
void FreeArc(VDArc* arc) { std::free(arc); }

_VDGuid ArcGuid(const VDArc* arc) { return arc ? arc->ownId.guid : _VDGuid{}; }

CPartition* PartOf(CStubMan* man, _STUB_FILE_INFO* file) {
  if (!man || !file || !g_host.getOmvlPart) return nullptr;
  uint32_t error = 0;
  CPartition* part = g_host.getOmvlPart(man, file, &error);
  return error == 0 ? part : nullptr;
}

// Both descriptions name the same index file: the same path (any letter
// case) on the same partition, or both on no partition.
bool SameIndexFile(CStubMan* man, _STUB_FILE_INFO* a, _STUB_FILE_INFO* b) {
  if (strncasecmp(a->path, b->path, sizeof a->path) != 0) return false;
  CPartition* pa = PartOf(man, a);
  CPartition* pb = PartOf(man, b);
  if (!pa && !pb) return true;
  if (!pa || !pb) return false;
  return pa->GetDiskNumber() == pb->GetDiskNumber() && pa->GetStart() == pb->GetStart();
}

const VDArcListHost& Host() { return g_host; }

}  // namespace listdetail

VDArcListItem* VD_Arc_VDArcList_GetItem(const _VDGuid* guid, _STUB_FILE_INFO* file, CStubMan* man) {
  if (!guid || guid->IsNone()) return nullptr;
  for (auto it = g_VDArcList.begin(); it.isValid(); it++) {
    VDArcListItem* item = it.get();
    const _VDGuid own = listdetail::ArcGuid(item->arc);
    if (own.IsNone() || !(own == *guid)) continue;
    if (!file || !man) return item;
    if (listdetail::SameIndexFile(man, &item->selector.file, file)) return item;
  }
  return nullptr;
}

VDArcListItem* VD_Arc_VDArcList_AddItem(CStubMan* /*man*/, VDArc* arc, const _STUB_FILE_INFO* file,
                                        const char* password, uint64_t size) {
  auto* item = new (std::nothrow) VDArcListItem{};
  if (!item) return nullptr;
  // An archive is listed once: the newer item takes the older one's
  // computer, whose volumes may still be lent out.
  const _VDGuid guid = listdetail::ArcGuid(arc);
  if (VDArcListItem* old =
          guid.IsNone() ? nullptr : VD_Arc_VDArcList_GetItem(&guid, nullptr, nullptr)) {
    item->computer = old->computer;
    item->useCount = old->useCount;
    item->loans = std::move(old->loans);
    old->computer = nullptr;
    old->useCount = 0;
    if (old->arc != arc) listdetail::FreeArc(old->arc);
    old->arc = nullptr;
    g_VDArcList.remove(old);
  }
  if (file) {
    item->selector.file = *file;
    // The partition is kept by its identifier: its object goes with the
    // model, the item does not.
    if (item->selector.file.kind == SFI_VOLUME_PATH && item->selector.file.partHandle != 0) {
      if (CStubManBase::GetObjID(item->selector.file.partHandle, &item->selector.file.partId) !=
          JRV_OK)
        std::memset(&item->selector.file.partId, 0, sizeof item->selector.file.partId);
      item->selector.file.partHandle = 0;
    }
    item->selector.file.path[sizeof item->selector.file.path - 1] = '\0';
  }
  if (password && password[0])
    std::strncpy(item->selector.password, password, sizeof item->selector.password - 1);
  item->arc = arc;
  item->size = size;
  if (!g_VDArcList.addToTail(item).isValid()) {
    item->arc = nullptr;
    delete item;
    return nullptr;
  }
  return item;
}

void VD_Arc_VDArcList_DeleteItemRWBlockComp(VDArcListItem* item) {
  if (!item) return;
  // A lent volume's handle must find nothing once its disk is gone.
  item->loans.clear();
  if (!item->computer) return;
  CComputer* comp = item->computer;
  CStubMan* man = comp->GetStubMan();
  const VDArcListHost& host = listdetail::Host();
  // A disk the manager cannot disconnect would be met again for ever; the
  // computer goes with it still attached.
  for (CDisk* disk = comp->GetFirstDisk(); disk; disk = comp->GetFirstDisk()) {
    if (!host.disconnectVHD || host.disconnectVHD(man, disk, comp) != JRV_OK) break;
    if (comp->GetFirstDisk() == disk) break;
  }
  delete comp;
  item->computer = nullptr;
}

void VD_Arc_VDArcList_DeleteItem(VDArcListItem* item, bool keepArchive) {
  if (!item) return;
  if (!keepArchive) {
    listdetail::FreeArc(item->arc);
    item->arc = nullptr;
  }
  if (item->computer) {
    VD_Arc_VDArcList_DeleteItemRWBlockComp(item);
    item->useCount = 0;
  }
}

bool VD_Arc_VDArcList_DeleteItem(const _VDGuid* guid) {
  VDArcListItem* item = VD_Arc_VDArcList_GetItem(guid, nullptr, nullptr);
  if (!item) return false;
  VD_Arc_VDArcList_DeleteItem(item, false);
  g_VDArcList.remove(item);
  return true;
}

void VD_Arc_VDArcList_Clear(bool keepArchives) {
  for (auto it = g_VDArcList.begin(); it.isValid(); it++)
    VD_Arc_VDArcList_DeleteItem(it.get(), keepArchives);
  if (!keepArchives) g_VDArcList.clear();
}

}  // namespace VD_Arc
