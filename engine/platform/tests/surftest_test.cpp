// SPDX-License-Identifier: GPL-2.0-or-later
// The surface test over image files, watching every transfer it makes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/surftest.h"
#include "engine/platform/tests/disk_fixture.h"
#include "engine/platform/volumes/lockedset.h"
#include "mirel/errorcodes.h"
#include "testsupport/needs.h"

using compat::disks::testhooks::AddFault;
using compat::disks::testhooks::FaultKind;
using vxtest::AsString;
using vxtest::DdRead;
using vxtest::DiskTableTest;

namespace {

// One observed transfer, with sector and count in blocks of the disk rather than bytes. The
// defaulted equality lets a test compare the complete sequence of transfers as one vector.
struct Io {
  bool write;
  uint64_t sector;
  uint64_t count;
  bool operator==(const Io&) const = default;
};

// Lets gtest print transfers in a failed comparison: a read of 127 blocks at 137 appears as
// R137+127.
std::ostream& operator<<(std::ostream& os, const Io& io) {
  return os << (io.write ? "W" : "R") << io.sector << "+" << io.count;
}

// RecordBad receives nothing but an offset and has no context pointer, so its results and its
// answer pass through these globals. They outlive a single test, which is why SetUp resets both.
std::vector<uint64_t> g_bad;
int g_answer = 0;

// The return value steers the surface test: 0 lets it go on to the next sector, while another
// value ends it and comes back as the result of SurfTst, as CallbackAnswerEndsTheTest shows with
// 77.
int RecordBad(uint64_t offset) {
  g_bad.push_back(offset);
  return g_answer;
}

int32_t AnswerYes(uint32_t, void*) { return 1; }

class SurfTestTest : public DiskTableTest {
 protected:
  // TstType and CritAns are engine globals, so a write test set up by one test would carry over
  // into the next without this reset. TstType 0 selects the read test.
  void SetUp() override {
    DiskTableTest::SetUp();
    g_bad.clear();
    g_answer = 0;
    TstType = 0;
    CritAns = AnswerYes;
  }
  // Prepares one image as drive 0x80. The fatal assertions in here and in Watch leave only the
  // helper they stand in, so the calling test still runs on after such a failure.
  void Open(uint32_t blockSize = 512, size_t sectors = 1024) {
    bs_ = blockSize;
    img_ = RandomImage("disk.img", sectors * blockSize);
    if (blockSize != 512) {
      ASSERT_TRUE(compat::disks::testhooks::SetBlockSize(img_, blockSize));
    }
    Watch();
    Init({img_});
    params_ = Params(0);
  }
  void Watch() {
    ASSERT_TRUE(compat::disks::testhooks::ObserveTransfers(
        img_, [this](bool w, uint64_t off, uint64_t len) {
          // The hook reports bytes, and dividing by bs_ turns them into the blocks the tests count
          // in. With blocks of 4096 bytes, an offset of 409600 is recorded as sector 100.
          io_.push_back({w, off / bs_, len / bs_});
        }));
  }
  // Reads the image back separately from the engine and compares all of it with content_, so a
  // stray write outside the tested range shows up as well.
  bool Unchanged() {
    return DdRead(img_, 0, content_.size()) == AsString(content_.data(), content_.size());
  }

  std::string img_;
  uint32_t bs_ = 512;
  dprms_ params_{};
  std::vector<Io> io_;
};

}  // namespace

// 300 sectors split into 127 + 127 + 46, so the batches start at 10, 137 and 264 and the last one
// ends before sector 310.
TEST_F(SurfTestTest, ReadTestGoesInBatchesOf127AndNeverWrites) {
  Open();
  EXPECT_EQ(SurfTest(0x80, 10, 300), 0);
  EXPECT_EQ(io_, (std::vector<Io>{{false, 10, 127}, {false, 137, 127}, {false, 264, 46}}));
  EXPECT_EQ(SurfTest(0x80, 10, 0), 0);
  EXPECT_TRUE(Unchanged());
}

