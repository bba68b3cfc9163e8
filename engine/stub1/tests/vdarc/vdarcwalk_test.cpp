// SPDX-License-Identifier: GPL-2.0-or-later
// Walking archive records: which disk and partition records the getters
// and counters see, the codes of refused indexes, the mask lists that
// push the records along, and records whose lengths and counts lie.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace vdarcwalk_test {

using namespace vdarctest;
using VD_Arc::VDRecords;
// Named apart from the archive code's own mask list, which tests built with
// this one may see.
using vdarctest::MaskList;

// A view of the bytes, without any check or copy. It is good only while the buffer lives and is
// not resized.
const VD_Arc::VDArc* Arc(const Bytes& b) {
  return reinterpret_cast<const VD_Arc::VDArc*>(b.data());
}
// Takes the bytes of one disk record with no archive block around it, which is all the partition
// getters need.
const VD_Arc::_VDArcDisk* Disk(const Bytes& b) {
  return reinterpret_cast<const VD_Arc::_VDArcDisk*>(b.data());
}
// Reads the little-endian bytes at an offset, so the test sees what is stored without relying on
// the field layout of the structures.
uint64_t GuidAt(const void* rec, size_t at) {
  return le::u64(static_cast<const uint8_t*>(rec) + at);
}

// Two disks, the first kept only to match a parent's records.
Bytes TwoDisksFirstAbsent() {
  // The guids tell the records apart: 11 can be reached only when all records are asked for, 22
  // either way.
  DiskSpec first, second;
  first.flags = VD_Arc::VDARCDISK_NO_DATA;
  first.guid = 11;
  second.guid = 22;
  second.fileName = "hdd-1.vhd";
  return vdarctest::ArcBlock({DiskRecord(first), DiskRecord(second)});
}

TEST(VDArcWalk, AnAbsentDiskIsNotCounted) {
  const Bytes b = TwoDisksFirstAbsent();
  // The block must be sound before it is counted; an absent disk is a valid record and no reason
  // to refuse it.
  ASSERT_EQ(VD_Arc::VD_Arc_CheckVDArc(Arc(b), b.size()), JRV_OK);
  EXPECT_EQ(VD_Arc::VD_Arc_GetVDArcDisksNumber(Arc(b)), 1u);
}

// Shared by the disk and the partition getter, which differ in the code they give for an index out
// of range.
struct DiskCase {
  // Counts only the records that the chosen view lets through, so one index can mean two records:
  // 0 is guid 22 among the present disks and 11 among all.
  uint32_t index;
  VDRecords which;
  uint64_t guid;  // of the record found, 0 for none
  JRV_STATUS error;
};

TEST(VDArcWalk, TheDiskGetterSkipsAbsentDisksUnlessAllAreAsked) {
  const Bytes b = TwoDisksFirstAbsent();
  const DiskCase cases[] = {
      {0, VDRecords::Present, 22, JRV_OK},
      {0, VDRecords::All, 11, JRV_OK},
      {1, VDRecords::All, 22, JRV_OK},
      {1, VDRecords::Present, 0, JRV_E_NO_SUCH_DISK},
      {2, VDRecords::Present, 0, JRV_E_NO_SUCH_DISK},
      {2, VDRecords::All, 0, JRV_E_NO_SUCH_DISK},
      {0xFFFFFFFFu, VDRecords::All, 0, JRV_E_NO_SUCH_DISK},
  };
  for (const DiskCase& c : cases) {
    // A value that no case expects, so the getter has to set the code on success as well as on
    // failure.
    JRV_STATUS error = 0x12345;
    const VD_Arc::_VDArcDisk* d = VD_Arc::VD_Arc_GetVDArcDisk(Arc(b), c.index, &error, c.which);
    EXPECT_EQ(error, c.error) << c.index;
    if (c.guid) {
      ASSERT_NE(d, nullptr) << c.index;
      EXPECT_EQ(GuidAt(d, kDiskGuid), c.guid) << c.index;
    } else {
      EXPECT_EQ(d, nullptr) << c.index;
    }
  }
}

