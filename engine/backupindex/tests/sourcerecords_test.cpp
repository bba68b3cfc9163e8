// SPDX-License-Identifier: GPL-2.0-or-later
// The source records of an archive header: every stored field goes out of
// the information record and comes back in its place, nothing else is
// written or read, the legacy forms land where they belong, the reader
// derives its values, and a short area is refused before a byte is read.
// The field places below are named by the information records' own fields,
// so a wrong number on either side shows.
#include "engine/backupindex/sourcerecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/api/fscodes.h"
#include "prim/byteorder.h"

namespace {

using SourceRecords::DiskReadOptions;
using SourceRecords::FillDiskHandleFromInfo;
using SourceRecords::FillDiskInfoFromHandle;
using SourceRecords::FillPartHandleFromInfo;
using SourceRecords::FillPartInfoFromHandle;
using SourceRecords::kDiskRecordBytes;
using SourceRecords::kDiskRecordLegacyBytes;
using SourceRecords::kPartRecordBytes;
using SourceRecords::kPartRecordLegacyBytes;
using SourceRecords::PartReadOptions;
using SourceRecords::RecordForm;
using PI = _PARTITION_INFO;
using DI = _DISK_INFO;

// A model with answers the tests set.
struct TestModel final : SourceRecords::SourceModel {
  // High enough that the file-system limit does not cut the sizes used in the tests that leave it
  // alone.
  uint64_t maxFs = 0xFFFFFFFFFFFFull;
  bool fatAbove32 = false;
  // Holds the text that LdmTypeText returns a pointer to, so that pointer lasts until the next
  // call or the end of the model. It is mutable because the method is const.
  mutable std::string ldm;
  // Clears bit 0x10, which turns 0x1C into 0x0C and 0x17 into 0x07.
  uint8_t TypeUnHidden(uint8_t type) const override { return type & 0xEF; }
  // Knows two types, so the tests can use 0x83 as one that is not supported.
  bool IsSupportedType(uint8_t type) const override { return type == 0x07 || type == 0x0C; }
  uint64_t MaxFsSize(bool, uint8_t, uint32_t, uint32_t) const override { return maxFs; }
  // Just one type GUID has a text. Seeing that text in a result shows that the stored GUID reached
  // the model.
  const char* GptTypeText(const GUID& type) const override {
    return type.Data1 == 0x11223344 ? "Basic data" : "";
  }
  // Puts the number into the text, so a test can tell which word the reader passed as the layout.
  const char* LdmTypeText(uint32_t layout) const override {
    ldm = "layout " + std::to_string(layout);
    return ldm.c_str();
  }
  bool FatAbove32GiB() const override { return fatAbove32; }
};

// Stands for an archive that can measure the partition's minimum. It also notes whether the reader
// asked for the second minimum, by whether the pointer was null.
struct TestArchive final : SourceRecords::ArchiveMinSize {
  bool reports = true;
  bool askedSecond = false;
  bool GetPartMinSize(uint64_t* minSize, uint64_t* second) override {
    askedSecond = second != nullptr;
    // Without a report neither output is touched, so the reader has to fall back on the stored
    // values.
    if (!reports) return false;
    *minSize = 4242;
    if (second) *second = 4343;
    return true;
  }
};

// One field's offset in the stored record, its offset in the information record and its width in
// bytes. The lists of derived fields further down use 0 for the record offset, because those
// fields are not stored.
struct Field {
  size_t record, info, width;
};

// The partition record's fields, current form.
const Field kPartFields[] = {
    {0, offsetof(PI, diskNumber), 4},
    {4, offsetof(PI, FSType), 1},
    {5, offsetof(PI, Size), 8},
    {13, offsetof(PI, volumeSize), 8},
    {21, offsetof(PI, volumeFsSize), 8},
    {29, offsetof(PI, volumeUsedSize), 8},
    {37, offsetof(PI, NewStart), 8},
    {45, offsetof(PI, lastSector), 8},
    {53, offsetof(PI, firstCylinder), 8},
    {61, offsetof(PI, firstHead), 4},
    {65, offsetof(PI, firstSectorInTrack), 4},
    {69, offsetof(PI, lastCylinder), 8},
    {77, offsetof(PI, lastHead), 4},
    {81, offsetof(PI, lastSectorInTrack), 4},
    {85, offsetof(PI, sectorSize), 4},
    {89, offsetof(PI, deviceCode), 2},
    {91, offsetof(PI, devicePath), 256},
    {347, offsetof(PI, mountPath), 256},
    {603, offsetof(PI, volumeNumber), 4},
    {607, offsetof(PI, linuxNumber), 4},
    {611, offsetof(PI, ReservedSectors), 4},
    {615, offsetof(PI, RootEnries), 4},
    {619, offsetof(PI, ClusterSize), 4},
    {623, offsetof(PI, FATCount), 1},
    {628, offsetof(PI, UsedSize), 8},
    {636, offsetof(PI, fsSize), 8},
    {644, offsetof(PI, ntfsVersion), 2},
    {646, offsetof(PI, minimalPartSizeBytes), 8},
    {654, offsetof(PI, SerialNumber), 16},
    {670, offsetof(PI, serialNumberBytes), 1},
    {671, offsetof(PI, VolumeLabel), 259},
    {931, offsetof(PI, labelSymbols), 1},
    {932, offsetof(PI, partId), 156},
    {1088, offsetof(PI, stateFlags), 8},
    {1096, offsetof(PI, windowsWord), 4},
    {1100, offsetof(PI, minSize), 8},
    {1108, offsetof(PI, minSizeKeepingFs), 8},
    {1116, offsetof(PI, relativeSector), 8},
    {5196, offsetof(PI, PartMbrType), 1},
    {5197, offsetof(PI, hiddenTypeByte), 1},
    {5710, offsetof(PI, partGuid), 16},
    {5726, offsetof(PI, PartGptType), 16},
    {5742, offsetof(PI, diskGuid), 16},
};
// Kept apart because these are stored only for a dynamic volume that is not LVM. The two pieces
// lie one behind the other in the record, but in the opposite order in the information record.
const Field kPartDynamicFields[] = {
    {6254, offsetof(PI, dynamicVolumeInfo) + 100, 20},
    {6274, offsetof(PI, dynamicVolumeInfo), 16},
};

// The disk record's fields, current form; the two conditional groups apart.
const Field kDiskFields[] = {
    {0, offsetof(DI, diskNumber), 4},
    {4, offsetof(DI, cylinders), 8},
    {12, offsetof(DI, heads), 4},
    {16, offsetof(DI, sectorsPerTrack), 4},
    {20, offsetof(DI, cylinderSize), 4},
    {24, offsetof(DI, bytesPerSector), 4},
    {28, offsetof(DI, size), 8},
    {36, offsetof(DI, deviceSectors), 8},
    {44, offsetof(DI, osDrive), 2},
    {46, offsetof(DI, partitions), 4},
    {50, offsetof(DI, serialNumber), 16},
    {66, offsetof(DI, serialNumber) + 16, 4},
    {70, offsetof(DI, model), 16},
    {86, offsetof(DI, model) + 16, 8},
    {94, offsetof(DI, model) + 24, 8},
    {102, offsetof(DI, model) + 32, 8},
    {110, offsetof(DI, id), 156},
    {4370, offsetof(DI, styleInfo), 4},
    {4374, offsetof(DI, styleInfo) + 4, 4},
    {5394, offsetof(DI, firmware), 16},
    {5410, offsetof(DI, firmware) + 16, 8},
    {5418, offsetof(DI, firmware) + 24, 8},
    {5426, offsetof(DI, firmware) + 32, 8},
};
// Stored only when the disk's flags have DINFO_GPT. They follow straight after the style words at
// 4370 and 4374.
const Field kDiskGptFields[] = {
    {4378, offsetof(DI, styleInfo) + 8, 4},
    {4382, offsetof(DI, styleInfo) + 12, 4},
    {4386, offsetof(DI, gptRetained), 1},
};
// Stored only for a dynamic disk that is not LVM: 16 bytes of group id from 4882 on and one byte
// behind them.
const Field kDiskDynamicFields[] = {
    {4882, offsetof(DI, groupId), 4},         {4886, offsetof(DI, groupId) + 4, 4},
    {4890, offsetof(DI, groupId) + 8, 4},     {4894, offsetof(DI, groupId) + 12, 4},
    {4898, offsetof(DI, dynamicRetained), 1},
};
// Three bytes directly behind the 156-byte id at 110. They are not in the field tables because the
// flag bits change places between the two records and so cannot be compared byte by byte.
constexpr size_t kDiskFlags = 266;

uint8_t* B(void* p) { return static_cast<uint8_t*>(p); }
const uint8_t* B(const void* p) { return static_cast<const uint8_t*>(p); }

// Distinct non-zero bytes in every listed field of an information record.
template <size_t N>
void Paint(void* info, const Field (&fields)[N], uint8_t& seed) {
  // The seed runs from 1 to 251 and back to 1, so a painted byte is never zero and an unwritten
  // field shows. Because 251 is odd, neighbouring fields of equal width do not repeat the same
  // bytes, and a swapped pair is noticed. The seed is passed by reference, so the next table goes
  // on where this one ended.
  for (const Field& f : fields)
    for (size_t i = 0; i < f.width; ++i) {
      B(info)[f.info + i] = seed;
      seed = static_cast<uint8_t>(seed % 251 + 1);
    }
}

template <size_t N>
void Mark(std::vector<bool>& mask, const Field (&fields)[N], bool recordSide) {
  // Sets the bytes a table covers, at the record's offsets or at the information record's. The
  // mask must already be as long as the side it stands for.
  for (const Field& f : fields)
    for (size_t i = 0; i < f.width; ++i) mask[(recordSide ? f.record : f.info) + i] = true;
}

// Bytes of `bytes` not in the mask that are not zero, as offsets.
std::string StrayBytes(const uint8_t* bytes, const std::vector<bool>& mask) {
  // Returns the offsets as text, so a failed comparison with the empty string prints just which
  // bytes were written without a field.
  std::string stray;
  for (size_t i = 0; i < mask.size(); ++i)
    if (!mask[i] && bytes[i] != 0) stray += std::to_string(i) + " ";
  return stray;
}

template <size_t N>
void ExpectSame(const void* a, const void* b, const Field (&fields)[N], const char* what) {
  // Both arguments are information records. The field's offset is added to the message because the
  // tables have no names.
  for (const Field& f : fields)
    EXPECT_EQ(0, std::memcmp(B(a) + f.info, B(b) + f.info, f.width))
        << what << ": field at info offset " << f.info;
}

template <size_t N>
void ExpectStored(const uint8_t* record, const void* info, const Field (&fields)[N]) {
  // Compares a stored record with the information record it was made from, each at its own offset.
  for (const Field& f : fields)
    EXPECT_EQ(0, std::memcmp(record + f.record, B(info) + f.info, f.width))
        << "record offset " << f.record;
}

// A partition description whose derived values keep what was painted:
// used below the size, a minimum that the slack would not move past it.
PI PaintedPartition(uint64_t state) {
  // The dynamic fields are painted whatever the state says, so a test can see that the writer
  // leaves them out. The values set afterwards replace painted bytes and so must come after the
  // painting.
  PI in{};
  uint8_t seed = 1;
  Paint(&in, kPartFields, seed);
  Paint(&in, kPartDynamicFields, seed);
  // Chosen so the reader's rules change one value only. Used is below the size and is not cut, and
  // the minimum is above used and is not raised. 200000 + 262144 sectors of slack is 462144, still
  // below the size.
  in.Size = 1000000;
  in.UsedSize = 1000;
  in.minSize = 200000;  // reads back with 128 MiB of slack: 462144
  in.sectorSize = 512;
  in.stateFlags = state;
  // NTFS keeps the FAT limit and the FAT32 rule for the second minimum out of the comparison.
  in.FSType = FS_NTFS;
  return in;
}

// With no archive given, the reader works out the minimum from the stored values.
PartReadOptions Current(const TestModel& model, SourceRecords::ArchiveMinSize* archive = nullptr) {
  return {.form = RecordForm::Current, .model = &model, .archive = archive};
}

TEST(PartSourceRecord, EveryFieldGoesOutAndComesBackAndNothingElse) {
  const TestModel model;
  const PI in = PaintedPartition(PINFO_PRIMARY);
  // The filler is not zero, so the writer has to clear the whole record: a byte it merely skipped
  // would be reported as stray.
  std::vector<uint8_t> rec(kPartRecordBytes, 0xEE);
  ASSERT_EQ(JRV_OK, FillPartHandleFromInfo(rec.data(), rec.size(), &in));
  ExpectStored(rec.data(), &in, kPartFields);
  std::vector<bool> recMask(kPartRecordBytes);
  Mark(recMask, kPartFields, true);
  EXPECT_EQ("", StrayBytes(rec.data(), recMask)) << "not a dynamic volume: no dynamic fields";

  PI out{};
  // The same idea for the reader: it must zero the information record first, or 0x5A would remain
  // in the fields it does not fill.
  std::memset(&out, 0x5A, sizeof out);
  ASSERT_EQ(JRV_OK, FillPartInfoFromHandle(rec.data(), rec.size(), &out, Current(model)));
  // The minimum is the single stored field expected to come back changed, by the slack added on
  // reading.
  PI expected = in;
  expected.minSize = 462144;
  ExpectSame(&out, &expected, kPartFields, "read back");
  EXPECT_EQ(uint32_t(out.unused0), sizeof(PI));

  // What the reader adds beyond the stored fields, and nothing more.
  std::vector<bool> infoMask(sizeof(PI));
  // Stored and derived fields together are all the reader may fill. A new derived field has to be
  // added to the list below, or its bytes count as stray.
  Mark(infoMask, kPartFields, false);
  const Field derived[] = {
      {0, 0, 4},                                   // the record's size
      {0, offsetof(PI, maxSize), 8},               // size within the largest file system
      {0, offsetof(PI, maxFsSize), 8},             // largest file system
      {0, offsetof(PI, formatInfo), 24},           // format words and cluster bounds
      {0, offsetof(PI, actFlags), 8},              // the two action bits
      {0, offsetof(PI, mbrId), 4},                 // the identifier's signature
      {0, offsetof(PI, gptTypeDescription), 260},  // type text
  };
  Mark(infoMask, derived, false);
  EXPECT_EQ("", StrayBytes(B(&out), infoMask));

  const uint32_t reserved = in.ReservedSectors, root = in.RootEnries, cluster = in.ClusterSize;
  // The reader spreads three stored values over pairs: reserved sectors go into the first two
  // format words, root entries into the last two, and the cluster size becomes both the upper and
  // the lower bound.
  EXPECT_EQ(uint32_t(out.formatInfo[0]), reserved);
  EXPECT_EQ(uint32_t(out.formatInfo[1]), reserved);
  EXPECT_EQ(uint32_t(out.formatInfo[2]), root);
  EXPECT_EQ(uint32_t(out.formatInfo[3]), root);
  EXPECT_EQ(uint32_t(out.maxClusterSize), cluster);
  EXPECT_EQ(uint32_t(out.minClusterSize), cluster);
  EXPECT_EQ(uint32_t(out.mbrId), uint32_t(in.partId.mbrId));
}

TEST(PartSourceRecord, GptTypeTextComesFromTheStoredTypeGuid) {
  TestModel model;
  PI in = PaintedPartition(PINFO_PRIMARY);
  // Set after the painting, to the one value the model has a text for.
  in.PartGptType.Data1 = 0x11223344;
  std::vector<uint8_t> rec(kPartRecordBytes);
  ASSERT_EQ(JRV_OK, FillPartHandleFromInfo(rec.data(), rec.size(), &in));
  PI out{};
  ASSERT_EQ(JRV_OK, FillPartInfoFromHandle(rec.data(), rec.size(), &out, Current(model)));
  EXPECT_STREQ(out.gptTypeDescription, "Basic data");
}

TEST(PartSourceRecord, DynamicVolumeFieldsTravelOnlyForANonLvmDynamicVolume) {
  const struct {
    uint64_t state;
    bool fieldsKept;
    bool volumeSizes;
  } cases[] = {
      {PINFO_PRIMARY, false, false},
      {PINFO_DYNAMIC, true, true},
      {PINFO_DYNAMIC | PINFO_LVM, false, true},  // blocks stay zero, sizes still the volume's
      {PINFO_LVM, false, false},
  };
  TestModel model;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    PI in = PaintedPartition(c.state);
    // Values found nowhere else in the record, so it is clear whether the reader took the volume's
    // sizes or the partition's own.
    in.volumeSize = 777777;
    in.volumeFsSize = 666666;
    in.volumeUsedSize = 5555;
    std::vector<uint8_t> rec(kPartRecordBytes);
    ASSERT_EQ(JRV_OK, FillPartHandleFromInfo(rec.data(), rec.size(), &in));
    if (c.fieldsKept) {
      ExpectStored(rec.data(), &in, kPartDynamicFields);
    } else {
      // The mask is used the other way round here: everything counts as expected except the
      // dynamic fields, so only bytes in those are reported.
      std::vector<bool> none(kPartRecordBytes, true);
      for (const Field& f : kPartDynamicFields)
        for (size_t i = 0; i < f.width; ++i) none[f.record + i] = false;
      EXPECT_EQ("", StrayBytes(rec.data(), none));
    }
    PI out{};
    ASSERT_EQ(JRV_OK, FillPartInfoFromHandle(rec.data(), rec.size(), &out, Current(model)));
    if (c.fieldsKept) {
      ExpectSame(&out, &in, kPartDynamicFields, "dynamic");
      // The layout number lies at byte 1885 of the information record and its text starts right
      // behind it at 1889. The number is taken from the input, so the test proves the stored word
      // is what the model was asked about.
      const uint32_t layout = le::u32(B(&in) + 1885);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(B(&out) + 1889)),
                "layout " + std::to_string(layout));
    } else {
      // The whole block of dynamic information must be zero, including the text the reader would
      // otherwise have asked the model for.
      const std::vector<uint8_t> zero(484);
      EXPECT_EQ(0, std::memcmp(out.dynamicVolumeInfo, zero.data(), zero.size()));
    }
    // The dynamic flag alone decides on the sizes: size, file-system size and used size are then
    // the volume's. LVM suppresses the information block but not this replacement, and LVM without
    // the dynamic flag changes nothing.
    EXPECT_EQ(uint64_t(out.Size), c.volumeSizes ? 777777u : 1000000u);
    EXPECT_EQ(uint64_t(out.fsSize), c.volumeSizes ? 666666u : uint64_t(in.fsSize));
    EXPECT_EQ(uint64_t(out.UsedSize), c.volumeSizes ? 5555u : 1000u);
  }
}

