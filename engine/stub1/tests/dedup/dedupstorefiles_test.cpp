// SPDX-License-Identifier: GPL-2.0-or-later
// The files of the block dedup store: a data file is opened again, never
// made anew over its blocks, after a save; new blocks roll over to a new
// data file at the per-file limit; a rebuild in place deletes exactly the
// files that bring nothing new; a save with nothing new writes nothing;
// the base's temporary file is made only in a private folder and never
// through a link; a base that is there but cannot be read is refused,
// never taken as empty. The base is judged by the outside reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/stub1/dedup/dedupbasefile.h"
#include "engine/stub1/dedup/dedupserver.h"
#include "engine/stub1/dedup/dedupservice.h"
#include "engine/stub1/tests/dedup/dedupstore_fixture.h"
#include "testsupport/command.h"
#include "testsupport/files.h"

namespace dedupstorefiles_test {
namespace {

using DEDUP::DedupMode;
using DEDUP::OMVLFileBlockDedupServer;
using vxdedup::Blocks;
using vxdedup::DataFiles;
using vxdedup::HostFile;
using vxdedup::Ids;

class DedupStoreFiles : public vxdedup::StoreTest {
 protected:
  // The number of entries in the folder, as ls counts them.
  static int FilesIn(const std::string& folder) {
    return std::stoi(vxtest::RunShell("ls -A " + vxtest::ShellQuote(folder) + " | wc -l"));
  }
  // A store opened afresh reads every block back as it was given, and the
  // outside reader's account of the base holds `summary`.
  void ExpectEveryBlockBack(DedupMode mode, std::vector<OMVL::BlockID> ids,
                            const std::vector<uint8_t>& data, const std::string& summary) {
    auto r = Make(mode);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(r->GetBlocks(ids.data(), static_cast<uint32_t>(ids.size()), back.data()), 0u);
    EXPECT_EQ(back, data);
    const std::string read = ReadBase(r.get());
    EXPECT_NE(read.find(summary), std::string::npos) << read;
  }
};

// `count` blocks of the data from block `first` on.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& data, uint32_t blockSize, uint32_t first,
                           uint32_t count) {
  const auto from = data.begin() + static_cast<long>(size_t{first} * blockSize);
  return std::vector<uint8_t>(from, from + static_cast<long>(size_t{count} * blockSize));
}

struct FileState {
  ino_t inode = 0;
  timespec written{};
  std::vector<uint8_t> bytes;
};

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    state.inode = st.st_ino;
    state.written = st.st_mtim;
  }
  state.bytes = vxtest::ReadFileBytes(path);
  return state;
}

bool Same(const FileState& a, const FileState& b) {
  return a.inode == b.inode && a.written.tv_sec == b.written.tv_sec &&
         a.written.tv_nsec == b.written.tv_nsec && a.bytes == b.bytes;
}

// Stored, saved and stored again on the same store: the second run's
// blocks go into the data file the first one began, opened again. A file
// made anew over it would lose the first run's blocks, which are read
// back through a store opened afresh and judged by the outside reader.
TEST_F(DedupStoreFiles, TheSameStoreSavedAndStoredAgainKeepsEveryBlock) {
  auto s = Make(DedupMode::update);
  const uint32_t bs = s->GetBlockSize();
  const std::vector<uint8_t> data = Blocks(bs, 5, 21);
  auto ids = Ids(bs, 5);
  ASSERT_EQ(s->PutBlocks(ids.data(), 3, data.data()), 0u);
  ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
  ASSERT_EQ(s->PutBlocks(ids.data() + 3, 2, data.data() + 3 * size_t{bs}), 0u);
  ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
  EXPECT_EQ(DataFiles(repo_.path).size(), 1u);
  s.reset();
  ExpectEveryBlockBack(DedupMode::update, ids, data, "entries 5 names 1\ncounts 5\ndense yes");
}

// New blocks fill a data file up to the per-file limit (16 here), then
// the next one starts a new file, its first block numbered 0.
TEST_F(DedupStoreFiles, NewBlocksRollOverToANewDataFileAtTheLimit) {
  SmallestStore();
  const struct {
    uint32_t blocks;
    const char* counts;
  } cases[] = {{16, "counts 16\n"}, {17, "counts 16 1\n"}, {40, "counts 16 16 8\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks");
    std::remove(base_.path);
    vxtest::RunShell("rm -rf " + vxtest::ShellQuote(repo_.path));
    auto s = Make(DedupMode::update);
    ASSERT_EQ(s->GetBlockSize(), 128u * 1024);
    const uint32_t bs = s->GetBlockSize();
    auto ids = Ids(bs, c.blocks);
    ASSERT_EQ(s->PutBlocks(ids.data(), c.blocks, Blocks(bs, c.blocks, c.blocks).data()), 0u);
    ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
    EXPECT_EQ(FilesIn(repo_.path), static_cast<int>((c.blocks + 15) / 16));
    const std::string read = ReadBase(s.get());
    EXPECT_NE(read.find(c.counts), std::string::npos) << read;
    EXPECT_NE(read.find("dense yes"), std::string::npos) << read;
  }
}

