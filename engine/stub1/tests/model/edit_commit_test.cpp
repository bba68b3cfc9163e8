// SPDX-License-Identifier: GPL-2.0-or-later
// Layout editing end to end: partitions created, deleted and moved between
// the primary and the logical area in the model, committed, and judged by
// sfdisk, sgdisk and fdisk on the images. The disks are made by today's
// sfdisk and sgdisk (1 MiB alignment).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/enginestate.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "testsupport/filerange.h"
#include "testsupport/needs.h"

namespace edit_commit_test {

namespace {

using vxcommit::CommitTest;
using vxcommit::Dump;
using vxcommit::SfdiskClean;
using vxcommit::SgdiskClean;
using vxscan::Sh;

// 64 MiB: a primary, an extended partition with three logicals, free
// room after it and a FAT16 primary that starts one track into a cylinder
// of the 1 MiB geometry, so that it can become logical where it lies.
constexpr char kMbrLayout[] =
    "label: dos\\nlabel-id: 0x5eed0019\\n"
    "start=2048, size=8192, type=7\\n"
    "start=24576, size=86016, type=5\\n"
    "start=26624, size=8192, type=7\\n"
    "start=45056, size=8192, type=83\\n"
    "start=69632, size=8192, type=c\\n"
    "start=120832, size=6144, type=6\\n";
// These repeat the last line of kMbrLayout, so a change to one needs the other. The partition
// covers sectors 120832 to 126975, behind the extended partition, which ends at 24576 + 86016 - 1
// = 110591.
constexpr uint64_t kFatStart = 120832, kFatSize = 6144;

// Adds to the commit fixture the common MBR image, lookups in the scanned model and the sfdisk
// verdict. The tests share one order: make the image, scan it, edit the model, call Finish(), then
// judge the image with outside tools.
class EditCommit : public CommitTest {
 protected:
  // The doubled backslashes in kMbrLayout reach the shell as \n, and its printf turns them into
  // line breaks for sfdisk. Failures are reported with EXPECT, so the path is returned even when a
  // tool failed.
  std::string MbrImage(const std::string& name) {
    std::string image = Image(name, 64ull << 20);
    int st = 0;
    std::string out = Sh("printf '" + std::string(kMbrLayout) +
                             "' | sfdisk --no-reread --no-tell-kernel '" + image + "'",
                         &st);
    EXPECT_EQ(st, 0) << out;
    // Without mkfs.fat the partition stays unformatted, which the tests that look at the table
    // alone can bear.
    if (vxscan::Have("mkfs.fat")) {
      // mkfs.fat takes its size in blocks of 1024 bytes, hence kFatSize / 2 = 3072, while --offset
      // counts sectors. One sector per cluster keeps the 3 MiB volume above the 4085 clusters that
      // FAT16 needs.
      out = Sh("mkfs.fat -F 16 -s 1 -h " + std::to_string(kFatStart) + " --offset " +
                   std::to_string(kFatStart) + " '" + image + "' " + std::to_string(kFatSize / 2),
               &st);
      EXPECT_EQ(st, 0) << out;
    }
    return image;
  }

  // Collects the used partitions of the chain in the order the model walks them, skipping free
  // blocks. The result is empty when there is no disk or no extended partition. It is a snapshot,
  // so it has to be fetched again after an edit to see the new chain.
  std::vector<CPartition*> Logicals() {
    std::vector<CPartition*> out;
    CExtendedPartition* ext = Disk(0) ? Disk(0)->GetExtended() : nullptr;
    for (CPartition* p = ext ? ext->GetFirstNotFreePartition() : nullptr; p;
         p = ext->GetNextNotFreePartition(p))
      out.push_back(p);
    return out;
  }

  // Any sector inside the block will do, not just its first. Null means that the sector belongs to
  // a used partition or that the model has nothing there, so callers assert on the result before
  // they use it.
  static CPartition* FreeBlockAt(CDisk* disk, uint64_t sector) {
    CPartition* p = disk->GetPartByAddress(sector);
    return p && p->IsFreeSpace() ? p : nullptr;
  }

