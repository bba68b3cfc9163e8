// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the sizes the model caches and the smallest and largest sizes
// a partition and its file system may take.
#include "compat/omvl/omvl_fs.h"
#include "engine/base/errmap.h"
#include "engine/platform/hfs/corestorage.h"
#include "engine/platform/hfs/resizehfs.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/fscodemap.h"

namespace {

// Works out how small and how large a partition and its file system may become, and which resize,
// move and FAT conversions are open to it. Sizes are mostly in sectors and come from the cached
// record and the file system's own record, with zero usually meaning unknown and leading to a
// fallback. GetMinSize and the GetMaxFSSize pair feed the limits that GetInfo stores. GetMinSize
// first asks IsResizeEnable, which in turn tries the separate resize methods.
constexpr uint64_t kLimitAllOnes = ~0ull;
constexpr uint64_t kHfsMarginCap = 0xFA00000;  // 250 MiB
constexpr uint64_t kFatClusterLimit = 0x0FFFFFF6;
constexpr uint64_t kNtfsClusterLimit = 0xFFFCD000;
constexpr uint64_t kFat32SizeLimit = 0x800000000ull;  // 32 GiB
constexpr uint32_t kMinSizeProbeSpan = 0xA00000;      // 10 MiB
// Room a CoreStorage stack keeps beyond what its volume holds (sectors).
constexpr uint64_t kCoreStorageSlack = 0x200000;

// Rounds down: 8 and 12 both give 3, and 0 and 1 give 0.
uint32_t Log2(uint32_t n) {
  uint32_t k = 0;
  while (n > 1) {
    n >>= 1;
    ++k;
  }
  return k;
}

}  // namespace

uint64_t CPartition::GetUsedSize() {
  if (IsExtended() || !IsFormatted()) return 0;
  // A nonzero figure in the file system's record wins over the cached one, since zero there means
  // nothing was measured.
  if (m_fileSystem && static_cast<uint64_t>(m_fileSystem->Record().UsedSize) != 0)
    return m_fileSystem->Record().UsedSize;
  return m_info.UsedSize;
}

uint64_t CPartition::GetFSSize() {
  const uint64_t size = m_info.fsSize;
  return size ? size : GetSize();
}

void CPartition::SetVolumeSize(const uint64_t& size) { m_info.Size = size; }

void CPartition::SetVolumeFSSize(const uint64_t& size) { m_info.fsSize = size; }

// Stored in the file system's record, where GetVolumeUsedSize reads it. With no file system the
// value is dropped.
void CPartition::SetVolumeUsedSize(const uint64_t& size) {
  if (m_fileSystem) m_fileSystem->Record().UsedSize = size;
}

uint64_t CPartition::GetVolumeUsedSize() {
  return m_fileSystem ? static_cast<uint64_t>(m_fileSystem->Record().UsedSize) : 0;
}

void CPartition::UpdateCachedSize(uint64_t newSize, uint64_t oldSize) {
  m_info.Size = newSize;
  // The maximum is raised to the old size but never lowered, so a partition that shrank may be
  // grown back. Going from 1000 to 600 sectors with a maximum of 800 sets the maximum to 1000.
  if (static_cast<uint64_t>(m_info.maxSize) < oldSize) m_info.maxSize = oldSize;
  if (m_fileSystem) {
    m_fileSystem->Record().Size = newSize;
    m_fileSystem->Record().FSType = m_info.FSType;
  }
}

