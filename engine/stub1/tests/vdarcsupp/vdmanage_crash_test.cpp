// SPDX-License-Identifier: GPL-2.0-or-later
// Pin, label and delete cut as a power cut would cut them, after each
// write of the file each changes (the base's index file holds the chain's
// references; a label also rewrites the archive's own index). After every
// cut the outside reader finds no torn record, the engine still reads the
// chain's tree, and the archive is either as it was or as the action
// leaves it; the increment below it is untouched.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/stub1/tests/vdarcsupp/vdmanage_fixture.h"
#include "engine/stub1/vdarc/vdarcsupp_tree.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"

namespace vdmanage_crash_test {
namespace {

using namespace vdmanagetest;

constexpr char kActionVariable[] = "VX_VDMCUT_ACTION";

enum class Act { Pin, Label, Delete };

const char* NameOf(Act a) {
  switch (a) {
    case Act::Pin:
      return "pin";
    case Act::Label:
      return "label";
    case Act::Delete:
      return "delete";
  }
  return "";
}

constexpr char kNewLabel[] = "after the cut";

class VdManageCut : public ManageFixture {
 protected:
  void Prepare() {
    Shell("rm -rf " + ShellQuote(F("arcs")) + " && cp -a " + ShellQuote(pristine_) + " " +
          ShellQuote(F("arcs")));
    incIndex_.clear();
    AddIncrement(1, 0, 1);
    AddIncrement(2, 1, 2);
    VD_Arc::VD_Arc_VDArcList_Clear(false);
  }
  int RunChild(const std::string& file, Act act, const std::string& mode, uint64_t at) {
    char exe[4096] = {};
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return -1;
    const std::string command =
        std::string(kChildDirVariable) + "=" + ShellQuote(root_) + " " + kActionVariable + "=" +
        NameOf(act) + " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(file) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) + " VX_CRASH_REPORT=" + ShellQuote(F("writes")) + " " +
        ShellQuote(exe) + " --gtest_filter=VdManageCut.ChildRunOfTheCut >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  // The chain's tree as the engine reads it; its item count.
  uint32_t TreeItems() {
    std::unique_ptr<VDArc, VD_Arc::RecordFree> arc(ReadArc(BaseIndex()));
    if (!arc) return 0;
    VD_ArcSupp::VDArcTreePtr tree;
    const JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_GetVDArcTree(
        CStubMan::m_pMan, arc.get(), &tree, nullptr, BaseIndex().c_str(), nullptr, nullptr);
    EXPECT_EQ(rc, JRV_OK);
    return rc == JRV_OK && tree ? static_cast<uint32_t>(tree->itemCount) : 0;
  }
  void Judge(Act act, const std::string& inc1Before) {
    EXPECT_EQ(vdindextest::Oracle(BaseIndex())["torn"], "0");
    EXPECT_EQ(Digest(Container(1)), inc1Before);
    const uint32_t items = TreeItems();
    auto ref = RefOf(BaseIndex(), 2);
    const int flags = std::stoi(ref["flags"]);
    switch (act) {
      case Act::Pin:
        EXPECT_EQ(items, 3u);
        EXPECT_EQ(flags & 0x01, 0);
        break;
      case Act::Label:
        EXPECT_EQ(items, 3u);
        EXPECT_EQ(vdindextest::Oracle(Index(2))["torn"], "0");
        // The reference is written first: the record never has the new
        // label without it.
        if (ArcOf(Index(2))["comment"] == kNewLabel) {
          EXPECT_EQ(ref["comment"], kNewLabel);
        }
        break;
      case Act::Delete:
        if ((flags & 0x01) == 0) {
          EXPECT_EQ(items, 3u);
          EXPECT_TRUE(Exists(Index(2)));
          EXPECT_TRUE(Exists(Container(2)));
        } else {
          EXPECT_EQ(items, 2u);
        }
        break;
    }
  }
  void Cuts(Act act, const std::string& file);
};

// The child run: the action, unless the crash shim ends the program.
TEST_F(VdManageCut, ChildRunOfTheCut) {
  const char* action = std::getenv(kActionVariable);
  if (!std::getenv(kChildDirVariable) || !action) GTEST_SKIP() << "only the crash tests run it";
  const std::string a = action;
  VD_Arc::VDArcListItem* item = Open(Index(2));
  ASSERT_NE(item, nullptr);
  if (a == "pin") {
    ASSERT_EQ(PinAction(2, true), 0u);
  } else if (a == "label") {
    _VD_ARCHIVE_LABEL_INFO b;
    NameFile(&b.selector, Index(2));
    std::memset(b.label, 0, sizeof b.label);
    std::strcpy(b.label, kNewLabel);
    ASSERT_EQ(stubAct(0, kLabel, &b, sizeof b), 0u);
  } else {
    ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_ManageVDArc(
                  CStubMan::m_pMan, item, VD_ArcSupp::VDArcManage_Delete, nullptr, true, nullptr),
              JRV_OK);
  }
}

void VdManageCut::Cuts(Act act, const std::string& file) {
  VX_NEED_CRASH_SHIM();
  Prepare();
  ASSERT_EQ(RunChild(file, act, "count", 0), 0);
  const uint64_t total = std::stoull("0" + Shell("cat " + ShellQuote(F("writes"))));
  ASSERT_GT(total, 0u);
  for (const int64_t cut : vxtest::CutPoints(total, total <= 16)) {
    SCOPED_TRACE(std::string(NameOf(act)) + ": cut after " + std::to_string(cut + 1) + " of " +
                 std::to_string(total));
    Prepare();
    const std::string inc1 = Digest(Container(1));
    const int status = RunChild(file, act, "kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    Judge(act, inc1);
  }
}

TEST_F(VdManageCut, ACutPinLeavesAChainTheTreeReads) {
  KnowIncrements();
  Cuts(Act::Pin, BaseIndex());
}
TEST_F(VdManageCut, ACutLabelLeavesAChainTheTreeReads) {
  KnowIncrements();
  Cuts(Act::Label, Index(2));
}
TEST_F(VdManageCut, ACutDeleteLeavesAChainTheTreeReads) {
  KnowIncrements();
  Cuts(Act::Delete, BaseIndex());
}

}  // namespace
}  // namespace vdmanage_crash_test
