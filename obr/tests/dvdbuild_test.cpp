// SPDX-License-Identifier: GPL-2.0-or-later
// DVD-Video images of a small VIDEO_TS tree built through the C functions
// alone: the ISO 9660 side read by isoinfo and the UDF side by a walk of
// its own structures must list the same files at the same blocks, 7-Zip
// must extract both sides equal to the tree, and the layout and the order
// players depend on are read from the image's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "obr/dvd/Cobr_DVDFileSystem.h"
#include "obr/image/Cobr_ZeroFileReader.h"
#include "obr/obr.h"
#include "obr/obrImage.h"
#include "obr/tests/imagetest_support.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/textpattern.h"

namespace fs = std::filesystem;

namespace {

using obrtest::Block;
using obrtest::ReadImage;
using obrtest::Save;
using obrtest::Stamp;
using obrtest::WriteFile;

// Lists every file of the UDF side as "path absolute-block size", found
// through the partition descriptor, the file set descriptor and the file
// identifiers, and recomputes every descriptor tag it passes: checksum,
// CRC and a serial number of 0. Exits 1 on the first bad tag.
constexpr const char* kUdfWalk = R"PY(#!/usr/bin/env python3
import binascii
import struct
import sys

BLOCK = 2048
data = open(sys.argv[1], "rb").read()


def check(at, where):
    ident, _, checksum, _, serial, crc, crc_len, _ = struct.unpack_from("<HHBBHHHI", data, at)
    tag = bytearray(data[at:at + 16])
    tag[4] = 0
    if sum(tag) % 256 != checksum:
        sys.exit("bad checksum of tag %d at %s" % (ident, where))
    if binascii.crc_hqx(data[at + 16:at + 16 + crc_len], 0) != crc:
        sys.exit("bad CRC of tag %d at %s" % (ident, where))
    if serial != 0:
        sys.exit("serial %d of tag %d at %s" % (serial, ident, where))
    return ident


start = None
for lba in list(range(32, 38)) + list(range(48, 54)) + [64, 65, 256]:
    if check(lba * BLOCK, "block %d" % lba) == 5:
        start = struct.unpack_from("<I", data, lba * BLOCK + 188)[0]
blocks = len(data) // BLOCK
for lba in range(blocks - 256, blocks):
    if check(lba * BLOCK, "block %d" % lba) != 2:
        sys.exit("no anchor at %d" % lba)
check(start * BLOCK, "file set")
if check((start + 1) * BLOCK, "file set terminator") != 8:
    sys.exit("no terminator behind the file set descriptor")
root = struct.unpack_from("<I", data, start * BLOCK + 404)[0]


def walk(entry, path):
    at = (start + entry) * BLOCK
    if check(at, path) != 261:
        sys.exit("no file entry for %s" % path)
    if struct.unpack_from("<H", data, at + 34)[0] != 0x0230:
        sys.exit("ICB flags of %s" % path)
    length = struct.unpack_from("<Q", data, at + 56)[0]
    ea = struct.unpack_from("<I", data, at + 168)[0]
    position = struct.unpack_from("<I", data, at + 176 + ea + 4)[0]
    if data[at + 27] != 4:
        print("%s %d %d" % (path, start + position, length))
        return
    area = (start + position) * BLOCK
    offset = 0
    while offset < length:
        check(area + offset, "%s + %d" % (path, offset))
        flags, name_length = data[area + offset + 18], data[area + offset + 19]
        child = struct.unpack_from("<I", data, area + offset + 24)[0]
        use = struct.unpack_from("<H", data, area + offset + 36)[0]
        name = data[area + offset + 38 + use:area + offset + 38 + use + name_length]
        if not flags & 8:
            text = name[1:].decode("latin-1" if name[0] == 8 else "utf-16-be")
            walk(child, path + "/" + text)
        offset += (38 + name_length + use + 3) // 4 * 4


walk(root, "")
)PY";

struct TitleFile {
  const char* name;
  size_t bytes;
};

// The files of VIDEO_TS in the order players read them: the video
// manager, then the title set, the first title set's backup last. Sizes
// that are no multiple of a block show the padding of each file.
const TitleFile kVideoFiles[] = {
    {"VIDEO_TS.IFO", 6000},  {"VIDEO_TS.VOB", 20480}, {"VIDEO_TS.BUP", 6000},
    {"VTS_01_0.IFO", 10000}, {"VTS_01_0.VOB", 4096},  {"VTS_01_1.VOB", 70000},
    {"VTS_01_2.VOB", 1},     {"VTS_01_0.BUP", 10000},
};

