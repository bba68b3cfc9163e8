// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: reading the file-system facts of the volume from the
// file-system library, and sector access relative to the partition.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/errmap.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/fscodemap.h"

namespace {

// Kinds as the library numbers them, compared with m_omvlFsKind. They are not the FS_ codes kept
// in m_info.FSType; FsCodeMap translates between the two.
constexpr uint32_t kLibHfs = 0x20;
constexpr uint32_t kLibFat32 = 0x8;
constexpr uint32_t kLibNtfs = 0x2;
constexpr uint32_t kFsctlFsSize = 12;
constexpr uint64_t kHfsReserveCap = 0xFA00000;  // 250 MiB

// Figures from one GetVolumeInfo call. The two counts are in clusters, so they must be multiplied
// by the sectors per cluster before they go into m_info.
struct VolumeFacts {
  uint64_t freeClusters = 0;
  uint64_t totalClusters = 0;
  uint32_t clusterBytes = 0;
  uint8_t serial[16] = {};
};

}  // namespace

// Opens the block and then the volume, reads the library's figures, converts them to sectors and
// stores them in the partition and its m_info. A readable volume is marked formatted, an unknown
// one is marked unformatted and still returns JRV_OK, and a damaged one is recorded by
// MarkDamagedFileSystem and returns its error. Once the opening has been tried, each exit goes
// through ReleaseAfterRead.
JRV_STATUS CPartition::InitFileSystemData() {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_DISK_NOT_VALID;
  const uint32_t ss = GetSectorSize();
  JRV_STATUS rc = JRV_OK;
  OMVL::COMVL* volume = nullptr;
  OMVL::CRWBlock* block = GetVolumeRWBlock(VOLACC_READ_ONLY | VOLACC_PLAIN);
  if (block) {
    // Set before the volume is opened, so the size is known even when no file system is found.
    // 1000 blocks of 4096 bytes are 8000 sectors of 512.
    SetVolumeSize(block->GetNumberOfBlocks() * block->GetBlockSize() / ss);
    volume = GetVolumeOMVL(VOLACC_READ_ONLY);
    if (!volume) rc = m_lastError ? m_lastError : JRV_E_UNKNOWN_FS_TYPE;
    if (!volume && (rc == OMVL::OMVL_E_DAMAGED_FS || rc == OMVL::OMVL_E_VOLUME_TRUNCATED)) {
      MarkDamagedFileSystem(block);
      return ReleaseAfterRead(nullptr, block, rc);
    }
  } else {
    rc = m_lastError;
  }

  VolumeFacts f;
  uint64_t minimum = 0, minimumKeepingFs = 0;
  if (rc == JRV_OK) {
    rc = MapOMVLError(volume->GetVolumeInfo(&f.freeClusters, &f.totalClusters, &f.clusterBytes,
                                            f.serial, 2, nullptr, 0));
  }
  // A cluster smaller than a sector would make perCluster 0, and more free clusters than there are
  // in total would wrap the unsigned subtraction into a huge used size.
  if (rc == JRV_OK && (f.clusterBytes < ss || f.freeClusters > f.totalClusters)) {
    // A volume whose own figures do not hold together is not trusted for
    // sizes: it is treated as one the library cannot read.
    rc = JRV_E_UNKNOWN_FS_TYPE;
  }
  if (rc == JRV_OK) {
    if (m_omvlFsKind == kLibNtfs) m_ntfsVersion = GetOmvlNtfsVersion(volume);
    const uint64_t perCluster = f.clusterBytes / ss;
    // With 4096-byte clusters and 512-byte sectors perCluster is 8, so 1000 clusters with 400 free
    // give 4800 used sectors.
    SetVolumeUsedSize((f.totalClusters - f.freeClusters) * perCluster);
    uint64_t fsBlocks = 0;
    // The library answers in blocks of the block object, hence the factor to sectors. If it does
    // not answer, the cluster total stands in.
    if (volume->FsIoControl(kFsctlFsSize, nullptr, 0, &fsBlocks, sizeof fsBlocks, nullptr) == 0)
      SetVolumeFSSize(fsBlocks * (block->GetBlockSize() / ss));
    else
      SetVolumeFSSize(f.totalClusters * perCluster);

    // For a BitLocker volume the library is not asked for a minimum. It is the used size when the
    // volume is unlocked and has a name, and otherwise stays 0.
    if (IsProtectedByBitlocker()) {
      if (IsBitlockerUnlocked() && GetVolumeNameNt()) minimum = GetUsedSize();
    } else {
      const uint32_t zero = 0;
      uint64_t bytes = 0;
      if (volume->FsIoControl(OMVL::FSCTL_MIN_SIZE, &zero, sizeof zero, &bytes, sizeof bytes,
                              nullptr) == 0)
        minimum = bytes / ss;
      if (m_omvlFsKind == kLibHfs) {
        // HFS+ keeps one percent of the volume on top of the minimum: 100 MiB for 10000 MiB, with
        // the cap reached at 25000 MiB. The sum never exceeds the partition's size.
        uint64_t reserve = f.totalClusters * f.clusterBytes / 100;
        if (reserve > kHfsReserveCap) reserve = kHfsReserveCap;
        reserve /= ss;
        minimum = minimum + reserve >= GetSize() ? GetSize() : minimum + reserve;
      } else if (m_omvlFsKind == kLibFat32) {
        // The same query with another input. Its answer is kept only when it is above the plain
        // minimum; otherwise minSizeKeepingFs stays 0.
        const uint32_t keep = 16;
        bytes = 0;
        if (volume->FsIoControl(OMVL::FSCTL_MIN_SIZE, &keep, sizeof keep, &bytes, sizeof bytes,
                                nullptr) == 0 &&
            bytes / ss > minimum)
          minimumKeepingFs = bytes / ss;
      }
    }
  }

  if (rc == JRV_OK) {
    _PARTITION_INFO& r = m_info;
    uint64_t state = r.stateFlags;
    state = (state | PINFO_FORMATTED) & ~PINFO_HIDDEN;
    r.stateFlags = state;
    const int32_t code = FsCodeMap::GetOmvlFsType(volume, m_omvlFsKind);
    // A volume the library reads but the map has no code for is stored as 0xFF, and still counts
    // as formatted.
    r.FSType = static_cast<uint8_t>(code < 0 ? 0xFF : code);
    const uint64_t perCluster = f.clusterBytes / ss;
    r.ClusterSize = static_cast<uint32_t>(perCluster);
    r.UsedSize = (f.totalClusters - f.freeClusters) * perCluster;
    // The minimum must not exceed the volume. The limited value goes into both m_info and
    // m_fsMinSize, which have to agree.
    if (minimum > GetVolumeSize()) minimum = GetVolumeSize();
    r.minSize = minimum;
    m_fsMinSize = minimum;
    r.minSizeKeepingFs = minimumKeepingFs;
    if (m_fileSystem && m_fileSystem->GetPhysicalFileSystem() != m_fileSystem)
      SetPhysicalFileSystem(m_fileSystem);
    std::memcpy(m_serial, f.serial, sizeof m_serial);
    m_serialReceived = 1;
    // The permission belongs to the whole disk and is only ever withdrawn here, so one partition
    // with too little free space is enough. With 255 heads and 63 sectors a cylinder has 16065
    // sectors, which puts the limit at 48195.
    if (f.freeClusters * GetClusterSize() < 3ull * GetCylinderSize())
      disk->SetMbrConversionAllowed(0);
    // Cleared before GetLabel, so that a label read earlier is not taken for the current one.
    m_labelRead = 0;
    GetLabel();
  } else if (rc == JRV_E_UNKNOWN_FS_TYPE) {
    // An unformatted partition is no error.
    m_info.stateFlags = static_cast<uint64_t>(m_info.stateFlags) & ~PINFO_FORMATTED;
    if (m_fileSystem) m_fileSystem->DestroyFileSystem();
    rc = JRV_OK;
  } else {
    // Any other error leaves the type and state flags in m_info as they were.
    return ReleaseAfterRead(volume, block, rc);
  }
  // The flag is tested as well as the pointer, because a volume rejected for its figures is still
  // open here but has just been marked unformatted.
  if (volume && (m_info.stateFlags & PINFO_FORMATTED)) {
    // The format limits of the file system; a failure keeps what there was.
    _PARTITION_INFO copy = m_info;
    uint32_t minCluster = 0, maxCluster = 0, cluster = 0;
    if (GetFormatOmvlSdkParams(static_cast<uint8_t>(m_info.FSType), &minCluster, &maxCluster,
                               &cluster)) {
      copy.minClusterSize = minCluster;
      copy.maxClusterSize = maxCluster;
      m_info.minClusterSize = copy.minClusterSize;
      m_info.maxClusterSize = copy.maxClusterSize;
    }
    if (m_fileSystem) m_fileSystem->SetInfo(&m_info);
  }
  return ReleaseAfterRead(volume, block, rc);
}

