// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition::GetDependences: the partitions a Windows installation on this
// partition needs in order to start (its boot partition, recovery
// partition, EFI system partition and reserved partition), so that copy,
// move and delete keep them together. Nothing here reports an error: a
// query that fails gives fewer partitions or none.
#include <cstring>
#include <limits>
#include <new>

#include "engine/base/handles.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/winrecordslink.h"
#include "prim/guid.h"

namespace {

constexpr int kBootable = 0, kSmallSystem = 2;  // DoesContainPart kinds
constexpr uint32_t kWinVista = 7;

struct Candidates {
  CPartition* boot = nullptr;
  CPartition* recovery = nullptr;
  CPartition* esp = nullptr;
  CPartition* msr = nullptr;
  bool Any() const { return boot || recovery || esp || msr; }
};

bool Qualifies(CDisk* disk) {
  return disk && CDisk::Valid(disk) && !disk->IsDynamic() && (disk->IsMBR() || disk->IsGPT());
}

// The dependences one disk offers; `skip` (this partition) is left out.
Candidates FindOnDisk(CDisk* disk, CPartition* skip) {
  Candidates c;
  if (disk->IsMBR() || disk->IsRetained()) {
    CPartition* found = nullptr;
    disk->DoesContainPart(kBootable, &found);
    if (!found || found->IsExtended()) disk->DoesContainPart(kSmallSystem, &found);
    if (found && found != skip) c.boot = found;
    return c;
  }
  for (CPartition* p = disk->GetFirstPartition(); p && !(c.recovery && c.esp && c.msr);
       p = disk->GetNextPartition(p)) {
    if (p == skip) continue;
    const _GUID* type = p->GetVolumeTypeGUID();
    if (!c.recovery && prim::AreGUIDsEqual(type, &GptType::WinRecovery))
      c.recovery = p;
    else if (!c.esp && prim::AreGUIDsEqual(type, &GptType::EfiSystem))
      c.esp = p;
    else if (!c.msr && prim::AreGUIDsEqual(type, &GptType::MsReserved))
      c.msr = p;
  }
  return c;
}

// An installation and a boot store on the partition.
bool HasWindowsAndStore(CPartition* part) { return winrecords::StoreNames(part, nullptr); }

bool Listed(PtrsList<CDisk>* disks, CDisk* disk) { return !disks || disks->isInList(disk); }

}  // namespace

_PART_DEPENDENCES_ITEM* CPartition::GetDependences(PtrsList<CDisk>* disks) {
  CDisk* own = GetDisk();
  if (!Qualifies(own)) return nullptr;
  Candidates c = FindOnDisk(own, this);
  const bool vista = (GetWindowsVersionOffline(nullptr) & 0xFF) >= kWinVista;

  // Another disk may hold the boot partition of a Windows that has none
  // on its own disk.
  CComputer* comp = !c.boot && !c.esp && !IsBootable() && vista ? GetComputer() : nullptr;
  for (CDisk* d = comp ? comp->GetFirstDisk() : nullptr; d; d = comp->GetNextDisk(d)) {
    if (d == own || !Listed(disks, d) || !Qualifies(d)) continue;
    const Candidates other = FindOnDisk(d, nullptr);
    if (!other.boot && !other.esp) continue;
    CPartition* candidate = other.boot ? other.boot : other.esp;
    if (!winrecords::StoreNames(candidate, this)) continue;
    if (other.boot) {
      if (!HasWindowsAndStore(this)) {
        c.boot = other.boot;
        c.esp = other.esp;
      } else if (other.boot->IsMsr()) {
        c.boot = other.boot;
      }
    } else {
      c.esp = other.esp;
    }
    if (c.boot || c.esp) {
      if (other.recovery) c.recovery = other.recovery;
      if (other.msr) c.msr = other.msr;
      break;
    }
  }
  if (!c.Any()) return nullptr;

  Candidates final;
  if (vista) {
    if (c.boot || c.esp) {
      CPartition* candidate = c.boot ? c.boot : c.esp;
      if (HasWindowsAndStore(candidate)) {
        if (c.boot && HasWindowsAndStore(this)) {
          if (c.boot->IsMsr()) final.boot = c.boot;
        } else {
          final.boot = c.boot;
          final.esp = c.esp;
        }
      }
    }
    final.recovery = c.recovery;
    final.msr = c.msr;
  }
  if (!final.Any()) return nullptr;

  // By first sector; among equal starts the later kind first.
  struct Entry {
    uint8_t kind;
    CPartition* part;
  } sorted[4];
  size_t count = 0;
  const Entry all[] = {{PARTDEP_BOOT, final.boot},
                       {PARTDEP_RECOVERY, final.recovery},
                       {PARTDEP_EFI, final.esp},
                       {PARTDEP_MSR, final.msr}};
  for (const Entry& e : all) {
    if (!e.part) continue;
    size_t at = 0;
    while (at < count && e.part->GetStart() > sorted[at].part->GetStart()) ++at;
    for (size_t i = count; i > at; --i) sorted[i] = sorted[i - 1];
    sorted[at] = e;
    ++count;
  }
  auto* items = new (std::nothrow) _PART_DEPENDENCES_ITEM[count + 1];
  if (!items) return nullptr;
  std::memset(static_cast<void*>(items), 0, sizeof(_PART_DEPENDENCES_ITEM) * (count + 1));
  for (size_t i = 0; i < count; ++i) {
    items[i].kind = sorted[i].kind;
    items[i].handle = HandleOf(sorted[i].part);
  }
  return items;
}