// Each batch makes four transfers: read the original, write it inverted, read that back, write the
// original again. The 200 sectors from 100 split into 127 at 100 and 73 at 227, and batch 1 is
// restored before batch 2 is touched.
TEST_F(SurfTestTest, WriteTestInvertsChecksAndRestoresEveryBatch) {
  for (uint32_t bs : {512u, 4096u}) {
    SCOPED_TRACE(bs);
    // The second pass opens a new image with another block size, so the disks and hooks of the
    // first pass have to go first, and io_ is emptied so that only this pass is compared.
    I86Close();
    compat::disks::testhooks::ClearAll();
    io_.clear();
    Open(bs, 400);
    // Without a lock covering the range, the write test is refused, as WriteTestNeedsALockedDisk
    // shows.
    DPrs[0]->wholeDiskLock = 1;
    TstType = 1;
    EXPECT_EQ(SurfTest(0x80, 100, 200), 0);
    const std::vector<Io> batch1 = {
        {false, 100, 127}, {true, 100, 127}, {false, 100, 127}, {true, 100, 127}};
    const std::vector<Io> batch2 = {
        {false, 227, 73}, {true, 227, 73}, {false, 227, 73}, {true, 227, 73}};
    std::vector<Io> want = batch1;
    want.insert(want.end(), batch2.begin(), batch2.end());
    EXPECT_EQ(io_, want);
    EXPECT_TRUE(Unchanged());
  }
}

// The refusal has to come before the first transfer: io_ stays empty, so not even the initial read
// is made.
TEST_F(SurfTestTest, WriteTestNeedsALockedDisk) {
  Open();
  TstType = 1;
  EXPECT_EQ(SurfTest(0x80, 0, 300), SURF_WRITE_TEST_DENIED);
  EXPECT_TRUE(io_.empty());
  // A partition lock elsewhere does not cover this disk.
  LockedDisksSet->insert("/dev/vx-no-such-partition");
  EXPECT_EQ(SurfTest(0x80, 0, 300), SURF_WRITE_TEST_DENIED);
  EXPECT_TRUE(io_.empty());
}

TEST_F(SurfTestTest, BadSectorIsReportedByItsOffsetAndTheRestIsTested) {
  Open();
  ASSERT_TRUE(AddFault(img_, FaultKind::ReadError, 200 * 512, 512));
  EXPECT_EQ(SurfTst(&params_, 10, 300, RecordBad), 0);
  // The callback gets the offset from the start of the tested range, not the disk sector: 200 - 10
  // = 190.
  EXPECT_EQ(g_bad, (std::vector<uint64_t>{190}));
  // The failed batch was tested sector by sector, then the last batch.
  ASSERT_EQ(io_.size(), 2u + 127u + 1u);
  // Sector 200 lies in the second batch, 137 to 263. That batch is tried once as a whole and then
  // again as 127 single reads, which narrows the error down to one sector.
  EXPECT_EQ(io_[1], (Io{false, 137, 127}));
  for (uint64_t i = 0; i < 127; ++i) EXPECT_EQ(io_[2 + i], (Io{false, 137 + i, 1}));
  EXPECT_EQ(io_.back(), (Io{false, 264, 46}));
}

// With no callback there is nobody to report a single sector to, so the status of the failed
// batch, 0x80, is returned at once. Neither the single reads nor the third batch follow.
TEST_F(SurfTestTest, WithoutCallbackTheFirstBadBatchEndsTheTest) {
  Open();
  ASSERT_TRUE(AddFault(img_, FaultKind::ReadError, 200 * 512, 512));
  EXPECT_EQ(SurfTest(0x80, 10, 300), 0x80);
  EXPECT_EQ(io_, (std::vector<Io>{{false, 10, 127}, {false, 137, 127}}));
}

TEST_F(SurfTestTest, CallbackAnswerEndsTheTest) {
  Open();
  ASSERT_TRUE(AddFault(img_, FaultKind::ReadError, 20 * 512, 512));
  ASSERT_TRUE(AddFault(img_, FaultKind::ReadError, 30 * 512, 512));
  // Both bad sectors lie in the first batch, 0 to 126. The answer given for sector 20 ends the
  // test, so sector 30 is not reported.
  g_answer = 77;
  EXPECT_EQ(SurfTst(&params_, 0, 300, RecordBad), 77);
  EXPECT_EQ(g_bad, (std::vector<uint64_t>{20}));
}

