// SPDX-License-Identifier: GPL-2.0-or-later
// Images of a test tree built through the C functions alone and judged by
// outside readers: isovfy, isoinfo, xorriso, geteltorito and 7-Zip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "obr/obr.h"
#include "obr/obrImage.h"
#include "obr/testing/fakedrive.h"
#include "obr/tests/imagetest_support.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace isobuild_driver_test {

using namespace obrtest;
namespace fs = std::filesystem;

namespace {

using obrtest::WriteImage;

// Years count from 1900, so 124 with 12 and 14 is 14 December 2024, at 23:30:00; the isoinfo
// listings below look for "Dec 14 2024". The date must stay fixed: two builds of the tree are
// compared byte for byte.
_OBR_ISO9660_DATE_TIME Date() { return {124, 12, 14, 23, 30, 0, 0}; }

// A file of `size` bytes whose content depends on `seed`.
void WriteFile(const std::string& path, size_t size, unsigned seed) {
  // Opening creates the file, so a size of 0 still leaves an empty file behind.
  std::ofstream out(path, std::ios::binary);
  std::string data(size, '\0');
  // The pattern repeats every 251 bytes. As 2048 is no multiple of 251, neighbouring blocks
  // differ, and a swapped or repeated block shows up in cmp or diff. With seed 1 the bytes begin
  // 7, 138, 18.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A sparse file: a hole, then a few bytes at its end.
void WriteSparseFile(const std::string& path, off_t size) {
  // truncate works on a path that exists, so the file is made first.
  std::ofstream(path, std::ios::binary).close();
  // The 6 bytes left out are the length of "tail!\n", so the file ends at exactly `size`: for 48
  // MiB the hole is 50331642 bytes and the whole 50331648. A size below 6 would give a negative
  // length, which truncate refuses.
  ASSERT_EQ(::truncate(path.c_str(), size - 6), 0);
  // Append mode keeps the hole; opening for output alone would empty the file again.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << "tail!\n";
}

// The tree every image is built of: deep folders, long and non-ASCII
// names, a large sparse file and a 1.44 MB boot image.
void MakeTree(const std::string& root) {
  fs::create_directories(root + "/docs/a/b/c/d/e");
  fs::create_directories(root + "/Ünïcødé folder");
  WriteFile(root + "/readme.txt", 5000, 1);
  WriteFile(root + "/docs/a/b/c/d/e/deep file.txt", 4096, 2);
  WriteFile(root + "/A rather long file name for a disc image.document", 3000, 3);
  WriteFile(root + "/Ünïcødé folder/naïve café.txt", 100, 4);
  WriteFile(root + "/empty.bin", 0, 5);
  // 1474560 bytes are 2880 sectors of 512, exactly a 1.44 MB diskette. Another size would break
  // the checks for the floppy type below.
  WriteFile(root + "/boot.img", 1474560, 6);
  // 48 << 20 is 50331648, the size the Rock Ridge listing is searched for.
  WriteSparseFile(root + "/sparse.bin", 48 << 20);
}

// Each test runs between its own obrInit and obrDone, since the library refuses to create a file
// system once it is shut down. GoogleTest calls TearDown even when the assertion in SetUp fails.
class IsoImageDriver : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(obrInit(16, 0, nullptr), 0); }
  void TearDown() override { obrDone(); }
};

