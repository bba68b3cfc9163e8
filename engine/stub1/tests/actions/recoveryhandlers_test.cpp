// SPDX-License-Identifier: GPL-2.0-or-later
// The actions that search for and bring back lost partitions, convert and
// defragment a volume, estimate a partition's smallest size, make a disk
// ready for a new Windows, and the model queries beside them, driven as
// the host drives them: stubInit over image disks, stubAct with blocks, a
// step applied. The outside tools judge: sgdisk and sfdisk the tables,
// blkid, fsck.fat and ntfsfix the volumes, ntfsresize the smallest NTFS
// size, b2sum an image that must not change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_getters.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_table.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/arc/archdirbinding.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/textpattern.h"
#include "testsupport/treepaths.h"

namespace recoveryhandlers_test {

namespace {

using blockfield::Get;
using blockfield::Put;
using vxscan::Sh;

constexpr uint32_t kApply = Code(ActCode::applyStep);

// The lost volumes: a FAT32 of 64 MiB and an NTFS of 16 MiB whose GPT
// entries were deleted.
constexpr uint64_t kLostFat = 2048, kFatSize = 131072;
constexpr uint64_t kLostNtfs = kLostFat + kFatSize + 2048, kNtfsSize = 32768;

bool SgdiskClean(const std::string& image) {
  return Sh("sgdisk -v '" + image + "' 2>&1").find("No problems found") != std::string::npos;
}

int Status(const std::string& command) {
  int st = 0;
  Sh(command, &st);
  return st;
}

// The bytes of a partition in a file of their own, for the checkers that
// take a volume.
std::string Extract(const std::string& image, uint64_t start, uint64_t size,
                    const std::string& to) {
  Sh("dd if='" + image + "' of='" + to + "' bs=1M iflag=skip_bytes,count_bytes skip=" +
     std::to_string(start * 512) + " count=" + std::to_string(size * 512) + " status=none");
  return to;
}

class RecoveryHandlers : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("blkid", "fsck.fat", "ntfsfix");
  }

