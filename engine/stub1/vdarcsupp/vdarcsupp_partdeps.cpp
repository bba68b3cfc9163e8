// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_partdeps.h"

#include <cstdint>
#include <new>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/api/gpttypes.h"
#include "engine/boot/winversion.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace {

using VD_Arc::_VDArcDisk;

// What the choice needs of one archived partition.
struct PartFacts {
  bool found = false;
  uint32_t index = 0;
  uint64_t flags = 0;    // PINFO_*
  uint32_t windows = 0;  // WINVER_FLAGS
  uint64_t start = 0;
  GUID type{};
};

// The candidates a walk over the disk's other partitions finds.
struct DepCandidates {
  PartFacts boot, recovery, esp, msr;
  bool Any() const { return boot.found || recovery.found || esp.found || msr.found; }
};

// Describes the partitions of one archived disk from their archived
// copies, renumbered to the disk's place in the archive.
class ArchivedDiskReader {
 public:
  // Keeps only a pointer to the disk record, so the disk must outlive the reader. Allocation may
  // fail silently here, so Ready() has to be checked before the first Read().
  ArchivedDiskReader(const _VDArcDisk* disk, uint32_t diskIndex)
      : m_disk(disk), m_diskIndex(diskIndex) {}

  bool Ready() const { return m_info != nullptr; }

  // False with *error set when the index names no partition of the disk.
  bool Read(uint32_t index, PartFacts* facts, JRV_STATUS* error) {
    // One info record is refilled by each call, so the needed values are copied into `facts`
    // straight away. On failure `facts` keeps its earlier content.
    const VD_Arc::_VDArcPart* part =
        VD_Arc::VD_Arc_GetVDArcPart(m_disk, index, error, VD_Arc::VDRecords::Present);
    if (!part) return false;
    _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR selector;
    selector.diskIndex = m_diskIndex;
    selector.partIndex = index;
    VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(m_info.get(), part, VD_Arc::VDHandleKind::Archived,
                                             &selector);
    facts->found = true;
    facts->index = index;
    facts->flags = m_info->stateFlags;
    facts->windows = m_info->windowsWord;
    facts->start = m_info->NewStart;
    facts->type = m_info->PartGptType;
    return true;
  }

 private:
  const _VDArcDisk* m_disk;
  uint32_t m_diskIndex;
  std::unique_ptr<_PARTITION_INFO> m_info{new (std::nothrow) _PARTITION_INFO()};
};

bool HasGptType(const PartFacts& f, const GUID& type) {
  return prim::AreGUIDsEqual(&f.type, &type);
}

// GPT: the first recovery, EFI system and reserved partitions; the walk
// ends once all three are known.
void WalkGpt(ArchivedDiskReader& reader, uint32_t asking, DepCandidates* c) {
  PartFacts f;
  JRV_STATUS ignored = JRV_OK;
  // The partition count is not known here, so the walk runs until a look-up fails. The asking
  // partition is skipped because it cannot be its own dependence.
  for (uint32_t i = 0; i < UINT32_MAX; ++i) {
    if (i == asking) continue;
    if (!reader.Read(i, &f, &ignored)) return;
    // The `found` tests make the first match win: with recovery partitions at indexes 0 and 3,
    // index 0 is kept.
    if (!c->recovery.found && HasGptType(f, GptType::WinRecovery)) c->recovery = f;
    if (!c->esp.found && HasGptType(f, GptType::EfiSystem)) c->esp = f;
    if (!c->msr.found && HasGptType(f, GptType::MsReserved)) c->msr = f;
    if (c->recovery.found && c->esp.found && c->msr.found) return;
  }
}

// Any other layout: the last active partition that is no extended one,
// else the last system-reserved partition.
void WalkMbr(ArchivedDiskReader& reader, uint32_t asking, DepCandidates* c) {
  // Each match overwrites `last`, so the disk is walked to its end and the highest matching index
  // wins. With no match the result has `found` false.
  auto lastWith = [&](auto wanted) {
    PartFacts f, last;
    JRV_STATUS ignored = JRV_OK;
    for (uint32_t i = 0; i < UINT32_MAX; ++i) {
      if (i == asking) continue;
      if (!reader.Read(i, &f, &ignored)) break;
      if (wanted(f)) last = f;
    }
    return last;
  };
  c->boot = lastWith(
      [](const PartFacts& f) { return (f.flags & PINFO_BOOTABLE) && !(f.flags & PINFO_EXTENDED); });
  // The second walk is a fallback only; a system-reserved partition is not considered while an
  // active one exists.
  if (!c->boot.found)
    c->boot = lastWith([](const PartFacts& f) { return (f.flags & PINFO_MSR) != 0; });
}

_VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM DepItem(uint8_t kind, uint32_t diskIndex,
                                              const PartFacts& f) {
  _VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM item{};
  item.kind = kind;
  item.diskIndex = diskIndex;
  item.partIndex = f.index;
  return item;
}

}  // namespace

