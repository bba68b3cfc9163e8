// SPDX-License-Identifier: GPL-2.0-or-later
// UDF images of a test tree built through the C functions alone, judged by
// 7-Zip's UDF reader and by Python's CRC-CCITT over every descriptor tag;
// the layout details readers rely on are read from the image's blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "obr/image/Cobr_ZeroFileReader.h"
#include "obr/obr.h"
#include "obr/obrImage.h"
#include "obr/tests/imagetest_support.h"
#include "obr/udf/Cobr_UDFFileSystem.h"
#include "obr/udf/Cobr_UDFTreeNode.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace udfbuild_test {

namespace fs = std::filesystem;

namespace {

using obrtest::Block;
using obrtest::ReadImage;
using obrtest::Save;
using obrtest::Stamp;
using obrtest::WriteFile;

constexpr uint32_t kPartition = 257;

// Recomputes every tag's checksum and CRC: volume descriptors and anchors
// by their block, file set and file entries inside the partition, and the
// file identifiers of every directory's area.
constexpr const char* kTagCheck = R"PY(#!/usr/bin/env python3
# Recomputes the checksum and CRC of every descriptor tag of a UDF image
# built in 2048-byte blocks with its partition at block 257. Prints the
# count of tags checked by identifier; exits 1 on the first bad tag.
import binascii
import struct
import sys

BLOCK = 2048
PARTITION = 257
VOLUME_TAGS = {1, 2, 4, 5, 6, 7, 8, 9}
FILE_TAGS = {256, 8, 261}


def check(data, at, where):
    ident, version, checksum, _, serial, crc, crc_len, location = struct.unpack_from(
        "<HHBBHHHI", data, at)
    tag = bytearray(data[at:at + 16])
    tag[4] = 0
    if sum(tag) % 256 != checksum:
        sys.exit("bad checksum of tag %d at %s" % (ident, where))
    body = data[at + 16:at + 16 + crc_len]
    if binascii.crc_hqx(body, 0) != crc:
        sys.exit("bad CRC of tag %d at %s" % (ident, where))
    return ident, location


def main(path):
    data = open(path, "rb").read()
    blocks = len(data) // BLOCK
    counts = {}
    for lba in range(16, blocks):
        at = lba * BLOCK
        ident, _, _, _, _, _, _, location = struct.unpack_from("<HHBBHHHI", data, at)
        relative = lba - PARTITION
        if ident in VOLUME_TAGS and location == lba:
            pass
        elif ident in FILE_TAGS and location == relative and lba >= PARTITION:
            pass
        else:
            continue
        ident, _ = check(data, at, "block %d" % lba)
        counts[ident] = counts.get(ident, 0) + 1
        if ident == 261:
            # The extended attribute header inside the file entry.
            ea_ident, _ = check(data, at + 176, "block %d + 176" % lba)
            counts[ea_ident] = counts.get(ea_ident, 0) + 1
            # A directory's file identifiers: its allocation descriptor
            # names the area and its length.
            file_type = data[at + 27]
            if file_type == 4:
                length, position = struct.unpack_from("<II", data, at + 308)
                area = (PARTITION + position) * BLOCK
                offset = 0
                while offset < length:
                    fid_ident, _ = check(data, area + offset,
                                         "area %d + %d" % (position, offset))
                    if fid_ident != 257:
                        sys.exit("not a file identifier at area %d + %d" % (position, offset))
                    counts[257] = counts.get(257, 0) + 1
                    name_length = data[area + offset + 19]
                    use_length = struct.unpack_from("<H", data, area + offset + 36)[0]
                    offset += (38 + name_length + use_length + 3) // 4 * 4
    print(" ".join("%d:%d" % (k, counts[k]) for k in sorted(counts)))


main(sys.argv[1])
)PY";