  std::string MakeLost() {
    std::string image = work_ / "lost.img";
    const std::string part = work_ / "lost.ntfs";
    int st = 0;
    std::string out =
        Sh("rm -f '" + image + "' && truncate -s 96M '" + image +
               "' && sgdisk -a 1 -n 1:" + std::to_string(kLostFat) +
               ":+64M -t 1:0700 -n 2:" + std::to_string(kLostNtfs) + ":+16M -t 2:0700 '" + image +
               "' >/dev/null && mkfs.fat -F 32 -n VXFAT --offset " + std::to_string(kLostFat) +
               " '" + image + "' 65536 >/dev/null && truncate -s 16M '" + part +
               "' && mkntfs -F -Q -q -L VXNTFS -p " + std::to_string(kLostNtfs) + " '" + part + "'",
           &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_TRUE(vxtest::PutFileAt(part, image, kLostNtfs * 512));
    out = Sh("rm -f '" + part + "' && sgdisk -d 1 -d 2 '" + image + "' >/dev/null", &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  // The logicals disk with a FAT16 volume in its last logical partition.
  std::string MakeFatLogical() {
    std::string image = work_ / "mbr.img";
    EXPECT_EQ(vxstub::MakeLogicalsDisk(image), "");
    EXPECT_EQ(Status("mkfs.fat -F 16 -n VXLOG --offset 57344 '" + image + "' 20480 >/dev/null"), 0);
    return image;
  }

  template <class T>
  uint32_t Act(uint64_t man, uint32_t code, T* block, uint32_t length = sizeof(T)) {
    return stubAct(man, code, block, length);
  }

  struct Found {
    uint64_t start, size;
    uint8_t fsType;
  };
  // Every find of one search over the free block that holds `inside`.
  std::vector<Found> Search(uint64_t disk, uint64_t inside) {
    std::vector<Found> out;
    auto q = std::make_unique<_PART_FIND_DELETED>();
    const uint64_t block = BlockAt(disk, inside);
    q->handle = block;
    q->firstSector = inside;
    q->endSector = kLostNtfs + kNtfsSize + 1;
    q->flags = FINDDEL_MIB_STEPS | FINDDEL_NEW_SEARCH;
    for (int calls = 0; calls < 8; ++calls) {
      const uint32_t rc = Act(0, Code(ActCode::findDeletedPartition), q.get());
      if (rc == JRV_E_SEARCH_ENDED) return out;
      EXPECT_EQ(rc, 0u);
      if (rc != 0) return out;
      out.push_back({q->found.NewStart, q->found.Size, q->found.FSType});
      q->firstSector = uint64_t{q->found.lastSector} + 1;
      q->flags = FINDDEL_MIB_STEPS;
    }
    ADD_FAILURE() << "the search does not end";
    return out;
  }
};

// The search finds both lost volumes without writing; the undeletes,
// queued in a step and replayed from their stored copies, bring both
// back as the outside tools see them.
TEST_F(RecoveryHandlers, TheLostVolumesAreFoundAndBroughtBackAtApply) {
  const std::string image = MakeLost();
  const std::string before = vxtest::FileDigest(image);
  ASSERT_EQ(Start(image), 0u);
  const std::vector<Found> found = Search(Disk(0), kLostFat);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].start, kLostFat);
  EXPECT_EQ(found[0].size, kFatSize);
  EXPECT_EQ(found[0].fsType, FS_FAT32);
  EXPECT_EQ(found[1].start, kLostNtfs);
  EXPECT_EQ(found[1].size, kNtfsSize);
  EXPECT_EQ(found[1].fsType, FS_NTFS);
  // The search block names its free block by handle alone.
  auto q = std::make_unique<_PART_FIND_DELETED>();
  EXPECT_EQ(Act(0, Code(ActCode::findDeletedPartition), q.get()), JRV_E_INCOMPATIBLE_DATA);
  EXPECT_EQ(vxtest::FileDigest(image), before);

  const uint64_t step = OpenStep();
  for (const Found& f : found) {
    SCOPED_TRACE(f.start);
    _PART_UNDEL u{};
    u.firstSector = f.start;
    u.lastSector = f.start + f.size - 1;
    u.handle = BlockAt(Disk(0, step), f.start, step);
    ASSERT_EQ(Act(step, Code(ActCode::undeletePartition), &u), 0u);
    EXPECT_NE(uint64_t{u.handle}, 0u);
    EXPECT_EQ(uint64_t{u.handle}, BlockAt(Disk(0, step), f.start, step));
  }
  EXPECT_EQ(vxtest::FileDigest(image), before) << "written before the step was applied";
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();

  EXPECT_TRUE(SgdiskClean(image)) << Sh("sgdisk -v '" + image + "' 2>&1");
  const auto parts = vxscan::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 2u) << Sh("sfdisk -d '" + image + "'");
  EXPECT_EQ(parts[0].start, kLostFat);
  EXPECT_EQ(parts[0].size, kFatSize);
  EXPECT_EQ(parts[1].start, kLostNtfs);
  EXPECT_EQ(parts[1].size, kNtfsSize);
  EXPECT_EQ(vxscan::Blkid(image, kLostFat, kFatSize, "LABEL"), "VXFAT");
  EXPECT_EQ(vxscan::Blkid(image, kLostNtfs, kNtfsSize, "LABEL"), "VXNTFS");
  EXPECT_EQ(Status("fsck.fat -n '" + Extract(image, kLostFat, kFatSize, work_ / "fat.part") + "'"),
            0);
  EXPECT_EQ(
      Status("ntfsfix -n '" + Extract(image, kLostNtfs, kNtfsSize, work_ / "ntfs.part") + "'"), 0);
}

