// SPDX-License-Identifier: GPL-2.0-or-later
// Names in ISO 9660 images of a tree laid out as a Debian /usr/share/doc:
// folders of packages that share a prefix, changelog.Debian.gz beside
// changelog.Debian.amd64.gz, names differing only in case, long names.
// Cut to ISO 9660 identifiers such siblings clash; every image, Rock
// Ridge, plain and Joliet, levels 1 and 2, must still list every name
// once per folder, in the order ECMA-119 gives identifiers, and extract
// whole through 7-Zip, isoinfo and osirrox.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "obr/image/Cobr_ZeroFileReader.h"
#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/joliet/Cobr_JolietFileSystem.h"
#include "obr/joliet/Cobr_JolietTreeNode.h"
#include "obr/obr.h"
#include "obr/obrImage.h"
#include "obr/tests/imagetest_support.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace isonames_test {

namespace fs = std::filesystem;

namespace {

// DocTree stops adding files at this count, and the listing and extraction checks expect the same
// count back. A change to the stems, flavours or modulo rules therefore only moves files in or out
// of the crowded last folder.
constexpr size_t kDocFiles = 594;

// A fixed date, so the dates put in the images don't depend on the clock.
_OBR_ISO9660_DATE_TIME Date() { return {124, 12, 14, 23, 30, 0, 0}; }

// ---------------------------------------------------------------- the tree

struct TreeEntry {
  std::string path;  // relative, '/' between folders
  bool directory = false;
};

// The doc tree's entries, folders before what they hold: kDocFiles files.
std::vector<TreeEntry> DocTree() {
  static const char* const kStems[] = {"libgtkmm-3.0", "libglib2.0", "python3",    "libperl5.36",
                                       "libxml2",      "libssl3",    "libcurl4",   "libx11",
                                       "systemd",      "util-linux", "libreoffice"};
  static const char* const kFlavours[] = {"",      "-dev",   "-doc",   "-common",    "-bin",
                                          "-data", "-utils", "-tools", "-l10n-en-gb"};
  std::vector<TreeEntry> entries;
  size_t files = 0;
  // Adds a file entry unless the tree is already full. Calls past kDocFiles are silently dropped,
  // which keeps the total exact.
  auto file = [&](const std::string& path) {
    if (files < kDocFiles) {
      entries.push_back({path, false});
      ++files;
    }
  };
  // Numbers the 99 package folders, 11 stems by 9 flavours, from 0 to 98. The remainders below
  // give the folders different mixes of files. Folder 0 (libgtkmm-3.0) matches every rule and gets
  // them all.
  int n = 0;
  for (const char* stem : kStems) {
    for (const char* flavour : kFlavours) {
      const std::string folder = std::string(stem) + flavour;
      entries.push_back({folder, true});
      file(folder + "/copyright");
      file(folder + "/changelog.Debian.gz");
      if (n % 2 == 0) file(folder + "/changelog.Debian.amd64.gz");
      if (n % 3 == 0) file(folder + "/NEWS.Debian.gz");
      if (n % 4 == 0) file(folder + "/README.Debian");
      // These two names differ only in case, so they stay distinct on disk but fold to the same
      // ISO 9660 identifier and must be told apart by an index. The source tree thus needs a
      // case-sensitive file system.
      if (n % 5 == 0) {
        file(folder + "/readme.txt");
        file(folder + "/ReadMe.TXT");
      }
      if (n % 7 == 0) {
        file(folder + "/Release notes for this package and all that came with it.txt");
        file(folder + "/Release notes for this package and all that came with it.txt.gz");
      }
      // Since there are 9 flavours per stem, this hits the folder with the empty flavour, once for
      // each stem. It is the one place where the tree goes two folders deep.
      if (n % 9 == 0) {
        entries.push_back({folder + "/examples", true});
        file(folder + "/examples/example.conf");
        file(folder + "/examples/Example.conf");
        file(folder + "/examples/example.conf.gz");
      }
      ++n;
    }
  }
  // The rest in one crowded folder: names that agree in their first 28.
  entries.push_back({"Translations of the manual pages", true});
  // The package folders hold 409 files: 198 from the two fixed names, then 50, 33, 25, 40, 30 and
  // 33 from the rules. That leaves 185 here, translation-0 to translation-184. The loop ends
  // through `files`, which the lambda raises.
  for (int i = 0; files < kDocFiles; ++i)
    file("Translations of the manual pages/translation-" + std::to_string(i) + ".po.gz");
  return entries;
}

// Writes the tree below `root`: every file of its own length, so of its
// own content.
void MakeDocTree(const std::string& root, const std::vector<TreeEntry>& entries) {
  fs::create_directories(root);
  unsigned seed = 0;
  for (const TreeEntry& e : entries) {
    const std::string path = root + "/" + e.path;
    if (e.directory)
      fs::create_directories(path);
    else
      obrtest::WriteFile(path, 64 + seed, seed);
    // Folders use up a seed too, so the first file, after its folder, is 65 bytes long. What
    // matters is that no two files share a length: ExpectWholeTree relies on that to notice a file
    // overwritten by another.
    ++seed;
  }
}

// ---------------------------------------------------------------- the images

enum class Kind { kRockRidge, kIso9660, kJoliet };

// One test parameter. `level2` is handed unchanged to the call that creates the file system: 1 for
// level 2, 0 for level 1.
struct ImageCase {
  const char* name;
  Kind kind;
  int level2;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ImageCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// Widens char by char, which is right for ASCII only; UTF-8 names would need a real conversion.
std::u16string Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// Adds the entries below the root of `fileSystem`, children in the reverse
// of their sorted order (the order records must have comes from the
// builder, not from the caller).
void AddEntries(void* fileSystem, Kind kind, const std::string& source,
                const std::vector<TreeEntry>& entries) {
  void* root = nullptr;
  ASSERT_EQ(obrGetFileSystemRootNode(fileSystem, &root), 0);
  // Nodes already made, by path relative to the root. The empty path stands for the root itself,
  // which is what parentPath becomes for a top-level entry.
  std::map<std::string, void*> folders{{"", root}};
  std::vector<TreeEntry> order = entries;
  std::stable_sort(order.begin(), order.end(), [](const TreeEntry& a, const TreeEntry& b) {
    // Depth, the number of slashes, is compared first, so that a folder's node exists before its
    // children ask for it. Within a depth the greater path comes first, for example systemd before
    // python3.
    const size_t da = std::count(a.path.begin(), a.path.end(), '/');
    const size_t db = std::count(b.path.begin(), b.path.end(), '/');
    return da != db ? da < db : a.path > b.path;
  });
  _OBR_ISO9660_DATE_TIME date = Date();
  for (const TreeEntry& e : order) {
    // For python3/examples/example.conf the parent is python3/examples and the name example.conf.
    // Without a slash the whole path is the name.
    const size_t cut = e.path.rfind('/');
    const std::string parentPath = cut == std::string::npos ? "" : e.path.substr(0, cut);
    const std::string name = cut == std::string::npos ? e.path : e.path.substr(cut + 1);
    // `at` throws if the parent has not been added yet, so a wrong order ends the test instead of
    // hanging the entry in the wrong place.
    void* parent = folders.at(parentPath);
    const std::string path = source + "/" + e.path;
    const char* data = e.directory ? nullptr : path.c_str();
    const int dir = e.directory ? 1 : 0;
    void* node = nullptr;
    int status = 0;
    if (kind == Kind::kRockRidge) {
      // The identifier by the builder's own check, as the engine makes it.
      std::u16string wide = Wide(name);
      // obrVerifyName gets a writable buffer and its result is read back from it up to the first
      // null. Growing to 128 pads the name with nulls; the tree's names are all much shorter, so a
      // terminator is present.
      wide.resize(128);
      ASSERT_EQ(obrVerifyName(fileSystem, wide.data(), dir), 0);
      std::string identifier(wide.begin(), std::find(wide.begin(), wide.end(), u'\0'));
      if (!e.directory) identifier += ";1";
      status = obrAddRockRidgeTreeNode(parent, dir, 0, data, &date, identifier.c_str(),
                                       name.c_str(), 0, nullptr, nullptr, &node);
    } else if (kind == Kind::kIso9660) {
      status = obrAddISO9660TreeNode(parent, dir, 0, data, &date, name.c_str(), 0, &node);
    } else {
      status = obrAddJolietTreeNodeA(parent, dir, 0, data, &date, name.c_str(), Wide(name).c_str(),
                                     0, &node);
    }
    ASSERT_EQ(status, 0) << e.path;
    // Only folders are remembered, as files are never parents.
    if (e.directory) folders[e.path] = node;
  }
}

// Runs the whole life of a file system: create by kind, add the entries, build, write to `image`,
// destroy. Building comes after the last entry and before writing. ASSERT macros only leave the
// function they stand in, hence ASSERT_NO_FATAL_FAILURE around the helpers, so that a failure in
// them stops this one too.
void BuildImage(const ImageCase& c, const std::string& source,
                const std::vector<TreeEntry>& entries, const std::string& image) {
  _OBR_ISO9660_DATE_TIME date = Date();
  void* fileSystem = nullptr;
  if (c.kind == Kind::kRockRidge)
    ASSERT_EQ(obrCreateRockRidgeFileSystem(c.level2, &date, &fileSystem), 0);
  else if (c.kind == Kind::kIso9660)
    ASSERT_EQ(obrCreateISO9660FileSystem(c.level2, &date, &fileSystem), 0);
  else
    ASSERT_EQ(obrCreateJolietFileSystem(c.level2, &date, &fileSystem), 0);
  ASSERT_NO_FATAL_FAILURE(AddEntries(fileSystem, c.kind, source, entries));
  ASSERT_EQ(obrBuildImage(fileSystem), 0);
  ASSERT_NO_FATAL_FAILURE(obrtest::WriteImage(fileSystem, image));
  ASSERT_EQ(obrDestroyFileSystem(&fileSystem), 0);
}

// ---------------------------------------------------------------- the readers

struct Listed {
  std::string path;  // from the root, '/' first
  bool directory = false;
};

// isoinfo -l (with `tree`: "", "-R" or "-J"), by folder, "." and ".."
// left out, each folder's names in the order of their records.
std::map<std::string, std::vector<Listed>> ListByFolder(const std::string& image,
                                                        const std::string& tree) {
  std::string out;
  EXPECT_EQ(vxtest::RunCommand("isoinfo -l " + tree + " -i " + vxtest::ShellQuote(image), &out), 0)
      << out;
  std::map<std::string, std::vector<Listed>> folders;
  std::string folder;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const std::string heading = "Directory listing of ";
    if (line.compare(0, heading.size(), heading) == 0) {
      folder = line.substr(heading.size());
      // Creates the key even if no entry follows, so that an empty folder is still listed and
      // ExtractEachWithIsoinfo makes it.
      folders[folder];
      continue;
    }
    // An entry line has its extent in brackets, then two spaces and the name. Lines without that
    // mark, such as blank ones, are skipped.
    const size_t name = line.find("]  ");
    if (name == std::string::npos || line.empty()) continue;
    std::string entry = line.substr(name + 3);
    // isoinfo prints a space after the name. Just one is dropped, so that a name's own trailing
    // space would survive.
    if (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry == "." || entry == "..") continue;
    // The heading's folder ends in a slash, so joining gives a full path, and the folder's length
    // is what ExpectDistinctNames cuts off again. The first character of the mode column tells
    // folders from files.
    folders[folder].push_back({folder + entry, line[0] == 'd'});
  }
  return folders;
}

std::string WithoutVersion(const std::string& name) {
  const size_t semicolon = name.rfind(';');
  return semicolon == std::string::npos ? name : name.substr(0, semicolon);
}

// ECMA-119's order of identifiers: without version, the shorter padded
// with spaces.
bool IdentifierLess(const std::string& a, const std::string& b) {
  const std::string x = WithoutVersion(a);
  const std::string y = WithoutVersion(b);
  for (size_t i = 0; i < x.size() || i < y.size(); ++i) {
    // Compared as unsigned bytes, so that values above 127 sort after ASCII. CHANGELO.DEB comes
    // before CHANG__1.DEB, because at the sixth character E (0x45) is less than the underscore
    // (0x5F).
    const auto p = static_cast<unsigned char>(i < x.size() ? x[i] : ' ');
    const auto q = static_cast<unsigned char>(i < y.size() ? y[i] : ' ');
    if (p != q) return p < q;
  }
  return false;
}

// Every name once per folder and, where `sorted`, in ECMA-119's order.
void ExpectDistinctNames(const std::map<std::string, std::vector<Listed>>& folders, bool sorted,
                         const std::string& what) {
  size_t files = 0;
  for (const auto& [folder, entries] : folders) {
    std::set<std::string> names;
    std::vector<std::string> order;
    for (const Listed& l : entries) {
      const std::string name = WithoutVersion(l.path.substr(folder.size()));
      // Versions are already gone here, so two records that differ only in version count as a
      // clash.
      EXPECT_TRUE(names.insert(name).second) << what << ": " << folder << name << " twice";
      order.push_back(name);
      if (!l.directory) ++files;
    }
    if (sorted) {
      // is_sorted accepts equal neighbours; duplicates are caught by the set above, not here.
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), IdentifierLess))
          << what << ": the records of " << folder << " are out of order";
    }
  }
  EXPECT_EQ(files, kDocFiles) << what;
}

