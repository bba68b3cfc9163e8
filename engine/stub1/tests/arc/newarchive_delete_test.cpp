// SPDX-License-Identifier: GPL-2.0-or-later
// Deleting a container archive, judged by the file system: its own files
// go (the archive file and the map, index and old excludes files beside
// it, or every part through the container), anything else in the folder
// stays, a part that a header names outside the folder or that is a link
// is never followed, and the archive's database row goes with it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/archtable/archtable.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "mirel/errorcodes.h"
#include "testsupport/tempdir.h"

namespace newarchive_delete_test {
namespace {

constexpr uint32_t kSmallParts = 24;  // sectors: a part holds a few blocks

using vxarc::Listing;
using vxarc::Touch;

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// ---- The archive's own files ------------------------------------------------

TEST(NewArchiveDelete, OwnFilesGoAndEverythingElseInTheFolderStays) {
  struct Case {
    const char* what;
    const char* file;   // the reference's archive name ("" for none)
    const char* index;  // its index name
    bool withArchiveFile;
    JRV_STATUS want;
    std::set<std::string> left;
  } cases[] = {
      {"all four", "a.qbf", "", true, JRV_OK, {"a.txt", "b.qbf", "b.qfi", "a.qbf.old"}},
      {"named by the index file",
       "",
       "a.qfi",
       true,
       JRV_OK,
       {"a.txt", "b.qbf", "b.qfi", "a.qbf.old"}},
      {"archive file gone",
       "a.qbf",
       "",
       false,
       JRV_E_INVALID_ARCHIVE,
       {"a.qfm", "a.qfi", "a.qem", "a.txt", "b.qbf", "b.qfi", "a.qbf.old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::TempDir dir;
    for (const char* name : {"a.qfm", "a.qfi", "a.qem", "a.txt", "b.qbf", "b.qfi", "a.qbf.old"})
      Touch(dir.file(name));
    if (c.withArchiveFile) Touch(dir.file("a.qbf"));
    const std::string file = *c.file ? dir.file(c.file) : "";
    const std::string index = *c.index ? dir.file(c.index) : "";
    CNewArchive arc;
    vxarc::OwnedRefPtr ref = vxarc::OwnedRef(file.c_str(), index.c_str());
    ASSERT_EQ(arc.Create(nullptr, ref.get(), nullptr, nullptr), JRV_OK);
    EXPECT_EQ(arc.DeleteArchive(1), c.want);
    EXPECT_EQ(Listing(dir.path()), c.left);
  }
}

TEST(NewArchiveDelete, AnArchiveWithoutFilesOfItsOwnDeletesNothing) {
  vxtest::TempDir dir;
  for (const char* name : {"p.qbf", "p.qfm", "p.qfi", "p.qem"}) Touch(dir.file(name));
  CNewArchive parent;
  vxarc::OwnedRefPtr ref = vxarc::OwnedRef(dir.file("p.qbf").c_str());
  ASSERT_EQ(parent.Create(nullptr, ref.get(), nullptr, nullptr), JRV_OK);
  // A child that lives inside its parent's files answers its parent's
  // reference; those files are not the child's to delete.
  CNewArchive child;
  child.SetParentArchive(&parent);
  ASSERT_EQ(child.GetArchiveRef(), parent.GetArchiveRef());
  EXPECT_EQ(child.DeleteArchive(1), JRV_OK);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"p.qbf", "p.qfm", "p.qfi", "p.qem"}));
  CNewArchive unbound;
  EXPECT_EQ(unbound.DeleteArchive(1), JRV_OK) << "no reference, nothing to do";
}

// ---- Through the container ----------------------------------------------------

TEST(NewArchiveDelete, TheContainerDeletesEveryPartWithItsSideFiles) {
  vxtest::TempDir dir, work;
  // Naming split parts reads the engine's settings file in the working
  // folder.
  vxtest::InFolder here(work.path());
  const std::string path = dir.file("disk.qbf");
  ASSERT_EQ(vxarc::WriteContainerAt(path, 10, kSmallParts), JRV_OK);
  ASSERT_GT(Listing(dir.path()).size(), 2u) << "split into parts";
  for (const char* name : {"disk.qfm", "disk.qfi", "disk.qem", "disk.txt", "other.qbf"})
    Touch(dir.file(name));
  auto arc = vxarc::NewArchiveAt(path);
  EXPECT_EQ(arc->DeleteArchive(0), JRV_OK);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"disk.txt", "other.qbf"}));
  EXPECT_EQ(arc->GetOpenCount(), 0u);
}

