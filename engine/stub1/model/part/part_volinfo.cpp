// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the cluster geometry of the volume, where a file's data lies
// on it, and leaving a file's content out of the cached used-cluster
// bitmap (so that a copy or backup skips the swap and hibernation files).
//
// The runs of a file come from the file-system library's extent control,
// page by page; a run whose clusters would fall past the bitmap is cut at
// its end, so that damaged extents never reach memory that is not the
// bitmap's.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/omvl/omvl_fsctl.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/base/errmap.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "mirel/errorcodes.h"
#include "unitext/unitext.h"

namespace {

constexpr uint32_t kMsgExcludedFromBitmap = 740;
// The extent answer: its header and ten runs.
constexpr uint32_t kExtentRuns = 10;
constexpr uint32_t kExtentAnswerBytes =
    sizeof(omvl::FsctlExtentsHeader) + kExtentRuns * sizeof(omvl::FsctlExtentRun);
static_assert(kExtentAnswerBytes == 88);
constexpr size_t kMaxPath = 4096;

// The file systems whose geometry the library reads.
bool LibraryReadsGeometry(uint32_t fsType) {
  switch (fsType) {
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32:
    case FS_NTFS:
    case FS_HFSPLUS:
    case FS_EXFAT:
    case FS_REFS:
    case FS_XFS:
      return true;
    default:
      return false;
  }
}

// Clears bits [first, first + count) of a bitmap of `limit` bits; the
// bits of the first and last byte outside the range stay.
void ClearBitRange(uint8_t* bits, uint64_t first, uint64_t count, uint64_t limit) {
  if (first >= limit) return;
  const uint64_t end = first + std::min(count, limit - first);
  uint64_t at = first;
  for (; at < end && at % 8; ++at) bits[at / 8] &= uint8_t(~(1u << (at % 8)));
  if (at + 8 <= end) {
    std::memset(bits + at / 8, 0, (end - at) / 8);
    at += (end - at) / 8 * 8;
  }
  for (; at < end; ++at) bits[at / 8] &= uint8_t(~(1u << (at % 8)));
}

// The path as the library's UTF-16 name; empty when it does not convert.
std::vector<char16_t> Utf16Path(const char* path) {
  std::vector<char16_t> name(kMaxPath, 0);
  if (utf8stoutf16s(name.data(), path, kMaxPath) < 0 || !name[0]) return {};
  return name;
}

// One page of a file's runs from virtual cluster `from`.
struct ExtentPage {
  uint32_t answer = 0;  // the library's answer
  uint32_t start = 0;   // the virtual cluster the first run starts at
  std::vector<omvl::FsctlExtentRun> runs;
};

ExtentPage QueryExtents(OMVL::COMVL* volume, OMVL::CFsObject* file, uint32_t from, uint8_t* answer,
                        uint32_t answerBytes) {
  omvl::FsctlExtentsQuery query{};
  std::memcpy(&query, &file, sizeof file);
  query.firstVcn = from;
  ExtentPage page;
  uint32_t returned = 0;
  page.answer = volume->FsIoControl(OMVL::FSCTL_FIRST_EXTENT, &query, sizeof query, answer,
                                    answerBytes, &returned);
  if ((page.answer != 0 && page.answer != OMVL::OMVL_E_MORE_DATA) ||
      returned < sizeof(omvl::FsctlExtentsHeader))
    return page;
  omvl::FsctlExtentsHeader header;
  std::memcpy(&header, answer, sizeof header);
  page.start = header.startVcn;
  const uint32_t fits = (returned - uint32_t(sizeof header)) / sizeof(omvl::FsctlExtentRun);
  page.runs.resize(std::min<uint32_t>(header.count, fits));
  std::memcpy(page.runs.data(), answer + sizeof header,
              page.runs.size() * sizeof(omvl::FsctlExtentRun));
  return page;
}

// Clears the clusters of an open file from a bitmap of `bitCount` bits.
JRV_STATUS ClearFileRuns(OMVL::COMVL* volume, OMVL::CFsObject* file, uint8_t* bits,
                         uint64_t bitCount) {
  std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[kExtentAnswerBytes]);
  if (!answer) return JRV_E_NO_MEMORY;
  uint32_t from = 0;
  for (;;) {
    const ExtentPage page = QueryExtents(volume, file, from, answer.get(), kExtentAnswerBytes);
    // A file without clusters has nothing in the bitmap.
    if (page.answer == OMVL::OMVL_E_NOT_FOUND) return JRV_OK;
    if (page.answer != 0 && page.answer != OMVL::OMVL_E_MORE_DATA) return MapOMVLError(page.answer);
    uint32_t vcn = page.start;
    for (const omvl::FsctlExtentRun& run : page.runs) {
      const uint32_t next = run.nextVcn;
      // Runs that do not advance: a damaged answer, never looped over.
      if (next <= vcn) return JRV_E_INTERNAL;
      if (uint32_t(run.lcn) != omvl::kExtentSparse)
        ClearBitRange(bits, uint32_t(run.lcn), next - vcn, bitCount);
      vcn = next;
    }
    if (page.answer == 0) return JRV_OK;
    if (page.runs.empty()) return JRV_E_INTERNAL;
    from = vcn;
  }
}

}  // namespace

