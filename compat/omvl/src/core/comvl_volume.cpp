// SPDX-License-Identifier: GPL-2.0-or-later
// COMVL: volume information, flushing and the file-system controls.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/core/comvl_state.h"
#include "compat/omvl/src/core/extentsctl.h"
#include "compat/omvl/src/core/fsctl_records.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/streamctl.h"
#include "compat/omvl/src/core/textconv.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/zip/zip_volume.h"
#include "prim/byteorder.h"

namespace OMVL {

using omvl::Guarded;
using omvl::Mounted;
using omvl::MountedFs;

namespace {

uint32_t PutOut(void* out, uint32_t outLen, uint32_t* returned, const void* value, uint32_t size) {
  if (!out || outLen < size) return OMVL_E_BUFFER_TOO_SMALL;
  std::memcpy(out, value, size);
  if (returned) *returned = size;
  return 0;
}

// Tests the space a grow adds to the file system before it is used.
uint32_t TestGrownSpace(MountedFs* fs, uint64_t newSize) {
  omvl::FsInfo info;
  if (uint32_t rc = fs->volume()->GetInfo(&info)) return rc;
  uint64_t used = info.firstClusterOffset + info.totalClusters * info.clusterSize;
  CRWBlock* block = fs->block();
  uint32_t bs = block->GetBlockSize();
  if (!bs || used >= newSize) return 0;
  uint64_t first = used / bs, end = (newSize + bs - 1) / bs;
  while (first < end) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(end - first, 65536));
    if (uint32_t rc = block->Verify(first, n)) return rc;
    first += n;
  }
  return 0;
}

// Overwrites every free cluster with the callback's bytes, run by run.
uint32_t WipeFreeClusters(MountedFs* fs, const OMVL_WIPE_FREE_SPACE& request) {
  omvl::FsInfo info;
  if (uint32_t rc = fs->volume()->GetInfo(&info)) return rc;
  if (info.dirty) return OMVL_E_BAD_STATE;
  if (info.clusterSize == 0) return OMVL_E_BAD_STATE;
  std::vector<uint8_t> bits;
  if (uint32_t rc = fs->volume()->GetUsedBitmap(&bits)) return rc;
  if (bits.size() < (info.totalClusters + 7) / 8) return OMVL_E_BAD_STATE;
  auto used = [&](uint64_t c) { return (bits[c / 8] >> (c % 8)) & 1; };
  constexpr uint64_t kChunk = 1 << 20;
  std::vector<uint8_t> buffer;
  for (uint32_t pass = 0; pass < request.passes; ++pass) {
    uint64_t c = 0;
    while (c < info.totalClusters) {
      if (used(c)) {
        ++c;
        continue;
      }
      uint64_t end = c;
      while (end < info.totalClusters && !used(end)) ++end;
      if (request.handler && request.handler->IsBreak(false)) return OMVL_E_BROKEN_BY_USER;
      uint64_t offset = info.firstClusterOffset + c * info.clusterSize;
      uint64_t left = (end - c) * info.clusterSize;
      while (left > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min(left, kChunk));
        buffer.resize(n);
        if (uint32_t rc = request.fill(buffer.data(), n)) return rc;
        if (uint32_t rc = fs->dev().write(offset, buffer.data(), n)) return rc;
        offset += n;
        left -= n;
      }
      c = end;
    }
  }
  return fs->dev().flush();
}

// A volume larger than the space under it is never resized: a shrink
// would move data it cannot see, a grow would take in its neighbour's.
uint32_t RefuseTruncated(MountedFs* fs, IMessage* msg) {
  const omvl::Recognition found = omvl::Recognise(fs->dev());
  if (found.status != OMVL_E_VOLUME_TRUNCATED) return 0;
  const std::string line = omvl::DescribeDamage(found) + " The volume is not resized.";
  omvl::Trace("omvl: resize refused: %s\n", line.c_str());
  if (msg) msg->PutMessage(MSG_TEXT, "%s", line.c_str());
  return found.status;
}

