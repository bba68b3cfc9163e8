// SPDX-License-Identifier: GPL-2.0-or-later
// The trace dumps of the partition-table library.
#include <gtest/gtest.h>

#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "fdisk_test_support.h"
#include "prim/byteorder.h"

namespace {

using namespace fdisktest;

// Style 5 stands for a value the dump does not know. The partition count is 1, yet no entry line
// may follow, which is why the whole text is compared instead of searched.
TEST(DlTrace, RawLayoutsPrintOnlyThatLine) {
  std::vector<uint8_t> bytes(FDISK::DriveLayoutExSize(1));
  auto* l = reinterpret_cast<FDISK::DRIVE_LAYOUT_INFORMATION_EX*>(bytes.data());
  l->PartitionStyle = 5;
  l->PartitionCount = 1;
  TraceCatcher trace;
  FDISK::TraceLayoutEx(l, 0, 9);
  EXPECT_EQ(trace.Text(), "Raw disk\n");
}

// The numbers in the entry lines are hexadecimal sectors: 2048 * 512 bytes divided by 512 prints
// as 800, and 4096 * 512 as 1000. The vector starts out zeroed, so each field left unset prints as
// 0.
TEST(DlTrace, MbrLayoutLinesInSectors) {
  std::vector<uint8_t> bytes(FDISK::DriveLayoutSize(2));
  auto* v = reinterpret_cast<FDISK::DRIVE_LAYOUT_INFORMATION*>(bytes.data());
  v->PartitionCount = 2;
  v->Signature = 0xABC;
  auto& e = v->Entry(0);
  e.StartingOffset = 2048 * 512;
  e.PartitionLength = 4096 * 512;
  e.HiddenSectors = 2048;
  e.PartitionNumber = 1;
  e.PartitionType = 0x07;
  e.BootIndicator = 1;
  e.RecognizedPartition = 1;
  v->Entry(1).PartitionNumber = 9;  // not recognized: printed as 0
  TraceCatcher trace;
  FDISK::TraceLayout(v, 2, 512);  // a sector size, not a shift
  EXPECT_TRUE(trace.Has("Layout of PhysicalDrive 2 (Mbr partition style)"));
  EXPECT_TRUE(trace.Has("Signature       0xabc\nPartitionCount  2\n"));
  EXPECT_TRUE(trace.Has(
      "        0               800              1000       800           1  07  01       1\n"))
      << trace.Text();
  EXPECT_TRUE(trace.Has(
      "        1                 0                 0         0           0  00  00       0\n"));
}

// The last argument of TraceLayoutEx is a shift, unlike the sector size TraceLayout takes: 34 *
// 512 = 17408, shifted right by 9, gives 34, printed as 0x22.
TEST(DlTrace, GptLayoutShowsGuidsInLowerCaseAndTheName) {
  std::vector<uint8_t> bytes(FDISK::DriveLayoutExSize(1));
  auto* l = reinterpret_cast<FDISK::DRIVE_LAYOUT_INFORMATION_EX*>(bytes.data());
  l->PartitionStyle = FDISK::PARTITION_STYLE_GPT;
  l->PartitionCount = 1;
  l->Gpt.MaxPartitionCount = 128;
  l->Gpt.StartingUsableOffset = 34 * 512;
  auto& e = l->Entry(0);
  e.PartitionStyle = FDISK::PARTITION_STYLE_GPT;
  e.PartitionNumber = 1;
  e.Gpt.PartitionType = GptType::MsReserved;
  // Only the four letters are copied; the zeroed buffer supplies the end of the name.
  for (int i = 0; i < 4; ++i) e.Gpt.Name[i] = u"MSR!"[i];
  TraceCatcher trace;
  FDISK::TraceLayoutEx(l, 1, 9);
  EXPECT_TRUE(trace.Has("StartingUsableOffset  : 0x22 sec\n"));
  EXPECT_TRUE(trace.Has("{e3c9e316-0b5c-4db8-817d-f92df00215ae}")) << trace.Text();
  EXPECT_TRUE(trace.Has("  MSR!\n\n"));
}

TEST(DlTrace, DiskInformation) {
  FDISK::DISK_INFORMATION info{};
  info.TotalSectors = 3ull << 21;  // 3 GiB of 512-byte sectors
  info.BytesPerSector = 512;
  info.TracksPerCylinder = 255;
  info.SectorsPerTrack = 63;
  // 391 * 255 * 63 is 6281415 sectors, 10041 fewer than the total of 6291456. For the delta line
  // only the label is checked, not its value.
  info.Cylinders = 391;
  info.MediaType = FDISK::DISK_MEDIA_FIXED;
  std::memcpy(info.Model, "Test Disk", 10);
  // Eight characters go in without a terminator. The dump drops the two leading blanks but keeps
  // the three trailing ones. A serial number of blanks alone prints no line at all.
  std::memcpy(info.FirmwareRev, "  1.0   ", 8);
  std::memset(info.SerialNumber, ' ', sizeof info.SerialNumber);
  TraceCatcher trace;
  FDISK::TraceDiskInfo(&info, 4);
  EXPECT_TRUE(trace.Has("PhysicalDrive 4 ,    3.00 Gb")) << trace.Text();
  EXPECT_TRUE(trace.Has("  Model             : \"Test Disk\"\n"));
  EXPECT_TRUE(trace.Has("  FirmwareRev       : \"1.0   \"\n"));
  EXPECT_FALSE(trace.Has("SerialNumber"));
  EXPECT_TRUE(trace.Has("  Media type        : Fixed hard disk\n"));
  EXPECT_TRUE(trace.Has("  delta             :"));
}

// Slice records are 20 bytes each from offset 32, so slice 1 starts at 52. The parent offset is in
// bytes and is divided by the sector size (63 * 512 prints as 0x3f), while the division offset and
// the slice numbers are printed as stored.
TEST(DlTrace, ScoSlicesFromTheRecordOffsets) {
  std::vector<uint8_t> sco(196);
  le::put<uint64_t>(sco.data(), 63ull * 512);
  le::put<uint32_t>(sco.data() + 192, 0x2A);
  uint8_t* slice1 = sco.data() + 32 + 20;
  le::put<uint32_t>(slice1, 0x10);
  le::put<uint32_t>(slice1 + 4, 0x2000);
  std::memcpy(slice1 + 8, "HTFS", 4);
  std::memcpy(slice1 + 12, "root  ", 6);
  TraceCatcher trace;
  FDISK::TraceSco(reinterpret_cast<const FDISK::SCO_INFORMATION*>(sco.data()), 512);
  EXPECT_TRUE(trace.Has("  Parent offset : 0x3f\n  DivisionOffset: 0x2a\n"));
  EXPECT_TRUE(trace.Has("  1  0x00000010  0x00002000  HTFS  root  \n")) << trace.Text();
}

// Twenty bytes make a full row of 16 and a row of 4. The 12 absent bytes are padded with three
// blanks each to keep the text column aligned. The newline shows as 0A in hex and as a dot in the
// text, so it cannot break the row.
TEST(DlTrace, MemoryDumpOfTwentyBytes) {
  uint8_t data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>('A' + i);
  data[1] = '\n';
  TraceCatcher trace;
  FDISK_DumpMemory(data, sizeof data);
  const std::string expected =
      "0000: 41 0A 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   A.CDEFGHIJKLMNOP\n"
      "0010: 51 52 53 54" +
      std::string(12 * 3, ' ') +
      "   QRST\n"
      "\n";
  EXPECT_EQ(trace.Text(), expected);
  trace.Clear();
  // A null pointer prints nothing, even with a length that is not zero.
  FDISK_DumpMemory(nullptr, 20);
  EXPECT_EQ(trace.Text(), "");
}

}  // namespace