// An undelete of a range where no file system starts fails, names no
// partition in its answer (the free block starts elsewhere) and writes
// nothing; the free block found by identifier when the handle is stale.
TEST_F(RecoveryHandlers, AFailedUndeleteAnswersNoPartitionAndWritesNothing) {
  const std::string image = MakeLost();
  const std::string before = vxtest::FileDigest(image);
  ASSERT_EQ(Start(image), 0u);
  const uint64_t block = BlockAt(Disk(0), kLostFat);
  _PART_UNDEL u{};
  u.firstSector = kLostFat + 8;
  u.lastSector = kLostFat + 8 + 4095;
  u.handle = 0xFFFF0001u;  // names nothing: the identifier is used
  u.freeBlockId = IdOf(block);
  EXPECT_EQ(Act(0, Code(ActCode::undeletePartition), &u), JRV_E_UNKNOWN_FS_TYPE);
  EXPECT_EQ(uint64_t{u.handle}, 0u);
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

// The stand-in file-system library converts nothing: a conversion queued
// in a step is refused when the step is applied, and the volume is the
// one it was. A mask list that does not end inside its block is refused
// before anything is looked at.
TEST_F(RecoveryHandlers, AConversionTheLibraryCannotMakeLeavesTheVolume) {
  const std::string image = MakeFatLogical();
  ASSERT_EQ(Start(image), 0u);
  const std::string before = vxtest::FileDigest(image);
  const uint64_t step = OpenStep();
  const uint64_t part = BlockAt(Disk(0, step), 57344, step);
  std::vector<uint8_t> b(sizeof(_CONVERT_PARTITION_INFO) + 16, 0);
  Put<uint64_t>(b.data(), 0, part);
  b[offsetof(_CONVERT_PARTITION_INFO, fsType)] = FS_NTFS;
  // The conversions allowed and the default cluster size, as a host asks.
  ASSERT_EQ(stubAct(step, Code(ActCode::getDefaultConvertInfo), b.data(),
                    static_cast<uint32_t>(b.size())),
            0u);
  // Then a kind the library does not make of this FAT16 volume: a
  // narrower FAT.
  b[offsetof(_CONVERT_PARTITION_INFO, fsType)] = FS_FAT12;
  Put<uint32_t>(b.data(), offsetof(_CONVERT_PARTITION_INFO, excludeMasksLength), 1);
  std::memset(b.data() + sizeof(_CONVERT_PARTITION_INFO), 'x', 16);
  const std::vector<uint8_t> given = b;
  EXPECT_EQ(
      stubAct(step, Code(ActCode::convertPartition), b.data(), static_cast<uint32_t>(b.size())),
      JRV_E_BAD_PARAMETER);
  EXPECT_EQ(b, given);
  // The list ends: the last mask, then the empty one.
  b[b.size() - 2] = 0;
  b[b.size() - 1] = 0;
  const uint32_t queued =
      stubAct(step, Code(ActCode::convertPartition), b.data(), static_cast<uint32_t>(b.size()));
  const uint32_t applied = stubAct(step, kApply, nullptr, 0);
  EXPECT_TRUE(queued != 0 || applied != 0) << queued << " " << applied;
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(image), before);
  EXPECT_EQ(vxscan::Blkid(image, 57344, 40960, "TYPE"), "vfat");
  EXPECT_EQ(vxscan::Blkid(image, 57344, 40960, "LABEL"), "VXLOG");
}

// A defragmentation names its partition by identifier when its handle is
// 0 (the identifier comes first in this block); a new volume has nothing
// to defragment, so the image stays as it was.
TEST_F(RecoveryHandlers, ADefragmentationFindsItsPartitionByIdentifierAndWritesNothing) {
  const std::string image = MakeFatLogical();
  ASSERT_EQ(Start(image), 0u);
  const std::string before = vxtest::FileDigest(image);
  const uint64_t step = OpenStep();
  _DEFRAGMENT_PARAMS d{};
  d.id = IdOf(BlockAt(Disk(0, step), 57344, step), step);
  d.flags = DEFRAG_SORT_DIRS_FIRST;
  EXPECT_EQ(Act(step, Code(ActCode::defragment), &d), 0u);
  _DEFRAGMENT_PARAMS none{};
  EXPECT_NE(Act(step, Code(ActCode::defragment), &none), 0u);
  stubAct(step, kApply, nullptr, 0);
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(image), before);
  EXPECT_EQ(Status("fsck.fat -n '" + Extract(image, 57344, 40960, work_ / "log.part") + "'"), 0);
}

