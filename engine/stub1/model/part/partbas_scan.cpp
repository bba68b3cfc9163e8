// SPDX-License-Identifier: GPL-2.0-or-later
// CBasicVolume::CScanSector: whether a file system of a lost partition
// starts at a candidate sector of a free block. A window over the disk is
// slid to the candidate and the file-system library is asked to mount what
// lies there, read-only; what it recognises is measured into the candidate
// record. Nothing is written.
#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/omvl_volume.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/rwblocks/floatrwblock.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/services/fscodemap.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace {

constexpr uint32_t kMsgCannotUndelete = 1077;
constexpr uint32_t kFsctlFsSize = 12;  // the file system's size in blocks of the window
// The library's answer that it knows no file system of the asked kinds.
constexpr uint32_t kLibUnknownFs = 0xA0000106;
constexpr uint32_t kLibFat12 = 0x200, kLibFat16 = 0x4, kLibFat32 = 0x8, kLibNtfs = 0x2,
                   kLibExt = 0x40, kLibHfs = 0x20, kLibXfs = 0x2000;
constexpr uint16_t kHfsPlusSig = 0x2B48, kHfsxSig = 0x5848;  // "H+", "HX" as little-endian words
constexpr uint32_t kLabelBytes = 518, kLabelChars = 258;

// Format-types bits of the record and the library's type bits they ask for.
struct KindBits {
  int formatBit;
  uint32_t library;
};
constexpr KindBits kKinds[] = {
    {0, kLibFat16 | kLibFat12},
    {1, kLibFat32},
    {3, kLibNtfs},
    {4, kLibExt},
    {7, kLibExt},
    {10, kLibExt},
    {5, 0x80},
    {6, 0x80},
    {9, kLibHfs},
    {11, 0x10},
    {12, 0x1000},
    {13, kLibXfs},
};
constexpr int kFormatNtfs = 3, kFormatHfs = 9;

bool Asked(const _PARTITION_INFO* r, int bit) { return (uint64_t(r->formatTypes) >> bit) & 1; }

uint32_t LibraryMask(const _PARTITION_INFO* r) {
  uint32_t mask = 0;
  for (const KindBits& k : kKinds)
    if (Asked(r, k.formatBit)) mask |= k.library;
  return mask;
}

// The Ext kind the library found must be the one asked for.
bool ExtKindAsked(const _PARTITION_INFO* r, int32_t type) {
  switch (type) {
    case FS_EXT2:
      return Asked(r, 4);
    case FS_EXT3:
      return Asked(r, 7);
    case FS_EXT4:
      return Asked(r, 10);
    default:
      return false;
  }
}

}  // namespace

CBasicVolume::CScanSector::~CScanSector() {
  delete m_volume;
  if (m_window) m_window->Destroy();
}

JRV_STATUS CBasicVolume::CScanSector::Initialize(CPartition* freeBlock, int mbrCheck) {
  if (!CPartition::Valid(freeBlock)) return JRV_E_BAD_PARAMETER;
  if (!freeBlock->IsFreeSpace()) return JRV_E_UNKNOWN_FS_TYPE;
  return Open(freeBlock, mbrCheck);
}

JRV_STATUS CBasicVolume::CScanSector::InitializeAnywhere(CPartition* anyPartition) {
  if (!CPartition::Valid(anyPartition)) return JRV_E_BAD_PARAMETER;
  m_quiet = true;
  return Open(anyPartition, 0);
}

JRV_STATUS CBasicVolume::CScanSector::Open(CPartition* partition, int mbrCheck) {
  m_memory = OMVL_GetMemoryManager();
  m_strings = OMVL_GetStringsService();
  m_time = OMVL_GetTimeService();
  m_part = partition;
  m_mbrCheck = mbrCheck;
  m_volume = new (m_memory) OMVL::COMVL(m_memory);
  if (!m_volume) return JRV_E_NO_MEMORY;
  m_window = new (std::nothrow) CFloatRWBlock(true);
  if (!m_window) return JRV_E_NO_MEMORY;
  return m_window->Create(partition);
}

uint64_t CBasicVolume::CScanSector::FileSystemSize(uint64_t totalClusters, uint32_t clusterBytes,
                                                   uint32_t sectorSize) {
  uint64_t blocks = 0;
  const uint32_t blockSize = m_window->GetBlockSize();
  if (m_volume->FsIoControl(kFsctlFsSize, nullptr, 0, &blocks, sizeof blocks, nullptr) == 0 &&
      blockSize >= sectorSize)
    return blocks * (blockSize / sectorSize);
  // FAT and NTFS count their sectors in the boot sector; the clusters
  // leave out the reserved sectors and tables in front of them, and a
  // partition cut to the clusters would cut the volume.
  if (const uint64_t sectors = BootSectorSize(sectorSize)) return sectors;
  return totalClusters * (clusterBytes / sectorSize);
}

uint64_t CBasicVolume::CScanSector::BootSectorSize(uint32_t sectorSize) {
  const uint32_t kind = m_foundKind;
  if (kind != kLibFat12 && kind != kLibFat16 && kind != kLibFat32 && kind != kLibNtfs) return 0;
  std::unique_ptr<uint8_t[]> boot(new (std::nothrow) uint8_t[sectorSize]);
  const uint32_t saved = m_window->GetBlockSize();
  m_window->SetBlockSize(sectorSize);
  const bool read = boot && m_window->ReadBlocks(0, boot.get(), 1) == 0;
  m_window->SetBlockSize(saved);
  if (!read || sectorSize < 512) return 0;
  const uint64_t bytesPerSector = le::u16(boot.get() + 11);
  uint64_t sectors = 0;
  if (kind == kLibNtfs) {
    sectors = le::u64(boot.get() + 40);
  } else {
    sectors = le::u16(boot.get() + 19);
    if (sectors == 0) sectors = le::u32(boot.get() + 32);
  }
  if (bytesPerSector == 0 || bytesPerSector % 512 != 0 || sectors > (1ull << 48)) return 0;
  return sectors * bytesPerSector / sectorSize;
}