// The caller names the size of the file system without what a partition
// keeps after it: the NTFS boot sector's copy in the partition's last
// sector, the HFS+ alternate header in its last 1024 bytes (one sector
// when sectors are larger). The drivers take the size of the whole
// partition, so that the copy lands in the partition's last sector and
// not one sector (or 1024 bytes) before it.
uint64_t PartitionTail(MountedFs* fs) {
  const uint64_t sector = fs->dev().sectorSize();
  switch (fs->kind()) {
    case omvl::FsKind::Ntfs:
      return sector;
    case omvl::FsKind::HfsPlus:
    case omvl::FsKind::Hfsx:
      return sector > 1024 ? sector : 1024;
    default:
      return 0;
  }
}

uint32_t Resize(MountedFs* fs, uint64_t fsSize, uint64_t handler, uint64_t saver,
                bool testSurface) {
  // The request carries the addresses of the caller's objects.
  auto* msg = reinterpret_cast<IMessage*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(handler));
  if (uint32_t rc = RefuseTruncated(fs, msg)) return rc;
  if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
  if (fsSize == 0) return OMVL_E_BAD_PARAMETER;
  const uint64_t tail = PartitionTail(fs);
  if (fsSize > UINT64_MAX - tail) return OMVL_E_NO_SPACE;
  const uint64_t newSize = fsSize + tail;
  if (newSize > fs->dev().size()) return OMVL_E_NO_SPACE;
  if (testSurface)
    if (uint32_t rc = TestGrownSpace(fs, newSize)) return rc;
  omvl::Progress progress;
  progress.msg = msg;
  auto* restart = reinterpret_cast<IRestartSaver*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(saver));
  uint32_t rc = fs->volume()->Resize(newSize, &progress, restart);
  uint32_t flushed = fs->volume()->Flush();
  return rc ? rc : flushed;
}

}  // namespace

uint32_t COMVL::FlushAll() {
  MountedFs* fs = Mounted(m_pFileSystem);
  if (!fs) return OMVL_E_NO_VOLUME;
  return Guarded([&]() -> uint32_t {
    uint32_t rc = fs->FlushObjects();
    uint32_t v = fs->volume()->Flush();
    uint32_t b = fs->block()->Flush();
    return rc ? rc : v ? v : b;
  });
}

uint32_t COMVL::GetVolumeInfo(uint64_t* freeClusters, uint64_t* totalClusters,
                              uint32_t* clusterSize, void* serial, uint32_t labelType, void* label,
                              uint32_t labelSize) {
  MountedFs* fs = Mounted(m_pFileSystem);
  if (!fs) return OMVL_E_NO_VOLUME;
  return Guarded([&]() -> uint32_t {
    omvl::FsInfo info;
    if (uint32_t rc = fs->volume()->GetInfo(&info)) return rc;
    if (freeClusters) *freeClusters = info.freeClusters;
    if (totalClusters) *totalClusters = info.totalClusters;
    if (clusterSize) *clusterSize = info.clusterSize;
    if (serial) {
      uint8_t id[16] = {};
      le::put<uint64_t>(id, info.serial);
      std::memcpy(serial, id, sizeof id);
    }
    // A label longer than the buffer is cut at a character boundary.
    if (label && labelSize && (labelType == STR_TYPE_8BIT || labelType == STR_TYPE_UTF16))
      omvl::PutText(labelType, info.label, label, labelSize);
    return 0;
  });
}

uint32_t COMVL::SetVolumeInfo(const void* serial, uint32_t labelType, const void* label,
                              uint32_t state) {
  MountedFs* fs = Mounted(m_pFileSystem);
  if (!fs) return OMVL_E_NO_VOLUME;
  if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
  return Guarded([&]() -> uint32_t {
    omvl::FsVolume* v = fs->volume();
    if (serial) {
      if (uint32_t rc = v->SetSerial(le::u64(serial))) return rc;
    }
    if (label && (labelType == STR_TYPE_8BIT || labelType == STR_TYPE_UTF16)) {
      std::string utf8;
      if (!omvl::NameToUtf8(labelType, label, &utf8)) return OMVL_E_BAD_PARAMETER;
      if (uint32_t rc = v->SetLabel(utf8)) return rc;
    }
    if (state == VOLUME_CLEAN || state == VOLUME_DIRTY) {
      uint32_t rc = v->SetDirty(state == VOLUME_DIRTY);
      if (rc == OMVL_E_NOT_SUPPORTED && state == VOLUME_CLEAN) {
        // Nothing to do for a volume that is clean already.
        omvl::FsInfo info;
        if (v->GetInfo(&info) == 0 && !info.dirty) rc = 0;
      }
      if (rc) return rc;
    }
    return v->Flush();
  });
}