// Four stores (each with a base of its own) leave four data files in one
// repository, named so that they are read in this order: blocks 0-3,
// then 0-1 (nothing new), 2-4 (block 4 new), 1-2 (nothing new). Rebuilt
// in place, the second and the fourth go, and every block still reads.
TEST_F(DedupStoreFiles, ARebuildInPlaceDeletesExactlyTheRedundantFiles) {
  const struct { uint32_t first, count; } runs[] = {{0, 4}, {0, 2}, {2, 3}, {1, 2}};
  std::vector<uint8_t> data;
  std::vector<OMVL::BlockID> ids;
  for (size_t run = 0; run < std::size(runs); ++run) {
    _STUB_FILE_INFO own = HostFile(dir_.dir() + "base" + std::to_string(run) + ".bin");
    OMVLFileBlockDedupServer s(DedupMode::update, &own, &repo_, nullptr);
    ASSERT_EQ(s.OpenBaseFile(), JRV_OK);
    const uint32_t bs = s.GetBlockSize();
    if (data.empty()) {
      data = Blocks(bs, 5, 40);
      ids = Ids(bs, 5);
    }
    const auto before = DataFiles(repo_.path);
    ASSERT_EQ(s.PutBlocks(ids.data() + runs[run].first, runs[run].count,
                          Slice(data, bs, runs[run].first, runs[run].count).data()),
              0u);
    ASSERT_EQ(s.SaveBaseFile(false), JRV_OK);
    std::string made;
    for (const std::string& name : DataFiles(repo_.path))
      if (std::find(before.begin(), before.end(), name) == before.end()) made = name;
    ASSERT_FALSE(made.empty());
    char ordered[64];
    std::snprintf(ordered, sizeof ordered, "dedup_data_202601010000_%016zx.dvhd", run + 1);
    ASSERT_EQ(::rename((std::string(repo_.path) + "/" + made).c_str(),
                       (std::string(repo_.path) + "/" + ordered).c_str()),
              0);
  }
  OMVLFileBlockDedupServer rebuilt(DedupMode::update, &base_, &repo_, nullptr);
  ASSERT_EQ(rebuilt.RebuildBaseFiles(nullptr), JRV_OK);
  ASSERT_EQ(rebuilt.SaveBaseFile(true), JRV_OK);
  EXPECT_EQ(DataFiles(repo_.path),
            (std::vector<std::string>{"dedup_data_202601010000_0000000000000001.dvhd",
                                      "dedup_data_202601010000_0000000000000003.dvhd"}));
  ExpectEveryBlockBack(DedupMode::read, ids, data, "entries 5 names 2\ncounts 4 1\n");
}