// The alternate volume header lies two sectors before the end of the
// volume, which may reach up to a cluster past the blocks the file system
// counts: the volume ends where it is found.
uint64_t CBasicVolume::CScanSector::FindHfsAlternateHeader(const _PARTITION_INFO* r,
                                                           uint64_t fsSize) {
  const uint32_t ss = uint32_t(r->sectorSize);
  const uint32_t saved = m_window->GetBlockSize();
  m_window->SetBlockSize(ss);
  std::unique_ptr<uint8_t[]> sector(new (std::nothrow) uint8_t[ss]);
  uint64_t found = 0;
  const uint64_t limit = fsSize + uint32_t(r->ClusterSize);
  for (uint64_t p = fsSize >= 2 ? fsSize - 2 : 0; sector && p + 2 < limit && !found; p += 2) {
    if (m_window->ReadBlocks(p, sector.get(), 1) != 0) continue;
    const uint16_t sig = le::u16(sector.get());
    if (sig == kHfsPlusSig || sig == kHfsxSig) found = p + 2;
  }
  m_window->SetBlockSize(saved);
  return found;
}

bool CBasicVolume::CScanSector::operator()(_PARTITION_INFO* r) {
  if (!r || !m_volume || !m_window) return false;
  r->maxSize = uint64_t(r->Size);
  r->minSize = uint64_t(r->Size);
  r->PartMbrType = 4;
  const uint32_t mask = LibraryMask(r);
  if (mask == 0) return false;
  m_window->ChangeStart(r->NewStart);

  // A volume object mounts one volume at a time.
  m_volume->Dtor();
  uint32_t found = 0;
  const uint32_t init = m_volume->Init(m_strings, m_window, mask, m_time, &found, 0, nullptr);
  if (init != 0) {
    if (init != kLibUnknownFs && !m_quiet) {
      const int32_t code = FsCodeMap::ConvertOmvlFsType(found, 1);
      const char* name = getFTypeName(uint32_t(code < 0 ? 0xFF : code));
      logprintf("\n");
      logprintf(getMessage(kMsgCannotUndelete), name, static_cast<unsigned long long>(r->NewStart),
                init);
      logprintf("\n");
      CStub1Teletype(0, kMsgCannotUndelete, name, static_cast<unsigned long long>(r->NewStart),
                     init);
    }
    return false;
  }
  // The library names what it mounted whatever it was asked: a kind the
  // candidate did not ask for is no find.
  if ((found & mask) == 0) return false;
  m_foundKind = found;

  const bool narrow = found == kLibFat12 || found == kLibFat16 || found == kLibFat32 ||
                      found == kLibExt || found == kLibXfs;
  uint64_t freeClusters = 0, totalClusters = 0;
  uint32_t clusterBytes = 0;
  uint8_t label[kLabelBytes] = {};
  if (m_volume->GetVolumeInfo(&freeClusters, &totalClusters, &clusterBytes, nullptr, narrow ? 1 : 2,
                              label, kLabelChars) != 0)
    return false;
  const uint32_t ss = uint32_t(r->sectorSize);
  if (ss == 0 || clusterBytes < ss || freeClusters > totalClusters) return false;

  int32_t type = FsCodeMap::ConvertOmvlFsType(found, 1);
  if (found == kLibExt) {
    type = FsCodeMap::GetOmvlFsType(m_volume, kLibExt);
    if (!ExtKindAsked(r, type)) return false;
  }
  if (type < 0) return false;

  uint64_t state = uint64_t(r->stateFlags);
  state |= uint64_t(PINFO_FORMATTED) | uint64_t(PINFO_SUPPORTED);
  state &= ~PINFO_HIDDEN;
  r->FSType = static_cast<uint8_t>(type);
  r->ClusterSize = clusterBytes / ss;
  r->UsedSize = (totalClusters - freeClusters) * (clusterBytes / ss);
  std::memset(r->VolumeLabel, 0, sizeof r->VolumeLabel);
  m_part->ConvertOmvlLabel(static_cast<uint8_t>(type), r->VolumeLabel, label);

  // A logical partition's file system starts one track into a cylinder,
  // behind its extended boot record.
  bool primary = m_part->IsPrimary();
  CDisk* disk = m_part->GetDisk();
  if (m_mbrCheck && disk && disk->IsMBR()) {
    const uint64_t c = disk->GetCylinderSize();
    const uint64_t s = disk->GetTrackSize();
    const uint64_t start = r->NewStart;
    if (!primary || (c && start == start / c * c + s && start > c)) primary = false;
  }
  state = primary ? state | PINFO_PRIMARY : state & ~PINFO_PRIMARY;
  r->stateFlags = state;

  const uint64_t fsSize = FileSystemSize(totalClusters, clusterBytes, ss);
  r->fsSize = fsSize;
  r->Size = fsSize;
  r->maxSize = fsSize;
  if (Asked(r, kFormatNtfs) && found == kLibNtfs) {
    // The backup boot sector lies behind the file system.
    r->Size = fsSize + 1;
    r->maxSize = fsSize + 1;
  }
  if (Asked(r, kFormatHfs) && found == kLibHfs) {
    if (const uint64_t end = FindHfsAlternateHeader(r, fsSize)) {
      r->Size = end;
      r->maxSize = end;
    }
  }
  m_volume->Dtor();
  return true;
}
