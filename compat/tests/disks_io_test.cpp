// SPDX-License-Identifier: GPL-2.0-or-later
// Raw disk access on image files, checked against dd and cmp, with the
// test hooks that give an image the faults of a real disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "compat/disks/diskdev.h"
#include "compat/disks/diskprops.h"
#include "compat/disks/disktesthooks.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace fs = std::filesystem;
namespace cd = compat::disks;
using cd::testhooks::FaultKind;

namespace {

// The seed fixes the sequence, so a run can be repeated exactly. Each draw gives 32 bits, of which
// the low eight are kept. Tests take seeds other than the 7 of the image's content, so that new
// data can be told from old.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// What dd sees at the same offset.
std::string DdRead(const std::string& img, uint64_t offset, uint64_t len) {
  // The two iflag values make skip and count mean bytes instead of 64 KiB blocks. Without them an
  // offset such as 12345 would be taken as a number of blocks.
  return vxtest::RunShell("dd if='" + img +
                          "' bs=65536 iflag=skip_bytes,count_bytes skip=" + std::to_string(offset) +
                          " count=" + std::to_string(len) + " status=none");
}

class DisksIo : public ::testing::Test {
 protected:
  void SetUp() override {
    img_ = dir_ + "/disk.img";
    content_ = RandomBytes(kSize, 7);
    // The stream is a temporary that is closed at the end of this statement, so the bytes are in
    // the file before a test opens it.
    std::ofstream(img_, std::ios::binary)
        .write(reinterpret_cast<const char*>(content_.data()), kSize);
    cd::testhooks::ClearAll();
  }
  void TearDown() override { cd::testhooks::ClearAll(); }
  // OpenDisk reports failure as a negative errno value, hence the sign change for strerror. A
  // failed open is recorded here but does not stop the test, because an ASSERT cannot be used in a
  // function that returns a value.
  int Open(bool writable) {
    int fd = cd::OpenDisk(img_, writable);
    EXPECT_GE(fd, 0) << strerror(-fd);
    return fd;
  }

  static constexpr size_t kSize = 1 << 20;
  vxtest::TempDir tmp_;
  // A reference to the path held by tmp_, so tmp_ has to stay declared before it: members are
  // initialised in the order of their declaration.
  const std::string& dir_ = tmp_.path();
  std::string img_;
  // What the image held before the test wrote to it. Tests compare against it to show that bytes
  // were left alone, so it must not be changed along with the image.
  std::vector<uint8_t> content_;
};

TEST_F(DisksIo, ReadAtOddBufferMatchesDd) {
  const int fd = Open(false);
  // One byte more than is read, so that the 100000 bytes starting at index 1 still fit.
  std::vector<uint8_t> raw(100001);
  uint8_t* odd = raw.data() + 1;  // deliberately misaligned
  // The range starts 57 bytes into sector 24 (24 * 512 = 12288) and ends inside sector 219, so
  // both ends are partial sectors on top of the odd buffer address.
  ASSERT_EQ(cd::ReadAt(fd, odd, 100000, 12345), 100000u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(odd), 100000), DdRead(img_, 12345, 100000));
  cd::CloseDisk(fd);
}

TEST_F(DisksIo, WriteAtIsWhatCmpSees) {
  const int fd = Open(true);
  const auto data = RandomBytes(70000, 99);
  ASSERT_EQ(cd::WriteAt(fd, data.data(), data.size(), 300001), data.size());
  cd::CloseDisk(fd);
  const std::string ref = dir_ + "/ref.bin";
  std::ofstream(ref, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), data.size());
  int st = -1;
  // The image is skipped to byte 300001 and the reference read from 0. The limit of 70000 is
  // needed because the image goes on after the written range, which cmp would report as a
  // difference.
  vxtest::RunShell("cmp -n 70000 -i 300001:0 '" + img_ + "' '" + ref + "'", &st);
  EXPECT_EQ(st, 0);
  // The bytes around it are untouched.
  EXPECT_EQ(DdRead(img_, 300000, 1), std::string(1, static_cast<char>(content_[300000])));
  // The write covers bytes 300001 to 370000, so 300000 and 370001 are its nearest neighbours on
  // either side.
  EXPECT_EQ(DdRead(img_, 370001, 1), std::string(1, static_cast<char>(content_[370001])));
}