// Partitions flagged: none, not copied, not saved, raw, both skip bits.
Bytes DiskOfFlaggedParts() {
  DiskSpec d;
  // The guids run from 1 in this order, so the present records are 1 and 4: a raw partition counts
  // as present, and one skip bit is enough to leave a record out.
  const uint8_t flags[] = {0, VD_Arc::VDARCPART_NOT_COPIED, VD_Arc::VDARCPART_NOT_SAVED,
                           VD_Arc::VDARCPART_RAW, VD_Arc::VDARCPART_SKIPPED};
  uint64_t guid = 1;
  for (uint8_t f : flags) {
    PartSpec p;
    p.flags = f;
    p.guid = guid++;
    d.parts.push_back(PartRecord(p));
  }
  return DiskRecord(d);
}

TEST(VDArcWalk, ThePartitionGetterSkipsRecordsNotCopiedOrNotSaved) {
  const Bytes d = DiskOfFlaggedParts();
  // The counter has to agree with the getter's present view, where 0 and 1 are the valid indexes.
  EXPECT_EQ(VD_Arc::VD_Arc_GetVDArcDiskPartsNumber(Disk(d)), 2u);
  // Present index 1 passes over guids 2 and 3 and lands on 4. Asked for all, the same index gives
  // guid 2.
  const DiskCase cases[] = {
      {0, VDRecords::Present, 1, JRV_OK},
      {1, VDRecords::Present, 4, JRV_OK},
      {2, VDRecords::Present, 0, JRV_E_INCOMPATIBLE_DATA},
      {1, VDRecords::All, 2, JRV_OK},
      {4, VDRecords::All, 5, JRV_OK},
      {5, VDRecords::All, 0, JRV_E_INCOMPATIBLE_DATA},
      {0xFFFFFFFFu, VDRecords::Present, 0, JRV_E_INCOMPATIBLE_DATA},
      {0xFFFFFFFFu, VDRecords::All, 0, JRV_E_INCOMPATIBLE_DATA},
  };
  for (const DiskCase& c : cases) {
    JRV_STATUS error = 0x12345;
    const VD_Arc::_VDArcPart* p = VD_Arc::VD_Arc_GetVDArcPart(Disk(d), c.index, &error, c.which);
    EXPECT_EQ(error, c.error) << c.index;
    if (c.guid) {
      ASSERT_NE(p, nullptr) << c.index;
      EXPECT_EQ(GuidAt(p, kPartGuid), c.guid) << c.index;
    } else {
      EXPECT_EQ(p, nullptr) << c.index;
    }
  }
}

// Adding one to this index in 32 bits gives 0, so a bound tested that way would let it through.
// Even a count of 0xFFFFFFFF has 0xFFFFFFFE as its last index, so refusal is right for any count.
TEST(VDArcWalk, TheLastIndexIsRefusedWhateverThePartitionCount) {
  for (uint32_t count : {0u, 1u, 3u, 0xFFFFFFFFu}) {
    DiskSpec s;
    // At most three records are really stored, whatever the count will say.
    for (uint32_t i = 0; i < count && i < 3; ++i) s.parts.push_back(PartRecord({}));
    Bytes d = DiskRecord(s);
    // Written into the finished bytes, so only the count changes and the record's length still
    // fits what is stored.
    le::put<uint32_t>(&d[kDiskPartCount], count);
    JRV_STATUS error = JRV_OK;
    EXPECT_EQ(VD_Arc::VD_Arc_GetVDArcPart(Disk(d), 0xFFFFFFFFu, &error, VDRecords::All), nullptr);
    EXPECT_EQ(error, JRV_E_INCOMPATIBLE_DATA) << count;
  }
}