  // "start+size:type" of every sfdisk line, numbers included.
  static std::string Table(const std::string& image) { return Dump(image); }

  // The dump in the message is run on failure alone, because gtest evaluates the streamed part
  // only then.
  void ExpectSfdiskClean(const std::string& image) {
    std::string text;
    EXPECT_TRUE(SfdiskClean(image, &text)) << text << "\n" << Sh("sfdisk -d '" + image + "'");
  }
};

TEST_F(EditCommit, CreateAndDeletePrimariesAndLogicals) {
  const std::string image = MbrImage("mbr.img");
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);

  // A logical partition leaves the middle of the chain; another is made
  // in the hole, and a primary in the room before the extended partition.
  auto logicals = Logicals();
  ASSERT_EQ(logicals.size(), 3u);
  ASSERT_EQ(disk->DeletePartition(logicals[1], DeleteOptions{}), JRV_OK);
  // Sector 50000 lay inside the deleted partition (45056 to 53247), so the block found here must
  // contain the freed room. It has to be looked up after the deletion.
  CPartition* hole = FreeBlockAt(disk, 50000);
  ASSERT_NE(hole, nullptr);
  EXPECT_FALSE(hole->IsPrimary());
  CPartition* logical = nullptr;
  ASSERT_EQ(disk->CreatePartition(0x83, 0, 4096, hole, &logical,
                                  PartitionPlacement{.correctEnd = true, .atBlockStart = true}),
            JRV_OK);
  ASSERT_NE(logical, nullptr);
  EXPECT_FALSE(logical->IsPrimary());
  // Sector 16384 lies in the gap from 10240 to 24575, between the first primary and the extended
  // partition, so the new partition must come out as a primary.
  CPartition* room = FreeBlockAt(disk, 16384);
  ASSERT_NE(room, nullptr);
  CPartition* primary = nullptr;
  ASSERT_EQ(disk->CreatePartition(0x07, 0, 4096, room, &primary,
                                  PartitionPlacement{.correctEnd = true, .atBlockStart = true}),
            JRV_OK);
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(primary->IsPrimary());
  ASSERT_EQ(CTableCommit(*disk).Commit(), JRV_OK);
  // The positions come from the model because CreatePartition chooses them. They are copied before
  // Finish(), and the checks after it work with plain numbers and no longer touch the model.
  const uint64_t logicalStart = logical->GetStart();
  const uint64_t primaryStart = primary->GetStart(), primarySize = primary->GetSize();
  Finish();

