// SPDX-License-Identifier: GPL-2.0-or-later
// The partition dependencies of a partition archive that belongs to a disk
// archive. A Windows system of NT 6.0 or later starts only when the
// partition with its boot configuration store (on an MBR disk, the active
// or the small system partition) and, on a GPT disk, the EFI system,
// recovery and reserved partitions come back with it.
#include "engine/stub1/arc/arcpartdeps.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/api/gpttypes.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/newarchive.h"

namespace {

// The Windows word of a partition description: its low byte is the
// Windows type, 7 standing for NT 6.0; bit 8 marks a boot configuration
// store on the partition.
constexpr uint32_t kWindowsTypeMask = 0xFF;
constexpr uint32_t kFirstBcdWindowsType = 7;
constexpr uint32_t kBootStoreBit = 1u << 8;

uint32_t WindowsWord(const _PARTITION_INFO& info) { return info.windowsWord; }
uint64_t StateFlags(const _PARTITION_INFO& info) { return info.stateFlags; }

uint32_t DiskProperties(const _DISK_INFO& disk) {
  return disk.properties[0] | uint32_t{disk.properties[1]} << 8 |
         uint32_t{disk.properties[2]} << 16;
}

bool SameGuid(const GUID& a, const _GUID& b) { return std::memcmp(&a, &b, sizeof b) == 0; }

struct Candidates {
  const ArcPartCandidate* boot = nullptr;      // A
  const ArcPartCandidate* recovery = nullptr;  // R
  const ArcPartCandidate* efi = nullptr;       // E
  const ArcPartCandidate* reserved = nullptr;  // M
  bool Any() const { return boot || recovery || efi || reserved; }
};

// A pure GPT disk: the first partition of each type, in the archive's order.
void FindByGptType(const ArcPartCandidate* siblings, size_t count, Candidates* found) {
  for (size_t i = 0; i < count && !(found->recovery && found->efi && found->reserved); ++i) {
    const GUID& type = siblings[i].info->PartGptType;
    if (!found->recovery && SameGuid(type, GptType::WinRecovery)) found->recovery = &siblings[i];
    if (!found->efi && SameGuid(type, GptType::EfiSystem)) found->efi = &siblings[i];
    if (!found->reserved && SameGuid(type, GptType::MsReserved)) found->reserved = &siblings[i];
  }
}

// Any other disk: the last active partition, else the last small system one.
void FindBootPartition(const ArcPartCandidate* siblings, size_t count, Candidates* found) {
  for (size_t i = 0; i < count; ++i) {
    const uint64_t flags = StateFlags(*siblings[i].info);
    if ((flags & PINFO_BOOTABLE) && !(flags & PINFO_EXTENDED)) found->boot = &siblings[i];
  }
  if (found->boot) return;
  for (size_t i = 0; i < count; ++i)
    if (StateFlags(*siblings[i].info) & PINFO_MSR) found->boot = &siblings[i];
}

}  // namespace