// One set of stored values and model answers, then what the reader must make of them. The sizes
// are in sectors, so the same byte limit gives other numbers when the sector size changes.
struct DerivedCase {
  const char* what;
  uint8_t fsType;
  uint64_t state;
  uint32_t sectorSize;  // as stored; 0 reads as 512
  // Here second is the stored minSizeKeepingFs and modelMax is the model's answer for the largest
  // file system.
  uint64_t size, used, minSize, second, volumeSize, modelMax;
  bool fatAbove32;
  // expected
  uint64_t usedOut, maxFsOut, sizeInFsOut, minOut, secondOut;
  // Bit 0x1000 of the first action word and bit 0x8 of the second.
  bool w0, w1;
};

TEST(PartSourceRecord, ReaderDerivesSizesLimitsAndActionBits) {
  // Larger than the FAT limit of 67108864 sectors, so a capped result can be told from one the
  // model gave.
  constexpr uint64_t kAll = 0xFFFFFFFFull;
  // The limit is 67108864 sectors of 512 bytes, or an eighth of that with 4 KiB sectors.
  constexpr uint64_t kCap512 = 0x800000000ull / 512;  // 32 GiB in 512-byte sectors
  const uint64_t F = PINFO_FORMATTED;
  // The minimum is first raised to the used size, then 128 MiB of slack is added and the sum is
  // cut at the size. With 100000 used, 100000 + 262144 = 362144. A size of 300000 is below that
  // and becomes the minimum itself. The cut is made at the size and not at the file-system limit:
  // with a limit of 65536 the minimum is still 263144. A FAT32 second minimum of 0 takes 100000,
  // the value before the slack.
  const DerivedCase cases[] = {
      {"the edge case: 100,000 used of 1,000,000", FS_NTFS, F, 512, 1000000, 100000, 0, 0, 0, kAll,
       false, 100000, kAll, 1000000, 362144, 0, true, true},
      {"sector size 0 reads as 512", FS_NTFS, F, 0, 1000000, 100000, 0, 0, 0, kAll, false, 100000,
       kAll, 1000000, 362144, 0, true, true},
      {"used above the size is cut", FS_NTFS, F, 512, 500000, 600000, 0, 0, 0, kAll, false, 500000,
       kAll, 500000, 500000, 0, true, true},
      {"a minimum below the used grows to it", FS_NTFS, F, 512, 1000000, 100000, 50000, 0, 0, kAll,
       false, 100000, kAll, 1000000, 362144, 0, true, true},
      {"a minimum above the used stands, plus slack", FS_NTFS, F, 512, 1000000, 100000, 200000, 0,
       0, kAll, false, 100000, kAll, 1000000, 462144, 0, true, true},
      {"slack past the size gives the size", FS_NTFS, F, 512, 300000, 100000, 0, 0, 0, kAll, false,
       100000, kAll, 300000, 300000, 0, true, true},
      {"slack exactly to the size", FS_NTFS, F, 512, 362144, 100000, 0, 0, 0, kAll, false, 100000,
       kAll, 362144, 362144, 0, true, true},
      {"4 KiB sectors: 32768 sectors of slack", FS_NTFS, F, 4096, 1000000, 1000, 0, 0, 0, kAll,
       false, 1000, kAll, 1000000, 33768, 0, true, true},
      {"FAT32 second minimum takes the minimum", FS_FAT32, F, 512, 1000000, 100000, 0, 0, 0, kAll,
       false, 100000, kCap512, 1000000, 362144, 100000, true, true},
      {"FAT32 second minimum kept", FS_FAT32, F, 512, 1000000, 100000, 0, 7, 0, kAll, false, 100000,
       kCap512, 1000000, 362144, 7, true, true},
      {"FAT16 second minimum untouched", FS_FAT16, F, 512, 1000000, 100000, 0, 0, 0, kAll, false,
       100000, kCap512, 1000000, 362144, 0, true, true},
      {"FAT above 32 GiB lowered to the limit", FS_FAT32, F, 512, 90000000, 1000, 0, 0, 0, kAll,
       false, 1000, kCap512, kCap512, 263144, 1000, true, true},
      {"a volume larger than the limit wins", FS_FAT32, F, 512, 90000000, 1000, 0, 0, 80000000,
       kAll, false, 1000, 80000000, 80000000, 263144, 1000, true, true},
      {"the setting lets FAT grow", FS_FAT32, F, 512, 90000000, 1000, 0, 0, 0, kAll, true, 1000,
       kAll, 90000000, 263144, 1000, true, true},
      {"FAT limit in 4 KiB sectors", FS_FAT12, F, 4096, 1000000, 1000, 0, 0, 0, kAll, false, 1000,
       kCap512 / 8, 1000000, 33768, 0, true, true},
      {"a FAT maximum below the limit stands", FS_FAT16, F, 512, 1000000, 1000, 0, 0, 0, 65536,
       false, 1000, 65536, 65536, 263144, 0, true, true},
      {"NTFS is not capped", FS_NTFS, F, 512, 90000000, 1000, 0, 0, 0, kAll * 4, false, 1000,
       kAll * 4, 90000000, 263144, 0, true, true},
      {"unformatted: no first-word bit", FS_NTFS, 0, 512, 1000000, 1000, 0, 0, 0, kAll, false, 1000,
       kAll, 1000000, 263144, 0, false, true},
      {"OEM partition: no first-word bit", FS_NTFS, F | PINFO_OEM, 512, 1000000, 1000, 0, 0, 0,
       kAll, false, 1000, kAll, 1000000, 263144, 0, false, true},
      {"HFS+: first-word bit only", FS_HFSPLUS, F, 512, 1000000, 1000, 0, 0, 0, kAll, false, 1000,
       kAll, 1000000, 263144, 0, true, false},
      {"ext4: first-word bit only", FS_EXT4, F, 512, 1000000, 1000, 0, 0, 0, kAll, false, 1000,
       kAll, 1000000, 263144, 0, true, false},
      {"ReiserFS: neither", FS_REISER, F, 512, 1000000, 1000, 0, 0, 0, kAll, false, 1000, kAll,
       1000000, 263144, 0, false, false},
      {"exFAT: neither, not capped", FS_EXFAT, F, 512, 90000000, 1000, 0, 0, 0, kAll * 4, false,
       1000, kAll * 4, 90000000, 263144, 0, false, false},
  };
  for (const DerivedCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestModel model;
    model.maxFs = c.modelMax;
    model.fatAbove32 = c.fatAbove32;
    // Starts from zero and not from a painted record, so each derived value follows from the
    // case's own numbers.
    PI in{};
    in.FSType = c.fsType;
    in.stateFlags = c.state;
    in.sectorSize = c.sectorSize;
    in.Size = c.size;
    in.UsedSize = c.used;
    in.minSize = c.minSize;
    in.minSizeKeepingFs = c.second;
    in.volumeSize = c.volumeSize;
    // Neither type byte is zero, which keeps the rule that zero reads as six out of these cases;
    // the hidden bit in 0x17 must survive too.
    in.PartMbrType = 0x07;
    in.hiddenTypeByte = 0x17;
    std::vector<uint8_t> rec(kPartRecordBytes);
    ASSERT_EQ(JRV_OK, FillPartHandleFromInfo(rec.data(), rec.size(), &in));
    PI out{};
    ASSERT_EQ(JRV_OK, FillPartInfoFromHandle(rec.data(), rec.size(), &out, Current(model)));
    EXPECT_EQ(uint32_t(out.sectorSize), c.sectorSize ? c.sectorSize : 512u);
    EXPECT_EQ(uint64_t(out.UsedSize), c.usedOut);
    EXPECT_EQ(uint64_t(out.maxFsSize), c.maxFsOut);
    // maxSize is the smaller of the partition's size and the file-system limit: 90000000 sectors
    // of FAT32 give 67108864, unless a stored volume size of 80000000 has raised the limit to
    // 80000000.
    EXPECT_EQ(uint64_t(out.maxSize), c.sizeInFsOut);
    EXPECT_EQ(uint64_t(out.minSize), c.minOut);
    EXPECT_EQ(uint64_t(out.minSizeKeepingFs), c.secondOut);
    // Tests the single bit, since these checks say nothing about the rest of the word.
    EXPECT_EQ((uint32_t(out.actFlags[0]) & 0x1000) != 0, c.w0);
    EXPECT_EQ((uint32_t(out.actFlags[1]) & 0x8) != 0, c.w1);
    EXPECT_EQ(out.PartMbrType, 0x07);
    EXPECT_EQ(out.hiddenTypeByte, 0x17);
  }
}

