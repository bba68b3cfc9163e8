// SPDX-License-Identifier: GPL-2.0-or-later
// The writes of an index file cut short: after every write of a writer
// making a new file, and of an update rewriting a block, the machine
// stops; started again, the file holds what was written before the cut,
// a reader either finds the archive's block whole or reports that it is
// missing, and the user's retry completes the work.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/tests/indextest_host.h"
#include "testsupport/cutpoints.h"

using namespace StubBackupInfoIndex;

namespace {

// Files kept in memory; after `writesLeft` writes nothing more reaches
// them (the machine is gone), until the test starts again.
class CutHost final : public IndexFileHost {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  int64_t writesLeft = -1;
  uint64_t writes = 0;

  JRV_STATUS OpenIndexFile(_STUB_FILE_INFO& file, OPENMODE mode, OpenedIndexFile& out) override {
    out = {};
    const std::string path(file.path);
    if (mode == OPEN_READ && !files.count(path)) return JRV_E_FILE_IO;
    auto* block = new indextest::VectorBlock(files[path]);
    block->readOnly = mode == OPEN_READ;
    block->mayWrite = [this] {
      ++writes;
      if (writesLeft == 0) return false;
      if (writesLeft > 0) --writesLeft;
      return true;
    };
    out.index = OMVL::ITE_GetIndexFile(indextest::Memory(), block, mode);
    if (!out.index) {
      delete block;
      return JRV_E_FILE_IO;
    }
    out.block = block;
    return JRV_OK;
  }
  void CloseIndexFile(OpenedIndexFile& opened) override {
    if (opened.index) opened.index->Release();
    delete static_cast<indextest::VectorBlock*>(opened.block);
    opened = {};
  }
  void DropOpenArchive(uint32_t, uint32_t, const char*) override {}
};

const _STUB_FILE_INFO kFile = indextest::HostFile("/backups/set/a.qfi");

JRV_STATUS WriteNew(CutHost& host) {
  CBackupIndexBlock w(&host, kFile);
  JRV_STATUS rc = w.Open(OPEN_UPDATE);
  if (rc == JRV_OK) rc = w.WriteBackupUUID();
  if (rc == JRV_OK) rc = w.CreateMergeBlock(1);
  ARCHIV_GUID g{}, none{};
  g.low = 7;
  if (rc == JRV_OK) rc = w.AddMergedArchiveEx("/backups/set/a.qbf", g, none, 1);
  if (rc == JRV_OK) rc = w.WriteMergeBlock();
  if (rc == JRV_OK) rc = w.Init();
  w.SetArchiveGuid(7, 0);
  w.SetArchivePath("/backups/set/a.qbf");
  if (rc == JRV_OK) rc = w.Save();
  return rc;
}

}  // namespace

TEST(IndexCut, ANewIndexFileCutAtEveryWrite) {
  CutHost whole;
  ASSERT_EQ(WriteNew(whole), JRV_OK);
  const uint64_t total = whole.writes;
  for (int64_t cut : vxtest::CutPoints(total, true)) {
    SCOPED_TRACE(cut);
    CutHost host;
    host.writesLeft = cut;
    EXPECT_NE(WriteNew(host), JRV_OK);
    host.writesLeft = -1;
    // Started again: the reader finds the block whole or not at all.
    CBackupIndexBlock r(&host, kFile);
    const JRV_STATUS rc = r.Load();
    if (rc == JRV_OK) {
      EXPECT_STREQ(r.GetArchivePath(), "/backups/set/a.qbf");
    } else {
      EXPECT_TRUE(rc == JRV_E_INVALID_ARCHIVE || rc == JRV_E_INDEX_NO_BLOCK) << std::hex << rc;
      EXPECT_EQ(r.GetInfoBlock(), nullptr);
    }
  }
}

TEST(IndexCut, AnUpdateCutAtEveryWriteIsFinishedByItsRetry) {
  CutHost base;
  ASSERT_EQ(WriteNew(base), JRV_OK);
  const auto update = [](CutHost& host) {
    CBackupIndexBlock b(&host, kFile);
    JRV_STATUS rc = b.Load();
    b.SetCanIncremented(false);
    b.SetGeneration(2);
    return rc == JRV_OK ? b.Update() : rc;
  };
  CutHost whole = base;
  const uint64_t before = whole.writes;
  ASSERT_EQ(update(whole), JRV_OK);
  const uint64_t total = whole.writes - before;
  ASSERT_GT(total, 0u);
  for (int64_t cut : vxtest::CutPoints(total, true)) {
    SCOPED_TRACE(cut);
    CutHost host = base;
    host.writesLeft = cut;
    EXPECT_NE(update(host), JRV_OK);
    host.writesLeft = -1;
    CBackupIndexBlock r(&host, kFile);
    ASSERT_EQ(r.Load(), JRV_OK);
    EXPECT_STREQ(r.GetArchivePath(), "/backups/set/a.qbf");
    EXPECT_EQ(r.GetGeneration(), r.GetCanIncremented() ? 0u : 2u);  // old or new, never mixed
    EXPECT_EQ(update(host), JRV_OK);
    CBackupIndexBlock again(&host, kFile);
    ASSERT_EQ(again.Load(), JRV_OK);
    EXPECT_EQ(again.GetGeneration(), 2u);
    EXPECT_FALSE(again.GetCanIncremented());
  }
}