// The smallest size of an NTFS partition is what ntfsresize itself allows,
// rounded up to the disk's grid (at most a cylinder and a MiB more); the
// mask text is not read when its flag is 0. Nothing is written.
TEST_F(RecoveryHandlers, TheSmallestSizeAgreesWithNtfsresize) {
  VX_NEED_TOOLS("ntfsresize", "ntfscp");
  const std::string image = work_ / "ntfs.img";
  const std::string part = work_ / "vol.ntfs";
  constexpr uint64_t kStart = 2048, kSize = 131072;
  ASSERT_EQ(Status("truncate -s 96M '" + image + "' && sgdisk -n 1:2048:+64M -t 1:0700 '" + image +
                   "' >/dev/null && truncate -s 64M '" + part +
                   "' && mkntfs -F -Q -q -L VXMIN -p " + std::to_string(kStart) + " '" + part +
                   "' && head -c 20M /dev/urandom > '" + work_ / "data" + "' && ntfscp -f '" +
                   part + "' '" + work_ / "data" + "' data.bin >/dev/null"),
            0);
  ASSERT_TRUE(vxtest::PutFileAt(part, image, kStart * 512));
  const std::string out = Sh("ntfsresize --info --no-action -f '" + part + "'");
  vxtest::PatternGroups at;
  ASSERT_TRUE(vxtest::TextPattern("resize at (\\d+) bytes").Finds(out, &at)) << out;
  const uint64_t ntfsMinimum = std::stoull(at[1]);
  ASSERT_EQ(Start(image), 0u);
  const std::string before = vxtest::FileDigest(image);
  const uint64_t disk = Disk(0);
  std::vector<uint8_t> b(64, 0);
  Put<uint64_t>(b.data(), 0, BlockAt(disk, kStart));
  std::memcpy(b.data() + sizeof(_ESTIMATE_MIN_SIZE_INFO), "/data.bin", 10);
  for (uint32_t masks : {0u, 1u}) {
    SCOPED_TRACE(masks);
    Put<uint32_t>(b.data(), offsetof(_ESTIMATE_MIN_SIZE_INFO, hasMasks), masks);
    ASSERT_EQ(stubAct(0, Code(ActCode::getMinimumSize), b.data(), static_cast<uint32_t>(b.size())),
              0u);
    const uint64_t estimate = Get<uint64_t>(b.data(), offsetof(_ESTIMATE_MIN_SIZE_INFO, estimate));
    EXPECT_GE(estimate * 512, ntfsMinimum) << out;
    EXPECT_LE(estimate * 512, ntfsMinimum + (16065ull * 512) + (1u << 20)) << out;
    EXPECT_LT(estimate, kSize);
  }
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

// A GPT disk given whole to a new Windows ends as an MBR disk with one
// NTFS volume "Windows" over it; keeping the Mac side needs an HFS+
// volume with room to give, which this disk has not: refused untouched.
TEST_F(RecoveryHandlers, ADiskIsMadeReadyForANewWindows) {
  const std::string image = work_ / "gpt.img";
  ASSERT_EQ(Status("truncate -s 64M '" + image + "' && sgdisk -n 1:2048:+8M -t 1:EF00 -n 2:0:+8M " +
                   "-t 2:0700 '" + image + "' >/dev/null"),
            0);
  ASSERT_EQ(Start(image), 0u);
  const std::string before = vxtest::FileDigest(image);
  _INSTALL_NEW_OS_INFO keep{};
  keep.handle = Disk(0);
  keep.keepMac = 1;
  keep.windowsSectors = 20480;
  EXPECT_EQ(Act(0, Code(ActCode::installWindows), &keep), JRV_E_INCOMPATIBLE_DATA);
  EXPECT_EQ(vxtest::FileDigest(image), before);

  const uint64_t step = OpenStep();
  _INSTALL_NEW_OS_INFO whole{};
  whole.handle = Disk(0, step);
  ASSERT_EQ(Act(step, Code(ActCode::installWindows), &whole), 0u);
  EXPECT_EQ(vxtest::FileDigest(image), before) << "written before the step was applied";
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();
  EXPECT_EQ(Status("sfdisk -V '" + image + "'"), 0);
  EXPECT_NE(Sh("sfdisk -d '" + image + "'").find("label: dos"), std::string::npos);
  const auto parts = vxscan::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 1u) << Sh("sfdisk -d '" + image + "'");
  EXPECT_EQ(parts[0].type, "7");
  EXPECT_GE(parts[0].size, 131072u - 4096);
  EXPECT_EQ(vxscan::Blkid(image, parts[0].start, parts[0].size, "TYPE"), "ntfs");
  EXPECT_EQ(vxscan::Blkid(image, parts[0].start, parts[0].size, "LABEL"), "Windows");
  EXPECT_EQ(Status("ntfsfix -n '" +
                   Extract(image, parts[0].start, parts[0].size, work_ / "win.part") + "'"),
            0);
}

