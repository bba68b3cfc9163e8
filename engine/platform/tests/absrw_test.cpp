// SPDX-License-Identifier: GPL-2.0-or-later
// Raw sector I/O against image files: what AbsRw reads and writes is what
// dd sees at the same offsets; failures, retries, verified writes, breaks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "compat/disks/disklock.h"
#include "compat/disks/disktesthooks.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/tests/disk_fixture.h"
#include "mirel/errorcodes.h"

using compat::disks::testhooks::AddFault;
using compat::disks::testhooks::FaultKind;
using vxtest::AsString;
using vxtest::DdRead;
using vxtest::DiskTableTest;
using vxtest::RandomBytes;

namespace {

constexpr size_t kImageBytes = 1 << 20;

struct Asked {
  int calls = 0;
  uint32_t code = 0;
  uint8_t type = 0;
  int32_t answer = 1;
  uint8_t newType = 0xFF;  // what the callee writes back, 0xFF: nothing
};
Asked g_asked;

int32_t RecordingCritAns(uint32_t code, void* data) {
  ++g_asked.calls;
  g_asked.code = code;
  auto* type = static_cast<uint8_t*>(data);
  g_asked.type = *type;
  if (g_asked.newType != 0xFF) *type = g_asked.newType;
  return g_asked.answer;
}

class AbsRwTest : public DiskTableTest {
 protected:
  void SetUp() override {
    DiskTableTest::SetUp();
    g_asked = Asked{};
    CritAns = RecordingCritAns;
  }
  void Open(uint32_t blockSize = 512, uint32_t bufSct = 127) {
    img_ = RandomImage("disk.img", kImageBytes);
    if (blockSize != 512) {
      ASSERT_TRUE(compat::disks::testhooks::SetBlockSize(img_, blockSize));
    }
    Init({img_}, bufSct);
    params_ = Params(0);
  }
  std::string img_;
  dprms_ params_{};
};

class AbsRwBlockSize : public AbsRwTest, public ::testing::WithParamInterface<uint32_t> {};

}  // namespace

TEST_P(AbsRwBlockSize, ReadsAndWritesWhatDdSeesEvenFromAnOddAddress) {
  const uint32_t bs = GetParam();
  Open(bs);
  ASSERT_EQ(static_cast<uint32_t>(params_.blockSize), bs);
  std::vector<uint8_t> raw(20 * bs + 1);
  uint8_t* odd = raw.data() + 1;
  ASSERT_EQ(AbsRw(0, &params_, 17, 20, odd), 0u);
  EXPECT_EQ(AsString(odd, 20 * bs), DdRead(img_, 17ull * bs, 20ull * bs));
  EXPECT_EQ(RWStat.bytesRead, 20ull * bs);

  const auto data = RandomBytes(7 * bs, 42);
  std::memcpy(odd, data.data(), data.size());
  ASSERT_EQ(AbsRw(ABSRW_WRITE, &params_, 40, 7, odd), 0u);
  EXPECT_EQ(DPrs[0]->openMode, 1u);
  EXPECT_EQ(DdRead(img_, 40ull * bs, 7ull * bs), AsString(data.data(), data.size()));
  EXPECT_EQ(DdRead(img_, 40ull * bs - 1, 1), AsString(&content_[40 * bs - 1], 1));
  EXPECT_EQ(DdRead(img_, 47ull * bs, 1), AsString(&content_[47 * bs], 1));
  EXPECT_EQ(RWStat.bytesWritten, 7ull * bs);
  // The last sector of the disk is reachable.
  const uint64_t last = kImageBytes / bs - 1;
  ASSERT_EQ(AbsRw(0, &params_, last, 1, odd), 0u);
  EXPECT_EQ(AsString(odd, bs), AsString(&content_[last * bs], bs));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, AbsRwBlockSize, ::testing::Values(512u, 4096u));