// The result never exceeds the present size, and a partition that cannot be resized reports that
// size as its minimum. disk may be another disk whose rules are to apply; if it is not valid, the
// partition's own is used.
uint64_t CPartition::GetMinSize(CDisk* disk, int align) {
  const uint64_t size = GetSize();
  if (!IsResizeEnable()) return size;
  CDisk* own = GetDisk();
  if (!CDisk::Valid(disk)) disk = own;
  if (!disk) return size;
  const uint64_t minimal = disk->GetMinimalPartitionSize();
  uint64_t result = 0;
  if (IsFreeSpace()) {
    result = minimal;
  } else {
    if (IsHFS()) {
      uint64_t bytes = 0;
      if (BIO_ResizeHFS_QueryShrink(m_mountPath, IsSystem() ? 0 : 1, &bytes) == 0) {
        // One percent is added to what the shrink query reports, up to 250 MiB: 10 GiB gets about
        // 102 MiB more, 50 GiB gets the full 250 MiB.
        uint64_t margin = bytes / 100;
        if (margin > kHfsMarginCap) margin = kHfsMarginCap;
        result = (bytes + margin) / GetSectorSize();
      }
    }
    if (result == 0) {
      // Falls from the best figure to the weakest: the measured minimum, the cached minimum, the
      // used size, then the disk's minimal partition size. All ones is what GetInfo stores as used
      // size for an extended partition, so it counts as unknown.
      result = m_fsMinSize ? m_fsMinSize : uint64_t(m_info.minSize);
      if (result == 0) result = m_info.UsedSize;
      if (result == 0 || result == kLimitAllOnes) result = minimal;
    }
    // Aligned, the smallest partition ends where the disk lets a partition
    // end; where that is below what the file system needs (a neighbour
    // right after an end off the grid), the file system's need stands.
    if (align) {
      // Turns the size into an inclusive end, corrects it, and turns it back: start 2048 and 1000
      // sectors end at 3047, and if that is corrected to 4095 the size becomes 2048.
      const uint64_t aligned = CorrectNewEnd(GetStart() + result - 1, 0) - GetStart() + 1;
      if (aligned > result) result = aligned;
    }
  }
  const uint64_t cylinder = disk->GetCylinderSize();
  // Rounds up to whole cylinders: with 16065 sectors per cylinder, 20000 becomes 32130. The test
  // for zero prevents a division by zero.
  if (align && cylinder) result = (result + cylinder - 1) / cylinder * cylinder;
  const uint64_t track = m_diskParams.sectorsPerTrack;
  // A partition that is not primary needs one track more, and so does a primary free block that
  // comes first on the disk.
  if (!IsPrimary() && result >= track) result += track;
  if (IsPrimary() && IsFreeSpace() && own && own->GetFirstPartition() == this && result >= track)
    result += track;
  const uint64_t minFs = GetMinFSSize(disk);
  if (result < minFs) result = minFs;
  // Done last, so the present size wins even over the file system minimum applied just before.
  if (result > size) result = size;
  return result;
}

// Zero in the cached field means no such figure is known; the unaligned minimum is used instead.
uint64_t CPartition::GetMinSizeWithSaveFS() {
  const uint64_t keep = m_info.minSizeKeepingFs;
  return keep ? keep : GetMinSize(nullptr, 0);
}

uint64_t CPartition::GetMaxSize() {
  return IsResizeEnable() ? uint64_t(m_info.maxSize) : GetSize();
}

// Keeps a cluster at 64 KiB at most: 128 sectors of 512 bytes or 16 of 4096. Sizes under 512 would
// give zero units and are answered with 128 to avoid dividing by zero.
uint32_t CPartition::GetMaxSectorsPerCluster(uint32_t sectorSize) {
  const uint32_t units = sectorSize / 512;
  return units ? 128 / units : 128;
}

uint64_t CPartition::GetMaxFSSize(int formatted, uint8_t fsType, uint32_t sectorsPerCluster,
                                  uint32_t sectorSize) {
  // Shifting by the logarithm multiplies by the cluster size, which holds only for a power of two.
  if (fsType == FS_NTFS) return kNtfsClusterLimit << Log2(sectorsPerCluster);
  if (formatted && (fsType == FS_FAT16 || fsType == FS_FAT12 || fsType == FS_FAT32)) {
    const uint64_t limit = kFatClusterLimit * GetMaxSectorsPerCluster(sectorSize);
    // FAT keeps its sector count in 32 bits, so the cluster limit is cut to that. With 512-byte
    // sectors the product is far above it; with 4096-byte sectors it is 0xFFFFFF60 and stands.
    return limit > 0xFFFFFFFFull ? 0xFFFFFFFFull : limit;
  }
  return kLimitAllOnes;
}

uint64_t CPartition::GetMaxFSSize(bool fat32Limit) {
  const uint64_t limit =
      GetMaxFSSize(IsFormatted(), GetFSType(), m_info.ClusterSize, GetSectorSize());
  const t_Layout* layout = EngineSettings::GetLayout();
  if (layout && layout->flag(LF_FAT32_OVER_32GB)) return limit;
  // fat32Limit matters for an unformatted partition only; a formatted one is judged by its real
  // file system.
  const bool fat = IsFormatted() ? IsFAT() : fat32Limit;
  if (!fat) return limit;
  const uint64_t cap = kFat32SizeLimit / GetSectorSize();
  if (limit <= cap) return limit;
  // With 512-byte sectors the 32 GiB cap is 67108864 sectors. A volume already larger keeps its
  // own size as the limit, so its present state stays within range.
  return GetVolumeSize() > cap ? GetVolumeSize() : cap;
}

