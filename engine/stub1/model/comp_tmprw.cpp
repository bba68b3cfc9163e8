// SPDX-License-Identifier: GPL-2.0-or-later
// CComputer: a temporary file for the file-system library's scratch data,
// on the formatted partition with the most free space.
//
// The file is made by the file RW block, which creates host files with
// O_NOFOLLOW and mode 0600: a "tmprwblk.bin" planted on a mounted volume
// as a link is never followed; that partition is passed over instead.
#include <new>

#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "prim/ptrslist.h"

namespace {

constexpr char kTmpFileName[] = "tmprwblk.bin";
constexpr uint32_t kActFsAware = (1u << 26) | (1u << 27);

bool Avoided(PtrsList<CPartition>& avoid, CPartition* p) {
  for (auto it = avoid.begin(); it.isValid(); it++) {
    CPartition* a = it.get();
    if (a == p) return true;
    if (CPartition::Valid(a) && a->GetDiskNumber() == p->GetDiskNumber() &&
        a->GetPartNumber() == p->GetPartNumber())
      return true;
  }
  return false;
}

}  // namespace

void CComputer::GetTmpRWBlock(CPartition* avoid1, CPartition* avoid2, OMVL::CRWBlock** out,
                              uint64_t wanted, int* outEnough) {
  if (out) *out = nullptr;
  PtrsList<CPartition> avoid;
  avoid.setNoDelete(true);
  if (avoid1) avoid.addToTail(avoid1);
  if (avoid2) avoid.addToTail(avoid2);
  for (;;) {
    if (outEnough) *outEnough = 0;
    CPartition* best = nullptr;
    uint64_t bestFree = 0;
    bool enough = false;
    for (CDisk* d = GetFirstDisk(); d && !enough; d = GetNextDisk(d)) {
      if (d->IsVHD()) continue;
      for (CPartition* p = d->GetFirstNotFreePartitionEx(); p && !enough;
           p = d->GetNextNotFreePartitionEx(p)) {
        if (!p->IsFormatted() || p->IsError() || p->IsLocked() || p->IsMsr()) continue;
        if (Avoided(avoid, p)) continue;
        ACT_FLAGS flags{};
        if (p->GetActionFlags(&flags, 0) != JRV_OK || !(flags.word[0] & kActFsAware)) continue;
        const uint64_t fs = p->GetVolumeFSSize();
        const uint64_t used = p->GetVolumeUsedSize();
        uint64_t freeBytes = (fs > used ? fs - used : 0) * p->GetSectorSize();
        if (freeBytes > p->GetMaxFileSizeBytes()) freeBytes = p->GetMaxFileSizeBytes();
        if (freeBytes > bestFree) {
          best = p;
          bestFree = freeBytes;
          if (wanted && bestFree > wanted) {
            if (outEnough) *outEnough = 1;
            enough = true;
          }
        }
      }
    }
    if (!best) return;
    auto* block = new (std::nothrow) CFileRWBlock;
    if (!block) return;
    if (block->Create(kTmpFileName, best, nullptr, CFileRWBlock::OpenOptions{.temporary = true}) ==
        0) {
      if (out) *out = block;
      return;
    }
    delete block;
    avoid.addToTail(best);
  }
}
