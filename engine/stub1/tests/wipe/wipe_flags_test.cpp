// SPDX-License-Identifier: GPL-2.0-or-later
// The custom wipe (269) asked with every combination of its flag bits 0 to
// 2, of every object of two disks that hold partitions the engine cannot
// read: an APFS-typed partition full of data on a GPT disk, and on an MBR
// disk a Linux-typed partition without a file system beside an entry that
// overlaps the front of a FAT32 volume (both entries in error). Recorded in
// a step and applied, as a host does. A wipe of free space may never write
// a sector such a partition may use: every sector outside what the
// request may overwrite keeps its bytes, and fsck.fat still reads the
// FAT32 volume. The wipe bitmaps beneath are judged the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_disk.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/wipe/diskwipe.h"
#include "engine/stub1/wipe/wipe_bitmap.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"

namespace wipe_flags_test {

namespace {

using vxscan::Sh;

constexpr uint32_t kWipe = Code(ActCode::wipe), kApply = Code(ActCode::applyStep);
constexpr uint64_t kSector = 512;

// The MBR disk (64 MiB): an unreadable Linux partition, a gap, the entry
// in error that covers the front of the FAT32 volume, the FAT32 volume and
// free room to the end.
constexpr uint64_t kMbrSectors = 131072;
constexpr uint64_t kLinux = 2048, kLinuxSize = 20480;
constexpr uint64_t kOverlap = 24576, kOverlapSize = 6144;
constexpr uint64_t kFat = 26624, kFatSize = 81920;
// The GPT disk (32 MiB): an APFS-typed partition full of data, then free.
constexpr uint64_t kGptSectors = 65536;
constexpr uint64_t kApfs = 2048, kApfsSize = 32768;

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

// A partition's sectors full of data that no file system explains.
bool FillWithNoise(const std::string& image, uint64_t start, uint64_t sectors, uint32_t seed) {
  const std::vector<uint8_t> data = Noise(sectors * kSector, seed);
  return vxtest::WriteFileBytesAt(image, start * kSector, data.data(), data.size());
}

// An MBR entry written directly: sfdisk refuses overlapping entries, which
// is exactly what this disk needs.
bool PutMbrEntry(const std::string& image, int slot, uint8_t type, uint64_t start, uint64_t size) {
  uint8_t entry[16] = {};
  entry[1] = 0xFE;
  entry[2] = 0xFF;
  entry[3] = 0xFF;
  entry[4] = type;
  entry[5] = 0xFE;
  entry[6] = 0xFF;
  entry[7] = 0xFF;
  le::put<uint32_t>(entry + 8, static_cast<uint32_t>(start));
  le::put<uint32_t>(entry + 12, static_cast<uint32_t>(size));
  return vxtest::WriteFileBytesAt(image, 446 + 16 * slot, entry, sizeof entry);
}

std::string MakeMbrDisk(const std::string& image) {
  int st = 0;
  std::string out =
      Sh("truncate -s " + std::to_string(kMbrSectors * kSector) + " '" + image +
             "' && printf 'label: dos\\nstart=" + std::to_string(kLinux) +
             ", size=" + std::to_string(kLinuxSize) + ", type=83\\nstart=" + std::to_string(kFat) +
             ", size=" + std::to_string(kFatSize) +
             ", type=c\\n' | sfdisk -q --no-reread --no-tell-kernel '" + image +
             "' && mkfs.fat -F 32 -s 1 --offset " + std::to_string(kFat) + " '" + image + "' " +
             std::to_string(kFatSize / 2) + " >/dev/null",
         &st);
  if (st != 0) return out;
  const std::vector<uint8_t> file = Noise(200000, 3);
  const std::string local = image + ".keep";
  if (!vxtest::WriteFileBytes(local, file.data(), file.size())) return "cannot write " + local;
  out = Sh("mcopy -i '" + image + "@@" + std::to_string(kFat * kSector) + "' '" + local +
               "' ::/keep.bin && rm -f '" + local + "'",
           &st);
  if (st != 0) return out;
  if (!FillWithNoise(image, kLinux, kLinuxSize, 1)) return "cannot fill the Linux partition";
  // The entry in error covers the volume's boot sector, its FATs and the
  // first of its clusters.
  if (!PutMbrEntry(image, 2, 0x83, kOverlap, kOverlapSize)) return "cannot write the entry";
  return "";
}

std::string MakeGptDisk(const std::string& image) {
  int st = 0;
  std::string out = Sh("truncate -s " + std::to_string(kGptSectors * kSector) + " '" + image +
                           "' && sgdisk -n 1:" + std::to_string(kApfs) + ":" +
                           std::to_string(kApfs + kApfsSize - 1) +
                           " -t 1:7C3457EF-0000-11AA-AA11-00306543ECAC '" + image + "'",
                       &st);
  if (st != 0) return out;
  return FillWithNoise(image, kApfs, kApfsSize, 2) ? "" : "cannot fill the APFS partition";
}

int FsckFat(const std::string& image) {
  const std::string volume = image + ".fat";
  int st = -1;
  EXPECT_TRUE(vxtest::ExtractRange(image, kFat * 512, kFatSize * 512, volume));
  Sh("fsck.fat -n '" + volume + "'", &st);
  Sh("rm -f '" + volume + "'");
  return st;
}

int32_t AnswerYes(uint32_t, void*) { return 1; }

// The entries of an MBR as sfdisk reads them.
std::string Entries(const std::string& image) {
  std::string out;
  for (const vxscan::SfPart& p : vxscan::SfdiskDump(image))
    out += std::to_string(p.number) + ":" + std::to_string(p.start) + "+" + std::to_string(p.size) +
           ":" + p.type + (p.bootable ? "*" : "") + " ";
  return out;
}

// What a request names: a disk, or the partition of a disk at a start;
// and the sectors a wipe of its free space may write (the disks' free
// blocks at their ends, short of the GPT's backup; nothing of the
// partitions, which have no free space the engine knows of).
struct Target {
  const char* name;
  int disk;        // 0 the MBR disk, 1 the GPT disk
  uint64_t start;  // 0: the disk itself
  uint64_t size;
  uint64_t freeStart, freeSize;
};
const Target kTargets[] = {
    {"MbrDisk", 0, 0, kMbrSectors, kFat + kFatSize, kMbrSectors - kFat - kFatSize},
    {"Unreadable", 0, kLinux, kLinuxSize, 0, 0},
    {"OverlappingEntry", 0, kOverlap, kOverlapSize, 0, 0},
    {"Fat32InError", 0, kFat, kFatSize, 0, 0},
    {"GptDisk", 1, 0, kGptSectors, kApfs + kApfsSize, kGptSectors - 33 - kApfs - kApfsSize},
    {"Apfs", 1, kApfs, kApfsSize, 0, 0},
};

class WipeFlags : public vxstub::EngineTest, public ::testing::WithParamInterface<Target> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "sgdisk");
    images_[0] = work_ / "mbr.img";
    images_[1] = work_ / "gpt.img";
    ASSERT_EQ(MakeMbrDisk(images_[0]), "");
    ASSERT_EQ(MakeGptDisk(images_[1]), "");
    ASSERT_EQ(FsckFat(images_[0]), 0);
    for (int i = 0; i < 2; ++i) {
      pristine_[i] = images_[i] + ".pristine";
      Sh("cp --sparse=always '" + images_[i] + "' '" + pristine_[i] + "'");
      bytes_[i] = vxscan::ReadAt(images_[i], 0, (i == 0 ? kMbrSectors : kGptSectors) * kSector);
    }
  }
  void Restore() {
    for (int i = 0; i < 2; ++i)
      Sh("cp --sparse=always '" + pristine_[i] + "' '" + images_[i] + "'");
  }
  uint32_t Start() {
    const uint32_t rc = EngineTest::Start(images_[0] + ":" + images_[1]);
    ExternCritAns = AnswerYes;
    return rc;
  }

  // The first sector of disk `disk` whose bytes differ outside
  // [from, from + count) and, where the table was written again, outside
  // sector 0; or -1.
  int64_t ChangedOutside(int disk, uint64_t from, uint64_t count, bool tableWritten) {
    const std::vector<uint8_t> now = vxscan::ReadAt(images_[disk], 0, bytes_[disk].size());
    if (now.size() != bytes_[disk].size()) return 0;
    for (uint64_t s = 0; s * kSector < now.size(); ++s) {
      if ((s >= from && s < from + count) || (s == 0 && tableWritten)) continue;
      if (std::memcmp(now.data() + s * kSector, bytes_[disk].data() + s * kSector, kSector) != 0)
        return static_cast<int64_t>(s);
    }
    return -1;
  }

  std::string images_[2], pristine_[2];
  std::vector<uint8_t> bytes_[2];
};

