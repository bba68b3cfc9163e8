// SPDX-License-Identifier: GPL-2.0-or-later
// The GPT on disk against sgdisk: reading what it wrote, choosing and
// repairing copies, refusing hostile headers, writing tables it accepts and
// formatting empty disks.
#include <gtest/gtest.h>

#include <map>

#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/fdiskextents.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "gpt_test_support.h"
#include "testsupport/needs.h"

namespace gptdisk_test {

namespace {

using namespace fdisktest;
using FDISK::DRIVE_LAYOUT_INFORMATION_EX;
using FDISK::EfiPartitionTableHeader;
using FDISK::PARTITION_INFORMATION_EX;

// The image has 262144 sectors of 512 bytes, so the backup header sits at LBA 262143, its array at
// 262111 to 262142, and the usable range is 34 to 262110.
constexpr uint64_t kImageBytes = 128ull << 20;

// One read's result with the memory it came from. The order of the members matters: l frees its
// buffer through mm, and members are destroyed last to first, so mm must be declared before l.
struct Layout {
  TestMemory mm;
  Owned<DRIVE_LAYOUT_INFORMATION_EX> l{&mm};
  uint32_t status = 0;
};

// Fills l.p and l.size through their addresses and frees nothing that l.p held before, so each
// read takes a fresh Layout. With repair left false the tests expect no write at all.
void ReadEx(ImageDisk& disk, Layout& out, bool repair = false) {
  out.status = FDISK::ReadPartitionTableEx(&disk, &out.mm, nullptr, repair, &out.l.p, &out.l.size);
}

// Finds an entry by its partition number, not by its place in the layout: after a read, numbers 1,
// 3 and 7 stand at places 0, 1 and 2. With duplicate numbers the first match wins, so a test that
// renumbers entries must fetch its pointers beforehand. The result points into the layout and dies
// with it.
const PARTITION_INFORMATION_EX* ByNumber(const DRIVE_LAYOUT_INFORMATION_EX* l, uint32_t n) {
  for (uint32_t i = 0; i < l->PartitionCount; ++i)
    if (l->Entry(i).PartitionNumber == n) return &l->Entry(i);
  return nullptr;
}

// What sgdisk reports must be what we read.
void ExpectSameAsSgdisk(const std::string& image, const DRIVE_LAYOUT_INFORMATION_EX* l) {
  // The ASSERT macros return from this helper alone; the calling test goes on after a failure
  // here.
  const auto parts = SgdiskPartitions(image);
  ASSERT_EQ(l->PartitionStyle, FDISK::PARTITION_STYLE_GPT);
  ASSERT_EQ(l->PartitionCount, parts.size());
  for (const auto& p : parts) {
    // Matching by number also proves that the gaps in the numbering survive: a reader that counted
    // 1, 2, 3 would find no entry 7.
    const PARTITION_INFORMATION_EX* e = ByNumber(l, p.number);
    ASSERT_NE(e, nullptr) << p.number;
    EXPECT_EQ(e->StartingOffset, p.first * 512) << p.number;
    // sgdisk's last sector is inclusive, hence the added one: partition 1 runs from 2048 to 43007,
    // which is 40960 sectors or 20 MiB.
    EXPECT_EQ(e->PartitionLength, (p.last - p.first + 1) * 512) << p.number;
    EXPECT_EQ(GuidText(e->Gpt.PartitionType), p.type) << p.number;
    EXPECT_EQ(GuidText(e->Gpt.PartitionId), p.unique) << p.number;
    EXPECT_EQ(e->Gpt.Attributes, p.attributes) << p.number;
    EXPECT_EQ(NameText(e->Gpt), p.name) << p.number;
  }
  const std::string print = Shell("sgdisk -p '" + image + "'").out;
  EXPECT_EQ(GuidText(l->Gpt.DiskId), After(print, "Disk identifier (GUID): ").substr(0, 36));
  unsigned long long first = 0, last = 0;
  // If sgdisk's wording did not match, first would stay 0 and the check of the usable start would
  // fail instead of passing unnoticed.
  sscanf(After(print, "First usable sector is ").c_str(), "%llu, last usable sector is %llu",
         &first, &last);
  EXPECT_EQ(l->Gpt.StartingUsableOffset, first * 512);
  EXPECT_EQ(l->Gpt.UsableLength, (last - first + 1) * 512);
  EXPECT_EQ(l->Gpt.MaxPartitionCount, 128u);
}

// Gives each test its own copy of an image with three partitions, which it may damage freely:
// SgdiskImage keeps the made image apart and copies it to image_.
class GptImage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sgdisk")) VX_MISSING() << "sgdisk missing";
    image_ = dir_.File("gpt.img");
    // Recipe() is virtual and called here, not in a constructor, so a derived fixture's recipe is
    // the one used.
    ASSERT_TRUE(SgdiskImage(image_, kImageBytes, Recipe()));
    // The LBA of the last sector, where the backup header lies; the tests derive the backup's
    // other positions from it.
    last_ = ImageSectors(image_) - 1;
  }
  // The bytes a table write may touch, for comparing before and after: LBA 0 to 33 (protective
  // MBR, primary header and 32 sectors of array), then the last 33 sectors (backup array, then its
  // header).
  std::vector<uint8_t> Tables() const {
    auto primary = ReadBytes(image_, 0, 34 * 512);
    auto backup = ReadBytes(image_, (last_ - 32) * 512, 33 * 512);
    primary.insert(primary.end(), backup.begin(), backup.end());
    return primary;
  }
  virtual std::vector<std::string> Recipe() const { return {kRecipe}; }
  // Numbers 1, 3 and 7 leave slots free in between. A start of 0 lets sgdisk place the partition
  // in the largest free block, so they follow each other: 2048 to 43007, 43008 to 104447 and
  // 104448 to 186367. Attribute bits 63 and 0 are the two ends of the 64-bit field, so a cut or
  // shifted value would show.
  static constexpr const char* kRecipe =
      "-o -n 1:2048:+20M -t 1:ef00 -c 1:EFI -n 3:0:+30M -t 3:af00 -c 3:Macintosh "
      "-A 3:set:63 -n 7:0:+40M -t 7:0700 -c 7:BOOTCAMP -A 7:set:0";
  TempDir dir_;
  std::string image_;
  uint64_t last_ = 0;
};

// The main array moved to LBA 4 (sgdisk -j), so the first usable LBA is 36.
class GptImageArrayAt4 : public GptImage {
 protected:
  // The second call runs on the image that the first one made, so the partitions are the same and
  // just the main array moves.
  std::vector<std::string> Recipe() const override { return {kRecipe, "-j 4"}; }
};

