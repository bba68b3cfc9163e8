// SPDX-License-Identifier: GPL-2.0-or-later
// The record of a restore on a GPT disk: it names the archive and the
// partition and nothing else, a restore run again onto the partition a cut
// restore left takes its record over and clears it, and a record another
// operation left (or a restore onto another partition) stays when the
// restore ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/restart/restorerecord.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"

namespace restorerecord_test {
namespace {

using vxcommit::CommitTest;
using vxscan::ReadAt;
using vxscan::Sh;

constexpr uint64_t kFirst = 2048, kSecond = 10240, kSectors = 8192;
constexpr uint64_t kGuid = 0x0123456789ABCDEFull;

class RestoreRecord : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("sgdisk");
  }

  std::string MakeGpt(const std::string& name = "gpt.img") {
    std::string image = Image(name, 64ull << 20);
    int st = 0;
    const std::string out =
        Sh("sgdisk -n 1:2048:10239 -t 1:0700 -n 2:10240:18431 -t 2:0700 '" + image + "'", &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  static bool Stands(const std::string& image) {
    return le::u32(ReadAt(image, 440, 4).data()) == kRestartSaverTag;
  }
  static RestorePlan PlanOn(const std::string& image) {
    RestorePlan plan{};
    const std::vector<uint8_t> bytes = ReadAt(image, 208 + sizeof(OperationInfo), sizeof plan);
    std::memcpy(&plan, bytes.data(), sizeof plan);
    return plan;
  }

  // A restore onto the partition at `start` marked and cut off: its
  // record left standing on the image.
  void CutRestore(const std::string& image, uint64_t start) {
    ScanForWriting({image});
    CRestoreRecord record;
    ASSERT_EQ(record.Start(PartAt(start), kGuid), JRV_OK);
    Finish();
  }
};

TEST_F(RestoreRecord, ItNamesTheArchiveAndThePartitionAndGoesWhenTheRestoreEnds) {
  const std::string image = MakeGpt();
  const std::string zero = Sh("dd if='" + image + "' bs=512 count=1 status=none | sha256sum");
  ScanForWriting({image});
  {
    CRestoreRecord record;
    ASSERT_EQ(record.Start(PartAt(kFirst), kGuid), JRV_OK);
    EXPECT_TRUE(Stands(image));
    const RestorePlan plan = PlanOn(image);
    ASSERT_TRUE(IsRestorePlan(plan));
    EXPECT_EQ(uint32_t{plan.guidLow}, static_cast<uint32_t>(kGuid));
    EXPECT_EQ(uint32_t{plan.guidHigh}, static_cast<uint32_t>(kGuid >> 32));
    EXPECT_EQ(uint64_t{plan.firstSector}, kFirst);
    EXPECT_EQ(uint64_t{plan.lastSector}, kFirst + kSectors - 1);
    EXPECT_EQ(record.Stop(), JRV_OK);
  }
  Finish();
  EXPECT_FALSE(Stands(image));
  EXPECT_EQ(Sh("dd if='" + image + "' bs=512 count=1 status=none | sha256sum"), zero);
  int st = 0;
  const std::string out = Sh("sgdisk -v '" + image + "'", &st);
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
}

// What a restore's Stop leaves, by the record that stood before it.
TEST_F(RestoreRecord, OnlyARestoreOntoTheSamePartitionClearsAStandingRecord) {
  struct Case {
    const char* what;
    uint64_t cutOnto;  // 0: another operation's record
    bool stays;
  };
  const Case cases[] = {
      {"a cut restore onto the same partition", kFirst, false},
      {"a cut restore onto another partition", kSecond, true},
      {"another operation's record", 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = MakeGpt("gpt" + std::to_string(n++) + ".img");
    if (c.cutOnto) {
      CutRestore(image, c.cutOnto);
    } else {
      ScanForWriting({image});
      CJrvRestartSaver other;
      ASSERT_EQ(other.Init(Disk(0)), 0u);
      OperationInfo info{};
      info.kind = OPERATION_MOVE;
      info.before = RestartDescriptor(PartAt(kSecond));
      info.after = info.before;
      ASSERT_EQ(other.SetOperationInfo(&info), 0u);
      ASSERT_EQ(other.Start(), 0u);
      Finish();
    }
    ASSERT_TRUE(Stands(image));
    ScanForWriting({image});
    CRestoreRecord record;
    ASSERT_EQ(record.Start(PartAt(kFirst), kGuid), JRV_OK);
    EXPECT_EQ(record.Stop(), JRV_OK);
    Finish();
    EXPECT_EQ(Stands(image), c.stays);
    if (c.stays) {
      // The record that stood is the one that stays, its plan untouched.
      EXPECT_EQ(IsRestorePlan(PlanOn(image)), c.cutOnto != 0);
      if (c.cutOnto) {
        EXPECT_EQ(uint64_t{PlanOn(image).firstSector}, c.cutOnto);
      }
    }
  }
}

}  // namespace
}  // namespace restorerecord_test
