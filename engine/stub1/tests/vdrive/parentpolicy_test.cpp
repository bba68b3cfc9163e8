// SPDX-License-Identifier: GPL-2.0-or-later
// Which parents a chain may open when its top file is named by a path
// relative to the program's folder: the parent path a VHD keeps is a full
// one, so the relative name must be judged as the file it names. Files
// made on the host, in a folder of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/stub1/vdrive/parentpolicy.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"

namespace parentpolicy_test {
namespace {

class ParentPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(here_, sizeof here_), nullptr);
    vxtest::RunShell("mkdir -p " + dir_.path() + "/Base/inc_1 " + dir_.path() + "/Other && touch " +
                     dir_.path() + "/Base/hdd-0.vhd " + dir_.path() + "/Base/inc_1/hdd-0-1.vhd " +
                     dir_.path() + "/Other/hdd-0.vhd");
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(here_), 0); }

  vxtest::TempDir dir_;
  char here_[4096] = {};
};

TEST_F(ParentPolicyTest, ARelativeOwnPathIsJudgedAsTheFileItNames) {
  struct Case {
    const char* own;
    std::string parent;
    bool inBase;  // with the archive's base folder in scope
    bool allowed;
  };
  const std::string d = dir_.path();
  const Case cases[] = {
      {"Base/hdd-0.vhd", d + "/Base/hdd-0.vhd", false, true},
      {"Base/inc_1/hdd-0-1.vhd", d + "/Base/hdd-0.vhd", true, true},
      {"./Base/inc_1/hdd-0-1.vhd", d + "/Base/hdd-0.vhd", true, true},
      {"Base/inc_1/hdd-0-1.vhd", d + "/Base/hdd-0.vhd", false, false},
      {"Base/inc_1/hdd-0-1.vhd", d + "/Other/hdd-0.vhd", true, false},
      {"Base/hdd-0.vhd", d + "/Other/hdd-0.vhd", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.own) + " -> " + c.parent);
    if (c.inBase) {
      VDRIVE::ScopedParentFolders scope({"Base"});
      EXPECT_EQ(VDRIVE::ParentPathAllowed(c.own, c.parent.c_str(), nullptr), c.allowed);
    } else {
      EXPECT_EQ(VDRIVE::ParentPathAllowed(c.own, c.parent.c_str(), nullptr), c.allowed);
    }
  }
}

}  // namespace
}  // namespace parentpolicy_test