TEST_F(SurfTestTest, WriteTestReportsAFailedRestore) {
  Open();
  DPrs[0]->wholeDiskLock = 1;
  TstType = 1;
  // The inverted write goes through, the restoring one cannot.
  ASSERT_TRUE(AddFault(img_, FaultKind::WriteError, 50 * 512, 512, 1));
  EXPECT_EQ(SurfTest(0x80, 0, 300), 0x80);
  // Every other sector of the batch has its data back.
  const std::string now = DdRead(img_, 0, 127 * 512);
  // Sector 50 is left out of the comparison because its restoring write failed. The two pieces
  // cover sectors 0 to 49 and 51 to 126, which is 50 + 76 of the 127 in the batch.
  EXPECT_EQ(now.substr(0, 50 * 512), AsString(content_.data(), 50 * 512));
  EXPECT_EQ(now.substr(51 * 512), AsString(&content_[51 * 512], 76 * 512));
}

TEST_F(SurfTestTest, WriteTestFindsALostWriteAndRestores) {
  Open();
  DPrs[0]->wholeDiskLock = 1;
  TstType = 1;
  // Sector 140 is in the second batch, 127 to 253. The test starts at sector 0, so the reported
  // offset equals the disk sector.
  ASSERT_TRUE(AddFault(img_, FaultKind::LostWrite, 140 * 512, 512));
  EXPECT_EQ(SurfTst(&params_, 0, 300, RecordBad), 0);
  EXPECT_EQ(g_bad, (std::vector<uint64_t>{140}));
  EXPECT_TRUE(Unchanged());
}

TEST_F(SurfTestTest, BreakDuringTheWriteWaitsForTheRestore) {
  Open();
  DPrs[0]->wholeDiskLock = 1;
  TstType = 1;
  bool once = false;
  // Takes the place of the observer that Open installed, so each transfer is still recorded once.
  // It sets the break during the first write, when the batch on disk holds inverted data and
  // stopping there would lose the original.
  compat::disks::testhooks::ObserveTransfers(img_, [&](bool w, uint64_t off, uint64_t len) {
    io_.push_back({w, off / 512, len / 512});
    if (w && !once) {
      once = true;
      SetBreak();
    }
  });
  EXPECT_EQ(SurfTest(0x80, 0, 300), JRV_E_BROKEN_BY_USER);
  // The batch was finished and restored; the next one never started.
  EXPECT_EQ(io_,
            (std::vector<Io>{{false, 0, 127}, {true, 0, 127}, {false, 0, 127}, {true, 0, 127}}));
  EXPECT_TRUE(Unchanged());
  EXPECT_EQ(BrkEnbl.load(), 0);
}

