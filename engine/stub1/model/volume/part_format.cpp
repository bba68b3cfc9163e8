// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: formatting through the file-system library: the format
// options per file system, whether the library can format the partition,
// and the format itself.
//
// Invariant: nothing is formatted that the system still has mounted. The
// format runs under the partition's write lock, and a volume that is still
// mounted after the lock (a lock that only counted, or one the platform
// kept in use) is refused before the library is called.
#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/fscodemap.h"
#include "unitext/unitext.h"

namespace {

// Longest label passed on, counted in the units of the target buffer. Both label buffers in
// FormatOmvlSdk have one element more, so index 258 is left for the terminator.
constexpr uint32_t kLabelMax = 258;

}  // namespace

JRV_STATUS CPartition::FormatBuiltIn(uint8_t, uint8_t*, uint32_t, int) {
  return JRV_E_NOT_SUPPORTED;
}

JRV_STATUS CPartition::Format(_PARTITION_INFO*, uint8_t, const FormatOptions&) {
  return JRV_E_NOT_SUPPORTED;
}

// Fills the library's option block for one file system. The untyped options pointer must point to
// an OMVL::OptFormat. The block is zeroed as a whole first, so a field that a case does not set
// reaches the library as 0. A null argument or an invalid disk returns false with the block
// untouched, while a type without a case returns false with it zeroed. FormatOmvlSdk takes that
// false as "not supported" and stops before it locks anything.
bool CPartition::GetFormatOmvlSdkOptions(CPartition* part, uint8_t fsType, void* options,
                                         uint8_t versionClass) {
  if (!part || !options) return false;
  CDisk* disk = part->m_disk;
  if (!CDisk::Valid(disk)) return false;
  auto* o = static_cast<OMVL::OptFormat*>(options);
  std::memset(o, 0, sizeof *o);
  switch (fsType) {
    case FS_FAT16:
    case FS_FAT12:
    case FS_FAT32:
    case FS_NTFS:
      // These values go into the new boot sector: the sectors ahead of the volume and the disk's
      // track and head counts. 0xF8 is the FAT media byte for a fixed disk.
      o->hiddenSectors = static_cast<uint32_t>(part->GetRelativeSector());
      o->sectorsPerTrack = static_cast<uint16_t>(disk->GetTrackSize());
      o->heads = static_cast<uint16_t>(disk->GetHeads());
      o->mediaDescriptor = 0xF8;
      if (fsType == FS_NTFS) {
        // For NTFS, classes 0 and 3 give 61, class 2 gives 60 and other classes leave 0. The FAT
        // kinds differ: only class 3 sets the field, so class 0 means 61 for NTFS but 0 for FAT.
        if (versionClass == 0 || versionClass == 3)
          o->ext[0] = 61;
        else if (versionClass == 2)
          o->ext[0] = 60;
      } else if (versionClass == 3) {
        o->ext[0] = 61;
      }
      return true;
    case FS_EXFAT:
      o->hiddenSectors = static_cast<uint32_t>(part->GetRelativeSector());
      return true;
    case FS_LSWAP:
      // This swap kind passes all ones in place of a sector count, whereas FS_LSWAP2 below keeps
      // the zeroed block.
      o->hiddenSectors = 0xFFFFFFFF;
      return true;
    case FS_EXT3:
      o->ext[0] = 1;
      return true;
    case FS_EXT4:
      o->ext[0] = 1;
      o->ext[1] = 1;
      o->ext[3] = 1;
      o->extValue = 16;
      return true;
    case FS_HFSPLUS:
      o->mediaDescriptor = 1;
      o->ntfsFlag = 0;
      return true;
    case FS_EXT2:
    case FS_LSWAP2:
    case FS_REFS:
      return true;
    default:
      return false;
  }
}

// Asks the library which cluster sizes a format of this volume could use, without writing to the
// disk. The library answers in bytes and the outputs are in sectors: 4096 bytes on 512-byte
// sectors become 8. Each output pointer may be null.
bool CPartition::GetFormatOmvlSdkParams(uint8_t fsType, uint32_t* minCluster, uint32_t* maxCluster,
                                        uint32_t* cluster) {
  OMVL::OptFormat options;
  if (!GetFormatOmvlSdkOptions(this, fsType, &options, 0)) return false;
  const int32_t libType = FsCodeMap::ConvertOmvlFsType(fsType, 0);
  if (libType < 0) return false;
  const uint32_t ss = GetSectorSize();
  OMVL::t_FormatParams params{};
  if (!OMVL::GetFsFormatParameters(static_cast<uint32_t>(libType), GetVolumeSize(),
                                   static_cast<uint16_t>(ss), &options, nullptr, &params))
    return false;
  if (minCluster) *minCluster = params.minClusterSize / ss;
  if (maxCluster) *maxCluster = params.maxClusterSize / ss;
  if (cluster) *cluster = params.clusterSize / ss;
  // The outputs are already filled at this point, so a false result caused by a volume that is too
  // large still leaves values in them.
  return GetVolumeSize() <= GetMaxFSSize(fsType == FS_FAT32);
}

