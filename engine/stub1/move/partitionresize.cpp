// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionResize: resizing a partition together with its file system.
//
// Crash invariant: the file system never extends past its table entry.
// The entry grows before the file system grows and shrinks only after the
// file system shrank; when the file-system step fails after the entry grew,
// the entry goes back to its old size, unless the volume may have grown
// before the failure (its header written, or a flush failed, which does
// not tell whether the header reached the disk): the entry then keeps the
// size that holds the volume at either size. A volume whose check finds damage is
// left as it is: the check's result is the result. With a restart saver
// (the partition's entry is out of the table, a move holds it) the record
// says "resizing, to this size" before the file system changes and
// "resized, the entry is still to be written" after it, so that the work
// after a restart finishes the resize and writes the entry.
#include "engine/stub1/move/partitionresize.h"

#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/omvl_fsctl.h"
#include "compat/omvl/omvl_volume.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/items.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partlog.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/model/volume/leakedclusters.h"
#include "engine/stub1/move/partitionentrymove.h"
#include "engine/stub1/winrecords/ntsearch.h"

namespace {

constexpr char kResizeSource[] = "jrv/jrvsdk/stub1/part";

// What the file system is given less than its partition: NTFS keeps its
// backup boot sector in the partition's last sector, HFS+ its alternate
// header 1024 bytes before the end.
uint64_t ResizeFsMargin(uint32_t fsType, uint32_t sectorSize) {
  if (fsType == FS_NTFS) return 1;
  if (fsType == FS_HFSPLUS) {
    if (sectorSize == 0) return 2;
    return sectorSize <= 1024 ? 1024 / sectorSize : 1;
  }
  return 0;
}

// The record before the library resizes: the volume where it lies now,
// and the size it is being given.
uint32_t RecordResizing(CJrvRestartSaver* saver, CPartition* part, uint64_t oldSize,
                        uint64_t newSize, ResizeOptionTestSurface testSurface) {
  OperationInfo info{};
  if (saver->GetOperationInfo(&info) != 0) info = OperationInfo{};
  info.kind = OPERATION_RESIZE;
  info.before = RestartDescriptor(part);
  info.before.lastSector = part->GetStart() + oldSize - 1;
  info.after = OperationPartition{};
  info.after.firstSector = newSize;
  reinterpret_cast<uint8_t*>(&info)[kResizeSurfaceTestAt] =
      testSurface == ResizeOptionTestSurface::Yes ? 1 : 0;
  uint32_t st = saver->SetOperationInfo(&info);
  if (st == 0) st = saver->Start();
  return st;
}

// The record after the library: the entry to write is the volume's new
// extent, or, when the resize failed, the one it had.
void RecordResized(CJrvRestartSaver* saver, uint64_t newSize, bool done) {
  OperationInfo info{};
  if (saver->GetOperationInfo(&info) == 0) {
    info.kind = OPERATION_TABLE;
    info.after = info.before;
    if (done) info.after.lastSector = info.before.firstSector + newSize - 1;
    saver->SetOperationInfo(&info);
  }
  saver->Stop();
}

}  // namespace

JRV_STATUS CPartitionResize::ByAppleIoctl(uint64_t, ResizeOptionOpenProgress) {
  // The live resize asks the platform to resize a mounted HFS+ volume; no
  // platform here mounts HFS+, so the probe above never lets it run.
  return JRV_E_NOT_SUPPORTED;
}

JRV_STATUS CPartitionResize::ByVds(uint64_t) { return JRV_E_NOT_SUPPORTED; }
JRV_STATUS CPartitionResize::ByIoctl(uint64_t) { return JRV_E_NOT_SUPPORTED; }

