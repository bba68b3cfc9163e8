// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-volume operations that work through the drivers: format, check and
// the used-cluster bitmap.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/textconv.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/core/volumemap.h"
#include "compat/omvl/src/fsdriver.h"
#include "prim/byteorder.h"

namespace OMVL {

namespace {

// The kind a format request names. Byte 12 and 13 of the options tell the
// ext generations apart; byte 9 of an HFS+ request asks for the
// case-sensitive variant.
omvl::FsKind FormatKind(uint32_t fsType, const OptFormat* options) {
  if (fsType == omvl::FSTYPE_EXT) {
    if (options && options->ext[0] && options->ext[1]) return omvl::FsKind::Ext4;
    if (options && options->ext[0]) return omvl::FsKind::Ext3;
    return omvl::FsKind::Ext2;
  }
  omvl::FsKind kind = omvl::KindOfTypeBits(fsType);
  if (kind == omvl::FsKind::HfsPlus && options && options->ntfsFlag) return omvl::FsKind::Hfsx;
  return kind;
}

// Check results as the engine reads them from the first word of the
// report: 0 nothing left wrong, 1 inconsistent structures, 2 cross-links.
constexpr uint32_t kCheckClean = 0, kCheckInconsistent = 1, kCheckCrossLinked = 2;

}  // namespace

uint32_t FormatFs(uint32_t fsType, CMemoryManager* /*mm*/, CStrings* /*strings*/, CRWBlock* target,
                  CTime* /*time*/, IMessage* msg, bool /*quick*/, uint16_t /*option*/,
                  uint32_t clusterSize, uint32_t labelType, const void* label,
                  const OptFormat* options, const void* /*name*/) {
  if (!target) return OMVL_E_BAD_PARAMETER;
  if (target->IsReadOnly()) return OMVL_E_ACCESS_DENIED;
  return omvl::Guarded([&]() -> uint32_t {
    omvl::FormatOptions opts;
    opts.kind = FormatKind(fsType, options);
    if (opts.kind == omvl::FsKind::Unknown) return OMVL_E_NOT_SUPPORTED;
    opts.clusterSize = clusterSize;
    if (label && (labelType == STR_TYPE_8BIT || labelType == STR_TYPE_UTF16)) {
      if (!omvl::NameToUtf8(labelType, label, &opts.label)) return OMVL_E_BAD_PARAMETER;
    }
    if (options) {
      opts.hiddenSectors = options->hiddenSectors;
      // Byte 8 is the media descriptor of FAT and NTFS; HFS+ requests put
      // 1 there for a journaled volume.
      if (opts.kind == omvl::FsKind::HfsPlus || opts.kind == omvl::FsKind::Hfsx)
        opts.journaled = options->mediaDescriptor == 1;
    }
    CRWBlock::CBlockSize sectors(target, target->GetSectorSize());
    omvl::BlockDev dev(target);
    if (dev.size() == 0) return OMVL_E_NO_DEVICE;
    if (msg) msg->PutMessage(MSG_TEXT, "Formatting %s...", omvl::KindName(opts.kind));
    for (const omvl::FsDriver* d : omvl::Drivers()) {
      if (!d->Format) continue;
      // A driver that tells its format limits and has none for this kind
      // and size is not asked.
      uint32_t lo, hi, pick;
      if (d->FormatParams &&
          !d->FormatParams(opts.kind, dev.size(), dev.sectorSize(), &lo, &hi, &pick))
        continue;
      uint32_t rc = d->Format(dev, opts);
      if (rc == OMVL_E_NOT_SUPPORTED) continue;
      uint32_t flushed = dev.flush();
      return rc ? rc : flushed;
    }
    return OMVL_E_NOT_SUPPORTED;
  });
}

uint32_t CheckFs(uint32_t /*fsType*/, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                 CRWBlock* block, CTime* /*time*/, IMessage* msg, const OptCheck* options,
                 const char* /*label*/, void* report) {
  if (!block) return OMVL_E_BAD_PARAMETER;
  const bool repair = options && options->fixErrors;
  if (repair && block->IsReadOnly()) return OMVL_E_ACCESS_DENIED;
  return omvl::Guarded([&]() -> uint32_t {
    CRWBlock::CBlockSize sectors(block, block->GetSectorSize());
    omvl::BlockDev dev(block);
    omvl::Recognition seen = omvl::Recognise(dev);
    const omvl::FsKind kind = seen.kind;
    // A volume found damaged is a finding of the check, not "no file
    // system": the user learns which file system it is and what is wrong.
    // Nothing is repaired on it.
    auto damaged = [&](uint32_t status) -> uint32_t {
      const std::string line = omvl::DescribeDamage(seen);
      if (msg) msg->PutMessage(MSG_TEXT, "%s", line.c_str());
      omvl::Trace("omvl: check: %s\n", line.c_str());
      if (report) le::put<uint32_t>(report, kCheckInconsistent);
      return status;
    };
    if (seen.status == OMVL_E_UNKNOWN_FS) return OMVL_E_UNKNOWN_FS;
    if (seen.status) return damaged(seen.status);
    const omvl::FsDriver* d = seen.driver;
    if (!d->Mount) return OMVL_E_UNKNOWN_FS;
    std::unique_ptr<omvl::FsVolume> vol;
    if (uint32_t rc = d->Mount(dev, repair, &vol)) {
      if (rc != OMVL_E_UNKNOWN_FS && rc != OMVL_E_BAD_STATE && rc != OMVL_E_DAMAGED_FS) return rc;
      if (seen.damage.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "its structures cannot be read (0x%08X)", rc);
        seen.damage = text;
      }
      return damaged(rc == OMVL_E_UNKNOWN_FS ? OMVL_E_DAMAGED_FS : rc);
    }
    if (!vol) return OMVL_E_BAD_STATE;
    omvl::Progress progress;
    progress.msg = msg;
    omvl::CheckReport found;
    uint32_t rc = vol->Check(repair, &found, &progress);
    if (msg) {
      for (const std::string& line : found.notes) msg->PutMessage(MSG_TEXT, "%s", line.c_str());
      for (const std::string& line : found.lines) msg->PutMessage(MSG_TEXT, "%s", line.c_str());
    }
    uint32_t flushed = vol->Flush();
    vol.reset();
    if (rc) return rc;
    if (flushed) return flushed;
    uint32_t result = kCheckClean;
    if (found.errors > found.repaired)
      result = found.crossLinked ? kCheckCrossLinked : kCheckInconsistent;
    omvl::Trace("omvl: check of %s: %u errors, %u repaired, result %u\n", omvl::KindName(kind),
                found.errors, found.repaired, result);
    if (report) le::put<uint32_t>(report, result);
    return 0;
  });
}