// The two type bytes are treated separately: one that is zero becomes 6 while the other keeps its
// value, so 0 with 0x17 reads as 6 with 0x17.
TEST(PartSourceRecord, TypeZeroReadsAsSix) {
  TestModel model;
  const struct {
    uint8_t type, hidden, typeOut, hiddenOut;
  } cases[] = {{0, 0, 6, 6}, {0, 0x17, 6, 0x17}, {0x0C, 0, 0x0C, 6}, {0x83, 0x93, 0x83, 0x93}};
  for (const auto& c : cases) {
    PI in = PaintedPartition(0);
    in.PartMbrType = c.type;
    in.hiddenTypeByte = c.hidden;
    std::vector<uint8_t> rec(kPartRecordBytes);
    ASSERT_EQ(JRV_OK, FillPartHandleFromInfo(rec.data(), rec.size(), &in));
    PI out{};
    ASSERT_EQ(JRV_OK, FillPartInfoFromHandle(rec.data(), rec.size(), &out, Current(model)));
    EXPECT_EQ(out.PartMbrType, c.typeOut) << int(c.type);
    EXPECT_EQ(out.hiddenTypeByte, c.hiddenOut) << int(c.hidden);
  }
}

TEST(PartSourceRecord, AnArchiveThatMeasuresTheMinimumIsBelieved) {
  TestModel model;
  for (const uint8_t fs : {uint8_t(FS_NTFS), uint8_t(FS_FAT32)}) {
    for (const bool reports : {true, false}) {
      SCOPED_TRACE(std::to_string(fs) + (reports ? " measured" : " not measured"));
      PI in{};
      in.FSType = fs;
      in.sectorSize = 512;
      in.Size = 1000000;
      in.UsedSize = 100000;
      // Not zero, so the FAT32 rule that fills an empty second minimum does not apply. The 9 is
      // replaced only when the archive reports a value of its own.
      in.minSizeKeepingFs = 9;
      std::vector<uint8_t> rec(kPartRecordBytes);
      ASSERT_EQ(JRV_OK, FillPartHandleFromInfo(rec.data(), rec.size(), &in));
      TestArchive archive;
      archive.reports = reports;
      PI out{};
      ASSERT_EQ(JRV_OK,
                FillPartInfoFromHandle(rec.data(), rec.size(), &out, Current(model, &archive)));
      // The reader asks for the second minimum on FAT32 and passes null on NTFS, so an archive
      // must expect a null pointer there.
      EXPECT_EQ(archive.askedSecond, fs == FS_FAT32);
      // A measured minimum is taken as it is, with no slack and without being raised to the used
      // size: 4242 stands although 100000 sectors are used. Without a report the usual sum of
      // 362144 comes back.
      EXPECT_EQ(uint64_t(out.minSize), reports ? 4242u : 362144u);
      EXPECT_EQ(uint64_t(out.minSizeKeepingFs), fs == FS_FAT32 && reports ? 4343u : 9u);
    }
  }
}