JRV_STATUS CPartitionResize::Run(uint64_t newSize, CJrvRestartSaver* saver,
                                 ResizeOptionTestSurface testSurface,
                                 ResizeOptionChangeRegistry changeRegistry,
                                 ResizeOptionOpenProgress openProgress, ResizeOptionHotResize hot) {
  if (m_part.IsRestartRequiredForDynamic()) return JRV_E_RESTART_NEEDED;
  CDisk* disk = m_part.GetDisk();
  if (!CDisk::Valid(disk)) return JRV_E_DISK_NOT_VALID;
  if (saver && hot == ResizeOptionHotResize::LiveOnly) {
    PartLog("Cannot use hot resize, while restart saver is using.\n");
    JrvError(JRV_E_BAD_PARAMETER, kResizeSource, 7007);
    return JRV_E_BAD_PARAMETER;
  }
  const uint64_t maxFs = m_part.GetMaxFSSize(false);
  if (newSize > maxFs) newSize = maxFs;
  const uint64_t minSize = m_part.GetMinSize(nullptr, 0);
  if (newSize < minSize) newSize = minSize;
  const uint64_t oldStart = m_part.GetStart();
  const uint64_t oldSize = m_part.GetSize();
  const uint64_t margin = ResizeFsMargin(m_part.GetFSType(), m_part.GetSectorSize());
  const uint64_t newFsSize = newSize > margin ? newSize - margin : newSize;
  if (m_part.GetFSSize() == newFsSize && m_part.GetSize() == newSize) return JRV_OK;

  const bool live = hot != ResizeOptionHotResize::OfflineOnly && !saver;
  const bool byApple = live && m_part.IsResizeAvailableByAppleIOCTL(newSize);
  const bool byIoctl = live && m_part.IsResizeAvailableByIOCTL(newSize);
  const bool byVds = live && m_part.IsResizeAvailableByVDS(newSize);
  const bool byOmvl =
      hot != ResizeOptionHotResize::LiveOnly && m_part.IsResizeAvailableByOMVL(newSize);
  if (hot == ResizeOptionHotResize::LiveOnly && !byApple && !byIoctl && !byVds) {
    PartLog("Hot resize operation is not available.\n");
    return JRV_E_NOT_SUPPORTED;
  }
  if (!byApple && !byIoctl && !byVds && !byOmvl) {
    PartLog("Resize operation is not available.\n");
    JrvError(JRV_E_NOT_SUPPORTED, kResizeSource, 7076);
    return JRV_E_NOT_SUPPORTED;
  }
  JRV_STATUS rc = JRV_E_NOT_SUPPORTED;
  bool done = false;
  if (byApple) done = (rc = ByAppleIoctl(newSize, openProgress)) == JRV_OK;
  if (!done && byIoctl) done = (rc = ByIoctl(newSize)) == JRV_OK;
  if (!done && byVds) done = (rc = ByVds(newSize)) == JRV_OK;
  if (!done && byOmvl)
    done = (rc = ByOmvl(newSize, newFsSize, saver, testSurface, openProgress)) == JRV_OK;
  if (!done) {
    PartLog("Failed to resize partition with any method.\n");
    JrvError(rc, kResizeSource, 7108);
    return rc;
  }
  if (CBaseObj::IsWriteEnable() && changeRegistry == ResizeOptionChangeRegistry::Yes)
    m_part.Reg_Correct_PartMovRsz(oldStart * m_part.GetSectorSize(),
                                  oldSize * m_part.GetSectorSize());
  return rc;
}