TEST_F(GptImage, ReadsWhatSgdiskWroteWithSlotNumbersAttributesAndNames) {
  ImageDisk disk(image_);
  Layout r;
  ReadEx(disk, r);
  ASSERT_EQ(r.status, 0u);
  ExpectSameAsSgdisk(image_, r.l.p);
  EXPECT_TRUE(disk.Writes().empty());
  EXPECT_EQ(r.mm.Outstanding(), 1u);  // only the layout handed back
}

TEST_F(GptImage, UnchangedLayoutWritesBackTheSameTables) {
  const auto before = Tables();
  ImageDisk disk(image_);
  Layout r;
  ReadEx(disk, r);
  ASSERT_EQ(r.status, 0u);
  // Created after the read, so that it holds the messages of the write alone.
  TraceCatcher trace;
  ASSERT_EQ(FDISK::WritePartitionTableEx(&disk, &r.mm, nullptr, r.l.p), 0u);
  EXPECT_TRUE(trace.Has("Gpt partition table is updated successfully\n"));
  // The system is asked once to read the partitions again, after both copies and not after each.
  EXPECT_EQ(disk.IoctlCount(FDISK::DISKRW_IOCTL_REREAD_PARTITIONS), 1);
  EXPECT_EQ(Tables(), before);
  // Each copy went out as one transfer: header and array together.
  ASSERT_EQ(disk.Writes().size(), 2u);
  // The primary goes first, from its header at byte 512; the backup's transfer starts at its
  // array, since there the header comes last. Both are 1 + 32 sectors.
  // AFailedWriteLeavesOneCompleteTable relies on this order.
  EXPECT_EQ(disk.Writes()[0], std::make_pair(uint64_t{512}, uint64_t{33 * 512}));
  EXPECT_EQ(disk.Writes()[1], std::make_pair((last_ - 32) * 512, uint64_t{33 * 512}));
}

TEST_F(GptImage, ChangedLayoutIsCleanForSgdisk) {
  ImageDisk disk(image_);
  Layout r;
  ReadEx(disk, r);
  ASSERT_EQ(r.status, 0u);
  // Shrink the HFS+ partition by 8 MiB and move the NTFS one 8 MiB left,
  // keeping its end.
  PARTITION_INFORMATION_EX* hfs = const_cast<PARTITION_INFORMATION_EX*>(ByNumber(r.l.p, 3));
  PARTITION_INFORMATION_EX* ntfs = const_cast<PARTITION_INFORMATION_EX*>(ByNumber(r.l.p, 7));
  ASSERT_TRUE(hfs && ntfs);
  // 8 MiB are 16384 sectors: the HFS+ partition now ends at 88063 and the NTFS one starts at
  // 88064. Both edits are needed together, because moving the NTFS start alone would make the two
  // overlap, which the write refuses.
  hfs->PartitionLength = hfs->PartitionLength - (8u << 20);
  ntfs->StartingOffset = ntfs->StartingOffset - (8u << 20);
  ntfs->PartitionLength = ntfs->PartitionLength + (8u << 20);
  ASSERT_EQ(FDISK::WritePartitionTableEx(&disk, &r.mm, nullptr, r.l.p), 0u);
  std::string verify;
  EXPECT_TRUE(SgdiskClean(image_, &verify)) << verify;
  ExpectSameAsSgdisk(image_, r.l.p);
}

TEST_F(GptImage, ZeroedPrimaryHeaderReadsTheBackupAndRepairMakesTheDiskClean) {
  // The expected layout is read before the damage, so the later comparison does not depend on the
  // backup alone.
  ImageDisk pristine(image_);
  Layout original;
  ReadEx(pristine, original);
  ASSERT_EQ(original.status, 0u);
  const std::vector<uint8_t> zero(512, 0);
  ASSERT_TRUE(WriteBytes(image_, 512, zero.data(), 512));
  // Shows that sgdisk notices the damage; without this the clean verdict at the end would prove
  // nothing about the repair.
  ASSERT_FALSE(SgdiskClean(image_));

  ImageDisk disk(image_);
  {
    Layout r;
    TraceCatcher trace;
    // Without the repair flag the backup is used for the answer and the disk stays as it is.
    ReadEx(disk, r);
    ASSERT_EQ(r.status, 0u);
    EXPECT_TRUE(trace.Has(" Not Valid primary partition table\n"));
    EXPECT_TRUE(trace.Has(" Valid backup partition table\n"));
    EXPECT_TRUE(disk.Writes().empty());
    ASSERT_EQ(r.l->PartitionCount, original.l->PartitionCount);
    // Compares the whole layout, disk fields and entries alike, so reading from the backup must
    // give byte for byte what the primary gave.
    EXPECT_EQ(
        0, std::memcmp(r.l.p, original.l.p, FDISK::DriveLayoutExSize(original.l->PartitionCount)));
  }
  Layout r;
  TraceCatcher trace;
  // The same damage is still on the disk, as the read before wrote nothing; now the primary is
  // rebuilt from the backup.
  ReadEx(disk, r, true);
  ASSERT_EQ(r.status, 0u);
  EXPECT_TRUE(trace.Has(" Restore primary partition table by the backup\n"));
  EXPECT_FALSE(disk.Writes().empty());
  std::string verify;
  EXPECT_TRUE(SgdiskClean(image_, &verify)) << verify;
  ExpectSameAsSgdisk(image_, r.l.p);
}

TEST_F(GptImage, DamagedBackupIsRewrittenFromThePrimaryOnlyWhenAskedTo) {
  const std::vector<uint8_t> zero(512, 0);
  // Zeroes the backup header alone. The primary is whole, so the plain read succeeds and has no
  // need to mention or mend the other copy on the disk.
  ASSERT_TRUE(WriteBytes(image_, last_ * 512, zero.data(), 512));
  ImageDisk disk(image_);
  Layout plain;
  ReadEx(disk, plain);
  ASSERT_EQ(plain.status, 0u);
  EXPECT_TRUE(disk.Writes().empty());
  EXPECT_FALSE(SgdiskClean(image_));

  Layout r;
  TraceCatcher trace;
  ReadEx(disk, r, true);
  ASSERT_EQ(r.status, 0u);
  EXPECT_TRUE(trace.Has(" Valid primary and !Valid backup partition table\n"));
  EXPECT_TRUE(trace.Has(" Restore backup partition table success\n"));
  std::string verify;
  EXPECT_TRUE(SgdiskClean(image_, &verify)) << verify;
}