// A volume whose signature names a file system that cannot be mounted: it
// is that file system all the same, dirty, with nothing known of its use,
// so that nothing takes it for free space or shrinks it.
void CPartition::MarkDamagedFileSystem(OMVL::CRWBlock* block) {
  uint32_t kind = 0;
  {
    // Only the kind that Init reports is used. Its result is dropped, since this volume has
    // already failed to open, and the probe is gone before the record is changed.
    OMVL::COMVL probe(OMVL_GetMemoryManager());
    probe.Init(OMVL_GetStringsService(), block, 0, OMVL_GetTimeService(), &kind, 0, nullptr);
  }
  const int32_t code = FsCodeMap::ConvertOmvlFsType(kind, 1);
  // Without a matching code, the partition's record stays unchanged.
  if (code < 0) return;
  m_info.FSType = static_cast<uint8_t>(code);
  m_info.stateFlags = static_cast<uint64_t>(m_info.stateFlags) | PINFO_FORMATTED | PINFO_DIRTY;
  // All ones means that the use is unknown. The minimum below is the whole partition, which leaves
  // no room to shrink.
  m_info.UsedSize = ~0ull;
  m_info.minSize = GetSize();
  m_fsMinSize = GetSize();
  m_dirty = 1;
  if (m_fileSystem) {
    m_fileSystem->SetInfo(&m_info);
    m_fileSystem->SetPhysicalFileSystem(m_fileSystem);
    m_fileSystem->Record().minSize = GetSize();
  }
}