// Deep folders, mixed-case and non-ASCII names, an empty file, a file of
// several blocks and a folder with enough entries for a two-block area.
void MakeTree(const std::string& root) {
  fs::create_directories(root + "/docs/a/b/c/d");
  fs::create_directories(root + "/Ünïcødé folder");
  fs::create_directories(root + "/many");
  WriteFile(root + "/readme.txt", 5000, 1);
  WriteFile(root + "/docs/a/b/c/d/deep file.txt", 4096, 2);
  WriteFile(root + "/A rather long file name for a disc image.document", 300000, 3);
  WriteFile(root + "/Ünïcødé folder/naïve café.txt", 100, 4);
  WriteFile(root + "/empty.bin", 0, 5);
  for (int i = 0; i < 40; ++i)
    WriteFile(root + "/many/entry number " + std::to_string(i) + " of the folder.dat", 10, 6 + i);
}

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0) {
      out += static_cast<char16_t>(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
      i += 2;
    } else {
      out += static_cast<char16_t>(((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) |
                                   (utf8[i + 2] & 0x3F));
      i += 3;
    }
  }
  return out;
}

void AddTree(void* parent, const fs::path& source, int* nodes) {
  _UDF_TIMESTAMP stamp = Stamp();
  for (const auto& entry : fs::directory_iterator(source)) {
    const bool directory = entry.is_directory();
    const std::u16string name = Utf16(entry.path().filename().string());
    const std::string path = entry.path().string();
    void* node = nullptr;
    ASSERT_EQ(
        obrAddUDFTreeNodeUnicode(parent, directory ? 1 : 0, 0, directory ? nullptr : path.c_str(),
                                 &stamp, name.c_str(), 0, &node),
        0)
        << path;
    ++*nodes;
    if (directory) {
      ASSERT_NO_FATAL_FAILURE(AddTree(node, entry.path(), nodes));
    }
  }
}

class UdfImage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(obrInit(16, 0, nullptr), 0); }
  void TearDown() override {
    if (fileSystem_) obrDestroyFileSystem(&fileSystem_);
    obrDone();
  }
  void Create(_OBR_UDF_VERSION version, const char* label) {
    _UDF_TIMESTAMP stamp = Stamp();
    int context = 0;
    ASSERT_EQ(obrCreateUDFFileSystem(&context, version, label, &stamp, &fileSystem_), 0);
    ASSERT_EQ(obrGetFileSystemRootNode(fileSystem_, &root_), 0);
  }
  void* fileSystem_ = nullptr;
  void* root_ = nullptr;
};

struct RevisionCase {
  _OBR_UDF_VERSION version;
  const char* nsr;
  uint16_t tagVersion;
  uint16_t revision;
  uint8_t lvInfoSuffix[3];
};

const RevisionCase kRevisions[] = {
    {OBR_UDF_102, "NSR02", 2, 0x0102, {0x02, 0x01, 0x00}},
    {OBR_UDF_150, "NSR02", 2, 0x0150, {0x50, 0x01, 0x00}},
    {OBR_UDF_201, "NSR03", 3, 0x0201, {0x01, 0x02, 0x05}},
};