// A disk archive deletes its members before itself, and an extended
// partition's archive its logical ones before itself; a loop of members
// ends, each deleted once.
TEST(NewArchiveDelete, ChildrenGoFirstAndALoopEnds) {
  vxtest::TempDir dir;
  struct Member {
    const char* name;
    uint8_t type;
  };
  for (const Member& m :
       {Member{"disk.qbf", IMGHDR_KIND_DISK_IMAGE}, Member{"prim.qbf", IMGHDR_KIND_PARTITION},
        Member{"ext.qbf", IMGHDR_KIND_EXTENDED}, Member{"log.qbf", IMGHDR_KIND_PARTITION},
        Member{"a.qbf", IMGHDR_KIND_SET}, Member{"b.qbf", IMGHDR_KIND_EXTENDED}})
    ASSERT_EQ(vxarc::WriteContainerAt(dir.file(m.name), 2, polder::kNoPartLimit, m.type), JRV_OK);
  Touch(dir.file("disk.txt"));
  std::vector<std::string> order;
  vxarc::ContainerNode disk(dir.file("disk.qbf"), &order), prim(dir.file("prim.qbf"), &order),
      ext(dir.file("ext.qbf"), &order), log(dir.file("log.qbf"), &order);
  ASSERT_EQ(disk.AddChild(&prim), JRV_OK);
  ASSERT_EQ(disk.AddChild(&ext), JRV_OK);
  ASSERT_EQ(ext.AddChild(&log), JRV_OK);
  EXPECT_EQ(disk.DeleteArchive(0), JRV_OK);
  EXPECT_EQ(order, (std::vector<std::string>{"prim.qbf", "log.qbf", "ext.qbf", "disk.qbf"}));
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"a.qbf", "b.qbf", "disk.txt"}));

  order.clear();
  vxarc::ContainerNode a(dir.file("a.qbf"), &order), b(dir.file("b.qbf"), &order);
  ASSERT_EQ(a.AddChild(&b), JRV_OK);
  ASSERT_EQ(b.AddChild(&a), JRV_OK);
  EXPECT_EQ(a.DeleteArchive(0), JRV_OK);
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"disk.txt"});
  EXPECT_EQ(std::count(order.begin(), order.end(), "b.qbf"), 1);
}

TEST(NewArchiveDelete, AnArchiveThatDoesNotOpenIsLeftAlone) {
  vxtest::TempDir dir;
  const std::string path = dir.file("bad.qbf");
  std::ofstream(path) << "not a container";
  Touch(dir.file("bad.qfi"));
  auto arc = vxarc::NewArchiveAt(path);
  EXPECT_EQ(arc->DeleteArchive(0), JRV_OK);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"bad.qbf", "bad.qfi"}));
}

// The later parts are moved to a folder beside the archive's; the first
// part then names its successor there, or reaches it through a link.
TEST(NewArchiveDelete, APartOutsideTheFolderOrBehindALinkIsNeverFollowed) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a path outside");
    vxtest::TempDir dir, work;
    vxtest::InFolder here(work.path());
    const std::string in = dir.file("in"), out = dir.file("ou");
    std::filesystem::create_directory(in);
    std::filesystem::create_directory(out);
    ASSERT_EQ(vxarc::WriteContainerAt(in + "/disk.qbf", 10, kSmallParts), JRV_OK);
    std::set<std::string> moved;
    for (const std::string& name : Listing(in)) {
      if (name == "disk.qbf") continue;
      std::filesystem::rename(std::filesystem::path(in) / name, std::filesystem::path(out) / name);
      Touch(out + "/" + name.substr(0, 4) + ".qfi");
      moved.insert(name);
    }
    ASSERT_TRUE(moved.count("disk.001"));
    if (link)
      ASSERT_EQ(::symlink((out + "/disk.001").c_str(), (in + "/disk.001").c_str()), 0);
    else
      vxarc::Patch(in + "/disk.qbf", "/in/disk.001", "/ou/disk.001");
    const std::set<std::string> outside = Listing(out);

    auto arc = vxarc::NewArchiveAt(in + "/disk.qbf");
    EXPECT_EQ(arc->DeleteArchive(0), JRV_OK);
    EXPECT_EQ(Listing(out), outside) << "nothing outside the folder is touched";
    if (link) {
      EXPECT_EQ(Listing(in), std::set<std::string>{"disk.001"});
      EXPECT_TRUE(IsLink(in + "/disk.001")) << "the link stays as it was";
    } else {
      EXPECT_TRUE(Listing(in).empty());
    }
  }
}

TEST(NewArchiveDelete, TheDatabaseRowOfTheArchiveGoesWithIt) {
  using namespace ArchiveDirectory;
  vxtest::TempDir dir;
  const std::string path = dir.file("g.qbf");
  ASSERT_EQ(vxarc::WriteContainerAt(path, 2), JRV_OK);
  auto arc = vxarc::NewArchiveAt(path);
  ASSERT_EQ(arc->Open(0, 0), JRV_OK);
  const ARC_GUID own{arc->GetHeader()->guid_low, arc->GetHeader()->guid_high};
  arc->Close(0);
  ASSERT_TRUE(own.low != 0 || own.high != 0);
  const ARC_GUID other{own.low ^ 1u, own.high};

  IArchiveTable* table = getArchiveTable();
  ASSERT_NE(table, nullptr);
  for (const ARC_GUID& guid : {own, other}) {
    FieldList row;
    row << CTableField(ArchiveID, guid) << CTableField(Location, path.c_str())
        << CTableField(ArchiveType, 1) << CTableField(DBVersion, kDBVersion);
    ASSERT_EQ(table->insert_(row, nullptr, false), 0);
  }
  IsArcGUID ofOwn(own, ArchiveID), ofOther(other, ArchiveID);
  EXPECT_EQ(arc->DeleteArchive(0), JRV_OK);
  EXPECT_FALSE(table->exists_(PredicateList(ofOwn)));
  EXPECT_TRUE(table->exists_(PredicateList(ofOther)));
  table->delete_(PredicateList(ofOther));
}

}  // namespace
}  // namespace newarchive_delete_test