// Checks the arguments, locks the partition, prepares the message handler, block and label, then
// calls the library. From the successful lock on, failures are collected in rc, so that the common
// end releases the block and the lock. The supported flag is written only after the label and disk
// checks; an earlier return leaves it as the caller set it.
JRV_STATUS CPartition::FormatOmvlSdk(uint8_t fsType, uint8_t* label, uint32_t clusterSize,
                                     int quick, bool& supported, uint8_t versionClass) {
  if (fsType == FS_HFSPLUS && (!label || !label[0])) return JRV_E_BAD_LABEL;
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  OMVL::OptFormat options;
  supported = GetFormatOmvlSdkOptions(this, fsType, &options, versionClass);
  if (!supported) return JRV_E_BAD_PARAMETER;
  const int32_t libType = FsCodeMap::ConvertOmvlFsType(fsType, 0);
  // The options exist but the library has no such kind, so the flag set just above is taken back.
  if (libType < 0) {
    supported = false;
    return JRV_E_BAD_PARAMETER;
  }

  JRV_STATUS rc = LockToWrite(WriteLock::Plain);
  if (rc != JRV_OK) {
    JrvError(rc, "jrv/jrvsdk/stub1/part", 13110);
    return rc;
  }
  // A mounted volume is accepted only when it is frozen. Otherwise the lock is given back here,
  // because this return bypasses the common end.
  if (IsMounted(1) && !IsFreezed()) {
    // The lock did not take the volume from the system.
    UnLock();
    return JRV_E_RESTART_NEEDED;
  }

  // The non-throwing form turns a lack of memory into an error code; an exception here would leave
  // the function without UnLock.
  std::unique_ptr<OMVLBasicMessagesHandler> handler(
      new (std::nothrow) OMVLBasicMessagesHandler(0, false, 0.0f, 100.0f));
  OMVL::CRWBlock* block = nullptr;
  if (!handler) {
    rc = JRV_E_NO_MEMORY;
  } else {
    handler->Init(nullptr, true, nullptr, nullptr);
    block = GetVolumeRWBlock(0u);
    // The fallback code keeps rc from staying JRV_OK with a null block, which would let the format
    // go ahead.
    if (!block) rc = m_lastError ? m_lastError : JRV_E_INTERNAL;
  }

  // The label in the form the file system keeps: UTF-16 for the Windows
  // and Apple kinds, bytes for the Linux kinds.
  char16_t wide[kLabelMax + 1] = {};
  char bytes[kLabelMax + 1] = {};
  // Tells the library how to read labelData: 1 goes with bytes, 2 with UTF-16. The two variables
  // must change together.
  uint32_t labelKind = 1;
  const void* labelData = label;
  const char* text = label ? reinterpret_cast<const char*>(label) : "";
  switch (fsType) {
    case FS_FAT16:
    case FS_FAT12:
    case FS_FAT32:
    case FS_NTFS:
    case FS_HFSPLUS:
    case FS_EXFAT:
    case FS_REFS:
      // A conversion failure does not replace an earlier error, so the caller sees the first
      // cause.
      if (utf8stoutf16s(wide, text, kLabelMax) < 0) rc = rc ? rc : JRV_E_BAD_LABEL;
      wide[kLabelMax] = 0;
      labelKind = 2;
      labelData = wide;
      break;
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4:
    case FS_XFS:
      std::strncpy(bytes, text, kLabelMax);
      labelData = bytes;
      break;
    // The swap kinds come here and pass the caller's label pointer on as it is, which may be null.
    default:
      break;
  }

  if (rc == JRV_OK) {
    const uint32_t ss = disk->GetSectorSize();
    // The library takes the cluster size in bytes: 8 sectors of 512 bytes become 4096. The quick
    // flag is passed inverted, so any nonzero value of it gives false.
    rc = MapOMVLError(OMVL::FormatFs(static_cast<uint32_t>(libType), OMVL_GetMemoryManager(),
                                     OMVL_GetStringsService(), block, OMVL_GetTimeService(),
                                     handler.get(), quick == 0, static_cast<uint16_t>(ss),
                                     ss * clusterSize, labelKind, labelData, &options, nullptr));
  }
  // The block is released while the lock is still held. It is null when the handler or the block
  // itself could not be had.
  if (block) ReleaseVolumeRWBlock();
  UnLock();
  return rc;
}
