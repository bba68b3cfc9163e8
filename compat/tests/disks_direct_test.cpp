// SPDX-License-Identifier: GPL-2.0-or-later
// Large aligned transfers of the disk layer bypass the page cache (seen
// with mincore on the image), stay coherent with buffered transfers, and
// fall back to buffered I/O where they are not aligned; dd is the judge
// of what lies in the image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compat/disks/diskdev.h"
#include "compat/disks/disktesthooks.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace disks_direct_test {

namespace cd = compat::disks;

namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t kSize = 8 * MiB;

struct AlignedBuffer {
  explicit AlignedBuffer(size_t n, uint32_t seed)
      : mem(static_cast<uint8_t*>(std::aligned_alloc(4096, n + 4096)), std::free) {
    std::mt19937 gen(seed);
    for (size_t i = 0; i < n + 4096; ++i) mem.get()[i] = static_cast<uint8_t>(gen());
  }
  std::unique_ptr<uint8_t, void (*)(void*)> mem;
};

std::string DdRead(const std::string& img, uint64_t offset, uint64_t len) {
  return vxtest::RunShell("dd if='" + img +
                          "' bs=4096 iflag=skip_bytes,count_bytes skip=" + std::to_string(offset) +
                          " count=" + std::to_string(len) + " status=none");
}

class DisksDirect : public ::testing::Test {
 protected:
  void SetUp() override {
    cd::testhooks::ClearAll();
    img_ = tmp_.path() + "/disk.img";
    AlignedBuffer content(kSize, 3);
    std::ofstream(img_, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.mem.get()),
               static_cast<std::streamsize>(kSize));
    Uncache();
  }
  void TearDown() override { cd::testhooks::ClearAll(); }

  // Whether the file system of the temporary folder does direct I/O apart
  // from its page cache (tmpfs keeps every page in memory).
  bool DirectIoApart() {
    struct statfs st {};
    if (statfs(tmp_.path().c_str(), &st) != 0 || st.f_type == TMPFS_MAGIC) return false;
    const int fd = open(img_.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) return false;
    close(fd);
    return true;
  }
  void Uncache() {
    const int fd = open(img_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
  // Pages of [offset, offset + len) in the page cache.
  size_t Cached(uint64_t offset, uint64_t len) {
    const int fd = open(img_.c_str(), O_RDONLY);
    void* map = mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    std::vector<unsigned char> pages(kSize / 4096);
    EXPECT_EQ(mincore(map, kSize, pages.data()), 0);
    munmap(map, kSize);
    size_t n = 0;
    for (uint64_t p = offset / 4096; p < (offset + len + 4095) / 4096; ++p) n += pages[p] & 1;
    return n;
  }

  vxtest::TempDir tmp_;
  std::string img_;
};

// A direct transfer leaves the range out of the page cache, where a
// buffered one fills it: that tells which way each went.
struct TransferCase {
  const char* name;
  uint64_t offset;
  uint64_t length;
  size_t bufferShift;  // bytes past a 4 KiB boundary
  bool direct;
};

const TransferCase kTransfers[] = {
    {"AlignedFourMiB", MiB, 4 * MiB, 0, true},
    {"AlignedOneMiB", 2 * MiB, MiB, 0, true},
    {"UnalignedOffset", MiB + 512, 4 * MiB, 0, false},
    {"UnalignedLength", MiB, 4 * MiB - 512, 0, false},
    {"UnalignedBuffer", MiB, 4 * MiB, 512, false},
    {"Small", MiB, 512 * 1024, 0, false},
};

class DisksDirectWays : public DisksDirect, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(DisksDirectWays, WriteThenReadBackLandsAsDdSees) {
  const TransferCase& c = GetParam();
  if (!DirectIoApart()) VX_MISSING() << "a file system with direct I/O apart from its cache";
  AlignedBuffer data(c.length, 11);
  const uint8_t* from = data.mem.get() + c.bufferShift;
  const int fd = cd::OpenDisk(img_, true);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(cd::WriteAt(fd, from, c.length, c.offset), c.length);
  EXPECT_EQ(Cached(c.offset, c.length) == 0, c.direct) << Cached(c.offset, c.length) << " pages";
  ASSERT_TRUE(cd::FlushDisk(fd));
  EXPECT_EQ(DdRead(img_, c.offset, c.length),
            std::string(reinterpret_cast<const char*>(from), c.length));

  Uncache();
  AlignedBuffer back(c.length, 12);
  uint8_t* into = back.mem.get() + c.bufferShift;
  ASSERT_EQ(cd::ReadAt(fd, into, c.length, c.offset), c.length);
  EXPECT_EQ(Cached(c.offset, c.length) == 0, c.direct);
  EXPECT_EQ(std::memcmp(into, from, c.length), 0);
  cd::CloseDisk(fd);
}

INSTANTIATE_TEST_SUITE_P(Ways, DisksDirectWays, ::testing::ValuesIn(kTransfers),
                         [](const ::testing::TestParamInfo<TransferCase>& i) {
                           return i.param.name;
                         });

// Buffered and direct transfers of one disk see each other's data: a
// direct read finds a buffered write not yet written back, and a buffered
// read after a direct write does not find the page it had cached before.
TEST_F(DisksDirect, BufferedAndDirectTransfersSeeEachOther) {
  if (!DirectIoApart()) VX_MISSING() << "a file system with direct I/O apart from its cache";
  const int fd = cd::OpenDisk(img_, true);
  ASSERT_GE(fd, 0);
  const char note[] = "written through the cache";
  ASSERT_EQ(cd::WriteAt(fd, note, sizeof note, 3 * MiB + 100), sizeof note);
  AlignedBuffer buf(4 * MiB, 5);
  ASSERT_EQ(cd::ReadAt(fd, buf.mem.get(), 4 * MiB, 2 * MiB), 4 * MiB);
  EXPECT_EQ(std::memcmp(buf.mem.get() + MiB + 100, note, sizeof note), 0);

  char before[64];
  ASSERT_EQ(cd::ReadAt(fd, before, sizeof before, 5 * MiB + 7), sizeof before);
  AlignedBuffer data(4 * MiB, 6);
  ASSERT_EQ(cd::WriteAt(fd, data.mem.get(), 4 * MiB, 4 * MiB), 4 * MiB);
  char after[64];
  ASSERT_EQ(cd::ReadAt(fd, after, sizeof after, 5 * MiB + 7), sizeof after);
  EXPECT_EQ(std::memcmp(after, data.mem.get() + MiB + 7, sizeof after), 0);
  cd::CloseDisk(fd);
  EXPECT_EQ(DdRead(img_, 4 * MiB, 4 * MiB),
            std::string(reinterpret_cast<const char*>(data.mem.get()), 4 * MiB));
}

// A test's faults apply to large aligned transfers too: they stay on the
// watched, buffered way.
TEST_F(DisksDirect, FaultsStopLargeAlignedWrites) {
  ASSERT_TRUE(cd::testhooks::AddFault(img_, cd::testhooks::FaultKind::WriteError, 3 * MiB, 4096));
  const int fd = cd::OpenDisk(img_, true);
  ASSERT_GE(fd, 0);
  AlignedBuffer data(4 * MiB, 7);
  errno = 0;
  EXPECT_EQ(cd::WriteAt(fd, data.mem.get(), 4 * MiB, 2 * MiB), MiB);
  EXPECT_EQ(errno, EIO);
  cd::CloseDisk(fd);
  EXPECT_EQ(DdRead(img_, 2 * MiB, MiB),
            std::string(reinterpret_cast<const char*>(data.mem.get()), MiB));
}

}  // namespace

}  // namespace disks_direct_test
