// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces of an increment that need no engine: its names, the check of
// its request block and the removal of a failed run's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/stub1/tests/vdrive/vmdkchain.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupincrement.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupindex.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"

namespace vdincrementparts_test {
namespace {

using namespace VD_ArcSupp;

TEST(VdIncrementNames, FolderIndexAndContainersFollowTheChain) {
  struct Case {
    const char* folder;
    uint32_t level, parent, number;
    const char* incFolder;
    const char* index;
    const char* container0;
  };
  const Case cases[] = {
      // The base's first increment.
      {"/a/Base/", 1, 0, 1, "/a/Base/inc_1_0_1", "/a/Base/inc_1_0_1/inc_1.qfi",
       "/a/Base/inc_1_0_1/hdd-0-000001.vmdk"},
      // An increment at level 1 numbered 3 in a tree whose highest is 4:
      // beside the base, not in the parent's folder.
      {"/a/Base/", 2, 3, 5, "/a/Base/inc_2_3_5", "/a/Base/inc_2_3_5/inc_5.qfi",
       "/a/Base/inc_2_3_5/hdd-0-000005.vmdk"},
      {"/a/Base", 1, 0, 1, "/a/Base/inc_1_0_1", "/a/Base/inc_1_0_1/inc_1.qfi",
       "/a/Base/inc_1_0_1/hdd-0-000001.vmdk"},
      {"/a/Base", 1, 0, 1234567, "/a/Base/inc_1_0_1234567",
       "/a/Base/inc_1_0_1234567/inc_1234567.qfi", "/a/Base/inc_1_0_1234567/hdd-0-1234567.vmdk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.incFolder);
    char folder[kVDArcPathBytes], index[kVDArcPathBytes], container[kVDArcPathBytes];
    ASSERT_EQ(VD_ArcSupp_FormatIncrementPaths(c.folder, c.level, c.parent, c.number, folder, index),
              JRV_OK);
    EXPECT_STREQ(folder, c.incFolder);
    EXPECT_STREQ(index, c.index);
    ASSERT_EQ(
        VD_ArcSupp_FormatIncrementContainer(folder, VD_CONTAINER_VMDK, 0, c.number, container),
        JRV_OK);
    EXPECT_STREQ(container, c.container0);
  }
  char container[kVDArcPathBytes];
  ASSERT_EQ(VD_ArcSupp_FormatIncrementContainer("/x/inc_1_0_1", VD_CONTAINER_VHDX, 3, 1, container),
            JRV_OK);
  EXPECT_STREQ(container, "/x/inc_1_0_1/hdd-3-000001.vhdx");
  // An increment number of 0 would name the base's own container.
  EXPECT_EQ(VD_ArcSupp_FormatIncrementContainer("/x/inc_1_0_1", VD_CONTAINER_VMDK, 0, 0, container),
            JRV_E_BAD_PARAMETER);
  // A folder that leaves no room for the names.
  const std::string longFolder(kVDArcPathBytes - 10, 'a');
  char folder[kVDArcPathBytes], index[kVDArcPathBytes];
  EXPECT_EQ(VD_ArcSupp_FormatIncrementPaths(longFolder.c_str(), 1, 0, 1, folder, index),
            JRV_E_BAD_PARAMETER);
}

TEST(VdIncrementBlock, TheItemCountIsCheckedAgainstTheLength) {
  constexpr uint32_t fixed = sizeof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO);
  constexpr uint32_t item = sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
  static_assert(fixed == 2725 && item == 44);
  struct Case {
    uint32_t length;
    uint32_t count;
    JRV_STATUS expected;
  };
  const Case cases[] = {
      {2768, 1, JRV_E_PARAM_TOO_SMALL},
      {2769, 1, JRV_OK},
      {2769, 0, JRV_OK},
      {2769, 2, JRV_E_PARAM_TOO_SMALL},
      {2813, 2, JRV_OK},
      {2813, 3, JRV_E_PARAM_TOO_SMALL},
      {2769, 0xFFFFFFFFu, JRV_E_PARAM_TOO_SMALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(c.count));
    std::vector<uint8_t> block(c.length, 0);
    le::put<uint32_t>(block.data() + 2721, c.count);
    EXPECT_EQ(VD_ArcSupp_CheckBackupIncrementBlock(block.data(), c.length), c.expected);
  }
  EXPECT_EQ(VD_ArcSupp_CheckBackupIncrementBlock(nullptr, 4000), JRV_E_BAD_PARAMETER);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

char* PathCopy(const std::string& path) {
  auto* p = static_cast<char*>(std::calloc(1, kVDArcPathBytes));
  std::strncpy(p, path.c_str(), kVDArcPathBytes - 1);
  return p;
}

TEST(VdIncrementCleanup, OnlyTheRunsOwnFilesGo) {
  vxtest::TempDir dir;
  const std::string base = dir.path() + "/Base";
  const std::string inc = base + "/inc_1_0_1";
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "with a file of the user" : "alone");
    std::string make = "rm -rf '";
    make.append(base).append("' && mkdir -p '").append(inc).append("' && cd '");
    make.append(base).append("' && echo base > Base.qfi && echo c > hdd-0.vmdk && cd inc_1_0_1");
    make.append(" && echo i > inc_1.qfi && echo p > inc_1.qfi").append(kVDArcIndexPending);
    make.append(" && echo c > hdd-0-000001.vmdk && echo c > hdd-1-000001.vmdk");
    vxtest::ShOk(make);
    if (foreign) vxtest::ShOk("echo mine > '" + inc + "/hdd-0-000001.vmdk.mine'");
    VD_ArcCore::RecordList<char> made;
    made.addToTail(PathCopy(inc + "/hdd-0-000001.vmdk"));
    made.addToTail(PathCopy(inc + "/hdd-1-000001.vmdk"));
    // A container the run did not get to make is no failure.
    made.addToTail(PathCopy(inc + "/hdd-2-000001.vmdk"));
    const bool gone = VD_ArcSupp_DeleteIncrementFiles(
        nullptr, inc.c_str(), (inc + "/inc_1.qfi").c_str(), &made, nullptr, nullptr);
    EXPECT_EQ(gone, !foreign);
    EXPECT_EQ(Exists(inc), foreign);
    if (foreign) {
      EXPECT_EQ(vxtest::ShOk("ls -A '" + inc + "'"), "hdd-0-000001.vmdk.mine\n");
    }
    EXPECT_EQ(vxtest::ShOk("ls -A '" + base + "' | tr '\\n' ' '"),
              foreign ? "Base.qfi hdd-0.vmdk inc_1_0_1 " : "Base.qfi hdd-0.vmdk ");
  }
}

}  // namespace
}  // namespace vdincrementparts_test
