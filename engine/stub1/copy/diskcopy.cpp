// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskCopy::CopyEx and CDiskCopy::Copy: a disk copied partition by
// partition onto another disk, into a layout the partition-table
// library plans for the target (kept positions, packed, or resized in
// proportion), then the first track's boot code and the Windows records
// of the copy. Copy's request names only the two disks: it stands for a
// request listing every partition of the source.
//
// Crash invariant: the target's old table goes first (emptied and
// committed before any data moves: the old entries would otherwise name
// volumes the copy is overwriting); then each partition is copied into
// space no entry names and its entry is committed only once every sector
// of it is in place. A cut at any write therefore leaves the old table,
// an empty one, or the planned entries up to the last whole copy, each
// naming a whole volume; never an entry over a half-written volume. A
// copy that fails (rather than is cut) gives the target back its old
// entries, but for those a copy may have written over.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/api/fdisk/mbrsector.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/fdisk/bootloadercopy.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/copy/copydiskplan.h"
#include "engine/stub1/copy/copyhost.h"
#include "engine/stub1/copy/copyprep.h"
#include "engine/stub1/copy/diskcopy.h"
#include "engine/stub1/copy/diskfacetfile.h"
#include "engine/stub1/copy/partcopyrequest.h"
#include "engine/stub1/copy/partdescription.h"
#include "engine/stub1/copy/partitioncopy.h"
#include "engine/stub1/copy/tablerebuild.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/copyguard.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disksectors.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/progressstub1.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/settings/layout.h"
#include "prim/guid.h"
#include "prim/ptrslist.h"

namespace {

constexpr uint32_t kQuestionWipeBootable = 1, kQuestionParameter = 4;

// The partition an entry or a block names: the handle when it is a valid
// partition, else the identifier.
CPartition* FindPartition(ICopyHost& host, uint64_t handle, const ObjID_tag& id, JRV_STATUS* rc) {
  CBaseObj* o = handle ? ObjectFromHandle(handle) : nullptr;
  if (!CBaseObj::Valid(o) || !o->IsPartObj()) {
    ObjID_tag copy = id;
    o = host.GetObjByID(&copy, 0, nullptr);
  }
  if (!o || !CBaseObj::Valid(o) || !o->IsPartObj()) {
    *rc = host.GetLastError();
    if (*rc == JRV_OK) *rc = JRV_E_INCOMPATIBLE_DATA;
    return nullptr;
  }
  return static_cast<CPartition*>(o);
}

bool SameStyle(CDisk* a, CDisk* b) { return a->IsGPT() == b->IsGPT() && a->IsMBR() == b->IsMBR(); }

// The request that runs the copy: the engine log names it, and they
// differ in what a refused retain of the target means.
enum class CopyEntry { CopyDiskEx, CopyDisk };

// The partitioning style the copy gives the target: the source's, one
// named, or the one the target has.
enum class TargetStyle { Source, Mbr, Gpt, Own };

// A copy named by a `_COPY_INFO`: the style it asks for, and the request
// itself (`length` bytes with its lists), which every partition copy
// takes as its own.
struct CopyDiskCaller {
  TargetStyle style = TargetStyle::Source;
  const uint8_t* request = nullptr;
  uint32_t length = 0;
};

class DiskCopy {
 public:
  DiskCopy(ICopyHost& host, CComputer* computer, ACT_COPY_DISK_IOSTRUCT* request, uint32_t length,
           CopyEntry entry, const CopyDiskCaller& caller = {})
      : m_host(host),
        m_computer(computer),
        m_man(CStubManBase::Of(computer->GetStubMan())),
        m_request(request),
        m_length(length),
        m_entry(entry),
        m_style(caller.style),
        m_caller(caller),
        m_name(entry == CopyEntry::CopyDisk ? "CopyDisk" : "CopyDiskEx") {}
  ~DiskCopy() {
    diskfacet::FreeFacet(m_sourceFacet);
    diskfacet::FreeFacet(m_planned);
  }

  JRV_STATUS Run();

 private:
  bool Flag(uint16_t bit) const { return (m_request->flags & bit) != 0; }
  JRV_STATUS CheckLocks();
  void InheritGeometry();
  JRV_STATUS AskBeforeWiping();
  JRV_STATUS SaveTarget();
  JRV_STATUS EmptyTarget();
  void RestoreTarget();
  bool Written(CPartition* p) const;
  void ChooseStyle();
  void FlattenForGpt();
  JRV_STATUS Plan();
  JRV_STATUS CreateExtended();
  JRV_STATUS CopyPartitions();
  JRV_STATUS PartitionRequest(const COPY_PARTITION_INFO& entry, std::vector<uint8_t>* out);
  JRV_STATUS CopyOne(uint32_t j, float from, float to);
  void SetMbrAttributes(CPartition* source, CPartition* copy);
  void SaveTestFile();
  JRV_STATUS RetainTarget();
  JRV_STATUS CopyFirstTrack();
  void RepairActiveFlag();
  void Correct();

