// SPDX-License-Identifier: GPL-2.0-or-later
// Checking NTFS volumes: damage made by the tests is found, what is safe
// to mend is mended (and ntfsresize and ntfsfix then agree), and volumes
// that Windows still owns (dirty, hibernated) are refused untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/omvl_checknotes.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"

namespace ntfs_check_test {

namespace {

using namespace ntfstest;
using omvltest::TempDir;

constexpr uint64_t kSize = 64ull << 20;

class NtfsCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools are not installed";
    image = dir.file("vol.img");
    ASSERT_TRUE(MakeVolume(image, kSize));
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/data.bin", Pattern(300000, 1)));
    ASSERT_EQ(0u, m.vol->MkDir("/dir"));
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/dir/small.txt", "small"));
  }

  omvl::CheckReport Check(bool repair, uint32_t* rc = nullptr) {
    Mounted m;
    omvl::CheckReport report;
    uint32_t r = Mount(image, repair, &m);
    if (!r) r = m.vol->Check(repair, &report, nullptr);
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(0u, r);
    return report;
  }

  static std::string Lines(const omvl::CheckReport& r) {
    std::string s;
    for (const auto& l : r.lines) s += l + "\n";
    return s;
  }

  // Sets or clears the $Bitmap bit of a cluster, behind the driver's back.
  void FlipBitmapBit(uint64_t cluster, bool set) {
    uint64_t bitmapLcn = 0;
    ASSERT_TRUE(FirstLcn(image, "-i 6", &bitmapLcn));
    const uint64_t at = bitmapLcn * 4096 + cluster / 8;
    std::vector<uint8_t> byte;
    ASSERT_TRUE(omvltest::ReadFileRange(image, at, 1, &byte));
    const uint8_t mask = static_cast<uint8_t>(1u << (cluster % 8));
    byte[0] = static_cast<uint8_t>(set ? byte[0] | mask : byte[0] & ~mask);
    ASSERT_TRUE(omvltest::WriteFileRange(image, at, byte.data(), 1));
  }

  TempDir dir;
  std::string image;
};

TEST_F(NtfsCheck, AFreshVolumeIsClean) {
  const omvl::CheckReport r = Check(false);
  EXPECT_EQ(0u, r.errors) << Lines(r);
  EXPECT_TRUE(OraclesClean(image));
}

TEST_F(NtfsCheck, ALeakedClusterIsFoundAndFreed) {
  FlipBitmapBit(kSize / 4096 - 100, true);
  uint64_t dummy;
  ASSERT_FALSE(ResizeInfo(image, &dummy));  // ntfsresize sees it too
  omvl::CheckReport r = Check(false);
  EXPECT_EQ(1u, r.errors) << Lines(r);
  EXPECT_EQ(0u, r.repaired);
  EXPECT_EQ(0u, r.crossLinked);
  EXPECT_NE(std::string::npos, Lines(r).find("belong to no file")) << Lines(r);
  r = Check(true);
  EXPECT_EQ(1u, r.repaired) << Lines(r);
  EXPECT_EQ(0u, Check(false).errors);
  EXPECT_TRUE(OraclesClean(image));
}

TEST_F(NtfsCheck, AClusterInUseMarkedFreeIsMarkedAgain) {
  uint64_t lcn = 0;
  ASSERT_TRUE(FirstLcn(image, "-F /data.bin", &lcn));
  FlipBitmapBit(lcn + 3, false);
  omvl::CheckReport r = Check(false);
  EXPECT_EQ(1u, r.errors) << Lines(r);
  EXPECT_NE(std::string::npos, Lines(r).find("marked free")) << Lines(r);
  r = Check(true);
  EXPECT_EQ(1u, r.repaired) << Lines(r);
  EXPECT_TRUE(OraclesClean(image));
  std::string got;
  ASSERT_TRUE(Cat(image, "/data.bin", &got));
  EXPECT_EQ(Pattern(300000, 1), got);
}

TEST_F(NtfsCheck, ADamagedBootSectorCopyIsRewritten) {
  const std::vector<uint8_t> zero(512, 0);
  ASSERT_TRUE(omvltest::WriteFileRange(image, kSize - 512, zero.data(), zero.size()));
  omvl::CheckReport r = Check(false);
  EXPECT_EQ(1u, r.errors) << Lines(r);
  r = Check(true);
  EXPECT_EQ(1u, r.repaired) << Lines(r);
  std::vector<uint8_t> primary, copy;
  ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &primary));
  ASSERT_TRUE(omvltest::ReadFileRange(image, kSize - 512, 512, &copy));
  EXPECT_EQ(primary, copy);
  EXPECT_TRUE(OraclesClean(image));
}