// A read-only loop device over a byte range of an image, for the checkers
// that take a volume too large to copy out; detached when it goes.
class RangeLoop {
 public:
  RangeLoop(const std::string& image, uint64_t start, uint64_t size) {
    int st = 0;
    const std::string dev =
        vxscan::Trim(Sh("losetup -f --show -r -o " + std::to_string(start * 512) + " --sizelimit " +
                            std::to_string(size * 512) + " '" + image + "'",
                        &st));
    if (st == 0 && dev.rfind("/dev/loop", 0) == 0) dev_ = dev;
  }
  ~RangeLoop() {
    if (!dev_.empty()) Sh("losetup -d " + dev_);
  }
  RangeLoop(const RangeLoop&) = delete;
  RangeLoop& operator=(const RangeLoop&) = delete;
  const std::string& dev() const { return dev_; }

 private:
  std::string dev_;
};

// A 24 GiB GPT disk: an EFI system partition, then a Mac partition from
// `mac` to the last usable sector; the exit status.
int MakeMacDisk(const std::string& image, uint64_t mac) {
  return Status("rm -f '" + image + "' && truncate -s 24G '" + image +
                "' && sgdisk -n 1:2048:" + std::to_string(mac - 1) +
                " -t 1:EF00 -n 2:" + std::to_string(mac) + ":0 -t 2:AF00 -c 2:Macintosh '" + image +
                "' >/dev/null && mkfs.fat -F 32 -n EFI --offset 2048 '" + image +
                "' 204800 >/dev/null");
}

