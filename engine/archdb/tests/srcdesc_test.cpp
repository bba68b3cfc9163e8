// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/archtable/srcdesc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/archtable/tablerow.h"
#include "engine/stub1/arc/arcinfo.h"
#include "prim/byteorder.h"

using namespace ArchiveDirectory;

namespace {

// Zeroes the whole field first, so nothing of an earlier text remains. A text as long as the field
// or longer is cut and then has no terminating zero.
void SetText(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  std::memcpy(field, text, std::min(size, std::strlen(text)));
}

// The numbers all differ, so two swapped fields would show after reading back. The geometry fits
// the size: 1044 cylinders of 255 * 63 = 16065 sectors make 16771860, the most whole cylinders
// within 0x1000000 (16777216). The spaces around the serial number are there to be trimmed.
_DISK_INFO SampleDisk() {
  _DISK_INFO d{};
  d.diskNumber = 3;
  d.deviceSectors = 0x1000000;
  d.size = 0xFFFFFF;
  d.cylinders = 1044;
  d.heads = 255;
  d.sectorsPerTrack = 63;
  d.cylinderSize = 255 * 63;
  d.partitions = 2;
  le::put<uint64_t>(d.properties, 0x40004);
  SetText(d.serialNumber, sizeof d.serialNumber, "  SN123  ");
  SetText(d.model, sizeof d.model, "Test Disk Model");
  return d;
}

// The GUID bytes count up from 0x10 so that their order can be seen in the text. The label ends in
// three spaces, which the record must not keep.
_PARTITION_INFO SamplePart() {
  _PARTITION_INFO p{};
  le::put<uint32_t>(p.SerialNumber, 0x89ABCDEF);
  p.NewStart = 409640;
  p.Size = 2000000;
  p.fsSize = 1999000;
  p.UsedSize = 123456;
  p.volumeSize = 1999000;
  p.ReservedSectors = 16;
  p.RootEnries = 512;
  p.ClusterSize = 8;
  p.sectorSize = 512;
  p.FSType = 4;
  p.ntfsVersion = 0x301;
  p.PartMbrType = 0x07;
  p.stateFlags = (1u << 4) | 1u;  // formatted, primary
  auto* g = reinterpret_cast<uint8_t*>(&p.PartGptType);
  for (int i = 0; i < 16; ++i) g[i] = static_cast<uint8_t>(0x10 + i);
  SetText(p.VolumeLabel, sizeof p.VolumeLabel, "DATA   ");
  return p;
}

}  // namespace

TEST(SourceDescription, DiskRecordIs187CharactersAndReadsBack) {
  _DISK_INFO d = SampleDisk();
  char text[300];
  // The length returned leaves out the terminating zero. The round trip of a partition relies on
  // the same figure to find where its part record begins.
  const size_t n = CDiskInfoHelper(&d).Describe3(text, sizeof text);
  EXPECT_EQ(n, kDiskRecordLength);
  EXPECT_EQ(std::strlen(text), kDiskRecordLength);
  EXPECT_EQ(std::string(text, 5), "disk{");

  _DISK_INFO back{};
  CDiskInfoHelper reader(&back);
  EXPECT_EQ(reader.Read3(text), 12);
  EXPECT_EQ(uint32_t(back.diskNumber), 3u);
  EXPECT_EQ(uint64_t(back.deviceSectors), 0x1000000u);
  EXPECT_EQ(uint64_t(back.size), 0xFFFFFFu);
  EXPECT_EQ(uint32_t(back.heads), 255u);
  EXPECT_EQ(uint32_t(back.partitions), 2u);
  EXPECT_EQ(le::get<uint64_t>(back.properties), 0x40004u);
  // Spaces before and after the serial number go.
  EXPECT_STREQ(back.serialNumber, "SN123");
  EXPECT_STREQ(back.model, "Test Disk Model");
}

// There are no spaces to trim here, so a serial number losing its last character on the way would
// show.
TEST(SourceDescription, SerialOfNineteenCharactersComesBackWhole) {
  _DISK_INFO d = SampleDisk();
  SetText(d.serialNumber, sizeof d.serialNumber, "ABCDEFGHIJKLMNOPQRS");
  char text[300];
  CDiskInfoHelper(&d).Describe3(text, sizeof text);
  _DISK_INFO back{};
  CDiskInfoHelper(&back).Read3(text);
  EXPECT_STREQ(back.serialNumber, "ABCDEFGHIJKLMNOPQRS");
}

