// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/mounts.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include "compat/volumes/devices.h"
#include "compat/volumes/hookstate.h"
#include "compat/volumes/mountinfo.h"

namespace compat::volumes {
namespace {

// Mounts this process took away, by device path, in the kernel's order.
std::map<std::string, std::vector<MountEntry>>& Unmounted() {
  // One map for the whole process, built on first use and held only in memory. UnmountDevice fills
  // an entry, MountDevice shortens or erases it, and MountDisk looks here to see which devices it
  // may mount.
  static std::map<std::string, std::vector<MountEntry>> places;
  return places;
}

// Resolves symbolic links so that two names of one device lead to the same key in Unmounted(). A
// path that cannot be resolved is used as given.
std::string CanonicalMountPath(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return path;
  std::string s = r;
  free(r);
  return s;
}

// Mounts one remembered entry again; binds come from an earlier mount of
// the same file system.
bool MountEntryAgain(const std::string& device, const MountEntry& e, const std::string& whole) {
  unsigned long flags = 0;
  std::string data;
  MountArguments(e, &flags, &data);
  // Root "/" means the whole file system was mounted, so it can be mounted straight from the
  // device. Any other root was a bind of a subfolder: with whole "/mnt/a" and root "/sub", the
  // bind source is "/mnt/a/sub".
  if (e.root == "/")
    return mount(device.c_str(), e.mountPoint.c_str(), e.fsType.c_str(), flags,
                 data.empty() ? nullptr : data.c_str()) == 0;
  // No whole mount has succeeded yet, so there is no path to bind from. errno is set by hand
  // because no system call failed here, and MountAll records errno.
  if (whole.empty()) {
    errno = ENOENT;
    return false;
  }
  return mount((whole + e.root).c_str(), e.mountPoint.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Mounts the entries in order; those that fail are returned.
std::vector<MountEntry> MountAll(const std::string& device,
                                 const std::vector<MountEntry>& entries) {
  std::vector<MountEntry> failed;
  std::string whole;
  int firstError = 0;
  for (const MountEntry& e : entries) {
    if (MountEntryAgain(device, e, whole)) {
      // The first whole mount that succeeds serves all later binds, so the entries must come in
      // the kernel's order.
      if (e.root == "/" && whole.empty()) whole = e.mountPoint;
    } else {
      // Later mount calls may overwrite errno, so the first failure's value is kept and put back
      // at the end.
      if (!firstError) firstError = errno;
      failed.push_back(e);
    }
  }
  if (firstError) errno = firstError;
  return failed;
}

std::vector<std::string> DiskDevices(const std::string& diskPath) {
  std::vector<std::string> devices{CanonicalMountPath(diskPath)};
  for (const KernelPartition& p : KernelPartitions(diskPath)) devices.push_back(p.device);
  return devices;
}

}  // namespace

Status UnmountDevice(const std::string& path, bool force) {
  dev_t rdev = 0;
  if (!BlockDeviceNumber(path, &rdev)) {
    errno = ENODEV;
    return Status::Failed;
  }
  // The matching mounts are collected before the first unmount, because each unmount changes the
  // table being read.
  std::vector<MountEntry> mine;
  for (const MountEntry& e : ReadMountInfo()) {
    if (MountIsOnDevice(e, rdev)) mine.push_back(e);
  }
  if (mine.empty()) return Status::NotMounted;
  // Checked for all entries before anything is unmounted, so this refusal leaves every mount in
  // place.
  for (const MountEntry& e : mine) {
    if (e.mountPoint == "/") {
      errno = EBUSY;
      return Status::Failed;
    }
  }

  std::vector<MountEntry> done;
  // The kernel lists a mount after the one it lies on, so walking backwards takes the upper mounts
  // away first.
  for (auto it = mine.rbegin(); it != mine.rend(); ++it) {
    if (umount2(it->mountPoint.c_str(), (force ? MNT_FORCE : 0) | UMOUNT_NOFOLLOW) == 0) {
      // Inserting at the front restores the kernel's order: A, B, C are unmounted as C, B, A, yet
      // done ends as A, B, C, which MountAll needs.
      done.insert(done.begin(), *it);
      continue;
    }
    // Leave the volume as it was: mounted everywhere or nowhere.
    const int error = errno;
    MountAll(CanonicalMountPath(path), done);
    errno = error;
    return Status::Failed;
  }
  // Reached only when every mount is gone, so a failed call leaves the remembered list unchanged.
  Unmounted()[CanonicalMountPath(path)] = done;
  return Status::Ok;
}

Status UnmountDisk(const std::string& diskPath, bool force) {
  dev_t rdev = 0;
  if (!BlockDeviceNumber(diskPath, &rdev)) return Status::NotMounted;
  Status result = Status::NotMounted;
  int error = 0;
  for (const std::string& device : DiskDevices(diskPath)) {
    const Status s = UnmountDevice(device, force);
    // One failure does not stop the loop or undo other devices. Failed outweighs Ok, and Ok
    // outweighs NotMounted: results of NotMounted, Ok, Failed, Ok give Failed, with errno from the
    // third.
    if (s == Status::Failed) {
      if (!error) error = errno;
      result = Status::Failed;
    } else if (s == Status::Ok && result == Status::NotMounted) {
      result = Status::Ok;
    }
  }
  if (error) errno = error;
  return result;
}

Status MountDevice(const std::string& path) {
  const std::string key = CanonicalMountPath(path);
  auto it = Unmounted().find(key);
  if (it == Unmounted().end() || it->second.empty()) {
    errno = ENOENT;
    return Status::Failed;
  }
  dev_t rdev = 0;
  if (!BlockDeviceNumber(key, &rdev)) {
    errno = ENODEV;
    return Status::Failed;
  }
  std::vector<MountEntry> failed = MountAll(key, it->second);
  const int error = errno;
  if (failed.empty()) {
    // Once everything is mounted the entry is forgotten, so a second call fails with ENOENT.
    Unmounted().erase(it);
    return Status::Ok;
  }
  // Only the failed entries stay remembered, so a later call does not mount the others twice.
  it->second = failed;
  errno = error;
  return Status::Failed;
}

Status MountDisk(const std::string& diskPath,
                 const std::function<bool(const std::string& device)>& approve) {
  Status result = Status::Ok;
  int error = 0;
  for (const std::string& device : DiskDevices(diskPath)) {
    // A device with nothing remembered is passed over, not counted as a failure, so a disk with
    // nothing to mount gives Ok. A device that approve refuses stays remembered.
    if (Unmounted().count(device) == 0) continue;
    if (approve && !approve(device)) continue;
    if (MountDevice(device) != Status::Ok) {
      if (!error) error = errno;
      result = Status::Failed;
    }
  }
  if (error) errno = error;
  return result;
}

std::string DeviceMountedAt(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return {};
  const std::string where = r;
  free(r);
  std::string source;
  for (const MountEntry& e : ReadMountInfo()) {
    // No early exit: the last match wins, since a mount stacked on the same point comes later in
    // the table.
    if (e.mountPoint == where) source = e.source;
  }
  dev_t rdev = 0;
  // Sources that are not block devices, such as "tmpfs", give an empty answer.
  return BlockDeviceNumber(source, &rdev) ? source : std::string();
}

std::string MountPointOf(const std::string& device) {
  const auto* shown = detail::MountedImagePartition();
  if (shown && shown->device == device) return shown->mountPoint;
  dev_t rdev = 0;
  if (!BlockDeviceNumber(device, &rdev)) return {};
  for (const MountEntry& e : ReadMountInfo()) {
    if (MountIsOnDevice(e, rdev)) return e.mountPoint;
  }
  return {};
}

std::string MountSourceOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  std::string source;
  for (const MountEntry& e : ReadMountInfo()) {
    // Compares device numbers instead of path prefixes, so path may be any file or folder inside
    // the mount.
    if (e.dev == st.st_dev) source = e.source;
  }
  return source;
}

}  // namespace compat::volumes