// Each revision: 7-Zip extracts the tree equal to its source, every tag
// recomputes, the structures carry the revision's values, and a second
// build gives the same bytes.
TEST_F(UdfImage, TreeExtractsEqualToSourceAndEveryTagRecomputes) {
  VX_NEED_TOOLS("7zz", "diff", "python3", "udfinfo");
  vxtest::TempDir dir;
  const std::string tree = dir.path() + "/tree";
  MakeTree(tree);
  const std::string checker = dir.path() + "/tags.py";
  std::ofstream(checker) << kTagCheck;
  for (const RevisionCase& c : kRevisions) {
    SCOPED_TRACE(c.nsr + std::to_string(c.revision));
    ASSERT_NO_FATAL_FAILURE(Create(c.version, "VX_UDF_TEST"));
    int nodes = 0;
    ASSERT_NO_FATAL_FAILURE(AddTree(root_, tree, &nodes));
    ASSERT_EQ(obrBuildImage(fileSystem_), 0);
    const std::vector<uint8_t> image = ReadImage(fileSystem_);
    ASSERT_EQ(obrBuildImage(fileSystem_), 0);
    EXPECT_TRUE(ReadImage(fileSystem_) == image) << "a second build differs";
    ASSERT_EQ(obrDestroyFileSystem(&fileSystem_), 0);

    const std::string path = dir.path() + "/udf" + std::to_string(int(c.version)) + ".img";
    Save(image, path);
    const std::string out = path + ".x";
    std::string log;
    ASSERT_EQ(
        vxtest::RunCommand(
            "7zz x -tudf -y -o" + vxtest::ShellQuote(out) + " " + vxtest::ShellQuote(path), &log),
        0)
        << log;
    EXPECT_EQ(vxtest::RunCommand(
                  "diff -r " + vxtest::ShellQuote(tree) + " " + vxtest::ShellQuote(out), &log),
              0)
        << log;
    // udfinfo reads the revision, label and counts the way a kernel's
    // UDF driver would find them, and finds nothing to warn of (such as a
    // partition over the tail of anchors).
    ASSERT_EQ(vxtest::RunCommand("udfinfo " + vxtest::ShellQuote(path), &log), 0) << log;
    EXPECT_EQ(log.find("arning"), std::string::npos) << log;
    char revision[32];
    std::snprintf(revision, sizeof revision, "udfrev=%x.%02x\n", c.revision >> 8,
                  c.revision & 0xFF);
    const int udfDirectories = 1 + 1 + 5 + 1;
    for (const std::string& line :
         {std::string(revision), std::string("label=VX_UDF_TEST\n"),
          "numfiles=" + std::to_string(nodes - udfDirectories + 1) + "\n",
          "numdirs=" + std::to_string(udfDirectories) + "\n", std::string("integrity=closed\n")})
      EXPECT_NE(log.find(line), std::string::npos) << line << log;
    std::string counts;
    ASSERT_EQ(
        vxtest::RunCommand(
            "python3 " + vxtest::ShellQuote(checker) + " " + vxtest::ShellQuote(path), &counts),
        0)
        << counts;
    for (char& ch : counts)
      if (ch == '\n') ch = ' ';
    // Six descriptors twice, the integrity descriptor, 257 anchors, one
    // file set, one file entry and extended attribute header per node and
    // the root, and a file identifier per node plus a parent entry per
    // directory.
    const int directories = 1 + 1 + 5 + 1;
    EXPECT_NE(counts.find("2:257 "), std::string::npos) << counts;
    EXPECT_NE(counts.find("9:1 "), std::string::npos) << counts;
    EXPECT_NE(counts.find("256:1 "), std::string::npos) << counts;
    EXPECT_NE(counts.find("257:" + std::to_string(nodes + directories) + " "), std::string::npos)
        << counts;
    EXPECT_NE(counts.find("261:" + std::to_string(nodes + 1) + " "), std::string::npos) << counts;

    // The checker itself must see a changed byte in a file identifier of
    // the root's area (partition block 2) and in the logical volume
    // descriptor.
    for (const uint32_t at : {(kPartition + 2) * OBR_LB_SIZE + 60, 35 * OBR_LB_SIZE + 300}) {
      std::vector<uint8_t> bad = image;
      bad[at] ^= 0x40;
      Save(bad, path + ".bad");
      EXPECT_NE(vxtest::RunCommand("python3 " + vxtest::ShellQuote(checker) + " " +
                                       vxtest::ShellQuote(path + ".bad"),
                                   &log),
                0)
          << at;
    }

    EXPECT_EQ(std::memcmp(Block(image, 17) + 1, c.nsr, 5), 0);
    EXPECT_EQ(le::u16(Block(image, 32) + 2), c.tagVersion);
    EXPECT_EQ(std::memcmp(Block(image, 34) + 24 + 1, "+", 1), 0);
    EXPECT_EQ(std::memcmp(Block(image, 34) + 24 + 2, c.nsr, 5), 0);
    EXPECT_EQ(std::memcmp(Block(image, 33) + 20 + 24, c.lvInfoSuffix, 3), 0);
    const uint8_t* integrity = Block(image, 64);
    EXPECT_EQ(le::u32(integrity + 120), uint32_t(nodes - directories + 1));
    EXPECT_EQ(le::u32(integrity + 124), uint32_t(directories));
    EXPECT_EQ(le::u16(integrity + 128), c.revision);
    EXPECT_EQ(le::u16(integrity + 132), c.revision);
    const uint32_t blocks = uint32_t(image.size() / OBR_LB_SIZE);
    // The partition ends before the 256 anchors of the tail.
    EXPECT_EQ(le::u32(Block(image, 34) + 192), blocks - kPartition - 256);
    EXPECT_EQ(le::u32(integrity + 84), blocks - kPartition - 256);
    // The next unique ID is above all: 16 and 17 onwards, one per node.
    EXPECT_EQ(le::u64(integrity + 40), uint64_t(17 + nodes + 1));
  }
}

