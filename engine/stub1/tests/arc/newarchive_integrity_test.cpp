// SPDX-License-Identifier: GPL-2.0-or-later
// The integrity check of a container archive over real containers written
// by the tests: a whole archive passes, a changed byte of a block's data is
// found, kinds that hold no blocks of their own are refused unread, the
// progress has a total also for an empty source, and a user break ends the
// check. The archive is closed after every check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/base/enginestate.h"
#include "engine/base/tests/progress_recorder.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/hostscript.h"
#include "mirel/errorcodes.h"
#include "polder/imghdr.h"
#include "testsupport/tempdir.h"

using namespace progress_testing;

namespace newarchive_integrity_test {
namespace {

constexpr int kBlocks = 6;  // 8 sectors each

// A container archive whose source record says how many sectors were in
// use, and which counts the blocks it is asked to read.
class CheckedArchive : public CNewArchive {
 public:
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int mode) override {
    const JRV_STATUS st = CNewArchive::GetInfo(info, mode);
    if (info) info->source.part.UsedSize = usedSectors;
    return st;
  }
  JRV_STATUS SequenceReadBlock(polder::imgblk_* block, void** bitmap, void* buffer,
                               _PROGRESS_RW_STATISTIC* statistic, uint32_t* count) override {
    ++reads;
    return CNewArchive::SequenceReadBlock(block, bitmap, buffer, statistic, count);
  }
  uint64_t usedSectors = kBlocks * 8;
  int reads = 0;
};

std::unique_ptr<CheckedArchive> CheckedAt(const std::string& path) {
  auto arc = std::make_unique<CheckedArchive>();
  vxarc::OwnedRefPtr ref = vxarc::OwnedRef(path.c_str());
  EXPECT_EQ(arc->Create(nullptr, ref.get(), nullptr, nullptr), JRV_OK);
  return arc;
}

// Changes one byte of the file at `offset`.
void FlipByte(const std::string& path, std::streamoff offset) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good());
  f.seekg(offset);
  char c = 0;
  f.read(&c, 1);
  f.seekp(offset);
  c = static_cast<char>(c ^ 0x5A);
  f.write(&c, 1);
  ASSERT_TRUE(f.good());
}

uint32_t HeaderBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> fixed(polder::kHeaderFixedBytes);
  f.read(fixed.data(), static_cast<std::streamsize>(fixed.size()));
  return reinterpret_cast<const polder::IMGHDR*>(fixed.data())->header_size;
}

class Integrity : public ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    savedAnswer_ = CritAns;
    BrkClear();
  }
  void TearDown() override {
    CritAns = savedAnswer_;
    BrkClear();
    ProgressTest::TearDown();
  }
  vxtest::TempDir dir_;
  CRITANS_PROC savedAnswer_ = nullptr;
};

// What a damaged block makes of the check is the answer to the bad check
// value, which the archive callback gives: any failure will do.
constexpr JRV_STATUS kAnyFailure = ~JRV_STATUS{0};