namespace {

// The volume on the block mounted, for writing when asked; null in *vol
// (and 0) when the block holds no file system the library mounts.
uint32_t MountFound(omvl::BlockDev& dev, bool forWrite, std::unique_ptr<omvl::FsVolume>* vol) {
  const omvl::Recognition seen = omvl::Recognise(dev);
  if (seen.status == OMVL_E_UNKNOWN_FS || !seen.driver || !seen.driver->Mount) return 0;
  if (seen.status) return seen.status;
  return seen.driver->Mount(dev, forWrite, vol);
}

}  // namespace

uint32_t IsResizeInterrupted(CRWBlock* block, bool* marked) {
  if (!block || !marked) return OMVL_E_BAD_PARAMETER;
  *marked = false;
  return omvl::Guarded([&]() -> uint32_t {
    CRWBlock::CBlockSize sectors(block, block->GetSectorSize());
    omvl::BlockDev dev(block);
    std::unique_ptr<omvl::FsVolume> vol;
    if (uint32_t rc = MountFound(dev, false, &vol)) return rc;
    *marked = vol && vol->ResizeInterrupted();
    return 0;
  });
}

uint32_t MendInterruptedResize(CRWBlock* block, IMessage* msg) {
  if (!block) return OMVL_E_BAD_PARAMETER;
  if (block->IsReadOnly()) return OMVL_E_ACCESS_DENIED;
  return omvl::Guarded([&]() -> uint32_t {
    CRWBlock::CBlockSize sectors(block, block->GetSectorSize());
    omvl::BlockDev dev(block);
    std::unique_ptr<omvl::FsVolume> vol;
    if (uint32_t rc = MountFound(dev, true, &vol)) return rc;
    if (!vol || !vol->ResizeInterrupted()) return 0;
    omvl::Progress progress;
    progress.msg = msg;
    const uint32_t rc = vol->MendInterruptedResize(&progress);
    const uint32_t flushed = vol->Flush();
    vol.reset();
    omvl::Trace("omvl: mend of an interrupted resize: 0x%08X\n", rc);
    return rc ? rc : flushed;
  });
}

namespace {

uint32_t UnitBitmap(CMemoryManager* mm, CRWBlock* block, bool metadataOnly, uint8_t** bitmap,
                    uint64_t* clusters, uint32_t* clusterShift, uint32_t* reserved) {
  if (bitmap) *bitmap = nullptr;
  if (reserved) *reserved = 0;
  if (!mm || !block || !bitmap || !clusters || !clusterShift) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    CRWBlock::CBlockSize sectors(block, block->GetSectorSize());
    omvl::BlockDev dev(block);
    omvl::VolumeMap map;
    if (uint32_t rc = metadataOnly ? map.LoadMetadata(dev) : map.Load(dev)) return rc;
    if (map.raw()) return OMVL_E_NOT_SUPPORTED;  // no allocation known for this volume
    uint32_t unit = map.UnitSize();
    uint64_t count = (dev.size() + unit - 1) / unit;
    uint64_t bytes = (count + 7) / 8;
    if (bytes > SIZE_MAX) return OMVL_E_NO_MEMORY;
    auto* bits = static_cast<uint8_t*>(mm->Malloc(static_cast<size_t>(bytes ? bytes : 1)));
    if (!bits) return OMVL_E_NO_MEMORY;
    std::memset(bits, 0, static_cast<size_t>(bytes ? bytes : 1));
    map.ForEachUsedRun(0, dev.size(), 0, [&](uint64_t a, uint64_t b) {
      for (uint64_t u = a / unit; u < (b + unit - 1) / unit; ++u)
        bits[u / 8] = static_cast<uint8_t>(bits[u / 8] | (1u << (u % 8)));
    });
    *bitmap = bits;
    *clusters = count;
    *clusterShift = Log2(unit);
    return 0;
  });
}

}  // namespace

uint32_t GetVolumeMetaBitmap(uint32_t /*fsType*/, CMemoryManager* mm, CRWBlock* block,
                             IMessage* /*msg*/, uint8_t** bitmap, uint64_t* clusters,
                             uint32_t* clusterShift, uint32_t* reserved) {
  return UnitBitmap(mm, block, false, bitmap, clusters, clusterShift, reserved);
}

uint32_t GetVolumeMetadataBitmap(uint32_t /*fsType*/, CMemoryManager* mm, CRWBlock* block,
                                 IMessage* /*msg*/, uint8_t** bitmap, uint64_t* clusters,
                                 uint32_t* clusterShift, uint32_t* reserved) {
  return UnitBitmap(mm, block, true, bitmap, clusters, clusterShift, reserved);
}

}  // namespace OMVL