// Keeping the Mac: a GPT disk whose last partition is an HFS+ volume with
// more than 16 GiB to spare gives the Windows partition the size asked
// for from the volume's end. The volume is shrunk in place, the new
// partition gets an NTFS "Windows" and a hybrid MBR entry, and every
// outside tool finds the disk sound. Asked for all the volume can give
// (down to the smallest size the model reports), the shrink holds too.
TEST_F(RecoveryHandlers, KeepingTheMacShrinksItsVolumeForWindows) {
  VX_NEED_TOOLS("fsstat", "losetup");
  if (geteuid() != 0) VX_MISSING() << "loop devices need root";
  constexpr uint64_t kMac = 411648;
  constexpr uint64_t kLastUsable = (24ull << 30) / 512 - 34;
  const struct {
    const char* name;
    uint64_t windows;  // sectors; 0: what the Mac volume can give at most
  } cases[] = {{"a 256 MiB Windows", 524288}, {"the Mac at its smallest size", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = work_ / "mac.img";
    ASSERT_EQ(MakeMacDisk(image, kMac), 0);
    ASSERT_EQ(vxscan::FormatHfs(image, kMac, kLastUsable + 1 - kMac, u"Macintosh"), 0u);
    ASSERT_EQ(Start(image), 0u);

    uint64_t windows = c.windows;
    if (windows == 0) {
      _ESTIMATE_MIN_SIZE_INFO smallest{};
      smallest.handle = BlockAt(Disk(0), kMac);
      std::vector<uint8_t> b(sizeof smallest + 1, 0);
      std::memcpy(b.data(), &smallest, sizeof smallest);
      ASSERT_EQ(
          stubAct(0, Code(ActCode::getMinimumSize), b.data(), static_cast<uint32_t>(b.size())), 0u);
      const uint64_t estimate =
          Get<uint64_t>(b.data(), offsetof(_ESTIMATE_MIN_SIZE_INFO, estimate));
      ASSERT_GT(estimate, 0u);
      ASSERT_LT(estimate, kLastUsable + 1 - kMac - (16ull << 21));
      windows = kLastUsable + 1 - kMac - estimate;
    }
    const uint64_t step = OpenStep();
    _INSTALL_NEW_OS_INFO keep{};
    keep.handle = Disk(0, step);
    keep.keepMac = 1;
    keep.windowsSectors = windows;
    ASSERT_EQ(Act(step, Code(ActCode::installWindows), &keep), 0u);
    ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    stubDone();

    const std::string sgdisk = Sh("sgdisk -v '" + image + "' 2>&1");
    EXPECT_NE(sgdisk.find("No problems found"), std::string::npos) << sgdisk;
    EXPECT_EQ(Status("sfdisk -V '" + image + "'"), 0);
    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_EQ(parts.size(), 3u) << Sh("sfdisk -d '" + image + "'");
    EXPECT_EQ(parts[1].start, kMac);
    // The Mac volume gave up what Windows asked for, less at most the
    // alignment of the new partition's start (a MiB).
    EXPECT_GE(parts[2].start, parts[1].start + parts[1].size);
    EXPECT_LE(parts[2].start, parts[1].start + parts[1].size + 2048);
    EXPECT_EQ(parts[2].start + parts[2].size - 1, kLastUsable);
    EXPECT_GE(parts[2].size, windows - 2048);
    EXPECT_LE(parts[2].size, windows);
    // The hybrid MBR Windows starts from: its entry (the third, after the
    // protective and the Mac ones) covers the new partition and is active.
    const std::string mbr = Sh("mmls -t dos '" + image + "'");
    char entry[64] = {};
    std::snprintf(entry, sizeof entry, "000:002   %010llu   %010llu",
                  static_cast<unsigned long long>(parts[2].start),
                  static_cast<unsigned long long>(parts[2].start + parts[2].size - 1));
    EXPECT_NE(mbr.find(entry), std::string::npos) << mbr;
    EXPECT_EQ(vxscan::Trim(Sh("od -An -tx1 -j 478 -N 1 '" + image + "'")), "80");
    EXPECT_EQ(vxscan::Blkid(image, parts[2].start, parts[2].size, "TYPE"), "ntfs");
    EXPECT_EQ(vxscan::Blkid(image, parts[2].start, parts[2].size, "LABEL"), "Windows");
    {
      RangeLoop win(image, parts[2].start, parts[2].size);
      ASSERT_NE(win.dev(), "") << "no loop device";
      int st = 0;
      const std::string out = Sh("ntfsfix -n " + win.dev() + " 2>&1", &st);
      EXPECT_EQ(st, 0) << out;
    }
    int st = 0;
    const std::string checked =
        Sh("'" + vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs' -n --offset " +
               std::to_string(kMac * 512) + " --length " + std::to_string(parts[1].size * 512) +
               " '" + image + "' 2>&1",
           &st);
    EXPECT_EQ(st, 0) << checked;
    const std::string fsstat =
        Sh("fsstat -f hfs -o " + std::to_string(kMac) + " '" + image + "' 2>&1", &st);
    EXPECT_EQ(st, 0) << fsstat;
    EXPECT_NE(fsstat.find("Volume Name: Macintosh"), std::string::npos) << fsstat;
    EXPECT_NE(fsstat.find("Block Range: 0 - " + std::to_string(parts[1].size / 8 - 1)),
              std::string::npos)
        << fsstat;
  }
}

// The model queries: a basic partition has no volume pieces and no
// dependences; both answers leave the block as it was.
TEST_F(RecoveryHandlers, TheQueriesOfABasicPartitionLeaveTheBlock) {
  const std::string image = MakeFatLogical();
  ASSERT_EQ(Start(image), 0u);
  const uint64_t part = BlockAt(Disk(0), 57344);
  std::vector<uint8_t> pieces(64, 0xEE);
  Put<uint32_t>(pieces.data(), 0, 64);
  Put<uint64_t>(pieces.data(), 4, part);
  std::vector<uint8_t> given = pieces;
  EXPECT_EQ(stubAct(0, Code(ActCode::queryVolumePartitions), pieces.data(), 64), 0u);
  EXPECT_EQ(pieces, given);
  std::vector<uint8_t> deps(64, 0xEE);
  Put<uint64_t>(deps.data(), 0, part);
  Put<uint32_t>(deps.data(), 8, 0);
  given = deps;
  EXPECT_EQ(stubAct(0, Code(ActCode::queryPartDependences), deps.data(), 64), 0u);
  EXPECT_EQ(deps, given);
}

// The archive database's table as the binding hands it out; it is
// reloaded first. Without a database the answer is "Undefined error".
class FakeBinding final : public IArchiveDirectoryBinding {
 public:
  int Init(bool reload, const char*, const char*) override {
    reloads += reload ? 1 : 0;
    return 0;
  }
  void Free() override {}
  void Save() override {}
  int Relocate(const char*, const char*) override { return 0; }
  void* Table() override { return table; }
  int reloads = 0;
  void* table = nullptr;
};

TEST_F(RecoveryHandlers, TheArchiveTableIsHandedOutWholeAfterAReload) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  IArchiveDirectoryBinding* saved = GetArchiveDirectoryBinding();
  FakeBinding fake;
  SetArchiveDirectoryBinding(&fake);
  _ENGINE_OBJECT_POINTER p{};
  p.address = 0x1234;
  EXPECT_EQ(Act(0, Code(ActCode::getArchiveDirectory), &p), JRV_E_UNDEFINED);
  EXPECT_EQ(uint64_t{p.address}, 0x1234u);
  static int table;
  fake.table = &table;
  EXPECT_EQ(Act(0, Code(ActCode::getArchiveDirectory), &p), 0u);
  EXPECT_EQ(uint64_t{p.address}, reinterpret_cast<uintptr_t>(&table));
  EXPECT_EQ(fake.reloads, 1);
  SetArchiveDirectoryBinding(nullptr);
  EXPECT_EQ(Act(0, Code(ActCode::getArchiveDirectory), &p), JRV_E_UNDEFINED);
  SetArchiveDirectoryBinding(saved);
}

