// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/archivebitmap.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "compat/omvl/omvl_fsctl.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_base.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/base/errmap.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "polder/imghdr.h"

namespace {

// The library's header in front of the bitmap.
constexpr uint64_t kLibraryHeader = 8;

struct BitmapVolumeDeleter {
  void operator()(OMVL::COMVL* volume) const { delete volume; }
};
struct BitmapBlockDeleter {
  void operator()(FDISK::CVolumeRWBlock* block) const { block->Destroy(); }
};

// Whether the archive holds a file system whose clusters can be mapped.
JRV_STATUS CheckArchive(CArchive* archive) {
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  if (archive->GetInfo(info.get(), 1) != JRV_OK) return JRV_E_BAD_PARAMETER;
  if (!archive->IsArcPart(1)) return JRV_E_BAD_PARAMETER;
  const uint64_t state = info->source.part.stateFlags;
  if (!(state & PINFO_FORMATTED) || (state & PINFO_FREE)) return JRV_E_BAD_PARAMETER;
  const polder::IMGHDR* header = archive->GetHeader();
  if (!header) return JRV_E_BAD_PARAMETER;
  // An archive that counted only what it stored carries no cluster map.
  if (uint32_t{header->options} & polder::kOptionCountStoredOnly) return JRV_E_INVALID_FOR_OBJECT;
  return JRV_OK;
}

// The library's bitmap of the volume on `block`, with its cluster size.
JRV_STATUS ReadVolumeBitmap(FDISK::CVolumeRWBlock* block, uint8_t** made, uint64_t* clusters,
                            uint32_t* clusterSize) {
  OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
  std::unique_ptr<OMVL::COMVL, BitmapVolumeDeleter> volume(new (mm) OMVL::COMVL(mm));
  if (!volume) return JRV_E_NO_MEMORY;
  uint32_t kind = 0;
  JRV_STATUS rc = MapOMVLError(volume->Init(OMVL_GetStringsService(), block, 0xFFFFFFFFu,
                                            OMVL_GetTimeService(), &kind, 0, nullptr));
  if (rc != JRV_OK) return rc;
  uint64_t freeClusters = 0, total = 0;
  rc = MapOMVLError(
      volume->GetVolumeInfo(&freeClusters, &total, clusterSize, nullptr, 0, nullptr, 0));
  if (rc != JRV_OK) return rc;
  *clusters = static_cast<uint32_t>(total);
  const uint64_t bytes = (*clusters + 7) / 8 + kLibraryHeader;
  auto* memory = static_cast<uint8_t*>(mm->Malloc(bytes));
  if (!memory) return JRV_E_NO_MEMORY;
  std::memset(memory, 0, bytes);
  const uint32_t first = 0;
  rc = MapOMVLError(volume->FsIoControl(OMVL::FSCTL_USED_BITMAP, &first, sizeof first, memory,
                                        static_cast<uint32_t>(bytes), nullptr));
  if (rc != JRV_OK) {
    mm->Free(memory);
    return rc;
  }
  *made = memory + kLibraryHeader;
  return JRV_OK;
}

}  // namespace

void WidenArchiveBitmap(uint8_t* bitmap, uint64_t clusters, uint32_t shift) {
  if (!bitmap || shift >= 63) return;
  const uint64_t group = uint64_t{1} << shift;
  const uint64_t bytes = (clusters + 7) / 8;
  uint64_t i = 0;
  while (i < bytes) {
    if (bitmap[i] == 0) {
      ++i;
      continue;
    }
    const uint64_t start = (i * 8) & ~(group - 1);
    const uint64_t end = std::min(std::max(start + group, i * 8 + 8), clusters);
    const uint64_t last = (end + 7) / 8;
    std::memset(bitmap + start / 8, 0xFF, last - start / 8);
    // No bit past the last cluster: the map has no such cluster.
    if (end == clusters && clusters % 8) bitmap[last - 1] &= (1u << (clusters % 8)) - 1;
    i = std::max(i + 1, last);
  }
}

JRV_STATUS CreateArchiveBitmap(CArchive* archive, uint64_t* clusters, uint8_t** bitmap) {
  if (!archive || !clusters || !bitmap) return JRV_E_BAD_PARAMETER;
  *bitmap = nullptr;
  *clusters = 0;
  if (JRV_STATUS rc = CheckArchive(archive)) return rc;
  const polder::IMGHDR* header = archive->GetHeader();
  const uint64_t buffer = header->GetBufSizeBytes();

  FDISK::CVolumeRWBlock* raw = nullptr;
  if (JRV_STATUS rc = archive->CreateRWBlock(&raw)) return rc;
  if (!raw) return JRV_E_INTERNAL;
  std::unique_ptr<FDISK::CVolumeRWBlock, BitmapBlockDeleter> block(raw);
  uint8_t* made = nullptr;
  uint64_t count = 0;
  uint32_t clusterSize = 0;
  if (JRV_STATUS rc = ReadVolumeBitmap(block.get(), &made, &count, &clusterSize)) return rc;
  if (clusterSize) {
    const uint64_t ratio = buffer / clusterSize;
    WidenArchiveBitmap(made, count,
                       OMVL::Log2(static_cast<uint32_t>(std::min<uint64_t>(ratio, UINT32_MAX))));
  }
  *bitmap = made;
  *clusters = count;
  return JRV_OK;
}

void DestroyArchiveBitmap(uint8_t* bitmap) {
  if (!bitmap) return;
  OMVL_GetMemoryManager()->Free(bitmap - kLibraryHeader);
}
