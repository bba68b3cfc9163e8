// SPDX-License-Identifier: GPL-2.0-or-later
// Copying a whole volume onto another block (ITE_CopyFs): the file
// system's used clusters where its driver can tell them, every sector
// otherwise, each at the same offset on the target.
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/core/volumemap.h"

namespace omvl {
namespace {

constexpr uint64_t kWholeCopyChunk = 16u << 20;
constexpr uint64_t kWholeCopyRunGap = 256u << 10;

uint32_t CopyVolume(OMVL::CRWBlock* source, OMVL::CRWBlock* target, OMVL::IMessage* msg) {
  BlockDev src(source), dst(target);
  if (src.size() == 0 || dst.size() == 0) return OMVL::OMVL_E_NO_DEVICE;
  if (dst.size() < src.size()) return OMVL::OMVL_E_NO_SPACE;
  const Recognition found = Recognise(src);
  if (found.status == OMVL::OMVL_E_VOLUME_TRUNCATED) {
    // A copy of what is there would be a copy of part of a volume.
    const std::string line = DescribeDamage(found) + " The volume is not copied.";
    Trace("omvl: copy refused: %s\n", line.c_str());
    if (msg) msg->PutMessage(OMVL::MSG_TEXT, "%s", line.c_str());
    return found.status;
  }
  VolumeMap map;
  if (uint32_t rc = map.Load(src)) return rc;
  Trace("omvl: copy of %s volume (%llu bytes), %s\n", KindName(map.kind()),
        static_cast<unsigned long long>(src.size()), map.raw() ? "every sector" : "used clusters");
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kWholeCopyChunk]);
  if (!buf) return OMVL::OMVL_E_NO_MEMORY;
  const uint64_t sector = src.sectorSize();
  if (msg)
    msg->NewProgress(OMVL::PROGRESS_MAIN, map.UsedBytes(0, src.size()) / sector,
                     "Copying volume data");
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (uint64_t a = 0; a < src.size(); a += kWholeCopyChunk) {
    if (msg && msg->IsBreak(false)) return OMVL::OMVL_E_BROKEN_BY_USER;
    uint64_t b = std::min(src.size(), a + kWholeCopyChunk);
    runs.clear();
    map.ForEachUsedRun(a, b, kWholeCopyRunGap,
                       [&](uint64_t ra, uint64_t rb) { runs.emplace_back(ra, rb); });
    for (auto& r : runs) {
      size_t len = static_cast<size_t>(r.second - r.first);
      if (uint32_t rc = src.read(r.first, buf.get(), len)) return rc;
      if (uint32_t rc = dst.write(r.first, buf.get(), len)) return rc;
    }
    uint64_t used = map.UsedBytes(a, b);
    if (msg && used) msg->StepIt(used / sector);
  }
  return dst.flush();
}

}  // namespace
}  // namespace omvl

namespace OMVL {

uint32_t ITE_CopyFs(CRWBlock* source, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                    CTime* /*time*/, CRWBlock* target, uint32_t targetIndex, uint32_t /*flags*/,
                    IMessage* msg, IUThread* /*thread*/, char /*mode*/, const void* masks,
                    CRWBlock* /*work*/) {
  if (!source || !target || source == target) return OMVL_E_BAD_PARAMETER;
  if (target->IsReadOnly()) return OMVL_E_ACCESS_DENIED;
  // Leaving files out and keeping an index of the copy need a copy file
  // by file, which this library does not do.
  if (masks || targetIndex) return OMVL_E_NOT_SUPPORTED;
  return omvl::Guarded([&]() -> uint32_t {
    CRWBlock::CBlockSize s(source, source->GetSectorSize());
    CRWBlock::CBlockSize t(target, target->GetSectorSize());
    return omvl::CopyVolume(source, target, msg);
  });
}

}  // namespace OMVL