// --- Legacy partition record ---

TEST(PartSourceRecord, LegacyFormLandsWhereTheCurrentOneWould) {
  // Fields are written at their legacy offsets, many of them unaligned, with a different value in
  // nearly each one so that mixed-up places show.
  TestModel model;
  std::vector<uint8_t> rec(kPartRecordLegacyBytes, 0);
  rec[0] = 0x81;                          // BIOS drive of disk 1
  rec[1] = 0x1C;                          // hidden FAT32 LBA
  le::put<uint32_t>(&rec[2], 0x4 | 0x1);  // primary, bootable
  rec[7] = 9;
  le::put<uint32_t>(&rec[12], 63);
  le::put<uint32_t>(&rec[16], 2048);
  le::put<uint32_t>(&rec[20], 1000000);
  le::put<uint16_t>(&rec[32], 0x0301);
  le::put<uint16_t>(&rec[34], 32);
  le::put<uint32_t>(&rec[36], 512);
  rec[40] = 8;
  rec[41] = 2;
  // The label fills bytes 42 to 52 and has no NUL of its own, because the file-system type follows
  // at 53. The reader has to end the string itself.
  std::memcpy(&rec[42], "NO NAME    ", 11);
  rec[53] = FS_FAT32;
  le::put<uint32_t>(&rec[56], 120000);
  le::put<uint32_t>(&rec[60], 999000);
  le::put<uint16_t>(&rec[64], 0x1111);
  le::put<uint16_t>(&rec[66], 0x2222);
  le::put<uint32_t>(&rec[72], 0x33333333);
  le::put<uint32_t>(&rec[76], 0x44444444);
  // Two single bytes that the reader widens into the 32-bit cluster bounds, the upper bound first.
  rec[80] = 0x55;
  rec[81] = 0x66;
  le::put<uint32_t>(&rec[124], 0x0601);
  le::put<uint32_t>(&rec[132], 0x7777);
  le::put<uint32_t>(&rec[136], 0x8888);
  le::put<uint32_t>(&rec[145], 1);
  le::put<uint32_t>(&rec[149], 2);
  le::put<uint32_t>(&rec[169], 0xCAFEF00D);
  rec[456] = 0xFF;  // the tail of the record carries nothing the reader takes

  PI out{};
  ASSERT_EQ(JRV_OK, FillPartInfoFromHandle(rec.data(), rec.size(), &out,
                                           {.form = RecordForm::Legacy, .model = &model}));
  EXPECT_EQ(uint32_t(out.unused0), sizeof(PI));
  EXPECT_EQ(uint32_t(out.diskNumber), 1u);
  EXPECT_EQ(out.PartMbrType, 0x0C);  // unhidden
  // The object type comes from the type byte as stored, and of the types tested 0x07 alone gives
  // 7.
  EXPECT_EQ(uint32_t(out.partId.objType), 6u);
  // The supported flag is added by asking the model about the unhidden type. The hidden flag is
  // not derived from the type byte: 0x1C is a hidden type, but the flag word does not say hidden.
  EXPECT_EQ(uint64_t(out.stateFlags),
            PINFO_PRIMARY | PINFO_BOOTABLE | PINFO_SUPPORTED);  // 0x0C is known
  EXPECT_EQ(uint32_t(out.partId.partFlags), 1u);
  EXPECT_EQ(uint32_t(out.linuxNumber), 9u);
  EXPECT_EQ(uint64_t(out.relativeSector), 63u);
  EXPECT_EQ(uint64_t(out.NewStart), 2048u);
  EXPECT_EQ(uint64_t(out.Size), 1000000u);
  // The legacy record has one size for both fields, just as its one file-system size fills fsSize
  // and volumeFsSize below.
  EXPECT_EQ(uint64_t(out.volumeSize), 1000000u);
  // The last sector is inclusive, so 2048 + 1000000 - 1 = 1002047.
  EXPECT_EQ(uint64_t(out.lastSector), 2048u + 1000000u - 1u);
  EXPECT_EQ(uint16_t(out.deviceCode), 0x0301);
  EXPECT_EQ(uint32_t(out.ReservedSectors), 32u);
  EXPECT_EQ(uint32_t(out.RootEnries), 512u);
  EXPECT_EQ(uint32_t(out.ClusterSize), 8u);
  EXPECT_EQ(out.FATCount, 2);
  EXPECT_EQ(std::string(out.VolumeLabel), "NO NAME    ");
  EXPECT_EQ(out.FSType, FS_FAT32);
  EXPECT_EQ(uint64_t(out.UsedSize), 120000u);
  EXPECT_EQ(uint64_t(out.fsSize), 999000u);
  EXPECT_EQ(uint64_t(out.volumeFsSize), 999000u);
  EXPECT_EQ(uint32_t(out.formatInfo[0]), 0x1111u);
  EXPECT_EQ(uint32_t(out.formatInfo[1]), 0x2222u);
  EXPECT_EQ(uint32_t(out.formatInfo[2]), 0x33333333u);
  EXPECT_EQ(uint32_t(out.formatInfo[3]), 0x44444444u);
  EXPECT_EQ(uint32_t(out.maxClusterSize), 0x55u);
  EXPECT_EQ(uint32_t(out.minClusterSize), 0x66u);
  EXPECT_EQ(uint32_t(out.windowsWord), 0x0601u);
  EXPECT_EQ(uint64_t(out.formatTypes), 0x7777u);
  EXPECT_EQ(uint64_t(out.convertTypes), 0x8888u);
  EXPECT_EQ(uint32_t(out.partId.diskNumber), 1u);
  EXPECT_EQ(uint32_t(out.partId.partNumber), 2u);
  EXPECT_EQ(uint32_t(out.partId.mbrId), 0xCAFEF00Du);
  // The test writes no sector size, and the reader gives 512. The slack and the FAT limit below
  // are counted in sectors of that size.
  EXPECT_EQ(uint32_t(out.sectorSize), 512u);
  // Derived as for the current form: FAT32 is capped, the second minimum
  // takes the minimum before the slack.
  EXPECT_EQ(uint64_t(out.maxFsSize), 0x800000000ull / 512);
  // 120000 used sectors exceed the stored minimum of 0 and so become the minimum; with the slack
  // that makes 382144, well below the size.
  EXPECT_EQ(uint64_t(out.minSize), 120000u + 262144u);
  EXPECT_EQ(uint64_t(out.minSizeKeepingFs), 120000u);
  // No stored current-form fields appear from nowhere.
  const std::vector<uint8_t> zero(260);
  EXPECT_EQ(0, std::memcmp(out.gptTypeDescription, zero.data(), 260));
  EXPECT_EQ(0, std::memcmp(out.devicePath, zero.data(), 256));
  // Checked from byte 11 on, so both the missing NUL and the rest of the field must be zero.
  EXPECT_EQ(0, std::memcmp(&out.VolumeLabel[11], zero.data(), 259 - 11));
}