TEST(VDArcWalk, MaskListsMoveTheRecordsThatFollowThem) {
  // Only the first partition carries lists, so the place of the second shows whether their lengths
  // were added.
  PartSpec first;
  first.lists[0] = MaskList({"*.tmp", "/pagefile.sys"});
  first.lists[1] = MaskList({"Some Writer"});
  first.lists[2] = MaskList({"/home/*"});
  PartSpec second;
  second.guid = 77;
  DiskSpec ds;
  ds.parts = {PartRecord(first), PartRecord(second)};
  const std::string l1 = MaskList({"*.bak"}), l2 = MaskList({"w1", "w2"});
  const Bytes b = vdarctest::ArcBlock({DiskRecord(ds)}, l1, l2);
  ASSERT_EQ(VD_Arc::VD_Arc_CheckVDArc(Arc(b), b.size()), JRV_OK);

  JRV_STATUS error = 1;
  const auto* d = VD_Arc::VD_Arc_GetVDArcDisk(Arc(b), 0, &error, VDRecords::Present);
  ASSERT_NE(d, nullptr);
  // The block's two lists lie between its fixed part and the first disk, so both lengths push the
  // disk along.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(d) - b.data(),
            static_cast<ptrdiff_t>(kArcFixed + l1.size() + l2.size()));
  const auto* p = VD_Arc::VD_Arc_GetVDArcPart(d, 1, &error, VDRecords::Present);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GuidAt(p, kPartGuid), 77u);
  // Measured from the disk: its fixed part, the first partition's fixed part, then that
  // partition's three lists.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(d),
            static_cast<ptrdiff_t>(kDiskFixed + kPartFixed + first.lists[0].size() +
                                   first.lists[1].size() + first.lists[2].size()));
}

// A record of two disks with two partitions each, broken one way per case.
struct Broken {
  const char* what;
  // A plain function pointer, so the lambdas in the table can capture nothing. One may resize the
  // buffer, so pointers into it have to be taken again afterwards.
  void (*Break)(Bytes& b);
  bool gettersFail;  // the walk to the last disk meets the broken record
};

// Steps over the first disk by its stored length. Holds only for a block without mask lists whose
// first length is still sound.
size_t SecondDiskAt(const Bytes& b) { return kArcFixed + le::u32(&b[kArcFixed]); }

Bytes TwoByTwo() {
  // The block gets no mask lists, so the first disk starts right at kArcFixed, where the cases
  // below write.
  DiskSpec d0, d1;
  d0.parts = {PartRecord({}), PartRecord({})};
  d1.parts = {PartRecord({}), PartRecord({})};
  d1.fileName = "hdd-1.vhd";
  return vdarctest::ArcBlock({DiskRecord(d0), DiskRecord(d1)});
}

TEST(VDArcWalk, ARecordWhoseLengthsOrCountsLieIsRefusedAndNeverWalkedPast) {
  // Wrong counts and partition lengths leave the getters' walk to disk 1 alone, since it steps
  // from disk to disk by the disks' own lengths. Hence false in those rows.
  const Broken cases[] = {
      {"a disk of length 0", [](Bytes& b) { le::put<uint32_t>(&b[kArcFixed], 0); }, true},
      {"a disk shorter than its fixed part",
       [](Bytes& b) { le::put<uint32_t>(&b[kArcFixed], kDiskFixed - 1); }, true},
      {"a disk longer than the block",
       [](Bytes& b) { le::put<uint32_t>(&b[SecondDiskAt(b)], 0x7FFFFFFF); }, true},
      {"more disks counted than stored", [](Bytes& b) { le::put<uint32_t>(&b[kArcDiskCount], 3); },
       false},
      {"a disk count of all ones",
       [](Bytes& b) { le::put<uint32_t>(&b[kArcDiskCount], 0xFFFFFFFF); }, false},
      {"mask lists beyond the block", [](Bytes& b) { le::put<uint32_t>(&b[kArcL1], 0xFFFFFFF0); },
       true},
      {"a block length below its fixed part",
       [](Bytes& b) { le::put<uint32_t>(&b[kArcLength], kArcFixed - 1); }, true},
      {"bytes after the last disk",
       [](Bytes& b) {
         // The stored length grows with the buffer, so the length itself is true and only the 16
         // bytes after the last disk are wrong.
         b.resize(b.size() + 16);
         le::put<uint32_t>(&b[kArcLength], static_cast<uint32_t>(b.size()));
       },
       false},
      {"a partition shorter than its mask lists",
       [](Bytes& b) { le::put<uint32_t>(&b[kArcFixed + kDiskFixed + kPartP3], 9); }, false},
      {"a partition running out of its disk",
       [](Bytes& b) {
         // This is the first disk's second partition, which has room for just kPartFixed bytes;
         // one more would reach into the next disk.
         le::put<uint32_t>(&b[kArcFixed + kDiskFixed + kPartFixed + kPartLength], kPartFixed + 1);
       },
       false},
      {"more partitions counted than stored",
       [](Bytes& b) { le::put<uint32_t>(&b[kArcFixed + kDiskPartCount], 5); }, false},
  };
  for (const Broken& c : cases) {
    Bytes b = TwoByTwo();
    // Shows that the fresh copy is sound, so the refusal after Break comes from that one change.
    ASSERT_EQ(VD_Arc::VD_Arc_CheckVDArc(Arc(b), b.size()), JRV_OK);
    c.Break(b);
    EXPECT_EQ(VD_Arc::VD_Arc_CheckVDArc(Arc(b), b.size()), JRV_E_INVALID_ARCHIVE) << c.what;
    // The walks read inside the stored length whatever it holds.
    JRV_STATUS error = JRV_OK;
    const auto* last = VD_Arc::VD_Arc_GetVDArcDisk(Arc(b), 1, &error, VDRecords::All);
    if (c.gettersFail) {
      EXPECT_EQ(last, nullptr) << c.what;
      EXPECT_EQ(error, JRV_E_INVALID_ARCHIVE) << c.what;
    }
    // The results are not compared, as a count that lies has no right answer. The calls have to
    // come to an end, even with a count of all ones.
    VD_Arc::VD_Arc_GetVDArcDisksNumber(Arc(b));
    // Goes past what is stored and up to what is claimed: index 2 is the third disk of a count of
    // 3, and index 5 lies beyond a partition count of 5.
    for (uint32_t i = 0; i < 3; ++i) {
      const auto* d = VD_Arc::VD_Arc_GetVDArcDisk(Arc(b), i, &error, VDRecords::All);
      if (!d) continue;
      VD_Arc::VD_Arc_GetVDArcDiskPartsNumber(d);
      for (uint32_t j = 0; j < 6; ++j) VD_Arc::VD_Arc_GetVDArcPart(d, j, &error, VDRecords::All);
    }
  }
}