  ICopyHost& m_host;
  CComputer* m_computer;
  // The manager that runs the copy (the host), as the planner takes it.
  CStubManBase* m_man;
  ACT_COPY_DISK_IOSTRUCT* m_request;
  uint32_t m_length;
  CopyEntry m_entry;
  TargetStyle m_style;
  CopyDiskCaller m_caller;
  const char* m_name;

  CDisk* m_source = nullptr;
  CDisk* m_target = nullptr;
  bool m_styleChange = false;
  bool m_gpt = false;  // the style the target gets
  DISK_PARTITIONING_CALCULATE_OPTIONS m_options{};
  FDISK::DISK_PARTITIONING_FACET* m_sourceFacet = nullptr;
  FDISK::DISK_PARTITIONING_FACET* m_planned = nullptr;
  PtrsList<CPartition> m_copied;
  bool m_emptied = false;          // the target's old entries are gone from its table
  std::unique_ptr<CDisk> m_saved;  // the target's model before it was emptied
  // The sectors each copy begun may have written: first and last.
  std::vector<std::pair<uint64_t, uint64_t>> m_written;
};

// Step 3: a source partition in use that cannot be read now means a
// restart; no copy through snapshots or hot backup exists here.
JRV_STATUS DiskCopy::CheckLocks() {
  logprintfp("Check if any partition on source disk is locked.\n");
  for (uint32_t i = 0; i < m_request->partitionsNumber; ++i) {
    COPY_PARTITION_INFO* e = CopyDiskEntry(m_request, i);
    JRV_STATUS rc = JRV_OK;
    CPartition* p = FindPartition(m_host, e->sourceHandle, e->sourceId, &rc);
    if (!p) return rc;
    if (!(e->flags & COPYPART_FILES) && p->CheckLock(CHECKLOCK_ALTERNATIVES) != JRV_OK)
      return JRV_E_RESTART_NEEDED;
  }
  return JRV_OK;
}

// Step 6: a target whose heads differ from the source's takes them, with
// its own track size, so that the copies land on cylinders of the same
// height as the source's. A source without heads has none to give.
void DiskCopy::InheritGeometry() {
  const uint32_t heads = m_source->GetHeads();
  if (heads == 0 || heads == m_target->GetHeads() || !CopyDisk_InheritsGeometry()) return;
  m_target->SetGeometry(heads, m_target->GetTrackSize());
}

// Step 7: while the step is simulated, a target holding a bootable
// partition is wiped only when the user says so.
JRV_STATUS DiskCopy::AskBeforeWiping() {
  if (CBaseObj::IsWriteEnable() || !m_target->DoesContainPart(0, nullptr)) return JRV_OK;
  uint32_t answer = kQuestionParameter;
  if (CritAns && CritAns(kQuestionWipeBootable, &answer) == 0) return JRV_E_BROKEN_BY_USER;
  return JRV_OK;
}

// A saved partition outlives the target's partition it was made from
// (emptying the target deletes those): it stands for itself, with the
// table entry the target's held, so that reading its number or its entry
// reaches nothing the copy deleted.
void StandAlone(CPartition* p) {
  CPartition* physical = p->GetPhysicalPartition();
  const FDISK::PARTITION_INFORMATION_EX* entry = nullptr;
  FDISK::PARTITION_INFORMATION_EX kept{};
  const bool gpt = physical && physical != p && physical->GetInfoEx(&entry) == JRV_OK &&
                   entry->PartitionStyle == FDISK::PARTITION_STYLE_GPT;
  if (gpt) kept = *entry;
  p->SetPhysicalPartition(p);
  if (gpt) p->TakeGptIdentity(kept.Gpt, kept.PartitionNumber);
}

// The target's entries as they stand, for a copy that fails part way.
JRV_STATUS DiskCopy::SaveTarget() {
  m_saved.reset(new (std::nothrow) CDisk);
  if (!m_saved) return JRV_E_NO_MEMORY;
  const JRV_STATUS rc = m_saved->CreateCopy(m_computer, m_target);
  if (rc != JRV_OK) return rc;
  for (CPartition* p = m_saved->GetFirstPartition(); p; p = m_saved->GetNextPartition(p)) {
    StandAlone(p);
    if (p->GetObjType() != OBJ_TYPE_EXTENDED_PARTITION) continue;
    auto* ext = static_cast<CExtendedPartition*>(p);
    for (CPartition* l = ext->GetFirstPartition(); l; l = ext->GetNextPartition(l)) StandAlone(l);
  }
  return JRV_OK;
}

bool DiskCopy::Written(CPartition* p) const {
  for (const auto& [first, last] : m_written)
    if (p->GetStart() <= last && first <= p->GetEnd()) return true;
  return false;
}

// A copy that failed part way gives the target back the entries it had,
// in its own partitioning style, and none of the copies: a failed copy is
// no copy. An entry whose sectors a copy may have written is left out
// rather than named over what the copy left there (the extended
// partition stays for the logical partitions it holds).
void DiskCopy::RestoreTarget() {
  logprintfp("Restore the partitions of the destination disk.\n");
  m_target->DeleteAllPartitions(0);
  if (m_saved->GetHeads() != m_target->GetHeads())
    m_target->SetGeometry(m_saved->GetHeads(), m_saved->GetTrackSize());
  JRV_STATUS rc = JRV_OK;
  if (m_saved->IsGPT() != m_target->IsGPT())
    rc = m_saved->IsGPT() ? m_target->ConvertToBasicGpt(0) : m_target->ConvertToBasicMbr(4, 0);
  if (rc == JRV_OK) rc = m_target->CopyParams(m_saved.get());
  if (rc == JRV_OK) {
    const JRV_STATUS left = AddPartitionsLike(
        m_saved.get(), m_target,
        RebuildOptions{.keep = [this](CPartition* p) { return p->IsExtended() || !Written(p); },
                       .volumeGuids = true});
    if (left != JRV_OK) JrvError(left, "jrvsdk/stub1/copy", __LINE__);
    m_target->CorrectPartitionsList();
    rc = CTableCommit(*m_target).Commit();
  }
  if (rc != JRV_OK) JrvError(rc, "jrvsdk/stub1/copy", __LINE__);
}

// Steps 8 to 10.
JRV_STATUS DiskCopy::EmptyTarget() {
  m_emptied = true;
  logprintfp("Unlock destination disk's partitions.\n");
  m_target->UnLock();
  logprintfp("Delete all partitions on destination disk.\n");
  m_target->DeleteAllPartitions(1);
  m_target->CorrectPartitionsList();
  if (Flag(COPYDISK_DISK_IDENTITY) && m_source->IsGPT())
    m_target->SetDiskGUID(m_source->GetDiskGUID());
  JRV_STATUS rc = CTableCommit(*m_target).Commit();
  if (rc == JRV_OK && m_styleChange) {
    logprintfp("Change partition style on destination disk.\n");
    if (m_gpt) {
      logprintfp("MBR -> GPT\n");
      rc = m_target->ConvertToBasicGpt(0);
      // The conversion makes the new table a disk GUID of its own: the
      // copy that keeps the disk's identity gives it the source's again.
      if (rc == JRV_OK && Flag(COPYDISK_DISK_IDENTITY) && m_source->IsGPT() &&
          !prim::AreGUIDsEqual(m_target->GetDiskGUID(), m_source->GetDiskGUID())) {
        m_target->SetDiskGUID(m_source->GetDiskGUID());
        rc = CTableCommit(*m_target).Commit();
      }
    } else {
      logprintfp("GPT -> MBR\n");
      if (!(m_target->IsGPT() && m_target->IsRetained())) rc = m_target->ConvertToBasicMbr(4, 0);
    }
  }
  if (rc == JRV_OK && CBaseObj::IsWriteEnable() && !Flag(COPYDISK_NO_BOOT_FIXUPS)) {
    logprintfp("Fix empty MbrID on destination disk.\n");
    m_target->FixEmptyMbrID(m_source->IsGPT() && m_source->IsRetained() ? 1 : 0);
  }
  return rc;
}

// Step 6: the style the target gets, and whether its own must change.
// A copy in the source's style compares the two disks' styles as they
// stand; one in a named style, the target's with the one asked.
void DiskCopy::ChooseStyle() {
  switch (m_style) {
    case TargetStyle::Source:
      m_gpt = m_source->IsGPT();
      m_styleChange = !SameStyle(m_source, m_target);
      return;
    case TargetStyle::Mbr:
      m_gpt = false;
      break;
    case TargetStyle::Gpt:
      m_gpt = true;
      break;
    case TargetStyle::Own:
      m_gpt = m_target->IsGPT();
      break;
  }
  m_styleChange = m_gpt ? !m_target->IsGPT() : !m_target->IsMBR();
}

// An MBR source planned onto a GPT target: a GPT has no extended
// partition, every copy is an entry of its own.
void DiskCopy::FlattenForGpt() {
  m_sourceFacet->bExtendedPresents = 0;
  m_sourceFacet->ExtendedStart = 0;
  m_sourceFacet->ExtendedSize = 0;
  for (uint32_t i = 0; i < m_sourceFacet->PartitionsNumber; ++i) m_sourceFacet->Entry(i).Prm = 1;
}

// A plan that keeps the source's places moves no partition, but the
// planner judges what fits by whole cylinders of the geometry it is given:
// a partition smaller than a cylinder (a 1 MiB one under the 2 MiB
// cylinders of the 1 MiB alignment) or one that ends in the last, partial
// cylinder would be left out and the copy refused. On cylinders of one
// sector a partition is kept exactly when its sectors lie in the area.
void PlanKeptPlacesBySector(FDISK::_GEOMETRY* g) {
  g->TracksPerCylinder = 1;
  g->SectorsPerTrack = 1;
  g->Cylinders = g->TotalSectors;
}

// Steps 11 and 12.
JRV_STATUS DiskCopy::Plan() {
  logprintfp("Prepare parameters to calculate partitioning.\n");
  JRV_STATUS rc =
      CopyDisk_PrepareParams(m_man, m_request, m_source, m_target, &m_options, &m_sourceFacet);
  // The older request names no alignment: it plans on the target's
  // working geometry, or on the source's cylinders when they are inherited.
  if (rc == JRV_OK && m_entry == CopyEntry::CopyDisk)
    rc = CopyDisk_TargetGeometry(m_source, m_target, &m_options.geometry);
  if (rc != JRV_OK) return rc;
  if (!m_options.bAlignPartitions) PlanKeptPlacesBySector(&m_options.geometry);
  if (m_gpt && !m_source->IsGPT()) FlattenForGpt();
  logprintfp("Calculate partitioning.\n");
  rc = MapOMVLError(FDISK::CopyDisk_CalculatePartitioning(
      OMVL_GetMemoryManager(), m_sourceFacet, m_options.bResizeProportionaly != 0,
      m_options.bAutoConvertToFat32 != 0, m_options.bAlignPartitions != 0, m_options.newStart,
      m_options.newSize, &m_options.geometry, m_options.dstFirstUsableSector,
      m_options.dstLastUsableSector, &m_planned));
  if (rc != JRV_OK) return rc;
  if (!m_planned) return JRV_E_NO_FREE_SPACE;
  if (!Flag(COPYDISK_RESIZE_PROPORTIONALY) &&
      m_planned->PartitionsNumber != m_sourceFacet->PartitionsNumber) {
    errprintf("jrvsdk/stub1/copy", __LINE__, JRV_E_NO_FREE_SPACE,
              "Could not fit all partitions in requested area.");
    return JRV_E_NO_FREE_SPACE;
  }
  return rc;
}

// Step 16: the plan's logical partitions lie inside an extended
// partition, made first so that each logical copy finds free space of the
// chain at its planned start. It reaches the disk with the first commit
// after it; its boot records then name no logical partition until each
// logical's own commit after its data.
JRV_STATUS DiskCopy::CreateExtended() {
  if (!m_planned->bExtendedPresents) return JRV_OK;
  logprintfp("Create extended partition.\n");
  const uint64_t start = m_planned->ExtendedStart, size = m_planned->ExtendedSize;
  CPartition* made = nullptr;
  const JRV_STATUS rc =
      m_target->CreatePartition1(m_target->GetExtendedType(start, size), start, size, &made, 0);
  if (rc != JRV_OK) {
    JrvError(rc, "jrvsdk/stub1/copy", __LINE__);
    return rc;
  }
  CExtendedPartition* sourceExtended = m_source->GetExtended();
  if (made && sourceExtended && m_target->AreMbrSlotsUsed())
    made->SetSlotNumber(sourceExtended->GetSlotNumber());
  return JRV_OK;
}

// Step 17.7: on an MBR target the copy is hidden and active as its source.
void DiskCopy::SetMbrAttributes(CPartition* source, CPartition* copy) {
  if (m_source->IsGPT() && !m_source->IsRetained()) return;
  if (source->IsHidden()) {
    copy->HidePartition();
  } else {
    copy->UnHidePartition();
    if (copy->IsPrimary() && !copy->IsExtended() && !copy->IsOEM() && !KeepTargetPrimariesVisible())
      copy->HidePartition();
  }
  copy->SetActivePartition(source->IsBootable() ? 1 : 0);
  logprintfp("Set MBR attributes for copied partition.\n");
  CTableCommit(*m_target).Commit();
}

// Step 17.2: the entry's own request, or the caller's `_COPY_INFO` with
// its lists. Between disks of different sector sizes a partition can only
// be copied by files; a caller's copy by files then takes whole volumes,
// not its own folders or file masks.
JRV_STATUS DiskCopy::PartitionRequest(const COPY_PARTITION_INFO& entry, std::vector<uint8_t>* out) {
  const bool sectorSizesDiffer = m_source->GetSectorSize() != m_target->GetSectorSize();
  if (!m_caller.request)
    return PartitionCopyRequestOf(
        *m_request, entry, PartitionCopyRequestOptions{.sectorSizesDiffer = sectorSizesDiffer},
        out);
  out->assign(m_caller.request, m_caller.request + m_caller.length);
  auto* c = reinterpret_cast<_COPY_INFO*>(out->data());
  if (sectorSizesDiffer) {
    if (c->flags & COPY_FILES) {
      c->fileMasksLength = 0;
      std::memset(c->sourceDirectory, 0, sizeof c->sourceDirectory);
      std::memset(c->targetDirectory, 0, sizeof c->targetDirectory);
    }
    c->flags = c->flags | COPY_FILES;
  }
  return JRV_OK;
}

// One planned record: the partition copy creates the target partition at
// the planned start with the planned size and commits it after its data.
JRV_STATUS DiskCopy::CopyOne(uint32_t j, float from, float to) {
  const FDISK::DISK_PARTITIONING_ENTRY& record = m_planned->Entry(j);
  uint64_t tag = 0;
  std::memcpy(&tag, record.Tag, sizeof tag);
  auto* source = static_cast<CPartition*>(ObjectFromHandle(tag));
  if (!CBaseObj::Valid(source) || !source->IsPartObj()) return JRV_E_INTERNAL;
  // The request entry this record came from: the planner keeps the order
  // and drops only what did not fit.
  COPY_PARTITION_INFO* entry = nullptr;
  for (uint32_t i = 0; i < m_request->partitionsNumber && !entry; ++i) {
    JRV_STATUS ignored = JRV_OK;
    COPY_PARTITION_INFO* e = CopyDiskEntry(m_request, i);
    if (FindPartition(m_host, e->sourceHandle, e->sourceId, &ignored) == source) entry = e;
  }
  if (!entry) return JRV_E_INTERNAL;
  const uint64_t start = record.Start, size = record.Size;
  // From the cylinder's start: a logical partition's boot record goes
  // there.
  m_written.emplace_back(start - record.Offset, start + size - 1);
  std::vector<uint8_t> copy;
  JRV_STATUS rc = PartitionRequest(*entry, &copy);
  if (rc != JRV_OK) return rc;
  const t_Layout* layout = EngineSettings::GetLayout();
  const uint32_t policy = layout ? layout->flagBits(LF_CHECK_FS_POLICY, 3) : 2;
  const PlannedCopyOptions options{.fixAndCopy = policy == 1 || policy == 2};
  rc = CPartitionCopy(m_host, *m_computer)
           .CopyPlanned(m_target, source, start, size,
                        reinterpret_cast<const _COPY_INFO*>(copy.data()),
                        static_cast<uint32_t>(copy.size()), options, from, to);
  if (rc != JRV_OK) return rc;
  CPartition* created = m_target->GetPartByAddress(start);
  if (!created || created->IsFreeSpace() || created->GetStart() != start) return JRV_E_INTERNAL;
  entry->createdHandle = HandleOf(created);
  SetMbrAttributes(source, created);
  if (CBaseObj::IsWriteEnable()) m_copied.addToTail(source);
  return JRV_OK;
}

// Steps 15 to 17. The first partition that cannot be copied ends the
// copy: the target then gets its old entries back (RestoreTarget), so
// copying the others would only overwrite more of what it had.
JRV_STATUS DiskCopy::CopyPartitions() {
  const uint32_t count = CopyDisk_GetNumberOfCopiedParts(m_planned);
  const float share = count ? 100.0f / static_cast<float>(count) : 0.0f;
  float position = 0.0f;
  for (uint32_t j = 0; j < m_planned->PartitionsNumber; ++j) {
    if (m_planned->Entry(j).Fre) continue;
    stub1PutStatPercentLimits(position, position);
    const JRV_STATUS rc = CopyOne(j, position, position + share);
    position += share;
    if (rc != JRV_OK) {
      uint64_t tag = 0;
      std::memcpy(&tag, m_planned->Entry(j).Tag, sizeof tag);
      auto* source = static_cast<CPartition*>(ObjectFromHandle(tag));
      logprintfp("Can not copy partition %s. Break.\n",
                 CBaseObj::Valid(source) ? PartitionGetDescription(source) : "");
      return rc;
    }
  }
  return JRV_OK;
}

// Step 18.
void DiskCopy::SaveTestFile() {
  if (!CBaseObj::IsWriteEnable() || !Flag(COPYDISK_TEST_FILE)) return;
  m_request->copyTestFile[sizeof m_request->copyTestFile - 1] = 0;
  CPartition* partition = nullptr;
  if (m_request->copyTestPartitionPresent) {
    JRV_STATUS ignored = JRV_OK;
    partition = FindPartition(m_host, m_request->copyTestPartitionHandle,
                              m_request->copyTestPartitionId, &ignored);
  }
  CDiskFacetFile(m_request->copyTestFile, partition).Save(m_sourceFacet, m_planned, &m_options);
}

// Step 21: a source with a hybrid MBR gives the target one over its
// copies.
JRV_STATUS DiskCopy::RetainTarget() {
  logprintfp("Retain destination disk's partitions.\n");
  JRV_STATUS rc = m_target->Retain(0);
  if (rc == JRV_OK) rc = CTableCommit(*m_target).Commit();
  // CopyDiskEx goes on with a target that cannot keep a hybrid MBR.
  if (rc == JRV_E_CANT_RETAIN && m_entry == CopyEntry::CopyDiskEx) rc = JRV_OK;
  return rc;
}

// Step 22: the source's boot code in the target's first sectors, with the
// target's own table entries and, unless the identity is copied, its own
// disk signature.
JRV_STATUS DiskCopy::CopyFirstTrack() {
  logprintfp("Copy \"first track\" from source to destination disk.\n");
  uint64_t bytes = 0;
  if (m_target->IsMBR() && !m_source->IsMBRAbsent()) {
    bytes = std::min(m_source->GetBootLoaderSize() * m_source->GetSectorSize(),
                     m_target->GetBootLoaderSize() * m_target->GetSectorSize());
  } else if (m_target->IsGPT()) {
    bytes = std::min(m_source->GetSectorSize(), m_target->GetSectorSize());
  }
  CDiskSectors source(m_source);
  CDiskSectors target(m_target);
  const uint32_t rc = FDISK::CopyBootLoader(
      source, target,
      FDISK::BootLoaderCopy{.bytes = bytes, .diskSignature = Flag(COPYDISK_DISK_IDENTITY)});
  return rc == FDISK::FDISK_E_NO_MEMORY ? JRV_E_NO_MEMORY : rc;
}

// Step 23: a target whose MBR names no active partition (or only the
// hidden backup partition) starts the first Windows installation found on
// it that is no recovery environment and has a boot store.
void DiskCopy::RepairActiveFlag() {
  logprintfp("Correct MBR flags according to the partitions content.\n");
  CPartition* active = nullptr;
  if (!ActiveMayMove(m_target, &active)) return;
  NTSearcher searcher(0);
  searcher.SearchForNTs(m_target, NtSearchOptions{.skipAccessCheck = true});
  CPartition* windows = StartableWindows(searcher);
  if (!CBaseObj::Valid(windows) || !windows->IsPrimary()) return;
  ActivateWindows(m_target, windows, active);
}

// Step 25.
void DiskCopy::Correct() {
  logprintfp("Make corrections in registry.\n");
  Reg_Correct_DiskCop(nullptr, m_target, &m_copied);
  if (Flag(COPYDISK_ADD_TO_EFI_MENU)) {
    CDisk* bootDisk = m_source;
    for (auto it = m_copied.begin(); it.isValid(); it++)
      if (it->IsBootable()) {
        bootDisk = it->GetDisk();
        break;
      }
    Bcd_Correct_DiskGptEfiNvramBootAdd(bootDisk, m_target);
  }
  m_target->BootIni_SetCorrect(1);
}

JRV_STATUS DiskCopy::Run() {
  logprintfp("CComputer::%s entry.\n", m_name);
  stub1PutStatPercentLimits(0.0f, 0.0f);
  std::memset(&RWStat, 0, sizeof RWStat);
  m_copied.setNoDelete(true);
  logprintfp("Check and correct parameters.\n");
  JRV_STATUS rc = CopyDisk_CheckParams(m_man, m_request, m_length, &m_source, &m_target);
  if (rc != JRV_OK) return rc;
  rc = CheckLocks();
  if (rc != JRV_OK) return rc;
  if (Flag(COPYDISK_RAW) || m_source->IsEmpty()) {
    logprintfp("Copy whole disk in raw mode.\n");
    return CDiskCopy::CopyRaw(m_source, m_target,
                              RawDiskCopyOptions{.copyIdentity = Flag(COPYDISK_DISK_IDENTITY),
                                                 .noBootFixups = Flag(COPYDISK_NO_BOOT_FIXUPS),
                                                 .addToEfiMenu = Flag(COPYDISK_ADD_TO_EFI_MENU)});
  }
  // The target is emptied before any partition is read: a copy between a
  // container and the disk that holds it is refused first, as the raw
  // copy refuses it; each partition's own guard would come after the
  // emptying.
  rc = CheckCopyVHDToItself(m_source, m_target, CopyGuardOptions{});
  if (rc != JRV_OK) return rc;
  logprintfp("Lock destination disk's partitions.\n");
  if (const JRV_STATUS locked = m_target->Lock(DISKLOCK_WRITE); locked != JRV_OK)
    JrvError(locked, "jrvsdk/stub1/copy", __LINE__);
  // Saved before the geometry changes: the entries' places are read in it.
  rc = SaveTarget();
  InheritGeometry();
  ChooseStyle();
  if (rc == JRV_OK) rc = AskBeforeWiping();
  if (rc == JRV_OK) rc = EmptyTarget();
  if (rc == JRV_OK) rc = Plan();
  if (rc == JRV_OK) rc = CreateExtended();
  if (rc == JRV_OK) rc = CopyPartitions();
  if (rc == JRV_OK) SaveTestFile();
  // A copy that failed part way is no copy: the target gets back what it
  // had rather than a part of the source's partitions.
  if (rc != JRV_OK && m_emptied) RestoreTarget();
  if (rc == JRV_OK && m_source->IsGPT() && m_source->IsRetained()) rc = RetainTarget();
  if (rc == JRV_OK && CBaseObj::IsWriteEnable()) rc = CopyFirstTrack();
  if (rc == JRV_OK && CBaseObj::IsWriteEnable() && m_target->AreMbrSlotsUsed()) RepairActiveFlag();
  if (CBaseObj::Valid(m_target)) {
    logprintfp("Unlock destination disk's partitions.\n");
    m_target->UnLock();
  }
  std::memset(&RWStat, 0, sizeof RWStat);
  if (rc == JRV_OK && CBaseObj::IsWriteEnable() && !m_target->IsEmpty() &&
      !Flag(COPYDISK_NO_BOOT_FIXUPS))
    Correct();
  logprintfp("CComputer::%s return. Return value: 0x%08X\n", m_name, rc);
  return rc;
}

}  // namespace