struct Placed {
  uint32_t lba = 0;
  uint64_t bytes = 0;
  bool operator==(const Placed& other) const { return lba == other.lba && bytes == other.bytes; }
};

// isoinfo -l: path of each file (version cut) to its extent and size.
std::map<std::string, Placed> IsoFiles(const std::string& listing) {
  std::map<std::string, Placed> files;
  const vxtest::TextPattern directory(R"(^Directory listing of (\S*)$)");
  const vxtest::TextPattern file(
      R"(^-\S*\s+\d+\s+\d+\s+\d+\s+(\d+)\s.*\[\s*(\d+)\s+\d+\]\s+(\S+);1\s*$)");
  std::istringstream in(listing);
  std::string line;
  std::string folder;
  vxtest::PatternGroups m;
  while (std::getline(in, line)) {
    if (directory.Matches(line, &m)) {
      folder = m[1];
    } else if (file.Matches(line, &m)) {
      files[folder + m[3]] = {uint32_t(std::stoul(m[2])), std::stoull(m[1])};
    }
  }
  return files;
}

std::map<std::string, Placed> UdfFiles(const std::string& listing) {
  std::map<std::string, Placed> files;
  std::istringstream in(listing);
  std::string path;
  Placed placed;
  while (in >> path >> placed.lba >> placed.bytes) files[path] = placed;
  return files;
}

class DvdImage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(obrInit(16, 0, nullptr), 0);
    _UDF_TIMESTAMP stamp = Stamp();
    int context = 0;
    ASSERT_EQ(obrCreateDVDFileSystem(&context, OBR_UDF_102, "VX_DVD_TEST", &stamp, &fileSystem_),
              0);
    ASSERT_EQ(obrGetFileSystemRootNode(fileSystem_, &root_), 0);
  }
  void TearDown() override {
    if (fileSystem_) obrDestroyFileSystem(&fileSystem_);
    obrDone();
  }
  void* Add(void* parent, const char* name, const std::string& path = "", uint32_t blocks = 0) {
    _UDF_TIMESTAMP stamp = Stamp();
    void* node = nullptr;
    const bool directory = path.empty() && blocks == 0;
    EXPECT_EQ(obrAddUDFTreeNode(parent, directory ? 1 : 0, 0, path.empty() ? nullptr : path.c_str(),
                                &stamp, name, blocks, &node),
              0)
        << name;
    return node;
  }
  // Children stand newest first, so the tree is added back to front to
  // stand in the order players read it.
  void AddVideoTree(const std::string& tree) {
    fs::create_directories(tree + "/VIDEO_TS");
    fs::create_directories(tree + "/AUDIO_TS");
    Add(root_, "AUDIO_TS");
    void* video = Add(root_, "VIDEO_TS");
    unsigned seed = 1;
    for (const TitleFile& f : kVideoFiles) WriteFile(tree + "/VIDEO_TS/" + f.name, f.bytes, seed++);
    for (size_t i = std::size(kVideoFiles); i-- > 0;)
      Add(video, kVideoFiles[i].name, tree + "/VIDEO_TS/" + kVideoFiles[i].name);
  }
  void* fileSystem_ = nullptr;
  void* root_ = nullptr;
};