// Every flag combination of bits 0 (whole object), 1 (verify) and 2 (free
// space only), of each object in turn. Without bit 0 the request is a
// free-space wipe whatever bit 2 says: it is refused where the object does
// not allow one, and where it runs it writes nothing of the partitions the
// engine cannot read. A whole-object wipe may overwrite its object and
// nothing else.
TEST_P(WipeFlags, EveryFlagCombinationKeepsWhatItMayNotWipe) {
  const Target& t = GetParam();
  for (uint8_t flags = 0; flags < 8; ++flags) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    Restore();
    ASSERT_EQ(Start(), 0u);
    const uint64_t step = OpenStep();
    const uint64_t disk = Disk(static_cast<uint32_t>(t.disk), step);
    const uint64_t handle = t.start ? PartAt(disk, t.start, step) : disk;
    ASSERT_NE(handle, 0u);
    _WIPEPARAMS p{};
    p.handle = handle;
    p.setCount = 1;
    p.patterns[0] = 0xA5;
    p.passes[0] = 1;
    p.flags = flags;
    const uint32_t rc = stubAct(step, kWipe, &p, sizeof p);
    ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    stubDone();
    const bool whole = (flags & WIPEP_WHOLE) != 0;
    // An object the engine reads no file system on has no free space
    // that a wipe could take: such a request is refused.
    if (!whole && t.start != 0 && t.start != kFat) {
      EXPECT_EQ(rc, JRV_E_NOT_SUPPORTED);
    }
    // A whole-object wipe of the unreadable partitions is what the user
    // may ask: it runs.
    if (flags == WIPEP_WHOLE && (t.start == kLinux || t.start == kApfs)) {
      EXPECT_EQ(rc, JRV_OK);
      EXPECT_NE(vxscan::ReadAt(images_[t.disk], t.start * kSector, kSector),
                std::vector<uint8_t>(bytes_[t.disk].begin() + t.start * kSector,
                                     bytes_[t.disk].begin() + (t.start + 1) * kSector));
    }
    // A wipe that wiped a whole object may have written it, and a
    // wiped partition's disk is committed: the MBR sector may be
    // written again (its boot code, the entries' cylinder addresses),
    // the entries staying what they were. A wipe of free space may have
    // written the free blocks. Anything else keeps every byte of both
    // disks.
    const bool wroteObject = rc == JRV_OK && whole;
    for (int d = 0; d < 2; ++d) {
      const bool own = rc == JRV_OK && d == t.disk;
      const bool committed = wroteObject && own && t.start != 0 && d == 0;
      const uint64_t from = !own ? 0 : whole ? t.start : t.freeStart;
      const uint64_t count = !own ? 0 : whole ? t.size : t.freeSize;
      EXPECT_EQ(ChangedOutside(d, from, count, committed), -1) << "disk " << d;
      if (committed) {
        EXPECT_EQ(Entries(images_[d]), Entries(pristine_[d]));
      }
    }
    if (!(wroteObject && t.disk == 0 && (t.start == 0 || t.start == kOverlap || t.start == kFat))) {
      EXPECT_EQ(FsckFat(images_[0]), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, WipeFlags, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& i) {
                           return std::string(i.param.name);
                         });

// The free-space wipe asked of the model directly (no permission is asked
// there), and the bitmaps beneath it: the partitions the engine cannot
// read and the entries in error are wholly kept; only the free blocks of
// the disk are free.
class WipeFlagsModel : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "sgdisk");
    mbr_ = Image("mbr.img", 0);
    gpt_ = Image("gpt.img", 0);
    ASSERT_EQ(MakeMbrDisk(mbr_), "");
    ASSERT_EQ(MakeGptDisk(gpt_), "");
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }
  std::string mbr_, gpt_;
};

