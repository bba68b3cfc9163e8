// SPDX-License-Identifier: GPL-2.0-or-later
// Handles frozen from a real model and rebuilt: disks and partitions of
// image disks that sfdisk, sgdisk and mkfs.fat made, scanned into the
// engine's model. What the rebuilt records say is judged by the model's
// own records field for field and by the tools that made the disks
// (start, size, signature, GUIDs, label).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/gpttypes.h"
#include "engine/base/logfile.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/vdarc/vdarcdump.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace vdarcmodel_test {

using namespace vdarctest;
using vxscan::Sh;

// The same value as label-id in the sfdisk script below; the two have to be changed together.
constexpr uint32_t kLabelId = 0x1234ABCD;

// 64 MiB: a FAT16 primary, an extended partition with two logicals.
std::string MakeMbrDisk(const std::string& image) {
  int st = 0;
  // Sizes are in sectors of 512 bytes. The primary ends where the extended partition starts (2048
  // + 40960 = 43008), and the last two lie inside it (43008 to 104447), which makes them logicals.
  // An empty result means success; otherwise the tool's output is returned for the failure
  // message.
  std::string out = Sh("rm -f '" + image + "' && truncate -s 64M '" + image +
                           "' && printf 'label: dos\\nlabel-id: 0x1234abcd\\n"
                           "start=2048, size=40960, type=6, bootable\\n"
                           "start=43008, size=61440, type=5\\n"
                           "start=45056, size=16384, type=83\\n"
                           "start=63488, size=20480, type=7\\n' | "
                           "sfdisk -q --no-reread --no-tell-kernel '" +
                           image + "'",
                       &st);
  if (st != 0) return out;
  // The offset is in sectors but the size is in blocks of 1024 bytes: 20480 blocks are the 40960
  // sectors of the first partition. A larger number would run into the extended partition.
  out = Sh("mkfs.fat -F 16 -n ARCVOL --offset 2048 '" + image + "' 20480", &st);
  return st == 0 ? "" : out;
}

// Differs from the partition's GUID, so a mix-up of the two would show.
constexpr char kDiskGuid[] = "01234567-89AB-CDEF-0123-456789ABCDEF";
constexpr char kPartGuid[] = "76543210-FEDC-BA98-7654-3210FEDCBA98";

std::string MakeGptDisk(const std::string& image) {
  int st = 0;
  std::string out =
      Sh("rm -f '" + image + "' && truncate -s 32M '" + image + "' && sgdisk -o -U " + kDiskGuid +
             " -n 1:2048:+8M -t 1:0700 -u 1:" + kPartGuid + " '" + image + "'",
         &st);
  return st == 0 ? "" : out;
}

// Where the model's records keep what a handle keeps, by the offsets of the
// format: the identifier, the numbers, the sizes, the geometry, the
// file-system fields, the label, the flags, the types and GUIDs.
struct Span {
  // A byte offset from the start of the record, and a number of bytes. {12, 156} covers bytes 12
  // to 167.
  size_t at, length;
};
// These numbers follow the record's layout and have to change with it. Bytes outside the spans are
// not compared; the style information, BIOS number and property bits have checks of their own in
// the disk test.
const Span kDiskSpans[] = {{12, 156},  {336, 4},   {344, 8}, {352, 4}, {356, 4},
                           {364, 4},   {360, 4},   {368, 8}, {376, 8}, {2754, 20},
                           {2774, 40}, {2814, 40}, {410, 4}};
const Span kPartSpans[] = {
    {12, 156},  {369, 4},  {373, 4},    {377, 4},  {381, 4},  {368, 1},   {385, 8},  {401, 8},
    {409, 8},   {417, 24}, {449, 8},    {457, 8},  {465, 8},  {473, 8},   {481, 8},  {489, 8},
    {497, 4},   {533, 2},  {1047, 8},   {1055, 4}, {1059, 1}, {1060, 16}, {1116, 2}, {1118, 8},
    {1170, 16}, {1186, 1}, {1187, 259}, {1446, 1}, {1126, 8}, {1150, 4},  {1451, 2}, {1453, 48}};

