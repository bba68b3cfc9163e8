// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: restoring a partition archive through the file-system
// library, which mounts the archived file system and writes it onto the
// partition file by file or as a whole (onto a partition of another size).
#include <memory>
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/cprw.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/omvl/msghandler_nonutf8.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/restorerules.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/restart/restorerecord.h"
#include "engine/stub1/services/progressstub1.h"
#include "polder/imghdr.h"

namespace {

constexpr uint32_t kOpRestoreOmvl = 272;
constexpr uint32_t kCopyModeVirtualDisk = 2, kCopyModePlain = 0;
// The library shrinks the archived volume onto a smaller target on the
// way; onto a target as large or larger it copies as it would without.
constexpr uint32_t kCopyModeResize = 0x8;
constexpr char kCopyFsKind = 2;

struct LibraryVolumeDeleter {
  void operator()(OMVL::COMVL* volume) const { delete volume; }
};
struct ArchiveBlockDeleter {
  void operator()(FDISK::CVolumeRWBlock* block) const { block->Destroy(); }
};

// The archive opened as a block device for the time of the copy.
struct OpenedArchive {
  explicit OpenedArchive(CArchive* arc) : arc(arc) {
    rc = arc->Open(1, 1);
    if (rc != JRV_OK) return;
    opened = true;
    FDISK::CVolumeRWBlock* made = nullptr;
    rc = arc->CreateRWBlock(&made);
    block.reset(made);
    if (rc == JRV_OK && !block) rc = JRV_E_INTERNAL;
  }
  ~OpenedArchive() {
    block.reset();
    if (opened) arc->Close(0);
  }
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

  CArchive* arc;
  bool opened = false;
  JRV_STATUS rc = JRV_OK;
  std::unique_ptr<FDISK::CVolumeRWBlock, ArchiveBlockDeleter> block;
};

uint64_t ArchiveGuid(CArchive* arc, const _GET_ARCHIVE_INFO& info) {
  const polder::IMGHDR* header = arc->GetHeader();
  return header ? header->Guid() : (uint64_t{info.guidHigh} << 32) | uint32_t{info.guidLow};
}

// A restore that stopped after its first write leaves its restart record.
void LogStoppedMidway(uint64_t start, uint32_t disk, JRV_STATUS rc) {
  logprintf(
      "The restore onto the partition at %llu of disk %u stopped midway (0x%08X); the disk "
      "keeps its restart record until the restore is run again.\n",
      static_cast<unsigned long long>(start), disk, rc);
}

}  // namespace

JRV_STATUS CPartition::VolumeBlockError() {
  const JRV_STATUS last = GetLastError();
  if (last) errprintf("jrvsdk/stub1/arc", __LINE__, last, "no volume block");
  return last ? last : JRV_E_INTERNAL;
}

JRV_STATUS CPartition::ArcRestoreOmvl(CArchive* arc, ArcLibraryCopy copy, float low, float high) {
  stub1PutStatPercentLimits(low, low);
  if (!arc) return JRV_E_BAD_PARAMETER;
  if (arc->UseNoRWBlockAllowFile()) return JRV_E_NO_RANDOM_ACCESS;
  CDisk* disk = GetDisk();
  if (!disk || !disk->Valid()) return JRV_E_DISK_NOT_VALID;
  _GET_ARCHIVE_INFO info{};
  if (JRV_STATUS rc = arc->GetInfo(&info, 1)) return rc;
  return copy == ArcLibraryCopy::fileByFile ? ArcRestoreOmvlFiles(arc, info, low, high)
                                            : ArcRestoreOmvlFs(arc, info, low, high);
}

JRV_STATUS CPartition::ArcRestoreOmvlFiles(CArchive* arc, const _GET_ARCHIVE_INFO& info, float low,
                                           float high) {
  _PARTITION_INFO archived = info.source.part;
  if (!IsWriteEnable()) return Format(&archived, 0, FormatOptions{});
  if (JRV_STATUS rc = LockToWrite(WriteLock::Plain)) return rc;
  JRV_STATUS rc = JRV_OK;
  {
    CRestoreRecord record;
    OpenedArchive source(arc);
    rc = source.rc;
    stub1PutStatPercentLimits(low, high);
    if (rc == JRV_OK && !GetStubMan()) rc = VolumeBlockError();
    OMVLNonUTF8MessagesHandler handler(OMVL_GetStringsService(), 2);
    if (rc == JRV_OK && handler.Init(nullptr, true, nullptr, nullptr) != 0) rc = JRV_E_NO_MEMORY;
    OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
    std::unique_ptr<OMVL::COMVL, LibraryVolumeDeleter> volume;
    if (rc == JRV_OK) {
      volume.reset(new (mm) OMVL::COMVL(mm));
      if (!volume) rc = JRV_E_NO_MEMORY;
    }
    if (rc == JRV_OK)
      rc = MapOMVLError(volume->Init(OMVL_GetStringsService(), source.block.get(), 0xFFFFFFFF,
                                     OMVL_GetTimeService(), nullptr, 0, nullptr));
    OMVL::CRWBlock* target = rc == JRV_OK ? GetVolumeRWBlock(0) : nullptr;
    if (rc == JRV_OK && !target) rc = VolumeBlockError();
    // The copy formats the target first: from its first write on, a cut
    // leaves neither the old volume nor the archived one, and only this
    // restore run again to its end takes the mark away.
    if (rc == JRV_OK) rc = record.Start(this, ArchiveGuid(arc, info));
    if (rc == JRV_OK) {
      BreakGuard guard;
      cp_rw_options options{};
      options.flags = 1;
      rc = MapOMVLError(cprw(volume.get(), target, &handler, &options,
                             static_cast<uint16_t>(GetDisk()->GetTrackSize()),
                             static_cast<uint16_t>(GetDisk()->GetHeads()),
                             static_cast<uint32_t>(GetRelativeSector())));
    }
    if (target) ReleaseVolumeRWBlock();
    volume.reset();
    if (rc == JRV_OK) rc = ClearNtfsJournal();
    // The NTFS boot code only suits an NTFS volume: on another file system
    // it would overwrite that file system's boot sector.
    if (rc == JRV_OK && archived.FSType == restorerules::kFsNtfs) rc = UpdateNtfsBoot(1);
    stub1PutStatPercentLimits(high, high);
    if (rc == JRV_OK) rc = OldExcludesCompatibility_ArcExcludeFiles(arc);
    if (rc == JRV_OK) rc = record.Stop();
    if (rc != JRV_OK && record.IsStarted()) LogStoppedMidway(GetStart(), GetDiskNumber(), rc);
  }
  UnLock();
  return rc;
}

