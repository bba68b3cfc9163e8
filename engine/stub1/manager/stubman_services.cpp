// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: process-wide services of the manager: the bad-block maps the
// disk I/O reports into, the kernel partition list, the mail logger slot
// and the release of memory the engine placed in output blocks.
//
// Memory is released only when the engine itself handed it out: a pointer
// read from a host's block that the engine does not know is refused.
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "engine/api/actblocks_p2vdb.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/base/maillog.h"
#include "engine/platform/bios/blkpglist.h"
#include "engine/platform/disks/badblocks.h"
#include "engine/platform/disks/dprms.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/p2v/p2vdb.h"
#include "engine/stub1/services/badblockslot.h"
#include "engine/stub1/services/maillogslot.h"
#include "prim/ptrslist.h"

namespace {

constexpr uint32_t kBadBlockDisks = 256;
// Partition state bits that keep a partition off the kernel list.
constexpr uint64_t kNotForKernel = PINFO_EXTENDED | 0x40 | 0x80;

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
  if (BadBlockSlot::Current()) return;
  BadBlockMap::CBadBlockMaps* maps = BadBlockMap::CreateBadBlockMaps(kBadBlockDisks);
  BadBlockSlot::Replace(maps);
  if (!maps || !m_pMan) return;
  CComputer* computer = m_pMan->GetComputer();
  if (!computer) return;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) {
    if (d->IsDynamic()) continue;
    dprms_ p{};
    d->GetDiskParams(&p);
    maps->createBadBlockMap(d->GetDiskNumber(), p.sectors);
  }
}

void CStubMan::FreeBadBlockMaps() { delete BadBlockSlot::Replace(nullptr); }

uint32_t CStubMan::RegisterDiskIO(int disk, uint64_t start, uint64_t count, int error,
                                  int* mustRetry) {
  BadBlockMap::CBadBlockMaps* maps = BadBlockSlot::Current();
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
  BadBlockMap::CBadBlockMaps* maps = BadBlockSlot::Current();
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

void CStubMan::FreeMailLogger() { delete MailLogSlot::Replace(nullptr); }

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
      // The hardware database made the location and releases it.
      if (g_P2VDB && block && length >= sizeof(_VIRTUAL_MACHINE_DRIVE_LOCATION))
        g_P2VDB->FreeDriveLocation(static_cast<_VIRTUAL_MACHINE_DRIVE_LOCATION*>(block));
      return JRV_OK;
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