uint64_t CPartition::GetMinFSSize(CDisk* disk) {
  uint64_t result = 0;
  const uint32_t sectorSize = m_info.sectorSize;
  const uint32_t cluster = m_info.ClusterSize;
  if (sectorSize && cluster) {
    // FAT32 is measured as FAT16, so its minimum is that of the smaller format;
    // IsConvertToFat16Required tells when a new size calls for that change.
    const uint32_t fsType = GetFSType() == FS_FAT32 ? uint32_t{FS_FAT16} : GetFSType();
    const int32_t libType = FsCodeMap::ConvertOmvlFsType(fsType, 0);
    if (libType != -1) {
      uint64_t out = 0;
      // The probe describes a 10 MiB volume in clusters: 512-byte sectors and 8 per cluster give
      // 2560.
      const uint32_t clusters = kMinSizeProbeSpan / sectorSize / cluster;
      if (MapOMVLError(OMVL::GetFsMinSize(static_cast<uint32_t>(libType),
                                          static_cast<uint16_t>(sectorSize), sectorSize * cluster,
                                          clusters, 0, 1, &out)) == JRV_OK)
        result = out;
    }
  }
  if (!CDisk::Valid(disk)) disk = GetDisk();
  // Also covers the cases where the library was not asked or failed and result is still 0.
  if (disk && result < disk->GetMinimalPartitionSize()) result = disk->GetMinimalPartitionSize();
  return result;
}

uint32_t CPartition::GetClusterSize() {
  const uint32_t cluster = m_info.ClusterSize;
  // The file system's record is consulted only when the cached value is missing and the partition
  // can be written to.
  if (cluster == 0 && m_fileSystem && IsWriteEnable()) return m_fileSystem->Record().ClusterSize;
  return cluster;
}

uint64_t CPartition::GetMaxFileSizeBytes() {
  // One 512-byte sector short of 4 GiB for FAT32 and of 2 GiB for the other FAT types.
  if (IsFAT()) return IsFAT32() ? 0xFFFFFE00ull : 0x7FFFFE00ull;
  return kLimitAllOnes;
}

bool CPartition::IsResizeEnable() {
  if (IsFreeSpace()) return true;
  // A size of 0 asks each method whether it can resize at all. The
  // CoreStorage stack is not asked: its own limits decide its resize.
  const uint64_t any = 0;
  return IsResizeAvailableByIOCTL(any) || IsResizeAvailableByVDS(any) ||
         IsResizeAvailableByAppleIOCTL(any) || IsResizeAvailableByOMVL(any);
}

// Conditions common to the resize methods below; each of them calls this first and then adds its
// own.
bool CPartition::IsResizeAvailableInGeneral() {
  if (IsFreeSpace()) return true;
  if (IsOEM() || IsGptProtective() || IsMsr() || IsAppleBoot()) return false;
  return !IsWarmlixUsing(nullptr, nullptr);
}

// The requested size is ignored, as the answer depends on the partition's state and file system
// alone. The root file system is refused at the end.
bool CPartition::IsResizeAvailableByOMVL(const uint64_t&) {
  if (!IsResizeAvailableInGeneral()) return false;
  if (!IsFormatted() && !IsExtended()) return false;
  const t_Layout* layout = EngineSettings::GetLayout();
  if (IsOther() && !(layout && layout->flag(LF_RESIZE_UNSUPPORTED))) return false;
  if (IsProtectedByBitlocker()) return false;
  switch (GetFSType()) {
    case FS_FAT16:
    case FS_FAT12:
    case FS_FAT32:
    case FS_NTFS:
    case FS_EXT2:
    case FS_LSWAP:
    case FS_LSWAP2:
    case FS_EXT3:
    case FS_BACKUP_KIST:
    case FS_HFSPLUS:
    case FS_EXT4:
      break;
    default:
      return false;
  }
  return !IsSystem();
}

bool CPartition::IsResizeAvailableByAppleIOCTL(const uint64_t& size) {
  if (!IsResizeAvailableInGeneral() || IsOther() || !IsHFS() || !IsMounted(0) ||
      IsExcludedFromCommit() || !(IsFormatted() || IsExtended()))
    return false;
  if (size == 0) return true;
  const uint32_t ss = GetSectorSize();
  // A sector above 4096 bytes would make 4096 / ss zero, and the remainder below would then divide
  // by zero.
  if (ss == 0 || ss > 4096) return false;
  // The new size must be a multiple of 4 KiB, which is 8 sectors of 512 bytes.
  return size % (4096 / ss) == 0;
}

