// SPDX-License-Identifier: GPL-2.0-or-later
// The partition information record of the volumes of the demo disk (FAT32,
// HFS+ and NTFS behind a GPT with a hybrid MBR), judged by sgdisk -i, by
// blkid, and by the file-system library opened on its own; and the bounds
// every label and name passes before it reaches the record.
#include <gtest/gtest.h>

#include <cstdio>

#include "compat/omvl/omvl_volume.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "unitext/unitext.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

std::string Utf16Name(const le::U16* name, size_t count) {
  char16_t wide[40] = {};
  for (size_t i = 0; i < count && i < 36; ++i)
    wide[i] = static_cast<char16_t>(static_cast<uint16_t>(name[i]));
  char text[160] = {};
  utf16stoutf8s(text, wide, sizeof text - 1);
  return text;
}

// The used sectors as the library counts them on the volume alone.
uint64_t LibraryUsedSectors(const std::string& image, uint64_t start, uint64_t sectors) {
  vxscan::FileWindow window(image, start * 512, sectors * 512);
  OMVL::COMVL volume(OMVL_GetMemoryManager());
  uint32_t kind = 0;
  if (volume.Init(OMVL_GetStringsService(), &window, 0, OMVL_GetTimeService(), &kind, 0, nullptr))
    return ~0ull;
  uint64_t freeClusters = 0, total = 0;
  uint32_t cluster = 0;
  if (volume.GetVolumeInfo(&freeClusters, &total, &cluster, nullptr, 2, nullptr, 0)) return ~0ull;
  return (total - freeClusters) * (cluster / 512);
}

TEST_F(ScanTest, DemoVolumesReportWhatSgdiskBlkidAndTheLibrarySee) {
  if (!vxscan::Have("blkid")) VX_MISSING() << "blkid missing";
  const std::string image = DemoImage();
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  const struct {
    int number;
    uint64_t start, end;
    uint8_t fsType;
    const char* blkidType;
    uint32_t formatBit;
    uint8_t serialBytes;
  } cases[] = {
      {1, vxscan::kDemoEfi, vxscan::kDemoMac - 1, FS_FAT32, "vfat", FMT_BIT_FAT32, 4},
      {2, vxscan::kDemoMac, vxscan::kDemoWin - 1, FS_HFSPLUS, "hfsplus", FMT_BIT_HFSPLUS, 8},
      {3, vxscan::kDemoWin, vxscan::kDemoEnd, FS_NTFS, "ntfs", FMT_BIT_NTFS, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blkidType);
    CPartition* p = disk->GetPartByStart(c.start);
    ASSERT_NE(p, nullptr);
    _PARTITION_INFO info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(p->GetInfo(&info), JRV_OK);
    static_assert(sizeof info == 2589);

    // sgdisk -i: the sectors, the two GUIDs and the name.
    EXPECT_EQ(std::to_string(static_cast<uint64_t>(info.NewStart)),
              vxscan::SgdiskInfo(image, c.number, "First sector")
                  .substr(0, std::to_string(c.start).size()));
    EXPECT_EQ(static_cast<uint64_t>(info.NewStart), c.start);
    EXPECT_EQ(static_cast<uint64_t>(info.lastSector), c.end);
    EXPECT_EQ(static_cast<uint64_t>(info.Size), c.end - c.start + 1);
    EXPECT_EQ(vxscan::GuidText(&info.PartGptType),
              vxscan::SgdiskInfo(image, c.number, "Partition GUID code"));
    EXPECT_EQ(vxscan::GuidText(&info.partGuid),
              vxscan::SgdiskInfo(image, c.number, "Partition unique GUID"));
    const FDISK::PARTITION_INFORMATION_EX* entry = nullptr;
    ASSERT_EQ(p->GetInfoEx(&entry), JRV_OK);
    EXPECT_EQ(Utf16Name(entry->Gpt.Name, 36),
              vxscan::SgdiskInfo(image, c.number, "Partition name"));
    EXPECT_EQ(static_cast<uint32_t>(info.linuxNumber), static_cast<uint32_t>(c.number));
    EXPECT_TRUE(static_cast<uint64_t>(info.stateFlags) & PINFO_GPT);
    EXPECT_TRUE(static_cast<uint64_t>(info.stateFlags) & PINFO_RETAINED);
    EXPECT_NE(std::string(info.gptTypeDescription), "");

    // blkid: kind, label and serial.
    const uint64_t size = c.end - c.start + 1;
    EXPECT_EQ(vxscan::Blkid(image, c.start, size, "TYPE"), c.blkidType);
    EXPECT_EQ(info.FSType, c.fsType);
    EXPECT_TRUE(static_cast<uint64_t>(info.stateFlags) & PINFO_FORMATTED);
    EXPECT_EQ(std::string(info.VolumeLabel), vxscan::Blkid(image, c.start, size, "LABEL"));
    EXPECT_EQ(std::string(p->GetLabel()), std::string(info.VolumeLabel));
    EXPECT_EQ(info.serialNumberBytes, c.serialBytes);
    char serial[40] = {};
    if (c.fsType == FS_FAT32)
      std::snprintf(serial, sizeof serial, "%02X%02X-%02X%02X", info.SerialNumber[3],
                    info.SerialNumber[2], info.SerialNumber[1], info.SerialNumber[0]);
    else if (c.fsType == FS_NTFS)
      for (int i = 0; i < 8; ++i)
        std::snprintf(serial + 2 * i, 3, "%02X", info.SerialNumber[7 - i]);
    if (serial[0]) {
      EXPECT_EQ(std::string(serial), vxscan::Blkid(image, c.start, size, "UUID"));
    }

    // The library on its own: used sectors; the minimum size covers them
    // and never passes the partition; the kind can be formatted again.
    EXPECT_EQ(static_cast<uint64_t>(info.UsedSize), LibraryUsedSectors(image, c.start, size));
    EXPECT_EQ(static_cast<uint64_t>(info.volumeUsedSize), static_cast<uint64_t>(info.UsedSize));
    EXPECT_GE(static_cast<uint64_t>(info.minSize), static_cast<uint64_t>(info.UsedSize));
    EXPECT_LE(static_cast<uint64_t>(info.minSize), size);
    EXPECT_LE(static_cast<uint64_t>(info.minFsSize), static_cast<uint64_t>(info.minSize));
    EXPECT_TRUE(static_cast<uint64_t>(info.formatTypes) & (1ull << c.formatBit));
    EXPECT_LE(static_cast<uint64_t>(info.maxSize), static_cast<uint64_t>(info.maxFsSize));
    // Unmounted on this machine: no path, a device code of its own.
    EXPECT_EQ(std::string(info.mountPath), "");
    EXPECT_EQ(static_cast<uint16_t>(info.deviceCode), (0 + 1) * 256 + c.number);
  }
  Close();
  EXPECT_EQ(Writes(), 0u);
}

