// SPDX-License-Identifier: GPL-2.0-or-later
// Removal of an archive's files on the host: the index file, then the
// archive folder as a tree, links inside it removed as links, and a folder
// that is not the archive's own never removed whole. The file system is
// judged by the test's own look at it (stat), not by the engine's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/tempdir.h"
#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarcsupp_deletevdarc.h"

namespace vdarcdelete_test {
namespace {

using VD_ArcSupp::VD_ArcSupp_DeleteVDArc;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class DeleteArchiveFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(work_.ok()); }

  // work/<name>/<name>.qfi, a container and an increment in its folder.
  std::string MakeArchive(const std::string& name) {
    std::string folder = work_.file(name);
    EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(::mkdir((folder + "/" + kIncrement).c_str(), 0755), 0);
    TempDir::Write(folder + "/" + name + ".qfi", "index");
    TempDir::Write(folder + "/hdd-0.vhd", "disk 0");
    TempDir::Write(folder + "/" + kIncrement + "/hdd-0-000001.vhd", "disk 0, increment 1");
    return folder;
  }

  static constexpr const char* kIncrement = "inc_1_0_1";

  TempDir work_;
};

TEST_F(DeleteArchiveFiles, TheIndexAndThenTheWholeFolderGo) {
  struct Case {
    const char* what;
    bool byIndex;
  };
  for (const Case& c : {Case{"by index path", true}, Case{"by folder and name", false}}) {
    SCOPED_TRACE(c.what);
    const std::string folder = MakeArchive("arc");
    const std::string index = folder + "/arc.qfi";
    vxtest::CaptureLog log;
    const bool deleted =
        c.byIndex
            ? VD_ArcSupp_DeleteVDArc(nullptr, index.c_str(), nullptr, nullptr, nullptr, &log)
            : VD_ArcSupp_DeleteVDArc(nullptr, nullptr, work_.path().c_str(), "arc", nullptr, &log);
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(Exists(folder));
    EXPECT_TRUE(Exists(work_.path()));
    std::string expected = "Delete archive index file '";
    expected.append(index).append("' ... Ok\nDelete archive folder '").append(folder);
    expected += "' ... Ok\n";
    EXPECT_EQ(log.Text(), expected);
  }
}

