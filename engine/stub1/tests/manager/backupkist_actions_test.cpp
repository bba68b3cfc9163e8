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
#include "engine/stub1/tests/manager/backupkist_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"

namespace backupkist_actions_test {
namespace {

using vxscan::Sh;

// The tests build a disk image, note the digest of the file on its data partition, let the engine
// remove the hidden partition and then judge the image from outside. One way goes through stubAct,
// where the removal is requested in an open step and applied with it; the other calls the exported
// functions. In the first the engine must be stopped before the image is read, so that the tools
// see the finished disk.
constexpr uint32_t kIsThere = Code(ActCode::isThereBK), kDelete = Code(ActCode::deleteBK),
                   kApply = Code(ActCode::applyStep);
using vxbk::kBkSectors;
using vxbk::kBkStart;
using vxbk::kDataSectors;
using vxbk::kDataStart;

class BackupKistActions : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mcopy", "mtype", "fsck.fat", "sha256sum");
  }

  // The builder returns its error text, so an empty string means success. Cases with a hidden
  // partition share the name bk.img, so each call has to make the disk anew.
  std::string MakeDisk(bool withBk) {
    std::string image = work_.file(withBk ? "bk.img" : "plain.img");
    EXPECT_EQ(vxbk::MakeDisk(image, work_.file("f.bin"), withBk), "");
    return image;
  }
  std::string FileDigest(const std::string& image) { return vxbk::FileDigest(image); }
  int FsckData(const std::string& image, uint64_t sectors, std::string* text) {
    return vxbk::FsckData(image, work_.file("data.part"), sectors, text);
  }
  // The answer comes back in the request's autoresize field. It is set to 7 beforehand, so a call
  // that left it alone could not pass for a 0 or a 1.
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
  // The first case asks for the space although there is no hidden partition: the request still
  // succeeds and the data partition keeps its size. The other two differ only in giveSpace, and so
  // in the size expected afterwards.
  for (const Case& c : {Case{"no hidden partition: nothing changes", false, 1, 1, kDataSectors},
                        Case{"removed, its space left free", true, 0, 1, kDataSectors},
                        Case{"removed, its space given to the partition in front", true, 1, 1,
                             vxbk::kGrownSectors}}) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeDisk(c.withBk);
    const std::string digest = FileDigest(image);
    ASSERT_EQ(Start(image), 0u);
    EXPECT_EQ(IsThere(), c.withBk ? 1u : 0u);
    // The removal and the apply must carry the same step number, and the apply comes last.
    const uint64_t step = OpenStep();
    _DELETE_BK_INFO request{};
    request.autoresize = c.giveSpace;
    EXPECT_EQ(stubAct(step, kDelete, &request, sizeof request), 0u);
    EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    // The engine's own model must have lost the partition already, before any new scan of the
    // disk.
    EXPECT_EQ(IsThere(), 0u);
    stubDone();

    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_EQ(parts.size(), c.partsAfter);
    EXPECT_EQ(parts[0].start, kDataStart);
    EXPECT_EQ(parts[0].size, c.dataSizeAfter);
    std::string text;
    // The volume is checked at the size expected in the partition table, so a grown partition must
    // hold a file system that is sound at that size.
    EXPECT_EQ(FsckData(image, c.dataSizeAfter, &text), 0) << text;
    EXPECT_EQ(FileDigest(image), digest);
  }
}

TEST_F(BackupKistActions, ShortOrMissingBlocksAreRefused) {
  // The blocks are refused for their pointer or length alone, so the engine can run without disks.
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
  // There is no Start here: the image reaches the engine through VANTRYX_DISKS, which must be set
  // before the first call. The last query finds nothing because the removal is already on the disk
  // when BK_Remove returns.
  EXPECT_EQ(BK_IsExists(), 1u);
  EXPECT_EQ(BK_Remove(1), 0u);
  EXPECT_EQ(BK_IsExists(), 0u);
  const auto parts = vxscan::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].size, vxbk::kGrownSectors);
  EXPECT_EQ(FileDigest(image), digest);
  EXPECT_EQ(OurBKCritAns(1, nullptr), 1);
  EXPECT_EQ(OurBKCritAns(2, nullptr), 0);
}

}  // namespace
}  // namespace backupkist_actions_test