// Every file of `expected` in `extracted` with its content: by name when
// `byName`, else (plain ISO 9660 names) as the same contents, none twice.
void ExpectWholeTree(const std::string& expected, const std::string& extracted, bool byName,
                     const std::string& what) {
  std::map<std::string, std::vector<uint8_t>> want;
  // Contents without names, for plain ISO 9660 images, where the extracted names are cut and can't
  // be matched to the source. As no two source files are alike, equal multisets mean that each
  // file came out exactly once.
  std::multiset<std::vector<uint8_t>> wantContents;
  for (const auto& e : fs::recursive_directory_iterator(expected)) {
    if (!e.is_regular_file()) continue;
    auto bytes = vxtest::ReadFileBytes(e.path().string());
    want[fs::relative(e.path(), expected).string()] = bytes;
    wantContents.insert(bytes);
  }
  std::multiset<std::vector<uint8_t>> gotContents;
  size_t got = 0;
  for (const auto& e : fs::recursive_directory_iterator(extracted)) {
    if (!e.is_regular_file()) continue;
    ++got;
    auto bytes = vxtest::ReadFileBytes(e.path().string());
    if (byName) {
      const std::string rel = fs::relative(e.path(), extracted).string();
      // This finds names that are wrong or hold the wrong bytes. A name missing altogether shows
      // up in the count and the contents below.
      const auto it = want.find(rel);
      if (it == want.end())
        ADD_FAILURE() << what << ": " << rel << " was not in the tree";
      else
        EXPECT_TRUE(it->second == bytes) << what << ": " << rel << " differs";
    }
    gotContents.insert(bytes);
  }
  EXPECT_EQ(got, kDocFiles) << what;
  EXPECT_TRUE(gotContents == wantContents) << what << ": some file came out lost or overwritten";
}

