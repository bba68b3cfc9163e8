// SPDX-License-Identifier: GPL-2.0-or-later
// The hybrid MBR of a Mac disk that also starts Windows, against sgdisk and
// gdisk: recognised, kept in step when the GPT changes, made and removed.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/hybridmbr.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "gpt_test_support.h"
#include "testsupport/needs.h"

namespace {

using namespace fdisktest;
using FDISK::DRIVE_LAYOUT_INFORMATION;
using FDISK::DRIVE_LAYOUT_INFORMATION_EX;
using FDISK::PARTITION_INFORMATION_EX;
using FDISK::RETAIN_DISK;

// Partitioned images are made with sgdisk, changed through the fdisk calls, and read back with
// sgdisk and gdisk. Read loads the GPT view and the MBR view of one image into Layouts; a test
// then edits the GPT entries in memory, passes them to a write call and checks the MBR slots found
// on the image. HybridImage starts with mirrors in the MBR, ProtectiveImage has the same
// partitions without them. The HybridRules tests use no image and try the matching rules on
// records built in memory.
constexpr uint64_t kMiB = 1ull << 20;

// Positions are in sectors and last is inclusive, so tests compare it with the end offset / 512 -
// 1.
struct MbrSlot {
  uint32_t number;
  bool boot;
  uint64_t first, last;
  int code;
};

// The MBR as `sgdisk -O` prints it.
std::vector<MbrSlot> SgdiskMbr(const std::string& image) {
  std::vector<MbrSlot> out;
  std::istringstream in(Shell("sgdisk -O '" + image + "'").out);
  std::string line;
  while (std::getline(in, line)) {
    // Only the entry lines contain this word; the headings around them would make stoull throw.
    if (line.find("primary") == std::string::npos) continue;
    std::istringstream words(line);
    MbrSlot s{};
    std::string w;
    words >> s.number >> w;
    // The active mark is an optional column. Without it, the word just read is already the first
    // sector.
    if (w == "*") {
      s.boot = true;
      words >> w;
    }
    s.first = std::stoull(w);
    std::string status, code;
    words >> s.last >> status >> code;
    s.code = std::stoi(code, nullptr, 16);
    out.push_back(s);
  }
  return out;
}

std::string GdiskMbrKind(const std::string& image) {
  return After(Shell("gdisk -l '" + image + "'").out, "  MBR: ");
}

// Members are destroyed in reverse order, so mm, declared first, outlives the two owners that hold
// its address.
struct Layouts {
  TestMemory mm;
  Owned<DRIVE_LAYOUT_INFORMATION_EX> gpt{&mm};
  Owned<DRIVE_LAYOUT_INFORMATION> mbr{&mm};
};

// The pointer leads into the layout itself, so edits made through it are part of what is written
// later. A number that no entry has gives null.
PARTITION_INFORMATION_EX* ByNumber(DRIVE_LAYOUT_INFORMATION_EX* l, uint32_t n) {
  for (uint32_t i = 0; i < l->PartitionCount; ++i)
    if (l->Entry(i).PartitionNumber == n) return &l->Entry(i);
  return nullptr;
}

// ESP 20 MiB, HFS+ 40 MiB, NTFS 40 MiB, free space after; the MBR made by
// sgdisk -h 2:3 mirrors HFS+ and NTFS, and NTFS is active.
class HybridImage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sgdisk") || !HaveTool("gdisk")) VX_MISSING() << "gptfdisk missing";
    image_ = dir_.File("hybrid.img");
    // In 512-byte sectors the ESP takes 2048-43007, HFS+ 43008-124927 and NTFS 124928-206847, that
    // is 1-21, 21-61 and 61-101 MiB of the 128 MiB image.
    const std::string gpt =
        "-o -n 1:2048:+20M -t 1:ef00 -n 2:0:+40M -t 2:af00 -n 3:0:+40M -t 3:0700";
    if (protectiveOnly_) {
      ASSERT_TRUE(SgdiskImage(image_, 128 * kMiB, {gpt}));
    } else {
      // -h only takes effect as a call of its own.
      ASSERT_TRUE(SgdiskImage(image_, 128 * kMiB, {gpt, "-h 2:3"}));
      const uint8_t active = 0x80;
      // The partition table starts at byte 446 with 16 bytes per entry, so slot 2 begins at 478.
      // Its first byte is the boot indicator, and 0x80 means active.
      ASSERT_TRUE(WriteBytes(image_, 446 + 16 * 2, &active, 1));
      ASSERT_EQ(GdiskMbrKind(image_), "hybrid");
    }
  }
  // Both layouts are a snapshot: later writes to the image do not show in them. A failed ASSERT
  // here returns from Read only, and the calling test goes on.
  void Read(Layouts& l) {
    ImageDisk disk(image_);
    ASSERT_EQ(GetDriveLayoutEx(&disk, &l.mm, &l.gpt.p, &l.gpt.size), 0u);
    ASSERT_EQ(GetDriveLayout(&disk, &l.mm, &l.mbr.p, &l.mbr.size), 0u);
    ASSERT_EQ(l.gpt->PartitionStyle, FDISK::PARTITION_STYLE_GPT);
  }
  TempDir dir_;
  std::string image_;
  bool protectiveOnly_ = false;
};