  ExpectSfdiskClean(image);
  const auto parts = vxscan::SfdiskDump(image);
  // Seven entries: the old primary, the new one, the extended partition and the FAT primary fill
  // the four slots, and two old logicals plus the new one make three.
  ASSERT_EQ(parts.size(), 7u) << Table(image);
  int logicalsSeen = 0, primaries = 0;
  bool newLogical = false, newPrimary = false;
  for (const auto& p : parts) {
    (p.number >= 5 ? logicalsSeen : primaries)++;
    // In a DOS table sfdisk numbers logical partitions from 5 on, whatever slots are in use, so
    // the number alone tells the two kinds apart.
    if (p.number >= 5 && p.start == logicalStart && p.type == "83") newLogical = true;
    if (p.number <= 4 && p.start == primaryStart && p.size == primarySize) newPrimary = true;
    // Holds for the new logical too: it is placed at the start of a hole that opens behind the
    // first logical, which ends at 34815, and so lies well before 45056.
    EXPECT_NE(p.start, 45056u) << "the deleted logical partition is gone";
  }
  EXPECT_EQ(primaries, 4);
  EXPECT_EQ(logicalsSeen, 3);
  EXPECT_TRUE(newLogical) << Table(image);
  EXPECT_TRUE(newPrimary) << Table(image);
}

TEST_F(EditCommit, TheFirstLogicalBecomesPrimaryAndTheChainShrinks) {
  const std::string image = MbrImage("toprimary.img");
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  // The pointers are taken once and used on after the conversion, since the same object is
  // expected to change from logical to primary.
  auto logicals = Logicals();
  ASSERT_EQ(logicals.size(), 3u);
  // The middle one cannot leave the chain.
  EXPECT_EQ(disk->MakePartitionPrimary(logicals[1]), JRV_E_INCOMPATIBLE_DATA);
  // The layout uses three of the four slots, so one is free for the new primary. Success here also
  // shows that the refused call before it left the chain usable.
  ASSERT_EQ(disk->MakePartitionPrimary(logicals[0]), JRV_OK);
  EXPECT_TRUE(logicals[0]->IsPrimary());
  EXPECT_EQ(disk->GetLogicalNumber(), 2u);
  // The extended partition has to give up its front, as a primary may not lie inside it.
  EXPECT_GT(disk->GetExtended()->GetStart(), logicals[0]->GetEnd());
  // No commit may still be held back here. The test calls no CTableCommit itself, yet the image is
  // expected to show the change after Finish().
  EXPECT_EQ(disk->GetCommitHoldCount(), 0);
  Finish();

  ExpectSfdiskClean(image);
  // Stays false when no entry starts at 26624, so a partition lost in the conversion fails the
  // test as well.
  bool asPrimary = false;
  for (const auto& p : vxscan::SfdiskDump(image)) {
    if (p.start == 26624) {
      asPrimary = p.number <= 4;
      EXPECT_EQ(p.size, 8192u);
      EXPECT_EQ(p.type, "7");
    }
    if (p.type == "5") {
      // 26624 + 8191 = 34815 is the last sector of the new primary; the extended partition must
      // begin behind it.
      EXPECT_GT(p.start, 26624u + 8191);
    }
  }
  EXPECT_TRUE(asPrimary) << Table(image);
}

TEST_F(EditCommit, ThePrimaryAfterTheChainBecomesLogicalWhereItLies) {
  if (!vxscan::Have("fsck.fat")) VX_MISSING() << "dosfstools missing";
  const std::string image = MbrImage("tological.img");
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  CPartition* fat = disk->GetPartByStart(kFatStart);
  ASSERT_NE(fat, nullptr);
  ASSERT_TRUE(fat->IsPrimary());
  // Where it lies is where a logical partition of this geometry may start.
  ASSERT_EQ(disk->CorrectLogicalStart(disk->GetCylinderStart(kFatStart)), kFatStart)
      << "cylinder " << disk->GetCylinderSize() << " track " << disk->GetTrackSize();
  // Read before the conversion: the primary gives its slot back and a logical partition takes
  // none, so the count must fall by exactly one.
  const uint8_t slots = disk->GetUsedSlots();
  ASSERT_EQ(disk->MakePartitionLogical(fat, 0), JRV_OK);
  EXPECT_FALSE(fat->IsPrimary());
  EXPECT_EQ(fat->GetStart(), kFatStart);
  EXPECT_EQ(fat->GetSize(), kFatSize);
  EXPECT_EQ(disk->GetUsedSlots(), slots - 1);
  // A lower bound, since the extended partition must reach at least sector 126975 but may end
  // later. The widening test below demands the exact end.
  EXPECT_GE(disk->GetExtended()->GetEnd(), kFatStart + kFatSize - 1);
  Finish();

  ExpectSfdiskClean(image);
  bool asLogical = false;
  for (const auto& p : vxscan::SfdiskDump(image))
    if (p.start == kFatStart) asLogical = p.number >= 5 && p.size == kFatSize && p.type == "6";
  EXPECT_TRUE(asLogical) << Table(image);
  // fsck.fat expects the volume at the start of its file, so the partition is cut out first.
  // Sectors become bytes: offset 120832 * 512 = 61865984, length 6144 * 512 = 3 MiB. With -n the
  // check changes nothing.
  const std::string part = image + ".fat";
  ASSERT_TRUE(vxtest::ExtractRange(image, kFatStart * 512, kFatSize * 512, part));
  int st = 0;
  const std::string out = Sh("fsck.fat -n '" + part + "'", &st);
  EXPECT_EQ(st, 0) << out;
}

// The form that widens the chain to a primary right behind it that does
// not start on a cylinder: the chain's last logical partition ends before
// that cylinder already, so nothing is resized.
TEST_F(EditCommit, APrimaryBehindTheChainJoinsItByWideningTheChain) {
  const std::string image = MbrImage("widen.img");
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  CPartition* fat = disk->GetPartByStart(kFatStart);
  ASSERT_NE(fat, nullptr);
  // Guards the case this test is about: on a cylinder boundary the partition would not exercise
  // this form.
  ASSERT_NE(disk->GetCylinderStart(kFatStart), kFatStart);
  // back() needs a chain that is not empty, which the layout's three logicals provide. Start and
  // size are copied so that the checks below compare with the values from before the widening.
  CPartition* last = Logicals().back();
  const uint64_t lastStart = last->GetStart(), lastSize = last->GetSize();
  ASSERT_EQ(disk->MakePartitionLogical2(fat), JRV_OK);
  EXPECT_FALSE(fat->IsPrimary());
  // The end moves from 110591 to 126975, exactly the last sector of the joined partition.
  EXPECT_EQ(disk->GetExtended()->GetEnd(), kFatStart + kFatSize - 1);
  EXPECT_EQ(last->GetStart(), lastStart);
  EXPECT_EQ(last->GetSize(), lastSize);
  EXPECT_EQ(disk->MakePartitionLogical2(fat), JRV_OK) << "no longer primary: nothing to do";
  ASSERT_EQ(CTableCommit(*disk).Commit(), JRV_OK);
  Finish();
  ExpectSfdiskClean(image);
  bool asLogical = false;
  for (const auto& p : vxscan::SfdiskDump(image))
    if (p.start == kFatStart) asLogical = p.number >= 5 && p.size == kFatSize;
  EXPECT_TRUE(asLogical) << Table(image);
}

TEST_F(EditCommit, TheExtendedPartitionIsDeletedAndMadeAgain) {
  const std::string image = MbrImage("ext.img");
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  // The three logicals are still inside; they must vanish with their container, which the check
  // for numbers above 4 confirms on the image.
  ASSERT_EQ(disk->DeleteExtended(), JRV_OK);
  EXPECT_EQ(disk->GetExtended(), nullptr);
  ASSERT_EQ(CTableCommit(*disk).Commit(), JRV_OK);
  Finish();
  ExpectSfdiskClean(image);
  for (const auto& p : vxscan::SfdiskDump(image)) {
    EXPECT_LE(p.number, 4) << Table(image);
    EXPECT_NE(p.type, "5");
  }

  ScanForWriting({image});
  // The new scan reads the image as committed, so the disk is fetched again instead of using the
  // pointer from the first scan.
  disk = Disk(0);
  ASSERT_EQ(disk->CreateExtended(24576, 86016), JRV_OK);
  CExtendedPartition* ext = disk->GetExtended();
  ASSERT_NE(ext, nullptr);
  CPartition* inside = nullptr;
  // Walks with GetFirstPartition and GetNextPartition, which include free blocks, unlike the pair
  // used in Logicals(). The loop ends at the first free block.
  for (CPartition* p = ext->GetFirstPartition(); p && !inside; p = ext->GetNextPartition(p))
    if (p->IsFreeSpace()) inside = p;
  ASSERT_NE(inside, nullptr);
  CPartition* logical = nullptr;
  ASSERT_EQ(disk->CreatePartition(0x83, 0, 8192, inside, &logical,
                                  PartitionPlacement{.correctEnd = true, .atBlockStart = true}),
            JRV_OK);
  ASSERT_EQ(CTableCommit(*disk).Commit(), JRV_OK);
  const uint64_t extStart = ext->GetStart(), extEnd = ext->GetEnd();
  Finish();
  ExpectSfdiskClean(image);
  bool sawExtended = false, sawLogical = false;
  for (const auto& p : vxscan::SfdiskDump(image)) {
    // Both 5 and f mark an extended partition, and CreateExtended is not told which to use, so
    // either is accepted.
    if (p.type == "5" || p.type == "f") {
      sawExtended = true;
      EXPECT_EQ(p.start, extStart);
      // GetEnd() is the last sector itself, not the one behind it, hence the - 1.
      EXPECT_EQ(p.start + p.size - 1, extEnd);
    }
    if (p.number == 5 && p.type == "83") sawLogical = true;
  }
  EXPECT_TRUE(sawExtended) << Table(image);
  EXPECT_TRUE(sawLogical) << Table(image);
}

TEST_F(EditCommit, GptPartitionsCreatedAndDeletedAsSgdiskReadsThem) {
  const std::string image = Image("gpt.img", 64ull << 20);
  int st = 0;
  std::string out =
      Sh("sgdisk -n 1:2048:34815 -t 1:0700 -c 1:First -n 2:34816:69631 -t 2:8300 '" + image + "'",
         &st);
  ASSERT_EQ(st, 0) << out;
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  ASSERT_TRUE(disk->IsGPT());
  // The second partition ends at 69631, so sector 80000 lies in the free room behind it.
  CPartition* room = FreeBlockAt(disk, 80000);
  ASSERT_NE(room, nullptr);
  CPartition* a = nullptr;
  CPartition* b = nullptr;
  ASSERT_EQ(disk->CreatePartition(0x07, 0, 16384, room, &a,
                                  PartitionPlacement{.correctEnd = true, .atBlockStart = true}),
            JRV_OK);
  // The first creation used up part of the old block, so the rest is looked up anew, a little
  // behind the end of a.
  room = FreeBlockAt(disk, a->GetEnd() + 4096);
  ASSERT_NE(room, nullptr);
  ASSERT_EQ(disk->CreatePartition(0x07, 0, 8192, room, &b,
                                  PartitionPlacement{.correctEnd = true, .atBlockStart = true}),
            JRV_OK);
  CPartition* second = disk->GetPartByStart(34816);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(disk->DeletePartition(second, DeleteOptions{}), JRV_OK);
  ASSERT_EQ(CTableCommit(*disk).Commit(), JRV_OK);
  const uint64_t aStart = a->GetStart(), bStart = b->GetStart();
  Finish();

  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
  out = Sh("sgdisk -p '" + image + "'");
  // The spaces around the number keep it from matching inside a longer one. The first partition
  // ends at 34815, so its line does not match either.
  EXPECT_EQ(out.find(" 34816 "), std::string::npos) << out;
  std::vector<std::string> guids;
  // Three partitions remain and are expected under numbers 1 to 3. A new one listed as 4 would be
  // missed here and fail the count of two below.
  for (int n = 1; n <= 3; ++n) {
    const std::string first = vxscan::SgdiskInfo(image, n, "First sector");
    // An empty answer means no such entry; std::stoull would throw on it. On a real answer it
    // reads the leading digits and ignores text after them.
    if (first.empty()) continue;
    if (std::stoull(first) != aStart && std::stoull(first) != bStart) continue;
    EXPECT_EQ(vxscan::SgdiskInfo(image, n, "Partition GUID code"),
              "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(vxscan::SgdiskInfo(image, n, "Partition name"), "Basic data partition");
    guids.push_back(vxscan::SgdiskInfo(image, n, "Partition unique GUID"));
  }
  ASSERT_EQ(guids.size(), 2u) << Sh("sgdisk -p '" + image + "'");
  EXPECT_NE(guids[0], guids[1]);
  for (const auto& g : guids) EXPECT_NE(g, "00000000-0000-0000-0000-000000000000");
  // The untouched partition must keep its number and name through the rewrite of the table.
  EXPECT_EQ(vxscan::SgdiskInfo(image, 1, "Partition name"), "First");
}

// The demo disk's hybrid MBR mirrors the Mac and the Windows partitions;
// deleting the Windows partition takes it out of both tables.
TEST_F(EditCommit, DeletingAMirroredPartitionUpdatesTheHybridMbr) {
  if (!vxscan::Have("mkfs.fat") || !vxscan::Have("mkntfs")) VX_MISSING() << "tools missing";
  const std::string image = DemoImage();
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  ASSERT_TRUE(disk->IsRetained());
  CPartition* win = disk->GetPartByStart(vxscan::kDemoWin);
  ASSERT_NE(win, nullptr);
  ASSERT_EQ(disk->DeletePartition(win, DeleteOptions{}), JRV_OK);
  // Taking out one mirrored partition must not cost the disk its hybrid MBR, as the Mac partition
  // is still mirrored.
  EXPECT_TRUE(disk->IsRetained());
  ASSERT_EQ(CTableCommit(*disk).Commit(), JRV_OK);
  Finish();

  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
  // With -t dos fdisk reads the MBR although a GPT is present; otherwise the mirrored entries
  // would not be listed.
  const std::string dos = Sh("fdisk -t dos -l '" + image + "'");
  // Type ee is the entry that protects the GPT, and it has to survive beside the Mac entry.
  EXPECT_NE(dos.find(" ee "), std::string::npos) << dos;
  EXPECT_NE(dos.find(std::to_string(vxscan::kDemoMac)), std::string::npos) << dos;
  EXPECT_EQ(dos.find(std::to_string(vxscan::kDemoWin)), std::string::npos) << dos;
  EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "First sector"), "");
}