JRV_STATUS CPartitionResize::ByOmvl(uint64_t newSize, uint64_t newFsSize, CJrvRestartSaver* saver,
                                    ResizeOptionTestSurface testSurface,
                                    ResizeOptionOpenProgress openProgress) {
  JRV_STATUS rc = m_part.LockToWriteEx();
  if (rc != JRV_OK) {
    JrvError(rc, kResizeSource, 6708);
    return rc;
  }
  // A damaged volume is never resized: the check's finding is the answer.
  // One that an interrupted resize left marked (HFS+, or FAT cut while it
  // grew or changed type) is the exception: what the cut left is the
  // resize's own to mend, and the resize refuses any other damage before
  // it writes.
  // An NTFS volume whose only finding is clusters no file owns has them
  // freed first (a file write cut short: a Windows record corrected when
  // the power went, or an NTFS shrink cut between a move's record and the
  // bitmap).
  rc = CheckFSFreeingLeakedClusters(&m_part);
  if (rc != JRV_OK && (m_part.IsHFS() || m_part.IsFAT()) && m_part.IsResizeInterruptedNoted()) {
    logprintf(
        "CPartition::ResizeByOMVL: the volume was left by an interrupted resize; the resize "
        "mends it (0x%08X from the check).\n",
        rc);
    rc = JRV_OK;
  }
  bool mayHaveGrown = false;
  if (rc == JRV_OK) {
    const uint64_t oldSize = m_part.GetSize();
    const uint64_t oldFsSize = m_part.GetFSSize();
    const bool fsGrows = newFsSize > oldFsSize;
    const bool entryGrows = newSize > oldSize;
    if (entryGrows) {
      rc = CPartitionEntryMove(m_part).Resize(newSize);
      if (rc == JRV_OK) newSize = m_part.GetSize();
      // The disk may give the entry less than was asked (the next
      // partition, the end of the disk): the file system then grows only
      // as far as the entry reaches.
      const uint64_t margin = ResizeFsMargin(m_part.GetFSType(), m_part.GetSectorSize());
      const uint64_t room = newSize > margin ? newSize - margin : newSize;
      if (rc == JRV_OK && newFsSize > room) newFsSize = room;
    }
    // A file system counts its size in clusters: one within a cluster of
    // the new size, inside the new entry, has it already (a resize cut off
    // between the file system and its entry, done again).
    const uint64_t cluster = m_part.GetClusterSize() ? m_part.GetClusterSize() : 1;
    const uint64_t apart = oldFsSize > newFsSize ? oldFsSize - newFsSize : newFsSize - oldFsSize;
    const bool fsAtSize = apart < cluster && oldFsSize <= newSize;
    if (rc == JRV_OK && !fsAtSize) {
      if (m_part.IsFAT16() || m_part.GetFSType() == FS_FAT12) {
        if (CPartition::IsConvertToFat32Required(newFsSize, m_part.CachedInfo().ClusterSize,
                                                 m_part.GetSectorSize()))
          m_part.SetCachedFsType(FS_FAT32);
      } else if (m_part.IsFAT32() && m_part.IsConvertToFat16Required(newFsSize)) {
        m_part.SetCachedFsType(FS_FAT16);
      }
      m_part.UpdateCachedSize(newSize, oldSize);
      BreakGuard guard;
      // Without the record on the disk the file system is not touched.
      if (saver && CBaseObj::IsWriteEnable()) {
        if (const uint32_t st = RecordResizing(saver, &m_part, oldSize, newSize, testSurface))
          rc = MapOMVLError(st);
      }
      if (rc == JRV_OK) {
        rc =
            FileSystemByOmvl(newFsSize, OmvlOptions{.withSaver = saver != nullptr, .grow = fsGrows},
                             testSurface, openProgress, &mayHaveGrown);
        // Such a grow leaves the volume at its old or its new size: the
        // entry to write is the one that holds both.
        if (saver && CBaseObj::IsWriteEnable())
          RecordResized(saver, newSize, rc == JRV_OK || mayHaveGrown);
      }
      if (rc == JRV_OK && !entryGrows) rc = CPartitionEntryMove(m_part).Resize(newSize);
      if (rc == JRV_OK) rc = m_part.NotifyChanged();
      // A Linux boot loader finds its files by block: the disk is marked
      // so that the loader is corrected after the move of its volume.
      if (rc == JRV_OK && CBaseObj::IsWriteEnable() && m_part.IsExtFS())
        if (CDisk* disk = m_part.GetDisk()) disk->LinuxBoot_SetCorrect(1);
    } else if (rc == JRV_OK && newSize < oldSize) {
      // The file system already has its new size: only the entry follows
      // it down. An NTFS shrink that a failed write stopped after its cut
      // (the boot sectors name the new size) left $Bitmap and $BadClus
      // still fitted to the old size, which no check of ours counts as
      // damage; asked the same size again, the library fits them.
      if (m_part.IsNTFS())
        rc = FileSystemByOmvl(newFsSize, OmvlOptions{.withSaver = saver != nullptr, .grow = false},
                              testSurface, openProgress);
      if (rc == JRV_OK) rc = CPartitionEntryMove(m_part).Resize(newSize);
      if (rc == JRV_OK) rc = m_part.NotifyChanged();
    }
    if (rc != JRV_OK && entryGrows && mayHaveGrown) {
      logprintf(
          "CPartition::ResizeByOMVL: the grow failed where the volume may have grown (0x%08X); "
          "the entry keeps its new size, which holds the volume at either size.\n",
          rc);
    } else if (rc != JRV_OK && entryGrows) {
      PartLog("CPartition::Resize: return partition fdisk size back.\n");
      CPartitionEntryMove(m_part).Resize(oldSize);
    }
    if (rc == JRV_OK && !m_part.IsDynamic()) {
      m_part.GetInfo(nullptr);
      // A FAT16 volume that grew into FAT32 (or back) takes its type byte;
      // a table that could not take it fails the resize rather than leave
      // the old type on the disk behind a success.
      const JRV_STATUS typed = m_part.CorrectPartIDByFSType();
      if (typed != JRV_E_NOT_SUPPORTED) rc = typed;
    }
    if (rc != JRV_OK && !mayHaveGrown) {
      // The model follows what is on the disk again.
      m_part.SetCachedSize(m_part.GetSize());
    }
  }
  m_part.UnLockEx();
  return rc;
}