TEST(VDArcWalk, ARecordShorterThanItsFixedPartIsNeverReturned) {
  // The fixed size itself is the lowest length accepted, so the list ends with the two values on
  // either side of that limit.
  for (uint32_t length : {0u, 1u, uint32_t(kDiskFixed - 1), uint32_t(kDiskFixed)}) {
    Bytes b = ArcBlock({DiskRecord({})});
    le::put<uint32_t>(&b[kArcFixed + kDiskLength], length);
    JRV_STATUS error = JRV_OK;
    const auto* d = VD_Arc::VD_Arc_GetVDArcDisk(Arc(b), 0, &error, VDRecords::All);
    EXPECT_EQ(d != nullptr, length == kDiskFixed) << length;
    EXPECT_EQ(error, length == kDiskFixed ? JRV_OK : JRV_E_INVALID_ARCHIVE) << length;
  }
  for (uint32_t length : {0u, 1u, uint32_t(kPartFixed - 1), uint32_t(kPartFixed)}) {
    DiskSpec one;
    one.parts = {PartRecord({})};
    Bytes d = DiskRecord(one);
    // Only the partition's length is changed; the disk around it stays sound, so the refusal is
    // the partition's.
    le::put<uint32_t>(&d[kDiskFixed + kPartLength], length);
    JRV_STATUS error = JRV_OK;
    const auto* p = VD_Arc::VD_Arc_GetVDArcPart(Disk(d), 0, &error, VDRecords::All);
    EXPECT_EQ(p != nullptr, length == kPartFixed) << length;
    EXPECT_EQ(error, length == kPartFixed ? JRV_OK : JRV_E_INVALID_ARCHIVE) << length;
  }
}