// A repair cut after it wrote the copy's header and before the entries
// behind it. The copy it rewrites held another table's entries (an older
// backup, whole, or the old entries behind a damaged primary header), so a
// header naming them would make a wrong table that checks. Neither copy
// may check with other entries than the good one's, sgdisk reads the good
// table, and the next start's repair leaves the disk clean.
TEST_F(GptImage, ARepairCutAfterItsHeaderLeavesNoCopyThatChecksWithOtherEntries) {
  struct Case {
    const char* name;
    bool stalePrimary;  // else an older backup
    const char* seen;
  };
  const Case cases[] = {
      {"older backup", false, " Valid primary and backup partition tables that differ\n"},
      {"stale primary", true, " Not Valid primary partition table\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each turn starts from the full image again, because the one before deleted a partition and
    // damaged a copy.
    ASSERT_TRUE(SgdiskImage(image_, kImageBytes, Recipe()));
    // Both copies are saved while they still name partitions 1, 3 and 7; they serve below as the
    // outdated table.
    const auto oldPrimary = ReadBytes(image_, 0, 34 * 512);
    const auto oldBackup = ReadBytes(image_, (last_ - 32) * 512, 33 * 512);
    // sgdisk rewrites both copies, so from here the good table is the one with partitions 1 and 3.
    ASSERT_EQ(Shell("sgdisk -d 7 '" + image_ + "' >/dev/null").status, 0);
    const std::string good = Shell("sgdisk -p '" + image_ + "' | grep '^ *[0-9]'").out;
    // The temporary vector lives until the end of the full expression, and the CRC is copied out
    // before that. This CRC tells the good entries from the old ones in the checks below.
    const uint32_t goodCrc =
        reinterpret_cast<const EfiPartitionTableHeader*>(ReadBytes(image_, 512, 512).data())
            ->PartitionEntryArrayCRC32;
    uint64_t arrayLba = 0;
    if (c.stalePrimary) {
      // The old array goes behind a header that is then zeroed: the primary has three entries on
      // the disk and no header to name them, and the backup is the good copy.
      ASSERT_TRUE(WriteBytes(image_, 2 * 512, oldPrimary.data() + 2 * 512, 32 * 512));
      const std::vector<uint8_t> zero(512, 0);
      ASSERT_TRUE(WriteBytes(image_, 512, zero.data(), zero.size()));
      arrayLba = 2;
    } else {
      // Array and header of the old backup return together, so this copy checks by itself and
      // differs from the primary only in content.
      ASSERT_TRUE(WriteBytes(image_, (last_ - 32) * 512, oldBackup.data(), oldBackup.size()));
      arrayLba = last_ - 32;
    }
    {
      ImageDisk disk(image_);
      // Refuses each write that covers the first sector of the array. The header must therefore go
      // out in a write of its own and before the array; a single transfer for both would be
      // refused whole and leave the old header, which the CRC check below would catch.
      disk.m_failWritesAt = arrayLba * 512;
      Layout r;
      TraceCatcher trace;
      ReadEx(disk, r, true);
      EXPECT_TRUE(trace.Has(c.seen)) << trace.Text();
    }
    // The cut fell between the two writes: the header names the good
    // entries, the old ones still lie behind it.
    const uint64_t rewritten = c.stalePrimary ? 1 : last_;
    EXPECT_EQ(reinterpret_cast<const EfiPartitionTableHeader*>(
                  ReadBytes(image_, rewritten * 512, 512).data())
                  ->PartitionEntryArrayCRC32,
              goodCrc);
    // Tries both copies directly, without the choice between them that a normal read makes.
    for (uint64_t lba : {uint64_t{1}, last_}) {
      ImageDisk disk(image_);
      disk.SetBlockSize(512);
      TestMemory mm;
      std::vector<uint8_t> header(512);
      void* array = nullptr;
      // A copy that does not check is fine here and leaves no array to free. One that checks must
      // carry the good entries' CRC, and its array belongs to the caller.
      if (FDISK::CheckGptTable(lba, header.data(), &mm, &disk, 9, &array, true) != 0) continue;
      EXPECT_EQ(
          reinterpret_cast<const EfiPartitionTableHeader*>(header.data())->PartitionEntryArrayCRC32,
          goodCrc)
          << lba;
      mm.Free(array);
    }
    // Error output is dropped inside the command because Shell joins it to the text, where
    // sgdisk's complaints about the damaged copy would break the comparison.
    EXPECT_EQ(Shell("sgdisk -p '" + image_ + "' 2>/dev/null | grep '^ *[0-9]'").out, good);
    // A new ImageDisk without the failing offset stands for the next start.
    ImageDisk again(image_);
    Layout r;
    ReadEx(again, r, true);
    ASSERT_EQ(r.status, 0u);
    std::string verify;
    EXPECT_TRUE(SgdiskClean(image_, &verify)) << verify;
    EXPECT_EQ(r.l->PartitionCount, 2u);
    ExpectSameAsSgdisk(image_, r.l.p);
  }
}

TEST_F(GptImage, RepairNeverWritesTheOtherCopyOntoPartitionSpace) {
  // The primary claims its backup lies inside partition 7.
  const uint64_t inside = 60ull << 11;  // 60 MiB
  // The helper makes the header CRC right again, so the primary is accepted and its false backup
  // position is really considered.
  ASSERT_TRUE(PatchGptHeader(
      image_, 1, [&](uint8_t*, EfiPartitionTableHeader* h) { h->AlternateLba = inside; }));
  // A recognisable pattern at the false position: a backup header written there would replace it.
  const std::vector<uint8_t> marker(512, 0x5A);
  ASSERT_TRUE(WriteBytes(image_, inside * 512, marker.data(), marker.size()));
  ImageDisk disk(image_);
  Layout r;
  TraceCatcher trace;
  ReadEx(disk, r, true);
  ASSERT_EQ(r.status, 0u);
  EXPECT_TRUE(trace.Has(" Restore  backup partition table error\n")) << trace.Text();
  // The real backup at the end of the disk is not rewritten either. The repair's failure does not
  // fail the read, which still returns the three partitions of the primary.
  EXPECT_TRUE(disk.Writes().empty());
  EXPECT_EQ(ReadBytes(image_, inside * 512, 512), marker);
  EXPECT_EQ(r.l->PartitionCount, 3u);
}

TEST_F(GptImage, BothCopiesDamagedReadAsTheMbrView) {
  const std::vector<uint8_t> zero(512, 0);
  ASSERT_TRUE(WriteBytes(image_, 512, zero.data(), 512));
  ASSERT_TRUE(WriteBytes(image_, last_ * 512, zero.data(), 512));
  ImageDisk disk(image_);
  Layout r;
  // Repair is asked for, but with neither header usable there is nothing to copy from, so the read
  // succeeds with what sector 0 says and writes nothing.
  ReadEx(disk, r, true);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.l->PartitionStyle, FDISK::PARTITION_STYLE_MBR);
  // The MBR view counts all four slots of sector 0, though sgdisk filled just the protective one.
  ASSERT_EQ(r.l->PartitionCount, 4u);
  EXPECT_EQ(r.l->Entry(0).Mbr.PartitionType, 0xEE);
  EXPECT_TRUE(disk.Writes().empty());
}