// Extracts every file isoinfo lists, each with -x, below `out`.
void ExtractEachWithIsoinfo(const std::string& image, const std::string& tree,
                            const std::map<std::string, std::vector<Listed>>& folders,
                            const std::string& out) {
  std::string script;
  for (const auto& [folder, entries] : folders) {
    // Keys start with a slash, so they can be appended to `out` directly. The folder must exist
    // before the redirections below write into it.
    script += "mkdir -p " + vxtest::ShellQuote(out + WithoutVersion(folder)) + "\n";
    for (const Listed& l : entries)
      if (!l.directory)
        script += "isoinfo " + tree + " -i " + vxtest::ShellQuote(image) + " -x " +
                  vxtest::ShellQuote(l.path) + " > " +
                  vxtest::ShellQuote(out + WithoutVersion(l.path)) + " || exit 1\n";
  }
  // The script lies beside `out`, not in it, or ExpectWholeTree would count it as an extracted
  // file. A file also avoids passing hundreds of commands on one command line; `|| exit 1` turns
  // the first failed extraction into the script's status.
  const std::string file = out + ".sh";
  ASSERT_TRUE(vxtest::WriteFileBytes(file, std::string_view(script)));
  std::string log;
  EXPECT_EQ(vxtest::RunCommand("sh " + vxtest::ShellQuote(file), &log), 0) << log;
}