// Compares raw bytes, so it serves disk and partition records alike. Each span must end within T,
// which is not checked here. A mismatch reports the offset, which leads back to the table entry.
template <typename T>
void ExpectSpansEqual(const T& got, const T& want, const Span* spans, size_t n,
                      const std::string& what) {
  const auto* g = reinterpret_cast<const uint8_t*>(&got);
  const auto* w = reinterpret_cast<const uint8_t*>(&want);
  for (size_t i = 0; i < n; ++i)
    EXPECT_EQ(std::memcmp(g + spans[i].at, w + spans[i].at, spans[i].length), 0)
        << what << ": bytes at " << spans[i].at;
}

// Every partition of the disk that is not free space, in the full walk's
// order (logicals after their extended partition).
std::vector<CPartition*> Partitions(CDisk* disk) {
  // The extended partition is added before its logicals, which gives the order of sfdisk's dump.
  // The tests pair the two lists by position, so a changed order would compare the wrong
  // partitions.
  std::vector<CPartition*> out;
  for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p)) {
    if (!p->IsFreeSpace()) out.push_back(p);
    if (p->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION) {
      auto* ext = static_cast<CExtendedPartition*>(p);
      for (CPartition* m = ext->GetFirstPartition(); m; m = ext->GetNextPartition(m))
        if (!m->IsFreeSpace()) out.push_back(m);
    }
  }
  return out;
}

Bytes HandleBytes(const void* h, size_t n) {
  const auto* b = static_cast<const uint8_t*>(h);
  return Bytes(b, b + n);
}

class VDArcModel : public vxscan::ScanTest {};

// Takes the model's disk into a handle and back into a record, then compares that with what the
// model reports directly and with the values given to sfdisk.
TEST_F(VDArcModel, AnMbrDiskComesBackAsTheModelAndSfdiskDescribeIt) {
  const std::string image = MadeDiskCopy(MakeMbrDisk);
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);

  VD_Arc::_VDDiskHandle handle;
  VD_Arc::VD_Arc_FillVDDiskHandle(&handle, disk);
  _DISK_INFO rebuilt, live;
  VD_Arc::VD_Arc_FillDiskInfoFromVDDiskHandle(&rebuilt, &handle);
  // Cleared first, so fields that GetInfo leaves alone compare as zero. The rebuilt record is not
  // cleared here, so the function that fills it must set the compared bytes itself.
  std::memset(&live, 0, sizeof live);
  ASSERT_EQ(disk->GetInfo(&live), JRV_OK);
  ExpectSpansEqual(rebuilt, live, kDiskSpans, std::size(kDiskSpans), "disk");
  EXPECT_EQ(std::memcmp(rebuilt.styleInfo, live.styleInfo, 8), 0);
  // BIOS numbers of hard disks start at 128, so disk 0 becomes 128.
  EXPECT_EQ(static_cast<uint32_t>(rebuilt.biosNumber),
            static_cast<uint32_t>(live.diskNumber) + 128);
  // The tools' word.
  EXPECT_EQ(static_cast<uint32_t>(rebuilt.mbrSignature), kLabelId);
  EXPECT_EQ(static_cast<uint32_t>(rebuilt.id.mbrId), kLabelId);
  EXPECT_EQ(static_cast<uint64_t>(rebuilt.deviceSectors), 64ull * 1024 * 1024 / 512);
  EXPECT_EQ(rebuilt.properties[0] & (DINFO_GPT | DINFO_DYNAMIC | DINFO_LVM), 0);
  // The disk bits a handle carries come back as the model had them; this
  // disk has an extended partition.
  const uint32_t carried = DINFO_LVM | DINFO_DYNAMIC | DINFO_GPT | DINFO_VIRTUAL | DINFO_REMOVABLE |
                           DINFO_EMPTY | DINFO_HAS_EXTENDED | DINFO_MBR_ABSENT;
  // Joins the three property bytes with the first as the lowest, so they can be compared with the
  // flag constants as one number.
  auto props = [](const _DISK_INFO& i) {
    return i.properties[0] | (uint32_t{i.properties[1]} << 8) | (uint32_t{i.properties[2]} << 16);
  };
  // Makes sure that a carried bit is really set, as the comparison below would also hold with
  // none.
  EXPECT_NE(props(live) & DINFO_HAS_EXTENDED, 0u);
  // The mask is put on the model's side alone, so a rebuilt record with a bit that handles do not
  // carry fails as well.
  EXPECT_EQ(props(rebuilt), props(live) & carried);
}