// Questions of a simulated deletion: the text of each and the answer.
std::vector<std::string> g_texts;
// Set by the test before each question; 0 refuses and 1 agrees. It is a global because the
// callback is a plain function without a context of its own.
int32_t g_answer = 1;

int32_t AnswerText(uint32_t code, void* data) {
  if (code != 273) return 1;  // the warning that comes first
  // For this code, data points to a pointer to the text. The text is copied into a string, so the
  // list does not depend on the caller's buffer.
  g_texts.push_back(*static_cast<const char* const*>(data));
  return g_answer;
}

// A BitLocker volume is never deleted unasked: the simulation refuses it
// without the question and asks with it; a refusal keeps it.
TEST_F(EditCommit, ABitlockerVolumeIsDeletedOnlyAfterTheQuestion) {
  const std::string image = MbrImage("fve.img");
  // The BitLocker signature in the first logical partition's boot sector.
  Sh("printf -- '-FVE-FS-' | dd of='" + image + "' bs=1 seek=" + std::to_string(26624 * 512 + 3) +
     " conv=notrunc status=none");
  ScanForWriting({image});
  // With writing off the deletions stay in the model, so this test judges them by Logicals() and
  // runs no sfdisk check.
  CBaseObj::m_writeEnable = 0;
  // Swaps the question handler for the length of the test. The destructor puts the old one back
  // even when an ASSERT leaves the function early. The member is initialised before the
  // constructor body runs, so it holds the old handler.
  struct Answering {
    CRITANS_PROC saved = CritAns;
    Answering() { CritAns = AnswerText; }
    ~Answering() { CritAns = saved; }
  } answering;
  g_texts.clear();
  // The front of the chain is the partition at 26624, whose boot sector got the signature.
  CPartition* fve = Logicals().front();
  ASSERT_TRUE(fve->IsProtectedByBitlocker());
  // The order of the three attempts matters: the first two must leave the partition in place, so
  // that fve can be used for the one that succeeds.
  EXPECT_EQ(Disk(0)->DeletePartition(fve, DeleteOptions{}), JRV_E_BITLOCKER_DELETE);
  EXPECT_TRUE(g_texts.empty());
  g_answer = 0;
  EXPECT_EQ(Disk(0)->DeletePartition(fve, DeleteOptions{.ask = true}), JRV_E_BROKEN_BY_USER);
  ASSERT_EQ(g_texts.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(g_texts[0].rfind("Selected partition is BitLocker-encrypted.", 0), 0u) << g_texts[0];
  EXPECT_EQ(Logicals().size(), 3u);
  g_answer = 1;
  EXPECT_EQ(Disk(0)->DeletePartition(fve, DeleteOptions{.ask = true}), JRV_OK);
  EXPECT_EQ(Logicals().size(), 2u);
  Finish();
}

}  // namespace

}  // namespace edit_commit_test