TEST_F(HybridImage, SgdiskHybridIsRecognised) {
  Layouts l;
  Read(l);
  EXPECT_TRUE(FDISK::IsGptRetained(l.mbr.p, l.gpt.p));
  // This layout also counts the unused fourth slot, whereas SgdiskMbr lists just the three in use.
  ASSERT_EQ(l.mbr->PartitionCount, 4u);
  EXPECT_EQ(l.mbr->Entry(0).PartitionType, 0xEE);
  EXPECT_EQ(l.mbr->Entry(2).BootIndicator, 1);
}

TEST_F(HybridImage, UnchangedGptWriteLeavesSectorZeroAlone) {
  Layouts l;
  Read(l);
  const auto sector0 = ReadBytes(image_, 0, 512);
  ImageDisk disk(image_);
  ASSERT_EQ(FDISK::WritePartitionTableEx(&disk, &l.mm, nullptr, l.gpt.p), 0u);
  EXPECT_EQ(ReadBytes(image_, 0, 512), sector0);
}

// Boundary moves between HFS+ (partition 2) and NTFS (partition 3), in MiB.
struct MoveCase {
  const char* name;
  int64_t hfsEnd;     // change of the HFS+ end
  int64_t ntfsStart;  // change of the NTFS start
  int64_t ntfsEnd;    // change of the NTFS end
};

// The changes apply to HFS+ at 21-61 MiB and NTFS at 61-101 MiB. The first case gives 21-53 and
// 53-101; the last leaves HFS+ alone and puts NTFS at 67-113, with a 6 MiB gap between them. Each
// result stays free of overlap and inside the disk.
const MoveCase kMoves[] = {
    {"NtfsGrowsLeftKeepingItsEnd", -8, -8, 0},
    {"NtfsMovesLeftAndShrinksAtItsEnd", -8, -8, -4},
    {"NtfsShrinksFromTheLeft", 8, 8, 0},
    {"NtfsMovesRightAndGrows", 0, 6, 12},
};

class HybridMoves : public HybridImage, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(HybridMoves, MirrorsFollowTheirPartitionsWithTypesAndActiveFlag) {
  const MoveCase& c = GetParam();
  Layouts l;
  Read(l);
  PARTITION_INFORMATION_EX* hfs = ByNumber(l.gpt.p, 2);
  PARTITION_INFORMATION_EX* ntfs = ByNumber(l.gpt.p, 3);
  ASSERT_TRUE(hfs && ntfs);
  // A negative change becomes a huge unsigned value in the product with kMiB, and the sum wraps
  // around to the intended smaller length.
  hfs->PartitionLength = hfs->PartitionLength + c.hfsEnd * kMiB;
  // The end is worked out before StartingOffset changes; taken afterwards, it would shift along
  // with the start.
  const uint64_t ntfsEnd = ntfs->StartingOffset + ntfs->PartitionLength + c.ntfsEnd * kMiB;
  ntfs->StartingOffset = ntfs->StartingOffset + c.ntfsStart * kMiB;
  ntfs->PartitionLength = ntfsEnd - ntfs->StartingOffset;

  ImageDisk disk(image_);
  ASSERT_EQ(SetDriveLayoutEx(&disk, &l.mm, l.gpt.p), 0u);

