// SPDX-License-Identifier: GPL-2.0-or-later
// A partition backup's index file as its writer leaves it, through the
// model's host on a scanned demo disk: UID, merge list, the partition
// record, then the backup info block; an independent reader walks the
// file and agrees, and the block is found again by the merge list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/backupindex/backupindexblock.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

using StubBackupInfoIndex::CBackupIndexBlock;

namespace {

class PartitionIndex : public vxscan::ScanTest {};

}  // namespace

TEST_F(PartitionIndex, TheWritersRecordsStandInOrderAroundThePartitionRecord) {
  VX_NEED_TOOLS("python3");
  Scan({DemoImage()});
  CPartition* windows = Disk(0)->GetPartByStart(vxscan::kDemoWin);
  ASSERT_NE(windows, nullptr);
  _STUB_FILE_INFO file{};
  const std::string path = dir_ / "part.qfi";
  std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
  polder::ARCHIV_GUID guid{}, none{};
  guid.low = 0x1234;
  guid.high = 0x5678;
  {
    CBackupIndexBlock w(IndexFileHostOf(comp_), file);
    ASSERT_EQ(w.Open(StubBackupInfoIndex::OPEN_UPDATE), JRV_OK);
    ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);
    ASSERT_EQ(w.CreateMergeBlock(1), JRV_OK);
    ASSERT_EQ(w.AddMergedArchiveEx("/arc/part.qbf", guid, none, 2), JRV_OK);
    ASSERT_EQ(w.WriteMergeBlock(), JRV_OK);
    ASSERT_EQ(IF_Stub::IF_WritePart(w.GetIndexFile(), windows, nullptr, 0x1234, 0x5678), JRV_OK);
    ASSERT_EQ(w.Init(), JRV_OK);
    w.SetArchiveGuid(0x1234, 0x5678);
    w.SetArchivePath("/arc/part.qbf");
    w.SetArchiveType(StubBackupInfoIndex::ARCTYPE_PARTITION);
    ASSERT_EQ(w.Save(), JRV_OK);
  }
  int status = -1;
  const std::string out = vxtest::RunShell(
      "python3 " +
          vxtest::ShellQuote(vxtest::SourceDir() + "/engine/backupindex/tests/index_reader.py") +
          " " + vxtest::ShellQuote(path),
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("tags UID: MRG: Prt: BKP:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("entry 0 guid 0000567800001234 parent 0000000000000000 part 2"),
            std::string::npos)
      << out;
  CBackupIndexBlock r(IndexFileHostOf(comp_), file);
  ASSERT_EQ(r.Load(), JRV_OK);
  EXPECT_STREQ(r.GetArchivePath(), "/arc/part.qbf");
  EXPECT_EQ(r.GetOndiskPartNumber(), 2);
}