// A stored undelete and a stored dynamic-disk conversion name their
// objects by identifier, and their other fields survive: the last sector
// (undelete) and the primary count (conversion) lie where a handle lies
// in other blocks.
TEST(StoredActionFields, TheUndeleteAndTheDynamicConversionKeepTheirFields) {
  _PART_UNDEL u{};
  u.firstSector = 2048;
  u.lastSector = 133119;
  u.handle = 0xFFFF0002u;  // names nothing: the identifier stays as given
  u.freeBlockId.partStart = 77;
  _STUBACTION s;
  s.code = 178;
  s.params = reinterpret_cast<uint8_t*>(&u);
  s.length = sizeof u;
  PrepareStubActForCommit(&s);
  EXPECT_EQ(uint64_t{u.lastSector}, 133119u);
  EXPECT_EQ(uint64_t{u.handle}, 0u);
  EXPECT_EQ(uint64_t{u.freeBlockId.partStart}, 77u);

  std::vector<uint8_t> d(172, 0);
  Put<uint64_t>(d.data(), 0, 0xFFFF0003u);
  d[8] = 3;
  s.code = 303;
  s.params = d.data();
  s.length = static_cast<uint32_t>(d.size());
  PrepareStubActForCommit(&s);
  EXPECT_EQ(d[8], 3);
  EXPECT_EQ(Get<uint64_t>(d.data(), 0), 0u);
  s.params = nullptr;
}

}  // namespace

}  // namespace recoveryhandlers_test