// Without a new block a save leaves the base as it was (the same file,
// not a rewritten copy), and a store that has seen nothing writes none.
TEST_F(DedupStoreFiles, ASaveWithNothingNewWritesNothing) {
  {
    auto s = Make(DedupMode::update);
    ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
    ASSERT_EQ(s->SaveBaseFile(true), JRV_OK);
  }
  EXPECT_NE(::access(base_.path, F_OK), 0);
  StoreSaved(3, 8);
  const FileState base = StateOf(base_.path);
  const std::string data = std::string(repo_.path) + "/" + DataFiles(repo_.path).at(0);
  const FileState file = StateOf(data);
  const struct {
    const char* name;
    uint32_t stored;  // blocks handed over again, all known
    bool force;
  } cases[] = {{"nothing handed over", 0, false},
               {"known blocks only", 3, false},
               {"nothing handed over, forced", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Make(DedupMode::update);
    const uint32_t bs = s->GetBlockSize();
    auto again = Ids(bs, 3);
    if (c.stored) {
      ASSERT_EQ(s->PutBlocks(again.data(), c.stored, Blocks(bs, 3, 8).data()), 0u);
    }
    EXPECT_EQ(s->SaveBaseFile(c.force), JRV_OK);
    EXPECT_TRUE(Same(StateOf(base_.path), base));
    EXPECT_TRUE(Same(StateOf(data), file));
  }
}

// What may lie where the temporary file goes. Its folder is the engine's
// own: a link at the folder's name, a folder others may enter, one of
// another user, and a link at the file's name are refused (the file
// linked to is not touched, the old base stays); a file a cut save left
// is replaced.
TEST_F(DedupStoreFiles, TheTemporaryFileIsMadeOnlyInAPrivateFolder) {
  StoreSaved(2, 5);
  const std::string folder = DEDUP::DedupBaseTempFolder(base_.path);
  const std::string temp = DEDUP::DedupBaseTempPath(base_.path);
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string victim = dir_.dir() + "victim";
  const std::string elsewhere = dir_.dir() + "elsewhere";
  const std::string q = vxtest::ShellQuote(folder);
  const struct {
    const char* name;
    std::string plant;  // a shell command run with the private folder in place
    JRV_STATUS want;
  } cases[] = {
      {"a link at the file's name",
       "ln -s " + vxtest::ShellQuote(victim) + " " + vxtest::ShellQuote(temp), JRV_E_FILE_IO},
      {"a link at the folder's name",
       "rm -rf " + q + " && mkdir -m 700 " + vxtest::ShellQuote(elsewhere) + " && ln -s " +
           vxtest::ShellQuote(elsewhere) + " " + q,
       JRV_E_FILE_IO},
      {"a folder others may enter", "chmod 755 " + q, JRV_E_FILE_IO},
      {"a folder of another user", "chown 65534 " + q, JRV_E_FILE_IO},
      {"a file a cut save left", "echo half > " + vxtest::ShellQuote(temp), JRV_OK},
  };
  const std::string reset =
      "rm -rf " + q + " " + vxtest::ShellQuote(elsewhere) + " && mkdir -m 700 " + q;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a folder away: for any other user the case is
    // the one before it.
    if (std::string(c.name) == "a folder of another user" && ::geteuid() != 0) continue;
    vxtest::RunShell(reset);
    TempDir::Write(victim, "victim");
    int rc = 0;
    const std::string out = vxtest::RunShell(c.plant + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    const FileState before = StateOf(base_.path);
    auto s = Make(DedupMode::update);
    const uint32_t bs = s->GetBlockSize();
    auto ids = Ids(bs, 1);
    ASSERT_EQ(s->PutBlocks(ids.data(), 1, Blocks(bs, 1, 90).data()), 0u);
    EXPECT_EQ(s->SaveBaseFile(false), c.want);
    EXPECT_EQ(TempDir::Read(victim), "victim");
    EXPECT_TRUE(DataFiles(elsewhere).empty());
    EXPECT_NE(::access((elsewhere + "/$dedup_base_tmp.bin").c_str(), F_OK), 0);
    if (c.want != JRV_OK) {
      EXPECT_TRUE(Same(StateOf(base_.path), before));
      // Nor does a store without a base start where its base could not be
      // saved.
      std::remove(base_.path);
      OMVLFileBlockDedupServer fresh(DedupMode::update, &base_, &repo_, nullptr);
      EXPECT_EQ(fresh.OpenBaseFile(), c.want);
      ASSERT_TRUE(vxtest::WriteFileBytes(base_.path, before.bytes));
    } else {
      EXPECT_NE(ReadBase(nullptr).find("entries 3 "), std::string::npos);
      EXPECT_NE(::access(temp.c_str(), F_OK), 0);
    }
  }
}

// Something is under the base's name but cannot be read as a base: a
// folder, a link to nothing. Neither mode takes it as an empty store, the
// shared store is not made, and nothing is written in its place.
TEST_F(DedupStoreFiles, ABaseThatCannotBeReadIsRefusedNeverTakenAsEmpty) {
  const struct {
    const char* name;
    std::string make;
  } cases[] = {
      {"a folder", "mkdir " + vxtest::ShellQuote(base_.path)},
      {"a link to nothing", "ln -s " + vxtest::ShellQuote(dir_.dir() + "gone.bin") + " " +
                                vxtest::ShellQuote(base_.path)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::RunShell("rm -rf " + vxtest::ShellQuote(base_.path));
    int rc = 0;
    const std::string out = vxtest::RunShell(c.make + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    for (DedupMode mode : {DedupMode::update, DedupMode::read}) {
      OMVLFileBlockDedupServer s(mode, &base_, &repo_, nullptr);
      EXPECT_EQ(s.OpenBaseFile(), JRV_E_FILE_IO);
    }
    OMVL_FreeDedupService();
    uint32_t error = 0;
    EXPECT_EQ(OMVL_GetDedupService(&error, true, &base_, &repo_, nullptr), nullptr);
    EXPECT_EQ(error, JRV_E_FILE_IO);
    EXPECT_EQ(OMVL_DedupBaseSave(), JRV_E_BAD_PARAMETER);
    EXPECT_NE(::access((dir_.dir() + "gone.bin").c_str(), F_OK), 0);
    EXPECT_TRUE(DataFiles(repo_.path).empty());
  }
}

}  // namespace
}  // namespace dedupstorefiles_test
