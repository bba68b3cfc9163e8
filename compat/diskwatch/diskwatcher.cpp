// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/diskwatch/diskwatcher.h"

#include <dirent.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace vxdiskwatch {

namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The udev monitor of block devices, when udev runs here.
struct UdevMonitor {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  ~UdevMonitor() {
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
  }
  bool Open() {
    if (!(context = udev_new())) return false;
    if (!(monitor = udev_monitor_new_from_netlink(context, "udev"))) return false;
    return udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr) >= 0 &&
           udev_monitor_enable_receiving(monitor) >= 0;
  }
  int fd() const { return udev_monitor_get_fd(monitor); }
  // Takes one event; true when it was one.
  bool Take() {
    udev_device* d = udev_monitor_receive_device(monitor);
    if (!d) return false;
    udev_device_unref(d);
    return true;
  }
};

}  // namespace

DiskWatcher::DiskWatcher(DiskWatchOptions options, std::function<void()> onChange)
    : options_(std::move(options)), onChange_(std::move(onChange)) {
  struct stat st {};
  // Named disks are watched by themselves, never by the machine's events.
  usesUdev_ = options_.images.empty() &&
              ::stat((options_.systemRoot + "/run/udev/control").c_str(), &st) == 0;
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

DiskWatcher::~DiskWatcher() {
  const uint64_t one = 1;
  if (stopFd_ >= 0 && ::write(stopFd_, &one, sizeof one) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  if (stopFd_ >= 0) ::close(stopFd_);
}

// What polling compares. With the disks named (image files or devices),
// only they count: each one's identity, size and time of change, and for
// a block device its size and pending detach as the kernel has them
// (a loop device detached while something holds it open stays until the
// last holder closes it, and only its autoclear flag tells). Otherwise
// the machine's disks: the partitions the kernel lists and each disk's
// size. Disks that the engine does not see never push its scans back.
std::string DiskWatcher::Snapshot() const {
  std::string s;
  const std::string sys = options_.systemRoot + "/sys";
  if (!usesUdev_ && options_.images.empty()) {
    s += ReadSmallFile(options_.systemRoot + "/proc/partitions");
    const std::string block = sys + "/block";
    if (DIR* d = ::opendir(block.c_str())) {
      std::set<std::string> names;
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.insert(e->d_name);
      ::closedir(d);
      for (const std::string& n : names)
        s += n + "=" + ReadSmallFile(block + "/" + n + "/size") +
             ReadSmallFile(block + "/" + n + "/loop/autoclear");
    }
  }
  for (const std::string& image : options_.images) {
    struct stat st {};
    char line[200];
    if (::stat(image.c_str(), &st) != 0) {
      std::snprintf(line, sizeof line, "missing\n");
    } else {
      std::snprintf(line, sizeof line, "%llu:%llu:%lld:%lld.%09ld:%u:%u\n",
                    (unsigned long long)st.st_dev, (unsigned long long)st.st_ino,
                    (long long)st.st_size, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                    major(st.st_rdev), minor(st.st_rdev));
      if (S_ISBLK(st.st_mode)) {
        const std::string dev = sys + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                std::to_string(minor(st.st_rdev));
        s += ReadSmallFile(dev + "/size") + ReadSmallFile(dev + "/loop/autoclear");
      }
    }
    s += image + "=" + line;
  }
  return s;
}

void DiskWatcher::Run() {
  UdevMonitor udevMonitor;
  if (usesUdev_ && !udevMonitor.Open()) usesUdev_ = false;
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  std::set<std::string> folders;
  for (const std::string& image : options_.images) folders.insert(FolderOf(image));
  for (const std::string& f : folders)
    if (notify >= 0)
      ::inotify_add_watch(
          notify, f.c_str(),
          IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO);
  std::string last = Snapshot();
  for (;;) {
    pollfd fds[3] = {
        {stopFd_, POLLIN, 0}, {notify, POLLIN, 0}, {usesUdev_ ? udevMonitor.fd() : -1, POLLIN, 0}};
    const int n = ::poll(fds, 3, static_cast<int>(options_.pollInterval.count()));
    if (n > 0 && (fds[0].revents & POLLIN)) break;
    bool changed = false;
    if (n > 0 && (fds[1].revents & POLLIN)) {
      char buf[4096];
      while (::read(notify, buf, sizeof buf) > 0) {
      }
    }
    if (n > 0 && (fds[2].revents & POLLIN))
      while (udevMonitor.Take()) changed = true;
    const std::string now = Snapshot();
    if (now != last) changed = true;
    last = now;
    if (changed) onChange_();
  }
  if (notify >= 0) ::close(notify);
}

}  // namespace vxdiskwatch