// Releases in the reverse of the opening order, skips what is null and hands rc back unchanged, so
// a caller can clean up and return in one statement.
JRV_STATUS CPartition::ReleaseAfterRead(OMVL::COMVL* volume, OMVL::CRWBlock* block, JRV_STATUS rc) {
  if (volume) ReleaseVolumeOMVL();
  if (block) ReleaseVolumeRWBlock();
  return rc;
}

// Takes a sector relative to the partition and adds its start for the disk. The range test
// subtracts instead of adding, so a huge count cannot overflow past it: with 1000 sectors, 10 from
// sector 990 pass and 11 are refused.
JRV_STATUS CPartition::DirectRead(uint64_t sector, uint32_t count, void* buffer) {
  if (sector > GetSize() || count > GetSize() - sector) return JRV_E_OUT_OF_RANGE;
  CDisk* disk = GetDisk();
  if (!disk) return JRV_OK;
  return disk->DirectRead(GetStart() + sector, count, buffer);
}

// The range is checked first, so a bad request fails even while direct writing is off. With
// m_directWrite off, a valid request returns JRV_OK and writes nothing, so that result alone does
// not prove a change on the disk.
JRV_STATUS CPartition::DirectWrite(uint64_t sector, uint32_t count, const void* buffer) {
  if (sector > GetSize() || count > GetSize() - sector) return JRV_E_OUT_OF_RANGE;
  if (!m_directWrite) return JRV_OK;
  if (IsReadOnly()) return JRV_E_PROTECTED;
  if (IsError()) return JRV_E_INCOMPATIBLE_DATA;  // its sectors may be another's
  CDisk* disk = GetDisk();
  if (!disk) return JRV_OK;
  return disk->DirectWrite(GetStart() + sector, count, buffer);
}

// Wipes the places by which a file system is recognised. The result returned is that of the last
// write, the one over the boot sectors.
JRV_STATUS CPartition::ClearBootRecord() {
  if (IsDynamic()) return JRV_E_NOT_IMPLEMENTED;
  // The signatures of the file systems that keep them at sector 16 and
  // 128 go first, the boot sectors last.
  std::vector<uint8_t> zeros(static_cast<size_t>(GetSectorSize()) * 8, 0);
  BreakGuard guard;
  // Sector 128 exists only from a size of 129 sectors on, hence the strict comparison; the same
  // holds for sector 16 below.
  if (GetSize() > 128) DirectWrite(128, 1, zeros.data());
  if (GetSize() > 16) DirectWrite(16, 1, zeros.data());
  // A partition of fewer than 8 sectors is zeroed entirely: with 5 sectors, 5 are written. A
  // request for 8 would fail the range check and write nothing.
  return DirectWrite(0, GetSize() < 8 ? static_cast<uint32_t>(GetSize()) : 8, zeros.data());
}

// Policy 0 skips the check, 1 runs it only when IsFsChkNeeded says so, and other values run it
// each time. Without a layout the policy is 2, so the check runs.
JRV_STATUS CPartition::CheckFS() {
  const t_Layout* layout = EngineSettings::GetLayout();
  const uint32_t policy = layout ? layout->flagBits(LF_CHECK_FS_POLICY, 3) : 2;
  if (policy == 0) return JRV_OK;
  if (policy == 1 && !IsFsChkNeeded()) return JRV_OK;
  return FixFS(FixFsOptions{.automatic = true});
}