  EXPECT_EQ(GdiskMbrKind(image_), "hybrid");
  std::string verify;
  EXPECT_TRUE(SgdiskClean(image_, &verify)) << verify;
  const auto mbr = SgdiskMbr(image_);
  ASSERT_EQ(mbr.size(), 3u);
  const PARTITION_INFORMATION_EX* esp = ByNumber(l.gpt.p, 1);
  EXPECT_EQ(mbr[0].code, 0xEE);
  EXPECT_EQ(mbr[0].first, 1u);
  // The cover entry protects the GPT header and table and reaches through the ESP, so it ends
  // right before the first mirrored partition.
  EXPECT_EQ(mbr[0].last, (esp->StartingOffset + esp->PartitionLength) / 512 - 1);
  EXPECT_FALSE(mbr[0].boot);
  EXPECT_EQ(mbr[1].code, 0xAF);
  EXPECT_EQ(mbr[1].first, hfs->StartingOffset / 512);
  EXPECT_EQ(mbr[1].last, (hfs->StartingOffset + hfs->PartitionLength) / 512 - 1);
  EXPECT_FALSE(mbr[1].boot);
  EXPECT_EQ(mbr[2].code, 0x07);
  EXPECT_EQ(mbr[2].first, ntfs->StartingOffset / 512);
  EXPECT_EQ(mbr[2].last, ntfsEnd / 512 - 1);
  EXPECT_TRUE(mbr[2].boot);
  const auto parts = SgdiskPartitions(image_);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].first, ntfs->StartingOffset / 512);
}

INSTANTIATE_TEST_SUITE_P(Hybrid, HybridMoves, ::testing::ValuesIn(kMoves),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HybridImage, DeletingAMirroredPartitionDropsOnlyItsMirror) {
  Layouts l;
  Read(l);
  // Drop NTFS from the layout.
  PARTITION_INFORMATION_EX* ntfs = ByNumber(l.gpt.p, 3);
  // A zero type GUID marks a GPT entry as unused. The entry stays in the array and PartitionCount
  // is unchanged.
  std::memset(&ntfs->Gpt.PartitionType, 0, sizeof(GUID));
  ImageDisk disk(image_);
  ASSERT_EQ(SetDriveLayoutEx(&disk, &l.mm, l.gpt.p), 0u);
  EXPECT_EQ(GdiskMbrKind(image_), "hybrid");
  const auto mbr = SgdiskMbr(image_);
  ASSERT_EQ(mbr.size(), 2u);
  EXPECT_EQ(mbr[0].code, 0xEE);
  EXPECT_EQ(mbr[1].code, 0xAF);
  EXPECT_TRUE(SgdiskClean(image_));
}

TEST_F(HybridImage, WithNoMirroredPartitionLeftTheMbrBecomesProtective) {
  Layouts l;
  Read(l);
  // Partitions 2 and 3 are the only mirrored ones, so the ESP that remains has nothing left to
  // mirror beside it.
  for (uint32_t n : {2u, 3u})
    std::memset(&ByNumber(l.gpt.p, n)->Gpt.PartitionType, 0, sizeof(GUID));
  ImageDisk disk(image_);
  ASSERT_EQ(SetDriveLayoutEx(&disk, &l.mm, l.gpt.p), 0u);
  EXPECT_EQ(GdiskMbrKind(image_), "protective");
  EXPECT_TRUE(SgdiskClean(image_));
}

TEST_F(HybridImage, UnretainLeavesAProtectiveMbr) {
  Layouts l;
  Read(l);
  ImageDisk disk(image_);
  TraceCatcher trace;
  ASSERT_EQ(FDISK::UnretainGptDisk(&disk, &l.mm, nullptr, l.gpt.p), 0u);
  EXPECT_TRUE(trace.Has("has been unretained successfully"));
  EXPECT_EQ(GdiskMbrKind(image_), "protective");
  EXPECT_TRUE(SgdiskClean(image_));
  // Again: the disk is no longer hybrid.
  disk.ClearWrites();
  // The layout passed is the same as in the first call, so the refusal comes from what the disk
  // now holds. Writes were cleared first, so the check below sees this call alone.
  EXPECT_EQ(FDISK::UnretainGptDisk(&disk, &l.mm, nullptr, l.gpt.p),
            FDISK::FDISK_E_INVALID_PARAMETER);
  EXPECT_TRUE(trace.Has("Unable to unretain drive 3. Disk is not GPT or retained GPT.\n"));
  EXPECT_TRUE(disk.Writes().empty());
}

class ProtectiveImage : public HybridImage {
 protected:
  void SetUp() override {
    // The base SetUp reads this flag to pick its sgdisk calls, so it has to be set first.
    protectiveOnly_ = true;
    HybridImage::SetUp();
  }
};