TEST_F(VDArcModel, ThePartitionsComeBackAsTheModelAndSfdiskDescribeThem) {
  const std::string image = MadeDiskCopy(MakeMbrDisk);
  const std::vector<vxscan::SfPart> sf = vxscan::SfdiskDump(image);
  ASSERT_EQ(sf.size(), 4u);
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  const std::vector<CPartition*> parts = Partitions(disk);
  // The loop below pairs entry i of both lists, so the counts have to agree before it runs.
  ASSERT_EQ(parts.size(), sf.size());

  InfoOptions options;
  options.windowsCheck = true;
  options.redistribution = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string what = "partition " + std::to_string(sf[i].number);
    VD_Arc::_VDPartHandle handle;
    VD_Arc::VD_Arc_FillVDPartHandle(&handle, parts[i]);
    _PARTITION_INFO rebuilt, live;
    VD_Arc::VD_Arc_FillPartInfoFromVDPartHandle(&rebuilt, &handle);
    std::memset(&live, 0, sizeof live);
    ASSERT_EQ(parts[i]->GetInfo(&live, options), JRV_OK);
    ExpectSpansEqual(rebuilt, live, kPartSpans, std::size(kPartSpans), what);
    EXPECT_EQ(static_cast<uint64_t>(rebuilt.NewStart), sf[i].start) << what;
    EXPECT_EQ(static_cast<uint64_t>(rebuilt.Size), sf[i].size) << what;
    // The last sector belongs to the partition, hence the minus 1: the first one runs from 2048 to
    // 2048 + 40960 - 1 = 43007.
    EXPECT_EQ(static_cast<uint64_t>(rebuilt.lastSector), sf[i].start + sf[i].size - 1) << what;
    EXPECT_EQ(static_cast<uint32_t>(rebuilt.mbrId), kLabelId) << what;
  }
  // The FAT volume as mkfs.fat made it and blkid reads it.
  EXPECT_EQ(parts[0]->GetFSType(), FS_FAT16);
  VD_Arc::_VDPartHandle handle;
  VD_Arc::VD_Arc_FillVDPartHandle(&handle, parts[0]);
  _PARTITION_INFO rebuilt;
  VD_Arc::VD_Arc_FillPartInfoFromVDPartHandle(&rebuilt, &handle);
  EXPECT_EQ(rebuilt.FSType, FS_FAT16);
  // Blkid looks at the range of the first partition, start 2048 and 40960 sectors, so the label is
  // judged by a tool that shares no code with the engine.
  EXPECT_EQ(std::string(rebuilt.VolumeLabel), vxscan::Blkid(image, 2048, 40960, "LABEL"));
  EXPECT_NE(static_cast<uint64_t>(rebuilt.stateFlags) & PINFO_BOOTABLE, 0u);
}

TEST_F(VDArcModel, AGptDiskKeepsTheGuidsSgdiskGaveIt) {
  const std::string image = MadeDiskCopy(MakeGptDisk, "gpt.img");
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  VD_Arc::_VDDiskHandle dh;
  VD_Arc::VD_Arc_FillVDDiskHandle(&dh, disk);
  _DISK_INFO di;
  VD_Arc::VD_Arc_FillDiskInfoFromVDDiskHandle(&di, &dh);
  EXPECT_NE(di.properties[0] & DINFO_GPT, 0);
  EXPECT_EQ(vxscan::GuidText(di.styleInfo), kDiskGuid);

  const std::vector<CPartition*> parts = Partitions(disk);
  // The free space behind the 8 MiB partition is left out by Partitions, so one entry remains.
  ASSERT_EQ(parts.size(), 1u);
  VD_Arc::_VDPartHandle ph;
  VD_Arc::VD_Arc_FillVDPartHandle(&ph, parts[0]);
  _PARTITION_INFO pi;
  VD_Arc::VD_Arc_FillPartInfoFromVDPartHandle(&pi, &ph);
  // Asked of sgdisk instead of compared with kPartGuid, so the text is what the tool reads from
  // the disk. The type is checked against sgdisk and against the engine's own constant.
  EXPECT_EQ(vxscan::GuidText(&pi.partGuid), vxscan::SgdiskInfo(image, 1, "Partition unique GUID"));
  EXPECT_EQ(vxscan::GuidText(&pi.PartGptType), vxscan::SgdiskInfo(image, 1, "Partition GUID code"));
  EXPECT_EQ(vxscan::GuidText(&pi.PartGptType), vxscan::GuidText(&GptType::BasicData));
  EXPECT_EQ(static_cast<uint64_t>(pi.NewStart), 2048u);
  EXPECT_NE(static_cast<uint64_t>(pi.stateFlags) & PINFO_GPT, 0u);
}