TEST_F(GptImage, EntryCountsFromTheDiskNeverSizeAnAllocation) {
  // 2^31 entries fail the 32-bit test, 2^24 entries (2 GiB of array) and
  // 8193 entries pass it but exceed what any real table needs.
  struct Case {
    uint32_t entries;
    const char* trace;
  } cases[] = {{0x80000000u, "too big to fit into 32 bit"},
               {0x01000000u, "is too big"},
               {8193u, "is too big"}};
  for (const auto& c : cases) {
    // The CRC is made right again, so it is the count and not the checksum that gets the header
    // refused. Each turn overwrites the same field, so the image need not be made anew.
    ASSERT_TRUE(PatchGptHeader(
        image_, 1, [&](uint8_t*, EfiPartitionTableHeader* h) { h->Entries = c.entries; }));
    ImageDisk disk(image_);
    Layout r;
    TraceCatcher trace;
    ReadEx(disk, r);
    ASSERT_EQ(r.status, 0u) << c.entries;
    EXPECT_TRUE(trace.Has(c.trace)) << c.entries;
    EXPECT_TRUE(trace.Has(" Not Valid primary partition table\n")) << c.entries;
    // A real array takes 128 x 128 = 16384 bytes. 8193 entries would ask for 1048704 bytes, so the
    // bound fails as soon as a claimed count reaches Malloc.
    EXPECT_LT(r.mm.Largest(), 64u * 1024) << c.entries;
    EXPECT_EQ(r.l->PartitionStyle, FDISK::PARTITION_STYLE_GPT);  // from the backup
    EXPECT_EQ(r.l->PartitionCount, 3u);
  }
}

TEST_F(GptImage, EntryArrayOutsideTheDiskMakesTheCopyInvalid) {
  // An array of 32 sectors from last_ - 10 would end at last_ + 21, although its first sectors are
  // still on the disk: the end has to be checked, not just the start.
  ASSERT_TRUE(PatchGptHeader(
      image_, 1, [&](uint8_t*, EfiPartitionTableHeader* h) { h->PartitionEntryLba = last_ - 10; }));
  ImageDisk disk(image_);
  Layout r;
  TraceCatcher trace;
  ReadEx(disk, r);
  ASSERT_EQ(r.status, 0u);
  EXPECT_TRUE(trace.Has("partition entries lie outside the disk"));
  EXPECT_EQ(r.l->PartitionCount, 3u);
}

// One edit of the primary header and the expected verdict. An empty trace means that no message is
// checked, and a null edit selects the "TWL" signature, which needs the CRC left alone. The edits
// capture nothing, so they fit a plain function pointer.
struct HeaderCase {
  const char* name;
  void (*edit)(uint8_t* block, EfiPartitionTableHeader* h);
  bool valid;
  const char* trace;
};

// The sizes come in pairs around the limits: 91 is refused and 92 accepted, 512 accepted and 513
// refused. An entry size of 136 is a multiple of 8 and fails for not being the standard size,
// while 130 fails the multiple-of-8 test. A wrong own LBA is merely reported.
const HeaderCase kHeaderCases[] = {
    {"Size91", [](uint8_t*, EfiPartitionTableHeader* h) { h->HeaderSize = 91; }, false,
     "GUID Partition Table Header size is wrong (too little)\n"},
    {"Size513", [](uint8_t*, EfiPartitionTableHeader* h) { h->HeaderSize = 513; }, false,
     "GUID Partition Table Header size is wrong (too big)\n"},
    {"Size92", [](uint8_t*, EfiPartitionTableHeader* h) { h->HeaderSize = 92; }, true, ""},
    {"Size512", [](uint8_t*, EfiPartitionTableHeader* h) { h->HeaderSize = 512; }, true, ""},
    {"EntrySize136", [](uint8_t*, EfiPartitionTableHeader* h) { h->SizeOfEntry = 136; }, false,
     "This code does not support nonstandard SizeOfPartitionEntry\n"},
    {"EntrySize130", [](uint8_t*, EfiPartitionTableHeader* h) { h->SizeOfEntry = 130; }, false,
     "Invalid SizeOfPartitionEntry - must be a multiple of 8\n"},
    {"Revision2", [](uint8_t*, EfiPartitionTableHeader* h) { h->Revision = 0x00020000; }, false,
     "GUID Partition Table: unsupported version\n"},
    {"Revision1Point5", [](uint8_t*, EfiPartitionTableHeader* h) { h->Revision = 0x00010005; },
     true, ""},
    {"Signature", [](uint8_t* b, EfiPartitionTableHeader*) { b[4] = 'X'; }, false,
     "GUID Partition Table Header signature is wrong\n"},
    {"TwlSignature", nullptr, true, ""},
    {"WrongLba", [](uint8_t*, EfiPartitionTableHeader* h) { h->Lba = 5; }, true,
     "WARNING: GUID Partition Table Header Lba is not correct. Ignore\n"},
};