// Brings the library up and down around each image case. The IsoNameRule tests below use the
// classes directly, without this fixture.
class IsoNames : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override { ASSERT_EQ(obrInit(16, 0, nullptr), 0); }
  void TearDown() override { obrDone(); }
};

TEST_P(IsoNames, DocTreeListsEachNameOnceAndExtractsWhole) {
  VX_NEED_TOOLS("isoinfo", "xorriso", "7zz");
  const ImageCase c = GetParam();
  vxtest::TempDir dir;
  const std::string tree = dir / "doc";
  const std::vector<TreeEntry> entries = DocTree();
  MakeDocTree(tree, entries);
  const std::string image = dir / "doc.iso";
  ASSERT_NO_FATAL_FAILURE(BuildImage(c, tree, entries, image));
  const std::string quoted = vxtest::ShellQuote(image);

  // The ISO 9660 tree of every image: distinct identifiers, sorted.
  const auto primary = ListByFolder(image, "");
  ExpectDistinctNames(primary, true, "ISO 9660 names");
  // The tree readers extract from, with the names they show.
  const std::string extension =
      c.kind == Kind::kRockRidge ? "-R" : (c.kind == Kind::kJoliet ? "-J" : "");
  // Rock Ridge and Joliet keep the original names, so files can be compared by name; plain ISO
  // 9660 leaves only contents to compare.
  const bool longNames = !extension.empty();
  const auto shown = extension.empty() ? primary : ListByFolder(image, extension);
  // Rock Ridge records are ordered by their ISO 9660 identifiers, not by the long names shown
  // here, so order is checked only for Joliet, which has records of its own.
  if (longNames) ExpectDistinctNames(shown, c.kind == Kind::kJoliet, extension + " names");

  const std::string by7z = dir / "7z";
  std::string log;
  ASSERT_EQ(vxtest::RunCommand("7zz x -y -o" + vxtest::ShellQuote(by7z) + " " + quoted, &log), 0)
      << log;
  // 7zz is given no option for the tree to read, so for Rock Ridge and Joliet this also checks
  // that it finds the long names by itself.
  ExpectWholeTree(tree, by7z, longNames, "7zz x");

  const std::string byOsirrox = dir / "osirrox";
  ASSERT_EQ(vxtest::RunCommand("osirrox -indev " + quoted + " -extract / " +
                                   vxtest::ShellQuote(byOsirrox) + " 2>&1",
                               &log),
            0)
      << log;
  // Extraction restores the permissions stored in the image, which may be read-only. Entries of a
  // folder without write permission can't be deleted, so write access is given back.
  ASSERT_EQ(vxtest::RunCommand("chmod -R u+w " + vxtest::ShellQuote(byOsirrox)), 0);
  ExpectWholeTree(tree, byOsirrox, longNames, "osirrox");

  const std::string byIsoinfo = dir / "isoinfo";
  ASSERT_NO_FATAL_FAILURE(ExtractEachWithIsoinfo(image, extension, shown, byIsoinfo));
  ExpectWholeTree(tree, byIsoinfo, longNames, "isoinfo -x");
}