TEST_F(DisksIo, ReadPastEndIsShortAndWriteNeverGrowsTheImage) {
  const int fd = Open(true);
  std::vector<uint8_t> buf(4096);
  errno = 0;
  // Only 1024 bytes are left before the end, and that is the count returned. errno is zeroed first
  // because a successful call need not reset it, and an old value would satisfy the next check.
  EXPECT_EQ(cd::ReadAt(fd, buf.data(), 4096, kSize - 1024), 1024u);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(cd::ReadAt(fd, buf.data(), 512, kSize), 0u);
  errno = 0;
  EXPECT_EQ(cd::WriteAt(fd, buf.data(), 4096, kSize - 1024), 1024u);
  EXPECT_EQ(errno, ENOSPC);
  // A plain pwrite past the end of a regular file would extend it. A disk has a fixed size, so the
  // image must refuse, and the file size is checked afterwards.
  EXPECT_EQ(cd::WriteAt(fd, buf.data(), 512, kSize + 512), 0u);
  EXPECT_EQ(fs::file_size(img_), kSize);
  cd::CloseDisk(fd);
}

TEST_F(DisksIo, SizeAndBlockSizeOfAnImage) {
  const int fd = Open(false);
  uint64_t size = 0;
  uint32_t bs = 0;
  ASSERT_TRUE(cd::DiskSize(fd, &size));
  EXPECT_EQ(size, kSize);
  ASSERT_TRUE(cd::DiskBlockSize(fd, &bs));
  EXPECT_EQ(bs, 512u);
  // The hook follows the file, whatever name it is reached by.
  const std::string link = dir_ + "/link.img";
  fs::create_symlink(img_, link);
  // The hook is set through the link while fd was opened by the real name. The open descriptor
  // must see the new size at once, and lose it again after ClearAll, so the answer cannot be one
  // remembered from the open.
  ASSERT_TRUE(cd::testhooks::SetBlockSize(link, 4096));
  ASSERT_TRUE(cd::DiskBlockSize(fd, &bs));
  EXPECT_EQ(bs, 4096u);
  cd::testhooks::ClearAll();
  ASSERT_TRUE(cd::DiskBlockSize(fd, &bs));
  EXPECT_EQ(bs, 512u);
  cd::CloseDisk(fd);
}

TEST_F(DisksIo, OpenAcceptsOnlyFilesAndBlockDevices) {
  EXPECT_EQ(cd::OpenDisk(dir_ + "/missing.img", false), -ENOENT);
  // open(2) accepts a directory for reading, so this error has to come from a check of the file
  // type.
  EXPECT_EQ(cd::OpenDisk(dir_, false), -ENODEV);
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(cd::OpenDisk(fifo, false), -ENODEV);  // and does not hang
  EXPECT_EQ(cd::OpenDisk("/dev/null", false), -ENODEV);
  const int fd = cd::OpenDisk(img_, false);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // Opening a FIFO for reading without O_NONBLOCK waits for a writer. Whatever keeps the open from
  // hanging, the flag must not remain on the descriptor handed out.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  cd::CloseDisk(fd);
}

TEST_F(DisksIo, SharedLockFailsWhileSomeoneHoldsTheDiskExclusively) {
  // flock locks belong to the open file description, so a second open of the image in this process
  // conflicts just as another program's would.
  const int other = open(img_.c_str(), O_RDONLY);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  const int fd = Open(true);
  // The call has to fail at once instead of waiting: the lock is released by this same thread two
  // statements later, so a waiting call would hang the test.
  EXPECT_FALSE(cd::LockShared(fd));
  flock(other, LOCK_UN);
  EXPECT_TRUE(cd::LockShared(fd));
  // A second shared holder is fine.
  const int fd2 = Open(true);
  EXPECT_TRUE(cd::LockShared(fd2));
  close(other);
  cd::CloseDisk(fd);
  cd::CloseDisk(fd2);
}