namespace {

// The size a mounted volume has now, as its file system counts it; 0 when
// it does not say.
uint64_t ResizedVolumeBytes(OMVL::COMVL* volume) {
  uint64_t total = 0;
  uint32_t clusterSize = 0;
  if (volume->GetVolumeInfo(nullptr, &total, &clusterSize, nullptr, 0, nullptr, 0) != 0) return 0;
  return total * clusterSize;
}

}  // namespace

JRV_STATUS CPartitionResize::FileSystemByOmvl(uint64_t newFsSize, const OmvlOptions& options,
                                              ResizeOptionTestSurface testSurface,
                                              ResizeOptionOpenProgress openProgress,
                                              bool* mayHaveGrown) {
  if (mayHaveGrown) *mayHaveGrown = false;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  dprms_ params{};
  m_part.GetDisk()->GetDiskParams(&params);
  bool readsLarger = false;
  JRV_STATUS rc = m_part.LockToWriteEx();
  if (rc != JRV_OK) {
    JrvError(rc, kResizeSource, 6141);
    return rc;
  }
  std::unique_ptr<OMVLBasicMessagesHandler> handler(new (std::nothrow) OMVLBasicMessagesHandler(
      openProgress == ResizeOptionOpenProgress::Yes ? 0 : -1, false, 0.0f, 100.0f));
  if (!handler) {
    m_part.UnLockEx();
    return JRV_E_NO_MEMORY;
  }
  handler->Init(nullptr, true, nullptr, nullptr);
  {
    BreakGuard guard;
    OMVL::COMVL* volume = m_part.GetVolumeOMVL(0);
    if (!volume) {
      rc = m_part.GetLastError();
      if (rc == JRV_OK) rc = JRV_E_CANT_INIT_VOLUME_OMVL;
    } else {
      const uint64_t bytes = newFsSize * m_part.GetSectorSize();
      const uint64_t msg = reinterpret_cast<uintptr_t>(static_cast<OMVL::IMessage*>(handler.get()));
      uint32_t lib = 0;
      if (options.grow) {
        const uint64_t before = ResizedVolumeBytes(volume);
        omvl::FsctlGrow r{};
        r.newSize = bytes;
        r.handler = msg;
        r.flags = testSurface == ResizeOptionTestSurface::Yes ? omvl::FSCTL_GROW_TEST_SURFACE : 0;
        lib = volume->FsIoControl(OMVL::FSCTL_GROW, &r, sizeof r, nullptr, 0, nullptr);
        // A grow is made by one header write; what fails after it (the
        // tidying, the flush that follows) may leave the volume at its new
        // size, or, where a failed flush lost the header, at its old one:
        // the failure stands, and the caller keeps the entry at the size
        // that holds either.
        const uint64_t after = lib ? ResizedVolumeBytes(volume) : 0;
        readsLarger = lib && before && after > before;
        if (readsLarger)
          logprintf(
              "CPartition::ResizeFileSystemByOmvl: the volume reads %llu bytes, but the grow "
              "failed after its header (0x%08X).\n",
              static_cast<unsigned long long>(after), lib);
      } else {
        omvl::FsctlShrink r{};
        r.handler = msg;
        r.flags = options.withSaver ? 0 : omvl::FSCTL_SHRINK_NO_SAVER;
        r.newSize = bytes;
        lib = volume->FsIoControl(OMVL::FSCTL_SHRINK, &r, sizeof r, nullptr, 0, nullptr);
      }
      rc = MapOMVLError(lib);
      m_part.ReleaseVolumeOMVL();
    }
  }
  // What the volume wrote as it closed is durable before the step counts
  // as done; a flush that failed on the way fails this one too (the disk
  // layer keeps the failure).
  const JRV_STATUS flushed = BIO_FlushDisk(&params);
  if (rc == JRV_OK) rc = flushed;
  if (mayHaveGrown)
    *mayHaveGrown = options.grow && rc != JRV_OK && (readsLarger || flushed != JRV_OK);
  m_part.UnLockEx();
  return rc;
}