TEST_F(Integrity, EveryBlockIsReadAndWhatIsWrongIsFound) {
  struct Case {
    const char* name;
    uint8_t type;
    bool damage;
    JRV_STATUS want;
    int reads;  // blocks asked for, the end included
  } cases[] = {
      {"whole partition archive", IMGHDR_KIND_PARTITION, false, JRV_OK, kBlocks + 1},
      {"whole disk archive", IMGHDR_KIND_DISK_IMAGE, false, JRV_OK, kBlocks + 1},
      {"changed data byte", IMGHDR_KIND_PARTITION, true, kAnyFailure, 2},
      {"compound archive", IMGHDR_KIND_SET, false, JRV_E_INVALID_ARCHIVE, 0},
      {"master boot record", IMGHDR_KIND_MBR, false, JRV_E_INVALID_ARCHIVE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(std::string(c.name) + ".qbf");
    ASSERT_EQ(vxarc::WriteContainerAt(path, kBlocks, polder::kNoPartLimit, c.type), JRV_OK);
    // Into the data of the second block, well past its block header.
    if (c.damage) FlipByte(path, HeaderBytes(path) + 4096 + 1000);
    auto arc = CheckedAt(path);
    const JRV_STATUS got = arc->CheckIntegrity();
    if (c.want == kAnyFailure)
      EXPECT_NE(got, JRV_OK) << "a damaged block is never passed";
    else
      EXPECT_EQ(got, c.want);
    EXPECT_EQ(arc->reads, c.reads);
    EXPECT_EQ(arc->GetOpenCount(), 0u);
    EXPECT_EQ(arc->GetArchiveHandle(), nullptr);
  }
}

// A damaged block is put to the host (question 259) with the block's
// sectors: "ignore" reads on to the end, "abort" and a host that closes
// the question end the check there. Whatever the answer, the check ends
// saying the archive is damaged.
TEST_F(Integrity, TheHostDecidesOnADamagedBlock) {
  struct Case {
    const char* what;
    std::vector<vxhost::Step> script;
    int reads;
  } cases[] = {
      {"ignore", {vxhost::Reply(polder::kBadCrcIgnoreAll)}, kBlocks + 1},
      {"abort", {vxhost::Reply(polder::kBadCrcAbort)}, 2},
      {"closed", {}, 2},
  };
  const std::string path = dir_.file("bad.qbf");
  ASSERT_EQ(vxarc::WriteContainerAt(path, kBlocks), JRV_OK);
  FlipByte(path, HeaderBytes(path) + 4096 + 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxhost::HostScript host(c.script);
    auto arc = CheckedAt(path);
    EXPECT_EQ(arc->CheckIntegrity(), JRV_E_ARCHIVE_DAMAGED);
    EXPECT_EQ(arc->reads, c.reads);
    ASSERT_EQ(host.host().Codes(), std::vector<uint32_t>{CRITANS_BAD_BLOCK});
    // The second block: sectors 8 up to 16.
    EXPECT_EQ(host.host().asked[0].sectors[0], 8u);
    EXPECT_EQ(host.host().asked[0].sectors[1], 16u);
    EXPECT_EQ(arc->GetOpenCount(), 0u);
  }
}

// Header fields the check trusts, damaged: a read buffer of gigabytes
// and reference counts beyond the records the header holds are refused
// before a block is read (and before the buffer is allocated).
TEST_F(Integrity, AHeaderWithFieldsPastTheirBoundsIsRefusedUnread) {
  struct Case {
    const char* what;
    size_t offset;  // in the fixed header
    uint32_t value;
    size_t width;  // bytes written, little-endian
  } cases[] = {
      {"buf_sectors 0x00400000 (2 GiB)", offsetof(polder::IMGHDR, buf_sectors), 0x00400000, 4},
      {"buf_sectors with bit 31 set", offsetof(polder::IMGHDR, buf_sectors), 0x80000008, 4},
      {"buf_sectors with bit 16 set", offsetof(polder::IMGHDR, buf_sectors), 0x00010008, 4},
      {"ref_count 255", offsetof(polder::IMGHDR, ref_count), 255, 1},
      {"ref_count with bit 7 set", offsetof(polder::IMGHDR, ref_count), 0x80, 1},
  };
  const std::string whole = dir_.file("whole.qbf");
  ASSERT_EQ(vxarc::WriteContainerAt(whole, kBlocks), JRV_OK);
  {
    std::ifstream f(whole, std::ios::binary);
    std::vector<char> fixed(polder::kHeaderFixedBytes);
    f.read(fixed.data(), static_cast<std::streamsize>(fixed.size()));
    const auto* h = reinterpret_cast<const polder::IMGHDR*>(fixed.data());
    // The cases' values are flips of what the writer left.
    ASSERT_EQ(uint32_t{h->buf_sectors}, 8u);
    ASSERT_EQ(h->ref_count, 0u);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.file("flipped.qbf");
    std::filesystem::copy_file(whole, path, std::filesystem::copy_options::overwrite_existing);
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(c.offset));
      for (size_t i = 0; i < c.width; ++i) f.put(static_cast<char>(c.value >> (8 * i)));
      ASSERT_TRUE(f.good());
    }
    auto arc = CheckedAt(path);
    EXPECT_NE(arc->CheckIntegrity(), JRV_OK);
    EXPECT_EQ(arc->reads, 0);
    EXPECT_EQ(arc->GetOpenCount(), 0u);
  }
}