// Adds `source` (a folder of the host) below `parent` of a Rock Ridge
// builder: identifiers by the builder's own name check, the real names as
// Rock Ridge names.
void AddTree(void* fileSystem, void* parent, const fs::path& source, void** bootNode) {
  // Works down the tree by recursion: each entry gets its node below `parent`, and a folder's node
  // becomes the parent of the next call. The node of boot.img is handed back through `bootNode`,
  // which may be null if the caller does not want it.
  _OBR_ISO9660_DATE_TIME date = Date();
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    const bool directory = entry.is_directory();
    // The array starts as zeros and the loop fills at most 127 units, so the name always ends in a
    // zero; longer names lose their tail here, but not in the Rock Ridge name.
    char16_t wide[128] = {};
    // Each UTF-8 byte becomes a unit of its own, by way of unsigned char so that bytes above 0x7F
    // are not sign-extended. "é" is two units, which is why the listings show two underscores for
    // it.
    for (size_t i = 0; i < name.size() && i < 127; ++i)
      wide[i] = static_cast<unsigned char>(name[i]);
    // The check rewrites `wide` in place into a legal identifier; what it leaves there is read
    // back below.
    ASSERT_EQ(obrVerifyName(fileSystem, wide, directory ? 1 : 0), 0);
    std::string identifier;
    for (size_t i = 0; wide[i]; ++i) identifier += static_cast<char>(wide[i]);
    // Files carry a version number in their identifier, folders do not.
    if (!directory) identifier += ";1";
    void* node = nullptr;
    const std::string path = entry.path().string();
    // A file is given the host path its content is read from, a folder a null path. The identifier
    // and the untouched host name go in side by side.
    ASSERT_EQ(obrAddRockRidgeTreeNode(parent, directory ? 1 : 0, 0,
                                      directory ? nullptr : path.c_str(), &date, identifier.c_str(),
                                      name.c_str(), 0, nullptr, nullptr, &node),
              0)
        << path;
    if (directory) {
      // A failed ASSERT only leaves the function it stands in, so each level of the recursion has
      // to pass the failure on.
      ASSERT_NO_FATAL_FAILURE(AddTree(fileSystem, node, entry.path(), bootNode));
    } else if (name == "boot.img" && bootNode) {
      *bootNode = node;
    }
  }
}

// The caller sets the path; BuildRockRidgeImage fills in the block count, which is later compared
// with the volume size isoinfo reads from the image.
struct BuiltImage {
  std::string path;
  int blocks = 0;
};

// A Rock Ridge image (level 2) of `tree` with its boot.img as an
// emulated 1.44 MB diskette, written to `image`.
void BuildRockRidgeImage(const std::string& tree, BuiltImage* image) {
  _OBR_ISO9660_DATE_TIME date = Date();
  void* fileSystem = nullptr;
  // The order matters from here on: the tree and the boot entry must be complete before
  // obrBuildImage, and the size and the data are taken after it.
  ASSERT_EQ(obrCreateRockRidgeFileSystem(1, &date, &fileSystem), 0);
  void* root = nullptr;
  ASSERT_EQ(obrGetFileSystemRootNode(fileSystem, &root), 0);
  ASSERT_EQ(obrPutFSVolumeIdentifier(fileSystem, "VXTEST_IMAGE"), 0);
  void* boot = nullptr;
  ASSERT_NO_FATAL_FAILURE(AddTree(fileSystem, root, tree, &boot));
  // Still null if the walk met no boot.img; the boot entry below needs a real node.
  ASSERT_NE(boot, nullptr);
  // The boot entry refers to the node already in the tree. With these flags a file of diskette
  // size is entered as an emulated 1.44 MB floppy.
  ASSERT_EQ(obrAddISO9660BootImageFile(fileSystem, 1, 0, 0, 0, 0, boot), 0);
  ASSERT_EQ(obrBuildImage(fileSystem), 0);
  ASSERT_EQ(obrGetImageSizeInLBs(fileSystem, &image->blocks), 0);
  ASSERT_NO_FATAL_FAILURE(WriteImage(fileSystem, image->path));
  // Takes the address of the handle, as it sets it to null on success. The image must be written
  // before this.
  ASSERT_EQ(obrDestroyFileSystem(&fileSystem), 0);
}

// A plain ISO 9660 image (level 1) of the same tree.
void BuildIsoImage(const fs::path& source, void* fileSystem, void* parent) {
  // Only adds nodes: the caller creates the file system first and calls obrBuildImage afterwards.
  // The host names go in as they are, without a version number, and the builder itself cuts them
  // to level 1 and adds ";1".
  _OBR_ISO9660_DATE_TIME date = Date();
  for (const auto& entry : fs::directory_iterator(source)) {
    const bool directory = entry.is_directory();
    const std::string path = entry.path().string();
    void* node = nullptr;
    ASSERT_EQ(
        obrAddISO9660TreeNode(parent, directory ? 1 : 0, 0, directory ? nullptr : path.c_str(),
                              &date, entry.path().filename().c_str(), 0, &node),
        0);
    if (directory) {
      ASSERT_NO_FATAL_FAILURE(BuildIsoImage(entry.path(), fileSystem, node));
    }
  }
}

// isovfy marks every problem it finds with "**".
std::vector<std::string> IsovfyComplaints(const std::string& image) {
  // The verdict comes from the text alone; the exit status of isovfy is not looked at.
  std::string out;
  vxtest::RunCommand("isovfy " + vxtest::ShellQuote(image), &out);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    // A last line without a newline is taken to the end of the text, and the loop then stops. For
    // "a\n** b" the first pass reads "a", the second "** b", which is kept.
    const std::string line =
        out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.find("**") != std::string::npos) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