TEST_F(WipeFlagsModel, UnreadableAndErrorPartitionsAreNeverFree) {
  Scan({mbr_, gpt_}, true);
  ASSERT_NE(Disk(0), nullptr);
  ASSERT_NE(Disk(1), nullptr);
  struct Case {
    int disk;
    uint64_t sector;
    IWipeBitmap::State state;
  } cases[] = {
      {0, 0, IWipeBitmap::Used},
      {0, kLinux, IWipeBitmap::Used},
      {0, kLinux + kLinuxSize - 1, IWipeBitmap::Used},
      // The gap in front of the entry in error: no free block of the
      // model holds it.
      {0, kLinux + kLinuxSize, IWipeBitmap::Used},
      {0, kOverlap, IWipeBitmap::Used},
      {0, kFat, IWipeBitmap::Used},
      {0, kFat + kFatSize - 1, IWipeBitmap::Used},
      {0, kFat + kFatSize, IWipeBitmap::Free},
      {0, kMbrSectors - 1, IWipeBitmap::Free},
      {1, kApfs, IWipeBitmap::Used},
      {1, kApfs + kApfsSize - 1, IWipeBitmap::Used},
      {1, kApfs + kApfsSize, IWipeBitmap::Free},
  };
  for (uint32_t flags :
       {uint32_t{WIPE_BITMAP_FREE_ONLY}, WIPE_BITMAP_FREE_ONLY | WIPE_BITMAP_FAKE}) {
    for (int d = 0; d < 2; ++d) {
      IWipeBitmap* bitmap = nullptr;
      ASSERT_EQ(CreateWipeBitmap(Disk(d), flags, &bitmap), 0u);
      for (const Case& c : cases) {
        if (c.disk != d) continue;
        EXPECT_EQ(bitmap->GetElementState(c.sector), c.state)
            << "disk " << d << " sector " << c.sector << " flags " << flags;
      }
      DestroyWipeBitmap(bitmap);
    }
  }
  // Each of those partitions asked alone: nothing free.
  for (const auto& [d, start] : {std::pair{0, kLinux}, {0, kOverlap}, {0, kFat}, {1, kApfs}}) {
    CPartition* part = Disk(d)->GetPartByStart(start);
    ASSERT_NE(part, nullptr) << start;
    IWipeBitmap* bitmap = nullptr;
    ASSERT_EQ(CreateWipeBitmap(part, WIPE_BITMAP_FREE_ONLY, &bitmap), 0u) << start;
    EXPECT_EQ(bitmap->GetElementsNumber(IWipeBitmap::Free), 0u) << start;
    DestroyWipeBitmap(bitmap);
  }
}