TEST(VDArcWalk, ABlockIsCheckedAgainstTheBytesReallyHeld) {
  const Bytes b = TwoByTwo();
  EXPECT_EQ(VD_Arc::VD_Arc_CheckVDArc(Arc(b), b.size()), JRV_OK);
  // The stored length now exceeds the bytes held by one, which is enough for a refusal.
  EXPECT_EQ(VD_Arc::VD_Arc_CheckVDArc(Arc(b), b.size() - 1), JRV_E_INVALID_ARCHIVE);
  // Too few bytes even for the fixed part, so its fields cannot all be read.
  EXPECT_EQ(VD_Arc::VD_Arc_CheckVDArc(Arc(b), kArcFixed - 1), JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(VD_Arc::VD_Arc_CheckVDArc(nullptr, b.size()), JRV_E_BAD_PARAMETER);
  // A block without disks is sound, and its length is just what it stores.
  const Bytes empty = vdarctest::ArcBlock({});
  EXPECT_EQ(VD_Arc::VD_Arc_CheckVDArc(Arc(empty), empty.size()), JRV_OK);
  EXPECT_EQ(VD_Arc::VD_Arc_GetVDArcDisksNumber(Arc(empty)), 0u);
}

TEST(VDArcWalk, NullRecordsAreReportedAsAnInvalidArchive) {
  JRV_STATUS error = JRV_OK;
  EXPECT_EQ(
      VD_Arc::VD_Arc_GetVDArcDisk(static_cast<VD_Arc::VDArc*>(nullptr), 0, &error, VDRecords::All),
      nullptr);
  EXPECT_EQ(error, JRV_E_INVALID_ARCHIVE);
  // Reset, so the second getter cannot pass on the code left by the first.
  error = JRV_OK;
  EXPECT_EQ(VD_Arc::VD_Arc_GetVDArcPart(static_cast<VD_Arc::_VDArcDisk*>(nullptr), 0, &error,
                                        VDRecords::All),
            nullptr);
  EXPECT_EQ(error, JRV_E_INVALID_ARCHIVE);
  // The counters have no way to report an error. Zero makes a loop over the records do nothing.
  EXPECT_EQ(VD_Arc::VD_Arc_GetVDArcDisksNumber(nullptr), 0u);
  EXPECT_EQ(VD_Arc::VD_Arc_GetVDArcDiskPartsNumber(nullptr), 0u);
}

TEST(VDArcWalk, TwoHalvesMakeOneWideValue) {
  struct Case {
    uint32_t low, high;
    uint64_t value;
  };
  // The low half comes first. The pair 0 and 1 gives 0x100000000, which needs the high half
  // widened before it is shifted, as 32 bits cannot hold the result.
  const Case cases[] = {{0, 0, 0},
                        {1, 0, 1},
                        {0, 1, 0x100000000ull},
                        {0x89ABCDEF, 0x01234567, 0x0123456789ABCDEFull},
                        {0xFFFFFFFF, 0xFFFFFFFF, ~0ull}};
  for (const Case& c : cases) EXPECT_EQ(VD_Arc::MERGE_UINT64(c.low, c.high), c.value);
}

TEST(VDArcWalk, VersionsPackAsTheFormatSays) {
  EXPECT_EQ(VD_Arc::kVDArcVersion, 0x56u);
  struct Case {
    uint32_t version, major, minor;
  };
  // The minor number is the low four bits and the major all that lies above: 0x5F gives 5 and 15.
  // The major is not held to one digit, as 0xFFFFFF gives 0xFFFFF.
  const Case cases[] = {
      {0x56, 5, 6}, {0x50, 5, 0}, {0x5F, 5, 15}, {0x65, 6, 5}, {0xFFFFFF, 0xFFFFF, 15}};
  for (const Case& c : cases) {
    EXPECT_EQ(VD_Arc::VD_ArcVersionMajor(c.version), c.major) << c.version;
    EXPECT_EQ(VD_Arc::VD_ArcVersionMinor(c.version), c.minor) << c.version;
    EXPECT_EQ(VD_Arc::VD_ArcMakeVersion(c.major, c.minor), c.version) << c.version;
  }
  // The parts take 4, 4, 8 and 16 bits from the top down, so 1, 2, 0x34 and 0x5678 read straight
  // on as 0x12345678.
  const uint32_t engine = VD_Arc::VD_ArcPackEngineVersion(1, 2, 0x34, 0x5678);
  EXPECT_EQ(engine, 0x12345678u);
  EXPECT_EQ(VD_Arc::VD_ArcEngineVersionFirst(engine), 1u);
  EXPECT_EQ(VD_Arc::VD_ArcEngineVersionSecond(engine), 2u);
  EXPECT_EQ(VD_Arc::VD_ArcEngineVersionThird(engine), 0x34u);
  EXPECT_EQ(VD_Arc::VD_ArcEngineVersionBuild(engine), 0x5678u);
}

}  // namespace vdarcwalk_test