// TrimString works in place on a field of the given width and takes spaces off both ends, keeping
// those inside. A field of nothing but spaces becomes empty.
TEST(SourceDescription, TrimString) {
  struct Case {
    const char* in;
    size_t width;
    const char* out;
  } cases[] = {{"  ab  ", 6, "ab"}, {"ab", 2, "ab"}, {"      ", 6, ""}, {" a b ", 5, "a b"}};
  for (const Case& c : cases) {
    char buf[32] = {};
    std::strcpy(buf, c.in);
    CDiskInfoHelper::TrimString(buf, c.width);
    EXPECT_STREQ(buf, c.out) << "'" << c.in << "'";
  }
}

TEST(SourceDescription, PartitionDescriptionRoundTrips) {
  _DISK_INFO d = SampleDisk();
  _PARTITION_INFO p = SamplePart();
  CPartInfoHelper writer(&p, &d);
  char text[505];
  const size_t n = writer.Describe7(text, sizeof text);
  ASSERT_EQ(n, std::strlen(text));
  const std::string s = text;
  // The disk record directly followed by the part record, ending ",DATA}".
  ASSERT_EQ(s.find("part{"), kDiskRecordLength);
  // The part record takes 203 characters besides its label, and DATA adds 4 once its trailing
  // spaces are gone, so the whole text has 187 + 203 + 4 = 394.
  EXPECT_EQ(s.size(), kDiskRecordLength + 203 + 4);
  EXPECT_EQ(s.substr(s.size() - 6), ",DATA}");
  // The type GUID is printed as four little-endian words with a dash after the second: bytes 10 11
  // 12 13 come out as 13121110.
  EXPECT_NE(s.find(",1312111017161514-1b1a19181f1e1d1c,DATA}"), std::string::npos);
  EXPECT_NE(s.find(",0100,"), std::string::npos) << "every current record has no letter";

  _PARTITION_INFO back{};
  CPartInfoHelper reader(&back);
  EXPECT_EQ(reader.Read7(text), 4) << "the type GUID scan counts";
  EXPECT_STREQ(back.VolumeLabel, "DATA");
  EXPECT_EQ(std::memcmp(&back.PartGptType, &p.PartGptType, sizeof p.PartGptType), 0);
  EXPECT_EQ(le::get<uint32_t>(back.SerialNumber), 0x89ABCDEFu);
  EXPECT_EQ(uint64_t(back.NewStart), 409640u);
  EXPECT_EQ(uint64_t(back.Size), 2000000u);
  EXPECT_EQ(uint64_t(back.UsedSize), 123456u);
  // SamplePart leaves maxSize zero, so this value was worked out when the record was written:
  // 1999000 - 123456 = 1875544.
  EXPECT_EQ(uint64_t(back.maxSize), 1999000u - 123456u) << "the free size";
  EXPECT_EQ(uint32_t(back.sectorSize), 512u);
  EXPECT_EQ(back.FSType, 4);
  EXPECT_EQ(uint16_t(back.deviceCode), 0x100);
  EXPECT_EQ(back.PartMbrType, 7);
  EXPECT_EQ(uint64_t(back.stateFlags), 0x11u);

  // The disk part of the same text.
  _DISK_INFO disk{};
  EXPECT_EQ(CDiskInfoHelper(&disk).Read3(text), 12);
  EXPECT_STREQ(disk.model, "Test Disk Model");
}

TEST(SourceDescription, VersionSevenRecordCutBeforeItsTypeGuid) {
  _PARTITION_INFO p = SamplePart();
  char text[505];
  CPartInfoHelper(&p).Describe7(text, sizeof text);
  text[201] = 0;  // the type GUID is cut
  _PARTITION_INFO back{};
  auto* g = reinterpret_cast<uint8_t*>(&back.PartGptType);
  // The marker differs from zero and from the 0x10 that SamplePart puts there, so a cleared or a
  // parsed GUID would both show.
  g[0] = 0xEE;
  EXPECT_GT(CPartInfoHelper(&back).Read7(text), 0);
  EXPECT_EQ(uint64_t(back.NewStart), 409640u);
  EXPECT_EQ(g[0], 0xEE) << "the type GUID is left as it was";
}

