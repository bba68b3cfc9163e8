// SPDX-License-Identifier: GPL-2.0-or-later
// The archive dump in a task log, compared line for line with its golden
// text: the disk head and geometry, the kinds of disk, the partition
// table's columns (capped index, place, type, file system, flags), and
// which disks and partitions an archive with absent records prints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/api/fscodes.h"
#include "engine/base/logfile.h"
#include "engine/base/tests/logtest_env.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/vdarc/vdarcdump.h"

namespace vdarcdump_test {

using namespace vdarctest;

using vxtest::CaptureLog;

// The run of 58 underscores that closes a disk's table and underlines the archive heading. With
// its newline it takes 59 characters, a length the whole-archive test below counts on when it cuts
// the start of the log.
const std::string kSep(58, '_');
// Compared character for character, blanks included, so a change of any column's width in the dump
// has to be made here and in the expected rows together.
const std::string kTableHead =
    "  N  PARTITION TYPE FSTYPE _____START______ ______END_______ ______SIZE______ "
    "____FS_SIZE_____ ______USED______ CLST A H LABEL\n";

// The defaults make a plain basic disk. 976773168 sectors of 512 bytes are 500107862016 bytes,
// which the dump shows as 465 GB, and the full count is 2048 sectors larger so that the two sector
// lines of the dump cannot be mistaken for each other.
struct DiskFields {
  uint8_t flags = 0;
  uint64_t chs = 976773168;
  uint64_t full = 976773168 + 2048;
  uint32_t bps = 512;
  uint32_t signature = 0xCAFEF00D;
  uint64_t cylinders = 60801;
  uint32_t heads = 255, spt = 63;
  const char* model = "QEMU HARDDISK";
  uint32_t gptRetained = 0, ldmRetained = 0;
};

// Writes the fields straight to their byte offsets in a zeroed handle, so the tests also pin the
// stored layout. Whatever is not set here reads as zero.
Bytes DiskHandle(const DiskFields& f) {
  Bytes h(kDiskHandleSize, 0);
  le::put<uint32_t>(&h[28], f.signature);
  le::put<uint64_t>(&h[160], f.cylinders);
  le::put<uint32_t>(&h[168], f.heads);
  le::put<uint32_t>(&h[172], f.spt);
  le::put<uint32_t>(&h[180], f.bps);
  le::put<uint64_t>(&h[184], f.chs);
  le::put<uint64_t>(&h[192], f.full);
  // Copied without its terminator; the zeroed bytes behind it end the text.
  std::memcpy(&h[220], f.model, std::strlen(f.model));
  h[304] = f.flags;
  // Just the low byte of each retained word is written, so a test value has to stay below 256 to
  // arrive unchanged.
  h[840] = static_cast<uint8_t>(f.gptRetained);
  h[1352] = static_cast<uint8_t>(f.ldmRetained);
  return h;
}

// The defaults give one formatted primary NTFS partition. Tests change single fields of it, so an
// altered default shifts the expected text of several tests at once.
struct PartFields {
  uint8_t fs = FS_NTFS;
  uint64_t flags = PINFO_PRIMARY | PINFO_FORMATTED;
  uint8_t mbrType = 7;
  bool listedInMbr = false;
  uint64_t start = 0x800, size = 0x100000, fsSize = 0x100000, used = 0x8000;
  uint32_t cluster = 8;
  const char* label = "System";
};

Bytes PartHandle(const PartFields& f) {
  Bytes h(kPartHandleSize, 0);
  h[172] = f.fs;
  le::put<uint64_t>(&h[173], f.size);
  le::put<uint64_t>(&h[221], f.start);
  // The last sector is inclusive: start 0x800 and size 0x100000 give 0x800 + 0x100000 - 1 =
  // 0x1007FF, the second number in the expected rows.
  le::put<uint64_t>(&h[229], f.start + f.size - 1);
  le::put<uint32_t>(&h[269], 512);
  le::put<uint32_t>(&h[283], f.cluster);
  le::put<uint64_t>(&h[288], f.used);
  le::put<uint64_t>(&h[296], f.fsSize);
  std::memcpy(&h[347], f.label, std::strlen(f.label));
  // Being listed in the MBR is no field of its own in the handle but one more bit in the flag
  // word, so it is merged into whatever flags the case asks for.
  le::put<uint64_t>(&h[608], f.flags | (f.listedInMbr ? uint64_t{PINFO_RETAINED} : uint64_t{0}));
  h[1132] = f.mbrType;
  return h;
}

// The record flags (not saved, not copied) belong to the archive's partition record, while the
// partition's own flags sit inside the handle; the two must not be mixed up.
Bytes Part(const PartFields& f, uint8_t recordFlags = 0) {
  PartSpec s;
  s.flags = recordFlags;
  s.arcHandle = PartHandle(f);
  return PartRecord(s);
}

// Prints one partition alone, without disk head or table head. The index is the caller's number
// and goes to the printer as it is.
std::string PartLine(const PartFields& f, uint32_t index) {
  CaptureLog log;
  // Held in a named variable because the pointer passed on looks straight into these bytes.
  const Bytes p = Part(f);
  VD_Arc::VD_Arc_PutArcPartToLog(reinterpret_cast<const VD_Arc::_VDArcPart*>(p.data()), index,
                                 &log);
  return log.text_;
}

class VDArcDump : public logtest::LogEnv {};

// The literal is split by column. After the cluster size come six blanks: two separators, the
// empty A column, a blank, the empty H column and a blank.
TEST_F(VDArcDump, APartitionLineHasItsColumnsInPlace) {
  EXPECT_EQ(PartLine(PartFields{}, 0),
            "  0"
            "  Primary  "
            "   7"
            "  NTFS  "
            " 0000000000000800 00000000001007FF 0000000000100000 0000000000100000 "
            "0000000000008000"
            "   8"
            "      System\n");
}

// Each case checks the two ends of the line, the head up to the file system and the tail from the
// cluster size on; the sector columns between them are left to the test above.
TEST_F(VDArcDump, ThePartitionColumnsFollowTheKindOfPartition) {
  const uint64_t P = PINFO_PRIMARY, F = PINFO_FORMATTED;
  struct Case {
    const char* what;
    PartFields fields;
    uint32_t index;
    const char* head;  // index, place, type and file system
    char a, h;         // the A and H columns
  };
  auto fields = [](uint8_t fs, uint64_t flags, uint8_t type, bool listed = false) {
    PartFields f;
    f.fs = fs;
    f.flags = flags;
    f.mbrType = type;
    f.listedInMbr = listed;
    return f;
  };
  // An index over 999 is printed as 999 to keep its three places. Logical entries are indented by
  // two more blanks, the type is in hex (0x0F prints as F), and file system names take six
  // characters, hence UNKNOW and UNFORM. Free and extended entries show UNKNOW although the handle
  // says FAT16. A and H appear for primaries, so the active hidden logical case shows neither.
  const Case cases[] = {
      {"index above 999", fields(FS_NTFS, P | F, 7), 1200, "999  Primary     7  NTFS  ", ' ', ' '},
      {"index 999", fields(FS_NTFS, P | F, 7), 999, "999  Primary     7  NTFS  ", ' ', ' '},
      {"free logical space", fields(FS_FAT16, PINFO_FREE, 0), 1, "  1    Free         UNKNOW", ' ',
       ' '},
      {"free primary space", fields(FS_FAT16, PINFO_FREE | P, 0), 1, "  1  Free           UNKNOW",
       ' ', ' '},
      {"unformatted primary", fields(FS_FAT16, P, 0x83), 2, "  2  Primary    83  UNFORM", ' ', ' '},
      {"extended", fields(FS_FAT16, PINFO_EXTENDED | P, 0x0F), 3, "  3  Extended    F  UNKNOW", ' ',
       ' '},
      {"logical FAT32", fields(FS_FAT32, F, 0x0C), 4, "  4    Logical   C  FAT32 ", ' ', ' '},
      {"active primary", fields(FS_FAT16, P | F | PINFO_BOOTABLE, 6), 5,
       "  5  Primary     6  FAT16 ", 'A', ' '},
      {"hidden primary", fields(FS_FAT16, P | F | PINFO_HIDDEN, 0x16), 6,
       "  6  Primary    16  FAT16 ", ' ', 'H'},
      {"active hidden logical", fields(FS_FAT16, F | PINFO_HIDDEN | PINFO_BOOTABLE, 6), 7,
       "  7    Logical   6  FAT16 ", ' ', ' '},
      {"GPT not in the MBR", fields(FS_NTFS, P | F | PINFO_GPT, 0xEE), 8,
       "  8  Primary        NTFS  ", ' ', ' '},
      {"GPT listed in the MBR", fields(FS_NTFS, P | F | PINFO_GPT, 0xEE, true), 9,
       "  9  Primary    EE  NTFS  ", ' ', ' '},
      {"recognised code out of the table", fields(40, P | F, 7), 10, " 10  Primary     7  UNFORM",
       ' ', ' '},
  };
  for (const Case& c : cases) {
    const std::string line = PartLine(c.fields, c.index);
    EXPECT_EQ(line.substr(0, std::strlen(c.head)), c.head) << c.what << ": " << line;
    // The cluster size, then two blanks, A, a blank, H, a blank, the label.
    const std::string tail = std::string("  8  ") + c.a + " " + c.h + " System\n";
    // Fatal on purpose: with a line shorter than the tail, the unsigned subtraction below would
    // wrap and substr would throw.
    ASSERT_GE(line.size(), tail.size()) << c.what;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << c.what << ": " << line;
  }
}

// Runs a whole disk record through the printer. The disk number in the heading is the index
// argument, not anything stored in the handle.
std::string DiskDump(const DiskFields& f, const std::vector<Bytes>& parts = {},
                     const char* file = "hdd-0.vhd", uint32_t index = 0) {
  DiskSpec s;
  s.arcHandle = DiskHandle(f);
  s.fileName = file;
  s.parts = parts;
  const Bytes d = DiskRecord(s);
  CaptureLog log;
  VD_Arc::VD_Arc_PutArcDiskToLog(reinterpret_cast<const VD_Arc::_VDArcDisk*>(d.data()), index,
                                 &log);
  return log.text_;
}

// One exact comparison of everything a disk prints. Index 2 is passed to show that the caller's
// number reaches the heading, while the partitions below it still count from 0.
TEST_F(VDArcDump, ADiskPrintsItsHeadGeometryAndTable) {
  PartFields second;
  second.fs = FS_FAT32;
  second.mbrType = 0x0C;
  // The first sector after the default partition, which ends at 0x1007FF; with the default size
  // this one ends at 0x2007FF.
  second.start = 0x100800;
  second.label = "DATA";
  EXPECT_EQ(DiskDump(DiskFields{}, {Part(PartFields{}), Part(second)}, "hdd-0.vhd", 2),
            "Disk 2 (Basic)  Size: 465 GB  Model: QEMU HARDDISK\n"
            "\n"
            "CHSSectors     : 0x000000003A386030\n"
            "FullSectors    : 0x000000003A386830\n"
            "BytesPerSector : 0x200 (512)\n"
            "MbrID          : 0xCAFEF00D\n"
            "FileName       : hdd-0.vhd\n"
            "\n"
            "C: 0x000000000000ED81 (60801)\n"
            "H: 0x000000FF (255)\n"
            "S: 0x0000003F (63)\n"
            "\n" +
                kTableHead +
                "  0  Primary     7  NTFS   0000000000000800 00000000001007FF 0000000000100000 "
                "0000000000100000 0000000000008000   8      System\n"
                "  1  Primary     C  FAT32  0000000000100800 00000000002007FF 0000000000100000 "
                "0000000000100000 0000000000008000   8      DATA\n" +
                kSep + "\n");
}

// The dynamic bit is judged first: with it, LVM wins over LDM and GPT is not mentioned. The LVM
// bit without the dynamic bit changes nothing. A retained word adds the "r" just for its own kind,
// so a dynamic GPT disk with the GPT word set is still (LDM).
TEST_F(VDArcDump, TheDiskKindFollowsItsFlags) {
  struct Case {
    uint8_t flags;
    uint32_t gptRetained, ldmRetained;
    const char* kind;
  };
  const uint8_t GPT = VD_Arc::VDDH_GPT, DYN = VD_Arc::VDDH_DYNAMIC, LVM = VD_Arc::VDDH_LVM;
  const Case cases[] = {{0, 0, 0, "(Basic)"},       {GPT, 0, 0, "(GPT)"},
                        {GPT, 1, 0, "(rGPT)"},      {DYN, 0, 0, "(LDM)"},
                        {DYN, 0, 5, "(rLDM)"},      {DYN | GPT, 1, 0, "(LDM)"},
                        {DYN | LVM, 0, 0, "(LVM)"}, {DYN | LVM | GPT, 0, 0, "(LVM)"},
                        {LVM, 0, 0, "(Basic)"},     {LVM | GPT, 0, 0, "(GPT)"}};
  for (const Case& c : cases) {
    DiskFields f;
    f.flags = c.flags;
    f.gptRetained = c.gptRetained;
    f.ldmRetained = c.ldmRetained;
    const std::string text = DiskDump(f);
    // Cuts the text just before "  Size", so the kind must be the last thing ahead of it and
    // nothing may follow the closing bracket.
    EXPECT_EQ(text.substr(0, text.find("  Size")), std::string("Disk 0 ") + c.kind) << int(c.flags);
  }
}

// The size is sectors times sector size, divided by 2^30 and rounded down. 2097151 sectors of 512
// bytes lack one sector to 1 GiB and print 0; 262144 sectors of 4096 bytes are exactly 1. The last
// case has a sector count above 32 bits: 2^33 * 2^12 / 2^30 = 32768.
TEST_F(VDArcDump, TheSizeInGigabytesIsTruncated) {
  struct Case {
    uint64_t chs;
    uint32_t bps;
    const char* size;
  };
  const Case cases[] = {{976773168, 512, "Size: 465 GB "},
                        {2097151, 512, "Size: 0 GB "},
                        {2097152, 512, "Size: 1 GB "},
                        {262144, 4096, "Size: 1 GB "},
                        {0x200000000ull, 4096, "Size: 32768 GB "}};
  for (const Case& c : cases) {
    DiskFields f;
    f.chs = c.chs;
    f.bps = c.bps;
    EXPECT_NE(DiskDump(f).find(c.size), std::string::npos) << c.chs;
  }
}

// Either record flag is enough to hide a partition, and a hidden one uses up no number.
TEST_F(VDArcDump, PartitionsNotSavedAreNotPrinted) {
  PartFields shown;
  shown.label = "SHOWN";
  PartFields hidden;
  hidden.label = "NOTSAVED";
  const std::string text =
      DiskDump(DiskFields{}, {Part(hidden, VD_Arc::VDARCPART_NOT_SAVED), Part(shown),
                              Part(hidden, VD_Arc::VDARCPART_NOT_COPIED)});
  EXPECT_EQ(text.find("NOTSAVED"), std::string::npos) << text;
  // The shown partition is the second record, yet it must follow the table head directly and carry
  // number 0.
  EXPECT_NE(text.find(kTableHead + "  0  Primary"), std::string::npos) << text;
  EXPECT_NE(text.find(" SHOWN\n" + kSep + "\n"), std::string::npos) << text;
}

// Disk numbers count the disks printed, not the records: with hdd-0 absent, hdd-1 becomes Disk 0.
TEST_F(VDArcDump, AnArchivePrintsThePresentDisksFromIndexZero) {
  DiskSpec absent, first, second;
  absent.flags = VD_Arc::VDARCDISK_NO_DATA;
  absent.fileName = "hdd-0.vhd";
  absent.arcHandle = DiskHandle(DiskFields{});
  first.fileName = "hdd-1.vhd";
  first.arcHandle = DiskHandle(DiskFields{});
  second.fileName = "hdd-2.vhd";
  second.arcHandle = DiskHandle(DiskFields{});
  struct Case {
    const char* what;
    std::vector<DiskSpec> disks;
    std::vector<std::string> printed;
    std::vector<std::string> notPrinted;
  };
  // With no disk present the heading and its separator are still expected, but no disk line.
  const Case cases[] = {
      {"all present", {first, second}, {"Disk 0 ", "hdd-1.vhd", "Disk 1 ", "hdd-2.vhd"}, {}},
      {"first absent",
       {absent, first, second},
       {"Disk 0 ", "hdd-1.vhd", "Disk 1 ", "hdd-2.vhd"},
       {"hdd-0.vhd", "Disk 2 "}},
      {"only the first present", {first, absent}, {"Disk 0 ", "hdd-1.vhd"}, {"Disk 1 "}},
      {"none present", {absent}, {}, {"Disk 0 "}},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> records;
    for (const DiskSpec& d : c.disks) records.push_back(DiskRecord(d));
    const Bytes block = ArcBlock(records);
    CaptureLog log;
    VD_Arc::VD_Arc_PutArcCompToLog(reinterpret_cast<const VD_Arc::VDArc*>(block.data()), &log);
    EXPECT_EQ(log.text_.substr(0, 28 + 59), "Archive internal structure:\n" + kSep + "\n")
        << c.what;
    EXPECT_EQ(log.text_.back(), '\n');
    for (const auto& s : c.printed) EXPECT_NE(log.text_.find(s), std::string::npos) << c.what << s;
    for (const auto& s : c.notPrinted)
      EXPECT_EQ(log.text_.find(s), std::string::npos) << c.what << s;
  }
}

}  // namespace vdarcdump_test