TEST_F(WipeFlagsModel, AFreeSpaceWipeOfTheDisksWritesOnlyTheirFreeBlocks) {
  const std::vector<uint8_t> mbrBefore = vxscan::ReadAt(mbr_, 0, kMbrSectors * kSector);
  const std::vector<uint8_t> gptBefore = vxscan::ReadAt(gpt_, 0, kGptSectors * kSector);
  Scan({mbr_, gpt_}, false);
  ASSERT_NE(Disk(1), nullptr);
  _WIPEPARAMS p{};
  p.setCount = 1;
  p.patterns[0] = 0xA5;
  p.passes[0] = 1;
  p.flags = 0;  // free space only
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(CDiskWipe(*Disk(0)).Wipe(&p), JRV_OK);
  EXPECT_EQ(CDiskWipe(*Disk(1)).Wipe(&p), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  // Kept: everything up to the end of the FAT32 volume, and on the GPT
  // disk everything up to the end of the APFS partition.
  const std::vector<uint8_t> mbrAfter = vxscan::ReadAt(mbr_, 0, kMbrSectors * kSector);
  const std::vector<uint8_t> gptAfter = vxscan::ReadAt(gpt_, 0, kGptSectors * kSector);
  ASSERT_EQ(mbrAfter.size(), mbrBefore.size());
  ASSERT_EQ(gptAfter.size(), gptBefore.size());
  const auto same = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint64_t from,
                       uint64_t to) {
    return std::memcmp(a.data() + from * kSector, b.data() + from * kSector,
                       (to - from) * kSector) == 0;
  };
  EXPECT_TRUE(same(mbrAfter, mbrBefore, 0, kFat + kFatSize));
  EXPECT_TRUE(same(gptAfter, gptBefore, 0, kApfs + kApfsSize));
  // The free block after the volume took the pattern.
  EXPECT_EQ(mbrAfter[(kFat + kFatSize + 100) * kSector], 0xA5);
  EXPECT_EQ(FsckFat(mbr_), 0);
  int st = 0;
  const std::string verdict = Sh("sgdisk -v '" + gpt_ + "'", &st);
  EXPECT_NE(verdict.find("No problems found"), std::string::npos) << verdict;
}

}  // namespace

}  // namespace wipe_flags_test