bool CPartition::IsMoveEnable() {
  if (IsFreeSpace() || IsGptProtective()) return false;
  const t_Layout* layout = EngineSettings::GetLayout();
  if (IsOther() && !(layout && layout->flag(LF_MOVE_UNSUPPORTED))) return false;
  // On GPT disks IsMsr covers EFI partitions too. Such a partition may move only if the nearest
  // partition before it that is not free is an Apple boot or HFS one.
  if (IsMsr()) {
    CDisk* disk = GetDisk();
    CPartition* prev = disk ? disk->GetPrevNotFreePartition(this) : nullptr;
    if (!prev || !(prev->IsAppleBoot() || prev->IsHFS())) return false;
  }
  // An OEM partition may move only on a plain GPT disk: not retained and not dynamic.
  if (IsOEM() && !(IsGPT() && !IsRetained() && !IsDynamic())) return false;
  if (IsWarmlixUsing(nullptr, nullptr)) return false;
  if (IsProtectedByBitlocker()) return false;
  return true;
}

// Finds how far the logical volume can shrink and takes that amount off the physical volume.
// Whenever a piece of information is missing, the present size is returned, meaning no shrink.
uint64_t CPartition::GetCoreStoragePhysicalVolumeMinSize() {
  const uint64_t size = GetSize();
  if (!IsCoreStoragePhysicalVolume()) return size;
  CComputer* computer = GetComputer();
  CPartition* logical = nullptr;
  if (!computer || !computer->CheckCoreStoragePhysicalVolumeHostsSimpleGroup(this, &logical) ||
      !logical)
    return size;
  const char* uuid = logical->GetCoreStorageVolumeUuid();
  if (uuid[0] == '\0') return size;
  const uint32_t sectorSize = GetSectorSize();
  if (sectorSize == 0) return size;
  uint64_t need = 0;
  uint64_t bytes = 0;
  if (BIO_CoreStorage_QueryShrink(uuid, &bytes) == 0) {
    need = bytes / sectorSize;
  } else {
    // Where no volume service measures the stack, what the logical
    // volume's own file system holds (as the model read it) is the least
    // the stack must keep.
    const uint32_t lvSector = logical->GetSectorSize() ? logical->GetSectorSize() : sectorSize;
    const uint64_t used = logical->GetUsedSize();
    if (used == 0) return size;
    // Converts between sector sizes: 1000 sectors of 4096 bytes are 8000 of 512.
    need = used * lvSector / sectorSize;
  }
  const uint64_t lvSize = logical->GetSize();
  // The slack is added only if it leaves something to shrink. With equal sector sizes, a need of
  // 4000000 in a logical volume of 10000000 becomes 6097152, so 3902848 can go and a physical
  // volume of 10500000 may drop to 6597152.
  if (need + kCoreStorageSlack < lvSize) need += kCoreStorageSlack;
  // Signed, so a need above the logical volume's size shows up as negative and the present size is
  // kept.
  const int64_t shrink = static_cast<int64_t>(lvSize - need);
  if (shrink > 0 && static_cast<uint64_t>(shrink) < size)
    return size - static_cast<uint64_t>(shrink);
  return size;
}

bool CPartition::IsResizeAvailableByAppleDiskManagment(const uint64_t&) {
  if (!IsResizeAvailableInGeneral() || !IsCoreStoragePhysicalVolume() || IsExcludedFromCommit())
    return false;
  CComputer* computer = GetComputer();
  return computer && computer->CheckCoreStoragePhysicalVolumeHostsSimpleGroup(this, nullptr);
}

bool CPartition::IsConvertToFat16Required(uint64_t newSize) {
  return IsFAT32() && newSize < GetMinSizeWithSaveFS();
}

// Under 2 GiB the change is not needed, from 4 GiB it is. Between them it depends on the cluster:
// 3 GiB with 64 sectors of 512 bytes per cluster requires FAT32, with the maximum of 128 it does
// not.
bool CPartition::IsConvertToFat32Required(uint64_t newSize, uint32_t sectorsPerCluster,
                                          uint32_t sectorSize) {
  const uint64_t bytes = newSize * sectorSize;
  if (bytes < (1ull << 31)) return false;
  if (bytes >= (1ull << 32)) return true;
  return sectorsPerCluster != GetMaxSectorsPerCluster(sectorSize);
}
