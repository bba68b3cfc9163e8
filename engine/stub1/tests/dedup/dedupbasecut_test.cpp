// SPDX-License-Identifier: GPL-2.0-or-later
// A save of the dedup store's base cut at each of its steps: the program
// is killed (strace's fault injection) as it makes each kind of call on
// the base or its temporary file (look-up, open, write, flush, close,
// rename; the temporary file is named from its folder's descriptor, so
// the calls on the folder count too), then the base is read again as the
// next start reads it. It is always the old map or the new one, and the
// save that follows succeeds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/stub1/dedup/dedupbasefile.h"
#include "engine/stub1/tests/tempdir.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace dedupbasecut_test {
namespace {

constexpr const char* kCutChildDir = "VX_DEDUP_CUT_DIR";

DEDUP::DedupBase BaseWith(uint32_t entries) {
  DEDUP::DedupBase base;
  base.names = {"dedup_data_202601010000_00000000000000a1.dvhd"};
  for (uint32_t i = 0; i < entries; ++i) {
    OMVL::BlockID id{};
    std::memcpy(id.bytes + 8, &i, sizeof i);
    base.blocks.emplace(id, DEDUP::MakeBlockData(i, 0));
  }
  return base;
}

// The child's part: the base grows from 3 entries to 5 and is saved.
TEST(DedupBaseCut, Child) {
  const char* dir = std::getenv(kCutChildDir);
  if (!dir) GTEST_SKIP() << "run by ACutAtEveryStepLeavesTheOldOrTheNewBase";
  ASSERT_EQ(DEDUP::SaveDedupBaseFile(std::string(dir) + "/base.bin", BaseWith(5)), JRV_OK);
}

TEST(DedupBaseCut, ACutAtEveryStepLeavesTheOldOrTheNewBase) {
  VX_NEED_TOOLS("strace");
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string base = dir.dir() + "base.bin";
  const std::string temp = DEDUP::DedupBaseTempPath(base);
  const std::string folder = DEDUP::DedupBaseTempFolder(base);
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  int cuts = 0, oldKept = 0;
  for (const char* calls : {"newfstatat,lstat,stat", "unlink,unlinkat", "openat,open", "write",
                            "fsync", "close", "rename,renameat,renameat2"}) {
    SCOPED_TRACE(std::string("cut at ") + calls);
    ASSERT_EQ(DEDUP::SaveDedupBaseFile(base, BaseWith(3)), JRV_OK);
    // A temporary file left by an earlier cut, as a crash would leave it.
    TempDir::Write(temp, "half a base");
    int rc = 0;
    const std::string out =
        vxtest::RunShell(std::string(kCutChildDir) + "=" + vxtest::ShellQuote(dir.path()) +
                             " strace -f -qq -o /dev/null -P " + vxtest::ShellQuote(base) + " -P " +
                             vxtest::ShellQuote(temp) + " -P " + vxtest::ShellQuote(folder) +
                             " -e inject=" + calls + ":signal=KILL:when=1 " +
                             vxtest::ShellQuote(self) + " --gtest_filter=DedupBaseCut.Child 2>&1",
                         &rc);
    if (rc != 0) ++cuts;
    DEDUP::DedupBase after;
    ASSERT_EQ(DEDUP::LoadDedupBaseFile(base, &after), JRV_OK) << out;
    const size_t entries = after.blocks.size();
    EXPECT_TRUE(entries == 3 || entries == 5) << entries;
    if (rc == 0) {
      EXPECT_EQ(entries, 5u) << out;
    }
    if (entries == 3) ++oldKept;
    // Started again, the next save replaces whatever the cut left.
    ASSERT_EQ(DEDUP::SaveDedupBaseFile(base, BaseWith(4)), JRV_OK);
    EXPECT_NE(::access(temp.c_str(), F_OK), 0);
    DEDUP::DedupBase again;
    ASSERT_EQ(DEDUP::LoadDedupBaseFile(base, &again), JRV_OK);
    EXPECT_EQ(again.blocks.size(), 4u);
  }
  // The cuts happened, and those before the rename kept the old base.
  EXPECT_GE(cuts, 4);
  EXPECT_GE(oldKept, 4);
}

}  // namespace
}  // namespace dedupbasecut_test