bool Contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// isovfy finds nothing to remark: the "." and ".." records carry their
// System Use entries right behind their one-byte identifiers.
void ExpectNoRemarks(const std::string& image) {
  // One non-fatal failure for each remark, so the report shows them all and the test goes on.
  for (const std::string& line : IsovfyComplaints(image)) ADD_FAILURE() << line;
}

// One tree, one image, every reader. The root's SP and ER entries tell
// the readers that look for them (xorriso, 7-Zip) to show and extract the
// Rock Ridge names: the tree comes back as it was.
TEST_F(IsoImageDriver, RockRidgeImageOfATreeReadsBackInOutsideTools) {
  VX_NEED_TOOLS("isovfy", "isoinfo", "xorriso", "geteltorito", "7zz", "diff");
  vxtest::TempDir dir;
  const std::string tree = dir / "tree";
  MakeTree(tree);
  BuiltImage image{dir / "image.iso"};
  ASSERT_NO_FATAL_FAILURE(BuildRockRidgeImage(tree, &image));
  const std::string quoted = vxtest::ShellQuote(image.path);

  // The same tree built again gives the same bytes.
  BuiltImage again{dir / "again.iso"};
  ASSERT_NO_FATAL_FAILURE(BuildRockRidgeImage(tree, &again));
  // cmp returns 0 only for identical files, so nothing in the image may depend on the clock or on
  // addresses in memory.
  EXPECT_EQ(vxtest::RunCommand("cmp " + quoted + " " + vxtest::ShellQuote(again.path)), 0);

  ExpectNoRemarks(image.path);

  std::string out;
  ASSERT_EQ(vxtest::RunCommand("isoinfo -d -i " + quoted, &out), 0);
  EXPECT_TRUE(Contains(out, "Volume id: VXTEST_IMAGE\n")) << out;
  EXPECT_TRUE(Contains(out, "Volume size is: " + std::to_string(image.blocks) + "\n")) << out;
  // The primary descriptor stands at 16, the boot record at 17 and the terminator at 18, which
  // puts the catalogue at 19.
  EXPECT_TRUE(Contains(out, "boot catalog is in sector 19")) << out;
  EXPECT_TRUE(Contains(out, "Boot media 2 (1.44MB Floppy)")) << out;
  // An emulated diskette is entered with one sector to load, the boot sector, and not with its
  // full length.
  EXPECT_TRUE(Contains(out, "Nsect 1\n")) << out;

  // With -R isoinfo shows what the Rock Ridge entries say. The rights r-xr-xr-x and the link count
  // 8 come from the builder's fixed PX entries, not from the files on the host.
  ASSERT_EQ(vxtest::RunCommand("isoinfo -l -R -i " + quoted, &out), 0);
  for (const char* expected :
       {"-r-xr-xr-x   8    0    0            5000 Dec 14 2024 [", "]  readme.txt",
        "]  A rather long file name for a disc image.document", "]  naïve café.txt",
        "]  Ünïcødé folder", "]  deep file.txt", " 50331648 Dec 14 2024 [", "]  sparse.bin",
        "dr-xr-xr-x   8    0    0            2048 Dec 14 2024 [",
        "Directory listing of /docs/a/b/c/d/e/"})
    EXPECT_TRUE(Contains(out, expected)) << expected << "\n" << out;

  // Without -R the ISO 9660 identifiers appear. At level 2 the long name keeps 24 characters
  // before the dot and three after it.
  ASSERT_EQ(vxtest::RunCommand("isoinfo -l -i " + quoted, &out), 0);
  for (const char* expected : {"]  A_RATHER_LONG_FILE_NAME_.DOC;1 ", "]  README.TXT;1 ",
                               "]  __N__C__D___FOLDER ", "]  NA__VE_CAF__.TXT;1 "})
    EXPECT_TRUE(Contains(out, expected)) << expected << "\n" << out;

  ASSERT_EQ(vxtest::RunCommand("xorriso -indev " + quoted + " -report_el_torito plain", &out), 0);
  EXPECT_TRUE(Contains(out, "El Torito boot img :   1  BIOS  y  fd1.4  0x0000")) << out;
  // xorriso names the file that lies at the boot entry's address, so this shows that the entry
  // points at the data of /boot.img itself.
  EXPECT_TRUE(Contains(out, "El Torito img path :   1  /boot.img")) << out;

  const std::string boot = dir / "boot.out";
  // geteltorito takes the length from the diskette type, not from the sector count of 1, so the
  // whole file comes out.
  ASSERT_EQ(vxtest::RunCommand("geteltorito -o " + vxtest::ShellQuote(boot) + " " + quoted), 0);
  EXPECT_EQ(vxtest::RunCommand("cmp " + vxtest::ShellQuote(boot) + " " +
                               vxtest::ShellQuote(tree + "/boot.img")),
            0);

  const std::string expected = vxtest::ShellQuote(tree);
  const std::string byXorriso = dir / "xorriso";
  // xorriso writes to the host's disk only after -osirrox on.
  ASSERT_EQ(vxtest::RunCommand("xorriso -osirrox on -indev " + quoted + " -extract / " +
                               vxtest::ShellQuote(byXorriso)),
            0);
  // Extracted folders take over the image's rights without write permission, and an ordinary user
  // could not delete anything inside them.
  ASSERT_EQ(vxtest::RunCommand("chmod -R u+w " + vxtest::ShellQuote(byXorriso)), 0);
  // diff -r compares names and contents and reports what is missing on either side; rights and
  // dates do not count.
  EXPECT_EQ(vxtest::RunCommand("diff -r " + expected + " " + vxtest::ShellQuote(byXorriso), &out),
            0)
      << out;
  const std::string by7z = dir / "7z";
  // 7-Zip shows the boot image as an additional folder [BOOT]. The source has no such folder, so
  // it is left out to keep the diff empty.
  ASSERT_EQ(
      vxtest::RunCommand("7zz x -y -o" + vxtest::ShellQuote(by7z) + " " + quoted + " -x![BOOT]"),
      0);
  EXPECT_EQ(vxtest::RunCommand("diff -r " + expected + " " + vxtest::ShellQuote(by7z), &out), 0)
      << out;
}

