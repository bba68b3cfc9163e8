// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/absrw.h"

#include <algorithm>
#include <cstring>

#include "compat/disks/diskdev.h"
#include "engine/base/enginestate.h"
#include "engine/platform/disks/bioclock.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/rwstat.h"
#include "mirel/errorcodes.h"

namespace {

constexpr uint32_t kBreakQuestion = 3;
constexpr uint8_t kBreakTypeNoConfirm = 4;
constexpr uint32_t kOneDay = 8640000;  // hundredths of a second

// Tracing probes around each raw transfer; there is no tracing framework
// to feed here.
inline void BIO_AbsRw_Entry(int, int) {}
inline void BIO_AbsRw_Return() {}

// A pending break, confirmed by the caller, fails this and every later
// transfer until the flags are cleared.
bool BrokenByUser() {
  if (BrkEnbl.load() != 1) return false;
  if (BreakFlag.exchange(0)) {
    BrokenOp = 0;
    const uint8_t noted = BrkType.load();
    uint8_t type = noted;
    const int32_t answer = CallCritAns(kBreakQuestion, &type);
    BrkType = type;
    if (noted != kBreakTypeNoConfirm && answer != 0) {
      BrokenOp = 1;
      return true;
    }
  }
  return BrokenOp.load() != 0;
}

// Reads without a caller's buffer go through the transfer buffer and are
// dropped: the device is only asked to deliver them.
bool VerifyRead(int fd, uint64_t offset, uint64_t bytes) {
  if (!TRA || TRASct == 0) return false;
  const uint64_t chunk = static_cast<uint64_t>(TRASct) * 512;
  for (uint64_t done = 0; done < bytes;) {
    const uint64_t n = std::min(chunk, bytes - done);
    if (compat::disks::ReadAt(fd, TRA, n, offset + done) != n) return false;
    done += n;
  }
  return true;
}

bool Move(int fd, bool write, uint64_t offset, uint64_t bytes, void* data) {
  if (!data) return !write && VerifyRead(fd, offset, bytes);
  const uint64_t moved = write ? compat::disks::WriteAt(fd, data, bytes, offset)
                               : compat::disks::ReadAt(fd, data, bytes, offset);
  return moved == bytes;
}

// False when the range reads back differently (or not at all).
bool ReadBackMatches(int fd, uint64_t offset, uint64_t bytes, const void* data) {
  const auto* expected = static_cast<const uint8_t*>(data);
  const uint64_t chunk = static_cast<uint64_t>(TRASct) * 512;
  for (uint64_t done = 0; done < bytes;) {
    const uint64_t n = std::min(chunk, bytes - done);
    if (compat::disks::ReadAt(fd, TRA, n, offset + done) != n) return false;
    if (std::memcmp(TRA, expected + done, n) != 0) return false;
    done += n;
  }
  return true;
}

void Account(bool write, uint32_t t0, uint64_t bytes) {
  const uint32_t t1 = GtHsTime();
  int64_t elapsed = static_cast<int64_t>(t1) - static_cast<int64_t>(t0);
  if (elapsed < 0) elapsed += kOneDay;
  if (write) {
    RWStat.writeTime = static_cast<uint32_t>(RWStat.writeTime + elapsed);
    RWStat.bytesWritten = RWStat.bytesWritten + bytes;
  } else {
    RWStat.readTime = static_cast<uint32_t>(RWStat.readTime + elapsed);
    RWStat.bytesRead = RWStat.bytesRead + bytes;
  }
}

}  // namespace