TEST_F(SurfTestTest, UserBreakFromAnotherThreadEndsTheTest) {
  Open(512, 1 << 16);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> breaks{0};
  // The thread uses stop and breaks by reference, so it must be joined before they go out of
  // scope. It keeps setting the break because a single one could come before the surface test has
  // begun.
  std::thread breaker([&] {
    while (!stop) {
      SetBreak();
      ++breaks;
      std::this_thread::yield();
    }
  });
  // On a loaded machine the breaker may not run before the test is done:
  // hold the first transfer until it has set the break once more.
  bool held = false;
  ASSERT_TRUE(compat::disks::testhooks::ObserveTransfers(img_, [&](bool, uint64_t, uint64_t) {
    if (held) return;
    held = true;
    // Waiting for two more counts is deliberate. With seen at 5, the sixth break may have been set
    // already and just not counted yet, but a count of 7 proves that one was set after this load.
    // The loop gives up after 5000 sleeps, so a stuck thread cannot hang the test.
    const uint64_t seen = breaks.load();
    for (int i = 0; i < 5000 && breaks.load() < seen + 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  const int rc = SurfTest(0x80, 0, 1 << 16);
  // The breaker loops until stop is set, so the join below would not return if this came later.
  stop = true;
  breaker.join();
  EXPECT_EQ(rc, JRV_E_BROKEN_BY_USER);
  EXPECT_EQ(BrkEnbl.load(), 0);  // disabled again
}

TEST_F(SurfTestTest, DriveWithoutDiskLeavesBreakFlagsAlone) {
  Open();
  // Both flags are preset to 1 so that a reset would show. Only drive 0x80 was opened, and the
  // call for 0x81 has to return before it touches any break state.
  BreakFlag = 1;
  BrokenOp = 1;
  EXPECT_EQ(SurfTest(0x81, 0, 10), 1);
  EXPECT_EQ(BreakFlag.load(), 1);
  EXPECT_EQ(BrokenOp.load(), 1);
  EXPECT_EQ(BrkEnbl.load(), 0);
}

TEST_F(SurfTestTest, VerifyOnlyDiskReadsWithoutBuffersAndNeverWrites) {
  Open();
  // The option is set in this test's params_, so the test calls SurfTst with them directly instead
  // of going through a drive number.
  params_.driveOptions = DPRM_OPT_VERIFY_ONLY;
  TstType = 1;  // no buffers, so no write test either
  ASSERT_TRUE(AddFault(img_, FaultKind::ReadError, 5 * 512, 512));
  EXPECT_EQ(SurfTst(&params_, 0, 300, RecordBad), 0);
  EXPECT_EQ(g_bad, (std::vector<uint64_t>{5}));
  for (const Io& io : io_) EXPECT_FALSE(io.write);
}

// The write test inside a locked partition of a loop device over our own
// image; skipped where loop devices cannot be had (a failure under CI).
TEST_F(SurfTestTest, WriteTestInsideALockedPartition) {
  img_ = RandomImage("disk.img", 4 << 20);
  std::vector<uint8_t> mbr(512, 0);
  const uint32_t start = 2048, count = 2048;
  // The first partition entry starts at byte 446 of the MBR: its type is at +4, its first sector
  // at +8 and its sector count at +12. The partition therefore covers sectors 2048 to 4095 of the
  // 8192 in the image.
  std::memcpy(&mbr[446 + 8], &start, 4);
  std::memcpy(&mbr[446 + 12], &count, 4);
  mbr[446 + 4] = 0x83;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  {
    std::fstream f(img_, std::ios::in | std::ios::out | std::ios::binary);
    f.write(reinterpret_cast<const char*>(mbr.data()), 512);
  }
  // Keeps the expected content in step with the new first sector; otherwise the final comparison
  // would fail on the partition table.
  std::memcpy(content_.data(), mbr.data(), 512);
  int st = -1;
  std::string loop = vxtest::RunShell("losetup -f --show '" + img_ + "' 2>/dev/null", &st);
  while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  if (st != 0 || loop.empty()) VX_MISSING() << "no loop device";
  vxtest::RunShell("partx -a '" + loop + "' 2>/dev/null", &st);
  const std::string part = loop + "p1";
  if (st == 0 && std::filesystem::exists(part)) {
    Init({loop});
    params_ = Params(0);
    TstType = 1;
    // Only the partition is locked here, not the whole disk, so the write test has to check that
    // its range lies inside the partition.
    LockedDisksSet->insert(part);
    // Exactly the whole partition, from its first sector to its last, so both boundaries are
    // accepted.
    EXPECT_EQ(SurfTest(0x80, 2048, 2048), 0);
    EXPECT_EQ(SurfTest(0x80, 3000, 100), 0);
    // Sectors 2000 to 2099 begin 48 sectors too early, and 4000 to 4099 in the next check run past
    // 4095. A partial overlap is refused at either end.
    EXPECT_EQ(SurfTest(0x80, 2000, 100), SURF_WRITE_TEST_DENIED);  // starts before it
    EXPECT_EQ(SurfTest(0x80, 4000, 100), SURF_WRITE_TEST_DENIED);  // ends after it
    I86Close();
  }
  // Runs whether or not the partition appeared, so the loop device is released on both paths. It
  // does not store its status in st, which still holds the result of partx for the next check.
  vxtest::RunShell("partx -d '" + loop + "' 2>/dev/null; losetup -d '" + loop + "'");
  if (st != 0) VX_MISSING() << "partx could not add the partition";
  EXPECT_EQ(DdRead(img_, 0, content_.size()), AsString(content_.data(), content_.size()));
}