// The name function makes test names end in, for example, RockRidgeLevel2 instead of an index.
// GoogleTest wants these names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, IsoNames,
                         ::testing::Values(ImageCase{"RockRidgeLevel2", Kind::kRockRidge, 1},
                                           ImageCase{"RockRidgeLevel1", Kind::kRockRidge, 0},
                                           ImageCase{"Iso9660Level2", Kind::kIso9660, 1},
                                           ImageCase{"Iso9660Level1", Kind::kIso9660, 0},
                                           ImageCase{"JolietLevel2", Kind::kJoliet, 1},
                                           ImageCase{"JolietLevel1", Kind::kJoliet, 0}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- the rule

_OBR_ISO9660_DATE_TIME gDate = Date();

// Reads a node's current name and narrows it to char, which loses nothing for ASCII identifiers.
// The zeroed buffer bounds the length.
std::string Identifier(Cobr_ISO9660TreeNode* node) {
  char16_t name[128] = {};
  EXPECT_EQ(node->GetNodeName(name), 0);
  return {name, name + std::char_traits<char16_t>::length(name)};
}

// A clashing identifier takes the first free index before its first '.',
// its stem cut so that it keeps the lengths of the level.
TEST(IsoNameRule, ClashesTakeAnIndexWithinTheLevel) {
  // The same name is added to the root once per expected identifier, so the length of
  // `identifiers` sets how many siblings clash.
  struct Case {
    int level2;
    int isDirectory;
    std::string name;
    std::vector<std::string> identifiers;  // of the first, second, third
  };
  // The index takes three characters. At level 1 CHANGELO is full at 8, so it is cut to CHANG
  // before __1; at level 2 CHANGELOG has room and stays whole. The long release notes keep a stem
  // of 24 either way, THIS_P giving way to THI__1. Forty d's give 30 characters at first, then 28
  // and the index, 31.
  const Case cases[] = {
      {1, 0, "changelog.Debian.gz", {"CHANGELOG.DEB", "CHANGELOG__1.DEB", "CHANGELOG__2.DEB"}},
      {0, 0, "changelog.Debian.gz", {"CHANGELO.DEB", "CHANG__1.DEB", "CHANG__2.DEB"}},
      {0, 1, "libgtkmm-3.0-dev", {"LIBGTKMM", "LIBGT__1", "LIBGT__2"}},
      {1, 1, std::string(40, 'd'), {std::string(30, 'D'), std::string(28, 'D') + "__1"}},
      {0, 0, "a.txt", {"A.TXT", "A__1.TXT"}},
      {1,
       0,
       "Release notes for this package.txt",
       {"RELEASE_NOTES_FOR_THIS_P.TXT", "RELEASE_NOTES_FOR_THI__1.TXT"}},
  };
  for (const Case& c : cases) {
    // A new file system for each case, so that no identifier of an earlier case takes up an index.
    // The variable hides the std::filesystem alias of the same name.
    Cobr_ISO9660FileSystem fs(c.level2, &gDate, 1, nullptr);
    Cobr_BaseTreeNode* root = fs.GetRootNode();
    for (const std::string& want : c.identifiers) {
      Cobr_ISO9660TreeNode* node = nullptr;
      Cobr_ContentReader* reader = c.isDirectory ? nullptr : new Cobr_ZeroFileReader(1, 0);
      ASSERT_EQ(
          fs.CreateISO9660TreeNode(c.isDirectory, 0, reader, &gDate, c.name.c_str(), &node, 0, 0),
          0);
      ASSERT_EQ(root->AddChildNode(node), 0) << c.name;
      // Read after AddChildNode, since creating the node names no parent and only now does it
      // stand among its siblings.
      EXPECT_EQ(Identifier(node), want) << c.name;
    }
  }
}

// Joliet names cut to 107 characters that clash take the index too, and
// keep within 107.
TEST(IsoNameRule, JolietNamesCutAlikeTakeAnIndex) {
  Cobr_JolietFileSystem fs(1, &gDate, nullptr);
  Cobr_BaseTreeNode* root = fs.GetRootNode();
  // The two names are 111 characters long and differ only in the last, so cutting to 107 makes
  // them equal. The narrow name is N for both, so it can't tell them apart either.
  const std::u16string base(110, u'n');
  std::vector<std::u16string> names;
  for (const char16_t last : {u'a', u'b'}) {
    Cobr_JolietTreeNode* node = nullptr;
    ASSERT_EQ(
        fs.CreateJolietTreeNode(1, 0, nullptr, &gDate, "N", (base + last).c_str(), &node, 0, 0), 0);
    ASSERT_EQ(root->AddChildNode(node), 0);
    char16_t name[128] = {};
    ASSERT_EQ(node->GetNodeName(name), 0);
    names.emplace_back(name);
  }
  EXPECT_TRUE(names[0] == base.substr(0, 107));
  // 104 characters plus the three of the index come to 107 again.
  EXPECT_TRUE(names[1] == base.substr(0, 104) + u"__1");
}

}  // namespace

}  // namespace isonames_test
