// SPDX-License-Identifier: GPL-2.0-or-later
// The partition tree over image files made by sfdisk and sgdisk: a manager
// over one image, walking and asking its items, and what the outside tools
// say about the tables the tree wrote.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fdisk/fdiskitem.h"
#include "engine/fdisk/fdiskmanager.h"
#include "engine/fdisk/src/items/computeritem.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "fdisk_test_support.h"

namespace itemstest {

using namespace fdisktest;
using namespace FDISK;

inline bool SfdiskScript(const std::string& image, const std::string& script) {
  return Shell("printf '" + script + "' | sfdisk --no-reread --no-tell-kernel '" + image + "'")
             .status == 0;
}

inline bool SfdiskClean(const std::string& image, std::string* text = nullptr) {
  const RunResult r = Shell("sfdisk -V '" + image + "'");
  if (text) *text = r.out;
  return r.out.find("No errors detected") != std::string::npos;
}

inline bool SgdiskRun(const std::string& image, const std::string& args) {
  return Shell("sgdisk " + args + " '" + image + "'").status == 0;
}

inline bool SgdiskVerified(const std::string& image, std::string* text = nullptr) {
  const RunResult r = Shell("sgdisk -v '" + image + "'");
  if (text) *text = r.out;
  return r.out.find("No problems found") != std::string::npos;
}

// sgdisk waits about a second after every write, so an image it has to
// make is made once per test program under key and copied for each test.
inline bool FromTemplate(const std::string& key, const std::string& image,
                         const std::function<bool(const std::string&)>& make) {
  static std::unique_ptr<TempDir> dir;
  static std::map<std::string, bool> made;
  if (!dir) dir = std::make_unique<TempDir>();
  const std::string path = dir->File(key + ".img");
  auto it = made.find(key);
  if (it == made.end()) it = made.emplace(key, make(path)).first;
  if (!it->second) return false;
  return Shell("cp --sparse=always '" + path + "' '" + image + "'").status == 0;
}

struct SfEntry {
  int number = 0;  // sfdisk's device suffix: 1-4 primaries, 5 and up logicals
  uint64_t start = 0;
  uint64_t size = 0;
  unsigned type = 0;
  bool bootable = false;
};

// The partitions of `sfdisk -d`, in its order.
inline std::vector<SfEntry> SfdiskDump(const std::string& image) {
  std::vector<SfEntry> out;
  std::istringstream in(Shell("sfdisk -d '" + image + "'").out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(" : start=");
    if (colon == std::string::npos) continue;
    size_t digits = colon;
    while (digits > 0 && isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
    SfEntry p;
    p.number = std::stoi(line.substr(digits, colon - digits));
    unsigned long long start = 0, size = 0;
    sscanf(line.c_str() + colon, " : start= %llu, size= %llu, type=%x", &start, &size, &p.type);
    p.start = start;
    p.size = size;
    p.bootable = line.find("bootable") != std::string::npos;
    out.push_back(p);
  }
  return out;
}

inline const SfEntry* SfByNumber(const std::vector<SfEntry>& all, int number) {
  for (const auto& p : all)
    if (p.number == number) return &p;
  return nullptr;
}

// One slot of sector 0 as `fdisk -t dos -l` would show it, read directly.
struct MbrSlot {
  uint8_t status = 0;
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t count = 0;
};

inline std::vector<MbrSlot> MbrSlots(const std::string& image) {
  std::vector<MbrSlot> out;
  const auto sector = ReadBytes(image, 0, 512);
  if (sector.size() != 512) return out;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = sector.data() + 446 + 16 * i;
    MbrSlot s;
    s.status = e[0];
    s.type = e[4];
    s.start = le::u32(e + 8);
    s.count = le::u32(e + 12);
    out.push_back(s);
  }
  return out;
}

// A manager over one image and the items of its tree.
class Tree {
 public:
  explicit Tree(const std::string& image, uint32_t sectorSize = 512,
                uint32_t mediaType = DISK_MEDIA_FIXED)
      : disk(image, sectorSize, mediaType) {}
  ~Tree() { Close(); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  uint32_t Open() {
    CDiskRWBlock* disks[] = {&disk};
    return CreateFDisk(disks, 1, &mm, &manager);
  }
  void Close() {
    if (!manager) return;
    EXPECT_EQ(0u, manager->Release());
    manager = nullptr;
    // The manager and every item of its tree are gone with it.
    EXPECT_EQ(0u, mm.Outstanding());
  }

  IFDiskItem* Root() { return manager->GetRootItem(); }
  IFDiskItem* Disk() { return Root()->GetChild(); }

  static std::vector<IFDiskItem*> Children(IFDiskItem* item) {
    std::vector<IFDiskItem*> out;
    for (IFDiskItem* c = item->GetChild(); c; c = c->GetNext()) out.push_back(c);
    return out;
  }

  static FDISK_ITEM Info(IFDiskItem* item) {
    FDISK_ITEM info;
    std::memset(&info, 0, sizeof info);
    uint32_t returned = 0;
    EXPECT_EQ(0u,
              item->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, &returned));
    return info;
  }

