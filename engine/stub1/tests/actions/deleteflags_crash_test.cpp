// SPDX-License-Identifier: GPL-2.0-or-later
// Crash tests of what a partition delete and a change of partition flags
// write on the real disk: the operation, then the commit of the table.
// Nothing reaches the disk from the k-th write on (as when the process is
// killed there); the table is then judged by the outside tools alone: an
// MBR table sound for sfdisk, a GPT that sgdisk reads from a valid copy
// (a cut between a copy's entries and its header leaves the other copy,
// which the tools take and restore from); and the table is the old one,
// the new one, or the one after a whole step of a change made in steps.
// CI takes a sample of the points; the exhaustive variant takes every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"

namespace deleteflags_crash_test {

namespace {

using vxscan::Sh;

enum class Op { DeleteLogical, HideAndBoot, DeleteGpt, GptAttributes };

struct Scenario {
  const char* name;
  Op op;
};

bool IsGpt(Op op) { return op == Op::DeleteGpt || op == Op::GptAttributes; }

class DeleteFlagsCrash : public vxcommit::CommitTest {
 protected:
  std::string Fresh(Op op) {
    std::string image = dir_ / "crash.img";
    Sh("rm -f '" + image + "'");
    if (!IsGpt(op)) {
      EXPECT_EQ(vxstub::MakeLogicalsDisk(image), "");
      return image;
    }
    int st = 0;
    const std::string out =
        Sh("truncate -s 32M '" + image +
               "' && sgdisk -n 1:2048:+8M -t 1:0700 -n 2:0:+8M -t 2:8300 '" + image + "'",
           &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  // The table as the outside tools read it: entries, flags and attributes.
  static std::string Table(const std::string& image, Op op) {
    std::string text = vxcommit::Dump(image);
    if (IsGpt(op)) text += vxscan::SgdiskInfo(image, 1, "Attribute flags");
    return text;
  }

  static bool Sound(const std::string& image, Op op, std::string* text) {
    if (!IsGpt(op)) return vxcommit::SfdiskClean(image, text);
    int st = 0;
    *text = Sh("sgdisk -p '" + image + "'", &st);
    return st == 0;
  }

  // Runs the operation with writes cut after the first `left` of them
  // (-1: none cut), only its first step when `firstStep`; the writes it
  // made.
  size_t Run(const std::string& image, Op op, int64_t left, bool firstStep = false) {
    writeLog_.clear();
    ScanForWriting({image}, left);
    CDisk* disk = Disk(0);
    EXPECT_NE(disk, nullptr);
    if (!disk) return 0;
    JRV_STATUS rc = JRV_OK;
    switch (op) {
      case Op::DeleteLogical:
        rc = disk->DeletePartition(disk->GetPartByStart(57344),
                                   DeleteOptions{.ask = true, .prepare = true});
        break;
      case Op::HideAndBoot:
        rc = disk->GetPartByStart(24576)->HidePartition();
        if (rc == JRV_OK && !firstStep) rc = disk->GetPartByStart(2048)->MakeBootable(1);
        break;
      case Op::DeleteGpt:
        rc = disk->DeletePartition(disk->GetPartByStart(2048),
                                   DeleteOptions{.ask = true, .prepare = true});
        break;
      case Op::GptAttributes:
        rc = disk->GetPartByStart(2048)->SetGPTAttributes(0x8000000000000001ull);
        break;
    }
    if (rc == JRV_OK) rc = CTableCommit(*disk).Commit();
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
    }
    const size_t writes = writeLog_.size();
    Finish();
    return writes;
  }

  void Points(Op op, bool every) {
    const std::string image = Fresh(op);
    const std::string before = Table(image, op);
    const size_t total = Run(image, op, -1);
    const std::string after = Table(image, op);
    ASSERT_GT(total, 0u);
    ASSERT_NE(after, before);
    std::vector<std::string> allowed = {before, after};
    if (op == Op::HideAndBoot) {
      const std::string step = Fresh(op);
      Run(step, op, -1, true);
      allowed.push_back(Table(step, op));
    }
    std::vector<int64_t> points;
    if (every) {
      for (size_t k = 0; k < total; ++k) points.push_back(static_cast<int64_t>(k));
    } else {
      points = {static_cast<int64_t>(total / 2)};
    }
    for (int64_t k : points) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
      const std::string cut = Fresh(op);
      Run(cut, op, k);
      std::string text;
      EXPECT_TRUE(Sound(cut, op, &text)) << text;
      const std::string now = Table(cut, op);
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), now), allowed.end()) << now;
    }
  }
};

const Scenario kScenarios[] = {
    {"DeleteLogical", Op::DeleteLogical},
    {"HideAndBoot", Op::HideAndBoot},
    {"DeleteGpt", Op::DeleteGpt},
    {"GptAttributes", Op::GptAttributes},
};

class DeleteFlagsCrashSample : public DeleteFlagsCrash,
                               public ::testing::WithParamInterface<Scenario> {};
class DeleteFlagsCrashAll : public DeleteFlagsCrash,
                            public ::testing::WithParamInterface<Scenario> {};

TEST_P(DeleteFlagsCrashSample, TheTableIsTheOldOneOrTheNew) { Points(GetParam().op, false); }
TEST_P(DeleteFlagsCrashAll, TheTableIsTheOldOneOrTheNew) { Points(GetParam().op, true); }

std::string Name(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Table, DeleteFlagsCrashSample, ::testing::ValuesIn(kScenarios), Name);
INSTANTIATE_TEST_SUITE_P(Table, DeleteFlagsCrashAll, ::testing::ValuesIn(kScenarios), Name);

}  // namespace

}  // namespace deleteflags_crash_test