// The fixed places of the volume structures and the label's d-strings.
TEST_F(UdfImage, VolumeStructuresStandWhereReadersLookForThem) {
  ASSERT_NO_FATAL_FAILURE(Create(OBR_UDF_102, "A_LABEL_OF_20_CHARS_"));
  ASSERT_EQ(obrBuildImage(fileSystem_), 0);
  const std::vector<uint8_t> image = ReadImage(fileSystem_);
  const uint32_t blocks = uint32_t(image.size() / OBR_LB_SIZE);
  EXPECT_EQ(std::memcmp(Block(image, 16), "\0BEA01\1", 7), 0);
  EXPECT_EQ(std::memcmp(Block(image, 18), "\0TEA01\1", 7), 0);
  const uint16_t mainTags[] = {1, 4, 5, 6, 7, 8};
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(le::u16(Block(image, 32 + i)), mainTags[i]);
    EXPECT_EQ(le::u16(Block(image, 48 + i)), mainTags[i]);
    EXPECT_EQ(le::u32(Block(image, 48 + i) + 12), 48 + i);
  }
  EXPECT_EQ(le::u16(Block(image, 64)), 9);
  EXPECT_EQ(le::u16(Block(image, 65)), 8);
  for (uint32_t lba : {256u, blocks - 256, blocks - 1}) {
    EXPECT_EQ(le::u16(Block(image, lba)), 2) << lba;
    EXPECT_EQ(le::u32(Block(image, lba) + 12), lba);
    EXPECT_EQ(le::u32(Block(image, lba) + 20), 32u);
    EXPECT_EQ(le::u32(Block(image, lba) + 28), 48u);
  }
  EXPECT_EQ(le::u16(Block(image, kPartition)), 256);
  EXPECT_EQ(le::u16(Block(image, kPartition + 1)), 261);
  const uint8_t* pvd = Block(image, 32);
  EXPECT_EQ(pvd[24], 16);
  EXPECT_EQ(pvd[24 + 31], 31) << "15 characters fit a 32-byte d-string";
  EXPECT_EQ(pvd[72 + 127], 41) << "all 20 fit a 128-byte d-string";
  EXPECT_EQ(pvd[72 + 2 + 2 * 19], '_');
  const std::vector<uint8_t> zero(OBR_LB_SIZE, 0);
  EXPECT_EQ(std::memcmp(Block(image, 40), zero.data(), OBR_LB_SIZE), 0);
}