  static uint32_t U32(IFDiskItem* item, uint32_t code, uint32_t* value) {
    uint8_t out[4] = {};
    uint32_t returned = 0;
    const uint32_t status = item->IoCtl(code, nullptr, 0, out, sizeof out, &returned);
    *value = le::u32(out);
    return status;
  }

  static uint32_t Control(IFDiskItem* item, uint32_t code, const void* in = nullptr,
                          uint32_t inSize = 0, void* out = nullptr, uint32_t outSize = 0) {
    uint32_t returned = 0;
    return item->IoCtl(code, in, inSize, out, outSize, &returned);
  }

  // A resize or move asked of an item with code 264 (check) or 263.
  static uint32_t ResizeMove(IFDiskItem* item, uint32_t code, int64_t offset, uint64_t size) {
    FDISK_RESIZE_MOVE request;
    request.Offset = offset;
    request.Size = size;
    FDISK_RESIZE_MOVE answer;
    return Control(item, code, &request, sizeof request, &answer, sizeof answer);
  }

  static uint32_t Create(IFDiskItem* freeItem, uint64_t offset, uint64_t size, uint32_t sizeMb,
                         uint32_t type, PARTITION_INFORMATION_EX* made = nullptr) {
    FDISK_CREATE_VOLUME_BASIC request;
    request.Offset = offset;
    request.Size = size;
    request.SizeMb = sizeMb;
    request.VolumeType = type;
    PARTITION_INFORMATION_EX local;
    return Control(freeItem, FDISK_IOCTL_CREATE_VOLUME_BASIC, &request, sizeof request,
                   made ? made : &local, sizeof local);
  }

  ImageDisk disk;
  TestMemory mm;
  IFDiskManager* manager = nullptr;
};

// Start and length of an item of either style, in bytes.
inline uint64_t ItemStart(IFDiskItem* item) {
  const FDISK_ITEM info = Tree::Info(item);
  if (info.Type == FDISK_ITEM_GPT_PARTITION) return info.GptPartition.StartingOffset;
  return info.MbrPartition.Partition.StartingOffset;
}
inline uint64_t ItemLength(IFDiskItem* item) {
  const FDISK_ITEM info = Tree::Info(item);
  if (info.Type == FDISK_ITEM_GPT_PARTITION) return info.GptPartition.PartitionLength;
  return info.MbrPartition.Partition.PartitionLength;
}
inline bool ItemFree(IFDiskItem* item) {
  const FDISK_ITEM info = Tree::Info(item);
  if (info.Type == FDISK_ITEM_GPT_PARTITION) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(&info.GptPartition.Gpt.PartitionType);
    for (int i = 0; i < 16; ++i)
      if (t[i]) return false;
    return true;
  }
  return info.MbrPartition.Partition.PartitionType == 0;
}

// Records what an item was told.
class NotifyLog final : public IFDiskNotify {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  uint32_t GetRef() override { return 1; }
  void Notify(FDISK_NOTIFICATION code, void*) override { codes.push_back(code); }
  std::vector<FDISK_NOTIFICATION> codes;
};

inline constexpr uint64_t kMB = 1ull << 20;
inline constexpr uint64_t kTrack = 63 * 512;
inline constexpr uint64_t kCylinder = 255 * 63 * 512;

}  // namespace itemstest
