// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: process-wide services of the manager: the bad-block maps the
// disk I/O reports into, the custom lists that hosts and actions register
// until the next apply, the kernel partition list, the mail logger slot
// and the release of memory the engine placed in output blocks.
//
// Custom lists are named by identifiers the engine hands out, never by
// addresses, and a block is trusted only as far as its real size reaches.
// Memory is released only when the engine itself handed it out: a pointer
// read from a host's block that the engine does not know is refused.
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/base/comment.h"
#include "engine/base/maillog.h"
#include "engine/platform/bios/blkpglist.h"
#include "engine/platform/disks/badblocks.h"
#include "engine/platform/disks/dprms.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "prim/ptrslist.h"

BadBlockMap::CBadBlockMaps* CStubMan::m_pBadBlockMaps = nullptr;
Logger::CMailLogger* CStubMan::m_pMailLog = nullptr;

namespace {

constexpr uint32_t kBadBlockDisks = 256;
constexpr uint32_t kListHeader = 16;  // u32 total length, u32 kind, u64 identifier
constexpr uint32_t kListKind = 2;
// Partition state bits that keep a partition off the kernel list.
constexpr uint64_t kNotForKernel = PINFO_EXTENDED | 0x40 | 0x80;

// The custom lists and the identifiers they were given.
PtrsList<CComment>& CustomLists() {
  static PtrsList<CComment> lists;
  return lists;
}
uint64_t g_nextListId = 1;

uint64_t IdOf(CComment* c) {
  const _OBJECT_COMMENT* rec = c->GetObjComment();
  return rec ? (static_cast<uint64_t>(rec->IdHigh) << 32) | rec->IdLow : 0;
}

CComment* FindList(uint64_t id) {
  for (auto it = CustomLists().begin(); it.isValid(); it++)
    if (IdOf(it.get()) == id) return it.get();
  return nullptr;
}

// Memory handed out by stub1MemAllocate and not yet released.
std::set<void*>& Handed() {
  static std::set<void*> handed;
  return handed;
}

bool ReleaseHanded(void* p) {
  if (!p || !Handed().erase(p)) return false;
  delete[] static_cast<uint8_t*>(p);
  return true;
}

}  // namespace

uint8_t* stub1MemAllocate(uint32_t length) {
  auto* p = new (std::nothrow) uint8_t[length ? length : 1]();
  if (p) Handed().insert(p);
  return p;
}

// Bad-block maps.

void CStubMan::InitBadBlockMaps() {
  if (m_pBadBlockMaps) return;
  m_pBadBlockMaps = BadBlockMap::CreateBadBlockMaps(kBadBlockDisks);
  if (!m_pBadBlockMaps || !m_pMan) return;
  CComputer* computer = m_pMan->GetComputer();
  if (!computer) return;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) {
    if (d->IsDynamic()) continue;
    dprms_ p{};
    d->GetDiskParams(&p);
    m_pBadBlockMaps->createBadBlockMap(d->GetDiskNumber(), p.sectors);
  }
}

void CStubMan::FreeBadBlockMaps() {
  delete m_pBadBlockMaps;
  m_pBadBlockMaps = nullptr;
}

uint32_t CStubMan::RegisterDiskIO(int disk, uint64_t start, uint64_t count, int error,
                                  int* mustRetry) {
  BadBlockMap::CBadBlockMaps* maps = m_pBadBlockMaps;
  if (!maps) return 0;
  if (disk >= 128) disk -= 128;
  if (mustRetry) *mustRetry = maps->mustRetry() ? 1 : 0;
  if (!maps->enabled() || disk < 0 || static_cast<uint64_t>(disk) >= maps->size()) return 0;
  BadBlockMap::CBadBlockMap* map = maps->item(static_cast<uint32_t>(disk));
  if (!map) return 0;
  if (error) {
    map->logError(error);
    map->setBits(start, count, true);
  } else {
    map->logSuccess();
  }
  return map->errorRunLength();
}

int FindBadBlocks(int disk, uint64_t from, uint64_t count, uint64_t& foundStart,
                  uint64_t& foundCount) {
  BadBlockMap::CBadBlockMaps* maps = CStubMan::BadBlockMaps();
  BadBlockMap::CBadBlockMap* map =
      maps && disk >= 0 ? maps->item(static_cast<uint32_t>(disk)) : nullptr;
  if (!map || count == 0) return -1;
  uint64_t runFirst = 0, runLast = 0;
  const uint32_t n = map->find(from, from + count - 1, runFirst, runLast);
  foundStart = runFirst;
  foundCount = n;
  return static_cast<int>(n);
}

// Mail logger: not made in this build.

void CStubMan::InitMailLogger() {}

void CStubMan::FreeMailLogger() {
  delete m_pMailLog;
  m_pMailLog = nullptr;
}

// Kernel partition list.

_blkpg_list* CStubMan::CreateBLKPGList() {
  _blkpg_list* head = nullptr;
  CComputer* computer = GetComputer();
  if (!computer) return nullptr;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) {
    const uint64_t sectorSize = d->GetSectorSize();
    for (CPartition* p = d->GetFirstNotFreePartitionEx(); p; p = d->GetNextNotFreePartitionEx(p)) {
      _PARTITION_INFO info{};
      if (p->GetInfo(&info) != JRV_OK) {
        FreeBLKPGList(&head);
        return nullptr;
      }
      if (info.stateFlags & kNotForKernel) continue;
      auto* e = new (std::nothrow) _blkpg_list{};
      if (!e) {
        FreeBLKPGList(&head);
        return nullptr;
      }
      e->disk = d->GetDiskNumber();
      e->start = p->GetStart() * sectorSize;
      e->length = p->GetSize() * sectorSize;
      e->partno = p->GetPartNumber() & 0xFF;
      e->next = head;
      head = e;
    }
  }
  return head;
}

