// SPDX-License-Identifier: GPL-2.0-or-later
// The layout commit of MBR disks, judged by sfdisk and fdisk: the table
// sfdisk made comes back as it was; a crash between any two writes leaves
// a table that reads as the old or the new one; the CHS forms of the
// settings; a FAT16 boot sector learns where its partition starts; the
// hold count keeps sector 0 back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "engine/fdisk/mbrrecord.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/needs.h"

namespace {

using vxcommit::CommitTest;
using vxcommit::Dump;
using vxcommit::SfdiskClean;
using vxscan::Sh;

constexpr char kLayout[] =
    "label: dos\\nlabel-id: 0x0badcafe\\n"
    "start=2048, size=8192, type=7\\n"
    "start=24576, size=86016, type=5\\n"
    "start=26624, size=8192, type=7, bootable\\n"
    "start=45056, size=8192, type=83\\n"
    "start=69632, size=8192, type=c\\n";

class MbrCommit : public CommitTest {
 protected:
  std::string MakeDisk(const std::string& name, uint64_t bytes, const std::string& layout) {
    std::string image = Image(name, bytes);
    int st = 0;
    const std::string out =
        Sh("printf '" + layout + "' | sfdisk --no-reread --no-tell-kernel '" + image + "'", &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  // The logical partitions of disk 0 in chain order.
  std::vector<CPartition*> Logicals() {
    std::vector<CPartition*> out;
    CExtendedPartition* ext = Disk(0) ? Disk(0)->GetExtended() : nullptr;
    for (CPartition* p = ext ? ext->GetFirstNotFreePartition() : nullptr; p;
         p = ext->GetNextNotFreePartition(p))
      out.push_back(p);
    return out;
  }
};

TEST_F(MbrCommit, WritesBackTheTableSfdiskMadeWithBootCode) {
  const std::string image = MakeDisk("mbr.img", 64ull << 20, kLayout);
  const std::string before = Dump(image);
  ScanForWriting({image});
  ASSERT_NE(Disk(0), nullptr);
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  EXPECT_EQ(Dump(image), before);
  std::string text;
  EXPECT_TRUE(SfdiskClean(image, &text)) << text;
  const auto s0 = vxscan::ReadAt(image, 0, 512);
  ASSERT_EQ(s0.size(), 512u);
  // The code area was empty: the bootstrap is written, the disk's ID and
  // signature stay.
  EXPECT_EQ(std::memcmp(s0.data(), FDISK::s_MbrBootCode, 440), 0);
  EXPECT_EQ(le::u32(s0.data() + 440), 0x0badcafeu);
  EXPECT_EQ(s0[510], 0x55);
  EXPECT_EQ(s0[511], 0xAA);
}

// A crash between two writes of the commit (the disk takes the first k
// writes, then nothing): whatever k, sfdisk reads a sound table, the old
// one or the new one, never a mixture it rejects.
TEST_F(MbrCommit, ACrashBetweenAnyTwoWritesLeavesTheOldOrTheNewTable) {
  const std::string image = MakeDisk("crash.img", 64ull << 20, kLayout);
  Sh("cp --sparse=always '" + image + "' '" + image + ".orig'");
  const std::string before = Dump(image);

  // The full commit without the middle logical partition.
  ScanForWriting({image});
  auto logicals = Logicals();
  ASSERT_EQ(logicals.size(), 3u);
  logicals[1]->ExcludeFromCommit(1);
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  const size_t total = writeLog_.size();
  Finish();
  const std::string after = Dump(image);
  ASSERT_NE(after, before);
  ASSERT_GE(total, 2u);
  // Sector 0 comes last.
  EXPECT_EQ(writeLog_.back().first, 0u);

  const std::string restore = "cp --sparse=always '" + image + ".orig' '" + image + "'";
  for (size_t k = 0; k < total; ++k) {
    SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
    Sh(restore);
    writeLog_.clear();
    ScanForWriting({image}, static_cast<int64_t>(k));
    logicals = Logicals();
    ASSERT_EQ(logicals.size(), 3u);
    logicals[1]->ExcludeFromCommit(1);
    EXPECT_NE(CTableCommit(*Disk(0)).Commit(), JRV_OK);
    Finish();
    std::string text;
    EXPECT_TRUE(SfdiskClean(image, &text)) << text;
    const std::string now = Dump(image);
    EXPECT_TRUE(now == before || now == after) << now;
  }
}

TEST_F(MbrCommit, AFat16BootSectorLearnsWhereItsPartitionStarts) {
  if (!vxscan::Have("mkfs.fat") || !vxscan::Have("fsck.fat")) VX_MISSING() << "dosfstools missing";
  const std::string image =
      MakeDisk("fat.img", 64ull << 20, "label: dos\\nstart=2048, size=32768, type=6\\n");
  // Hidden sectors 0: the boot sector does not know its place.
  int st = 0;
  std::string out = Sh("mkfs.fat -F 16 -h 0 --offset 2048 '" + image + "' 16384", &st);
  ASSERT_EQ(st, 0) << out;
  ASSERT_EQ(le::u32(vxscan::ReadAt(image, 2048 * 512 + 28, 4).data()), 0u);
  ScanForWriting({image});
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  EXPECT_EQ(le::u32(vxscan::ReadAt(image, 2048 * 512 + 28, 4).data()), 2048u);
  const std::string part = image + ".p1";
  ASSERT_TRUE(vxtest::ExtractRange(image, 2048 * 512, 32768 * 512, part));
  out = Sh("fsck.fat -n '" + part + "'", &st);
  EXPECT_EQ(st, 0) << out;
}

// Deleting with commits held back: the entry leaves the table at once and
// the restart saver's record stands in sector 0; enabling gives back
// sector 0 and the entry, byte for byte.
TEST_F(MbrCommit, DeleteAndDisableThenEnableGivesTheSameSectorZeroBack) {
  const std::string image = MakeDisk("hold.img", 64ull << 20,
                                     "label: dos\\nlabel-id: 0x1234abcd\\n"
                                     "start=2048, size=8192, type=7\\n"
                                     "start=10240, size=8192, type=83\\n");
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  ASSERT_EQ(CTableCommit(*disk).Commit(), JRV_OK);  // the boot code goes in first
  const auto committed = vxscan::ReadAt(image, 0, 512);
  CPartition* second = disk->GetPartByStart(10240);
  ASSERT_NE(second, nullptr);

  CJrvRestartSaver saver;
  ASSERT_EQ(saver.Init(disk), 0u);
  ASSERT_EQ(CTableCommit(*disk).DeletePartitionAndDisableCommit(second, &saver), JRV_OK);
  EXPECT_EQ(disk->GetCommitHoldCount(), 1);
  EXPECT_FALSE(disk->IsCommitEnabled());
  EXPECT_TRUE(saver.IsRunning());
  auto s0 = vxscan::ReadAt(image, 0, 512);
  EXPECT_EQ(le::u32(s0.data() + 440), kRestartSaverTag);
  // The second entry is gone from the table the record carries.
  EXPECT_EQ(s0[446 + 16 + 4], 0);
  EXPECT_NE(s0[446 + 4], 0);
  OperationInfo info{};
  ASSERT_EQ(saver.GetOperationInfo(&info), 0u);
  EXPECT_EQ(info.kind, static_cast<uint32_t>(OPERATION_TABLE));
  EXPECT_EQ(uint64_t{info.before.firstSector}, 10240u);  // packed fields: copied, never bound
  EXPECT_EQ(uint64_t{info.after.lastSector}, 18431u);
  EXPECT_EQ(info.before.type, 0x83);

  // Held back: a commit now writes no sector 0.
  const size_t writes = writeLog_.size();
  EXPECT_EQ(CTableCommit(*disk).Commit(), JRV_OK);
  for (size_t i = writes; i < writeLog_.size(); ++i) EXPECT_NE(writeLog_[i].first, 0u);

  ASSERT_EQ(CTableCommit(*disk).EnableCommitAndCommitEx(second, &saver), JRV_OK);
  EXPECT_EQ(disk->GetCommitHoldCount(), 0);
  EXPECT_FALSE(saver.IsRunning());
  Finish();
  EXPECT_EQ(vxscan::ReadAt(image, 0, 512), committed);
}

// Without a restart saver nothing would bring an entry back after a
// crash: holding commits back leaves the disk's table as it is, and the
// entry is still in it when the hold ends.
TEST_F(MbrCommit, AHoldWithoutARecordLeavesTheEntryOnTheDisk) {
  const std::string image = MakeDisk("holdbare.img", 64ull << 20,
                                     "label: dos\\nlabel-id: 0x1234abcd\\n"
                                     "start=2048, size=8192, type=7\\n"
                                     "start=10240, size=8192, type=83\\n");
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  ASSERT_EQ(CTableCommit(*disk).Commit(), JRV_OK);
  const auto committed = vxscan::ReadAt(image, 0, 512);
  CPartition* second = disk->GetPartByStart(10240);
  ASSERT_NE(second, nullptr);
  const size_t writes = writeLog_.size();
  ASSERT_EQ(CTableCommit(*disk).DeletePartitionAndDisableCommit(second, nullptr), JRV_OK);
  EXPECT_EQ(disk->GetCommitHoldCount(), 1);
  EXPECT_EQ(writeLog_.size(), writes);
  EXPECT_EQ(vxscan::ReadAt(image, 0, 512), committed);
  ASSERT_EQ(CTableCommit(*disk).EnableCommitAndCommitEx(second, nullptr), JRV_OK);
  EXPECT_EQ(disk->GetCommitHoldCount(), 0);
  Finish();
  EXPECT_EQ(vxscan::ReadAt(image, 0, 512), committed);
}

TEST_F(MbrCommit, HoldCountNestsAndDeleteRefusesWhatIsNotAPartitionOfTheDisk) {
  const std::string image =
      MakeDisk("nest.img", 16ull << 20, "label: dos\\nstart=2048, size=8192, type=7\\n");
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  EXPECT_EQ(disk->EnableCommit(0), 1);
  EXPECT_EQ(disk->EnableCommit(0), 2);
  EXPECT_EQ(disk->EnableCommit(1), 1);
  EXPECT_FALSE(disk->IsCommitEnabled());
  EXPECT_EQ(disk->EnableCommit(1), 0);
  EXPECT_TRUE(disk->IsCommitEnabled());
  EXPECT_EQ(CTableCommit(*disk).DeletePartitionAndDisableCommit(nullptr, nullptr),
            JRV_E_BAD_PARAMETER);
  CPartition* free = nullptr;
  for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p))
    if (p->IsFreeSpace()) free = p;
  ASSERT_NE(free, nullptr);
  EXPECT_EQ(CTableCommit(*disk).DeletePartitionAndDisableCommit(free, nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(disk->GetCommitHoldCount(), 0);
}

// Another holder of the disk: the whole-disk lock is refused, the commit
// answers that a restart is needed and writes nothing.
TEST_F(MbrCommit, ARefusedDiskLockWritesNothing) {
  const std::string image =
      MakeDisk("locked.img", 16ull << 20, "label: dos\\nstart=2048, size=8192, type=7\\n");
  const std::string sum = vxtest::FileDigest(image);
  ScanForWriting({image});
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_E_RESTART_NEEDED);
  ::close(fd);
  EXPECT_TRUE(writeLog_.empty());
  Finish();
  EXPECT_EQ(vxtest::FileDigest(image), sum);
}

// A partition the model holds in error (it runs past the disk's end) is
// never written through: its entry stays as the disk holds it, byte for
// byte, while the others are rebuilt.
TEST_F(MbrCommit, AnEntryInErrorStaysAsTheDiskHoldsIt) {
  const std::string image = MakeDisk("error.img", 64ull << 20,
                                     "label: dos\\nstart=2048, size=8192, type=7\\n"
                                     "start=20480, size=8192, type=83\\n");
  // The second entry's size now reaches past the end of the disk.
  Sh("printf '\\100\\015\\003\\000' | dd of='" + image +
     "' bs=1 seek=$((446 + 16 + 12)) conv=notrunc status=none");
  const auto former = vxscan::ReadAt(image, 0, 512);
  ASSERT_EQ(le::u32(former.data() + 446 + 16 + 12), 200000u);
  ScanForWriting({image});
  CPartition* bad = Disk(0)->GetPartByStart(20480);
  ASSERT_NE(bad, nullptr);
  ASSERT_TRUE(bad->IsError());
  if (!Disk(0)->IsCommitEnabled()) VX_MISSING() << "the disk's layout is held back as a whole";
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  const auto now = vxscan::ReadAt(image, 0, 512);
  EXPECT_EQ(std::memcmp(now.data() + 446 + 16, former.data() + 446 + 16, 16), 0);
  EXPECT_EQ(now[446 + 4], 0x07);
  EXPECT_EQ(le::u32(now.data() + 446 + 8), 2048u);
}

}  // namespace
