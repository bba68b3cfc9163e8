// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the partition item tree: a manager over one disk image
// (testsupport/fuzz/fuzzimage.h) of any style, hybrid MBRs included. Every item
// is asked what it is, its extents and what may be created in it; then
// one edit, chosen by the input's option byte, creates a partition in a
// free block or deletes a used one:
//   bit 0     4096-byte sectors         bit 1   removable media
//   bits 2-4  which item is edited      bits 5-7  how a new partition lies
// When the disk's partitions were sound (inside the disk, no two sharing a
// sector), they must still be sound after an edit that was accepted, as a
// fresh manager reads them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/fdisk/fdiskitem.h"
#include "engine/fdisk/fdiskmanager.h"
#include "engine/fdisk/fuzz/fuzzdisk.h"

namespace {

using namespace FDISK;

constexpr uint64_t kMaxSectors = 1ull << 32;
constexpr uint64_t kMiB = 1ull << 20;

uint32_t Control(IFDiskItem* item, uint32_t code, const void* in = nullptr, uint32_t inSize = 0,
                 void* out = nullptr, uint32_t outSize = 0) {
  uint32_t returned = 0;
  return item->IoCtl(code, in, inSize, out, outSize, &returned);
}

bool Info(IFDiskItem* item, FDISK_ITEM* info) {
  std::memset(info, 0, sizeof *info);
  return Control(item, FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, info, sizeof *info) == 0;
}

struct Extent {
  uint64_t start, length;
};

// A used partition's bytes; false for free space, containers and disks.
bool UsedExtent(const FDISK_ITEM& info, Extent* e) {
  switch (info.Type) {
    case FDISK_ITEM_MBR_PRIMARY:
    case FDISK_ITEM_MBR_LOGICAL:
      if (info.MbrPartition.Partition.PartitionType == 0) return false;
      *e = {info.MbrPartition.Partition.StartingOffset,
            info.MbrPartition.Partition.PartitionLength};
      return true;
    case FDISK_ITEM_GPT_PARTITION: {
      const uint8_t* t = reinterpret_cast<const uint8_t*>(&info.GptPartition.Gpt.PartitionType);
      if (std::all_of(t, t + 16, [](uint8_t b) { return b == 0; })) return false;
      *e = {info.GptPartition.StartingOffset, info.GptPartition.PartitionLength};
      return true;
    }
    case FDISK_ITEM_APT_PARTITION:
      if (!std::memcmp(info.AptPartition.Apt.Type, "Apple_Free", 11)) return false;
      *e = {info.AptPartition.StartingOffset, info.AptPartition.PartitionLength};
      return true;
    default:
      return false;
  }
}

// Every item of the tree below `item`, depth first.
void Collect(IFDiskItem* item, std::vector<IFDiskItem*>* out, int depth = 0) {
  if (depth > 8) return;
  for (IFDiskItem* c = item->GetChild(); c && out->size() < 4096; c = c->GetNext()) {
    out->push_back(c);
    Collect(c, out, depth + 1);
  }
}

// Asks everything an item answers without changing it.
void Query(IFDiskItem* item) {
  FDISK_ITEM info;
  Info(item, &info);
  uint8_t out[512];
  for (uint32_t code :
       {FDISK_IOCTL_IS_CHANGED, FDISK_IOCTL_GET_DISK_NUMBER, FDISK_IOCTL_GET_SECTOR_SIZE,
        FDISK_IOCTL_GET_START_SECTOR, FDISK_IOCTL_GET_RESIZE_LIMITS, FDISK_IOCTL_CAN_SET_TYPE,
        FDISK_IOCTL_GET_CREATE_VOLUME, FDISK_IOCTL_GET_CREATE_VOLUME_BASIC, FDISK_IOCTL_CAN_DELETE,
        FDISK_IOCTL_GET_DISK_EXTENTS, FDISK_IOCTL_CAN_CONVERT_TO_MBR,
        FDISK_IOCTL_CAN_CONVERT_TO_GPT, FDISK_IOCTL_CAN_RETAIN_GPT}) {
    std::memset(out, 0, sizeof out);
    Control(item, code, nullptr, 0, out, sizeof out);
  }
  FDISK_MAP_SECTORS_REQUEST map{};
  map.FirstSector = 0;
  map.Count = 8;
  Control(item, FDISK_IOCTL_MAP_SECTORS, &map, sizeof map, out, sizeof out);
}

// The used partitions of a fresh manager over the disk: sound when all
// lie inside the disk and no two overlap.
bool SoundPartitions(FDISK::CDiskRWBlock* disk, uint64_t diskBytes, fdiskfuzz::FuzzMemory* mm,
                     bool* opened) {
  IFDiskManager* manager = nullptr;
  FDISK::CDiskRWBlock* disks[] = {disk};
  *opened = CreateFDisk(disks, 1, mm, &manager) == 0 && manager;
  if (!*opened) return false;
  std::vector<IFDiskItem*> items;
  Collect(manager->GetRootItem(), &items);
  std::vector<Extent> used;
  for (IFDiskItem* item : items) {
    FDISK_ITEM info;
    Extent e;
    if (Info(item, &info) && UsedExtent(info, &e)) used.push_back(e);
  }
  manager->Release();
  std::sort(used.begin(), used.end(),
            [](const Extent& a, const Extent& b) { return a.start < b.start; });
  for (size_t i = 0; i < used.size(); ++i) {
    if (used[i].length == 0 || used[i].start > diskBytes ||
        used[i].length > diskBytes - used[i].start)
      return false;
    if (i && used[i - 1].start + used[i - 1].length > used[i].start) return false;
  }
  return true;
}

// One edit of an item; true when it was applied.
bool Edit(IFDiskItem* item, uint32_t kind) {
  FDISK_ITEM info;
  Extent e;
  if (!Info(item, &info)) return false;
  if (!UsedExtent(info, &e)) {
    // Free space: a partition in it.
    FDISK_GET_CREATE_VOLUME_BASIC range{};
    if (Control(item, FDISK_IOCTL_GET_CREATE_VOLUME_BASIC, nullptr, 0, &range, sizeof range))
      return false;
    FDISK_CREATE_VOLUME_BASIC request{};
    request.Offset = kind & 1 ? kMiB : 0;
    request.Size = kind & 2 ? uint64_t{range.MinSize} : uint64_t{range.MaxSize};
    request.VolumeType = kind % 3;
    uint8_t made[sizeof(PARTITION_INFORMATION_EX)] = {};
    return Control(item, FDISK_IOCTL_CREATE_VOLUME_BASIC, &request, sizeof request, made,
                   sizeof made) == 0;
  }
  // A used partition: it goes.
  return Control(item, FDISK_IOCTL_DELETE) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, kMaxSectors);
  const uint8_t options = image.options();
  const uint32_t sectorSize = options & fdiskfuzz::kOption4kSectors ? 4096 : 512;
  fdiskfuzz::FuzzDisk disk(&image, sectorSize);
  fdiskfuzz::FuzzMemory mm;