// Version 2 has an MBR type and a flags word where version 1 has separate small fields, version 4
// writes starts and sizes in 16 digits, and version 6 adds one value after the cluster size. As
// version 1 holds no flags word, Read has to build it: bits 1, 4 and 5, or 0x32.
TEST(SourceDescription, OlderPartRecordsReadByVersion) {
  struct Case {
    int version;
    const char* text;
    uint64_t start;
    uint32_t cluster;
    uint64_t flags;
    const char* label;
  } cases[] = {
      {1,
       "part{00000001,00000800,00001000,00000f00,00000100,00000e00,00000010,00000200,08,04,0301,"
       "0100,01,00,01,OLD}",
       0x800, 8, (1u << 1) | (1u << 4) | (1u << 5), "OLD"},
      {2,
       "part{00000001,00000800,00001000,00000f00,00000100,00000e00,00000010,00000200,08,04,0301,"
       "0100,07,00000011,V2}",
       0x800, 8, 0x11, "V2"},
      {4,
       "part{00000001,0000000000000800,0000000000001000,0000000000000f00,0000000000000100,"
       "0000000000000e00,00000010,00000200,00000008,04,0301,0100,07,0000000000000011,V4}",
       0x800, 8, 0x11, "V4"},
      {6,
       "part{00000001,0000000000000800,0000000000001000,0000000000000f00,0000000000000100,"
       "0000000000000e00,00000010,00000200,00000008,00000200,04,0301,0100,07,0000000000000011,"
       "V6}",
       0x800, 8, 0x11, "V6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    _PARTITION_INFO p{};
    CPartInfoHelper h(&p);
    // The number in a reader's name is not the record version: version 4 goes to Read3 and version
    // 6 to Read4. Field widths and counts differ, so each text needs its own reader.
    int count = c.version == 1   ? h.Read(c.text)
                : c.version == 2 ? h.Read2(c.text)
                : c.version == 4 ? h.Read3(c.text)
                                 : h.Read4(c.text);
    EXPECT_GT(count, 10);
    EXPECT_EQ(le::get<uint32_t>(p.SerialNumber), 1u);
    EXPECT_EQ(uint64_t(p.NewStart), c.start);
    EXPECT_EQ(uint32_t(p.ClusterSize), c.cluster);
    EXPECT_EQ(uint64_t(p.stateFlags), c.flags);
    EXPECT_EQ(p.FSType, 4);
    EXPECT_STREQ(p.VolumeLabel, c.label);
  }
}

TEST(SourceDescription, ALabelLongerThanItsFieldIsCut) {
  _PARTITION_INFO p = SamplePart();
  const std::string longLabel(258, 'L');
  SetText(p.VolumeLabel, sizeof p.VolumeLabel, longLabel.c_str());
  char small[300];
  // Describe7 cuts the text to the buffer, ends it with a zero and returns what it wrote, 299, not
  // the length the whole record would need.
  const size_t n = CPartInfoHelper(&p).Describe7(small, sizeof small);
  EXPECT_EQ(n, sizeof small - 1);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);

  // A stored record whose label part is longer than the field.
  char big[1200];
  CPartInfoHelper(&p).Describe7(big, sizeof big);
  std::string record = big;
  // The extra characters go in just before the closing brace, so they lengthen the label and leave
  // the other fields alone.
  record.insert(record.size() - 1, 300, 'X');
  _PARTITION_INFO back{};
  CPartInfoHelper(&back).Read7(record.c_str());
  EXPECT_EQ(std::strlen(back.VolumeLabel), sizeof back.VolumeLabel - 1);
}

// A helper on null answers with fixed defaults: 0x100 stands for no letter, as in the records, and
// reading a record gives 0.
TEST(SourceDescription, HelpersWithoutARecord) {
  CPartInfoHelper part(nullptr);
  EXPECT_EQ(part.FSType(), 0x1C);
  EXPECT_EQ(part.Letter(), 0x100);
  EXPECT_EQ(part.Read7("part{00000001,"), 0);
  CDiskInfoHelper disk(nullptr);
  EXPECT_EQ(disk.Number(), 0u);
  EXPECT_EQ(disk.GUID_(), 0u);
  CArcInfoHelper arc(nullptr);
  EXPECT_TRUE(arc.FlagCanIncrement());
  // Starting from {7, 7} makes it visible that a failed Guid call clears its output.
  ARC_GUID g{7, 7};
  EXPECT_FALSE(arc.Guid(g));
  EXPECT_TRUE(g == (ARC_GUID{0, 0}));
}