JRV_STATUS CPartition::ArcRestoreOmvlFs(CArchive* arc, const _GET_ARCHIVE_INFO& info, float low,
                                        float high) {
  _PARTITION_INFO archived = info.source.part;
  if (archived.sectorSize != GetSectorSize()) return JRV_E_BAD_SECTOR_SIZE;
  if (!IsWriteEnable())
    if (JRV_STATUS rc = Format(&archived, 0, FormatOptions{})) return rc;
  OpenedArchive source(arc);
  if (source.rc != JRV_OK) return source.rc;
  uint64_t minimum = 0, second = 0;
  if (arc->GetPartMinSize(&minimum, &second) && GetSize() < minimum) return JRV_E_NO_DISK_SPACE;
  if (!IsWriteEnable()) return JRV_OK;

  if (JRV_STATUS rc = LockToWrite(WriteLock::Plain)) return rc;
  stub1PutStatPercentLimits(low, high);
  JRV_STATUS rc = JRV_OK;
  {
    OMVLBasicMessagesHandler handler(0, false, low, high);
    if (handler.Init(&RWStat, true, nullptr, nullptr) != 0) rc = JRV_E_NO_MEMORY;
    OMVL::CRWBlock* target = rc == JRV_OK ? GetVolumeRWBlock(0) : nullptr;
    if (rc == JRV_OK && !target) rc = VolumeBlockError();
    // The target is marked unfinished before the copy's first write, as
    // the block restore marks it: a cut copy leaves a volume that is
    // neither the old one nor the archived one, and only this restore run
    // again to its end takes the mark away.
    CRestoreRecord record;
    if (rc == JRV_OK) rc = record.Start(this, ArchiveGuid(arc, info));
    if (rc == JRV_OK) {
      BreakGuard guard;
      CDisk* disk = GetDisk();
      const auto drive = static_cast<uint8_t>(0x80 + disk->GetDiskNumber());
      RWStat = rwstat_{};
      RWStat.readDrive = RWStat.writeDrive = drive;
      RWStat.tag = kOpRestoreOmvl;
      RWStat.totalBytes = uint64_t{archived.Size} * GetSectorSize();
      // The record keeps 32 bits of the start; the time is only shown.
      RWStat.startTime = static_cast<uint32_t>(GetTime());
      RWStat.flags = static_cast<uint16_t>(RWStat.flags & ~RWSTAT_ATTACH_TO_PROGRESS);
      rc = MapOMVLError(OMVL::ITE_CopyFs(
          source.block.get(), OMVL_GetMemoryManager(), OMVL_GetStringsService(),
          OMVL_GetTimeService(), target, nullptr,
          (IsVHD() ? kCopyModeVirtualDisk : kCopyModePlain) | kCopyModeResize, &handler,
          disk->IsAsyncReasonable(nullptr) ? OMVL_GetThreadService() : nullptr, kCopyFsKind,
          nullptr, nullptr));
      rc = arc->DamageVerdict(rc);
    }
    if (target) ReleaseVolumeRWBlock();
    if (rc == JRV_OK) rc = ClearNtfsJournal();
    if (rc == JRV_OK && restorerules::NtfsBootCodeFits(archived)) rc = UpdateNtfsBoot(1);
    stub1PutStatPercentLimits(high, high);
    if (rc == JRV_OK) rc = OldExcludesCompatibility_ArcExcludeFiles(arc);
    if (rc == JRV_OK) rc = record.Stop();
    if (rc != JRV_OK && record.IsStarted()) LogStoppedMidway(GetStart(), GetDiskNumber(), rc);
    UnLock();
  }
  return rc;
}