  bool opened = false;
  const bool soundBefore = SoundPartitions(&disk, image.bytes(), &mm, &opened);
  if (!opened) return 0;

  IFDiskManager* manager = nullptr;
  FDISK::CDiskRWBlock* disks[] = {&disk};
  if (CreateFDisk(disks, 1, &mm, &manager) != 0 || !manager) {
    std::fprintf(stderr, "items_fuzz: a second manager over the same disk does not open\n");
    std::abort();
  }
  std::vector<IFDiskItem*> items;
  Collect(manager->GetRootItem(), &items);
  for (IFDiskItem* item : items) Query(item);

  // The edit: the n-th item below the disk.
  std::vector<IFDiskItem*> editable;
  for (IFDiskItem* item : items) {
    FDISK_ITEM info;
    if (Info(item, &info) && info.Type != FDISK_ITEM_MBR_DISK && info.Type != FDISK_ITEM_GPT_DISK &&
        info.Type != FDISK_ITEM_APT_DISK)
      editable.push_back(item);
  }
  bool edited = false;
  if (!editable.empty())
    edited = Edit(editable[((options >> 2) & 7) % editable.size()], options >> 5);
  manager->Refresh();
  manager->Release();

  if (edited && soundBefore && !SoundPartitions(&disk, image.bytes(), &mm, &opened)) {
    std::fprintf(
        stderr, "items_fuzz: an accepted edit left %s\n",
        opened ? "partitions outside the disk or overlapping" : "a disk the tree cannot open");
    std::abort();
  }
  return 0;
}