TEST_F(DisksIo, ReadFaultFailsEveryTransferTouchingIt) {
  ASSERT_TRUE(cd::testhooks::AddFault(img_, FaultKind::ReadError, 5 * 512, 512));
  const int fd = Open(false);
  std::vector<uint8_t> buf(10 * 512);
  errno = 0;
  // The fault covers bytes 2560 to 3071, which is sector 5. The five sectors before it are
  // delivered, and the count tells the caller how much of the buffer is valid.
  EXPECT_EQ(cd::ReadAt(fd, buf.data(), buf.size(), 0), 5 * 512u);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(std::memcmp(buf.data(), content_.data(), 5 * 512), 0);
  struct Case {
    uint64_t sector;
    bool ok;
  } cases[] = {{4, true}, {5, false}, {6, true}};
  for (const auto& c : cases)
    EXPECT_EQ(cd::ReadAt(fd, buf.data(), 512, c.sector * 512) == 512, c.ok) << c.sector;
  // Bytes 2960 to 3059 lie wholly within the bad sector. No good byte comes before them, so the
  // count is 0.
  EXPECT_EQ(cd::ReadAt(fd, buf.data(), 100, 5 * 512 + 400), 0u);  // inside the bad sector
  cd::CloseDisk(fd);
}

TEST_F(DisksIo, WriteFaultWritesOnlyThePrefix) {
  ASSERT_TRUE(cd::testhooks::AddFault(img_, FaultKind::WriteError, 3 * 512, 512));
  const int fd = Open(true);
  const auto data = RandomBytes(8 * 512, 5);
  errno = 0;
  EXPECT_EQ(cd::WriteAt(fd, data.data(), data.size(), 0), 3 * 512u);
  EXPECT_EQ(errno, EIO);
  cd::CloseDisk(fd);
  EXPECT_EQ(DdRead(img_, 0, 3 * 512), std::string(data.begin(), data.begin() + 3 * 512));
  // Sectors 3 to 7 keep their old bytes: the write stops at the fault and does not go on with the
  // good sectors behind it.
  EXPECT_EQ(DdRead(img_, 3 * 512, 5 * 512),
            std::string(content_.begin() + 3 * 512, content_.begin() + 8 * 512));
}

TEST_F(DisksIo, LostWriteReportsSuccessButKeepsOldBytes) {
  ASSERT_TRUE(cd::testhooks::AddFault(img_, FaultKind::LostWrite, 1024, 512));
  const int fd = Open(true);
  const auto data = RandomBytes(4 * 512, 6);
  // The full count comes back although bytes 1024 to 1535 are dropped. Only reading the image
  // again shows the loss.
  EXPECT_EQ(cd::WriteAt(fd, data.data(), data.size(), 0), data.size());
  cd::CloseDisk(fd);
  const std::string now = DdRead(img_, 0, 4 * 512);
  EXPECT_EQ(now.substr(0, 1024), std::string(data.begin(), data.begin() + 1024));
  EXPECT_EQ(now.substr(1024, 512), std::string(content_.begin() + 1024, content_.begin() + 1536));
  EXPECT_EQ(now.substr(1536), std::string(data.begin() + 1536, data.end()));
}