// A split part that is not where the archive names it is asked for
// (question 257) during the read: the host's answer names where it lies
// now, and a host that closes the question ends the check.
TEST_F(Integrity, AMissingPartIsAskedForDuringTheRead) {
  vxtest::TempDir work;
  vxtest::InFolder here(work.path());  // naming parts reads the settings file here
  const std::string in = dir_.file("in"), moved = dir_.file("moved");
  std::filesystem::create_directory(in);
  std::filesystem::create_directory(moved);
  ASSERT_EQ(vxarc::WriteContainerAt(in + "/s.qbf", kBlocks, 24), JRV_OK);
  ASSERT_TRUE(std::filesystem::exists(in + "/s.001"));
  std::filesystem::rename(in + "/s.001", moved + "/s.001");
  struct Case {
    const char* what;
    std::vector<vxhost::Step> script;
    bool passes;
  } cases[] = {
      {"found elsewhere", {vxhost::ReplyPath(moved + "/s.001")}, true},
      {"closed", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxhost::HostScript host(c.script);
    auto arc = CheckedAt(in + "/s.qbf");
    const JRV_STATUS got = arc->CheckIntegrity();
    EXPECT_EQ(got == JRV_OK, c.passes) << got;
    ASSERT_FALSE(host.host().asked.empty());
    EXPECT_EQ(host.host().asked[0].code, static_cast<uint32_t>(CRITANS_CHOOSE_ARCHIVE));
    EXPECT_NE(host.host().asked[0].path.find("s.001"), std::string::npos)
        << host.host().asked[0].path;
    EXPECT_EQ(arc->GetOpenCount(), 0u);
  }
}

// The percent is the sectors read over the used sectors of the source; a
// source with none in use still reports (against 1), never past 100.
TEST_F(Integrity, ProgressRunsOverTheUsedSectorsAndNamesTheArchive) {
  struct Case {
    uint64_t used;
    std::vector<uint32_t> percents;
  } cases[] = {
      {kBlocks * 8, {16, 33, 50, 66, 83, 100}},
      {0, {100}},  // the same percent again is not sent again
  };
  const std::string path = dir_.file("p.qbf");
  ASSERT_EQ(vxarc::WriteContainerAt(path, kBlocks), JRV_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    auto stat = OpenRun({1});
    g_calls.clear();
    auto arc = CheckedAt(path);
    arc->usedSectors = c.used;
    ASSERT_EQ(arc->CheckIntegrity(), JRV_OK);
    EXPECT_EQ(Percents(PROGRESS_KIND_OPERATION), c.percents);
    bool named = false;
    for (const Call& call : g_calls)
      if (call.entry == kTeletype && call.text == "Checking archive integrity: " + path + " ")
        named = true;
    EXPECT_TRUE(named);
  }
}

int32_t AgreeToBreak(uint32_t, void*) { return 1; }

TEST_F(Integrity, AUserBreakEndsTheCheck) {
  const std::string path = dir_.file("b.qbf");
  ASSERT_EQ(vxarc::WriteContainerAt(path, kBlocks), JRV_OK);
  CritAns = &AgreeToBreak;
  SetBreak();
  auto arc = CheckedAt(path);
  EXPECT_EQ(arc->CheckIntegrity(), JRV_E_BROKEN_BY_USER);
  EXPECT_EQ(arc->reads, 1) << "the break is checked after each block";
  EXPECT_EQ(arc->GetOpenCount(), 0u);
  EXPECT_EQ(BreakGuard::_counter.load(), 0) << "breaking off is enabled again";
}

TEST(NewArchivePredict, TheRatioIsTheWrittenFileOverTheBytesRead) {
  vxtest::TempDir dir;
  const std::string path = dir.file("r.qbf");
  ASSERT_EQ(vxarc::WriteContainerAt(path, kBlocks), JRV_OK);
  auto arc = vxarc::NewArchiveAt(path);
  EXPECT_EQ(arc->GetPredictLevel(), 1.0) << "no file open";
  ASSERT_EQ(arc->Open(0, 0), JRV_OK);
  const double size = static_cast<double>(arc->GetFile()->GetFileSize());
  arc->IncrementPredictSize(0x200000);  // on top of the default of 2 MiB
  EXPECT_DOUBLE_EQ(arc->GetPredictLevel(), size / 0x400000);
  arc->Close(0);
}

}  // namespace
}  // namespace newarchive_integrity_test