// A plain ISO 9660 image with level-1 names.
TEST_F(IsoImageDriver, Iso9660ImageOfATreeWithLevel1Names) {
  VX_NEED_TOOLS("isovfy", "isoinfo");
  vxtest::TempDir dir;
  const std::string tree = dir / "tree";
  MakeTree(tree);
  _OBR_ISO9660_DATE_TIME date = Date();
  void* fileSystem = nullptr;
  // The 0 selects level 1 here, where the Rock Ridge image passes 1 for level 2.
  ASSERT_EQ(obrCreateISO9660FileSystem(0, &date, &fileSystem), 0);
  void* root = nullptr;
  ASSERT_EQ(obrGetFileSystemRootNode(fileSystem, &root), 0);
  ASSERT_NO_FATAL_FAILURE(BuildIsoImage(tree, fileSystem, root));
  ASSERT_EQ(obrBuildImage(fileSystem), 0);
  const std::string image = dir / "plain.iso";
  ASSERT_NO_FATAL_FAILURE(WriteImage(fileSystem, image));
  ASSERT_EQ(obrDestroyFileSystem(&fileSystem), 0);
  ExpectNoRemarks(image);
  std::string out;
  ASSERT_EQ(vxtest::RunCommand("isoinfo -l -i " + vxtest::ShellQuote(image), &out), 0);
  // Eight characters before the dot and three after it: "naïve café.txt" first becomes
  // NA__VE_CAF__.TXT and is then cut to NA__VE_C.TXT. A folder name is cut at eight too, so
  // "Ünïcødé folder" ends as __N__C__.
  for (const char* expected : {"]  A_RATHER.DOC;1 ", "]  README.TXT;1 ", "]  __N__C__ ",
                               "]  NA__VE_C.TXT;1 ", "]  DEEP_FIL.TXT;1 "})
    EXPECT_TRUE(Contains(out, expected)) << expected << "\n" << out;
}

// UTF-8 text as UTF-16 units (the test tree's names stay in the BMP).
std::u16string Utf16(const std::string& text) {
  // The lead byte tells the length: below 0x80 one byte, 110xxxxx two, and anything else is taken
  // as three. The text must be well-formed UTF-8 without four-byte sequences.
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += c;
      i += 1;
    } else if ((c & 0xE0) == 0xC0) {
      // For "é", bytes C3 A9, this gives (3 << 6) | 0x29 = 0xE9. The masks also remove the sign
      // bits that a negative char brings along.
      out += static_cast<char16_t>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F));
      i += 2;
    } else {
      out += static_cast<char16_t>(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) |
                                   (text[i + 2] & 0x3F));
      i += 3;
    }
  }
  return out;
}

