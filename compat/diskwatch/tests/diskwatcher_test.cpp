// SPDX-License-Identifier: GPL-2.0-or-later
// The disk watcher without udev: an image file that appears, grows, is
// touched or goes, and a disk that the kernel's list gains or loses, each
// reach the caller; a quiet machine calls nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "compat/diskwatch/diskwatcher.h"
#include "testsupport/tempdir.h"

namespace {

using namespace std::chrono;
using vxdiskwatch::DiskWatcher;
using vxdiskwatch::DiskWatchOptions;

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Waits until the count moves past `from`; false after the time-out.
bool ChangedWithin(const std::atomic<int>& count, int from, milliseconds most) {
  const auto end = steady_clock::now() + most;
  while (steady_clock::now() < end) {
    if (count.load() > from) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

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

TEST(DiskWatcher, ImageFilesAndTheKernelsListReachTheCaller) {
  Machine m;
  const std::string image = m.root.file("images/disk0.img");
  DiskWatchOptions options;
  options.images = {image};
  options.systemRoot = m.root.path();
  options.pollInterval = milliseconds(100);
  std::atomic<int> changes{0};
  DiskWatcher w(options, [&] { ++changes; });
  EXPECT_FALSE(w.UsesUdev());
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(changes.load(), 0) << "a quiet machine";

  struct Step {
    const char* what;
    std::function<void()> act;
  } steps[] = {
      {"image made", [&] { Write(image, "x"); }},
      {"image grown", [&] { ::truncate(image.c_str(), 1 << 20); }},
      {"image touched", [&] {
         timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
         ::utimensat(AT_FDCWD, image.c_str(), times, 0);
       }},
      {"image removed", [&] { ::unlink(image.c_str()); }},
      {"loop device attached",
       [&] { Write(m.root.file("proc/partitions"), "major minor  #blocks  name\n\n 254 0 268435456 vda\n   7 0 196608 loop0\n"); }},
      {"disk size changed", [&] {
         ::mkdir(m.root.file("sys/block/loop0").c_str(), 0755);
         Write(m.root.file("sys/block/loop0/size"), "393216\n");
       }},
  };
  for (const Step& s : steps) {
    const int before = changes.load();
    s.act();
    EXPECT_TRUE(ChangedWithin(changes, before, milliseconds(1000))) << s.what;
    std::this_thread::sleep_for(milliseconds(250));  // let the step settle
  }
  const int settled = changes.load();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(changes.load(), settled) << "no change, no call";
}

}  // namespace
