// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskMigration: a disk's system onto another disk that then
// boots from an EFI system partition of its own. The whole-disk copy
// leaves the room of that partition free at the start of the target; the
// partition is made there and formatted FAT32, a hybrid MBR is kept when
// asked, the entries are numbered in disk order and the boot
// configuration follows the new boot mode.
//
// Crash invariant: the copy commits each copied entry after its data
// (CDiskCopy). The EFI system partition's entry reaches the disk only once
// its file system is in place (the format commits it), so a cut leaves
// the copied partitions with no such entry, or with a whole FAT32 volume
// under it.
#include <cstring>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/gpttypes.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/fdisk/items.h"
#include "engine/stub1/copy/copyhost.h"
#include "engine/stub1/copy/diskcopy.h"
#include "engine/stub1/copy/diskmigration.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/fscodemap.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layoutini.h"

namespace {

constexpr uint8_t kFat32LbaType = 0x0C;
constexpr uint32_t kEfiClusterSectors = 2;
constexpr uint32_t kHybridEntries = 4;
constexpr uint32_t kNoTableNumber = 0xFFFFFFFFu;
// A Windows word's version byte above this is one that boots through the
// hybrid MBR's entries.
constexpr uint32_t kOldestHybridWindows = 2;

// The whole-disk copy request of the migration: everything behind the
// target's first EFI-size sectors.
std::vector<uint8_t> CopyRequestOf(const _MIGRATE_DISK_INFO& m, CDisk* target) {
  // A copy request and the first byte of its lists.
  std::vector<uint8_t> block(sizeof(_COPY_INFO) + 1, 0);
  auto* c = reinterpret_cast<_COPY_INFO*>(block.data());
  c->sourceHandle = m.sourceHandle;
  std::memcpy(&c->sourceId, &m.sourceId, sizeof c->sourceId);
  c->targetHandle = m.targetHandle;
  std::memcpy(&c->targetId, &m.targetId, sizeof c->targetId);
  const uint64_t efi = target->GetEFISize();
  c->position = efi;
  // A size of 0 leaves the copy the rest of the disk; a size that would
  // not even hold the EFI partition must not wrap round to a huge one.
  const uint64_t size = m.size;
  c->size = size > efi ? size - efi : 0;
  uint32_t flags = COPY_RESIZE;
  flags |= COPY_DISK_STYLE_GPT;
  const uint8_t o = m.options;
  if (o & MIGRATE_SURFACE_TEST) flags |= COPY_SURFACE_TEST;
  if (o & MIGRATE_VERIFY) flags |= COPY_VERIFY;
  if (o & MIGRATE_NO_FREE_SPACES) flags |= COPY_NO_FREE_SPACES;
  if (o & MIGRATE_DISK_IDENTITY) flags |= COPY_DISK_IDENTITY;
  if (o & MIGRATE_USE_VSS) flags |= COPY_USE_VSS;
  c->flags = flags;
  c->hotMode = m.hotMode;
  c->tempLetter = m.tempLetter;
  return block;
}

// The EFI system partition in the free block the copy left at the start,
// formatted FAT32; its entry is written by the format's commit.
JRV_STATUS MakeEfiPartition(CDisk* target) {
  CPartition* block = target->GetFirstPartition();
  if (!block || !block->IsFreeSpace()) return JRV_E_NO_FREE_SPACE;
  const uint64_t first = target->GetFirstUsableSector();
  if (block->GetEnd() < first) return JRV_E_NO_FREE_SPACE;
  CPartition* efi = nullptr;
  JRV_STATUS rc =
      target->CreatePartition1(kFat32LbaType, first, block->GetEnd() - first + 1, &efi, 1);
  if (rc == JRV_OK && !efi) rc = JRV_E_INTERNAL;
  if (rc != JRV_OK) return rc;
  rc = efi->SetVolumeTypeGUID(&GptType::EfiSystem);
  _PARTITION_INFO info;
  std::memset(&info, 0, sizeof info);
  info.FSType = FS_FAT32;
  info.ClusterSize = kEfiClusterSectors;
  if (rc == JRV_OK) rc = efi->GetFormatInfo(&info);
  if (rc == JRV_OK) rc = efi->Format(&info, FsCodeMap::GetOmvlFsVersion(0), FormatOptions{});
  // The format names the volume by its file system; the entry stays the
  // EFI system partition.
  if (rc == JRV_OK) rc = efi->SetVolumeTypeGUID(&GptType::EfiSystem);
  if (rc == JRV_OK) rc = CTableCommit(*target).Commit();
  return rc;
}

// The hybrid MBR: the first partitions of the disk up to the settings'
// limit, and past it each Windows partition in turn in place of entries 1
// and up (entry 0 stays the EFI system partition's).
JRV_STATUS KeepHybridMbr(CDisk* target) {
  FDISK::RETAIN_DISK record;
  std::memset(&record, 0, sizeof record);
  const t_Layout* settings = EngineSettings::GetLayout();
  uint32_t limit = settings ? settings->retainedMbrPartitions : kHybridEntries;
  if (limit > kHybridEntries) limit = kHybridEntries;
  uint32_t i = 0;
  for (CPartition* p = target->GetFirstNotFreePartitionEx(); p;
       p = target->GetNextNotFreePartitionEx(p), ++i) {
    uint32_t entry = i;
    if (i >= limit) {
      // With one entry or none there is no entry to take turns in.
      if (limit < 2 || !CBaseObj::IsWriteEnable()) continue;
      if ((p->GetWindowsVersionOffline(nullptr) & 0xFF) <= kOldestHybridWindows) continue;
      entry = i % (limit - 1) + 1;
    }
    std::memcpy(&record.PartitionId[entry], p->GetVolumeGUID(), sizeof record.PartitionId[entry]);
  }
  return target->RetainEx(&record, 1);
}

// The entries numbered again in disk order at the commit.
JRV_STATUS Renumber(CDisk* target) {
  for (CPartition* p = target->GetFirstNotFreePartitionEx(); p;
       p = target->GetNextNotFreePartitionEx(p)) {
    const FDISK::PARTITION_INFORMATION_EX* entry = nullptr;
    if (p->GetInfoEx(&entry) != JRV_OK || !entry) continue;
    FDISK::PARTITION_INFORMATION_EX renumbered = *entry;
    renumbered.PartitionNumber = kNoTableNumber;
    p->SetTableEntry(renumbered);
  }
  return CTableCommit(*target).Commit(CommitOptions{.rewriteBootCode = true});
}

}  // namespace