// A cut between the boot sector and its copy leaves the copy naming the
// old place of a moved $MFT. The next mount for writing brings it in step
// and the check says so; a mount for reading writes nothing; a copy that
// is no boot sector at all is not a cut's and is left to the check.
TEST_F(NtfsCheck, ACopyACutLeftBehindIsMendedByTheNextMountForWriting) {
  std::vector<uint8_t> primary;
  ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &primary));
  struct Case {
    const char* what;
    bool behind;
  };
  for (const Case& c : {Case{"one write behind", true}, Case{"zeroed", false}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> copy(512, 0);
    if (c.behind) {
      copy = primary;
      le::put<uint64_t>(&copy[0x30], le::u64(&primary[0x38]));  // $MFT where its mirror is
    }
    ASSERT_TRUE(omvltest::WriteFileRange(image, kSize - 512, copy.data(), copy.size()));
    {
      Mounted m;
      ASSERT_EQ(0u, Mount(image, false, &m));
    }
    std::vector<uint8_t> after;
    ASSERT_TRUE(omvltest::ReadFileRange(image, kSize - 512, 512, &after));
    EXPECT_EQ(copy, after) << "a mount for reading wrote";
    omvl::CheckReport r;
    {
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      ASSERT_EQ(0u, m.vol->Check(false, &r, nullptr));
    }
    ASSERT_TRUE(omvltest::ReadFileRange(image, kSize - 512, 512, &after));
    if (c.behind) {
      EXPECT_EQ(primary, after);
      EXPECT_NE(std::string::npos, Lines(r).find(OMVL::kFindingBootCopyBehind)) << Lines(r);
      EXPECT_TRUE(OraclesClean(image));
    } else {
      EXPECT_EQ(copy, after);
      EXPECT_EQ(1u, r.errors) << Lines(r);
    }
    ASSERT_TRUE(omvltest::WriteFileRange(image, kSize - 512, primary.data(), primary.size()));
  }
}

// The engine's hidden backup partition names its boot sector "BKFS    "
// with the sum of its first twenty words at offset 80. The driver mounts
// such a volume as NTFS, writes to it, finds the copy at the end (which
// keeps the NTFS name) in step, and leaves the name and its sum alone.
TEST_F(NtfsCheck, TheBackupPartitionsNameIsReadAsNtfsAndKept) {
  auto sumOf = [](const std::vector<uint8_t>& s) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 80; i += 4) sum += le::u32(s.data() + i);
    return sum;
  };
  std::vector<uint8_t> original, copyBefore;
  ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &original));
  ASSERT_TRUE(omvltest::ReadFileRange(image, kSize - 512, 512, &copyBefore));
  std::vector<uint8_t> named = original;
  std::memcpy(named.data() + 3, "BKFS    ", 8);
  le::put<uint32_t>(named.data() + 80, sumOf(named));
  ASSERT_TRUE(omvltest::WriteFileRange(image, 0, named.data(), named.size()));
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/dir/more.txt", "more"));
  }
  const omvl::CheckReport r = Check(true);
  EXPECT_EQ(0u, r.errors) << Lines(r);
  std::vector<uint8_t> after, copyAfter;
  ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &after));
  ASSERT_TRUE(omvltest::ReadFileRange(image, kSize - 512, 512, &copyAfter));
  EXPECT_EQ(after, named);
  EXPECT_EQ(copyAfter, copyBefore);
  // A name alone, without its sum, is no NTFS volume.
  std::vector<uint8_t> unsummed = named;
  unsummed[80] ^= 1;
  ASSERT_TRUE(omvltest::WriteFileRange(image, 0, unsummed.data(), unsummed.size()));
  Mounted refused;
  EXPECT_NE(0u, Mount(image, false, &refused));
  refused.reset();
  // Under its NTFS boot sector again the outside tools find the volume
  // sound and the new file in it.
  ASSERT_TRUE(omvltest::WriteFileRange(image, 0, original.data(), original.size()));
  EXPECT_TRUE(OraclesClean(image));
  std::string text;
  ASSERT_TRUE(Cat(image, "/dir/more.txt", &text));
  EXPECT_EQ(text, "more");
}