// Each node gets its name twice: the bytes for its ISO 9660 identifier and the UTF-16 text for the
// Joliet one. The builder does the cutting, so both are passed whole.
void AddJolietTree(void* parent, const fs::path& source) {
  _OBR_ISO9660_DATE_TIME date = Date();
  for (const auto& entry : fs::directory_iterator(source)) {
    const bool directory = entry.is_directory();
    const std::string name = entry.path().filename().string();
    const std::string path = entry.path().string();
    void* node = nullptr;
    ASSERT_EQ(
        obrAddJolietTreeNodeA(parent, directory ? 1 : 0, 0, directory ? nullptr : path.c_str(),
                              &date, name.c_str(), Utf16(name).c_str(), 0, &node),
        0)
        << path;
    if (directory) {
      ASSERT_NO_FATAL_FAILURE(AddJolietTree(node, entry.path()));
    }
  }
}

// A Joliet image carries the tree's own names: both readers extract the
// tree as it was.
TEST_F(IsoImageDriver, JolietImageExtractsToTheSourceTree) {
  VX_NEED_TOOLS("isoinfo", "xorriso", "7zz", "diff");
  vxtest::TempDir dir;
  const std::string tree = dir / "tree";
  MakeTree(tree);
  _OBR_ISO9660_DATE_TIME date = Date();
  void* fileSystem = nullptr;
  ASSERT_EQ(obrCreateJolietFileSystem(1, &date, &fileSystem), 0);
  void* root = nullptr;
  ASSERT_EQ(obrGetFileSystemRootNode(fileSystem, &root), 0);
  ASSERT_EQ(obrPutFSVolumeIdentifier(fileSystem, "VXTEST_JOLIET"), 0);
  ASSERT_NO_FATAL_FAILURE(AddJolietTree(root, tree));
  ASSERT_EQ(obrBuildImage(fileSystem), 0);
  const std::string image = dir / "joliet.iso";
  ASSERT_NO_FATAL_FAILURE(WriteImage(fileSystem, image));
  ASSERT_EQ(obrDestroyFileSystem(&fileSystem), 0);
  const std::string quoted = vxtest::ShellQuote(image);

  ExpectNoRemarks(image);
  std::string out;
  ASSERT_EQ(vxtest::RunCommand("isoinfo -d -i " + quoted, &out), 0);
  // isoinfo reads the level from the escape sequence in the supplementary descriptor.
  EXPECT_TRUE(Contains(out, "Joliet with UCS level 3 found")) << out;
  EXPECT_TRUE(Contains(out, "Volume id: VXTEST_JOLIET\n")) << out;
  ASSERT_EQ(vxtest::RunCommand("isoinfo -l -J -i " + quoted, &out), 0);
  EXPECT_TRUE(Contains(out, "]  A rather long file name for a disc image.document")) << out;
  EXPECT_TRUE(Contains(out, "Directory listing of /docs/a/b/c/d/e/")) << out;

  const std::string source = vxtest::ShellQuote(tree);
  const std::string byXorriso = dir / "xorriso";
  // This image has no Rock Ridge entries, so names as long as the source's can only come from the
  // Joliet tree.
  ASSERT_EQ(vxtest::RunCommand("xorriso -osirrox on -indev " + quoted + " -extract / " +
                               vxtest::ShellQuote(byXorriso)),
            0);
  ASSERT_EQ(vxtest::RunCommand("chmod -R u+w " + vxtest::ShellQuote(byXorriso)), 0);
  EXPECT_EQ(vxtest::RunCommand("diff -r " + source + " " + vxtest::ShellQuote(byXorriso), &out), 0)
      << out;
  const std::string by7z = dir / "7z";
  // No [BOOT] folder has to be left out here, since no boot image was added.
  ASSERT_EQ(vxtest::RunCommand("7zz x -y -o" + vxtest::ShellQuote(by7z) + " " + quoted), 0);
  EXPECT_EQ(vxtest::RunCommand("diff -r " + source + " " + vxtest::ShellQuote(by7z), &out), 0)
      << out;
}

}  // namespace

}  // namespace isobuild_driver_test