JRV_STATUS CDiskMigration::Run(const void* request, uint32_t length) {
  if (!request) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_MIGRATE_DISK_INFO)) return JRV_E_PARAM_TOO_SMALL;
  _MIGRATE_DISK_INFO m;
  std::memcpy(&m, request, sizeof m);
  JRV_STATUS rc = JRV_OK;
  CDisk* target = m_host.DiskIn(&m, offsetof(_MIGRATE_DISK_INFO, targetHandle), true, &rc);
  if (!target) return rc;
  logprintfp("CComputer::MigrateDisk entry.\n");
  std::vector<uint8_t> copy = CopyRequestOf(m, target);
  rc = CDiskCopy(m_host, m_computer).Copy(copy.data(), static_cast<uint32_t>(copy.size()));
  if (rc == JRV_OK) rc = MakeEfiPartition(target);
  const bool hybrid = (m.options & MIGRATE_HYBRID_MBR) != 0;
  if (rc == JRV_OK && hybrid) rc = KeepHybridMbr(target);
  if (rc == JRV_OK) rc = Renumber(target);
  if (rc == JRV_OK && CBaseObj::IsWriteEnable()) {
    // Their answers change nothing of the migration's result.
    if (!target->IsGPT() || hybrid)
      Bcd_Correct_DiskGptEfiBootMigrateToMbr(target);
    else
      Bcd_Correct_DiskGptEfiBootMigrateToGpt(target);
  }
  target->BootIni_SetCorrect(1);
  logprintfp("CComputer::MigrateDisk return. Return value: 0x%08X\n", rc);
  return rc;
}
