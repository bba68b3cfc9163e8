// SPDX-License-Identifier: GPL-2.0-or-later
// The path rules of archive file sets, the widening of an archived
// volume's bitmap to whole archive buffers, and the removal of a host
// folder tree that holds links leading out of it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/stub1/arc/arcdeletefolder.h"
#include "engine/stub1/arc/archivebitmap.h"
#include "engine/stub1/arc/foldersearcher.h"
#include "engine/stub1/arc/pathsqueue.h"
#include "engine/stub1/arc/volumepaths.h"
#include "testsupport/tempdir.h"

namespace volumepaths_test {
namespace {

// The return value tells whether a backslash was turned, not whether a prefix was dropped:
// "\\server/share/a.qbf" loses its server name and still gives false, since the rest already has
// forward slashes.
TEST(ConvertPathToOmvl, DropsDriveLettersAndServersAndTurnsBackslashes) {
  struct Case {
    std::string in, out;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"C:\\dir\\a.qbf", "/dir/a.qbf", true},
      {"z:\\a.qbf", "/a.qbf", true},
      {"\\\\server\\share\\a.qbf", "/share/a.qbf", true},
      {"\\\\server/share/a.qbf", "/share/a.qbf", false},
      {"A:\\dir\\a.qbf", "A:/dir/a.qbf", true},  // floppy letters stay
      {"b:\\a.qbf", "b:/a.qbf", true},
      {"/host/dir/a.qbf", "/host/dir/a.qbf", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    char out[kVolumePathBytes];
    // The output is checked for both results, because a path that needs no change must still be
    // copied to the buffer.
    EXPECT_EQ(ConvertPathToOmvl(c.in.c_str(), out, sizeof out), c.replaced) << c.in;
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
}

TEST(ConvertPathToOmvl, APathThatDoesNotFitIsRefusedNotCut) {
  // The slash and kVolumePathBytes - 2 letters leave one byte for the terminating zero, so this is
  // the longest path that fits; one more letter takes that byte.
  const std::string fits = "/" + std::string(kVolumePathBytes - 2, 'a');
  const std::string over = fits + "b";
  char out[kVolumePathBytes];
  ConvertPathToOmvl(fits.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), fits);
  ConvertPathToOmvl(over.c_str(), out, sizeof out);
  // An empty string marks the refusal. A shortened path could name a different, existing file.
  EXPECT_EQ(std::string(out), "");
}

TEST(PathIsWithin, ComparesOnNameBoundariesUnderOneCaseRule) {
  struct Case {
    const char* path;
    const char* root;
    PathCase rule;
    bool within;
  };
  // A matching prefix counts when it ends at a separator: "/a/bc" begins with "/a/b", but its next
  // character is "c", so it lies outside. The root counts as within itself, a slash at its end
  // changes nothing, both slash kinds compare equal, and an empty root holds no path.
  const std::vector<Case> cases = {
      {"/a/b", "/a/b", PathCase::sensitive, true},
      {"/a/b/c.qbf", "/a/b", PathCase::sensitive, true},
      {"/a/b/c.qbf", "/a/b/", PathCase::sensitive, true},
      {"/a/bc", "/a/b", PathCase::sensitive, false},
      {"/a/bc/x", "/a/b", PathCase::insensitive, false},
      {"/a", "/a/b", PathCase::sensitive, false},
      {"/A/B/c", "/a/b", PathCase::insensitive, true},
      {"/A/B/c", "/a/b", PathCase::sensitive, false},
      {"\\a\\b\\c", "/a/b", PathCase::sensitive, true},
      {"/anything", "/", PathCase::sensitive, true},
      {"/a", "", PathCase::sensitive, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathIsWithin(c.path, c.root, c.rule), c.within) << c.path << " in " << c.root;
}

TEST(PathIsInside, LeavesOutTheRootItself) {
  EXPECT_TRUE(PathIsInside("/set", "/", PathCase::insensitive));
  EXPECT_TRUE(PathIsInside("/media/src/a", "/media/src/", PathCase::sensitive));
  EXPECT_FALSE(PathIsInside("/", "/", PathCase::insensitive));
  // Separators at the end add no name, so "//" is still the root itself, as "/media/src/" is
  // below.
  EXPECT_FALSE(PathIsInside("//", "/", PathCase::insensitive));
  EXPECT_FALSE(PathIsInside("/media/src/", "/media/src", PathCase::sensitive));
  EXPECT_FALSE(PathIsInside("/media/srcx", "/media/src", PathCase::sensitive));
}

// Both slash kinds part the names, and dots that are part of a longer name, as in "..b" or "b..",
// do not count.
TEST(HasParentComponent, FindsOnlyWholeDotDotNames) {
  EXPECT_TRUE(HasParentComponent("/a/../b"));
  EXPECT_TRUE(HasParentComponent(".."));
  EXPECT_TRUE(HasParentComponent("/a/.."));
  EXPECT_TRUE(HasParentComponent("C:\\a\\..\\b"));
  EXPECT_FALSE(HasParentComponent("/a/..b/c"));
  EXPECT_FALSE(HasParentComponent("/a/b../c"));
  EXPECT_FALSE(HasParentComponent("/a/./b"));
}

TEST(PathsQueue, KeepsOrderAndAddsAPathOnceWhateverItsCase) {
  paths_queue queue;
  EXPECT_EQ(queue.put("/Backups/Inc.qbf"), paths_queue::Put::added);
  EXPECT_EQ(queue.put("/backups/full.qbf"), paths_queue::Put::added);
  // A queue made without a rule ignores case. The first spelling stays, as the later get shows,
  // and the count remains 2.
  EXPECT_EQ(queue.put("/BACKUPS/INC.QBF"), paths_queue::Put::present);
  // This many characters would leave no room for a terminating zero in a buffer of
  // kVolumePathBytes.
  EXPECT_EQ(queue.put(std::string(kVolumePathBytes, 'x')), paths_queue::Put::refused);
  EXPECT_EQ(queue.put(""), paths_queue::Put::refused);
  EXPECT_EQ(queue.count(), 2u);
  EXPECT_TRUE(queue.is_exists("/backups/inc.qbf"));
  std::string path;
  ASSERT_TRUE(queue.get(&path));
  EXPECT_EQ(path, "/Backups/Inc.qbf");
  std::u16string wide;
  ASSERT_TRUE(queue.get(&wide));
  EXPECT_EQ(wide, u"/backups/full.qbf");
  EXPECT_TRUE(queue.is_empty());
  EXPECT_FALSE(queue.get(&path));
}

TEST(PathsQueue, AHostQueueKeepsCaseAndInvalidUtf8GivesNoWideText) {
  paths_queue host(PathCase::sensitive);
  EXPECT_EQ(host.put("/a/x.qbf"), paths_queue::Put::added);
  EXPECT_EQ(host.put("/a/X.qbf"), paths_queue::Put::added);
  paths_queue queue;
  // The byte 0xff never occurs in valid UTF-8. put takes it all the same; the trouble shows when
  // the path is asked for as wide text.
  ASSERT_EQ(queue.put("/bad\xff.qbf"), paths_queue::Put::added);
  ASSERT_EQ(queue.put("/caf\xc3\xa9.qbf"), paths_queue::Put::added);
  // Filled beforehand to show that get clears the text when conversion fails, rather than leaving
  // an old path in it.
  std::u16string wide = u"left over";
  // get returns true and removes the entry even though it cannot be converted, so a caller must
  // check for empty text. The bad path does not block the one behind it.
  ASSERT_TRUE(queue.get(&wide));
  EXPECT_EQ(wide, u"");
  ASSERT_TRUE(queue.get(&wide));
  EXPECT_EQ(wide, u"/caf\u00e9.qbf");
  EXPECT_TRUE(queue.is_empty());
}

// The set clusters of a bitmap.
std::vector<uint64_t> SetBits(const std::vector<uint8_t>& bits, uint64_t clusters) {
  std::vector<uint64_t> set;
  // Walks the padding bits of the last byte too: 12 clusters take two bytes, and bits 12 to 15
  // must stay clear.
  for (uint64_t c = 0; c < bits.size() * 8; ++c)
    if ((bits[c / 8] >> (c % 8)) & 1) set.push_back(c);
  // The list is in rising order, so checking its last entry covers the others.
  EXPECT_TRUE(set.empty() || set.back() < clusters) << "a bit past the last cluster";
  return set;
}

// The end is left out: Range(16, 20) gives 16, 17, 18 and 19.
std::vector<uint64_t> Range(uint64_t from, uint64_t to) {
  std::vector<uint64_t> r;
  for (uint64_t c = from; c < to; ++c) r.push_back(c);
  return r;
}

TEST(WidenArchiveBitmap, MarksWholeBuffersCutAtTheLastCluster) {
  struct Case {
    const char* name;
    uint64_t clusters;
    // Clusters per buffer as a power of two: 4 means 16 clusters, so cluster 20 lies in buffer 20
    // >> 4 = 1, which covers 16 to 31.
    uint32_t shift;
    std::vector<uint64_t> used, want;
  };
  // Cluster 3 marks buffer 0 and cluster 60 marks buffer 3, from 48 to 63; the two between stay
  // clear.
  std::vector<uint64_t> twoGroups = Range(0, 16);
  for (uint64_t c : Range(48, 64)) twoGroups.push_back(c);
  // Even with one cluster per buffer a whole bitmap byte is marked: cluster 0 fills 0 to 7 and
  // cluster 23 fills 16 to 23.
  std::vector<uint64_t> firstAndLastByte = Range(0, 8);
  for (uint64_t c : Range(16, 24)) firstAndLastByte.push_back(c);
  const std::vector<Case> cases = {
      // 64 KiB buffers, 4 KiB clusters.
      {"one used cluster at 20", 64, 4, {20}, Range(16, 32)},
      {"two buffers", 64, 4, {3, 60}, twoGroups},
      {"a group ending past the last cluster", 20, 4, {18}, Range(16, 20)},
      {"buffers of four clusters: the byte only", 32, 2, {9}, Range(8, 16)},
      {"buffers of one cluster", 24, 0, {0, 23}, firstAndLastByte},
      {"a last byte of four clusters", 12, 2, {9}, Range(8, 12)},
      {"nothing used", 64, 4, {}, {}},
      {"buffers larger than the volume", 40, 9, {33}, Range(0, 40)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bits((c.clusters + 7) / 8, 0);
    // The lowest bit of a byte is its first cluster: 20 sets bit 4 of byte 2.
    for (uint64_t u : c.used) bits[u / 8] |= static_cast<uint8_t>(1u << (u % 8));
    WidenArchiveBitmap(bits.data(), c.clusters, c.shift);
    EXPECT_EQ(SetBits(bits, c.clusters), c.want) << c.name;
  }
}

TEST(DestroyArchiveBitmap, NullIsNothing) { DestroyArchiveBitmap(nullptr); }

bool Exists(const std::filesystem::path& p) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as present.
  return ::lstat(p.c_str(), &st) == 0;
}

TEST(RemoveFolderTree, RemovesAHostTreeAndOnlyTheLinksLeadingOut) {
  vxtest::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path root = dir.path();
  // "setx" begins with the name of the removed folder, so a plain prefix comparison would wrongly
  // take it in.
  const fs::path tree = root / "set", sibling = root / "setx", outside = root / "outside";
  fs::create_directories(tree / "a" / "b" / "c");
  fs::create_directories(tree / "empty");
  fs::create_directories(sibling);
  fs::create_directories(outside / "inner");
  std::ofstream(tree / "top.qbf") << "top";
  std::ofstream(tree / "a" / "b" / "deep.qfi") << "deep";
  std::ofstream(sibling / "keep.qbf") << "sibling";
  std::ofstream(outside / "target.txt") << "target";
  std::ofstream(outside / "inner" / "kept.txt") << "kept";
  fs::create_symlink(outside / "target.txt", tree / "a" / "link-to-file");
  // Following this link while deleting would empty the outside folder, including the file in its
  // subfolder.
  fs::create_symlink(outside, tree / "a" / "b" / "link-to-folder");

  EXPECT_EQ(RemoveFolderTree(tree.string(), nullptr), JRV_OK);
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(Exists(sibling / "keep.qbf"));
  EXPECT_TRUE(Exists(outside / "target.txt"));
  EXPECT_TRUE(Exists(outside / "inner" / "kept.txt"));
  // Run again over what is gone: nothing to do, no error.
  EXPECT_EQ(RemoveFolderTree(tree.string(), nullptr), JRV_OK);
}

TEST(RemoveFolderTree, RefusesParentNamesAndPathsTooLongToWalk) {
  vxtest::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() + "/a");
  fs::create_directories(dir.path() + "/b");
  std::ofstream(dir.path() + "/b/keep.txt") << "keep";
  // The path resolves to the existing folder b, so the error comes from the ".." and not from a
  // missing folder. The file there must survive.
  EXPECT_EQ(RemoveFolderTree(dir.path() + "/a/../b", nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_TRUE(Exists(dir.path() + "/b/keep.txt"));
  // A missing path of normal length gives JRV_OK, as the test above shows, so this error comes
  // from the length.
  EXPECT_EQ(RemoveFolderTree("/" + std::string(kWalkPathBytes, 'a'), nullptr), JRV_E_BAD_PARAMETER);
}

}  // namespace
}  // namespace volumepaths_test