uint32_t AbsRw(uint32_t flags, dprms_* params, uint64_t sector, uint32_t count, void* data) {
  if (BrokenByUser()) return JRV_E_BROKEN_BY_USER;
  if (!params) return JRV_E_BAD_PARAMETER;
  if (params->flags & DPRM_FLAG_VIRTUAL) return JRV_OK;
  diskrec_* rec = DiskRecordOf(params->driveCode);
  if (!rec) return JRV_E_NO_SUCH_DISK;

  const bool write = (flags & ABSRW_WRITE) != 0;
  if (rec->descriptor < 0 || (write && rec->openMode != 1)) {
    if (!DiskReopen(rec, write ? 1 : 0)) return ABSRW_DEVICE_FAILURE;
    // Refused the exclusive lock, the disk was opened read-only.
    if (write && rec->openMode != 1)
      return rec->busy ? static_cast<uint32_t>(JRV_E_DISK_BUSY)
                       : static_cast<uint32_t>(ABSRW_DEVICE_FAILURE);
  }
  const uint32_t t0 = GtHsTime();
  BIO_AbsRw_Entry(rec->descriptor, static_cast<int>(count));

  const uint64_t blockSize = params->blockSize;
  const uint64_t bytes = blockSize * count;
  if (blockSize != 0 && sector > UINT64_MAX / blockSize - count) {
    BIO_AbsRw_Return();
    return ABSRW_DEVICE_FAILURE;
  }
  const uint64_t offset = sector * blockSize;
  const int fd = rec->descriptor;

  uint32_t result = JRV_OK;
  if (write) {
    rec->unflushed = 1;
    ++rec->writes;
  }
  const bool whole = Move(fd, write, offset, bytes, data);
  BIO_AbsRw_Return();
  if (whole) {
    if (write && (flags & ABSRW_VERIFY) && TRA && !ReadBackMatches(fd, offset, bytes, data))
      result = ABSRW_DEVICE_FAILURE;
  } else if (flags & ABSRW_RETRY_SECTORS) {
    // Sector by sector, every one is tried; but one that still fails is
    // a failure of the whole request, never a silent success.
    auto* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < count; ++i) {
      if (!Move(fd, write, offset + i * blockSize, blockSize, p ? p + i * blockSize : nullptr))
        result = ABSRW_DEVICE_FAILURE;
    }
  } else {
    result = ABSRW_DEVICE_FAILURE;
  }
  Account(write, t0, bytes);
  return result;
}

uint32_t BIO_FlushDisk(const dprms_* params) {
  if (!params) return JRV_E_BAD_PARAMETER;
  if (params->flags & DPRM_FLAG_VIRTUAL) return JRV_OK;
  diskrec_* rec = DiskRecordOf(params->driveCode);
  if (!rec) return JRV_E_NO_SUCH_DISK;
  // The writes a failed flush left behind may be gone whatever a later
  // flush answers: until the disk is read again, none is durable.
  if (rec->flushFailed) return JRV_E_DISK_IO;
  // Nothing written since the last flush: nothing to make durable.
  if (!rec->unflushed) return JRV_OK;
  // The writes of a descriptor closed since are the file's: any descriptor
  // of it flushes them.
  // A failure is a failed transfer, the named status with a text that the
  // engine's callers pass on to the user.
  if (rec->descriptor < 0 && !DiskReopen(rec, 0)) return JRV_E_DISK_IO;
  if (!compat::disks::FlushDisk(rec->descriptor)) {
    rec->flushFailed = 1;
    return JRV_E_DISK_IO;
  }
  rec->unflushed = 0;
  return JRV_OK;
}

uint64_t BIO_DiskWrites(uint32_t driveCode) {
  if (driveCode > 0xFF) return 0;
  const diskrec_* rec = DiskRecordOf(static_cast<uint8_t>(driveCode));
  return rec ? rec->writes : 0;
}

int BIO_HostDescriptor(const dprms_* params, bool writable) {
  if (!params || (params->flags & DPRM_FLAG_VIRTUAL)) return -1;
  diskrec_* rec = DiskRecordOf(params->driveCode);
  if (!rec) return -1;
  if (rec->descriptor < 0 || (writable && rec->openMode != 1)) {
    if (!DiskReopen(rec, writable ? 1 : 0) || (writable && rec->openMode != 1)) return -1;
  }
  if (compat::disks::TransfersWatched(rec->descriptor)) return -1;
  return rec->descriptor;
}