uint32_t CopyDisk_GetNumberOfCopiedParts(const FDISK::DISK_PARTITIONING_FACET* facet) {
  uint32_t count = 0;
  for (uint32_t i = 0; facet && i < facet->PartitionsNumber; ++i)
    if (!facet->Entry(i).Fre) ++count;
  return count;
}

JRV_STATUS CDiskCopy::CopyEx(ACT_COPY_DISK_IOSTRUCT* request, uint32_t length) {
  if (!request) return JRV_E_BAD_PARAMETER;
  return DiskCopy(m_host, &m_computer, request, length, CopyEntry::CopyDiskEx).Run();
}

namespace {

TargetStyle StyleOf(uint32_t flags) {
  switch (flags & COPY_DISK_STYLE_MASK) {
    case COPY_DISK_STYLE_MBR:
      return TargetStyle::Mbr;
    case COPY_DISK_STYLE_GPT:
      return TargetStyle::Gpt;
    case COPY_DISK_STYLE_TARGET:
      return TargetStyle::Own;
    default:
      return TargetStyle::Source;
  }
}

// The copy-disk request a `_COPY_INFO` for a whole disk stands for: every
// partition of the source in disk order (the logical ones in place of
// their extended partition), each resizable one allowed to change size.
JRV_STATUS DiskRequestOf(ICopyHost& host, const _COPY_INFO& info, std::vector<uint8_t>* out) {
  JRV_STATUS rc = JRV_OK;
  CDisk* source = host.DiskIn(&info, offsetof(_COPY_INFO, sourceHandle), true, &rc);
  if (!source) return rc;
  CDisk* target = host.DiskIn(&info, offsetof(_COPY_INFO, targetHandle), true, &rc);
  if (!target) return rc;
  const uint32_t flags = info.flags;
  // A GPT source's partitions are not planned into an MBR (its entries
  // hold no GUIDs, its sizes end at 2 TiB): refused here, before the
  // target is emptied, so that a refused copy changes nothing.
  const TargetStyle style = StyleOf(flags);
  const bool toMbr = style == TargetStyle::Mbr || (style == TargetStyle::Own && !target->IsGPT());
  if (source->IsGPT() && toMbr) return JRV_E_NOT_IMPLEMENTED;
  std::vector<CPartition*> parts;
  for (CPartition* p = source->GetFirstPartitionEx(); p; p = source->GetNextPartitionEx(p))
    if (!p->IsFreeSpace() && !p->IsExtended()) parts.push_back(p);
  out->assign(sizeof(ACT_COPY_DISK_IOSTRUCT) + parts.size() * sizeof(COPY_PARTITION_INFO), 0);
  auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(out->data());
  r->sourceHandle = HandleOf(source);
  r->targetHandle = HandleOf(target);
  r->NewStart = info.position;
  r->NewSize = info.size;
  uint16_t diskFlags = 0;
  if (flags & COPY_RESIZE) diskFlags |= COPYDISK_RESIZE_PROPORTIONALY;
  if (flags & COPY_SURFACE_TEST) diskFlags |= COPYDISK_SURFACE_TEST;
  if (flags & COPY_VERIFY) diskFlags |= COPYDISK_VERIFY;
  if (flags & COPY_DISK_RAW) diskFlags |= COPYDISK_RAW;
  if (flags & COPY_DISK_KEEP_LAYOUT) diskFlags |= COPYDISK_KEEP_LAYOUT;
  if (flags & COPY_NO_BOOT_FIX) diskFlags |= COPYDISK_NO_BOOT_FIXUPS;
  if (flags & COPY_DISK_IDENTITY) diskFlags |= COPYDISK_DISK_IDENTITY;
  if (flags & COPY_VOLUME_GUID) diskFlags |= COPYDISK_VOLUME_IDENTITY;
  if (flags & COPY_DISK_ADD_EFI_BOOT) diskFlags |= COPYDISK_ADD_TO_EFI_MENU;
  // Proportional resizing and kept positions exclude each other; the
  // positions win, as nothing may move then.
  if (diskFlags & COPYDISK_KEEP_LAYOUT) diskFlags &= ~COPYDISK_RESIZE_PROPORTIONALY;
  r->flags = diskFlags;
  r->HBOptions = info.hotMode;
  r->tempDrive = static_cast<char>(info.tempLetter);
  r->partitionsNumber = static_cast<uint32_t>(parts.size());
  for (uint32_t i = 0; i < parts.size(); ++i) {
    COPY_PARTITION_INFO* e = CopyDiskEntry(r, i);
    e->sourceHandle = HandleOf(parts[i]);
    uint16_t f = 0;
    if (!(diskFlags & COPYDISK_KEEP_LAYOUT) && parts[i]->IsResizeEnable()) f |= COPYPART_RESIZE;
    if (flags & COPY_ONE_TO_ONE) f |= COPYPART_ONE_TO_ONE;
    if (flags & COPY_USE_VSS) f |= COPYPART_USE_VSS;
    e->flags = f;
  }
  return JRV_OK;
}

}  // namespace

