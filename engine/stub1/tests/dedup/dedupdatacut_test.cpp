// SPDX-License-Identifier: GPL-2.0-or-later
// The store's data files written as a volume's update writes them, cut:
// over a store of 20 blocks, a run adds 20 more (two new data files at 16
// a file), saves, adds 3 more into the data file it began (opened again)
// and saves again. The program is killed (strace's fault injection) as it
// makes one of its writes to the store's files, then the store is opened
// as the next start opens it: the base is the old one or one of the new
// ones, and every block it names reads back with the CRC-32 and MD5 its
// identifier carries, as the outside reader recomputes them. The same run
// started again, as the user would, leaves all 43 blocks. The suite cuts
// at a sample of the writes, the exhaustive variant at every one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stub1/dedup/dedupserver.h"
#include "engine/stub1/tests/dedup/dedupstore_fixture.h"
#include "testsupport/command.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"

namespace dedupdatacut_test {
namespace {

using DEDUP::DedupMode;
using vxdedup::Blocks;
using vxdedup::HostFile;
using vxdedup::Ids;

constexpr const char* kCutChildDir = "VX_DEDUP_DATA_CUT_DIR";
constexpr uint32_t kOld = 20, kFirstRun = 40, kAll = 43;
constexpr uint32_t kRunSeed = 100;

class DedupDataCut : public vxdedup::StoreTest {
 protected:
  // The store of the folder `store` (its base and repository).
  void UseStore(const std::string& store) {
    base_ = HostFile(store + "/base.bin");
    repo_ = HostFile(store + "/data");
  }
  // The blocks the store holds before the run, and those it adds.
  static std::vector<uint8_t> RunBlocks(uint32_t bs) { return Blocks(bs, kFirstRun, kRunSeed); }
  static std::vector<uint8_t> LateBlocks(uint32_t bs) { return Blocks(bs, kAll - kFirstRun, 300); }

  // The run: what the child does whole, and the user does again.
  void Run() {
    auto s = Make(DedupMode::update);
    const uint32_t bs = s->GetBlockSize();
    auto ids = Ids(bs, kFirstRun);
    ASSERT_EQ(s->PutBlocks(ids.data(), kFirstRun, RunBlocks(bs).data()), 0u);
    ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
    auto late = Ids(bs, kAll - kFirstRun);
    ASSERT_EQ(s->PutBlocks(late.data(), kAll - kFirstRun, LateBlocks(bs).data()), 0u);
    ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
  }

  // The store as the next start finds it: its base opens and every block
  // it names reads back, by the outside reader's judgement. The number of
  // blocks it holds.
  size_t Judge() {
    auto s = Make(DedupMode::update);
    if (HasFailure()) return 0;
    ReadBase(s.get());
    return s->Base().blocks.size();
  }

  // The child's command line: this program running only the child's run
  // on the store folder, under `wrapper`.
  static std::string ChildCommand(const std::string& store, const std::string& wrapper) {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "false";
    return std::string(kCutChildDir) + "=" + vxtest::ShellQuote(store) + " " + wrapper + " " +
           vxtest::ShellQuote(self) + " --gtest_filter=DedupDataCut.Child >/dev/null 2>&1";
  }

  // Which of the child's write calls (counted from 1 in its main thread,
  // as strace counts them for an injection) go to the store's files.
  std::vector<int64_t> StoreWrites(const std::string& store) {
    const std::string trace = dir_.dir() + "trace.txt";
    const int rc = vxtest::RunCommand(
        ChildCommand(store, "strace -f -qq -y -e trace=write -o " + vxtest::ShellQuote(trace)));
    EXPECT_EQ(rc, 0);
    std::ifstream in(trace);
    std::string line, mainPid;
    std::vector<int64_t> writes;
    int64_t count = 0;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string pid, call;
      words >> pid >> call;
      if (mainPid.empty()) mainPid = pid;
      if (pid != mainPid || call.rfind("write(", 0) != 0) continue;
      ++count;
      if (line.find("<" + store + "/") != std::string::npos) writes.push_back(count);
    }
    return writes;
  }

  void CutEveryOr(bool every) {
    VX_NEED_TOOLS("strace", "python3");
    if (IsSkipped()) return;
    const std::string store = dir_.dir() + "store";
    const std::string pristine = dir_.dir() + "pristine";
    SmallestStore();
    UseStore(pristine);
    // The first of the run's blocks.
    StoreSaved(kOld, kRunSeed);
    const std::string fresh = "rm -rf " + vxtest::ShellQuote(store) + " && cp -a " +
                              vxtest::ShellQuote(pristine) + " " + vxtest::ShellQuote(store);
    ASSERT_EQ(vxtest::RunCommand(fresh), 0);
    const std::vector<int64_t> writes = StoreWrites(store);
    ASSERT_GT(writes.size(), 10u);
    UseStore(store);
    ASSERT_EQ(Judge(), kAll);
    int killed = 0;
    for (int64_t at : vxtest::CutPoints(writes.size(), every)) {
      const int64_t call = writes[static_cast<size_t>(at)];
      SCOPED_TRACE("cut at write " + std::to_string(at + 1) + " of " +
                   std::to_string(writes.size()));
      ASSERT_EQ(vxtest::RunCommand(fresh), 0);
      // The shell's word of the kill is no finding.
      std::string said;
      const int rc = vxtest::RunCommand(
          ChildCommand(
              store, "strace -f -qq -o /dev/null -e trace=write -e inject=write:signal=KILL:when=" +
                         std::to_string(call)),
          &said);
      if (rc != 0) ++killed;
      const size_t held = Judge();
      EXPECT_TRUE(held == kOld || held == kFirstRun || held == kAll) << held;
      // Started again, the run leaves every block.
      EXPECT_EQ(vxtest::RunCommand(ChildCommand(store, "")), 0);
      EXPECT_EQ(Judge(), kAll);
    }
    EXPECT_GE(killed, 3);
  }
};

// The child's part: the run over the store the parent names.
TEST_F(DedupDataCut, Child) {
  const char* store = std::getenv(kCutChildDir);
  if (!store) GTEST_SKIP() << "run by the DedupDataCut cuts";
  SmallestStore();
  UseStore(store);
  Run();
}

TEST_F(DedupDataCut, ACutAtSampledWritesLeavesEveryBlockTheBaseNames) { CutEveryOr(false); }

TEST_F(DedupDataCut, ACutAtEveryWriteLeavesEveryBlockTheBaseNames) { CutEveryOr(true); }

}  // namespace
}  // namespace dedupdatacut_test
