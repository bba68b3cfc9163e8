// SPDX-License-Identifier: GPL-2.0-or-later
// The disk watcher without udev: an image file that appears, grows, is
// touched or goes, a named device that is detached or goes, and, when no
// disk is named, a disk that the kernel's list gains or loses, each reach
// the caller; a quiet machine, and disks the engine does not see, call
// nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "compat/diskwatch/diskwatcher.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

using namespace std::chrono;
using vxdiskwatch::DiskWatcher;
using vxdiskwatch::DiskWatchOptions;

// Drives a DiskWatcher against a made-up system root in a temporary folder, where plain files take
// the place of /proc and /sys. Each test checks that the watcher is silent while nothing changes,
// then plays steps that edit those files and compares the call counter before and after. The
// callback runs on the watcher's thread, hence the atomic counter. Steps build on the files left
// by earlier ones, so their order matters.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Waits until the count moves past `from`; false after the time-out.
bool ChangedWithin(const std::atomic<int>& count, int from, milliseconds most) {
  const auto end = steady_clock::now() + most;
  while (steady_clock::now() < end) {
    // One step may call back more than once, for instance when a poll falls between Write emptying
    // a file and filling it, so no exact count is expected.
    if (count.load() > from) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// No run/udev/control is made here, so the watcher finds no udev under this root and polls
// instead.
struct Machine {
  vxtest::TempDir root;
  Machine() {
    ::mkdir(root.file("proc").c_str(), 0755);
    ::mkdir(root.file("sys").c_str(), 0755);
    ::mkdir(root.file("sys/block").c_str(), 0755);
    ::mkdir(root.file("images").c_str(), 0755);
    Write(root.file("proc/partitions"), "major minor  #blocks  name\n\n 254 0 268435456 vda\n");
  }
};

struct Step {
  const char* what;
  std::function<void()> act;
  bool calls;
};

// Runs the steps in order: each must call back within a second, or not at
// all, as it says.
void RunSteps(const std::vector<Step>& steps, const std::atomic<int>& changes) {
  for (const Step& s : steps) {
    // Read before acting, or a callback that comes during the act would be missed.
    const int before = changes.load();
    s.act();
    EXPECT_EQ(ChangedWithin(changes, before, milliseconds(s.calls ? 1000 : 400)), s.calls)
        << s.what;
    // A late second call from this step would otherwise be taken for the next step's.
    std::this_thread::sleep_for(milliseconds(250));  // let the step settle
  }
}

TEST(DiskWatcher, NamedImagesAndDevicesAloneCount) {
  Machine m;
  if (::geteuid() != 0) VX_MISSING() << "a block device node needs root";
  const std::string image = m.root.file("images/disk0.img");
  const std::string device = m.root.file("images/loop99");
  // The watcher only stats this node and takes its numbers to find sys/dev/block/7:99 under the
  // test root; the device itself is never opened.
  ASSERT_EQ(::mknod(device.c_str(), S_IFBLK | 0600, makedev(7, 99)), 0);
  ::mkdir(m.root.file("sys/dev").c_str(), 0755);
  ::mkdir(m.root.file("sys/dev/block").c_str(), 0755);
  ::mkdir(m.root.file("sys/dev/block/7:99").c_str(), 0755);
  ::mkdir(m.root.file("sys/dev/block/7:99/loop").c_str(), 0755);
  Write(m.root.file("sys/dev/block/7:99/size"), "393216\n");
  Write(m.root.file("sys/dev/block/7:99/loop/autoclear"), "0\n");
  DiskWatchOptions options;
  options.images = {image, device};
  options.systemRoot = m.root.path();
  options.pollInterval = milliseconds(100);
  std::atomic<int> changes{0};
  // Declared after the folder and the counter, so it is destroyed first and its thread is joined
  // while both still exist.
  DiskWatcher w(options, [&] { ++changes; });
  EXPECT_FALSE(w.UsesUdev());
  // Also gives the thread time to take its first snapshot; a change made before that would become
  // part of the baseline and never be reported.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(changes.load(), 0) << "a quiet machine";
  RunSteps(
      {
          {"image made", [&] { Write(image, "x"); }, true},
          {"image grown", [&] { ::truncate(image.c_str(), 1 << 20); }, true},
          {"image touched",
           [&] {
             // The size stays the same, so only the modification time, set to 12345 seconds after
             // the epoch, can show the change.
             timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
             ::utimensat(AT_FDCWD, image.c_str(), times, 0);
           },
           true},
          {"image removed", [&] { ::unlink(image.c_str()); }, true},
          {"a disk the engine does not see",
           [&] {
             // With disks named, the snapshot leaves the partition list out, so this edit must go
             // unnoticed.
             Write(m.root.file("proc/partitions"),
                   "major minor  #blocks  name\n\n 254 0 268435456 vda\n   7 0 196608 loop0\n");
           },
           false},
          {"device detached while held open",
           [&] { Write(m.root.file("sys/dev/block/7:99/loop/autoclear"), "1\n"); }, true},
          {"device gone", [&] { Write(m.root.file("sys/dev/block/7:99/size"), "0\n"); }, true},
      },
      changes);
}

TEST(DiskWatcher, WithoutNamedDisksTheKernelsListCounts) {
  Machine m;
  DiskWatchOptions options;
  options.systemRoot = m.root.path();
  options.pollInterval = milliseconds(100);
  std::atomic<int> changes{0};
  DiskWatcher w(options, [&] { ++changes; });
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(changes.load(), 0) << "a quiet machine";
  RunSteps(
      {
          {"loop device attached",
           [&] {
             Write(m.root.file("proc/partitions"),
                   "major minor  #blocks  name\n\n 254 0 268435456 vda\n   7 0 196608 loop0\n");
           },
           true},
          {"disk size changed",
           [&] {
             ::mkdir(m.root.file("sys/block/loop0").c_str(), 0755);
             // The new folder alone adds a name with an empty size to the snapshot, so this step
             // can call back twice.
             Write(m.root.file("sys/block/loop0/size"), "393216\n");
           },
           true},
          {"loop device detached while held open",
           [&] {
             ::mkdir(m.root.file("sys/block/loop0/loop").c_str(), 0755);
             // Until this file exists it reads as an empty string, so its appearance with a 1 is
             // the change.
             Write(m.root.file("sys/block/loop0/loop/autoclear"), "1\n");
           },
           true},
      },
      changes);
}

}  // namespace
