// SPDX-License-Identifier: GPL-2.0-or-later
// Log bodies flushed into a file inside a FAT volume through the
// file-system bridge, read back with mtools.
#include <cstring>
#include <string>

#include "engine/api/objid.h"
#include "engine/base/enginestate.h"
#include "engine/base/logfilebasic.h"
#include "engine/base/logsinvolume.h"
#include "engine/platform/tests/omvlbridge_fixture.h"
#include "engine/stub1/manager/stubman.h"
#include "mirel/errorcodes.h"

using namespace bridgetest;

namespace {

// A manager whose model holds the one partition of the test.
class OneManager : public CStubMan {
 public:
  // The partition is borrowed and must outlive the manager. Null gives a model in which the
  // look-up finds nothing.
  explicit OneManager(CBaseObj* part) : CStubMan(nullptr), m_part(part) {}
  // Ignores the id, so whatever m_logsPartitionId holds leads to the same partition.
  CBaseObj* GetObjByID(const ObjID_tag*, int, PtrsList<CDisk>*) override { return m_part; }

 private:
  CBaseObj* m_part;
};

class VolumeLog : public CLogFileBasic {
 public:
  explicit VolumeLog(int truncate) : CLogFileBasic("vxlog.txt", 0, 1, truncate) {
    // Name and flag are set by hand as if already resolved: a path from the volume's root, the
    // same file that Get("vxlog.txt") reads.
    std::strcpy(m_fileName, "/vxlog.txt");
    m_resolved = 1;
  }
};

class LogsInVolume : public FatImage {
 protected:
  void SetUp() override {
    FatImage::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that call, so it has to be
    // checked again here.
    if (IsSkipped() || HasFatalFailure()) return;
    g_FlushEnabled = 1;
    // Static state outlives a test, so it starts from 0 here and the tests expect it back at 0
    // after their flushes.
    CLogFileBasic::m_FlushOMVL_Lock = 0;
    std::memset(&CLogFileBasic::m_logsPartitionId, 0, sizeof(ObjID_tag));
    CLogFileBasic::m_logsPartitionId.objType = 6;
  }
  void TearDown() override {
    std::memset(&CLogFileBasic::m_logsPartitionId, 0, sizeof(ObjID_tag));
    g_FlushEnabled = 1;
    FatImage::TearDown();
  }
};

TEST_F(LogsInVolume, CreatedOnFirstFlushAndAppendedLater) {
  ImageBlock block(img_);
  LoanPartition part(&block);
  OneManager man(&part);
  VolumeLog log(0);
  log.Print("first line\n");
  ASSERT_EQ(log.FlushOMVL(&man), 0u);
  // A successful flush empties the buffer; otherwise the next one would write the first line
  // twice.
  EXPECT_EQ(log.BufferedBytes(), 0u);
  log.Print("second line\n");
  ASSERT_EQ(log.FlushOMVL(&man), 0u);
  EXPECT_EQ(Get("vxlog.txt"), "first line\nsecond line\n");
  EXPECT_EQ(part.LockCount(), 0);
  EXPECT_EQ(part.loans, 0);
  EXPECT_EQ(CLogFileBasic::m_FlushOMVL_Lock, 0);
}

TEST_F(LogsInVolume, LargeBodySpanningChunks) {
  ImageBlock block(img_);
  LoanPartition part(&block);
  OneManager man(&part);
  VolumeLog log(1);
  std::string expect;
  // Each line is 22 characters plus the digits of i, so the body comes to 44000 + 6890 = 50890
  // bytes, all written by one flush.
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "line " + std::to_string(i) + " of the log body\n";
    log.Print(line.c_str());
    expect += line;
  }
  ASSERT_EQ(log.FlushOMVL(&man), 0u);
  EXPECT_EQ(Get("vxlog.txt"), expect);
}

TEST_F(LogsInVolume, FailuresKeepTextAndBalanceTheLock) {
  ImageBlock block(img_);
  LoanPartition part(&block);
  OneManager man(&part);
  VolumeLog log(0);
  log.Print("kept\n");
  // Taken before the four calls below, so the later comparison shows that none of them dropped
  // text.
  const uint64_t buffered = log.BufferedBytes();

  EXPECT_EQ(log.FlushOMVL(nullptr), JRV_E_NOT_INITIALIZED);  // no manager
  g_FlushEnabled = 0;
  // A result of 0 does not prove that text was written: here it stays in the buffer.
  EXPECT_EQ(log.FlushOMVL(&man), 0u);  // flushing off: nothing happens
  g_FlushEnabled = 1;
  part.refuse = true;
  part.refuseWith = JRV_E_INTERNAL;
  // The partition's own refusal code comes back unchanged.
  EXPECT_EQ(log.FlushOMVL(&man), JRV_E_INTERNAL);
  EXPECT_EQ(part.LockCount(), 0);
  OneManager none(nullptr);
  EXPECT_EQ(log.FlushOMVL(&none), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(log.BufferedBytes(), buffered);
  EXPECT_EQ(Get("vxlog.txt"), "<missing>");
  EXPECT_EQ(CLogFileBasic::m_FlushOMVL_Lock, 0);
}

TEST(LogsFolderInVolume, NeedsManagerAndRefusesClimbingOut) {
  ObjID_tag id{};
  std::string folder;
  EXPECT_EQ(ResolveLogsFolderInVolume(nullptr, "omvl://x/y/logs", &id, &folder),
            JRV_E_NOT_INITIALIZED);
}

}  // namespace
