// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/surftest.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "compat/disks/diskprops.h"
#include "engine/base/enginestate.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/volumes/lockedset.h"

namespace {

constexpr uint32_t kBatch = 127;

// Inverting sectors in place is only safe where nobody else writes: the
// whole disk locked by the caller, or a locked partition holding the range.
bool WriteTestAllowed(const dprms_* params, uint64_t start, uint64_t count) {
  if (params->flags & DPRM_FLAG_VIRTUAL) return true;  // no transfer happens
  const diskrec_* rec = DiskRecordOf(params->driveCode);
  if (!rec) return true;  // AbsRw answers for a missing disk
  if (rec->wholeDiskLock) return true;
  if (!LockedDisksSet) return false;
  const uint64_t bs = params->blockSize;
  const uint64_t first = start * bs / 512;
  const uint64_t end = (start + count) * bs / 512;
  for (const std::string& path : *LockedDisksSet) {
    uint64_t partStart = 0, partCount = 0;
    if (compat::disks::PartitionOfDisk(path, rec->mediaPath, &partStart, &partCount) &&
        partStart <= first && end <= partStart + partCount)
      return true;
  }
  return false;
}

void Invert(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

uint32_t SurfBTst(dprms_* params, uint64_t sector, uint32_t count, uint8_t* a, uint8_t* b) {
  const bool verifyOnly = (params->driveOptions & DPRM_OPT_VERIFY_ONLY) != 0;
  const uint32_t read = AbsRw(verifyOnly ? ABSRW_NO_DATA | ABSRW_SURFACE : ABSRW_SURFACE, params,
                              sector, count, verifyOnly ? nullptr : a);
  if (read != 0 || !b) return read;

  // From the inverted write to the restore the user's data is not on the
  // disk: a break must not stop the restore, so it waits for the next batch.
  BreakGuard noBreak;
  const size_t bytes = static_cast<size_t>(count) * params->blockSize;
  Invert(a, bytes);
  uint32_t test = AbsRw(ABSRW_SURFACE | ABSRW_WRITE, params, sector, count, a);
  if (test == 0) {
    test = AbsRw(ABSRW_SURFACE, params, sector, count, b);
    if (test == 0 && std::memcmp(a, b, bytes) != 0) test = SURF_BAD_SECTOR;
  }
  Invert(a, bytes);
  const uint32_t restore =
      AbsRw(ABSRW_SURFACE | ABSRW_WRITE | ABSRW_RETRY_SECTORS, params, sector, count, a);
  return test != 0 ? test : restore;
}

}  // namespace

int SurfTst(dprms_* params, uint64_t start, uint64_t count, SurfBadSectorCallback callback) {
  const bool verifyOnly = (params->driveOptions & DPRM_OPT_VERIFY_ONLY) != 0;
  const size_t bufBytes = static_cast<size_t>(kBatch) * params->blockSize;
  std::unique_ptr<uint8_t[]> a, b;
  if (!verifyOnly) {
    a.reset(new (std::nothrow) uint8_t[bufBytes]);
    if (!a) return SURF_NO_MEMORY;
    if (TstType != 0) {
      b.reset(new (std::nothrow) uint8_t[bufBytes]);
      if (!b) return SURF_NO_MEMORY;
    }
  }
  if (count == 0) return 0;
  if (b) {
    // The locked set is searched with strings: no exception leaves the test.
    const int allowed = Guarded(SURF_NO_MEMORY, SURF_WRITE_TEST_DENIED, [&]() -> int {
      return WriteTestAllowed(params, start, count) ? 0 : SURF_WRITE_TEST_DENIED;
    });
    if (allowed != 0) return allowed;
  }

  uint32_t r = 0;
  for (uint64_t pos = 0; pos < count;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBatch, count - pos));
    r = SurfBTst(params, start + pos, n, a.get(), b.get());
    if (r > SURF_BAD_SECTOR) return static_cast<int>(r);
    if (r == 0) {
      pos += n;
      continue;
    }
    if (!callback) return static_cast<int>(r);
    for (uint32_t k = 0; k < n; ++k, ++pos) {
      const uint32_t r1 = SurfBTst(params, start + pos, 1, a.get(), b.get());
      if (r1 > SURF_BAD_SECTOR) return static_cast<int>(r1);
      if (r1 != 0) {
        if (const int answer = callback(pos)) return answer;
      }
    }
    r = 0;
  }
  return static_cast<int>(r);
}

extern "C" int SurfTest(uint32_t DriveN, uint64_t start, uint64_t count) {
  dprms_ params{};
  if (GetDPrm_(DriveN, &params, 0) != 0) return 1;
  BrkClear();
  BrkEnable();
  const int r = SurfTst(&params, start, count, nullptr);
  BrkDisable();
  return r;
}