namespace VD_ArcSupp {

uint32_t VD_ArcSupp_CountVDArcPartDeps(const _VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM* list) {
  uint32_t n = 0;
  while (list && list[n].kind != VDDEP_END) ++n;
  return n;
}

JRV_STATUS VD_ArcSupp_GetVDArcPartDepParts(const VD_Arc::_VDArcDisk* disk,
                                           const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* item,
                                           VDPartDepsPtr* out) {
  if (!disk || !item || !out) return JRV_E_BAD_PARAMETER;
  std::unique_ptr<_DISK_INFO> diskInfo(new (std::nothrow) _DISK_INFO());
  ArchivedDiskReader reader(disk, item->diskIndex);
  if (!diskInfo || !reader.Ready()) return JRV_E_NO_MEMORY;
  VD_Arc::VD_Arc_FillDiskInfoFromVDArcDisk(diskInfo.get(), disk, VD_Arc::VDHandleKind::Archived,
                                           item);
  // Joins three property bytes, lowest first, into one word for the DINFO_* tests: bytes 0x01,
  // 0x02, 0x00 give 0x000201.
  const uint32_t properties = diskInfo->properties[0] | (uint32_t{diskInfo->properties[1]} << 8) |
                              (uint32_t{diskInfo->properties[2]} << 16);
  // A dynamic disk ends here with success and no list, before the selector's partition is even
  // looked up.
  if (properties & DINFO_DYNAMIC) return JRV_OK;

  const uint32_t asking = item->partIndex;
  PartFacts self;
  JRV_STATUS rc = JRV_OK;
  // A failed read must not end as success, since the caller would take that for "no dependences";
  // a missing code becomes JRV_E_INCOMPATIBLE_DATA.
  if (!reader.Read(asking, &self, &rc)) return rc != JRV_OK ? rc : JRV_E_INCOMPATIBLE_DATA;

  DepCandidates c;
  // A disk flagged GPT whose `gptRetained` is not 0 is walked by the MBR rules instead.
  const bool gpt = (properties & DINFO_GPT) && diskInfo->gptRetained == 0;
  if (gpt)
    WalkGpt(reader, asking, &c);
  else
    WalkMbr(reader, asking, &c);
  if (!c.Any() || (self.windows & kWinTypeMask) < WINTYPE_VISTA) return JRV_OK;

  // The boot partition or the ESP counts only when the one that holds the
  // boot files carries the boot configuration store.
  bool boot = false, esp = false;
  // WalkMbr fills only `boot` and WalkGpt never does, so at most one of the two is found and the
  // choice is unambiguous.
  const PartFacts& holder = c.boot.found ? c.boot : c.esp;
  if (holder.found && (holder.windows & kWinBcdPresent)) {
    // When the asking partition has a store of its own, the active partition counts only if it is
    // also system-reserved. For example, partition 1 with a store beside a plain active partition
    // 0 with a store gets no boot item.
    if (c.boot.found && (self.windows & kWinBcdPresent)) {
      boot = (c.boot.flags & PINFO_MSR) != 0;
    } else {
      boot = c.boot.found;
      esp = c.esp.found;
    }
  }
  // These two are listed whether or not a boot configuration store was found.
  const bool recovery = c.recovery.found, msr = c.msr.found;

  _VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM list[4];
  uint32_t n = 0;
  const uint32_t diskIndex = item->diskIndex;
  // The ESP and the recovery partition are listed in disk order: an ESP starting at 2048 precedes
  // a recovery partition at 1026048, and follows it if the starts are swapped. MSR comes last
  // either way.
  const bool espFirst = recovery && esp && c.esp.start < c.recovery.start;
  if (espFirst) list[n++] = DepItem(VDDEP_ESP, diskIndex, c.esp);
  if (boot) list[n++] = DepItem(VDDEP_BOOT, diskIndex, c.boot);
  if (recovery) list[n++] = DepItem(VDDEP_RECOVERY, diskIndex, c.recovery);
  if (esp && !espFirst) list[n++] = DepItem(VDDEP_ESP, diskIndex, c.esp);
  if (msr) list[n++] = DepItem(VDDEP_MSR, diskIndex, c.msr);
  if (n == 0) return JRV_OK;

  // The extra element is value-initialised to zeros and ends the list;
  // VD_ArcSupp_CountVDArcPartDeps stops on it. Three dependences therefore take four elements.
  VDPartDepsPtr deps(new (std::nothrow) _VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM[n + 1]());
  if (!deps) return JRV_E_NO_MEMORY;
  for (uint32_t i = 0; i < n; ++i) deps[i] = list[i];
  *out = std::move(deps);
  return JRV_OK;
}

}  // namespace VD_ArcSupp