// A flush that fails once: the system would answer the next one with 0
// although what it failed to write is gone, so every later flush of the
// descriptor fails; a new descriptor starts clean. With the writes lost,
// the failed flush puts back what the disk held at the flush before
// (dd reads it), and the writes after it are kept.
TEST_F(DisksIo, AFailedFlushFailsEveryLaterFlushOfItsDescriptor) {
  // The second buffer covers sectors 0 and 1, and the third then replaces sector 1. The sectors
  // therefore end up with different histories, which the checks below tell apart.
  const auto first = RandomBytes(512, 8), second = RandomBytes(1024, 9),
             third = RandomBytes(512, 10);
  for (const auto loss : {cd::testhooks::FlushLoss::None, cd::testhooks::FlushLoss::SinceLastOne}) {
    SCOPED_TRACE(static_cast<int>(loss));
    // Called again for each round to restore the original image and clear the hooks, since the
    // round before has overwritten sectors that this one expects to be original.
    SetUp();
    // One flush passes, then one fails.
    ASSERT_TRUE(cd::testhooks::FailFlushes(img_, 1, 1, loss));
    const int fd = Open(true);
    ASSERT_EQ(cd::WriteAt(fd, first.data(), 512, 0), 512u);
    EXPECT_TRUE(cd::FlushDisk(fd));
    ASSERT_EQ(cd::WriteAt(fd, second.data(), 1024, 0), 1024u);
    ASSERT_EQ(cd::WriteAt(fd, third.data(), 512, 512), 512u);
    EXPECT_FALSE(cd::FlushDisk(fd));
    EXPECT_EQ(errno, EIO);
    const bool lost = loss == cd::testhooks::FlushLoss::SinceLastOne;
    // Sector 0 was last flushed with the first buffer, so a loss brings that back. Sector 1 had
    // not been written before that flush, so it falls back to the image's original content.
    EXPECT_EQ(DdRead(img_, 0, 512), lost ? std::string(first.begin(), first.end())
                                         : std::string(second.begin(), second.begin() + 512));
    EXPECT_EQ(DdRead(img_, 512, 512),
              lost ? std::string(content_.begin() + 512, content_.begin() + 1024)
                   : std::string(third.begin(), third.end()));
    // The hook's single failure is used up by now, so this one comes from what is remembered about
    // the descriptor.
    EXPECT_FALSE(cd::FlushDisk(fd)) << "a retried flush proves nothing";
    ASSERT_EQ(cd::WriteAt(fd, third.data(), 512, 2048), 512u);
    EXPECT_FALSE(cd::FlushDisk(fd)) << "nor does one after new writes";
    EXPECT_EQ(DdRead(img_, 2048, 512), std::string(third.begin(), third.end()));
    cd::CloseDisk(fd);
    const int again = Open(true);
    // The hooks have not been cleared yet, so success here shows that the failure stayed with the
    // old descriptor and not with the image.
    EXPECT_TRUE(cd::FlushDisk(again));
    cd::CloseDisk(again);
    cd::testhooks::ClearAll();
  }
}

TEST_F(DisksIo, DeniedWritableOpen) {
  ASSERT_TRUE(cd::testhooks::DenyWritableOpen(img_, true));
  EXPECT_EQ(cd::OpenDisk(img_, true), -EACCES);
  const int fd = cd::OpenDisk(img_, false);
  EXPECT_GE(fd, 0);
  cd::CloseDisk(fd);
  ASSERT_TRUE(cd::testhooks::DenyWritableOpen(img_, false));
  const int rw = cd::OpenDisk(img_, true);
  EXPECT_GE(rw, 0);
  cd::CloseDisk(rw);
  EXPECT_FALSE(cd::testhooks::AddFault(dir_ + "/missing.img", FaultKind::ReadError, 0, 1));
}

TEST_F(DisksIo, FaultCountsModelAMarginalSector) {
  // Passes one transfer, then fails two, then works again.
  ASSERT_TRUE(cd::testhooks::AddFault(img_, FaultKind::ReadError, 512, 512, 1, 2));
  const int fd = Open(false);
  std::vector<uint8_t> buf(1024);
  const bool expected[] = {true, false, false, true, true};
  // The fault lies in the second half of the 1024 bytes, so a failing read may still deliver the
  // first half. Comparing with the full length counts that as a failure.
  for (bool ok : expected) EXPECT_EQ(cd::ReadAt(fd, buf.data(), 1024, 0) == 1024, ok);
  // Transfers that do not touch it do not count.
  ASSERT_TRUE(cd::testhooks::AddFault(img_, FaultKind::WriteError, 4096, 512, 0, 1));
  // A write fault neither stops a read of its range nor is used up by one. The same goes for the
  // write at offset 0 below, so the single failure is still there for the first write at 4096.
  EXPECT_EQ(cd::ReadAt(fd, buf.data(), 512, 4096), 512u);
  cd::CloseDisk(fd);
  const int rw = Open(true);
  EXPECT_EQ(cd::WriteAt(rw, buf.data(), 512, 0), 512u);
  EXPECT_EQ(cd::WriteAt(rw, buf.data(), 512, 4096), 0u);
  EXPECT_EQ(cd::WriteAt(rw, buf.data(), 512, 4096), 512u);
  cd::CloseDisk(rw);
}

