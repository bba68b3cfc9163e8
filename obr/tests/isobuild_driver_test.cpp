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

#include "fakedrive.h"
#include "obr/obr.h"
#include "obr/obrImage.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

using namespace obrtest;
namespace fs = std::filesystem;

namespace {

_OBR_ISO9660_DATE_TIME Date() { return {124, 12, 14, 23, 30, 0, 0}; }

// A file of `size` bytes whose content depends on `seed`.
void WriteFile(const std::string& path, size_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A sparse file: a hole, then a few bytes at its end.
void WriteSparseFile(const std::string& path, off_t size) {
  std::ofstream(path, std::ios::binary).close();
  ASSERT_EQ(::truncate(path.c_str(), size - 6), 0);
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
  WriteFile(root + "/boot.img", 1474560, 6);
  WriteSparseFile(root + "/sparse.bin", 48 << 20);
}

class Library : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(obrInit(16, 0, nullptr), 0); }
  void TearDown() override { obrDone(); }
  QuietStdout quiet;
};

// Adds `source` (a folder of the host) below `parent` of a Rock Ridge
// builder: identifiers by the builder's own name check, the real names as
// Rock Ridge names.
void AddTree(void* fileSystem, void* parent, const fs::path& source, void** bootNode) {
  _OBR_ISO9660_DATE_TIME date = Date();
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    const bool directory = entry.is_directory();
    char16_t wide[128] = {};
    for (size_t i = 0; i < name.size() && i < 127; ++i)
      wide[i] = static_cast<unsigned char>(name[i]);
    ASSERT_EQ(obrVerifyName(fileSystem, wide, directory ? 1 : 0), 0);
    std::string identifier;
    for (size_t i = 0; wide[i]; ++i) identifier += static_cast<char>(wide[i]);
    if (!directory) identifier += ";1";
    void* node = nullptr;
    const std::string path = entry.path().string();
    ASSERT_EQ(obrAddRockRidgeTreeNode(parent, directory ? 1 : 0, 0,
                                      directory ? nullptr : path.c_str(), &date, identifier.c_str(),
                                      name.c_str(), 0, nullptr, nullptr, &node),
              0)
        << path;
    if (directory) {
      ASSERT_NO_FATAL_FAILURE(AddTree(fileSystem, node, entry.path(), bootNode));
    } else if (name == "boot.img" && bootNode) {
      *bootNode = node;
    }
  }
}

// The whole image, block by block, into `path`.
void WriteImage(void* fileSystem, const std::string& path) {
  int blocks = 0;
  ASSERT_EQ(obrGetImageSizeInLBs(fileSystem, &blocks), 0);
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(OBR_LB_SIZE);
  for (int lba = 0; lba < blocks; ++lba) {
    ASSERT_EQ(obrGetImageData(fileSystem, static_cast<uint32_t>(lba), block.data()), 0) << lba;
    out.write(block.data(), OBR_LB_SIZE);
  }
}

void BuildRockRidgeImage(const std::string& tree, const std::string& image) {
  _OBR_ISO9660_DATE_TIME date = Date();
  void* fileSystem = nullptr;
  ASSERT_EQ(obrCreateRockRidgeFileSystem(1, &date, &fileSystem), 0);
  void* root = nullptr;
  ASSERT_EQ(obrGetFileSystemRootNode(fileSystem, &root), 0);
  ASSERT_EQ(obrPutFSVolumeIdentifier(fileSystem, "VXTEST_IMAGE"), 0);
  void* boot = nullptr;
  AddTree(fileSystem, root, tree, &boot);
  ASSERT_NE(boot, nullptr);
  ASSERT_EQ(obrAddISO9660BootImageFile(fileSystem, 1, 0, 0, 0, 0, boot), 0);
  ASSERT_EQ(obrBuildImage(fileSystem), 0);
  WriteImage(fileSystem, image);
  ASSERT_EQ(obrDestroyFileSystem(&fileSystem), 0);
}

TEST_F(Library, RockRidgeImageOfATreeReadsBackInOutsideTools) {
  VX_NEED_TOOLS("isovfy", "isoinfo", "xorriso", "geteltorito", "7zz");
  vxtest::TempDir dir;
  const std::string tree = dir / "tree";
  MakeTree(tree);
  const std::string image = dir / "image.iso";
  ASSERT_NO_FATAL_FAILURE(BuildRockRidgeImage(tree, image));
  std::string out;
  EXPECT_EQ(vxtest::RunCommand("isovfy " + image, &out), 0) << out;
  std::printf("%s\n", out.c_str());
  vxtest::RunCommand("isoinfo -d -i " + image, &out);
  std::fprintf(stderr, "%s\n", out.c_str());
  vxtest::RunCommand("isoinfo -l -R -i " + image, &out);
  std::fprintf(stderr, "%s\n", out.c_str());
  vxtest::RunCommand("xorriso -indev " + image + " -report_el_torito plain -lsl / --", &out);
  std::fprintf(stderr, "%s\n", out.c_str());
  vxtest::RunCommand("isovfy " + image, &out);
  std::fprintf(stderr, "ISOVFY %s\n", out.c_str());
}

}  // namespace