JRV_STATUS CDiskCopy::Copy(const void* request, uint32_t length) {
  if (!request) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_COPY_INFO)) return JRV_E_PARAM_TOO_SMALL;
  _COPY_INFO info;
  std::memcpy(&info, request, sizeof info);
  // The lists the request names lie inside it: each partition copy reads
  // them from its own copy of these bytes.
  const uint64_t lists =
      uint64_t{info.excludeMasksLength} + info.excludeWritersLength + info.fileMasksLength;
  if (sizeof(_COPY_INFO) + lists > length) return JRV_E_PARAM_TOO_SMALL;
  std::vector<uint8_t> block;
  JRV_STATUS rc = DiskRequestOf(m_host, info, &block);
  if (rc != JRV_OK) return rc;
  auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
  // A source without partitions goes sector for sector.
  if (r->partitionsNumber == 0) {
    CDisk* source = static_cast<CDisk*>(ObjectFromHandle(r->sourceHandle));
    CDisk* target = static_cast<CDisk*>(ObjectFromHandle(r->targetHandle));
    logprintfp("CComputer::CopyDisk entry.\n");
    logprintfp("Copy whole disk in raw mode.\n");
    rc = CopyRaw(source, target,
                 RawDiskCopyOptions{.copyIdentity = (info.flags & COPY_DISK_IDENTITY) != 0,
                                    .noBootFixups = (info.flags & COPY_NO_BOOT_FIX) != 0,
                                    .addToEfiMenu = (info.flags & COPY_DISK_ADD_EFI_BOOT) != 0});
    logprintfp("CComputer::CopyDisk return. Return value: 0x%08X\n", rc);
    return rc;
  }
  return DiskCopy(m_host, &m_computer, r, static_cast<uint32_t>(block.size()), CopyEntry::CopyDisk,
                  CopyDiskCaller{.style = StyleOf(info.flags),
                                 .request = static_cast<const uint8_t*>(request),
                                 .length = length})
      .Run();
}