// Children stand newest first; 8-bit names are upper-case d-characters;
// unique IDs start at 17 below a root that keeps 0.
TEST_F(UdfImage, FileStructureLaysChildrenOutNewestFirst) {
  ASSERT_NO_FATAL_FAILURE(Create(OBR_UDF_201, "T"));
  _UDF_TIMESTAMP stamp = Stamp();
  void* b = nullptr;
  void* a = nullptr;
  ASSERT_EQ(obrAddUDFTreeNode(root_, 0, 0, nullptr, &stamp, "b", 1, &b), 0);
  ASSERT_EQ(obrAddUDFTreeNode(root_, 0, 0, nullptr, &stamp, "readme.txt", 1, &a), 0);
  ASSERT_EQ(obrBuildImage(fileSystem_), 0);
  const std::vector<uint8_t> image = ReadImage(fileSystem_);
  const uint8_t* rootEntry = Block(image, kPartition + 1);
  EXPECT_EQ(le::u16(rootEntry + 48), 1) << "link count of a root without folders";
  EXPECT_EQ(le::u64(rootEntry + 160), 0u);
  EXPECT_EQ(le::u32(rootEntry + 308 + 4), 2u) << "the root's area at partition block 2";
  const uint8_t* area = Block(image, kPartition + 2);
  const uint8_t* first = area + 40;
  EXPECT_EQ(first[19], 11);
  EXPECT_EQ(first[38], 8);
  EXPECT_EQ(std::memcmp(first + 39, "README.TXT", 10), 0);
  EXPECT_EQ(le::u32(first + 24), 3u);
  EXPECT_EQ(le::u32(first + 32), 17u) << "UDF 2.01 carries the unique ID";
  const uint8_t* second = first + 52;
  EXPECT_EQ(second[39], 'B');
  EXPECT_EQ(le::u32(second + 24), 4u);
  EXPECT_EQ(le::u64(Block(image, kPartition + 3) + 160), 17u);
  EXPECT_EQ(le::u64(Block(image, kPartition + 4) + 160), 18u);
  EXPECT_EQ(le::u32(Block(image, kPartition + 3) + 196), 0xFFFFFFFFu);
}

// A 2 GiB file takes three extents; a file past what 128 extents hold is
// refused rather than cut short on the disc.
TEST_F(UdfImage, LargeFilesSpanExtentsAndTooLargeIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Create(OBR_UDF_102, "BIG"));
  _UDF_TIMESTAMP stamp = Stamp();
  void* big = nullptr;
  ASSERT_EQ(obrAddUDFTreeNode(root_, 0, 0, nullptr, &stamp, "BIG", 0x80000000u / OBR_LB_SIZE, &big),
            0);
  void* huge = nullptr;
  const uint32_t tooMany = uint32_t(uint64_t(128) * 0x3FFFF800 / OBR_LB_SIZE);
  EXPECT_EQ(obrAddUDFTreeNode(root_, 0, 0, nullptr, &stamp, "HUGE", tooMany, &huge), 27);
  EXPECT_EQ(huge, nullptr);
  ASSERT_EQ(obrBuildImage(fileSystem_), 0);
  std::vector<uint8_t> entry(OBR_LB_SIZE);
  ASSERT_EQ(obrGetImageData(fileSystem_, kPartition + 3, entry.data()), 0);
  EXPECT_EQ(le::u32(entry.data() + 172), 24u);
  const uint32_t p = le::u32(entry.data() + 308 + 4);
  EXPECT_EQ(le::u32(entry.data() + 308), 0x3FFFF800u);
  EXPECT_EQ(le::u32(entry.data() + 316), 0x3FFFF800u);
  EXPECT_EQ(le::u32(entry.data() + 316 + 4), p + 0x7FFFF);
  EXPECT_EQ(le::u32(entry.data() + 324), 0x1000u);
  EXPECT_EQ(le::u32(entry.data() + 324 + 4), p + 0xFFFFE);
}