TEST_F(ProtectiveImage, RetainMirrorsTheNamedPartitionsWithType06) {
  Layouts l;
  Read(l);
  EXPECT_FALSE(FDISK::IsGptRetained(l.mbr.p, l.gpt.p));
  // The index in PartitionId is the MBR slot: the ESP for the cover in slot 0, HFS+ and NTFS for
  // slots 1 and 2. The last id stays zero, which names nothing.
  RETAIN_DISK retain{};
  retain.PartitionId[0] = ByNumber(l.gpt.p, 1)->Gpt.PartitionId;
  retain.PartitionId[1] = ByNumber(l.gpt.p, 2)->Gpt.PartitionId;
  retain.PartitionId[2] = ByNumber(l.gpt.p, 3)->Gpt.PartitionId;
  ASSERT_TRUE(FDISK::CanGptBeRetained(&l.mm, l.gpt.p, &retain));
  ImageDisk disk(image_);
  TraceCatcher trace;
  ASSERT_EQ(FDISK::RetainGptDisk(&disk, &l.mm, nullptr, l.gpt.p, &retain), 0u);
  EXPECT_TRUE(trace.Has("\nDisk 3 has been retained successfully\n"));
  EXPECT_EQ(GdiskMbrKind(image_), "hybrid");
  EXPECT_TRUE(SgdiskClean(image_));
  const auto mbr = SgdiskMbr(image_);
  ASSERT_EQ(mbr.size(), 3u);
  EXPECT_EQ(mbr[0].code, 0xEE);
  EXPECT_EQ(mbr[0].first, 1u);
  // The ESP starts at sector 2048 and has 40960 sectors, so its last is 2048 + 40960 - 1 = 43007.
  EXPECT_EQ(mbr[0].last, 43007u);
  EXPECT_EQ(mbr[1].code, 0x06);
  EXPECT_EQ(mbr[2].code, 0x06);
  for (const auto& s : mbr) EXPECT_FALSE(s.boot);
  const auto s0 = ReadBytes(image_, 446, 16);
  EXPECT_EQ(le::u32(s0.data() + 8), 1u);  // the cover starts at LBA 1
}

TEST_F(ProtectiveImage, RefusedRetainRequestsLeaveSectorZeroAlone) {
  Layouts l;
  Read(l);
  const GUID esp = ByNumber(l.gpt.p, 1)->Gpt.PartitionId;
  const GUID hfs = ByNumber(l.gpt.p, 2)->Gpt.PartitionId;
  GUID stranger = hfs;
  // One flipped bit gives an id that differs from the HFS+ partition it was copied from, while all
  // its other fields look real.
  stranger.Data1 = stranger.Data1 ^ 1u;
  struct Case {
    const char* name;
    GUID slots[4];
  } cases[] = {
      {"UnknownPartition", {esp, stranger, {}, {}}},
      {"DataPartitionInSlot0", {hfs, esp, {}, {}}},
      {"OnlySlot0", {esp, {}, {}, {}}},
      {"NothingNamed", {{}, {}, {}, {}}},
  };
  const auto sector0 = ReadBytes(image_, 0, 512);
  for (const auto& c : cases) {
    RETAIN_DISK retain{};
    for (int i = 0; i < 4; ++i) retain.PartitionId[i] = c.slots[i];
    EXPECT_FALSE(FDISK::CanGptBeRetained(&l.mm, l.gpt.p, &retain)) << c.name;
    ImageDisk disk(image_);
    // The call is made although CanGptBeRetained already said no, to show that RetainGptDisk
    // refuses by itself and writes nothing.
    EXPECT_EQ(FDISK::RetainGptDisk(&disk, &l.mm, nullptr, l.gpt.p, &retain),
              FDISK::FDISK_E_INVALID_PARAMETER)
        << c.name;
    EXPECT_TRUE(disk.Writes().empty()) << c.name;
  }
  EXPECT_EQ(ReadBytes(image_, 0, 512), sector0);
}

// IsGptRetained on hand-made records.
struct Synthetic {
  // The vectors start zeroed, so slots and fields that the constructor leaves out read as empty.
  // Each is sized for its entry count, four MBR slots and three GPT entries.
  std::vector<uint8_t> mbrBytes = std::vector<uint8_t>(FDISK::DriveLayoutSize(4));
  std::vector<uint8_t> gptBytes = std::vector<uint8_t>(FDISK::DriveLayoutExSize(3));
  DRIVE_LAYOUT_INFORMATION* mbr() {
    return reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(mbrBytes.data());
  }
  DRIVE_LAYOUT_INFORMATION_EX* gpt() {
    return reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(gptBytes.data());
  }
  Synthetic() {
    mbr()->PartitionCount = 4;
    gpt()->PartitionStyle = FDISK::PARTITION_STYLE_GPT;
    gpt()->PartitionCount = 3;
    const GUID types[3] = {GptType::EfiSystem, GptType::BasicData, GptType::BasicData};
    for (uint32_t i = 0; i < 3; ++i) {
      PARTITION_INFORMATION_EX& e = gpt()->Entry(i);
      e.PartitionStyle = FDISK::PARTITION_STYLE_GPT;
      // The partitions lie at 1-11, 11-21 and 21-31 MiB, with numbers 1 to 3 and ids 100 to 102.
      e.StartingOffset = (1 + 10 * i) * kMiB;
      e.PartitionLength = 10 * kMiB;
      e.PartitionNumber = i + 1;
      e.Gpt.PartitionType = types[i];
      e.Gpt.PartitionId.Data1 = 100 + i;
    }
    // The cover starts at sector 1 and ends at 11 MiB, exactly where the system partition ends.
    // Slot 1 then mirrors partition 2, and slots 2 and 3 stay empty.
    Mirror(0, 0xEE, 512, 11 * kMiB - 512);
    Mirror(1, 0x07, 11 * kMiB, 10 * kMiB);
  }
  void Mirror(uint32_t slot, uint8_t type, uint64_t start, uint64_t length) {
    auto& m = mbr()->Entry(slot);
    m.PartitionType = type;
    m.StartingOffset = start;
    m.PartitionLength = length;
  }
};

