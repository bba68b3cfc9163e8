// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbfarcinfo.h"

#include <cstring>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace QBF {

namespace {

// Fields of the disk and partition records in the handle area. Records of
// the 64-bit formats are the current form, older ones the short form.
namespace disk_current {
constexpr size_t kCylinders = 4, kHeads = 12, kSectors = 16, kSectorSize = 24, kTotal = 28,
                 kModel = 70, kFlags = 266, kGptId = 4370, kDynamicId = 4882;
}  // namespace disk_current
namespace disk_short {
constexpr size_t kTotal = 8, kCylinders = 16, kHeads = 20, kSectors = 24;
}  // namespace disk_short
namespace part_current {
constexpr size_t kFsCode = 4, kSize = 5, kStart = 37, kSectorSize = 85, kFlags = 1088;
// The table's own words on the partition, further on in the record.
constexpr size_t kBootRecord = 1116, kMbrType = 5196, kPartId = 5710, kGptType = 5726;
}  // namespace part_current
namespace part_short {
constexpr size_t kFlags = 2, kStart = 16, kSize = 20, kFsCode = 53;
}  // namespace part_short

// Short-form partition flag bits and the description flags they stand for.
constexpr struct {
  uint32_t stored;
  uint64_t flag;
} kShortPartFlags[] = {
    {1u << 2, PINFO_PRIMARY},
    {1u << 8, PINFO_EXTENDED},
    {1u << 0, PINFO_SYSTEM},
    {1u << 1, PINFO_HIDDEN},
};

constexpr uint32_t kShortFormSectorSize = 512;
constexpr char kMadeUpModel[] = "QBF archive";

// A view of the handle area that refuses to read past its end.
struct HandleArea {
  const uint8_t* bytes;
  size_t length;
  bool Holds(size_t end) const { return end <= length; }
};

uint32_t StyleOfDiskFlags(uint16_t flags) {
  if (flags & DINFO_LVM) return kArcStyleLvm;
  if (flags & DINFO_DYNAMIC) return kArcStyleDynamic;
  if (flags & DINFO_GPT) return kArcStyleGpt;
  return kArcStyleMbr;
}

uint32_t ReadDiskCurrent(const HandleArea& a, ArcDiskInfo* d) {
  using namespace disk_current;
  if (!a.Holds(kFlags + 2)) return JRV_E_INVALID_ARCHIVE;
  d->style = StyleOfDiskFlags(le::u16(a.bytes + kFlags));
  const size_t idAt = d->style == kArcStyleGpt       ? kGptId
                      : d->style == kArcStyleDynamic ? kDynamicId
                                                     : 0;
  if (idAt) {
    if (!a.Holds(idAt + kArcDiskIdSize)) return JRV_E_INVALID_ARCHIVE;
    std::memcpy(d->id, a.bytes + idAt, kArcDiskIdSize);
  }
  d->cylinders = le::u64(a.bytes + kCylinders);
  d->heads = le::u32(a.bytes + kHeads);
  d->sectors = le::u32(a.bytes + kSectors);
  d->sectorSize = le::u32(a.bytes + kSectorSize);
  d->totalSectors = le::u64(a.bytes + kTotal);
  std::memcpy(d->model, a.bytes + kModel, kModelSize);
  return 0;
}

uint32_t ReadDiskShort(const HandleArea& a, ArcDiskInfo* d) {
  using namespace disk_short;
  if (!a.Holds(kSectors + 4)) return JRV_E_INVALID_ARCHIVE;
  d->style = kArcStyleMbr;
  d->totalSectors = le::u32(a.bytes + kTotal);
  d->cylinders = le::u32(a.bytes + kCylinders);
  d->heads = le::u32(a.bytes + kHeads);
  d->sectors = le::u32(a.bytes + kSectors);
  d->sectorSize = kShortFormSectorSize;
  std::memcpy(d->model, kMadeUpModel, sizeof kMadeUpModel);
  return 0;
}

uint32_t ReadPartCurrent(const HandleArea& a, ArcPartInfo* p) {
  using namespace part_current;
  if (!a.Holds(kFlags + 8)) return JRV_E_INVALID_ARCHIVE;
  p->sectorSize = le::u32(a.bytes + kSectorSize);
  p->sourceStart = le::u64(a.bytes + kStart);
  p->size = le::u64(a.bytes + kSize);
  p->fsCode = a.bytes[kFsCode];
  p->flags = le::u64(a.bytes + kFlags);
  // A shorter record still places the partition; it only cannot say what
  // the source's table called it.
  if (a.Holds(kGptType + kArcDiskIdSize)) {
    p->hasIdentity = true;
    p->bootRecord = le::u64(a.bytes + kBootRecord);
    p->mbrType = a.bytes[kMbrType];
    std::memcpy(p->partId, a.bytes + kPartId, kArcDiskIdSize);
    std::memcpy(p->gptType, a.bytes + kGptType, kArcDiskIdSize);
  }
  return 0;
}

uint32_t ReadPartShort(const HandleArea& a, ArcPartInfo* p) {
  using namespace part_short;
  if (!a.Holds(kFsCode + 1)) return JRV_E_INVALID_ARCHIVE;
  p->sectorSize = kShortFormSectorSize;
  p->sourceStart = le::u32(a.bytes + kStart);
  p->size = le::u32(a.bytes + kSize);
  p->fsCode = a.bytes[kFsCode];
  const uint32_t stored = le::u32(a.bytes + kFlags);
  p->flags = 0;
  for (const auto& f : kShortPartFlags)
    if (stored & f.stored) p->flags |= f.flag;
  return 0;
}

bool IsDiskKind(uint8_t kind) {
  return kind == kArcDisk || kind == kArcDiskWithFirstSector || kind == kArcDiskWithFirstTrack;
}

}  // namespace

uint32_t GetQbfInfo(const polder::IMGHDR* header, ArcInfo* info) {
  if (!header || !info) return JRV_E_ARCHIVE_BAD_PARAM;
  *info = ArcInfo{};
  info->kind = header->arc_kind;
  if (!IsDiskKind(info->kind) && info->kind != kArcPartition) return 0;
  // The header is as long as it says; the handle area must lie inside it.
  const uint32_t headerSize = header->header_size;
  const uint32_t handleSize = header->hdl_size;
  if (headerSize < polder::kHeaderFixedBytes || handleSize > headerSize - polder::kHeaderFixedBytes)
    return JRV_E_INVALID_ARCHIVE;
  const HandleArea area{reinterpret_cast<const uint8_t*>(header) + polder::kHeaderFixedBytes,
                        handleSize};
  const bool current = header->Is64bit();
  if (info->kind == kArcPartition)
    return current ? ReadPartCurrent(area, &info->part) : ReadPartShort(area, &info->part);
  return current ? ReadDiskCurrent(area, &info->disk) : ReadDiskShort(area, &info->disk);
}

}  // namespace QBF