TEST_F(DisksIo, ObserverSeesEveryTransfer) {
  struct Seen {
    bool write;
    uint64_t offset, length;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  // The callback holds a reference to the local vector, so no transfer on the image may follow
  // once the test body has returned.
  ASSERT_TRUE(cd::testhooks::ObserveTransfers(img_, [&](bool w, uint64_t o, uint64_t l) {
    seen.push_back({w, o, l});
  }));
  const int fd = Open(true);
  std::vector<uint8_t> buf(2048);
  cd::ReadAt(fd, buf.data(), 2048, 512);
  cd::WriteAt(fd, buf.data(), 1024, 4096);
  cd::CloseDisk(fd);
  EXPECT_EQ(seen, (std::vector<Seen>{{false, 512, 2048}, {true, 4096, 1024}}));
}

// A partition device of a loop device over our own image; skipped where
// loop devices cannot be had (a failure under CI).
TEST_F(DisksIo, PartitionOfALoopDevice) {
  // An MBR with one partition: sectors 2048 to 2048 + 1024.
  std::vector<uint8_t> mbr(512, 0);
  // The partition table starts at byte 446 of the sector. Within an entry, byte 4 is the type,
  // bytes 8 to 11 the first sector and bytes 12 to 15 the number of sectors.
  uint8_t* e = mbr.data() + 446;
  e[4] = 0x83;
  const uint32_t start = 2048, count = 1024;
  std::memcpy(e + 8, &start, 4);
  std::memcpy(e + 12, &count, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  {
    std::fstream f(img_, std::ios::in | std::ios::out | std::ios::binary);
    f.write(reinterpret_cast<const char*>(mbr.data()), 512);
    f.seekp(4 * kSize - 1);
  }
  // The 1 MiB image is exactly 2048 sectors long and would end where the partition starts. At 4
  // MiB, the partition's end at sector 3072 fits.
  fs::resize_file(img_, 4 * kSize);
  int st = -1;
  std::string loop = vxtest::RunShell("losetup -f --show '" + img_ + "' 2>/dev/null", &st);
  while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  if (st != 0 || loop.empty()) VX_MISSING() << "no loop device";
  vxtest::RunShell("partx -a '" + loop + "' 2>/dev/null", &st);
  const std::string part = loop + "p1";
  // Zeroed so that st_mode stays 0 unless stat succeeds. The last line of the test relies on this
  // to tell whether the partition appeared.
  struct stat pst {};
  if (st == 0 && stat(part.c_str(), &pst) == 0) {
    // The checks in this block are EXPECTs because a failing ASSERT would return before the loop
    // device is detached below.
    EXPECT_EQ(cd::PartitionDevice(loop, 1), part);
    EXPECT_EQ(cd::PartitionDevice(loop, 2), "");
    uint64_t s = 0, n = 0;
    EXPECT_TRUE(cd::PartitionOfDisk(part, loop, &s, &n));
    EXPECT_EQ(s, start);
    EXPECT_EQ(n, count);
    EXPECT_FALSE(cd::PartitionOfDisk(loop, loop, &s, &n));  // the whole disk is no partition
    const int fd = cd::OpenDisk(loop, false);
    uint64_t size = 0;
    uint32_t bs = 0;
    EXPECT_TRUE(cd::DiskSize(fd, &size));
    EXPECT_TRUE(cd::DiskBlockSize(fd, &bs));
    EXPECT_EQ(size, 4 * kSize);
    EXPECT_EQ(bs, 512u);
    cd::CloseDisk(fd);
  }
  vxtest::RunShell("partx -d '" + loop + "' 2>/dev/null; losetup -d '" + loop + "'");
  if (pst.st_mode == 0) VX_MISSING() << "partx could not add the partition";
}

}  // namespace