class GptHeaderChecks : public GptImage, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(GptHeaderChecks, PrimaryHeaderIsAcceptedOrRefused) {
  const HeaderCase& c = GetParam();
  if (c.edit) {
    // With the CRC corrected after the edit, a refusal comes from the edited field and its
    // message, not from a checksum mismatch.
    ASSERT_TRUE(PatchGptHeader(image_, 1, c.edit));
  } else {
    // "TWL" in place of "EFI", the CRC still that of the "EFI PART" header.
    ASSERT_TRUE(PatchGptHeader(
        image_, 1, [](uint8_t* b, EfiPartitionTableHeader*) { std::memcpy(b, "TWL", 3); }, false));
  }
  ImageDisk disk(image_);
  // The table is addressed in 512-byte blocks; a direct call to CheckGptTable sets the block size
  // itself beforehand.
  disk.SetBlockSize(512);
  TestMemory mm;
  std::vector<uint8_t> header(512);
  void* array = nullptr;
  TraceCatcher trace;
  // Checks LBA 1 directly, so the intact backup cannot hide a refusal. The last argument is the
  // disk's sector count, one more than the last LBA, and the false before it asks for the dump
  // that the "GptTable at" check looks for.
  const uint32_t status =
      FDISK::CheckGptTable(1, header.data(), &mm, &disk, 9, &array, false, last_ + 1);
  EXPECT_EQ(status == 0, c.valid) << trace.Text();
  // The array is handed out exactly when the copy is valid; a refused copy must have freed
  // whatever it took, which the count of outstanding blocks confirms.
  EXPECT_EQ(array != nullptr, c.valid);
  if (!c.valid) {
    EXPECT_EQ(status, 0xA0000106u);
  }
  if (*c.trace) {
    EXPECT_TRUE(trace.Has(c.trace)) << trace.Text();
  }
  EXPECT_TRUE(trace.Has("====== GptTable at 0x1 ======\n"));
  if (array) mm.Free(array);
  EXPECT_EQ(mm.Outstanding(), 0u);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Gpt, GptHeaderChecks, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GptImage, HeaderAndArrayCrcMismatchesAreCaught) {
  // The false keeps the wrong CRC in place, which the helper would otherwise correct.
  ASSERT_TRUE(PatchGptHeader(
      image_, 1, [](uint8_t*, EfiPartitionTableHeader* h) { h->HeaderCRC32 = 1; }, false));
  ImageDisk disk(image_);
  TestMemory mm;
  std::vector<uint8_t> header(512);
  void* array = nullptr;
  TraceCatcher trace;
  EXPECT_EQ(FDISK::CheckGptTable(1, header.data(), &mm, &disk, 9, &array, true), 0xA0000106u);
  EXPECT_TRUE(trace.Has("GUID Partition Table Header CRC should be 0x"));
  EXPECT_FALSE(trace.Has("GptTable at"));  // quiet: no dump
  // An edit that does nothing, used for its side effect: the header CRC is right again, so the
  // next refusal can come from the array alone.
  ASSERT_TRUE(PatchGptHeader(image_, 1, [](uint8_t*, EfiPartitionTableHeader*) {}));
  auto entry = ReadBytes(image_, 2 * 512, 1);
  // One flipped byte in the first entry. The header holds the array's CRC and not its entries, so
  // the header itself still checks.
  entry[0] ^= 0xFF;
  ASSERT_TRUE(WriteBytes(image_, 2 * 512, entry.data(), 1));
  EXPECT_EQ(FDISK::CheckGptTable(1, header.data(), &mm, &disk, 9, &array, true), 0xA0000106u);
  EXPECT_TRUE(trace.Has("GUID Partition Entry Array CRC check failed"));
  EXPECT_EQ(mm.Outstanding(), 0u);
}

TEST_F(GptImageArrayAt4, FirstUsableBelowTheArrayEndIsCorrectedInMemoryOnly) {
  // The first usable LBA must be 4 + 32 = 36.
  ASSERT_TRUE(PatchGptHeader(image_, 1,
                             [](uint8_t*, EfiPartitionTableHeader* h) { h->FirstUsableLba = 10; }));
  // Both copies get the same value, so the correction is tested on tables that agree about it.
  ASSERT_TRUE(PatchGptHeader(image_, last_,
                             [](uint8_t*, EfiPartitionTableHeader* h) { h->FirstUsableLba = 10; }));
  const auto before = Tables();
  ImageDisk disk(image_);
  Layout r;
  TraceCatcher trace;
  ReadEx(disk, r);
  ASSERT_EQ(r.status, 0u);
  EXPECT_TRUE(trace.Has("Correct 'FirstUsableLba': must be 0x24\n")) << trace.Text();
  // The array fills LBA 4 to 35, so 36 (0x24 in the trace) is the first sector behind it. The
  // corrected value appears in the layout, while the comparison below shows the disk unchanged.
  EXPECT_EQ(r.l->Gpt.StartingUsableOffset, 36u * 512);
  EXPECT_EQ(Tables(), before);
}

TEST_F(GptImage, LastUsableBeyondTheBackupArrayIsCorrected) {
  ASSERT_TRUE(PatchGptHeader(
      image_, 1, [&](uint8_t*, EfiPartitionTableHeader* h) { h->LastUsableLba = last_; }));
  ImageDisk disk(image_);
  Layout r;
  TraceCatcher trace;
  ReadEx(disk, r);
  ASSERT_EQ(r.status, 0u);
  EXPECT_TRUE(trace.Has("Correct 'LastUsableLba'"));
  // The header claimed sector last_, the backup header itself. The usable range must end in front
  // of the backup array at last_ - 32, so its last sector becomes last_ - 33.
  EXPECT_EQ(r.l->Gpt.StartingUsableOffset + r.l->Gpt.UsableLength, (last_ - 32) * 512);
}

TEST_F(GptImage, AnEntryReachingIntoTheBackupTableIsReadAsItIs) {
  // Stretch partition 7 (slot 6) over the backup array and the disk end.
  auto array = ReadBytes(image_, 2 * 512, 16384);
  auto* slot = reinterpret_cast<FDISK::EfiPartitionEntry*>(array.data()) + 6;
  slot->EndingLBA = last_ + 100;
  ASSERT_TRUE(WriteBytes(image_, 2 * 512, array.data(), array.size()));
  // Two checksums depend on the edit: the array's CRC is set here, and the helper then renews the
  // header's. Were either wrong, the primary would be refused and the read would return the
  // backup's unstretched entry.
  ASSERT_TRUE(PatchGptHeader(image_, 1, [&](uint8_t*, EfiPartitionTableHeader* h) {
    h->PartitionEntryArrayCRC32 = FDISK::CalculateCrc32(array.data(), 16384);
  }));
  ImageDisk disk(image_);
  Layout r;
  TraceCatcher trace;
  ReadEx(disk, r);
  ASSERT_EQ(r.status, 0u);
  EXPECT_TRUE(trace.Has("PartitionEntry[6]")) << trace.Text();
  const PARTITION_INFORMATION_EX* e = ByNumber(r.l.p, 7);
  ASSERT_NE(e, nullptr);
  // Cut back, it would be written back cut on the next write.
  EXPECT_EQ(e->StartingOffset + e->PartitionLength, (last_ + 101) * 512);
}