TEST_F(AbsRwTest, UnknownDriveAndVirtualDisk) {
  Open();
  std::vector<uint8_t> buf(512, 0);
  dprms_ p = params_;
  p.driveCode = static_cast<uint8_t>(BaseDrv + DPrs_Count);
  EXPECT_EQ(AbsRw(0, &p, 0, 1, buf.data()), JRV_E_NO_SUCH_DISK);
  p.driveCode = 0x7F;
  EXPECT_EQ(AbsRw(0, &p, 0, 1, buf.data()), JRV_E_NO_SUCH_DISK);
  // A disk held in a virtual image moves nothing here.
  p = params_;
  p.flags = p.flags | DPRM_FLAG_VIRTUAL;
  EXPECT_EQ(AbsRw(ABSRW_WRITE, &p, 0, 1, buf.data()), 0u);
  EXPECT_EQ(DdRead(img_, 0, 512), AsString(content_.data(), 512));
  EXPECT_EQ(RWStat.bytesWritten, 0u);
  EXPECT_EQ(RWStat.writeTime, 0u);
  EXPECT_EQ(DPrs[0]->openMode, 0u);
}

TEST_F(AbsRwTest, RangeBeyondTheEndFailsWithOrWithoutRetry) {
  Open();
  const uint64_t sectors = kImageBytes / 512;
  std::vector<uint8_t> buf(4 * 512, 0);
  EXPECT_EQ(AbsRw(0, &params_, sectors - 2, 4, buf.data()), 0x80u);
  // Each sector is tried on its own; the ones that exist are read, but
  // the two past the end still fail the request.
  std::fill(buf.begin(), buf.end(), 0);
  EXPECT_EQ(AbsRw(ABSRW_RETRY_SECTORS, &params_, sectors - 2, 4, buf.data()), 0x80u);
  EXPECT_EQ(AsString(buf.data(), 1024), AsString(&content_[(sectors - 2) * 512], 1024));
  EXPECT_EQ(AbsRw(0, &params_, UINT64_MAX / 256, 1, buf.data()), 0x80u);  // offset overflows
}

TEST_F(AbsRwTest, RetryRecoversAMarginalSector) {
  Open();
  ASSERT_TRUE(AddFault(img_, FaultKind::ReadError, 5 * 512, 512, 0, 1));
  std::vector<uint8_t> buf(10 * 512);
  ASSERT_EQ(AbsRw(ABSRW_RETRY_SECTORS, &params_, 0, 10, buf.data()), 0u);
  EXPECT_EQ(AsString(buf.data(), buf.size()), AsString(content_.data(), buf.size()));
  ASSERT_TRUE(AddFault(img_, FaultKind::ReadError, 5 * 512, 512, 0, 1));
  EXPECT_EQ(AbsRw(0, &params_, 0, 10, buf.data()), 0x80u);
}

TEST_F(AbsRwTest, RetryReportsASectorThatStillFails) {
  Open();
  ASSERT_TRUE(AddFault(img_, FaultKind::WriteError, 3 * 512, 512));
  const auto data = RandomBytes(8 * 512, 3);
  EXPECT_EQ(
      AbsRw(ABSRW_WRITE | ABSRW_RETRY_SECTORS, &params_, 0, 8, const_cast<uint8_t*>(data.data())),
      0x80u);
  // Every other sector was written.
  const std::string now = DdRead(img_, 0, 8 * 512);
  EXPECT_EQ(now.substr(0, 3 * 512), AsString(data.data(), 3 * 512));
  EXPECT_EQ(now.substr(3 * 512, 512), AsString(&content_[3 * 512], 512));
  EXPECT_EQ(now.substr(4 * 512), AsString(&data[4 * 512], 4 * 512));
}

TEST_F(AbsRwTest, VerifiedWriteCatchesALostWrite) {
  Open();
  ASSERT_TRUE(AddFault(img_, FaultKind::LostWrite, 2 * 512, 512));
  auto data = RandomBytes(300 * 512, 4);  // longer than the read-back buffer
  EXPECT_EQ(AbsRw(ABSRW_WRITE, &params_, 0, 300, data.data()), 0u);
  EXPECT_EQ(AbsRw(ABSRW_WRITE | ABSRW_VERIFY, &params_, 0, 300, data.data()), 0x80u);
  EXPECT_EQ(AbsRw(ABSRW_WRITE | ABSRW_VERIFY, &params_, 3, 297, data.data()), 0u);
}

TEST_F(AbsRwTest, WithoutTransferBufferTheReadBackIsSkipped) {
  Open(512, 0);
  ASSERT_EQ(TRA, nullptr);
  ASSERT_TRUE(AddFault(img_, FaultKind::LostWrite, 0, 512));
  auto data = RandomBytes(512, 5);
  EXPECT_EQ(AbsRw(ABSRW_WRITE | ABSRW_VERIFY, &params_, 0, 1, data.data()), 0u);
}