// Names that clash in one folder (by case in 8-bit names, by characters
// UDF cannot store, by a long name cut to its limit) reach the disc under
// distinct names, and 7-Zip extracts every file with its own content.
TEST_F(UdfImage, ClashingNamesExtractAsDistinctFiles) {
  VX_NEED_TOOLS("7zz");
  vxtest::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(Create(OBR_UDF_201, "CLASH"));
  _UDF_TIMESTAMP stamp = Stamp();
  const std::u16string cut(200, u'n');
  const std::u16string kept(124, u'n');
  struct Case {
    const char* narrow;
    std::u16string wide;
    std::u16string extracted;
  };
  const Case cases[] = {
      {"readme.txt", u"", u"README.TXT"},  {"README.TXT", u"", u"README__1.TXT"},
      {"a b.txt", u"", u"A_B.TXT"},        {"a+b.txt", u"", u"A_B__1.TXT"},
      {nullptr, u"x:y", u"x_y"},           {nullptr, u"x?y", u"x_y__1"},
      {nullptr, u"Mixed", u"Mixed"},       {nullptr, u"mIXED", u"mIXED"},
      {nullptr, cut.substr(0, 124), kept}, {nullptr, kept, kept + u"__1"},
  };
  int seed = 0;
  for (const Case& c : cases) {
    const std::string source = dir.path() + "/source" + std::to_string(seed);
    WriteFile(source, 100 + seed, seed);
    ++seed;
    void* node = nullptr;
    const int status =
        c.narrow ? obrAddUDFTreeNode(root_, 0, 0, source.c_str(), &stamp, c.narrow, 0, &node)
                 : obrAddUDFTreeNodeUnicode(root_, 0, 0, source.c_str(), &stamp, c.wide.c_str(), 0,
                                            &node);
    ASSERT_EQ(status, 0);
  }
  // A 16-bit name cut to 127 units that clashes has no room for an index.
  void* node = nullptr;
  const std::string spare = dir.path() + "/spare";
  WriteFile(spare, 1, 99);
  ASSERT_EQ(obrAddUDFTreeNodeUnicode(root_, 0, 0, spare.c_str(), &stamp, cut.c_str(), 0, &node), 0);
  EXPECT_EQ(obrAddUDFTreeNodeUnicode(root_, 0, 0, spare.c_str(), &stamp, cut.c_str(), 0, &node),
            OBR_STATUS_INVALID);

  ASSERT_EQ(obrBuildImage(fileSystem_), 0);
  const std::string path = dir.path() + "/clash.img";
  Save(ReadImage(fileSystem_), path);
  const std::string out = dir.path() + "/x";
  std::string log;
  ASSERT_EQ(
      vxtest::RunCommand(
          "7zz x -tudf -y -o" + vxtest::ShellQuote(out) + " " + vxtest::ShellQuote(path), &log),
      0)
      << log;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, std::size(cases) + 1);
  seed = 0;
  for (const Case& c : cases) {
    std::string utf8;
    for (const char16_t unit : c.extracted) utf8 += static_cast<char>(unit);
    const std::string source = dir.path() + "/source" + std::to_string(seed++);
    std::string extracted = out;
    extracted += '/';
    extracted += utf8;
    std::string command = "cmp " + vxtest::ShellQuote(source);
    command += " ";
    command += vxtest::ShellQuote(extracted);
    EXPECT_EQ(vxtest::RunCommand(command, &log), 0) << utf8 << ": " << log;
  }
}

}  // namespace

