// SPDX-License-Identifier: GPL-2.0-or-later
// Copying a whole volume onto another block (ITE_CopyFs): the file
// system's used clusters where its driver can tell them, every sector
// otherwise, each at the same offset on the target. Asked to resize, a
// volume larger than its target shrinks on the way: the part that fits is
// copied, then the driver shrinks a view whose head is the target and
// whose tail is the source's, only read (TailOverlay), so that what lay in
// the tail moves into the target. The source is never written.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "compat/omvl/omvl_copyindex.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/copyexclusions.h"
#include "compat/omvl/src/core/filemasks.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/mountedfs.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/core/volumemap.h"
#include "compat/omvl/src/core/windowblock.h"

namespace omvl {
namespace {

constexpr uint64_t kWholeCopyChunk = 16u << 20;
constexpr uint64_t kWholeCopyRunGap = 256u << 10;

// Options of the copy that this library reads.
constexpr uint32_t kCopyResize = 0x8;

// A volume whose copy would be a copy of part of it is refused.
uint32_t RefuseTruncated(BlockDev& src, OMVL::IMessage* msg) {
  const Recognition found = Recognise(src);
  if (found.status != OMVL::OMVL_E_VOLUME_TRUNCATED) return 0;
  const std::string line = DescribeDamage(found) + " The volume is not copied.";
  Trace("omvl: copy refused: %s\n", line.c_str());
  if (msg) msg->PutMessage(OMVL::MSG_TEXT, "%s", line.c_str());
  return found.status;
}

// Writes the sectors of `data` that differ from what the target holds at
// `at` (read into `held`); the count written is added to *written.
uint32_t WriteChanged(BlockDev& dst, uint64_t at, const uint8_t* data, uint8_t* held, size_t len,
                      uint64_t* written) {
  if (uint32_t rc = dst.read(at, held, len)) return rc;
  const size_t sector = dst.sectorSize();
  for (size_t a = 0; a < len;) {
    if (std::memcmp(data + a, held + a, std::min(sector, len - a)) == 0) {
      a += sector;
      continue;
    }
    size_t b = a + sector;
    while (b < len && std::memcmp(data + b, held + b, std::min(sector, len - b)) != 0) b += sector;
    b = std::min(b, len);
    if (uint32_t rc = dst.write(at + a, data + a, b - a)) return rc;
    *written += b - a;
    a = b;
  }
  return 0;
}

// The used runs of the source below `end`, each to the same offset of the
// target; with onlyChanged, only the sectors the target holds otherwise.
uint32_t CopyUsedRuns(BlockDev& src, BlockDev& dst, const VolumeMap& map, uint64_t end,
                      OMVL::IMessage* msg, bool onlyChanged = false) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kWholeCopyChunk]);
  std::unique_ptr<uint8_t[]> held(onlyChanged ? new (std::nothrow) uint8_t[kWholeCopyChunk]
                                              : nullptr);
  if (!buf || (onlyChanged && !held)) return OMVL::OMVL_E_NO_MEMORY;
  uint64_t written = 0;
  const uint64_t sector = src.sectorSize();
  if (msg)
    msg->NewProgress(OMVL::PROGRESS_MAIN, map.UsedBytes(0, end) / sector, "Copying volume data");
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (uint64_t a = 0; a < end; a += kWholeCopyChunk) {
    if (msg && msg->IsBreak(false)) return OMVL::OMVL_E_BROKEN_BY_USER;
    uint64_t b = std::min(end, a + kWholeCopyChunk);
    runs.clear();
    map.ForEachUsedRun(a, b, kWholeCopyRunGap,
                       [&](uint64_t ra, uint64_t rb) { runs.emplace_back(ra, rb); });
    for (auto& r : runs) {
      size_t len = static_cast<size_t>(r.second - r.first);
      if (uint32_t rc = src.read(r.first, buf.get(), len)) return rc;
      const uint32_t rc = onlyChanged
                              ? WriteChanged(dst, r.first, buf.get(), held.get(), len, &written)
                              : dst.write(r.first, buf.get(), len);
      if (rc) return rc;
    }
    uint64_t used = map.UsedBytes(a, b);
    if (msg && used) msg->StepIt(used / sector);
  }
  if (onlyChanged)
    Trace("omvl: %llu bytes differed and were written\n", static_cast<unsigned long long>(written));
  return 0;
}