TEST_F(NtfsCheck, AMirrorThatDiffersIsRewrittenWhenRepairing) {
  std::vector<uint8_t> boot;
  ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &boot));
  const uint64_t mirror = le::u64(&boot[0x38]) * 4096;
  // A byte inside record 3 ($Volume) of the mirror, in its attributes.
  std::vector<uint8_t> rec;
  ASSERT_TRUE(omvltest::ReadFileRange(image, mirror + 3 * 1024, 1024, &rec));
  rec[0x60] ^= 0xFF;
  ASSERT_TRUE(omvltest::WriteFileRange(image, mirror + 3 * 1024, rec.data(), rec.size()));
  ASSERT_FALSE(FixClean(image));
  // Without repairs the volume is not used at all.
  Mounted m;
  EXPECT_EQ(OMVL::OMVL_E_BAD_STATE, Mount(image, false, &m));
  m.reset();
  const omvl::CheckReport r = Check(true);
  EXPECT_EQ(1u, r.errors) << Lines(r);
  EXPECT_EQ(1u, r.repaired) << Lines(r);
  EXPECT_NE(std::string::npos, Lines(r).find("$MFTMirr")) << Lines(r);
  EXPECT_TRUE(OraclesClean(image));
  EXPECT_EQ(0u, Check(false).errors);
}

// A cut between $MFT's own record and its copy leaves the copy behind:
// read as $MFT gives it without a write, reported by the check, mended by
// the check that repairs.
TEST_F(NtfsCheck, AMirrorBehindInMftsOwnRecordIsReadWithoutAWriteAndReported) {
  std::vector<uint8_t> boot;
  ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &boot));
  const uint64_t mirror = le::u64(&boot[0x38]) * 4096;
  std::vector<uint8_t> rec;
  ASSERT_TRUE(omvltest::ReadFileRange(image, mirror, 1024, &rec));
  rec[0x60] ^= 0xFF;
  ASSERT_TRUE(omvltest::WriteFileRange(image, mirror, rec.data(), rec.size()));
  ASSERT_FALSE(FixClean(image));
  std::vector<uint8_t> before;
  ASSERT_TRUE(omvltest::ReadFileRange(image, 0, kSize, &before));
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, false, &m));
    std::string data;
    EXPECT_EQ(0u, ReadFile(m.vol.get(), "/data.bin", &data));
    EXPECT_EQ(Pattern(300000, 1), data);
  }
  const omvl::CheckReport look = Check(false);
  EXPECT_EQ(1u, look.errors) << Lines(look);
  EXPECT_EQ(0u, look.repaired) << Lines(look);
  EXPECT_NE(std::string::npos, Lines(look).find(OMVL::kFindingMirrorBehind)) << Lines(look);
  std::vector<uint8_t> after;
  ASSERT_TRUE(omvltest::ReadFileRange(image, 0, kSize, &after));
  EXPECT_TRUE(before == after);
  const omvl::CheckReport r = Check(true);
  EXPECT_EQ(0u, r.errors - r.repaired) << Lines(r);
  EXPECT_TRUE(OraclesClean(image));
}

TEST_F(NtfsCheck, ADirtyVolumeIsReportedAndNotResized) {
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    ASSERT_EQ(0u, m.vol->SetDirty(true));
  }
  const omvl::CheckReport r = Check(true);
  EXPECT_EQ(1u, r.errors) << Lines(r);
  EXPECT_EQ(0u, r.repaired);  // only Windows' chkdsk clears it
  EXPECT_NE(std::string::npos, Lines(r).find("dirty")) << Lines(r);
  const uint64_t before = omvltest::HashFileRange(image, 0, kSize);
  Mounted m;
  ASSERT_EQ(0u, Mount(image, true, &m));
  omvltest::TestMessage msg;
  omvl::Progress progress;
  progress.msg = &msg;
  EXPECT_EQ(OMVL::OMVL_E_BAD_STATE, m.vol->Resize(kSize / 2, &progress, nullptr));
  EXPECT_EQ(OMVL::OMVL_E_BAD_STATE, m.vol->Resize(kSize - 4096, &progress, nullptr));
  ASSERT_FALSE(msg.texts.empty());
  EXPECT_NE(std::string::npos, msg.texts[0].find("dirty")) << msg.texts[0];
  m.reset();
  EXPECT_EQ(before, omvltest::HashFileRange(image, 0, kSize));
}