namespace {

std::vector<unsigned int> g_criticalCodes;
int RecordCritical(unsigned int code, void const*) {
  g_criticalCodes.push_back(code);
  return 0;
}

class UdfNodes : public ::testing::Test {
 protected:
  void SetUp() override { g_criticalCodes.clear(); }
  _UDF_TIMESTAMP stamp_ = Stamp();
  Cobr_UDFFileSystem fs_{OBR_UDF_150, "LABEL", &stamp_, RecordCritical, 1};
};

std::u16string NameOf(Cobr_UDFTreeNode* node) {
  char16_t name[256] = {};
  EXPECT_EQ(node->GetNodeName(name), 0);
  return name;
}

// The names a node keeps: 8-bit names upper-case d-characters, 16-bit
// names as given but for illegal characters, empty names six underscores,
// long names cut with the critical callback told.
TEST_F(UdfNodes, NamesFollowTheirRules) {
  struct Case {
    std::u16string wide;
    const char* narrow;
    std::u16string expected;
    bool reported;
  };
  const std::u16string longWide(200, u'x');
  const std::string longNarrow(300, 'y');
  const Case cases[] = {
      {u"", "readme.txt", u"README.TXT", false},
      {u"", "a b+c", u"A_B_C", false},
      {u"", "", u"______", false},
      {u"Naïve Café.txt", nullptr, u"Naïve Café.txt", false},
      {u"a:b", nullptr, u"a_b", false},
      {longWide, nullptr, std::u16string(127, u'x'), true},
      {u"", longNarrow.c_str(), std::u16string(254, u'Y'), true},
  };
  for (const Case& c : cases) {
    g_criticalCodes.clear();
    Cobr_UDFTreeNode* node = nullptr;
    const int status = c.narrow
                           ? fs_.CreateUDFTreeNode(1, 0, nullptr, &stamp_, c.narrow, &node)
                           : fs_.CreateUDFTreeNode(1, 0, nullptr, &stamp_, c.wide.c_str(), &node);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(NameOf(node) == c.expected) << (c.narrow ? c.narrow : "(16-bit)");
    EXPECT_EQ(g_criticalCodes,
              c.reported ? std::vector<unsigned int>{63} : std::vector<unsigned int>{});
    delete node;
  }
}

// A child whose name a sibling already carries is renamed; a 16-bit
// name of 5 units makes a 52-byte identifier.
TEST_F(UdfNodes, ClashingNamesAreRenamedAndIdentifierSizesFollowNames) {
  Cobr_UDFTreeNode* first = nullptr;
  Cobr_UDFTreeNode* second = nullptr;
  ASSERT_EQ(fs_.CreateUDFTreeNode(1, 0, nullptr, &stamp_, u"abcde", &first), 0);
  ASSERT_EQ(fs_.CreateUDFTreeNode(1, 0, nullptr, &stamp_, u"abcde", &second), 0);
  ASSERT_EQ(fs_.GetUDFRootNode()->AddChildNode(first), 0);
  ASSERT_EQ(fs_.GetUDFRootNode()->AddChildNode(second), 0);
  EXPECT_TRUE(NameOf(first) == u"abcde");
  EXPECT_TRUE(NameOf(second) == u"abcde__1");
  EXPECT_EQ(first->GetFileIdentifierDescriptorSizeInBytes(), 52u);
  uint8_t d[64] = {};
  EXPECT_EQ(first->FormatDstringOther(d), 11u);
  EXPECT_EQ(d[0], 16);
  EXPECT_EQ(be::u16(d + 1), u'a');
}

// The renamed form: the first free index of 1 to 999, right-aligned in
// three characters padded with '_', before the first '.' or at the end;
// a clashing name too long for the index is refused and left unlinked.
TEST_F(UdfNodes, RenamedFormsFollowTheIndexRule) {
  Cobr_UDFTreeNode* root = fs_.GetUDFRootNode();
  const auto add = [&](const std::u16string& name, Cobr_UDFTreeNode** node) {
    EXPECT_EQ(fs_.CreateUDFTreeNode(1, 0, nullptr, &stamp_, name.c_str(), node), 0);
    const int status = root->AddChildNode(*node);
    if (status) delete *node;
    return status;
  };
  std::vector<std::u16string> names;
  for (int i = 0; i <= 100; ++i) {
    Cobr_UDFTreeNode* node = nullptr;
    ASSERT_EQ(add(u"f.tar.gz", &node), 0);
    names.push_back(NameOf(node));
  }
  EXPECT_TRUE(names[0] == u"f.tar.gz");
  EXPECT_TRUE(names[1] == u"f__1.tar.gz");
  EXPECT_TRUE(names[7] == u"f__7.tar.gz");
  EXPECT_TRUE(names[42] == u"f_42.tar.gz");
  EXPECT_TRUE(names[100] == u"f100.tar.gz");

  // Names differing only in case stay apart; characters UDF cannot store
  // become '_' first and then clash.
  Cobr_UDFTreeNode* node = nullptr;
  ASSERT_EQ(add(u"F.TAR.GZ", &node), 0);
  EXPECT_TRUE(NameOf(node) == u"F.TAR.GZ");
  ASSERT_EQ(add(u"a:b", &node), 0);
  ASSERT_EQ(add(u"a?b", &node), 0);
  EXPECT_TRUE(NameOf(node) == u"a_b__1");

  const std::u16string longest(124, u'x');
  ASSERT_EQ(add(longest, &node), 0);
  ASSERT_EQ(add(longest, &node), 0);
  EXPECT_TRUE(NameOf(node) == longest + u"__1");
  const std::u16string tooLong(125, u'y');
  ASSERT_EQ(add(tooLong, &node), 0);
  EXPECT_EQ(fs_.CreateUDFTreeNode(1, 0, nullptr, &stamp_, tooLong.c_str(), &node), 0);
  EXPECT_EQ(root->AddChildNode(node), OBR_STATUS_INVALID);
  EXPECT_EQ(node->GetParent(), nullptr);
  delete node;

  // Renaming a linked child to a sibling's name renames it apart.
  Cobr_UDFTreeNode* narrow = nullptr;
  ASSERT_EQ(fs_.CreateUDFTreeNode(0, 0, new Cobr_ZeroFileReader(1, 0), &stamp_, "a b.txt", &narrow),
            0);
  ASSERT_EQ(root->AddChildNode(narrow), 0);
  Cobr_UDFTreeNode* other = nullptr;
  ASSERT_EQ(fs_.CreateUDFTreeNode(0, 0, new Cobr_ZeroFileReader(1, 0), &stamp_, "a+b.txt", &other),
            0);
  ASSERT_EQ(root->AddChildNode(other), 0);
  EXPECT_TRUE(NameOf(narrow) == u"A_B.TXT");
  EXPECT_TRUE(NameOf(other) == u"A_B__1.TXT");
  ASSERT_EQ(other->SetNodeName(u"other.txt"), 0);
  EXPECT_TRUE(NameOf(other) == u"OTHER.TXT");
  ASSERT_EQ(other->SetNodeName(u"a_b.txt"), 0);
  EXPECT_TRUE(NameOf(other) == u"A_B__1.TXT");
}

// The image identifier keeps 32 characters and tells the callback.
TEST_F(UdfNodes, LongImageIdentifierIsCutAndReported) {
  const std::string label(33, 'L');
  Cobr_UDFFileSystem fs(OBR_UDF_102, label.c_str(), &stamp_, RecordCritical, 1);
  EXPECT_EQ(g_criticalCodes, std::vector<unsigned int>{63});
  EXPECT_EQ(std::string(fs.GetImageId()), label.substr(0, 32));
  fs.PutVolumeIdentifier(nullptr);
  EXPECT_EQ(std::string(fs.GetVolumeIdentifier()), label.substr(0, 32));
}

// A record of an existing disc becomes a node; an identifier length past
// the record's room reads no further than the record.
TEST_F(UdfNodes, ImportedRecordsBecomeNodesWithinTheirRecord) {
  _OBR_ISO9660_DIRECTORY_ENTRY record{};
  record.date.yearsSince1900 = 105;
  record.identifierLength = 10;
  std::memcpy(record.identifier, "FILE.TXT;1", 10);
  Cobr_BaseTreeNode* node = nullptr;
  ASSERT_EQ(fs_.ImportDirectoryEntry(&record, 0, new Cobr_ZeroFileReader(10, 0), &node), 0);
  EXPECT_TRUE(NameOf(static_cast<Cobr_UDFTreeNode*>(node)) == u"FILE.TXT");
  delete node;

  EXPECT_EQ(fs_.ImportDirectoryEntry(&record, 0, nullptr, &node), OBR_STATUS_INVALID)
      << "a file needs its content";

  record.flags = 2;
  record.identifierLength = 255;
  std::memset(record.identifier, 'D', sizeof(record.identifier));
  ASSERT_EQ(fs_.ImportDirectoryEntry(&record, 0, nullptr, &node), 0);
  EXPECT_EQ(NameOf(static_cast<Cobr_UDFTreeNode*>(node)).size(), sizeof(record.identifier));
  delete node;
}

TEST(UdfTime, ConvertsToTheIsoDateOfItsSide) {
  EXPECT_EQ(OBR_ConvertTime(nullptr), nullptr);
  const _UDF_TIMESTAMP stamp = Stamp();
  const _OBR_ISO9660_DATE_TIME* date = OBR_ConvertTime(&stamp);
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->yearsSince1900, 124);
  EXPECT_EQ(date->month, 12);
  EXPECT_EQ(date->minute, 30);
  EXPECT_EQ(date->gmtOffset, 18);
}

}  // namespace

}  // namespace udfbuild_test