// The smallest size the volume's driver can shrink it to, read through a
// view that cannot write.
uint32_t SmallestSize(OMVL::CRWBlock* source, OMVL::CStrings* strings, OMVL::CTime* time,
                      uint64_t* bytes) {
  OffsetBlock readOnly(source, 0, source->GetNumberOfBlocks(), true);
  MountedFs fs(strings, time, &readOnly);
  if (uint32_t rc = fs.Mount()) return rc;
  return fs.volume()->GetMinSize(bytes);
}

// What the copy does besides the volume's data.
struct CopyExtras {
  std::vector<FileMask> excludes;
  OMVL::CIndexFile* index = nullptr;
  // Only the sectors the target holds otherwise are written (the sector
  // difference of an increment).
  bool onlyChanged = false;
  bool any() const { return !excludes.empty() || index; }
};

// Files can be left out or listed only on a volume a driver mounts: found
// out before anything is written.
uint32_t SourceMounts(OMVL::CRWBlock* source, OMVL::CStrings* strings, OMVL::CTime* time) {
  OffsetBlock readOnly(source, 0, source->GetNumberOfBlocks(), true);
  MountedFs fs(strings, time, &readOnly);
  return fs.Mount();
}

// The volume shrunk to the target's size on the way.
uint32_t ShrinkingCopy(OMVL::CRWBlock* source, OMVL::CRWBlock* target, OMVL::CStrings* strings,
                       OMVL::CTime* time, OMVL::IMessage* msg, const CopyExtras& extras) {
  BlockDev src(source), dst(target);
  if (source->GetBlockSize() != target->GetBlockSize()) return OMVL::OMVL_E_NOT_SUPPORTED;
  uint64_t smallest = 0;
  if (uint32_t rc = SmallestSize(source, strings, time, &smallest)) return rc;
  // Files left out may make room the whole volume would not have; the
  // shrink itself refuses a size still too small.
  if (smallest > dst.size() && extras.excludes.empty()) return OMVL::OMVL_E_NO_SPACE;
  VolumeMap map;
  if (uint32_t rc = map.Load(src)) return rc;
  // A volume whose allocation is unknown cannot be moved out of the tail.
  if (map.raw()) return OMVL::OMVL_E_NOT_SUPPORTED;
  Trace("omvl: copy of %s volume (%llu bytes) shrinking to %llu bytes\n", KindName(map.kind()),
        static_cast<unsigned long long>(src.size()), static_cast<unsigned long long>(dst.size()));
  if (uint32_t rc = CopyUsedRuns(src, dst, map, dst.size(), msg)) return rc;
  TailOverlay view(source, target);
  MountedFs fs(strings, time, &view);
  if (uint32_t rc = fs.Mount()) return rc;
  if (!fs.writable()) return OMVL::OMVL_E_BAD_STATE;
  if (uint32_t rc = RemoveExcluded(fs.volume(), extras.excludes, msg)) return rc;
  Progress progress;
  progress.msg = msg;
  const uint32_t rc = fs.volume()->Resize(dst.size(), &progress, nullptr);
  const uint32_t flushed = fs.volume()->Flush();
  return rc ? rc : flushed;
}

// On the copied volume: what the masks name goes, then the list of what
// stays reaches the index, behind a flushed target.
uint32_t FinishOnTarget(OMVL::CRWBlock* target, OMVL::CStrings* strings, OMVL::CTime* time,
                        OMVL::IMessage* msg, const CopyExtras& extras) {
  MountedFs fs(strings, time, target);
  if (uint32_t rc = fs.Mount()) return rc;
  if (!extras.excludes.empty()) {
    if (!fs.writable()) return OMVL::OMVL_E_BAD_STATE;
    if (uint32_t rc = RemoveExcluded(fs.volume(), extras.excludes, msg)) return rc;
  }
  if (uint32_t rc = fs.volume()->Flush()) return rc;
  if (uint32_t rc = target->Flush()) return rc;
  return extras.index ? AppendVolumeList(fs.volume(), extras.index) : 0;
}