TEST_F(NtfsCheck, AHibernatedVolumeIsReadOnlyAndNotResized) {
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    std::string header = "hibr" + std::string(8188, '\x5A');
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/hiberfil.sys", header));
  }
  const uint64_t before = omvltest::HashFileRange(image, 0, kSize);
  Mounted m;
  ASSERT_EQ(0u, Mount(image, true, &m));  // readable all the same
  std::string data;
  ASSERT_EQ(0u, ReadFile(m.vol.get(), "/data.bin", &data));
  EXPECT_EQ(Pattern(300000, 1), data);
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, m.vol->MkDir("/new"));
  omvltest::TestMessage msg;
  omvl::Progress progress;
  progress.msg = &msg;
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, m.vol->Resize(kSize / 2, &progress, nullptr));
  ASSERT_FALSE(msg.texts.empty());
  EXPECT_NE(std::string::npos, msg.texts[0].find("hibernated")) << msg.texts[0];
  omvl::CheckReport r;
  ASSERT_EQ(0u, m.vol->Check(true, &r, nullptr));
  EXPECT_NE(std::string::npos, Lines(r).find("hibernated")) << Lines(r);
  EXPECT_EQ(0u, r.repaired);
  m.reset();
  EXPECT_EQ(before, omvltest::HashFileRange(image, 0, kSize));
}

TEST_F(NtfsCheck, AnUnreplayedJournalIsRefusedUntouched) {
  ASSERT_TRUE(MakeJournalUnclean(image, 2ull << 20));  // mkntfs' journal for this size
  const uint64_t before = omvltest::HashFileRange(image, 0, kSize);
  Mounted m;
  ASSERT_EQ(0u, Mount(image, true, &m));  // read-only after all
  EXPECT_EQ(OMVL::OMVL_E_JOURNAL_NOT_EMPTY, m.vol->MkDir("/new"));
  EXPECT_EQ(OMVL::OMVL_E_JOURNAL_NOT_EMPTY, m.vol->Resize(kSize / 2, nullptr, nullptr));
  omvl::CheckReport r;
  ASSERT_EQ(0u, m.vol->Check(true, &r, nullptr));
  EXPECT_NE(std::string::npos, Lines(r).find("journal")) << Lines(r);
  EXPECT_EQ(0u, r.repaired);
  m.reset();
  EXPECT_EQ(before, omvltest::HashFileRange(image, 0, kSize));
}

TEST_F(NtfsCheck, TheMinimumCountsWhatFilesOwn) {
  uint64_t lcn = 0;
  ASSERT_TRUE(FirstLcn(image, "-F /data.bin", &lcn));
  FlipBitmapBit(lcn, false);  // harmless to the minimum itself
  Mounted m;
  ASSERT_EQ(0u, Mount(image, false, &m));
  uint64_t min = 0;
  EXPECT_EQ(0u, m.vol->GetMinSize(&min));
  EXPECT_GT(min, 300000u);
  EXPECT_LT(min, kSize);
}

// The record walk is nearly all of a check's time: its progress moves as
// the walk goes, not from nothing to the end, so a front end can show it.
class PositionLog : public omvltest::TestMessage {
 public:
  void SetPos(const uint64_t& position) override {
    TestMessage::SetPos(position);
    seen.push_back(position);
  }
  std::vector<uint64_t> seen;
};

TEST_F(NtfsCheck, TheCheckReportsItsProgressAsItWalksTheRecords) {
  {
    // More records than one read of the walk takes (1 MiB of them).
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    ASSERT_EQ(0u, m.vol->MkDir("/many"));
    for (int i = 0; i < 2600; ++i)
      ASSERT_EQ(0u, WriteFile(m.vol.get(), "/many/f" + std::to_string(i), ""));
  }
  Mounted m;
  ASSERT_EQ(0u, Mount(image, false, &m));
  PositionLog msg;
  omvl::Progress progress;
  progress.msg = &msg;
  omvl::CheckReport r;
  ASSERT_EQ(0u, m.vol->Check(false, &r, &progress));
  EXPECT_EQ(0u, r.errors) << Lines(r);
  ASSERT_GT(msg.max, 2600u) << "the records to walk";
  std::vector<uint64_t> within;
  for (uint64_t p : msg.seen)
    if (p > 0 && p < msg.max) within.push_back(p);
  EXPECT_GE(within.size(), 2u) << "positions between the first and the last record";
  EXPECT_TRUE(std::is_sorted(within.begin(), within.end()));
  EXPECT_NE(std::find(msg.texts.begin(), msg.texts.end(), "progress: Checking NTFS volume"),
            msg.texts.end());
}

}  // namespace

}  // namespace ntfs_check_test