TEST_F(GptImage, MisnumberedAndDuplicatedEntriesGoToTheLowestFreeSlots) {
  ImageDisk disk(image_);
  Layout r;
  ReadEx(disk, r);
  ASSERT_EQ(r.status, 0u);
  // Slot numbers now 1, 3, 7: give the HFS+ entry number 1 as well and the
  // NTFS entry 0; a fourth entry numbered 129 joins them.
  std::map<std::string, uint32_t> wanted;
  auto* l = r.l.p;
  // Both pointers are taken before any number changes, as ByNumber would miss them afterwards.
  PARTITION_INFORMATION_EX* hfs = const_cast<PARTITION_INFORMATION_EX*>(ByNumber(l, 3));
  PARTITION_INFORMATION_EX* ntfs = const_cast<PARTITION_INFORMATION_EX*>(ByNumber(l, 7));
  hfs->PartitionNumber = 1;
  ntfs->PartitionNumber = 0;
  // A layout with room for a fourth entry, taken from the same memory manager. It is declared
  // after r and so freed before r.mm goes.
  Owned<DRIVE_LAYOUT_INFORMATION_EX> bigger(&r.mm);
  bigger.p = static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(r.mm.Malloc(FDISK::DriveLayoutExSize(4)));
  std::memcpy(bigger.p, l, FDISK::DriveLayoutExSize(3));
  bigger->PartitionCount = 4;
  PARTITION_INFORMATION_EX& extra = bigger->Entry(3);
  // Copies the NTFS entry to get a valid type, then gives it a number above the 128 slots, a range
  // of its own (sector 204800 on, behind partition 7's end at 186367) and another identifier, by
  // which the test finds it again.
  extra = bigger->Entry(2);
  extra.PartitionNumber = 129;
  extra.StartingOffset = 100ull << 20;
  extra.PartitionLength = 4ull << 20;
  extra.Gpt.PartitionId.Data1 = 0x12345678;
  TraceCatcher trace;
  ASSERT_EQ(FDISK::WritePartitionTableEx(&disk, &r.mm, nullptr, bigger.p), 0u);
  EXPECT_TRUE(trace.Has("PartitionEntry[1].PartitionNumber is already used\n")) << trace.Text();
  EXPECT_TRUE(trace.Has("Try to insert 2 partition entry(s) in empty slots\n"));
  EXPECT_TRUE(trace.Has("Try to insert 1 duplicated partition entry(s) in empty slots\n"));

  // The misnumbered entries first (NTFS then the extra), then the duplicate.
  const auto parts = SgdiskPartitions(image_);
  std::map<std::string, uint32_t> numberOf;
  // Numbers are what the write changes, so the partitions are recognised by their unique GUIDs.
  for (const auto& p : parts) numberOf[p.unique] = p.number;
  // The first entry with number 1 keeps its slot. Numbers 0 and 129 name no slot and take the free
  // slots 2 and 3 in layout order; the HFS+ entry, whose number 1 was taken, comes last and gets
  // 4.
  EXPECT_EQ(numberOf[GuidText(bigger->Entry(0).Gpt.PartitionId)], 1u);
  EXPECT_EQ(numberOf[GuidText(ntfs->Gpt.PartitionId)], 2u);
  EXPECT_EQ(numberOf[GuidText(extra.Gpt.PartitionId)], 3u);
  EXPECT_EQ(numberOf[GuidText(hfs->Gpt.PartitionId)], 4u);
  EXPECT_TRUE(SgdiskClean(image_));
}

TEST_F(GptImage, UnwritableLayoutsAreRefusedBeforeAnythingIsWritten) {
  const auto before = Tables();
  // Each edit spoils a single rule of an otherwise writable layout. The last LBA comes as an
  // argument because a plain function pointer cannot capture it.
  struct Case {
    const char* name;
    void (*edit)(DRIVE_LAYOUT_INFORMATION_EX*, uint64_t last);
  } cases[] = {
      {"MaxPartitionCount64",
       [](DRIVE_LAYOUT_INFORMATION_EX* l, uint64_t) { l->Gpt.MaxPartitionCount = 64; }},
      {"UsableRangePastTheBackup", [](DRIVE_LAYOUT_INFORMATION_EX* l,
                                      uint64_t last) { l->Gpt.UsableLength = (last - 33) * 512; }},
      {"UsableRangeOverThePrimary",
       [](DRIVE_LAYOUT_INFORMATION_EX* l, uint64_t) { l->Gpt.StartingUsableOffset = 20 * 512; }},
      {"EntryPastTheUsableEnd",
       [](DRIVE_LAYOUT_INFORMATION_EX* l, uint64_t last) {
         // Stretches partition 7 to end with the disk's last sector, 33 sectors beyond the usable
         // end.
         l->Entry(2).PartitionLength = (last + 1) * 512 - l->Entry(2).StartingOffset;
       }},
      {"EntryShorterThanASector",
       [](DRIVE_LAYOUT_INFORMATION_EX* l, uint64_t) { l->Entry(0).PartitionLength = 100; }},
      {"EntriesOverlap",
       [](DRIVE_LAYOUT_INFORMATION_EX* l, uint64_t) {
         // The second entry starts one sector into the first, so nearly all of the first is
         // covered twice.
         l->Entry(1).StartingOffset = l->Entry(0).StartingOffset + 512;
       }},
      {"EntryPastTheUsableEndUnderItsOwnNumber",
       [](DRIVE_LAYOUT_INFORMATION_EX* l, uint64_t) {
         // 100 MiB are 204800 sectors, so partition 7 would start at 309248, beyond the disk's
         // 262144 sectors, while its number stays valid.
         l->Entry(2).StartingOffset = l->Entry(2).StartingOffset + 100ull * 1024 * 1024;
       }},
  };
  for (const auto& c : cases) {
    ImageDisk disk(image_);
    Layout r;
    ReadEx(disk, r);
    ASSERT_EQ(r.status, 0u);
    c.edit(r.l.p, last_);
    // Empties the record after the read, so that what is found below belongs to the refused write.
    disk.ClearWrites();
    EXPECT_EQ(FDISK::WritePartitionTableEx(&disk, &r.mm, nullptr, r.l.p),
              FDISK::FDISK_E_INVALID_PARAMETER)
        << c.name;
    EXPECT_TRUE(disk.Writes().empty()) << c.name;
  }
  EXPECT_EQ(Tables(), before);
}

