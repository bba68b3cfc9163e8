// SPDX-License-Identifier: GPL-2.0-or-later
// LVM2 volume groups made by the lvm2 tools for the tests. lvm2 needs block
// devices: each image gets a loop device of its own (taken with losetup -f
// and always given back), lvm2 runs with a configuration of its own that
// lets it see those loops and nothing else, and with no device-mapper on
// this kernel nothing is activated (metadata only).
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/lvm/lvm.h"
#include "fdisk_test_support.h"

namespace lvmtest {

using namespace fdisktest;
using namespace FDISK;

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, separator)) {
    size_t a = field.find_first_not_of(" \t"), b = field.find_last_not_of(" \t\n");
    out.push_back(a == std::string::npos ? "" : field.substr(a, b - a + 1));
  }
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(" \t") != std::string::npos) out.push_back(line);
  return out;
}

class LvmDisks {
 public:
  // count images of mb MiB each; images listed in partitioned get an MBR
  // with one partition of type 8e from 1 MiB on, and their loop device
  // covers that partition only.
  LvmDisks(int count, uint64_t mb, std::vector<bool> partitioned = {}) {
    if (geteuid() != 0 || !HaveTool("pvcreate") || !HaveTool("losetup")) return;
    partitioned.resize(count, false);
    for (int i = 0; i < count; ++i) {
      const std::string image = dir.File("disk" + std::to_string(i) + ".img");
      if (!MakeImage(image, mb << 20)) return;
      images.push_back(image);
      std::string args = "'" + image + "'";
      if (partitioned[i]) {
        if (Shell("printf '2048,,8e\\n' | sfdisk --no-reread --no-tell-kernel -q '" + image + "'")
                .status)
          return;
        partStart.push_back(1ull << 20);
        args.insert(0, "-o 1048576 --sizelimit " + std::to_string((mb << 20) - (1 << 20)) + " ");
      } else {
        partStart.push_back(0);
      }
      const RunResult r = Shell("losetup -f --show " + args);
      if (r.status || r.out.rfind("/dev/loop", 0) != 0) return;
      loops.push_back(r.out.substr(0, r.out.find('\n')));
    }
    std::string filter;
    for (const auto& l : loops) filter += "\"a|^" + l + "$|\",";
    const std::string conf =
        "devices { filter=[" + filter + "\"r|.*|\"] global_filter=[" + filter +
        "\"r|.*|\"] obtain_device_list_from_udev=0 external_device_info_source=\"none\" "
        "scan=[\"/dev\"] }\n"
        "global { use_lvmetad=0 event_activation=0 }\n"
        "activation { udev_sync=0 udev_rules=0 monitoring=0 }\n"
        "backup { backup=0 archive=0 }\n";
    FILE* f = fopen(dir.File("lvm.conf").c_str(), "w");
    if (!f) return;
    fputs(conf.c_str(), f);
    fclose(f);
    ready = true;
  }
  ~LvmDisks() {
    for (const auto& l : loops) Shell("losetup -d '" + l + "'");
  }
  LvmDisks(const LvmDisks&) = delete;
  LvmDisks& operator=(const LvmDisks&) = delete;

  // An lvm2 command (its name first) with this set's configuration.
  RunResult Lvm(const std::string& command) const {
    return Shell("LVM_SYSTEM_DIR='" + dir.File("") + "' LVM_SUPPRESS_FD_WARNINGS=1 " + command +
                 " --driverloaded n --nolocking");
  }
  bool Run(const std::string& command) const {
    const RunResult r = Lvm(command);
    if (r.status) ADD_FAILURE() << command << ": " << r.out;
    return r.status == 0;
  }
  // The report of an lvm2 reporting command, fields separated by '|'.
  std::vector<std::vector<std::string>> Report(const std::string& command) const {
    std::vector<std::vector<std::string>> rows;
    const RunResult r =
        Lvm(command + " --noheadings --units s --nosuffix --separator '|' 2>/dev/null");
    for (const auto& line : Lines(r.out)) {
      if (line.find("WARNING") != std::string::npos) continue;
      rows.push_back(Split(line, '|'));
    }
    return rows;
  }

  // Our reader over the images (disk i has number i).
  uint32_t Read(CLvmVgs** set) {
    disks.clear();
    blocks.clear();
    for (auto* l : layouts)
      if (l) mm.Free(l);
    layouts.assign(images.size(), nullptr);
    infos.assign(images.size(), DISK_INFORMATION{});
    for (size_t i = 0; i < images.size(); ++i) {
      disks.push_back(std::make_unique<ImageDisk>(images[i]));
      disks.back()->Info().DiskNumber = static_cast<uint32_t>(i);
      blocks.push_back(disks.back().get());
      infos[i] = disks.back()->Info();
      uint32_t size = 0;
      EXPECT_EQ(0u, GetDriveLayoutExInt(blocks[i], &mm, &infos[i], &layouts[i], &size));
    }
    *set = nullptr;
    return InitLvm(blocks.data(), layouts.data(), infos.data(),
                   static_cast<uint32_t>(blocks.size()), &mm, set);
  }
  void Free() {
    for (auto*& l : layouts) {
      if (l) mm.Free(l);
      l = nullptr;
    }
  }

  TempDir dir;
  bool ready = false;
  std::vector<std::string> images;
  std::vector<std::string> loops;
  std::vector<uint64_t> partStart;  // bytes of the physical volume's start
  TestMemory mm;
  std::vector<std::unique_ptr<ImageDisk>> disks;
  std::vector<CDiskRWBlock*> blocks;
  std::vector<DRIVE_LAYOUT_INFORMATION_EX*> layouts;
  std::vector<DISK_INFORMATION> infos;
};

inline std::string IdText(const LvmId& id) {
  char text[kLvmIdTextSize] = "";
  Id2String(id, text, sizeof text, nullptr);
  return text;
}

}  // namespace lvmtest