void CStubMan::FreeBLKPGList(_blkpg_list** list) {
  if (!list) return;
  for (_blkpg_list* e = *list; e;) {
    _blkpg_list* next = e->next;
    delete e;
    e = next;
  }
  *list = nullptr;
}

// Custom lists.

JRV_STATUS CStubMan::AddCustomList(void* block, uint32_t blockLength) {
  if (!block || blockLength < kListHeader) return JRV_E_BAD_PARAMETER;
  auto* b = static_cast<uint8_t*>(block);
  uint32_t total = 0;
  uint64_t id = 0;
  std::memcpy(&total, b, 4);
  std::memcpy(&id, b + 8, 8);
  // The total the block claims must be inside the block and hold data.
  if (total <= kListHeader || total > blockLength) return JRV_E_BAD_PARAMETER;
  // A list given again under its identifier (a replay of the action that
  // made it) takes the new data in place of the old.
  if (id != 0) {
    if (CComment* old = FindList(id)) CustomLists().remove(old);
  } else {
    do id = g_nextListId++;
    while (id == 0 || FindList(id));
  }
  auto* list = new (std::nothrow) CComment;
  if (!list) return JRV_E_NO_MEMORY;
  _OBJECT_COMMENT rec{static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), b + kListHeader,
                      kListKind, total - kListHeader};
  JRV_STATUS rc = list->Set(&rec);
  if (rc == JRV_OK && !list->GetObjComment()) rc = JRV_E_NO_MEMORY;
  if (rc == JRV_OK && !CustomLists().addToTail(list).isValid()) rc = JRV_E_NO_MEMORY;
  if (rc != JRV_OK) {
    delete list;
    return rc;
  }
  std::memcpy(b + 8, &id, 8);
  return JRV_OK;
}

uint64_t CStubMan::AddCustomList(const void* data, uint32_t length, uint32_t* error) {
  if (!data || length == 0 || length > UINT32_MAX - kListHeader) {
    if (error) *error = JRV_E_BAD_PARAMETER;
    return 0;
  }
  auto* block = new (std::nothrow) uint8_t[length + kListHeader]();
  if (!block) {
    if (error) *error = JRV_E_NO_MEMORY;
    return 0;
  }
  const uint32_t total = length + kListHeader;
  std::memcpy(block, &total, 4);
  std::memcpy(block + 4, &kListKind, 4);
  std::memcpy(block + kListHeader, data, length);
  const JRV_STATUS rc = AddCustomList(block, total);
  uint64_t id = 0;
  if (rc == JRV_OK) std::memcpy(&id, block + 8, 8);
  if (error) *error = rc;
  delete[] block;
  return id;
}

void* CStubMan::GetCustomList(uint64_t id) {
  CComment* list = id ? FindList(id) : nullptr;
  return list ? list->GetObjComment()->Data : nullptr;
}

JRV_STATUS CStubMan::DestroyCustomList(const uint64_t* id) {
  if (!id) return JRV_E_BAD_PARAMETER;
  CComment* list = FindList(*id);
  if (!list) return JRV_E_BAD_PARAMETER;
  CustomLists().remove(list);
  return JRV_OK;
}

void CStubMan::ClearCustomLists() { CustomLists().clear(); }

uint32_t CStubMan::GetCustomListCount() { return CustomLists().getCount(); }

const void* CStubMan::GetCustomListAt(uint32_t index, uint64_t* id, uint32_t* length) {
  CComment* list = CustomLists().getAt(index).get();
  if (!list) return nullptr;
  const _OBJECT_COMMENT* rec = list->GetObjComment();
  if (id) *id = IdOf(list);
  if (length) *length = rec->Length;
  return rec->Data;
}

// Memory of output blocks.

JRV_STATUS CStubMan::FreeStubMemory(uint32_t code, void* block, uint32_t length) {
  uint32_t at = 0;
  bool clear = true;
  switch (static_cast<ActCode>(code)) {
    case ActCode::getArchiveExcludeFiles:
      at = 2107;
      break;
    case ActCode::getNtfsSearchItem:
      at = 0;
      break;
    case ActCode::locatorToText:
      if (!block) return JRV_OK;
      at = 1855;
      clear = false;
      break;
    case ActCode::getDriveLocation:
      // The hardware database's answers are released by the database.
      return JRV_E_NOT_IMPLEMENTED;
    default:
      return JRV_E_NOT_SUPPORTED;
  }
  if (!block || static_cast<uint64_t>(at) + sizeof(void*) > length) return JRV_E_BAD_PARAMETER;
  auto* slot = static_cast<uint8_t*>(block) + at;
  void* p = nullptr;
  std::memcpy(&p, slot, sizeof p);
  if (p && !ReleaseHanded(p)) return JRV_E_BAD_PARAMETER;
  if (clear) std::memset(slot, 0, sizeof p);
  return JRV_OK;
}