TEST_F(GptImage, AFailedWriteLeavesOneCompleteTable) {
  ImageDisk disk(image_);
  Layout r;
  ReadEx(disk, r);
  ASSERT_EQ(r.status, 0u);
  PARTITION_INFORMATION_EX* hfs = const_cast<PARTITION_INFORMATION_EX*>(ByNumber(r.l.p, 3));
  const uint64_t oldLength = hfs->PartitionLength;
  hfs->PartitionLength = oldLength - (4u << 20);

  // Byte 2560 lies within the primary's single transfer, which ImageDisk refuses whole. The write
  // must then stop: the old primary and the old backup both remain.
  disk.m_failWritesAt = 512 * 5;  // inside the primary array
  EXPECT_NE(FDISK::WritePartitionTableEx(&disk, &r.mm, nullptr, r.l.p), 0u);
  {
    ImageDisk again(image_);
    Layout now;
    ReadEx(again, now);
    EXPECT_EQ(ByNumber(now.l.p, 3)->PartitionLength, oldLength);
  }
  // Replaces the first failing offset, so the primary now gets through and the backup's transfer
  // fails. The caller sees an error although the new table is already in the primary, which is
  // what the next read finds.
  disk.m_failWritesAt = (last_ - 1) * 512;  // inside the backup array
  EXPECT_NE(FDISK::WritePartitionTableEx(&disk, &r.mm, nullptr, r.l.p), 0u);
  ImageDisk again(image_);
  Layout now;
  ReadEx(again, now);
  EXPECT_EQ(ByNumber(now.l.p, 3)->PartitionLength, oldLength - (4u << 20));
  // The backup copy is still the old table, whole.
  again.SetBlockSize(512);
  std::vector<uint8_t> header(512);
  void* array = nullptr;
  // Reads the backup by itself, since a normal read would answer from the new primary.
  ASSERT_EQ(FDISK::CheckGptTable(last_, header.data(), &now.mm, &again, 9, &array, true), 0u);
  // Slot 2 holds partition 3, the one that was shortened.
  const auto* slot = static_cast<const FDISK::EfiPartitionEntry*>(array) + 2;
  EXPECT_EQ((slot->EndingLBA - slot->StartingLBA + 1) * 512, oldLength);
  now.mm.Free(array);
}

TEST_F(GptImage, ExtentsAreTheTablesOfBothCopies) {
  ImageDisk disk(image_);
  TestMemory mm;
  // Room for eight bytes in front and four extents of 16 bytes each; the capacity passed below
  // must match, as it is all the callee learns about the buffer.
  std::vector<uint8_t> buffer(8 + 16 * 4);
  auto* extents = reinterpret_cast<FDISK::FDISK_EXTENTS*>(buffer.data());
  ASSERT_EQ(FDISK::DlGetFdiskExtents(nullptr, nullptr, 9, &disk, &mm, extents, 4), 0u);
  ASSERT_EQ(extents->Count, 2u);
  EXPECT_EQ(extents->Extent(0).Start, 0u);
  // The first extent starts at sector 0 and so includes the protective MBR: 1 + 1 + 32 sectors.
  // The second has no such sector and is 33 long.
  EXPECT_EQ(extents->Extent(0).Length, 34u * 512);
  EXPECT_EQ(extents->Extent(1).Start, (last_ - 32) * 512);
  EXPECT_EQ(extents->Extent(1).Length, 33u * 512);
  EXPECT_EQ(mm.Outstanding(), 0u);
}

TEST(GptProtective, OnlyAProperProtectiveEntryMakesAGptDisk) {
  if (!HaveTool("sgdisk")) VX_MISSING() << "sgdisk missing";
  TempDir dir;
  const std::string image = dir.File("p.img");
  ASSERT_TRUE(SgdiskImage(image, 64ull << 20, {"-o -n 1:2048:+8M -t 1:0700"}));
  // Each case changes one byte of the protective entry: offset 4 is the type, 0 the boot flag and
  // 8 the low byte of the start LBA. The first writes back the value already there, as a control.
  struct Case {
    const char* name;
    uint32_t offset;  // within slot 0
    uint8_t value;
    uint32_t style;
  } cases[] = {{"AsWritten", 4, 0xEE, FDISK::PARTITION_STYLE_GPT},
               {"Bootable", 0, 0x80, FDISK::PARTITION_STYLE_MBR},
               {"StartsAtLba2", 8, 2, FDISK::PARTITION_STYLE_MBR}};
  const auto original = ReadBytes(image, 0, 512);
  for (const auto& c : cases) {
    // Starts from the original sector, so the changes do not add up. Sector 0 is covered by no GPT
    // checksum: both GPT copies stay valid, and the protective entry alone decides the style.
    auto s = original;
    s[446 + c.offset] = c.value;
    ASSERT_TRUE(WriteBytes(image, 0, s.data(), 512));
    ImageDisk disk(image);
    Layout r;
    ReadEx(disk, r);
    ASSERT_EQ(r.status, 0u) << c.name;
    EXPECT_EQ(r.l->PartitionStyle, c.style) << c.name;
  }
  // One more used entry beside a proper protective one: a mixed layout.
  auto s = original;
  // Fills the second slot with type 7, start 2048 and 16384 sectors, the same 8 MiB that GPT
  // partition 1 covers. The disk still counts as GPT, and the trace mentions the mixture.
  s[446 + 16 + 4] = 0x07;
  le::put<uint32_t>(s.data() + 446 + 16 + 8, 2048);
  le::put<uint32_t>(s.data() + 446 + 16 + 12, 16384);
  ASSERT_TRUE(WriteBytes(image, 0, s.data(), 512));
  ImageDisk disk(image);
  Layout r;
  TraceCatcher trace;
  ReadEx(disk, r);
  EXPECT_EQ(r.l->PartitionStyle, FDISK::PARTITION_STYLE_GPT);
  EXPECT_TRUE(trace.Has("Gpt + Mbr mixed layout:\n"));
}

// Empty disks formatted as GPT: the reserved partition by disk size.
struct FormatCase {
  const char* name;
  uint64_t bytes;
  uint64_t reserved;
};

// A disk of exactly 16 GiB still gets the smallest size; 17 GiB doubles it and 33 GiB doubles it
// again.
const FormatCase kFormatCases[] = {
    {"Disk16GiB", 16ull << 30, 32ull << 20},
    {"Disk17GiB", 17ull << 30, 64ull << 20},
    {"Disk33GiB", 33ull << 30, 128ull << 20},
};

class GptFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(GptFormat, ReservedPartitionSizeFollowsTheDiskAndSgdiskIsHappy) {
  if (!HaveTool("sgdisk")) VX_MISSING() << "sgdisk missing";
  TempDir dir;
  const std::string image = dir.File("f.img");
  // The image is sparse, so even 33 GiB take hardly any space.
  ASSERT_TRUE(MakeImage(image, GetParam().bytes));
  ImageDisk disk(image);
  TestMemory mm;
  ASSERT_EQ(FDISK::FormatGptBasicDiskInt(&disk, &mm, nullptr), 0u);
  EXPECT_EQ(mm.Outstanding(), 0u);
  std::string verify;
  EXPECT_TRUE(SgdiskClean(image, &verify)) << verify;
  const auto parts = SgdiskPartitions(image);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].number, 1u);
  EXPECT_EQ(parts[0].type, GuidText(GptType::MsReserved));
  EXPECT_EQ(parts[0].name, "Microsoft reserved partition");
  EXPECT_EQ(parts[0].first, 34u);
  // For the 16 GiB disk this is 34 to 65569, which is 65536 sectors or 32 MiB.
  EXPECT_EQ((parts[0].last - parts[0].first + 1) * 512, GetParam().reserved);
  // The protective entry claims 0xFFFFFFFF sectors whatever the disk's size.
  const auto s = ReadBytes(image, 446, 16);
  EXPECT_EQ(s[4], 0xEE);
  EXPECT_EQ(le::u32(s.data() + 8), 1u);
  EXPECT_EQ(le::u32(s.data() + 12), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Gpt, GptFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GptFormatOverMbr, ADiskWithLogicalPartitionsBecomesACleanGptDisk) {
  if (!HaveTool("sgdisk") || !HaveTool("sfdisk")) VX_MISSING() << "tools missing";
  TempDir dir;
  const std::string image = dir.File("m.img");
  ASSERT_TRUE(MakeImage(image, 64ull << 20));
  // The last two partitions lie inside the extended one (10240 to 75775) and become logicals, so
  // the old layout has boot records beyond sector 0 as well.
  ASSERT_EQ(Shell("printf 'label: dos\\nstart=2048, size=8192, type=83\\n"
                  "start=10240, size=65536, type=5\\nstart=12288, size=8192, type=83\\n"
                  "start=22528, size=8192, type=7\\n' | sfdisk --no-reread --no-tell-kernel '" +
                  image + "'")
                .status,
            0);
  ImageDisk disk(image);
  TestMemory mm;
  ASSERT_EQ(FDISK::FormatGptBasicDiskInt(&disk, &mm, nullptr), 0u);
  std::string verify;
  EXPECT_TRUE(SgdiskClean(image, &verify)) << verify;
  // Just the new reserved partition is left; none of the four old ones is carried over.
  EXPECT_EQ(SgdiskPartitions(image).size(), 1u);
  EXPECT_EQ(mm.Outstanding(), 0u);
}

TEST(GptFormat4k, ArraysTakeFourBlocksAndTheFirstUsableLbaIsSix) {
  if (!HaveTool("sgdisk")) VX_MISSING() << "sgdisk missing";
  TempDir dir;
  const std::string image = dir.File("f4k.img");
  ASSERT_TRUE(MakeImage(image, 64ull << 20));
  ImageDisk disk(image, 4096);
  TestMemory mm;
  ASSERT_EQ(FDISK::FormatGptBasicDiskInt(&disk, &mm, nullptr), 0u);
  // 16383. The array's 16384 bytes fill four blocks here, so the backup array takes 16379 to 16382
  // and the last usable block is 16378; in front, the array takes 2 to 5 and leaves 6 as the first
  // usable one.
  const uint64_t lastLba = (64ull << 20) / 4096 - 1;
  // The backup copy: its array four blocks before the last one.
  const auto backup = ReadBytes(image, lastLba * 4096, 92);
  const auto* h = reinterpret_cast<const EfiPartitionTableHeader*>(backup.data());
  EXPECT_EQ(0, std::memcmp(h->Signature, "EFI PART", 8));
  EXPECT_EQ(h->PartitionEntryLba, lastLba - 4);
  EXPECT_EQ(h->FirstUsableLba, 6u);
  EXPECT_EQ(h->LastUsableLba, lastLba - 5);
  Layout r;
  ReadEx(disk, r);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.l->Gpt.StartingUsableOffset, 6u * 4096);
  ASSERT_EQ(r.l->PartitionCount, 1u);
  EXPECT_EQ(r.l->Entry(0).StartingOffset, 6u * 4096);
  EXPECT_EQ(r.l->Entry(0).PartitionLength, 32ull << 20);

  // sgdisk assumes 512-byte sectors for a plain image file and would look for the header at the
  // wrong place, so it needs a device that reports 4096. The checks above need no device and have
  // run by now.
  Loop4k loop(image);
  if (loop.dev().empty()) VX_MISSING() << "no loop device with 4096-byte sectors";
  const std::string print = Shell("sgdisk -p " + loop.dev()).out;
  EXPECT_NE(print.find("Sector size (logical/physical): 4096"), std::string::npos) << print;
  EXPECT_NE(print.find("First usable sector is 6,"), std::string::npos) << print;
  EXPECT_NE(print.find("Main partition table begins at sector 2 and ends at sector 5"),
            std::string::npos)
      << print;
  const std::string verify = Shell("sgdisk -v " + loop.dev()).out;
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
}

TEST(GptCrc, MatchesZlibAndTheCheckValue) {
  const char* check = "123456789";
  // The published check value of the common CRC-32, followed by the empty input, which must give
  // 0.
  EXPECT_EQ(FDISK::CalculateCrc32(check, 9), 0xCBF43926u);
  EXPECT_EQ(FDISK::CalculateCrc32(check, 0), 0u);
  // Lengths around the eight-byte steps, against Python's zlib.
  std::string data;
  // 37 bytes reach every remainder of eight several times. They are all lower-case letters, so the
  // text can go into the shell command unquoted.
  for (int i = 0; i < 37; ++i) data += static_cast<char>('a' + (i * 7) % 26);
  // The line breaks inside the Python text are needed, since a for statement cannot follow a
  // semicolon.
  std::string cmd =
      "python3 -c \"import zlib,sys\nd=sys.argv[1].encode()\nfor n in range(len(d)+1): "
      "print(zlib.crc32(d[:n]))\" " +
      data;
  const RunResult r = Shell(cmd);
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  for (uint32_t n = 0; n <= data.size(); ++n) {
    unsigned long expected = 0;
    // If the output ran short, expected would become 0 and the comparison would fail.
    lines >> expected;
    EXPECT_EQ(FDISK::CalculateCrc32(data.data(), n), expected) << n;
  }
}

}  // namespace

}  // namespace gptdisk_test
