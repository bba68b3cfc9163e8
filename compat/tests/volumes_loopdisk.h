// SPDX-License-Identifier: GPL-2.0-or-later
// A disk image of the test's own, partitioned by sgdisk and attached to a
// loop device with its partitions added (partx), for tests of mounting,
// claiming and re-reading. Never a disk of the machine. Tests that need
// one stop with the reason (VX_MISSING: a skip, a failure under CI) where
// loop devices cannot be had (not root, no /dev/loop-control, a tool
// missing).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compat/volumes/claims.h"
#include "compat/volumes/devices.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vxloop {

// Runs a shell command of the test (never one of the product), with its
// error output; the exit status goes to *status.
inline std::string Sh(const std::string& cmd, int* status = nullptr) {
  std::string out;
  const int exitCode = vxtest::RunCommand(cmd, &out);
  if (status) *status = exitCode;
  return out;
}

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

using vxtest::HaveTool;

// Empty when loop disks can be made here, else why not.
inline std::string WhyNoLoopDevices() {
  if (geteuid() != 0) return "loop devices need root";
  struct stat st {};
  if (stat("/dev/loop-control", &st) != 0) return "no /dev/loop-control";
  for (const char* tool :
       {"losetup", "partx", "sgdisk", "mkfs.ext4", "findmnt", "lsblk", "mount", "umount"})
    if (!HaveTool(tool)) return std::string("missing tool: ") + tool;
  return {};
}

// Where the device is mounted now, as findmnt sees it ("" when nowhere).
inline std::string FindMount(const std::string& device) {
  return Trim(Sh("findmnt -rn -o TARGET -S '" + device + "' | head -n1"));
}

inline std::string MountOptions(const std::string& target) {
  return Trim(Sh("findmnt -rn -o OPTIONS -M '" + target + "'"));
}

class LoopDisk {
 public:
  LoopDisk() = default;
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;
  ~LoopDisk() { Destroy(); }

  // A sparse image of mib MiB in dir, given a GPT by "sgdisk <sgdiskArgs>",
  // attached and with its partitions added. False with a message.
  bool Create(const std::string& dir, uint32_t mib, const std::string& sgdiskArgs,
              std::string* error) {
    image = dir + "/disk.img";
    int st = 0;
    std::string out = Sh("truncate -s " + std::to_string(mib) + "M '" + image + "'", &st);
    if (st == 0) out = Sh("sgdisk " + sgdiskArgs + " '" + image + "'", &st);
    if (st != 0) return Fail("sgdisk: " + out, error);
    out = Trim(Sh("losetup -f --show '" + image + "'", &st));
    if (st != 0 || out.rfind("/dev/loop", 0) != 0) return Fail("losetup: " + out, error);
    device = out;
    out = Sh("partx -a '" + device + "'", &st);
    if (st != 0) return Fail("partx -a: " + out, error);
    return true;
  }

  std::string Part(uint32_t n) const { return device + "p" + std::to_string(n); }

  // Formats partition n with ext4 and mounts it at a new folder of dir.
  bool MountExt4(uint32_t n, const std::string& dir, std::string* target,
                 const std::string& options = "") {
    int st = 0;
    Sh("mkfs.ext4 -q -F '" + Part(n) + "'", &st);
    if (st != 0) return false;
    *target = dir + "/mnt" + std::to_string(n);
    std::filesystem::create_directories(*target);
    Sh("mount " + (options.empty() ? "" : "-o " + options + " ") + "'" + Part(n) + "' '" + *target +
           "'",
       &st);
    return st == 0;
  }

  // Unmounts what is left of the disk, removes its partitions and
  // detaches it.
  void Destroy() {
    if (device.empty()) return;
    // Claims of this process would keep the partitions busy.
    for (const auto& p : compat::volumes::KernelPartitions(device))
      compat::volumes::UnclaimDevice(p.device);
    compat::volumes::UnclaimDevice(device);
    for (int round = 0; round < 4; ++round) {
      const std::string targets = Sh("findmnt -rn -o TARGET | grep -F '" + dir() + "' || true");
      if (Trim(targets).empty()) break;
      Sh("for t in $(findmnt -rn -o TARGET | grep -F '" + dir() +
         "' | sort -r); do "
         "fsfreeze -u \"$t\" >/dev/null 2>&1; umount \"$t\"; done");
    }
    Sh("partx -d '" + device + "'");
    Sh("losetup -d '" + device + "'");
    device.clear();
  }

  std::string dir() const { return image.substr(0, image.rfind('/')); }

  std::string device;
  std::string image;

 private:
  bool Fail(const std::string& why, std::string* error) {
    if (error) *error = why;
    Destroy();
    return false;
  }
};

// A temporary folder and, for the test that asks, a loop disk in it.
class LoopDiskTest : public ::testing::Test {
 protected:
  void TearDown() override { disk_.Destroy(); }

  // Makes the loop disk, or skips the test with the reason.
  bool MakeDisk(uint32_t mib, const std::string& sgdiskArgs) {
    const std::string why = WhyNoLoopDevices();
    if (!why.empty()) {
      skipReason_ = why;
      return false;
    }
    std::string error;
    if (!disk_.Create(dir_, mib, sgdiskArgs, &error)) {
      ADD_FAILURE() << "cannot make the loop disk: " << error;
      skipReason_ = "no loop disk";
      return false;
    }
    return true;
  }

  // Declared before the disk so that the folder goes only once the loop
  // device holding its image is detached.
  vxtest::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
  LoopDisk disk_;
  std::string skipReason_;
};

// Use at the start of a test: makes the disk or stops (VX_MISSING).
#define VX_LOOP_DISK(mib, args)                                \
  do {                                                         \
    if (!MakeDisk((mib), (args))) VX_MISSING() << skipReason_; \
  } while (0)

}  // namespace vxloop