using vxtest::CaptureLog;

TEST_F(VDArcModel, AnArchiveOfTheModelsDiskDumpsTheStartsAndEndsSfdiskGives) {
  const std::string image = MadeDiskCopy(MakeMbrDisk);
  const std::vector<vxscan::SfPart> sf = vxscan::SfdiskDump(image);
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  DiskSpec ds;
  VD_Arc::_VDDiskHandle dh;
  VD_Arc::VD_Arc_FillVDDiskHandle(&dh, disk);
  // The same handle serves as archived and source side, because this test is about values passing
  // through an archive and not about a difference between the two.
  ds.arcHandle = ds.srcHandle = HandleBytes(&dh, sizeof dh);
  for (CPartition* p : Partitions(disk)) {
    VD_Arc::_VDPartHandle ph;
    VD_Arc::VD_Arc_FillVDPartHandle(&ph, p);
    PartSpec ps;
    // The bytes are copied, since the handle lives for one turn of the loop.
    ps.arcHandle = ps.srcHandle = HandleBytes(&ph, sizeof ph);
    ds.parts.push_back(PartRecord(ps));
  }
  const Bytes block = ArcBlock({DiskRecord(ds)});
  const auto* arc = reinterpret_cast<const VD_Arc::VDArc*>(block.data());
  // The records are reached through offsets in the block, so its structure is checked before the
  // walk and the dump use it.
  ASSERT_EQ(VD_Arc::VD_Arc_CheckVDArc(arc, block.size()), JRV_OK);

  // Each saved partition, renumbered to its place in the archive.
  JRV_STATUS rc = JRV_OK;
  const auto* d = VD_Arc::VD_Arc_GetVDArcDisk(arc, 0, &rc, VD_Arc::VDRecords::Present);
  ASSERT_NE(d, nullptr);
  for (uint32_t i = 0; i < sf.size(); ++i) {
    const auto* p = VD_Arc::VD_Arc_GetVDArcPart(d, i, &rc, VD_Arc::VDRecords::Present);
    ASSERT_NE(p, nullptr);
    _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR sel{};
    // The archive has a single disk, at index 0. Asking for 4 shows that the disk number in the
    // result comes from the selector and not from the handle.
    sel.diskIndex = 4;
    sel.partIndex = i;
    _PARTITION_INFO pi;
    VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(&pi, p, VD_Arc::VDHandleKind::Archived, &sel);
    EXPECT_EQ(static_cast<uint32_t>(pi.partNumber), i);
    EXPECT_EQ(static_cast<uint32_t>(pi.diskNumber), 4u);
    EXPECT_EQ(static_cast<uint64_t>(pi.NewStart), sf[i].start);
  }

  CaptureLog log;
  VD_Arc::VD_Arc_PutArcCompToLog(arc, &log);
  for (uint32_t i = 0; i < sf.size(); ++i) {
    char cols[64];
    // Start, last sector and size as 16 hex digits. The first partition gives 800, A7FF and A000
    // with leading zeros. The blanks on both sides keep a match from starting or ending inside a
    // longer number.
    std::snprintf(cols, sizeof cols, " %016llX %016llX %016llX ",
                  static_cast<unsigned long long>(sf[i].start),
                  static_cast<unsigned long long>(sf[i].start + sf[i].size - 1),
                  static_cast<unsigned long long>(sf[i].size));
    EXPECT_NE(log.text_.find(cols), std::string::npos) << cols << "\n" << log.text_;
  }
  char mbr[40];
  std::snprintf(mbr, sizeof mbr, "MbrID          : 0x%08X\n", kLabelId);
  EXPECT_NE(log.text_.find(mbr), std::string::npos) << log.text_;
  // The dump gives whole gigabytes, so a disk of 64 MiB shows as 0 GB.
  EXPECT_NE(log.text_.find("Disk 0 (Basic)  Size: 0 GB"), std::string::npos) << log.text_;
  EXPECT_NE(log.text_.find("Primary     6  FAT16 "), std::string::npos) << log.text_;
  EXPECT_NE(log.text_.find("Extended    5  UNKNOW"), std::string::npos) << log.text_;
}

}  // namespace vdarcmodel_test