JRV_STATUS CPartition::GetVolumeInfo(uint32_t& partType, uint64_t& clusterZero,
                                     uint32_t& clusterSize, uint64_t& clusters, uint64_t& used) {
  if (!IsFormatted() || !LibraryReadsGeometry(GetFSType())) {
    _PARTITION_INFO info{};
    // The record is filled whatever the allowed actions of a volume
    // without a known file system answer; only a partition without a
    // disk has none.
    if (JRV_STATUS rc = GetInfo(&info); rc != JRV_OK && !GetDisk()) return rc;
    partType = info.PartMbrType;
    clusterZero = 0;
    used = 0;
    clusters = info.Size;
    const uint32_t perCluster = info.ClusterSize;
    if (perCluster != 0) {
      clusters = uint64_t(info.Size) / perCluster;
      if (uint64_t(info.UsedSize) != UINT64_MAX)
        used = std::min(uint64_t(info.UsedSize) / perCluster, clusters);
    }
    clusterSize = perCluster * GetSectorSize();
    return JRV_OK;
  }
  OMVL::COMVL* volume = GetVolumeOMVL(VOLACC_READ_ONLY);
  if (!volume) return m_lastError;
  uint64_t freeClusters = 0, total = 0;
  uint32_t bytes = 0;
  JRV_STATUS rc =
      MapOMVLError(volume->GetVolumeInfo(&freeClusters, &total, &bytes, nullptr, 0, nullptr, 0));
  if (rc == JRV_OK) {
    clusterSize = bytes;
    clusters = total;
    used = total - std::min(freeClusters, total);
    const uint32_t zero = 0;
    uint64_t offset = 0;
    rc = MapOMVLError(volume->FsIoControl(OMVL::FSCTL_CLUSTER_TO_OFFSET, &zero, sizeof zero,
                                          &offset, sizeof offset, nullptr));
    if (rc == JRV_OK) clusterZero = offset;
  }
  ReleaseVolumeOMVL();
  return rc;
}

JRV_STATUS CPartition::ExcludeFileContentFromBitmap(const char* path, int force) {
  if (!path) return JRV_E_BAD_PARAMETER;
  if (!force && !IsActionEnable(ACTION_FS_AWARE_COPY)) return JRV_OK;
  OMVL::COMVL* volume = GetVolumeOMVL(VOLACC_READ_ONLY);
  if (!volume) return m_lastError ? m_lastError : JRV_E_CANT_INIT_VOLUME_OMVL;
  uint64_t clusters = 0, bitCount = 0;
  uint8_t* bits = nullptr;
  JRV_STATUS rc = GetVolumeBitmap(&clusters, &bits, &bitCount);
  const std::vector<char16_t> name = Utf16Path(path);
  if (rc == JRV_OK && name.empty()) rc = JRV_E_BAD_PARAMETER;
  void* handle = nullptr;
  if (rc == JRV_OK) rc = MapOMVLError(volume->Open(&handle, OMVL::STR_TYPE_UTF16, name.data(), 0));
  if (rc == JRV_OK) {
    DisableDirectWrite();
    auto* file = static_cast<OMVL::FileHandleRecord*>(handle)->file;
    rc = ClearFileRuns(volume, file, bits, bitCount);
    EnableDirectWrite();
    volume->Close(handle);
    if (rc == JRV_OK) CStub1Teletype(0, kMsgExcludedFromBitmap, path);
  }
  ReleaseVolumeOMVL();
  return rc;
}

JRV_STATUS CPartition::GetFileVolumeOffset(const char* path, char encoding, uint64_t* offset) {
  if (!path) return JRV_E_BAD_PARAMETER;
  OMVL::COMVL* volume = GetVolumeOMVL(VOLACC_READ_ONLY);
  if (!volume) return m_lastError ? m_lastError : JRV_E_UNKNOWN_FS_TYPE;
  void* handle = nullptr;
  JRV_STATUS rc = JRV_OK;
  if (volume->Open(&handle, uint32_t(uint8_t(encoding)), path, 0) != 0) {
    rc = JRV_E_FILE_IO;
  } else {
    uint8_t answer[sizeof(omvl::FsctlExtentsHeader) + sizeof(omvl::FsctlExtentRun)] = {};
    auto* file = static_cast<OMVL::FileHandleRecord*>(handle)->file;
    const ExtentPage page = QueryExtents(volume, file, 0, answer, sizeof answer);
    if (page.answer != 0 && page.answer != OMVL::OMVL_E_MORE_DATA) {
      rc = MapOMVLError(page.answer);
    } else if (page.runs.empty() || uint32_t(page.runs[0].lcn) == omvl::kExtentSparse) {
      rc = JRV_E_INTERNAL;
    } else {
      const uint32_t lcn = page.runs[0].lcn;
      uint64_t at = 0;
      rc = MapOMVLError(volume->FsIoControl(OMVL::FSCTL_CLUSTER_TO_OFFSET, &lcn, sizeof lcn, &at,
                                            sizeof at, nullptr));
      if (rc == JRV_OK && offset) *offset = at;
    }
    volume->Close(handle);
  }
  ReleaseVolumeOMVL();
  return rc;
}