TEST(HybridRules, RetainedNeedsSlot0ASystemPartitionAndAMirrorEndingWithAPartition) {
  {
    Synthetic s;
    EXPECT_TRUE(FDISK::IsGptRetained(s.mbr(), s.gpt()));
  }
  {
    Synthetic s;  // slot 0 empty, the other slot still mirrors
    s.mbr()->Entry(0).PartitionType = 0;
    EXPECT_FALSE(FDISK::IsGptRetained(s.mbr(), s.gpt()));
  }
  {
    Synthetic s;  // one GPT partition only
    // The bytes of the other two entries are still there; the count alone hides them.
    s.gpt()->PartitionCount = 1;
    EXPECT_FALSE(FDISK::IsGptRetained(s.mbr(), s.gpt()));
  }
  {
    Synthetic s;  // no EFI system or reserved partition
    s.gpt()->Entry(0).Gpt.PartitionType = GptType::BasicData;
    EXPECT_FALSE(FDISK::IsGptRetained(s.mbr(), s.gpt()));
    s.gpt()->Entry(0).Gpt.PartitionType = GptType::MsReserved;
    EXPECT_TRUE(FDISK::IsGptRetained(s.mbr(), s.gpt()));
  }
  {
    Synthetic s;  // the mirror's end matches nothing
    // The mirror now ends at 20 MiB, while the partitions end at 11, 21 and 31.
    s.mbr()->Entry(1).PartitionLength = 9 * kMiB;
    EXPECT_FALSE(FDISK::IsGptRetained(s.mbr(), s.gpt()));
  }
}

TEST(HybridRules, MirrorsAreMatchedByIdentityThroughTheOldLayout) {
  Synthetic before;
  Synthetic after;
  // Partition 2 (slot 1's mirror) moves and shrinks; partition 3 appears
  // where it used to end.
  after.gpt()->Entry(1).StartingOffset = 12 * kMiB;
  // Partition 2 now covers 12-17 MiB and partition 3 covers 17-21, so the old mirror's end at 21
  // MiB belongs to partition 3 in the new layout.
  after.gpt()->Entry(1).PartitionLength = 5 * kMiB;
  after.gpt()->Entry(2).StartingOffset = 17 * kMiB;
  after.gpt()->Entry(2).PartitionLength = 4 * kMiB;
  before.mbr()->Entry(1).BootIndicator = 1;
  RETAIN_DISK retain;
  FDISK::RETAIN_KEEP keep;
  // Slot 1 matches partition 2 in the old layout, and its id 101 is then found in the new one
  // although both start and end have changed. The type and active flag come from the old slot.
  FDISK::BuildRetainFromMbr(before.mbr(), before.gpt(), after.gpt(), &retain, &keep);
  EXPECT_EQ(retain.PartitionId[0].Data1, 100u);
  EXPECT_EQ(retain.PartitionId[1].Data1, 101u);
  EXPECT_TRUE(keep.Keep[1]);
  EXPECT_EQ(keep.PartitionType[1], 0x07);
  EXPECT_EQ(keep.BootIndicator[1], 1);
  EXPECT_TRUE(FDISK::IsGuidZero(retain.PartitionId[2]));
  // Without the old layout only the end is left to go by.
  FDISK::BuildRetainFromMbr(before.mbr(), nullptr, after.gpt(), &retain, &keep);
  // Matching by the end at 21 MiB picks partition 3, id 102, instead of 101. This is why a caller
  // that moves partitions has to pass the old layout.
  EXPECT_EQ(retain.PartitionId[1].Data1, 102u);
}

}  // namespace