TEST_F(AbsRwTest, ReadWithoutBufferVerifiesTheSectors) {
  Open();
  EXPECT_EQ(AbsRw(ABSRW_NO_DATA, &params_, 0, 500, nullptr), 0u);
  EXPECT_EQ(AbsRw(ABSRW_WRITE, &params_, 0, 1, nullptr), 0x80u);
  ASSERT_TRUE(AddFault(img_, FaultKind::ReadError, 300 * 512, 1));
  EXPECT_EQ(AbsRw(ABSRW_NO_DATA, &params_, 0, 500, nullptr), 0x80u);
  EXPECT_EQ(AbsRw(ABSRW_NO_DATA | ABSRW_RETRY_SECTORS, &params_, 299, 3, nullptr), 0x80u);
  EXPECT_EQ(AbsRw(ABSRW_NO_DATA, &params_, 301, 10, nullptr), 0u);
  I86Close();
  Init({img_}, 0);
  EXPECT_EQ(AbsRw(ABSRW_NO_DATA, &params_, 0, 1, nullptr), 0x80u);
}

TEST_F(AbsRwTest, WriteToADiskThatWillNotOpenForWriting) {
  Open();
  ASSERT_TRUE(compat::disks::testhooks::DenyWritableOpen(img_, true));
  auto data = RandomBytes(512, 6);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(AbsRw(ABSRW_WRITE, &params_, 0, 1, data.data()), 0x80u);
  // A refused right does not pass by waiting: no retries.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(DPrs[0]->openMode, 0u);
  EXPECT_GE(DPrs[0]->descriptor, 0);
  EXPECT_EQ(DdRead(img_, 0, 512), AsString(content_.data(), 512));
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(AbsRw(0, &params_, 0, 1, buf.data()), 0u);
}

TEST_F(AbsRwTest, ConfirmedBreakFailsEveryTransferUntilCleared) {
  Open();
  std::vector<uint8_t> buf(512);
  BrkEnable();
  BrkType = 7;
  g_asked.newType = 9;
  SetBreak();
  EXPECT_EQ(AbsRw(0, &params_, 0, 1, buf.data()), JRV_E_BROKEN_BY_USER);
  EXPECT_EQ(g_asked.calls, 1);
  EXPECT_EQ(g_asked.code, 3u);
  EXPECT_EQ(g_asked.type, 7);
  EXPECT_EQ(BrkType.load(), 9);  // the callee may change the type
  EXPECT_EQ(BreakFlag.load(), 0);
  EXPECT_EQ(AbsRw(0, &params_, 0, 1, buf.data()), JRV_E_BROKEN_BY_USER);
  EXPECT_EQ(g_asked.calls, 1);  // asked once
  EXPECT_EQ(RWStat.bytesRead, 0u);
  BrkClear();
  EXPECT_EQ(AbsRw(0, &params_, 0, 1, buf.data()), 0u);
}

TEST_F(AbsRwTest, BreakAnswersThatDoNotStop) {
  Open();
  std::vector<uint8_t> buf(512);
  struct Case {
    const char* name;
    uint8_t level;
    uint8_t type;
    int32_t answer;
    int calls;
    uint8_t flagAfter;
  } cases[] = {
      {"answer no", 1, 0, 0, 1, 0},
      {"type 4 is no confirmation", 1, 4, 1, 1, 0},
      {"breaks disabled", 0, 0, 1, 0, 1},
      {"breaks locked", 255, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    g_asked = Asked{};
    g_asked.answer = c.answer;
    BrkClear();
    SetBrkEnableValue(c.level);
    BrkType = c.type;
    SetBreak();
    EXPECT_EQ(AbsRw(0, &params_, 0, 1, buf.data()), 0u) << c.name;
    EXPECT_EQ(g_asked.calls, c.calls) << c.name;
    EXPECT_EQ(BreakFlag.load(), c.flagAfter) << c.name;
    EXPECT_EQ(BrokenOp.load(), 0) << c.name;
  }
}

TEST_F(AbsRwTest, BreakFromAnotherThreadStopsALongRead) {
  Open();
  BrkEnable();
  std::atomic<bool> stop{false};
  std::thread breaker([&] {
    while (!stop) {
      SetBreak();
      std::this_thread::yield();
    }
  });
  std::vector<uint8_t> buf(512);
  uint32_t rc = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rc == 0 && std::chrono::steady_clock::now() < deadline)
    rc = AbsRw(0, &params_, 0, 1, buf.data());
  stop = true;
  breaker.join();
  EXPECT_EQ(rc, JRV_E_BROKEN_BY_USER);
}