// Versions 0 and 8 hold the flags as bits of one word: 0x41 is bit 0, increment, and bit 6, can be
// incremented; 0x22 is bit 1, encrypted, and bit 5, virtual. Versions 1, 3 and 5 use separate
// fields and grow from six values to nine. Text after the closing brace does no harm.
TEST(SourceDescription, FlagRecordsByVersion) {
  struct Case {
    int version;
    const char* text;
    int count;
    uint16_t files;
    uint8_t level;
    uint8_t increment, canIncrement, isVirtual, encrypted;
  } cases[] = {
      {8, "arc{0003,05,00000041}!", 3, 3, 5, 1, 1, 0, 0},
      {0, "arc{0003,05,00000022}", 3, 3, 5, 0, 0, 1, 1},
      {1, "arc{00000004,00000002,01,00,00,00}", 6, 4, 2, 1, 1, 0, 0},  // no 7th flag: set
      {3, "arc{00000004,00000002,00,01,00,00,00}", 7, 4, 2, 0, 1, 0, 1},
      {5, "arc{00000004,00000002,00,00,00,00,00,01,00}", 9, 4, 2, 0, 0, 1, 0},
      {8, "no record here", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ARC_INFO info;
    // The filler 0xAA makes a field that Read did not set differ from both 0 and 1.
    std::memset(&info, 0xAA, sizeof info);
    const int n = CArcInfoHelper::Read(c.version, c.text, &info);
    EXPECT_EQ(n, c.count);
    if (n == 0) continue;
    EXPECT_EQ(info.files, c.files);
    EXPECT_EQ(info.compressLevel, c.level);
    EXPECT_EQ(info.increment, c.increment);
    EXPECT_EQ(info.canIncrement, c.canIncrement);
    EXPECT_EQ(info.virtualImage, c.isVirtual);
    EXPECT_EQ(info.encrypted, c.encrypted);
  }
}

TEST(SourceDescription, FlagRecordOfAnArchive) {
  _GET_ARCHIVE_INFO a{};
  a.files = 2;
  char text[64];
  // No flags but "can be incremented" clear: all zero.
  EXPECT_EQ(CArcInfoHelper(&a).Describe(text, sizeof text), 21);
  EXPECT_STREQ(text, "arc{0002,00,00000000}");
  // The word written gathers bits from two fields: 0x01 for increment and 0x20 for virtual from
  // flags, 0x40 for can be incremented from flags2, together 0x61.
  a.flags = ARCFLAG_INCREMENT | ARCFLAG_VIRTUAL;
  a.flags2 = ARCFLAG2_CAN_INCREMENT;
  a.compressionLevel = 5;
  CArcInfoHelper(&a).Describe(text, sizeof text);
  EXPECT_STREQ(text, "arc{0002,05,00000061}");
}

TEST(SourceDescription, ArchiveTypesOfTheKinds) {
  // Kinds 1 and 2 share type 2, so a kind cannot be recovered from its type.
  const int expected[] = {5, 2, 2, 1, 3, 4, 0};
  for (uint32_t kind = 0; kind < 7; ++kind) {
    _GET_ARCHIVE_INFO a{};
    a.kind = kind;
    EXPECT_EQ(CArcInfoHelper(&a).ArcType(), expected[kind]) << kind;
  }
}

TEST(SourceDescription, HostileTextNeverOverrunsTheRecords) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  const char* heads[] = {"disk{", "part{", "arc{", ""};
  for (int round = 0; round < 3000; ++round) {
    std::string text = heads[round % 4];
    const size_t n = rng() % 600;
    for (size_t i = 0; i < n; ++i) {
      const char alphabet[] = "0123456789abcdef,{}- xX%";
      // Three characters in four come from those that records use, so that scans get beyond the
      // first values; the rest are any byte. The - 1 keeps the alphabet's terminating zero out of
      // the choice, but a random byte can still be zero, and the readers then see a shorter text.
      text += (rng() % 4) ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
    }
    _PARTITION_INFO p{};
    _DISK_INFO d{};
    ARC_INFO info{};
    for (int v = -1; v <= 9; ++v) CArcInfoHelper::Read(v, text.c_str(), &info);
    // One record goes through all five readers without being cleared, so each starts from what the
    // one before left.
    CPartInfoHelper ph(&p);
    ph.Read(text.c_str());
    ph.Read2(text.c_str());
    ph.Read3(text.c_str());
    ph.Read4(text.c_str());
    ph.Read7(text.c_str());
    EXPECT_LT(std::strlen(p.VolumeLabel), sizeof p.VolumeLabel);
    CDiskInfoHelper dh(&d);
    dh.Read(text.c_str());
    dh.Read2(text.c_str());
    dh.Read3(text.c_str());
    // strnlen stops at the end of the field, so a result below its size proves that a zero lies
    // inside.
    EXPECT_LT(strnlen(d.serialNumber, sizeof d.serialNumber), sizeof d.serialNumber);
  }
}
