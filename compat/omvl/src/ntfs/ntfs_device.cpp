// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/ntfs/ntfs_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/backupname.h"
#include "compat/omvl/src/ntfs/ntfs_handles.h"
#include "compat/omvl/src/ntfs/ntfs_lib.h"

namespace omvl {
namespace {

// Serves the library's device calls from a BlockDev, with a layer of in-memory writes lying
// between the two. One DeviceState hangs off d_private and is shared by the operations in g_ops
// and the functions below them. DevPwrite asks KeepBack whether a write goes to the held list or
// to the block device, and DevPread lays that list over what it reads, so the library sees its own
// writes either way. NtfsDeviceHold starts the keeping and NtfsDeviceRelease ends it and hands the
// list over. The state must outlive the library's last call on the device, so NtfsUnmount deletes
// it only after ntfs_umount.
struct DeviceState {
  BlockDev* dev;
  bool readOnly;
  s64 pos;
  // Separate from held being non-empty: NtfsDeviceOverlay adds entries without setting it, and
  // those change what reads see but hold no write back.
  bool holding = false;
  NtfsHoldRule keep;
  std::vector<NtfsHeldWrite> held;
};

DeviceState* State(ntfs_device* d) { return static_cast<DeviceState*>(d->d_private); }

int DevOpen(ntfs_device* d, int flags) {
  if (NDevOpen(d)) {
    errno = EBUSY;
    return -1;
  }
  const bool wantsWrite = (flags & O_ACCMODE) != O_RDONLY;
  // Refused before any flag is changed, so a failed open leaves the device as it was.
  if (wantsWrite && State(d)->readOnly) {
    errno = EROFS;
    return -1;
  }
  if (!wantsWrite)
    NDevSetReadOnly(d);
  else
    NDevClearReadOnly(d);
  State(d)->pos = 0;
  NDevSetOpen(d);
  return 0;
}

int DevClose(ntfs_device* d) {
  if (!NDevOpen(d)) {
    errno = EBADF;
    return -1;
  }
  // DevPwrite sets the dirty flag and a successful DevSync clears it, so a device with no write
  // since then closes without a flush.
  if (NDevDirty(d)) State(d)->dev->flush();
  NDevClearOpen(d);
  NDevClearDirty(d);
  return 0;
}

s64 DevSeek(ntfs_device* d, s64 offset, int whence) {
  DeviceState* s = State(d);
  s64 base = 0;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = s->pos;
      break;
    case SEEK_END:
      base = static_cast<s64>(s->dev->size());
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  // A step back may reach 0 but not pass it: from base 100, -100 gives 0 and -101 fails with the
  // position unchanged. Positions past the end are accepted; a read there gives 0 bytes and a
  // write ENOSPC.
  if (offset < 0 && -offset > base) {
    errno = EINVAL;
    return -1;
  }
  s->pos = base + offset;
  return s->pos;
}

bool HeldOverlaps(const NtfsHeldWrite& w, uint64_t offset, uint64_t length) {
  // Both ranges are half-open, so neighbours do not overlap: 512 bytes held at 0 leave a write at
  // 512 alone.
  return w.offset < offset + length && offset < w.offset + w.bytes.size();
}

// What the library wrote and the device keeps lies over what the volume
// holds, the later writes over the earlier.
void ReadThroughHeld(const DeviceState* s, uint64_t offset, uint8_t* buf, uint64_t length) {
  for (const NtfsHeldWrite& w : s->held) {
    if (!HeldOverlaps(w, offset, length)) continue;
    // Only the common part is copied. For a read of 4096 bytes at 4096 and 1024 bytes held at
    // 3584, from is 4096 and to is 4608, so 512 bytes go from index 512 of the held write to the
    // start of buf.
    const uint64_t from = std::max(offset, w.offset);
    const uint64_t to = std::min(offset + length, w.offset + w.bytes.size());
    std::memcpy(buf + (from - offset), w.bytes.data() + (from - w.offset), to - from);
  }
}

bool KeepBack(const DeviceState* s, uint64_t offset, uint64_t length, const void* buf) {
  if (!s->holding) return false;
  // The overlap test comes before the rule, which is not asked about a write that touches a held
  // one. An empty rule picks nothing by itself.
  for (const NtfsHeldWrite& w : s->held)
    if (HeldOverlaps(w, offset, length)) return true;
  return s->keep && s->keep(offset, static_cast<size_t>(length), buf);
}

// The steps build on each other: the volume's bytes first, the held ones over them, and the name
// replaced last, so that a boot sector still held is shown as NTFS too.
s64 DevPread(ntfs_device* d, void* buf, s64 count, s64 offset) {
  DeviceState* s = State(d);
  const s64 size = static_cast<s64>(s->dev->size());
  if (count < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (offset >= size || count == 0) return 0;
  // A read across the end is shortened: with size 10000, 4096 bytes at 8192 give 1808.
  const s64 n = std::min(count, size - offset);
  if (s->dev->read(static_cast<uint64_t>(offset), buf, static_cast<size_t>(n)) != 0) {
    errno = EIO;
    return -1;
  }
  if (!s->held.empty())
    ReadThroughHeld(s, static_cast<uint64_t>(offset), static_cast<uint8_t*>(buf),
                    static_cast<uint64_t>(n));
  // The backup partition's boot sector hides its name; the library goes by
  // it.
  if (offset == 0 && n >= static_cast<s64>(kBackupNameBytes))
    ShowBackupNamedAsNtfs(static_cast<uint8_t*>(buf));
  return n;
}

// Whether sector 0 on the volume, as the library last wrote it, carries the
// backup partition's name.
bool DiskBackupNamed(DeviceState* s) {
  uint8_t head[kBackupNameBytes];
  // Read from the block device and not through DevPread, which would already have replaced the
  // name this looks for.
  if (s->dev->read(0, head, sizeof head) != 0) return false;
  if (!s->held.empty()) ReadThroughHeld(s, 0, head, sizeof head);
  return IsBackupNamed(head);
}

s64 DevPwrite(ntfs_device* d, const void* buf, s64 count, s64 offset) {
  DeviceState* s = State(d);
  if (NDevReadOnly(d) || s->readOnly) {
    errno = EROFS;
    return -1;
  }
  const s64 size = static_cast<s64>(s->dev->size());
  if (count < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (count == 0) return 0;
  if (offset >= size) {
    errno = ENOSPC;
    return -1;
  }
  const s64 n = std::min(count, size - offset);
  // Set before the write is tried, so a failed or held write also leaves the device dirty.
  NDevSetDirty(d);
  // What the library writes over sector 0 keeps the backup partition's
  // name on the disk.
  std::vector<uint8_t> renamed;
  // The name is put into a copy because the caller's buffer is const. This precedes KeepBack, so
  // the rule and the held bytes both carry the name as the disk will.
  if (offset == 0 && n >= static_cast<s64>(kBackupNameBytes) && DiskBackupNamed(s)) {
    const auto* bytes = static_cast<const uint8_t*>(buf);
    renamed.assign(bytes, bytes + n);
    KeepBackupName(renamed.data());
    buf = renamed.data();
  }
  if (KeepBack(s, static_cast<uint64_t>(offset), static_cast<uint64_t>(n), buf)) {
    const auto* bytes = static_cast<const uint8_t*>(buf);
    // Held as a copy, since the caller may reuse its buffer once the call returns; the library is
    // told that all n bytes were written.
    s->held.push_back(
        NtfsHeldWrite{static_cast<uint64_t>(offset), std::vector<uint8_t>(bytes, bytes + n)});
    return n;
  }
  if (s->dev->write(static_cast<uint64_t>(offset), buf, static_cast<size_t>(n)) != 0) {
    errno = EIO;
    return -1;
  }
  return n;
}

s64 DevRead(ntfs_device* d, void* buf, s64 count) {
  s64 n = DevPread(d, buf, count, State(d)->pos);
  // The position moves by what was really read, and stays put at the end or on an error.
  if (n > 0) State(d)->pos += n;
  return n;
}

s64 DevWrite(ntfs_device* d, const void* buf, s64 count) {
  s64 n = DevPwrite(d, buf, count, State(d)->pos);
  if (n > 0) State(d)->pos += n;
  return n;
}

int DevSync(ntfs_device* d) {
  if (State(d)->readOnly) return 0;
  // What is kept back reaches the volume in its own order, flushed then.
  if (State(d)->holding) return 0;
  if (State(d)->dev->flush() != 0) {
    errno = EIO;
    return -1;
  }
  // Reached only after a good flush; while writes are held the flag stays set.
  NDevClearDirty(d);
  return 0;
}

int DevStat(ntfs_device* d, struct stat* st) {
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFREG | 0600;
  st->st_size = static_cast<off_t>(State(d)->dev->size());
  st->st_blksize = static_cast<blksize_t>(State(d)->dev->sectorSize());
  return 0;
}

int DevIoctl(ntfs_device* d, unsigned long request, void* argp) {
  switch (request) {
    case BLKGETSIZE64:
      *static_cast<uint64_t*>(argp) = State(d)->dev->size();
      return 0;
    case BLKSSZGET:
      *static_cast<int*>(argp) = static_cast<int>(State(d)->dev->sectorSize());
      return 0;
    // Answered as done though nothing changes: no block size is kept here.
    case BLKBSZSET:
      return 0;
    default:
      errno = ENOTTY;
      return -1;
  }
}

ntfs_device_operations g_ops = {
    DevOpen, DevClose, DevSeek, DevRead, DevWrite, DevPread, DevPwrite, DevSync, DevStat, DevIoctl,
};

// One buffer per thread, so a thread reads the text of its own last failure; the next logged error
// overwrites it.
thread_local char t_lastError[256];

int LogHandler(const char* /*function*/, const char* /*file*/, int /*line*/, u32 level,
               void* /*data*/, const char* format, va_list args) {
  if (level & (NTFS_LOG_LEVEL_ERROR | NTFS_LOG_LEVEL_PERROR | NTFS_LOG_LEVEL_CRITICAL)) {
    int n = vsnprintf(t_lastError, sizeof t_lastError, format, args);
    if (n > 0) {
      // vsnprintf returns the length it wanted, which can exceed the buffer: a 300-character
      // message gives n = 300 with 255 stored, so the stored text is measured instead.
      size_t len = strnlen(t_lastError, sizeof t_lastError);
      while (len && (t_lastError[len - 1] == '\n' || t_lastError[len - 1] == '\r'))
        t_lastError[--len] = '\0';
    }
  }
  return 0;
}

}  // namespace

void NtfsDeviceHold(ntfs_device* device, NtfsHoldRule keep) {
  DeviceState* s = State(device);
  s->holding = true;
  s->keep = std::move(keep);
}

std::vector<NtfsHeldWrite> NtfsDeviceRelease(ntfs_device* device) {
  DeviceState* s = State(device);
  s->holding = false;
  s->keep = nullptr;
  std::vector<NtfsHeldWrite> held;
  // The swap leaves the list empty, so from here reads show the volume alone until the caller
  // writes these out. Overlay bytes, if there are any, are handed over as well.
  held.swap(s->held);
  return held;
}

void NtfsDeviceOverlay(ntfs_device* device, uint64_t offset, std::vector<uint8_t> bytes) {
  State(device)->held.push_back(NtfsHeldWrite{offset, std::move(bytes)});
}

bool NtfsDeviceHolding(ntfs_device* device) { return State(device)->holding; }

void NtfsLibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { ntfs_log_set_handler(LogHandler); });
}

const char* NtfsLastLibraryError() { return t_lastError; }

ntfs_device* NtfsDeviceAlloc(BlockDev& dev, bool readOnly) {
  NtfsLibraryInit();
  auto* state = new (std::nothrow) DeviceState{&dev, readOnly, 0, false, nullptr, {}};
  if (!state) return nullptr;
  ntfs_device* d = ntfs_device_alloc("rwblock", 0, &g_ops, state);
  // The device never took the state, so it is freed here.
  if (!d) delete state;
  return d;
}

void NtfsDeviceFree(ntfs_device* device) {
  if (!device) return;
  // The state goes first, as its pointer is read out of the device structure.
  delete State(device);
  ntfs_device_free(device);
}

int NtfsUnmount(ntfs_volume* vol) {
  if (!vol) return 0;
  // Fetched now because vol and its device are gone after ntfs_umount, which still writes through
  // the state.
  DeviceState* state = State(vol->dev);
  // The volume's own inodes are written back here, in the order the
  // library closes them: one that cannot be written (the device failed)
  // would otherwise stay allocated after the unmount.
  bool lost = false;
  for (ntfs_inode* ni : {vol->vol_ni, vol->lcnbmp_ni, vol->mft_ni, vol->mftmirr_ni})
    if (NtfsSyncOrForget(ni)) lost = true;
  // The library frees the device structure but not what its operations own.
  int rc = ntfs_umount(vol, FALSE);
  // Saved because the delete that follows may change errno.
  int saved = errno;
  delete state;
  // A lost inode makes the result a failure even when ntfs_umount itself reports success.
  if (lost) {
    rc = -1;
    saved = EIO;
  }
  errno = saved;
  return rc;
}

}  // namespace omvl