uint32_t COMVL::FsIoControl(uint32_t code, const void* in, uint32_t inLen, void* out,
                            uint32_t outLen, uint32_t* returned) {
  if (returned) *returned = 0;
  MountedFs* fs = Mounted(m_pFileSystem);
  if (!fs) return OMVL_E_NO_VOLUME;
  return Guarded([&]() -> uint32_t {
    switch (code) {
      case FSCTL_ARCHIVE_COMMENT: {
        auto* archive = dynamic_cast<omvl::zip::ZipVolume*>(fs->volume());
        if (!archive) return OMVL_E_NOT_SUPPORTED;
        if (!in && inLen) return OMVL_E_BAD_PARAMETER;
        const auto* text = static_cast<const char*>(in);
        return archive->SetComment(std::string(text, strnlen(text, inLen)));
      }
      case FSCTL_GET_FS_TYPE: {
        uint8_t v[4];
        le::put<uint32_t>(v, omvl::TypeBitsOf(fs->kind()));
        return PutOut(out, outLen, returned, v, 4);
      }
      case FSCTL_CLUSTER_TO_OFFSET: {
        if (!in || inLen < 4) return OMVL_E_BAD_PARAMETER;
        uint64_t cluster = inLen >= 8 ? le::u64(in) : le::u32(in);
        omvl::FsInfo info;
        if (uint32_t rc = fs->volume()->GetInfo(&info)) return rc;
        if (!info.clusterSize || cluster > UINT64_MAX / info.clusterSize)
          return OMVL_E_BAD_PARAMETER;
        uint64_t offset = info.firstClusterOffset + cluster * info.clusterSize;
        if (offset >= fs->dev().size()) return OMVL_E_BAD_PARAMETER;
        uint8_t v[8];
        le::put<uint64_t>(v, offset);
        return PutOut(out, outLen, returned, v, 8);
      }
      case FSCTL_USED_BITMAP: {
        // 8 bytes: the byte offset of cluster 0 in the volume; then one bit
        // per cluster from cluster 0, set when it is in use. A volume marked
        // dirty answers nothing: its bitmap may not say what is in use.
        omvl::FsInfo info;
        if (uint32_t rc = fs->volume()->GetInfo(&info)) return rc;
        if (info.dirty) return OMVL_E_BAD_STATE;
        std::vector<uint8_t> bits;
        if (uint32_t rc = fs->volume()->GetUsedBitmap(&bits)) return rc;
        const uint64_t needed = 8 + (info.totalClusters + 7) / 8;
        if (!out || outLen < needed || bits.size() < (info.totalClusters + 7) / 8)
          return OMVL_E_BUFFER_TOO_SMALL;
        auto* o = static_cast<uint8_t*>(out);
        le::put<uint64_t>(o, info.firstClusterOffset);
        std::memcpy(o + 8, bits.data(), (info.totalClusters + 7) / 8);
        if (returned) *returned = static_cast<uint32_t>(needed);
        return 0;
      }
      case FSCTL_WIPE_FREE_SPACE: {
        if (!in || inLen < sizeof(OMVL_WIPE_FREE_SPACE)) return OMVL_E_BAD_PARAMETER;
        OMVL_WIPE_FREE_SPACE request;
        std::memcpy(&request, in, sizeof request);
        if (!request.fill) return OMVL_E_BAD_PARAMETER;
        return WipeFreeClusters(fs, request);
      }
      case FSCTL_MIN_SIZE: {
        // Input 0 asks for the smallest size, 16 for the smallest that keeps
        // the kind; the drivers' minimum already keeps the kind.
        uint64_t bytes = 0;
        if (uint32_t rc = RefuseTruncated(fs, nullptr)) return rc;
        if (uint32_t rc = fs->volume()->GetMinSize(&bytes)) return rc;
        uint8_t v[8];
        le::put<uint64_t>(v, bytes);
        return PutOut(out, outLen, returned, v, 8);
      }
      case FSCTL_GROW: {
        if (!in || inLen < sizeof(omvl::FsctlGrow)) return OMVL_E_BAD_PARAMETER;
        omvl::FsctlGrow r;
        std::memcpy(&r, in, sizeof r);
        return Resize(fs, r.newSize, r.handler, r.saver,
                      (r.flags & omvl::FSCTL_GROW_TEST_SURFACE) != 0);
      }
      case FSCTL_SHRINK: {
        if (!in || inLen < sizeof(omvl::FsctlShrink)) return OMVL_E_BAD_PARAMETER;
        omvl::FsctlShrink r;
        std::memcpy(&r, in, sizeof r);
        return Resize(fs, r.newSize, r.handler, r.saver, false);
      }
      case FSCTL_NTFS_FLAG: {
        // The variant a file-by-file copy formats its NTFS target with. Our
        // NTFS driver makes one variant only, so the answer is always 0;
        // the input is not read.
        if (fs->kind() != omvl::FsKind::Ntfs) return OMVL_E_NOT_SUPPORTED;
        uint8_t v[4] = {};
        return PutOut(out, outLen, returned, v, 4);
      }
      case FSCTL_COMPACT_FILE_TABLE: {
        // The handler's address, then the flags.
        if (!in || inLen < sizeof(IMessage*) + 4) return OMVL_E_BAD_PARAMETER;
        OMVL_COMPACT_FILE_TABLE request{};
        std::memcpy(&request, in, std::min<size_t>(inLen, sizeof request));
        if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
        omvl::Progress progress;
        progress.msg = request.handler;
        const uint32_t flags =
            (request.flags & COMPACT_MOVE_RECORDS ? omvl::kCompactMoveRecords : 0) |
            (request.flags & COMPACT_TRUNCATE ? omvl::kCompactTruncate : 0);
        const uint32_t rc = fs->volume()->CompactFileTable(flags, &progress);
        const uint32_t flushed = fs->volume()->Flush();
        return rc ? rc : flushed;
      }
      case FSCTL_DEFRAG_FILE_TABLE: {
        // The handler's address, then a reserved word.
        if (!in || inLen < sizeof(IMessage*) + 4) return OMVL_E_BAD_PARAMETER;
        IMessage* handler = nullptr;
        std::memcpy(&handler, in, sizeof handler);
        if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
        omvl::Progress progress;
        progress.msg = handler;
        const uint32_t rc = fs->volume()->DefragmentFileTable(&progress);
        const uint32_t flushed = fs->volume()->Flush();
        return rc ? rc : flushed;
      }
      case FSCTL_FIRST_EXTENT:
        return omvl::ExtentsControl(fs, &m_files, in, inLen, out, outLen, returned);
      case FSCTL_STREAM_INFO:
        return omvl::StreamInfoControl(fs, &m_files, in, inLen, out, outLen, returned);
      case FSCTL_READ_STREAM:
        return omvl::ReadStreamControl(fs, &m_files, in, inLen, out, outLen, returned);
      case FSCTL_WRITE_STREAM:
        return omvl::WriteStreamControl(fs, &m_files, in, inLen);
      case FSCTL_GET_SECURITY:
        return omvl::GetSecurityControl(fs, &m_files, in, inLen, out, outLen, returned);
      case FSCTL_SET_SECURITY:
        return omvl::SetSecurityControl(fs, &m_files, in, inLen);
      default:
        return OMVL_E_NOT_SUPPORTED;
    }
  });
}

}  // namespace OMVL