_ARCHIVE_PART_DEPENDENCES_ITEM* ChooseArcPartDependences(const _DISK_INFO& disk,
                                                         const _PARTITION_INFO& self,
                                                         const ArcPartCandidate* siblings,
                                                         size_t count) {
  Candidates found;
  const bool pureGpt = (DiskProperties(disk) & DINFO_GPT) && uint32_t{disk.gptRetained} == 0;
  if (pureGpt)
    FindByGptType(siblings, count, &found);
  else
    FindBootPartition(siblings, count, &found);
  if (!found.Any()) return nullptr;
  if ((WindowsWord(self) & kWindowsTypeMask) < kFirstBcdWindowsType) return nullptr;

  // Which of them the system needs. The boot configuration partition (or
  // the EFI partition) only counts when it holds the store; when this
  // partition holds its own store, an active partition counts only as the
  // small system partition Windows setup makes.
  const ArcPartCandidate* boot = nullptr;
  const ArcPartCandidate* efi = nullptr;
  if (found.boot || found.efi) {
    const ArcPartCandidate* holder = found.boot ? found.boot : found.efi;
    if (WindowsWord(*holder->info) & kBootStoreBit) {
      if (found.boot && (WindowsWord(self) & kBootStoreBit)) {
        if (StateFlags(*found.boot->info) & PINFO_MSR) boot = found.boot;
      } else {
        boot = found.boot;
        efi = found.efi;
      }
    }
  }

  struct Chosen {
    uint8_t kind;
    const ArcPartCandidate* part;
  };
  std::vector<Chosen> list;
  if (boot) list.push_back({ARC_DEP_BOOT_CONFIG, boot});
  if (found.recovery) list.push_back({ARC_DEP_RECOVERY, found.recovery});
  if (efi) {
    const bool efiFirst =
        found.recovery && uint64_t{efi->info->NewStart} < uint64_t{found.recovery->info->NewStart};
    list.insert(efiFirst ? list.begin() : list.end(), {ARC_DEP_SYSTEM, efi});
  }
  if (found.reserved) list.push_back({ARC_DEP_SYSTEM, found.reserved});
  if (list.empty()) return nullptr;

  auto* items = static_cast<_ARCHIVE_PART_DEPENDENCES_ITEM*>(
      std::calloc(list.size() + 1, sizeof(_ARCHIVE_PART_DEPENDENCES_ITEM)));
  if (!items) return nullptr;
  for (size_t i = 0; i < list.size(); ++i) {
    items[i].kind = list[i].kind;
    items[i].handle = list[i].part->handle;
  }
  return items;
}

namespace {

// The disk archive a partition archive belongs to, through an extended
// partition's archive for a logical one; null for any other archive.
CArchive* OwningDiskArchive(CArchive* arc) {
  if (!arc->IsArcPart(0)) return nullptr;
  CArchive* parent = arc->GetParentArchive();
  if (parent && parent->IsArcExtended(1)) parent = parent->GetParentArchive();
  return parent && parent->IsArcDisk(0) ? parent : nullptr;
}

struct ChildTable {
  uint64_t* ids = nullptr;
  ~ChildTable() { delete[] ids; }
};

}  // namespace

void* CNewArchive::GetArcPartDependences() {
  CArchive* disk = OwningDiskArchive(this);
  if (!disk) return nullptr;
  auto diskInfo = std::make_unique<_GET_ARCHIVE_INFO>();
  if (disk->GetInfo2(diskInfo.get()) != JRV_OK) return nullptr;
  if (DiskProperties(diskInfo->source.disk) & DINFO_DYNAMIC) return nullptr;
  auto own = std::make_unique<_GET_ARCHIVE_INFO>();
  if (GetInfo2(own.get()) != JRV_OK) return nullptr;

  ChildTable children;
  uint32_t count = 0;
  if (disk->GetChildren(&children.ids, &count, 0) != JRV_OK) return nullptr;
  std::vector<_GET_ARCHIVE_INFO> infos;
  infos.reserve(count);
  std::vector<uint64_t> handles;
  for (uint32_t i = 0; i < count; ++i) {
    CBaseObj* obj = ObjectFromHandle(children.ids[i]);
    if (!CArchive::Valid(obj)) continue;
    auto* child = static_cast<CArchive*>(obj);
    if (child == this || !child->IsArcPart(0)) continue;
    infos.emplace_back();
    if (child->GetInfo2(&infos.back()) != JRV_OK) {
      infos.pop_back();
      continue;
    }
    handles.push_back(children.ids[i]);
  }
  std::vector<ArcPartCandidate> siblings(infos.size());
  for (size_t i = 0; i < infos.size(); ++i) siblings[i] = {handles[i], &infos[i].source.part};
  return ChooseArcPartDependences(diskInfo->source.disk, own->source.part, siblings.data(),
                                  siblings.size());
}