uint32_t CopyVolume(OMVL::CRWBlock* source, OMVL::CRWBlock* target, uint32_t flags,
                    OMVL::CStrings* strings, OMVL::CTime* time, OMVL::IMessage* msg,
                    const CopyExtras& extras) {
  BlockDev src(source), dst(target);
  if (src.size() == 0 || dst.size() == 0) return OMVL::OMVL_E_NO_DEVICE;
  if (dst.size() < src.size() && !(flags & kCopyResize)) return OMVL::OMVL_E_NO_SPACE;
  if (uint32_t rc = RefuseTruncated(src, msg)) return rc;
  if (extras.any()) {
    if (uint32_t rc = SourceMounts(source, strings, time)) return rc;
  }
  if (dst.size() < src.size()) {
    if (extras.onlyChanged) return OMVL::OMVL_E_NO_SPACE;
    if (uint32_t rc = ShrinkingCopy(source, target, strings, time, msg, extras)) return rc;
    if (uint32_t rc = dst.flush()) return rc;
  } else {
    VolumeMap map;
    if (uint32_t rc = map.Load(src)) return rc;
    Trace("omvl: copy of %s volume (%llu bytes), %s\n", KindName(map.kind()),
          static_cast<unsigned long long>(src.size()),
          map.raw() ? "every sector" : "used clusters");
    if (uint32_t rc = CopyUsedRuns(src, dst, map, src.size(), msg, extras.onlyChanged)) return rc;
    if (uint32_t rc = dst.flush()) return rc;
  }
  return extras.any() ? FinishOnTarget(target, strings, time, msg, extras) : 0;
}

}  // namespace
}  // namespace omvl

namespace OMVL {

uint32_t ITE_CopyFs(CRWBlock* source, CMemoryManager* /*mm*/, CStrings* strings, CTime* time,
                    CRWBlock* target, CIndexFile* targetIndex, uint32_t flags, IMessage* msg,
                    IUThread* /*thread*/, char mode, const void* masks, CRWBlock* /*work*/) {
  if (!source || !target || source == target) return OMVL_E_BAD_PARAMETER;
  if (target->IsReadOnly()) return OMVL_E_ACCESS_DENIED;
  return omvl::Guarded([&]() -> uint32_t {
    omvl::CopyExtras extras;
    extras.index = targetIndex;
    if (uint32_t rc = omvl::ReadFileMasks(mode, masks, &extras.excludes)) return rc;
    CRWBlock::CBlockSize s(source, source->GetSectorSize());
    CRWBlock::CBlockSize t(target, target->GetSectorSize());
    return omvl::CopyVolume(source, target, flags, strings, time, msg, extras);
  });
}

// The sector difference: the copy above, writing only what differs. The
// target keeps the source's used sectors at their places, so a cut leaves
// a mix of old and new sectors that the same increment run again
// completes. Every method is the same comparison here.
uint32_t ITE_SectorDiffFs(CRWBlock* source, CMemoryManager* /*mm*/, CStrings* strings, CTime* time,
                          CRWBlock* target, CIndexFile* /*sourceIndex*/, CRWBlock* target2,
                          CIndexFile* targetIndex, IMessage* msg, IUThread* /*thread*/, char mode,
                          const void* masks, CRWBlock* /*work*/, uint32_t /*method*/) {
  if (!source || !target || source == target || (target2 && target2 != target))
    return OMVL_E_BAD_PARAMETER;
  if (target->IsReadOnly()) return OMVL_E_ACCESS_DENIED;
  return omvl::Guarded([&]() -> uint32_t {
    omvl::CopyExtras extras;
    extras.index = targetIndex;
    extras.onlyChanged = true;
    if (uint32_t rc = omvl::ReadFileMasks(mode, masks, &extras.excludes)) return rc;
    CRWBlock::CBlockSize s(source, source->GetSectorSize());
    CRWBlock::CBlockSize t(target, target->GetSectorSize());
    return omvl::CopyVolume(source, target, 0, strings, time, msg, extras);
  });
}

}  // namespace OMVL
