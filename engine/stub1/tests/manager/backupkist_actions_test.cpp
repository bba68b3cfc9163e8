// SPDX-License-Identifier: GPL-2.0-or-later
// The hidden backup partition through stubAct and the engine's two
// exported functions: whether a computer has one (333, BK_IsExists) and
// its removal (334, BK_Remove), its space left free or given to the FAT32
// partition in front of it. The disk is judged by sfdisk and fsck.fat, the
// file on the grown volume by mtools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/actblocks_disk.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/manager/backupkistexport.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"

namespace backupkist_actions_test {
namespace {

using vxscan::Sh;

constexpr uint32_t kIsThere = Code(ActCode::isThereBK), kDelete = Code(ActCode::deleteBK),
                   kApply = Code(ActCode::applyStep);
// FAT32 in front, the hidden backup partition (type bc) behind it.
constexpr uint64_t kDataStart = 2048, kDataSectors = 81920;
constexpr uint64_t kBkStart = 83968, kBkSectors = 112640;  // to the last sector

class BackupKistActions : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mcopy", "mtype", "fsck.fat", "sha256sum");
  }

  // The disk with the hidden backup partition, or without it.
  std::string MakeDisk(bool withBk) {
    const std::string image = work_.file(withBk ? "bk.img" : "plain.img");
    const std::string q = vxtest::ShellQuote(image);
    std::string table = "start=" + std::to_string(kDataStart) +
                        ", size=" + std::to_string(kDataSectors) + ", type=c\\n";
    if (withBk)
      table += "start=" + std::to_string(kBkStart) + ", size=" + std::to_string(kBkSectors) +
               ", type=bc\\n";
    int st = 0;
    const std::string out =
        Sh("truncate -s 96M " + q + " && printf 'label: dos\\n" + table +
               "' | sfdisk -q --no-reread --no-tell-kernel " + q + " && mkfs.fat -F32 -s 1 -n DATA --offset " +
               std::to_string(kDataStart) + " " + q + " " + std::to_string(kDataSectors / 2) +
               " >/dev/null && head -c 300000 /dev/urandom > " + vxtest::ShellQuote(work_.file("f.bin")) +
               " && mcopy -i " + q + "@@" + std::to_string(kDataStart * 512) + " " +
               vxtest::ShellQuote(work_.file("f.bin")) + " ::/f.bin",
           &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }
  std::string FileDigest(const std::string& image) {
    return Sh("mtype -i " + vxtest::ShellQuote(image) + "@@" + std::to_string(kDataStart * 512) +
              " ::/f.bin | sha256sum");
  }
  int FsckData(const std::string& image, std::string* text) {
    const std::string part = work_.file("data.part");
    Sh("dd if=" + vxtest::ShellQuote(image) + " of=" + vxtest::ShellQuote(part) +
       " bs=512 skip=" + std::to_string(kDataStart) + " count=" + std::to_string(kDataSectors * 3) +
       " status=none");
    int st = 0;
    *text = Sh("fsck.fat -n " + vxtest::ShellQuote(part) + " 2>&1", &st);
    return st;
  }
  uint32_t IsThere() {
    _DELETE_BK_INFO b{};
    b.autoresize = 7;
    EXPECT_EQ(stubAct(0, kIsThere, &b, sizeof b), 0u);
    return b.autoresize;
  }
};

TEST_F(BackupKistActions, TheHiddenPartitionIsFoundAndRemovedAsAsked) {
  struct Case {
    const char* name;
    bool withBk;
    uint32_t giveSpace;
    size_t partsAfter;
    uint64_t dataSizeAfter;
  };
  for (const Case& c : {Case{"no hidden partition: nothing changes", false, 1, 1, kDataSectors},
                        Case{"removed, its space left free", true, 0, 1, kDataSectors},
                        Case{"removed, its space given to the partition in front", true, 1, 1,
                             kBkStart + kBkSectors - kDataStart}}) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeDisk(c.withBk);
    const std::string digest = FileDigest(image);
    ASSERT_EQ(Start(image), 0u);
    EXPECT_EQ(IsThere(), c.withBk ? 1u : 0u);
    const uint64_t step = OpenStep();
    _DELETE_BK_INFO request{};
    request.autoresize = c.giveSpace;
    EXPECT_EQ(stubAct(step, kDelete, &request, sizeof request), 0u);
    EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    EXPECT_EQ(IsThere(), 0u);
    stubDone();

    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_EQ(parts.size(), c.partsAfter);
    EXPECT_EQ(parts[0].start, kDataStart);
    EXPECT_EQ(parts[0].size, c.dataSizeAfter);
    std::string text;
    EXPECT_EQ(FsckData(image, &text), 0) << text;
    EXPECT_EQ(FileDigest(image), digest);
  }
}

TEST_F(BackupKistActions, ShortOrMissingBlocksAreRefused) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  uint32_t word = 0;
  for (uint32_t code : {kIsThere, kDelete}) {
    EXPECT_EQ(stubAct(0, code, nullptr, 4), JRV_E_BAD_PARAMETER) << code;
    EXPECT_EQ(stubAct(0, code, &word, 3), JRV_E_PARAM_TOO_SMALL) << code;
  }
}

// The exported functions start and stop the engine themselves.
TEST_F(BackupKistActions, TheExportedFunctionsRunTheirOwnEngine) {
  const std::string image = MakeDisk(true);
  const std::string digest = FileDigest(image);
  ::setenv("VANTRYX_DISKS", image.c_str(), 1);
  EXPECT_EQ(BK_IsExists(), 1u);
  EXPECT_EQ(BK_Remove(1), 0u);
  EXPECT_EQ(BK_IsExists(), 0u);
  const auto parts = vxscan::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].size, kBkStart + kBkSectors - kDataStart);
  EXPECT_EQ(FileDigest(image), digest);
  EXPECT_EQ(OurBKCritAns(1, nullptr), 1);
  EXPECT_EQ(OurBKCritAns(2, nullptr), 0);
}

}  // namespace
}  // namespace backupkist_actions_test