// One legacy bit per case, so a bit that sets a wrong or a second flag shows at once. Bits 3, 5
// and 31 have no counterpart and are dropped.
TEST(PartSourceRecord, LegacyFlagBitsMapOneByOne) {
  TestModel model;
  const struct {
    uint32_t legacy;
    uint64_t state;
  } cases[] = {
      {1u << 0, PINFO_BOOTABLE},
      {1u << 1, PINFO_HIDDEN},
      {1u << 2, PINFO_PRIMARY},
      {1u << 7, 0x80},
      {1u << 8, PINFO_EXTENDED},
      {1u << 10, 0x8000},
      {1u << 12, PINFO_FREE},
      {1u << 14, PINFO_FORMATTED},
      {1u << 13, PINFO_SUPPORTED},
      {1u << 3, 0},
      {1u << 5, 0},
      {1u << 31, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rec(kPartRecordLegacyBytes, 0);
    rec[0] = 0x80;
    // With a supported type the reader would add PINFO_SUPPORTED to each case, and the bit that
    // carries this flag itself, bit 13, could not be told apart.
    rec[1] = 0x83;  // unknown to the test model
    le::put<uint32_t>(&rec[2], c.legacy);
    PI out{};
    ASSERT_EQ(JRV_OK, FillPartInfoFromHandle(rec.data(), rec.size(), &out,
                                             {.form = RecordForm::Legacy, .model = &model}));
    EXPECT_EQ(uint64_t(out.stateFlags), c.state) << std::hex << c.legacy;
    // The identifier's own flag follows the primary bit alone.
    EXPECT_EQ(uint32_t(out.partId.partFlags), c.legacy == (1u << 2) ? 1u : 0u);
  }
}

// Where a record's partition lay, as the walk over a disk archive's
// records reads it, agrees with the full reader in both forms; the
// current record is made by the writer from an information record.
TEST(PartSourceRecord, PlaceOnTheDiskAgreesWithTheReader) {
  TestModel model;
  for (const uint64_t state : {uint64_t{PINFO_PRIMARY}, uint64_t{PINFO_EXTENDED}, uint64_t{0},
                               uint64_t{PINFO_PRIMARY | PINFO_FORMATTED}}) {
    SCOPED_TRACE(state);
    auto info = std::make_unique<PI>();
    std::memset(info.get(), 0, sizeof *info);
    // The hidden flag is added to each state, so a place that mistook any set flag for primary or
    // extended would fail.
    info->stateFlags = state | PINFO_HIDDEN;
    std::vector<uint8_t> current(kPartRecordBytes, 0);
    ASSERT_EQ(FillPartHandleFromInfo(current.data(), current.size(), info.get()), JRV_OK);
    // Takes the record without a length, so the caller must already know that it is whole.
    const SourceRecords::PartPlace place =
        SourceRecords::StoredPartPlace(current.data(), RecordForm::Current);
    EXPECT_EQ(place.primary, (state & PINFO_PRIMARY) != 0);
    EXPECT_EQ(place.extended, (state & PINFO_EXTENDED) != 0);
  }
  // Bit 2 is primary and bit 8 extended. Bootable beside primary must change nothing, and bit 3
  // has no meaning to the reader.
  for (const uint32_t legacy : {1u << 2, 1u << 8, 0u, (1u << 2) | (1u << 0), 1u << 3}) {
    SCOPED_TRACE(legacy);
    std::vector<uint8_t> rec(kPartRecordLegacyBytes, 0);
    rec[0] = 0x80;
    le::put<uint32_t>(&rec[2], legacy);
    PI out{};
    ASSERT_EQ(JRV_OK, FillPartInfoFromHandle(rec.data(), rec.size(), &out,
                                             {.form = RecordForm::Legacy, .model = &model}));
    const SourceRecords::PartPlace place =
        SourceRecords::StoredPartPlace(rec.data(), RecordForm::Legacy);
    // The expected answer is what the full reader gives and not a constant, so the two ways of
    // reading cannot drift apart unnoticed.
    EXPECT_EQ(place.primary, (uint64_t{out.stateFlags} & PINFO_PRIMARY) != 0);
    EXPECT_EQ(place.extended, (uint64_t{out.stateFlags} & PINFO_EXTENDED) != 0);
  }
  // The last version with legacy records and the first with current ones. Choosing the wrong form
  // would read fields at the other form's offsets.
  EXPECT_EQ(SourceRecords::FormOfVersion(0x2FFFF), RecordForm::Legacy);
  EXPECT_EQ(SourceRecords::FormOfVersion(0x30000), RecordForm::Current);
}

// Two rules use the type differently. The object type looks at the stored byte, so hidden 0x17
// gives 6 and not 7. Support is asked for the unhidden type, so the same 0x17 counts as the known
// 0x07.
TEST(PartSourceRecord, LegacyTypeSevenIsObjectTypeSeven) {
  TestModel model;
  const struct {
    uint8_t type;
    uint32_t objType;
    bool supported;
  } cases[] = {{0x07, 7, true}, {0x17, 6, true}, {0x0C, 6, true}, {0x83, 6, false}};
  for (const auto& c : cases) {
    std::vector<uint8_t> rec(kPartRecordLegacyBytes, 0);
    rec[0] = 0x80;
    rec[1] = c.type;
    PI out{};
    ASSERT_EQ(JRV_OK, FillPartInfoFromHandle(rec.data(), rec.size(), &out,
                                             {.form = RecordForm::Legacy, .model = &model}));
    EXPECT_EQ(uint32_t(out.partId.objType), c.objType) << int(c.type);
    EXPECT_EQ((uint64_t(out.stateFlags) & PINFO_SUPPORTED) != 0, c.supported) << int(c.type);
  }
}

// --- Disk records ---

DI PaintedDisk(uint32_t flags) {
  // The GPT and dynamic groups are painted whatever the flags say, so a test can see that the
  // writer leaves out the ones that do not apply.
  DI in{};
  uint8_t seed = 3;
  Paint(&in, kDiskFields, seed);
  Paint(&in, kDiskGptFields, seed);
  Paint(&in, kDiskDynamicFields, seed);
  // The flags take three bytes, lowest first; anything above bit 23 would be lost.
  in.properties[0] = uint8_t(flags);
  in.properties[1] = uint8_t(flags >> 8);
  in.properties[2] = uint8_t(flags >> 16);
  return in;
}

// Puts the three property bytes together again, the reverse of what PaintedDisk does.
uint32_t Props(const DI& d) {
  return d.properties[0] | (d.properties[1] << 8) | (uint32_t(d.properties[2]) << 16);
}

// GPT and dynamic fields are decided independently, so a disk with both flags carries both groups.
// LVM beside dynamic suppresses the dynamic group, as it does for partitions.
TEST(DiskSourceRecord, EveryFieldGoesOutAndComesBackAndNothingElse) {
  const struct {
    uint32_t flags;
    bool gpt, dynamic;
  } cases[] = {
      {0, false, false},
      {DINFO_GPT, true, false},
      {DINFO_DYNAMIC, false, true},
      {DINFO_DYNAMIC | DINFO_LVM, false, false},
      {DINFO_GPT | DINFO_DYNAMIC, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const DI in = PaintedDisk(c.flags);
    // Filler that is not zero, so bytes the writer skips instead of clearing are reported.
    std::vector<uint8_t> rec(kDiskRecordBytes, 0xEE);
    ASSERT_EQ(JRV_OK, FillDiskHandleFromInfo(rec.data(), rec.size(), &in));
    ExpectStored(rec.data(), &in, kDiskFields);
    std::vector<bool> recMask(kDiskRecordBytes);
    Mark(recMask, kDiskFields, true);
    // Only marked as expected here. Their bits move between the records, which the flag test
    // further down checks one by one.
    for (size_t i = 0; i < 3; ++i) recMask[kDiskFlags + i] = true;
    if (c.gpt) Mark(recMask, kDiskGptFields, true), ExpectStored(rec.data(), &in, kDiskGptFields);
    if (c.dynamic)
      Mark(recMask, kDiskDynamicFields, true), ExpectStored(rec.data(), &in, kDiskDynamicFields);
    EXPECT_EQ("", StrayBytes(rec.data(), recMask));

    DI out{};
    std::memset(&out, 0x5A, sizeof out);
    // Empty options read the current form and do not force the GPT flag, so the flags must come
    // from the record itself.
    ASSERT_EQ(JRV_OK, FillDiskInfoFromHandle(rec.data(), rec.size(), &out, {}));
    ExpectSame(&out, &in, kDiskFields, "read back");
    if (c.gpt) ExpectSame(&out, &in, kDiskGptFields, "gpt");
    if (c.dynamic) ExpectSame(&out, &in, kDiskDynamicFields, "dynamic");
    // The field named zero holds the size of the whole information record.
    EXPECT_EQ(uint32_t(out.zero), sizeof(DI));
    EXPECT_EQ(Props(out), c.flags);
    // Derived and not stored: disk 0 gets BIOS number 0x80, disk 1 gets 0x81.
    EXPECT_EQ(uint32_t(out.biosNumber), uint32_t(in.diskNumber) + 0x80u);
    EXPECT_EQ(uint32_t(out.mbrSignature), uint32_t(in.id.mbrId));
    EXPECT_EQ(uint64_t(out.minSize), uint64_t(in.size));
    EXPECT_EQ(uint64_t(out.secondSize), uint64_t(in.size));
    EXPECT_EQ(le::u32(B(&out) + 2742), 0x8u);

    std::vector<bool> infoMask(sizeof(DI));
    Mark(infoMask, kDiskFields, false);
    // When a group does not apply it is not marked, so its fields must read back as zero and not
    // as the painted input.
    if (c.gpt) Mark(infoMask, kDiskGptFields, false);
    if (c.dynamic) Mark(infoMask, kDiskDynamicFields, false);
    // Values the reader fills without a stored field of the same place. The 16 bytes from minSize
    // on hold both copies of the size.
    const Field derived[] = {
        {0, 0, 4},
        {0, offsetof(DI, biosNumber), 4},
        {0, offsetof(DI, properties), 3},
        {0, offsetof(DI, mbrSignature), 4},
        {0, offsetof(DI, minSize), 16},
        {0, 2742, 4},
    };
    Mark(infoMask, derived, false);
    EXPECT_EQ("", StrayBytes(B(&out), infoMask));
  }
}

TEST(DiskSourceRecord, FlagBitsMapBetweenTheirPlaces) {
  // Information bit -> stored bit, or -1 where the bit has no stored place.
  const int stored[24] = {0,  1,  2,  3,  4,  5,  7,  -1, 9,  10, 14, 15,
                          16, 17, 18, -1, 19, 20, 21, 22, 23, -1, -1, -1};
  // Takes each bit alone through the mapping and then through a whole write and read, so the test
  // covers the function and its use in the records. Information bit 10, for example, is stored as
  // bit 14 and must come back as bit 10.
  for (int bit = 0; bit < 24; ++bit) {
    SCOPED_TRACE(bit);
    const uint32_t flag = 1u << bit;
    // A bit without a stored place is dropped on writing, so it can never come back.
    EXPECT_EQ(SourceRecords::StoredDiskFlags(flag), stored[bit] < 0 ? 0u : 1u << stored[bit]);
    DI in{};
    in.properties[0] = uint8_t(flag);
    in.properties[1] = uint8_t(flag >> 8);
    in.properties[2] = uint8_t(flag >> 16);
    std::vector<uint8_t> rec(kDiskRecordBytes);
    ASSERT_EQ(JRV_OK, FillDiskHandleFromInfo(rec.data(), rec.size(), &in));
    DI out{};
    ASSERT_EQ(JRV_OK, FillDiskInfoFromHandle(rec.data(), rec.size(), &out, {}));
    // Offline is stored but an archive's disk never reads as offline.
    const bool back = stored[bit] >= 0 && flag != DINFO_OFFLINE;
    EXPECT_EQ(Props(out), back ? flag : 0u);
  }
  // Stored bits with no information place read as nothing.
  for (const int bit : {6, 8, 11, 12, 13}) EXPECT_EQ(SourceRecords::InfoDiskFlags(1u << bit), 0u);
  // The mapping itself does return the offline flag; it is the record reader that takes it away
  // afterwards. Code calling InfoDiskFlags directly still sees it.
  EXPECT_EQ(SourceRecords::InfoDiskFlags(1u << 7), uint32_t(DINFO_OFFLINE));
}

// A legacy record does not say that its disk is GPT; the caller passes that in. Bit 25 of its
// flags counts only together with it, so the first case, with the bit but without the option,
// gives neither flag nor gptRetained.
TEST(DiskSourceRecord, LegacyFormAndTheGptFlagOfTheArchive) {
  const struct {
    bool gptDisk;
    uint32_t legacyFlags;
    uint32_t perTrack;
    uint32_t propsOut, hybridOut, headsOut;
  } cases[] = {
      {false, 1u << 25, 63, 0, 0, 255},
      {true, 1u << 25, 63, DINFO_GPT, 1, 255},
      {true, 0, 63, DINFO_GPT, 0, 255},
      {false, 0, 0, 0, 0, 0},  // no sectors per track: no division
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.gptDisk << " " << c.legacyFlags << " " << c.perTrack);
    std::vector<uint8_t> rec(kDiskRecordLegacyBytes, 0);
    // The BIOS drive number 0x82 stands for disk 2.
    rec[0] = 0x82;
    le::put<uint32_t>(&rec[2], c.legacyFlags);
    // A single stored size that fills four fields: size, deviceSectors, minSize and secondSize.
    le::put<uint32_t>(&rec[8], 4000000);
    // The heads are not stored but worked out as cylinder size over sectors per track: 16065 / 63
    // = 255. With 0 sectors per track the result is 0.
    le::put<uint32_t>(&rec[12], 255 * 63);
    le::put<uint32_t>(&rec[16], 249);
    le::put<uint32_t>(&rec[24], c.perTrack);
    le::put<uint32_t>(&rec[81], 0x12345678);
    DI out{};
    ASSERT_EQ(JRV_OK, FillDiskInfoFromHandle(rec.data(), rec.size(), &out,
                                             {.form = RecordForm::Legacy, .gptDisk = c.gptDisk}));
    EXPECT_EQ(uint32_t(out.zero), sizeof(DI));
    EXPECT_EQ(uint32_t(out.diskNumber), 2u);
    EXPECT_EQ(uint64_t(out.size), 4000000u);
    EXPECT_EQ(uint64_t(out.deviceSectors), 4000000u);
    EXPECT_EQ(uint64_t(out.minSize), 4000000u);
    EXPECT_EQ(uint64_t(out.secondSize), 4000000u);
    EXPECT_EQ(uint32_t(out.cylinderSize), 255u * 63u);
    EXPECT_EQ(uint32_t(out.heads), c.headsOut);
    EXPECT_EQ(uint64_t(out.cylinders), 249u);
    EXPECT_EQ(uint32_t(out.sectorsPerTrack), c.perTrack);
    // The legacy test record carries no sector size, and the reader gives 512.
    EXPECT_EQ(uint32_t(out.bytesPerSector), 512u);
    EXPECT_EQ(uint32_t(out.id.objType), 5u);
    EXPECT_EQ(uint32_t(out.id.diskNumber), 2u);
    EXPECT_EQ(uint32_t(out.id.partFlags), 0u);
    EXPECT_EQ(uint32_t(out.id.mbrId), 0x12345678u);
    EXPECT_EQ(Props(out), c.propsOut);
    EXPECT_EQ(uint32_t(out.gptRetained), c.hybridOut);
    EXPECT_EQ(le::u32(B(&out) + 2742), 0x8u);
  }
}

// --- Bounds and arguments ---

TEST(SourceRecordBounds, AShortAreaIsRefusedBeforeAnyFieldIsRead) {
  TestModel model;
  const struct {
    bool partition;
    RecordForm form;
    size_t bytes;
  } cases[] = {
      {true, RecordForm::Current, kPartRecordBytes},
      {true, RecordForm::Legacy, kPartRecordLegacyBytes},
      {false, RecordForm::Current, kDiskRecordBytes},
      {false, RecordForm::Legacy, kDiskRecordLegacyBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Nothing, one byte, one byte too few, and exactly enough. The last two fix the bound from
    // both sides.
    for (const size_t length : {size_t(0), size_t(1), c.bytes - 1, c.bytes}) {
      // Exactly the stated bytes on the heap, each non-zero, so that a read
      // past them or a field taken from them shows.
      std::unique_ptr<uint8_t[]> area(new uint8_t[length ? length : 1]);
      // For length 0 one byte is still allocated, so the pointer is valid and not null; a null
      // area is a different error, tested below.
      std::memset(area.get(), 0x81, length ? length : 1);
      const bool whole = length >= c.bytes;
      if (c.partition) {
        PI out{};
        std::memset(&out, 0x5A, sizeof out);
        // A record of 0x81 bytes makes no sense as a partition, but a whole area is still
        // accepted: the length is the one thing that makes this read fail.
        const JRV_STATUS rc =
            FillPartInfoFromHandle(area.get(), length, &out, {.form = c.form, .model = &model});
        EXPECT_EQ(rc, whole ? JRV_OK : JRV_E_INVALID_ARCHIVE) << length;
        if (!whole) {
          // The output is cleared before the length is judged, so after a refusal the caller finds
          // zeros and not its old 0x5A bytes.
          EXPECT_EQ(uint32_t(out.diskNumber), 0u) << "left zeroed";
        }
      } else {
        DI out{};
        std::memset(&out, 0x5A, sizeof out);
        const JRV_STATUS rc = FillDiskInfoFromHandle(area.get(), length, &out, {.form = c.form});
        // A short area is reported as a bad archive and not as a bad parameter, since the length
        // comes from what was stored.
        EXPECT_EQ(rc, whole ? JRV_OK : JRV_E_INVALID_ARCHIVE) << length;
        if (!whole) {
          EXPECT_EQ(uint32_t(out.diskNumber), 0u) << "left zeroed";
        }
      }
    }
  }
}

TEST(SourceRecordBounds, NullArgumentsAndShortBuffers) {
  TestModel model;
  PI pi{};
  DI di{};
  // Long enough for the partition record and also for the disk record, so the same buffer serves
  // both writers.
  std::vector<uint8_t> rec(kPartRecordBytes, 0x77);
  EXPECT_EQ(FillPartHandleFromInfo(nullptr, rec.size(), &pi), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(FillPartHandleFromInfo(rec.data(), rec.size(), nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(FillDiskHandleFromInfo(nullptr, rec.size(), &di), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(FillDiskHandleFromInfo(rec.data(), rec.size(), nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(FillPartInfoFromHandle(nullptr, rec.size(), &pi, Current(model)), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(FillPartInfoFromHandle(rec.data(), rec.size(), nullptr, Current(model)),
            JRV_E_BAD_PARAMETER);
  // Reading a partition needs a model, and empty options have none. Reading a disk does not, as
  // the calls with empty options above show.
  EXPECT_EQ(FillPartInfoFromHandle(rec.data(), rec.size(), &pi, {}), JRV_E_BAD_PARAMETER)
      << "no model";
  EXPECT_EQ(FillDiskInfoFromHandle(nullptr, rec.size(), &di, {}), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(FillDiskInfoFromHandle(rec.data(), rec.size(), nullptr, {}), JRV_E_BAD_PARAMETER);
  // A buffer too small for the record is left as it was.
  EXPECT_EQ(FillPartHandleFromInfo(rec.data(), kPartRecordBytes - 1, &pi), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(FillDiskHandleFromInfo(rec.data(), kDiskRecordBytes - 1, &di), JRV_E_PARAM_TOO_SMALL);
  // The first byte and the last one the disk writer was given still hold the filler, so neither
  // writer started before it had checked the length.
  EXPECT_EQ(rec[0], 0x77);
  EXPECT_EQ(rec[kDiskRecordBytes - 2], 0x77);
}

}  // namespace