// Both volumes list the same files at the same blocks and sizes, both
// extract equal to the tree, udfinfo and isovfy accept the image, every
// UDF tag recomputes, and a second build gives the same bytes.
TEST_F(DvdImage, BothVolumesListTheSameFilesAtTheSameBlocks) {
  VX_NEED_TOOLS("isoinfo", "isovfy", "udfinfo", "7zz", "diff", "python3");
  vxtest::TempDir dir;
  const std::string tree = dir.path() + "/tree";
  ASSERT_NO_FATAL_FAILURE(AddVideoTree(tree));
  ASSERT_EQ(obrBuildImage(fileSystem_), 0);
  const std::vector<uint8_t> image = ReadImage(fileSystem_);
  ASSERT_EQ(obrBuildImage(fileSystem_), 0);
  EXPECT_TRUE(ReadImage(fileSystem_) == image) << "a second build differs";
  const std::string path = dir.path() + "/dvd.iso";
  Save(image, path);
  const std::string quoted = vxtest::ShellQuote(path);

  std::string listing;
  ASSERT_EQ(vxtest::RunCommand("isoinfo -l -i " + quoted, &listing), 0) << listing;
  const std::map<std::string, Placed> iso = IsoFiles(listing);
  const std::string walker = dir.path() + "/walk.py";
  std::ofstream(walker) << kUdfWalk;
  std::string walked;
  ASSERT_EQ(vxtest::RunCommand("python3 " + vxtest::ShellQuote(walker) + " " + quoted, &walked), 0)
      << walked;
  const std::map<std::string, Placed> udf = UdfFiles(walked);
  EXPECT_EQ(iso.size(), std::size(kVideoFiles)) << listing;
  EXPECT_TRUE(iso == udf) << listing << "\n" << walked;

  // Every file in the order players read it, each starting on the block
  // after the previous one's last.
  uint32_t next = 0;
  for (const TitleFile& f : kVideoFiles) {
    const Placed placed = udf.at(std::string("/VIDEO_TS/") + f.name);
    EXPECT_EQ(placed.bytes, f.bytes) << f.name;
    if (next) {
      EXPECT_EQ(placed.lba, next) << f.name;
    }
    next = placed.lba + uint32_t((f.bytes + OBR_LB_SIZE - 1) / OBR_LB_SIZE);
  }
  EXPECT_EQ(next, image.size() / OBR_LB_SIZE - 256) << "the tail follows the last file";

  std::string log;
  // isovfy reads every record's system use bytes as SUSP entries: the
  // six zero bytes a DVD-Video record carries draw remarks, and nothing
  // else may.
  vxtest::RunCommand("isovfy " + quoted, &log);
  std::istringstream remarks(log);
  std::string line;
  while (std::getline(remarks, line)) {
    if (line.find("**") == std::string::npos) continue;
    EXPECT_NE(line.find("RRlen=6 [**BAD SUSP 0 0]"), std::string::npos) << line;
  }
  ASSERT_EQ(vxtest::RunCommand("udfinfo " + quoted, &log), 0) << log;
  EXPECT_EQ(log.find("arning"), std::string::npos) << log;
  EXPECT_NE(log.find("label=VX_DVD_TEST"), std::string::npos) << log;
  for (const char* line : {"udfrev=1.02\n", "numfiles=8\n", "numdirs=3\n", "integrity=closed\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  for (const char* type : {"udf", "iso"}) {
    const std::string out = dir.path() + "/x-" + type;
    ASSERT_EQ(vxtest::RunCommand(std::string("7zz x -t") + type + " -y -o" +
                                     vxtest::ShellQuote(out) + " " + quoted,
                                 &log),
              0)
        << log;
    EXPECT_EQ(vxtest::RunCommand(
                  "diff -r " + vxtest::ShellQuote(tree) + " " + vxtest::ShellQuote(out), &log),
              0)
        << type << ": " << log;
  }
}

// The bridge layout read from the blocks: ISO 9660 descriptors at 16 and
// 17, UDF recognition at 18 to 20 and descriptors from 32, the partition
// S behind the path tables and directory extents, ending before the tail.
TEST_F(DvdImage, LayoutPutsTheIsoVolumeInFrontOfThePartition) {
  vxtest::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(AddVideoTree(dir.path() + "/tree"));
  ASSERT_EQ(obrPutISO9660Labels(fileSystem_, nullptr, nullptr, "VX PUBLISHER", nullptr, "VX APP",
                                nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(obrBuildImage(fileSystem_), 0);
  const std::vector<uint8_t> image = ReadImage(fileSystem_);
  const auto blocks = uint32_t(image.size() / OBR_LB_SIZE);
  const uint8_t* pvd = Block(image, 16);
  EXPECT_EQ(std::memcmp(pvd, "\1CD001\1", 7), 0);
  EXPECT_EQ(std::memcmp(Block(image, 17), "\377CD001\1", 7), 0);
  EXPECT_EQ(std::memcmp(pvd + 40, "VX_DVD_TEST ", 12), 0) << "the label on both sides";
  EXPECT_EQ(le::u32(pvd + 80), blocks) << "volume space size";
  EXPECT_EQ(std::memcmp(pvd + 318, "VX PUBLISHER ", 13), 0) << "labels reach the ISO 9660 side";
  EXPECT_EQ(std::memcmp(pvd + 574, "VX APP ", 7), 0);
  EXPECT_EQ(std::memcmp(Block(image, 18), "\0BEA01\1", 7), 0);
  EXPECT_EQ(std::memcmp(Block(image, 19), "\0NSR02\1", 7), 0);
  EXPECT_EQ(std::memcmp(Block(image, 20), "\0TEA01\1", 7), 0);
  EXPECT_EQ(le::u16(Block(image, 32)), 1);
  EXPECT_EQ(le::u16(Block(image, 256)), 2);

  const uint32_t tableBytes = le::u32(pvd + 132);
  const uint32_t tableBlocks = (tableBytes + OBR_LB_SIZE - 1) / OBR_LB_SIZE;
  EXPECT_EQ(le::u32(pvd + 140), 257u) << "L path table";
  EXPECT_EQ(be::u32(pvd + 148), 257u + tableBlocks) << "M path table";
  // Three directories of one block each: root, VIDEO_TS, AUDIO_TS.
  const uint32_t start = 257 + 2 * tableBlocks + 3;
  const uint8_t* partition = Block(image, 34);
  ASSERT_EQ(le::u16(partition), 5);
  EXPECT_EQ(le::u32(partition + 188), start);
  EXPECT_EQ(le::u32(partition + 192), blocks - start - 256);
  EXPECT_EQ(partition[24], 2) << "partition contents flags";
  EXPECT_EQ(le::u32(Block(image, 64) + 84), blocks - start - 256) << "integrity size table";

  EXPECT_EQ(le::u16(Block(image, start)), 256);
  EXPECT_EQ(le::u16(Block(image, start + 1)), 8);
  EXPECT_EQ(le::u32(Block(image, start) + 404), 2u) << "root ICB";
  EXPECT_EQ(le::u16(Block(image, start + 2)), 261);
  EXPECT_EQ(le::u16(Block(image, start + 2) + 34), 0x0230);
  // The root extent: "." and ".." then VIDEO_TS before AUDIO_TS, every
  // record six bytes longer than its identifier needs.
  const uint8_t* rootExtent = Block(image, le::u32(pvd + 156 + 2));
  EXPECT_EQ(rootExtent[0], 34 + 6);
  const uint8_t* first = rootExtent + 2 * (34 + 6);
  EXPECT_EQ(first[32], 8);
  EXPECT_EQ(std::memcmp(first + 33, "VIDEO_TS", 8), 0);
  EXPECT_EQ(first[0], 33 + 8 + 1 + 6);
  EXPECT_EQ(std::memcmp(first + first[0] + 33, "AUDIO_TS", 8), 0);
}

// A DVD-Video image takes no 16-bit names and no El Torito entry, and
// changes nothing when it refuses them; names reach both sides.
TEST_F(DvdImage, RefusalsChangeNothingAndNamesReachBothSides) {
  _UDF_TIMESTAMP stamp = Stamp();
  void* node = nullptr;
  EXPECT_EQ(obrAddUDFTreeNodeUnicode(root_, 0, 0, nullptr, &stamp, u"x.vob", 1, &node), 17);
  EXPECT_EQ(obrAddUDFTreeNodeUnicode(root_, 1, 0, nullptr, &stamp, u"dir", 0, &node), 17);
  auto* image = static_cast<Cobr_DVDFileSystem*>(obri_MangleHandle(fileSystem_));
  _OBR_ISO9660_DIRECTORY_ENTRY joliet{};
  joliet.identifierLength = 4;
  std::memcpy(joliet.identifier, "\0A\0B", 4);
  Cobr_BaseTreeNode* imported = nullptr;
  EXPECT_EQ(image->ImportDirectoryEntry(&joliet, 1, new Cobr_ZeroFileReader(10, 0), &imported), 17);
  EXPECT_EQ(imported, nullptr);
  int isDirectory = 0;
  void* kid = nullptr;
  ASSERT_EQ(obrGetFirstKid(root_, &isDirectory, &kid), 0);
  EXPECT_EQ(kid, nullptr);

  void* ifo = Add(root_, "video_ts.ifo", "", 1);
  ASSERT_NE(ifo, nullptr);
  EXPECT_EQ(obrAddISO9660BootImageFile(fileSystem_, 1, 1, 0, 0, 4, ifo), 9);
  char16_t name[256] = {};
  ASSERT_EQ(obrGetTreeNodeName(ifo, name), 0);
  EXPECT_TRUE(std::u16string(name) == u"VIDEO_TS.IFO");
  auto* dvd = static_cast<Cobr_DVDTreeNode*>(obri_MangleHandle(ifo));
  const auto isoName = [&] {
    const Cobr_ISO9660TreeNode* mirror = dvd->GetMirror();
    return std::string(reinterpret_cast<const char*>(mirror->GetFileIdentifier()),
                       mirror->GetIdentifierLength());
  };
  EXPECT_EQ(isoName(), "VIDEO_TS.IFO;1");
  ASSERT_EQ(obrSetTreeNodeName(ifo, u"vts_01_0.ifo"), 0);
  ASSERT_EQ(obrGetTreeNodeName(ifo, name), 0);
  EXPECT_TRUE(std::u16string(name) == u"VTS_01_0.IFO");
  EXPECT_EQ(isoName(), "VTS_01_0.IFO;1");

  // A second file of that name is renamed on both sides.
  void* clash = Add(root_, "vts_01_0.ifo", "", 1);
  ASSERT_NE(clash, nullptr);
  ASSERT_EQ(obrGetTreeNodeName(clash, name), 0);
  EXPECT_TRUE(std::u16string(name) == u"VTS_01_0__1.IFO");
  dvd = static_cast<Cobr_DVDTreeNode*>(obri_MangleHandle(clash));
  EXPECT_EQ(isoName(), "VTS_01_0__1.IFO;1");
  ASSERT_EQ(obrBuildImage(fileSystem_), 0);
  int blocks = 0;
  ASSERT_EQ(obrGetImageSizeInLBs(fileSystem_, &blocks), 0);
  std::vector<uint8_t> pvd(OBR_LB_SIZE);
  ASSERT_EQ(obrGetImageData(fileSystem_, 16, pvd.data()), 0);
  EXPECT_EQ(pvd[0], 1) << "no boot record went in front of the primary descriptor";
  std::vector<uint8_t> next(OBR_LB_SIZE);
  ASSERT_EQ(obrGetImageData(fileSystem_, 17, next.data()), 0);
  EXPECT_EQ(next[0], 255);
}

// The DVD-Video order, applied one child at a time as each is added:
// folders first with VIDEO_TS leading, then files by stem and extension
// rank, the first title set's backup last; the ISO 9660 side follows.
TEST(DvdOrder, KeepChildrenSortedPutsEachNewChildInItsPlace) {
  _UDF_TIMESTAMP stamp = Stamp();
  Cobr_DVDFileSystem fs(OBR_UDF_102, "ORDER", &stamp, nullptr);
  ASSERT_EQ(fs.GetInitStatus(), 0);
  auto* root = static_cast<Cobr_DVDTreeNode*>(fs.GetUDFRootNode());
  const struct {
    const char* name;
    int directory;
  } added[] = {
      {"VTS_01_0.BUP", 0}, {"VTS_02_1.VOB", 0}, {"AUDIO_TS", 1},     {"VIDEO_TS.BUP", 0},
      {"VTS_01_1.VOB", 0}, {"VTS_02_0.BUP", 0}, {"VIDEO_TS.VOB", 0}, {"VIDEO_TS", 1},
      {"VTS_01_0.IFO", 0}, {"JACKET_P", 1},     {"VIDEO_TS.IFO", 0}, {"VTS_01_0.VOB", 0},
      {"README", 0},       {"VTS_01_0.XYZ", 0},
  };
  for (const auto& a : added) {
    Cobr_UDFTreeNode* node = nullptr;
    ASSERT_EQ(
        fs.CreateUDFTreeNode(a.directory, 0, a.directory ? nullptr : new Cobr_ZeroFileReader(1, 0),
                             &stamp, a.name, &node),
        0);
    ASSERT_EQ(root->AddChildNode(node), 0);
    root->KeepChildrenSorted();
  }
  const std::vector<std::string> expected = {
      "VIDEO_TS",     "AUDIO_TS",     "JACKET_P",     "README",       "VIDEO_TS.IFO",
      "VIDEO_TS.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_0.XYZ",
      "VTS_01_1.VOB", "VTS_02_0.BUP", "VTS_02_1.VOB", "VTS_01_0.BUP"};
  std::vector<std::string> udf;
  for (Cobr_BaseTreeNode* kid = root->GetKids(); kid; kid = kid->GetNextSibling())
    udf.push_back(static_cast<Cobr_UDFTreeNode*>(kid)->GetNarrowName());
  EXPECT_EQ(udf, expected);
  std::vector<std::string> iso;
  for (Cobr_CommonTreeNode* kid = root->GetMirror()->GetKids(); kid; kid = kid->GetNextSibling()) {
    std::string id(reinterpret_cast<const char*>(kid->GetFileIdentifier()),
                   kid->GetIdentifierLength());
    iso.push_back(id.substr(0, id.find(';')));
  }
  EXPECT_EQ(iso, expected);
}

TEST(DvdOrder, ExtensionsRankAsPlayersReadThem) {
  const struct {
    const char* extension;
    int rank;
  } cases[] = {{"IFO", 1}, {"INF", 2},       {"VOB", 3}, {"AOB", 4},
               {"BUP", 5}, {"XYZ", 'X' + 6}, {"", 6},    {"ifo", 'i' + 6}};
  for (const auto& c : cases)
    EXPECT_EQ(Cobr_DVDTreeNode::GetExtensionIndex(c.extension), c.rank) << c.extension;
}

}  // namespace