// Labels and names reach the record as whole, valid UTF-8 characters that
// fit their fields, whatever a volume or a request held.
class LabelBounds : public CPartition {
 public:
  LabelBounds() : CPartition(OBJ_TYPE_BASIC_VOLUME) {}
  using CPartition::ConvertOmvlLabel;
};

bool ValidUtf8(const char* s) {
  for (size_t n = 0; s[n];) {
    const int len = utf8len(s + n, 8);
    if (len <= 0) return false;
    n += static_cast<size_t>(len);
  }
  return true;
}

using vxtest::ModelTest;

TEST_F(ModelTest, LabelsReachTheRecordBoundedAndValid) {
  CDisk* disk = AddDisk(0);
  auto* part = static_cast<LabelBounds*>(
      Make(new LabelBounds, disk, 0x07, 2048, 4095, PART_FLAG_PRIMARY | vxtest::kNoSlotBits));
  ASSERT_EQ(disk->AppendPartition(part), JRV_OK);

  // A request's label of 300 bytes ending in a cut character.
  std::string longLabel(297, 'a');
  longLabel += "\xC3";
  longLabel += "\xA9\xE2\x82";
  part->SetLabel(longLabel.c_str());
  _PARTITION_INFO info{};
  ASSERT_EQ(part->GetInfo(&info), JRV_OK);
  EXPECT_LE(std::strlen(info.VolumeLabel), 258u);
  EXPECT_TRUE(ValidUtf8(info.VolumeLabel));
  EXPECT_TRUE(ValidUtf8(part->GetLabel()));

  // Bytes that are no UTF-8 at all stop the label where they start.
  part->SetLabel(
      "Win\xFF\xFE"
      "dows");
  ASSERT_EQ(part->GetInfo(&info), JRV_OK);
  EXPECT_EQ(std::string(info.VolumeLabel), "Win");

  // A volume's UTF-16 label with a lone surrogate gives no text, and one
  // of 258 characters is kept whole.
  char out[259];
  const char16_t broken[] = {u'A', 0xD800, u'B', 0};
  char16_t buffer[259] = {};
  std::memcpy(buffer, broken, sizeof broken);
  part->ConvertOmvlLabel(FS_NTFS, out, buffer);
  EXPECT_TRUE(ValidUtf8(out));
  for (auto& c : buffer) c = u'\u00E9';
  part->ConvertOmvlLabel(FS_HFSPLUS, out, buffer);
  EXPECT_TRUE(ValidUtf8(out));
  EXPECT_LE(std::strlen(out), 258u);
  // The ext kinds keep bytes: invalid ones are cut.
  char raw[259] = {};
  std::memcpy(raw, "disk\xC0\x80name", 11);
  part->ConvertOmvlLabel(FS_EXT4, out, raw);
  EXPECT_EQ(std::string(out), "disk");
  for (const uint8_t kind : {FS_FAT32, FS_NTFS, FS_EXT4, FS_EXFAT}) {
    char label[259] = {};
    std::memset(label, 'x', 258);
    CPartition::CorrectLabelSize(kind, label);
    EXPECT_EQ(std::strlen(label), CPartition::GetLabelSymbols(kind)) << int(kind);
  }
}

}  // namespace