namespace {

// Another program of ours, standing in: its lock on the disk as it holds
// it while it scans (shared) or changes (exclusive) the disk.
using compat::disks::DiskLock;
using compat::disks::DiskLockResult;

}  // namespace

// Writes need the disk's exclusive lock; a disk that another program views
// or changes is not written, with a status that says so, and reads go on.
TEST_F(AbsRwTest, ADiskAnotherProgramWorksOnIsNotWritten) {
  struct Case {
    const char* name;
    bool otherWrites;  // the other program holds the exclusive lock
    bool beforeTable;  // ... from before this program's table was made
  } const cases[] = {
      {"another program views it", false, true},
      {"another program changes it", true, true},
      {"another program began to change it later", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    img_ = RandomImage("disk.img", kImageBytes);
    DiskLock other;
    auto take = [&] { return c.otherWrites ? other.MakeExclusive(img_) : other.Share(img_); };
    if (c.beforeTable) {
      ASSERT_EQ(take(), DiskLockResult::Ok);
    }
    Init({img_}, 127);
    params_ = Params(0);
    EXPECT_EQ(DiskIsBusy(params_.driveCode), c.otherWrites && c.beforeTable);
    if (!c.beforeTable) {
      // The other program cannot change the disk while this one views it.
      ASSERT_EQ(take(), DiskLockResult::Busy);
      other.Release();
      ASSERT_EQ(other.Share(img_), DiskLockResult::Ok);
    }
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(AbsRw(0, &params_, 3, 1, buf.data()), 0u);
    auto data = RandomBytes(512, 9);
    EXPECT_EQ(AbsRw(ABSRW_WRITE, &params_, 3, 1, data.data()), JRV_E_DISK_BUSY);
    EXPECT_TRUE(DiskIsBusy(params_.driveCode));
    EXPECT_EQ(DdRead(img_, 3 * 512, 512), AsString(buf.data(), 512));
    // Busy for good: what this program saw may be stale by now.
    other.Release();
    EXPECT_EQ(AbsRw(ABSRW_WRITE, &params_, 3, 1, data.data()), JRV_E_DISK_BUSY);
    I86Close();
  }
  // Alone, a program writes, and holds the disk against others until its
  // table closes.
  img_ = RandomImage("disk.img", kImageBytes);
  Init({img_}, 127);
  params_ = Params(0);
  auto data = RandomBytes(512, 10);
  EXPECT_EQ(AbsRw(ABSRW_WRITE, &params_, 3, 1, data.data()), 0u);
  DiskLock other;
  EXPECT_EQ(other.Share(img_), DiskLockResult::Busy);
  I86Close();
  EXPECT_EQ(other.Share(img_), DiskLockResult::Ok);
}

// A flush reaches the disk's own descriptor, and its failure is the
// caller's error; without a write of ours there is nothing to flush.
TEST_F(AbsRwTest, FlushOfTheDisksOwnDescriptor) {
  Open();
  int flushes = 0;
  ASSERT_TRUE(compat::disks::testhooks::ObserveFlushes(img_, [&] { ++flushes; }));
  EXPECT_EQ(BIO_FlushDisk(&params_), 0u);
  EXPECT_EQ(flushes, 0);
  auto data = RandomBytes(512, 11);
  ASSERT_EQ(AbsRw(ABSRW_WRITE, &params_, 0, 1, data.data()), 0u);
  EXPECT_EQ(flushes, 0);  // a write alone does not flush
  EXPECT_EQ(BIO_FlushDisk(&params_), 0u);
  EXPECT_EQ(flushes, 1);
  // Nothing written since: a flush would only cost the drive its cache.
  EXPECT_EQ(BIO_FlushDisk(&params_), 0u);
  Flush();
  EXPECT_EQ(flushes, 1);
  ASSERT_EQ(AbsRw(ABSRW_WRITE, &params_, 1, 1, data.data()), 0u);
  Flush();
  EXPECT_EQ(flushes, 2);
  dprms_ wrong = params_;
  wrong.driveCode = 0x81;
  EXPECT_EQ(BIO_FlushDisk(&wrong), JRV_E_NO_SUCH_DISK);
}

// The system marks the pages of a failed flush clean, so a flush asked
// again answers 0 with their data gone: once one failed, no later flush
// of the disk succeeds, written since or not, however the disk's
// descriptor is reopened, until the disk table is made again.
TEST_F(AbsRwTest, AFailedFlushFailsEveryLaterFlushOfTheDisk) {
  Open();
  int flushes = 0;
  ASSERT_TRUE(compat::disks::testhooks::ObserveFlushes(img_, [&] { ++flushes; }));
  auto data = RandomBytes(512, 12);
  ASSERT_EQ(AbsRw(ABSRW_WRITE, &params_, 1, 1, data.data()), 0u);
  ASSERT_TRUE(compat::disks::testhooks::FailFlushes(img_, 0, 1));
  EXPECT_EQ(BIO_FlushDisk(&params_), JRV_E_DISK_IO)
      << "a failed flush has a named status with a text";
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(BIO_FlushDisk(&params_), JRV_E_DISK_IO) << "nothing written since";
  ASSERT_EQ(AbsRw(ABSRW_WRITE, &params_, 2, 1, data.data()), 0u);
  EXPECT_EQ(BIO_FlushDisk(&params_), JRV_E_DISK_IO) << "written since";
  I86Close();
  Init({img_}, 127);
  params_ = Params(0);
  ASSERT_EQ(AbsRw(ABSRW_WRITE, &params_, 2, 1, data.data()), 0u);
  EXPECT_EQ(BIO_FlushDisk(&params_), 0u) << "a new table reads the disk as it is";
}

// Every write handed to a disk counts for it, whether the disk is an image
// file or a block device, a failed one too (it may have changed part of
// its range); reads do not, nor does a disk in a virtual image (its own
// format carries its writes), nor any other drive code. An operation compares two readings to learn
// whether anything of it reached the disk.
TEST_F(AbsRwTest, EachWriteHandedToADiskCountsForIt) {
  const std::string image = RandomImage("counted.img", kImageBytes);
  const std::string backing = RandomImage("device.img", kImageBytes, 2);
  std::string loop;
  if (geteuid() == 0) {
    int st = 0;
    loop = vxtest::RunShell("losetup -f --show '" + backing + "' 2>/dev/null", &st);
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (st != 0 || loop.rfind("/dev/loop", 0) != 0) loop.clear();
  }
  struct Case {
    const char* what;
    std::string path;
  };
  std::vector<Case> cases = {{"an image file", image}};
  if (!loop.empty()) cases.push_back({"a block device", loop});
  const uint64_t sectors = kImageBytes / 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    I86Close();
    Init({c.path});
    dprms_ p = Params(0);
    const uint32_t drive = p.driveCode;
    EXPECT_EQ(BIO_DiskWrites(drive), 0u);
    std::vector<uint8_t> buf(4 * 512);
    ASSERT_EQ(AbsRw(0, &p, 0, 4, buf.data()), 0u);
    EXPECT_EQ(BIO_DiskWrites(drive), 0u) << "a read is no write";
    ASSERT_EQ(AbsRw(ABSRW_WRITE, &p, 8, 4, buf.data()), 0u);
    EXPECT_EQ(BIO_DiskWrites(drive), 1u);
    // Half of it lies past the end: it fails, and still wrote two sectors.
    EXPECT_EQ(AbsRw(ABSRW_WRITE, &p, sectors - 2, 4, buf.data()), 0x80u);
    EXPECT_EQ(BIO_DiskWrites(drive), 2u);
    dprms_ virtualDisk = p;
    virtualDisk.flags = virtualDisk.flags | DPRM_FLAG_VIRTUAL;
    EXPECT_EQ(AbsRw(ABSRW_WRITE, &virtualDisk, 8, 4, buf.data()), 0u);
    EXPECT_EQ(BIO_DiskWrites(drive), 2u);
    EXPECT_EQ(BIO_DiskWrites(drive + 1), 0u);
    EXPECT_EQ(BIO_DiskWrites(0x7F), 0u);
    EXPECT_EQ(BIO_DiskWrites(0x180), 0u);
  }
  I86Close();
  if (loop.empty()) {
    RecordProperty("BlockDevice", "no loop device here: only the image file was tried");
  } else {
    vxtest::RunShell("losetup -d '" + loop + "'");
  }
}