// A link in the archive folder goes as a link: the folder and the file it
// points at, outside the archive, stay whole.
TEST_F(DeleteArchiveFiles, ALinkInsideTheFolderIsRemovedNotFollowed) {
  const std::string folder = MakeArchive("arc");
  const std::string keep = work_.file("keep");
  ASSERT_EQ(::mkdir(keep.c_str(), 0755), 0);
  TempDir::Write(keep + "/precious.txt", "keep me");
  const std::string increment = folder + "/" + kIncrement;
  ASSERT_EQ(::symlink(keep.c_str(), (increment + "/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink((keep + "/precious.txt").c_str(), (increment + "/to-file").c_str()), 0);
  EXPECT_TRUE(VD_ArcSupp_DeleteVDArc(nullptr, (folder + "/arc.qfi").c_str(), nullptr, nullptr,
                                     nullptr, nullptr));
  EXPECT_FALSE(Exists(folder));
  EXPECT_EQ(TempDir::Read(keep + "/precious.txt"), "keep me");
}

// An index that does not lie in a folder of its own name (made beside
// containers the user keeps elsewhere) takes only itself with it.
TEST_F(DeleteArchiveFiles, AFolderThatIsNotTheArchivesOwnStays) {
  struct Case {
    const char* what;
    std::string folder;
    std::string index;
  };
  const std::string user = work_.file("vms");
  ASSERT_EQ(::mkdir(user.c_str(), 0755), 0);
  const std::string wrongKind = work_.file("odd");
  ASSERT_EQ(::mkdir(wrongKind.c_str(), 0755), 0);
  for (const Case& c : {Case{"another name", user, user + "/arc.qfi"},
                        Case{"not an index file", wrongKind, wrongKind + "/odd"}}) {
    SCOPED_TRACE(c.what);
    TempDir::Write(c.index, "index");
    TempDir::Write(c.folder + "/other.vmdk", "someone's disk");
    vxtest::CaptureLog log;
    EXPECT_FALSE(VD_ArcSupp_DeleteVDArc(nullptr, c.index.c_str(), nullptr, nullptr, nullptr, &log));
    EXPECT_FALSE(Exists(c.index));
    EXPECT_EQ(TempDir::Read(c.folder + "/other.vmdk"), "someone's disk");
    EXPECT_NE(log.Text().find("!!!Error: Delete archive folder '" + c.folder + "' ... Failed\n"),
              std::string::npos)
        << log.Text();
  }
}

// A folder named as the archive that also holds what someone else put
// there (an index made afterwards over a user's own containers, a note
// dropped in by hand) loses only the archive's own entries and stays.
TEST_F(DeleteArchiveFiles, AnOwnFolderWithForeignEntriesKeepsThem) {
  struct Case {
    const char* what;
    const char* foreign;
    bool directory;
  };
  for (const Case& c :
       {Case{"a user's container", "disk.vmdk", false}, Case{"a note", "readme.txt", false},
        Case{"a container-like name of another kind", "hdd-0.iso", false},
        Case{"a folder of the user's", "photos", true}}) {
    SCOPED_TRACE(c.what);
    const std::string folder = MakeArchive("arc");
    const std::string foreign = folder + "/" + c.foreign;
    if (c.directory) {
      ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
      TempDir::Write(foreign + "/a.jpg", "picture");
    } else {
      TempDir::Write(foreign, "someone's data");
    }
    vxtest::CaptureLog log;
    EXPECT_TRUE(VD_ArcSupp_DeleteVDArc(nullptr, (folder + "/arc.qfi").c_str(), nullptr, nullptr,
                                       nullptr, &log));
    EXPECT_FALSE(Exists(folder + "/arc.qfi"));
    EXPECT_FALSE(Exists(folder + "/hdd-0.vhd"));
    EXPECT_FALSE(Exists(folder + "/" + kIncrement));
    if (c.directory)
      EXPECT_EQ(TempDir::Read(foreign + "/a.jpg"), "picture");
    else
      EXPECT_EQ(TempDir::Read(foreign), "someone's data");
    EXPECT_NE(log.Text().find("Keep archive folder '" + folder + "'"), std::string::npos)
        << log.Text();
    ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
  }
}

TEST_F(DeleteArchiveFiles, NothingNamedDeletesNothing) {
  const std::string folder = MakeArchive("arc");
  struct Case {
    const char* what;
    const char* index;
    const char* folder;
    const char* name;
  };
  const std::string parent = work_.path();
  for (const Case& c : {Case{"neither index nor folder", nullptr, nullptr, "arc"},
                        Case{"folder without a name", nullptr, parent.c_str(), nullptr},
                        Case{"an index without a folder", "arc.qfi", nullptr, nullptr},
                        Case{"a name that climbs", nullptr, parent.c_str(), ".."}}) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(VD_ArcSupp_DeleteVDArc(nullptr, c.index, c.folder, c.name, nullptr, nullptr));
    EXPECT_TRUE(Exists(folder + "/arc.qfi"));
    EXPECT_TRUE(Exists(folder + "/" + kIncrement + "/hdd-0-000001.vhd"));
  }
}

// A missing index file is no failure: the folder still goes.
TEST_F(DeleteArchiveFiles, AMissingIndexLeavesTheFolderToGo) {
  const std::string folder = MakeArchive("arc");
  ASSERT_EQ(::unlink((folder + "/arc.qfi").c_str()), 0);
  vxtest::CaptureLog log;
  EXPECT_TRUE(VD_ArcSupp_DeleteVDArc(nullptr, (folder + "/arc.qfi").c_str(), nullptr, nullptr,
                                     nullptr, &log));
  EXPECT_FALSE(Exists(folder));
  EXPECT_EQ(log.Text(), "Delete archive folder '" + folder + "' ... Ok\n");
}

// By the archive's record: its index and the files of its own containers
// go; files of other containers, a stranger's file and what a stored name
// would reach outside the folder stay, and so does the folder while it
// holds them.
TEST_F(DeleteArchiveFiles, ByTheRecordOnlyTheArchivesOwnFilesGo) {
  const std::string folder = work_.file("inc_1_0_1");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string index = folder + "/inc_1.qfi";
  vdarctest::DiskSpec own, other, climbing, noData;
  own.fileName = "hdd-0-000001.vmdk";
  other.fileName = "hdd-1-000001.vmdk";
  climbing.fileName = "../hdd-9.vmdk";
  noData.fileName = "hdd-2.vmdk";
  noData.flags = VD_Arc::VDARCDISK_NO_DATA;
  const vdarctest::Bytes record =
      vdarctest::ArcBlock({vdarctest::DiskRecord(own), vdarctest::DiskRecord(other),
                           vdarctest::DiskRecord(climbing), vdarctest::DiskRecord(noData)});
  const auto* arc = reinterpret_cast<const VD_Arc::VDArc*>(record.data());
  struct File {
    std::string name;
    bool goes;
  };
  const File files[] = {
      {"inc_1.qfi", true},         {"hdd-0-000001.vmdk", true}, {"hdd-0-000001-s001.vmdk", true},
      {"hdd-1-000001.vmdk", true}, {"hdd-0.vmdk", false},       {"hdd-0-000002.vmdk", false},
      {"hdd-2.vmdk", false},       {"notes.txt", false},
  };
  for (const File& f : files) TempDir::Write(folder + "/" + f.name, f.name);
  TempDir::Write(work_.file("hdd-9.vmdk"), "outside");
  vxtest::CaptureLog log;
  EXPECT_TRUE(VD_ArcSupp::VD_ArcSupp_DeleteVDArcFiles(arc, nullptr, index.c_str(), nullptr, &log));
  for (const File& f : files) EXPECT_EQ(Exists(folder + "/" + f.name), !f.goes) << f.name;
  EXPECT_TRUE(Exists(work_.file("hdd-9.vmdk")));
  EXPECT_NE(log.Text().find("Keep archive folder '" + folder + "': it holds other files\n"),
            std::string::npos)
      << log.Text();
  // Once nothing else is left, the folder goes with the last of them.
  for (const File& f : files)
    if (!f.goes) ::unlink((folder + "/" + f.name).c_str());
  TempDir::Write(index, "index");
  TempDir::Write(folder + "/hdd-1-000001.vmdk", "disk");
  EXPECT_TRUE(
      VD_ArcSupp::VD_ArcSupp_DeleteVDArcFiles(arc, nullptr, index.c_str(), nullptr, nullptr));
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(
      VD_ArcSupp::VD_ArcSupp_DeleteVDArcFiles(nullptr, nullptr, index.c_str(), nullptr, nullptr));
}

}  // namespace
}  // namespace vdarcdelete_test
