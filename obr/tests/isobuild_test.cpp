// SPDX-License-Identifier: GPL-2.0-or-later
// The image builders' own rules: names, tree links, content readers, the
// layout of descriptors, extents, path tables and file data, El Torito
// entries, Rock Ridge records and the C functions' checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "obr/image/Cobr_FileReader.h"
#include "obr/image/Cobr_VirtualFileReader.h"
#include "obr/image/Cobr_ZeroFileReader.h"
#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/joliet/Cobr_JolietFileSystem.h"
#include "obr/obr.h"
#include "obr/obrImage.h"
#include "obr/rockridge/Cobr_RockRidgeFileSystem.h"
#include "prim/byteorder.h"
#include "testsupport/tempdir.h"

namespace {

// 14 December 2024, 23:30:00, with the year counted from 1900. Nodes and file systems are all
// given this one date.
const _OBR_ISO9660_DATE_TIME kDate = {124, 12, 14, 23, 30, 0, 0};

// The codes reported to Critical, in order. The builders take a plain function pointer, which
// cannot carry state of its own, so the list is global; SetUp empties it, and so does a test that
// needs a fresh start midway.
std::vector<unsigned> g_Callbacks;
// Answering 0 lets the operation go on: a 3 GiB file is reported with code 27 and its node is
// still created.
int Critical(unsigned int code, void const*) {
  g_Callbacks.push_back(code);
  return 0;
}

// Widens char by char, so it suits ASCII text only. Narrow goes the other way, keeps the low byte
// of each unit and stops at the first zero.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out += static_cast<char>(*s);
  return out;
}

// Every test starts with an initialised library and an empty list of callback codes. The helpers
// work on the classes directly, below the C functions, and are static because they need nothing
// but the file system they are given.
class IsoBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Callbacks.clear();
    ASSERT_EQ(obrInit(16, 0, nullptr), 0);
  }
  void TearDown() override { obrDone(); }

  // A file node of `bytes` zeros under `parent`.
  static Cobr_ISO9660TreeNode* AddFile(Cobr_ISO9660FileSystem& fs, Cobr_BaseTreeNode* parent,
                                       const char* name, uint32_t bytes) {
    // Creating a node does not link it; that is the job of AddChildNode. EXPECT is used since
    // ASSERT can only stand in functions that return void.
    Cobr_ISO9660TreeNode* node = nullptr;
    EXPECT_EQ(fs.CreateISO9660TreeNode(0, 0, new Cobr_ZeroFileReader(bytes, 0), &kDate, name, &node,
                                       0, 0),
              0);
    EXPECT_EQ(parent->AddChildNode(node), 0);
    return node;
  }
  static Cobr_ISO9660TreeNode* AddDirectory(Cobr_ISO9660FileSystem& fs, Cobr_BaseTreeNode* parent,
                                            const char* name) {
    Cobr_ISO9660TreeNode* node = nullptr;
    // A directory takes no reader; one that comes with data is refused.
    EXPECT_EQ(fs.CreateISO9660TreeNode(1, 0, nullptr, &kDate, name, &node, 0, 0), 0);
    EXPECT_EQ(parent->AddChildNode(node), 0);
    return node;
  }
  static std::vector<uint8_t> Block(Cobr_BaseFileSystem& fs, uint32_t lba) {
    // The filler 0xEE makes bytes that GetData leaves unwritten stand out from real zeros.
    std::vector<uint8_t> block(OBR_LB_SIZE, 0xEE);
    EXPECT_EQ(fs.GetData(lba, block.data(), nullptr), 0) << lba;
    return block;
  }
  static void Build(Cobr_BaseFileSystem& fs) {
    // Precalculate comes before Prepare, and the pair is run again after the tree or the first
    // address has changed, because locations and sizes read later are those of the last run.
    // Callers wrap this in ASSERT_NO_FATAL_FAILURE, as a failed ASSERT only leaves this helper.
    ASSERT_EQ(fs.Precalculate(), 0);
    ASSERT_EQ(fs.Prepare(), 0);
  }
};

// One name given to TruncateName at interchange level 1 or 2, and the identifier it must become.
struct NameCase {
  int level;
  int isDirectory;
  std::string name;
  std::string identifier;
};

TEST_F(IsoBuilder, NamesAreCutByTheInterchangeLevel) {
  const std::string forty(40, 'x');
  const std::string fortyUpper(40, 'X');
  // In files the last part is kept as an extension of three characters: "Read Me.text" becomes
  // READ_ME.TEX;1. Directory names lose their dots before the cut, so "my.folder.name" is first
  // MYFOLDERNAME and then MYFOLDER. An empty name turns into six underscores, and only files get
  // ";1".
  const std::vector<NameCase> cases = {
      {1, 0, "Read Me.text", "READ_ME.TEX;1"},
      {1, 1, "my.folder.name", "MYFOLDER"},
      {1, 0, "longfilename", "LONGFILE;1"},
      {2, 0, forty.substr(0, 35) + ".html", fortyUpper.substr(0, 24) + ".HTM;1"},
      {2, 1, forty, fortyUpper.substr(0, 30)},
      {2, 1, "abcde." + forty.substr(0, 34), "ABCDE" + fortyUpper.substr(0, 28)},
      {1, 0, "", "______;1"},
      {1, 1, "", "______"},
      {1, 0, "a.txt", "A.TXT;1"},
      {2, 0, "naïve café.txt", "NA__VE_CAF__.TXT;1"},
  };
  for (const NameCase& c : cases) {
    // The first argument is 0 for level 1 and 1 for level 2.
    Cobr_ISO9660FileSystem fs(c.level == 2, &kDate, 1, nullptr);
    char out[64] = {};
    ASSERT_NE(fs.TruncateName(out, c.isDirectory, c.name.c_str()), nullptr);
    EXPECT_EQ(std::string(out), c.identifier) << c.level << " " << c.name;
  }
}

TEST_F(IsoBuilder, CharacterRules) {
  char d[128] = {};
  // The result is the number of characters copied: 13 for "read me-1.txt". The space and the
  // hyphen become underscores, while the dot stays.
  EXPECT_EQ(Cobr_BaseTreeNode::CopyDCharacters(d, Wide("read me-1.txt").c_str()), 13);
  EXPECT_STREQ(d, "READ_ME_1.TXT");
  // At most 63 characters are copied, whatever the length of the source.
  EXPECT_EQ(Cobr_BaseTreeNode::CopyDCharacters(d, Wide(std::string(100, 'b')).c_str()), 63);
  EXPECT_EQ(std::string(d), std::string(63, 'B'));
  std::u16string c = u"a:b?c\u00e9";
  // Works in place. The colon and the question mark are replaced, the non-ASCII letter is left
  // alone.
  Cobr_BaseFileSystem::CheckCCharacters(c.data());
  EXPECT_EQ(c, u"a_b_c\u00e9");
}

TEST_F(IsoBuilder, ChildrenStandNewestFirstAndLinksAreChecked) {
  Cobr_ISO9660FileSystem fs(0, &kDate, 1, nullptr);
  // A second owner, needed to show that nodes of different file systems cannot be linked.
  Cobr_ISO9660FileSystem other(0, &kDate, 1, nullptr);
  Cobr_BaseTreeNode* root = fs.GetRootNode();
  Cobr_ISO9660TreeNode* a = AddDirectory(fs, root, "A");
  AddDirectory(fs, root, "B");
  Cobr_ISO9660TreeNode* c = AddDirectory(fs, root, "C");
  std::string order;
  // A new child is put at the head of the list, so A, B, C read back as C, B, A. The order of the
  // file data depends on this; the directory records are sorted separately.
  for (Cobr_BaseTreeNode* n = root->GetKids(); n; n = n->GetNextSibling()) {
    char16_t name[64] = {};
    ASSERT_EQ(n->GetNodeName(name), 0);
    order += Narrow(name);
  }
  EXPECT_EQ(order, "CBA");
  EXPECT_EQ(a->AddChildNode(c), OBR_STATUS_INVALID);                    // already a child elsewhere
  EXPECT_EQ(a->AddChildNode(other.GetRootNode()), OBR_STATUS_INVALID);  // another owner
  EXPECT_EQ(a->RemoveChildNode(c), OBR_STATUS_INVALID);                 // not its child
  // A directory put below its own descendant would make a loop.
  Cobr_ISO9660TreeNode* loose = nullptr;
  // Created but not yet linked, so the next call may put it below A.
  ASSERT_EQ(fs.CreateISO9660TreeNode(1, 0, nullptr, &kDate, "L", &loose, 0, 0), 0);
  ASSERT_EQ(a->AddChildNode(loose), 0);
  // The chain is now root, A, L. The check therefore has to look at all ancestors, and a node
  // cannot be its own child either.
  EXPECT_EQ(loose->AddChildNode(root), OBR_STATUS_INVALID);
  EXPECT_EQ(loose->AddChildNode(loose), OBR_STATUS_INVALID);
  // The refused call must leave no trace: the root still has no parent.
  EXPECT_EQ(root->GetParent(), nullptr);

  Cobr_ZeroFileReader* reader = new Cobr_ZeroFileReader(1, 0);
  // A constructor has no return value, so the result is kept in GetInitStatus. A file must have a
  // reader and a directory must not; both wrong pairs are tried here.
  Cobr_ISO9660TreeNode noData(&fs, 0, 0, nullptr, &kDate, "F;1", 0, 0);
  EXPECT_EQ(noData.GetInitStatus(), OBR_STATUS_INVALID);
  Cobr_ISO9660TreeNode directoryWithData(&fs, 1, 0, reader, &kDate, "D", 0, 0);
  EXPECT_EQ(directoryWithData.GetInitStatus(), OBR_STATUS_INVALID);
}

TEST_F(IsoBuilder, IdentifiersSortPaddedWithSpaces) {
  Cobr_ISO9660FileSystem fs(0, &kDate, 1, nullptr);
  Cobr_ISO9660TreeNode* atxt = AddFile(fs, fs.GetRootNode(), "a.txt", 1);
  Cobr_ISO9660TreeNode* ab = AddFile(fs, fs.GetRootNode(), "AB", 1);
  Cobr_ISO9660TreeNode* a = AddFile(fs, fs.GetRootNode(), "A", 1);
  // In upper case this equals the identifier of "a.txt", so the newcomer is renamed and the
  // earlier node keeps its name.
  Cobr_ISO9660TreeNode* twin = AddFile(fs, fs.GetRootNode(), "A.TXT", 1);
  // "A.TXT" stands before "AB" because the shorter name counts as "A" and a space, and a space is
  // lower than B. "A" stands before "A.TXT" because its missing extension counts as spaces.
  EXPECT_EQ(atxt->IsLessThen(ab), 1);
  EXPECT_EQ(a->IsLessThen(atxt), 1);
  EXPECT_EQ(atxt->IsLessThen(a), 0);
  char16_t name[64] = {};
  ASSERT_EQ(twin->GetNodeName(name), 0);
  EXPECT_EQ(Narrow(name), "A__1.TXT");  // siblings never share an identifier
  ASSERT_EQ(atxt->GetNodeName(name), 0);
  EXPECT_EQ(Narrow(name), "A.TXT");
}

TEST_F(IsoBuilder, FileReaderBlocksAndBounds) {
  vxtest::TempDir dir;
  const std::string path = dir / "f";
  {
    std::ofstream out(path, std::ios::binary);
    // The values run from 1 to 200 and never hit 0, so the zero padding behind the content can be
    // told from the content.
    for (int i = 0; i < 5000; ++i) out.put(static_cast<char>(i % 200 + 1));
  }
  Cobr_FileReader reader(path.c_str());
  ASSERT_EQ(reader.GetInitStatus(), 0);
  // 5000 bytes are two blocks of 2048 and 904 bytes in a third.
  EXPECT_EQ(reader.GetSizeInLBs(), 3u);
  // Starts at 9 to prove that the call writes the high half even when it is 0.
  uint32_t high = 9;
  EXPECT_EQ(reader.GetSizeInUCHARs(&high), 5000u);
  EXPECT_EQ(high, 0u);
  std::vector<uint8_t> block(OBR_LB_SIZE, 0xEE);
  _OBR_FILESYSTEM_CURRENT_DATA_INFO info{};
  ASSERT_EQ(reader.GetData(2, block.data(), &info), 0);
  // The last byte, number 4999, lies at 2 * 2048 + 903 and has the value 200. The 1144 bytes
  // behind it must be zeros, not the 0xEE filler.
  EXPECT_EQ(block[903], static_cast<uint8_t>(4999 % 200 + 1));
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 904, block.end()), std::vector<uint8_t>(1144, 0));
  EXPECT_STREQ(info.text, path.c_str());
  ASSERT_EQ(reader.GetData(0, block.data(), nullptr), 0);  // reopens after the last block
  EXPECT_EQ(block[0], 1);
  // Valid blocks are 0 to 2. The null buffer in the next check comes with a valid block number, so
  // its different status is due to the buffer alone.
  EXPECT_EQ(reader.GetData(3, block.data(), nullptr), OBR_STATUS_INVALID);
  EXPECT_EQ(reader.GetData(1, nullptr, nullptr), OBR_STATUS_BAD_BUFFER);

  // A file gone after construction fails at the next open; the note of
  // the source is filled all the same.
  const std::string gone = dir / "gone";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // reader looks at it.
  std::ofstream(gone) << "data";
  Cobr_FileReader goneReader(gone.c_str());
  ASSERT_EQ(goneReader.GetInitStatus(), 0);
  ASSERT_EQ(std::remove(gone.c_str()), 0);
  _OBR_FILESYSTEM_CURRENT_DATA_INFO goneInfo{};
  // Failures of the operating system come back as plain errno values, not as one of the library's
  // own status codes.
  EXPECT_EQ(goneReader.GetData(0, block.data(), &goneInfo), ENOENT);
  EXPECT_STREQ(goneInfo.text, gone.c_str());

  // An empty file has no blocks at all, so even block 0 is out of range.
  std::ofstream(dir / "empty").close();
  Cobr_FileReader empty((dir / "empty").c_str());
  EXPECT_EQ(empty.GetSizeInLBs(), 0u);
  EXPECT_EQ(empty.GetData(0, block.data(), nullptr), OBR_STATUS_INVALID);

  const std::string longest(1023, 'p');
  // 1023 characters pass the length check. No such file exists, so the construction may still
  // fail, but with another status; one character more is refused as invalid.
  EXPECT_NE(Cobr_FileReader(longest.c_str()).GetInitStatus(), OBR_STATUS_INVALID);
  EXPECT_EQ(Cobr_FileReader((longest + "p").c_str()).GetInitStatus(), OBR_STATUS_INVALID);
  EXPECT_EQ(Cobr_FileReader(static_cast<const char*>(nullptr)).GetInitStatus(), OBR_STATUS_INVALID);

  Cobr_ZeroFileReader one(1, 0);
  EXPECT_EQ(one.GetSizeInLBs(), 1u);
  // Block 7 of a one-byte file still gives zeros: this reader does not check the block number
  // against its size.
  ASSERT_EQ(one.GetData(7, block.data(), &info), 0);
  EXPECT_EQ(block, std::vector<uint8_t>(OBR_LB_SIZE, 0));
  EXPECT_STREQ(info.text, "Virtual file");
  // The second argument is the high half of the size: 2^32 + 1 bytes are 2097152 full blocks and
  // one begun.
  EXPECT_EQ(Cobr_ZeroFileReader(1, 1).GetSizeInLBs(), 2097153u);
  // Rounding up must not be done in 32 bits: 0xFFFFFFFF + 2047 would wrap to 2046 and give no
  // blocks at all.
  EXPECT_EQ(Cobr_ZeroFileReader(0xFFFFFFFFu, 0).GetSizeInLBs(), 2097152u);

  // Passes calls on to the reader it wraps, so the empty file's status comes through unchanged.
  Cobr_VirtualFileReader forward(&empty);
  EXPECT_EQ(forward.GetData(0, block.data(), nullptr), OBR_STATUS_INVALID);
  EXPECT_EQ(Cobr_VirtualFileReader(nullptr).GetInitStatus(), OBR_STATUS_INVALID);
}

// An image of files only: system area, descriptors, one root extent,
// path tables of one 10-byte entry each, then the data.
TEST_F(IsoBuilder, LayoutOfAnImageOfFiles) {
  Cobr_ISO9660FileSystem fs(0, &kDate, 1, nullptr);
  Cobr_ISO9660TreeNode* file = AddFile(fs, fs.GetRootNode(), "f.bin", 4096);
  ASSERT_NO_FATAL_FAILURE(Build(fs));
  // The first 16 blocks are the system area, so the primary descriptor is block 16.
  const std::vector<uint8_t> pvd = Block(fs, 16);
  EXPECT_EQ(pvd[0], 1);
  EXPECT_EQ(std::string(pvd.begin() + 1, pvd.begin() + 6), "CD001");
  // A volume that was given no name is called NEW, padded with spaces to the 32 characters of the
  // field.
  EXPECT_EQ(std::string(pvd.begin() + 40, pvd.begin() + 72), "NEW" + std::string(29, ' '));
  // A date that is not set is sixteen digits '0' and a zero byte for the time zone.
  EXPECT_EQ(std::string(pvd.begin() + 847, pvd.begin() + 864), std::string(16, '0') + '\0');
  // Numbers in the descriptor stand twice, little-endian first and big-endian right behind, and
  // the two must agree.
  EXPECT_EQ(le::u32(pvd.data() + 80), fs.GetSizeInLBs());
  EXPECT_EQ(be::u32(pvd.data() + 84), fs.GetSizeInLBs());
  // One entry: 8 fixed bytes, the one-byte identifier of the root and a byte to make the length
  // even.
  EXPECT_EQ(le::u32(pvd.data() + 132), 10u);  // path table bytes
  EXPECT_EQ(le::u32(pvd.data() + 140), 19u);  // L table after the root extent
  EXPECT_EQ(be::u32(pvd.data() + 148), 20u);
  // The root's directory record is embedded at byte 156, and its extent address is 2 bytes into
  // it.
  EXPECT_EQ(le::u32(pvd.data() + 156 + 2), 18u);  // root extent
  EXPECT_EQ(pvd[156], 34);
  EXPECT_EQ(Block(fs, 17)[0], 255);  // terminator
  const std::vector<uint8_t> l = Block(fs, 19);
  // Identifier length 1, no extended attributes, extent 18 as four bytes, parent 1 (the root is
  // its own parent), the identifier 0 and the padding byte.
  EXPECT_EQ(std::vector<uint8_t>(l.begin(), l.begin() + 10),
            (std::vector<uint8_t>{1, 0, 18, 0, 0, 0, 1, 0, 0, 0}));
  // Blocks 19 and 20 hold the two path tables, so data starts at 21. The file's 4096 bytes fill 21
  // and 22, which makes 23 blocks in all.
  EXPECT_EQ(file->GetFileLocation(), 21u);
  EXPECT_EQ(fs.GetSizeInLBs(), 23u);
  std::vector<uint8_t> block(OBR_LB_SIZE);
  EXPECT_EQ(fs.GetData(23, block.data(), nullptr), OBR_STATUS_INVALID);
  EXPECT_EQ(fs.GetData(22, nullptr, nullptr), OBR_STATUS_BAD_BUFFER);
  _OBR_FILESYSTEM_CURRENT_DATA_INFO info{};
  ASSERT_EQ(fs.GetData(22, block.data(), &info), 0);
  // The note names the source of a block: for file data it is the reader's own text, for directory
  // extents a fixed label.
  EXPECT_STREQ(info.text, "Virtual file");
  ASSERT_EQ(fs.GetData(18, block.data(), &info), 0);
  EXPECT_STREQ(info.text, "ISO9660 Directories");

  // Moved behind 1000 blocks: every address 1000 higher, same size.
  fs.PutFirstLBA(1000);
  // The new first address only reaches the descriptors and nodes when the image is laid out again.
  ASSERT_NO_FATAL_FAILURE(Build(fs));
  EXPECT_EQ(fs.GetSizeInLBs(), 23u);
  const std::vector<uint8_t> moved = Block(fs, 1016);
  // The volume size in the descriptor counts from address 0, so it is 1000 + 23, whereas
  // GetSizeInLBs gives the 23 blocks of this image alone.
  EXPECT_EQ(le::u32(moved.data() + 80), 1023u);
  EXPECT_EQ(le::u32(moved.data() + 156 + 2), 1018u);
  EXPECT_EQ(file->GetFileLocation(), 1021u);
}

// A number of files in the root and the length its extent must then have.
struct BoundaryCase {
  int files;
  uint32_t extentBytes;
};

// "." and ".." take 68 bytes; records of 44 bytes: the 45th would end
// exactly at 2048 and moves to the second block.
TEST_F(IsoBuilder, ARecordNeverEndsOnABlockBoundary) {
  // The identifier "ABCDEF00;1" has 10 bytes, and 33 + 10 is padded to 44. With 44 files the
  // records end at 68 + 44 * 44 = 2004; the 45th would end at 2048 and opens a new block instead.
  for (const BoundaryCase& c : {BoundaryCase{44, 2048}, BoundaryCase{45, 4096}}) {
    Cobr_ISO9660FileSystem fs(1, &kDate, 1, nullptr);
    for (int i = 0; i < c.files; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "ABCDEF%02d", i);
      AddFile(fs, fs.GetRootNode(), name, 1);
    }
    ASSERT_NO_FATAL_FAILURE(Build(fs));
    auto* root = static_cast<Cobr_CommonTreeNode*>(fs.GetRootNode());
    EXPECT_EQ(root->GetDataLength(), c.extentBytes) << c.files;
    if (c.files == 45) {
      // The root extent begins at 18, so its second block is 19. The record moved there is the
      // last file, number 44 counted from 0.
      const std::vector<uint8_t> second = Block(fs, 19);
      EXPECT_EQ(second[0], 44);
      EXPECT_EQ(std::string(second.begin() + 33, second.begin() + 43), "ABCDEF44;1");
    }
  }
}

TEST_F(IsoBuilder, ExtentsInPreOrderAndPathTableSortedByLevel) {
  Cobr_ISO9660FileSystem fs(0, &kDate, 1, nullptr);
  Cobr_BaseTreeNode* root = fs.GetRootNode();
  Cobr_ISO9660TreeNode* a = AddDirectory(fs, root, "A");
  Cobr_ISO9660TreeNode* b = AddDirectory(fs, a, "B");
  Cobr_ISO9660TreeNode* c = AddDirectory(fs, root, "C");
  Cobr_ISO9660TreeNode* first = AddFile(fs, root, "first", 100);
  Cobr_ISO9660TreeNode* empty = AddFile(fs, root, "empty", 0);
  Cobr_ISO9660TreeNode* last = AddFile(fs, root, "last", 3000);
  // Extents take 18 to 21, the path tables 22 and 23, and the data starts at 24.
  ASSERT_NO_FATAL_FAILURE(Build(fs));
  // Records stand sorted by identifier whatever the child order (C, A,
  // newest first): extents root, A, B, C.
  EXPECT_EQ(a->GetFileLocation(), 19u);
  EXPECT_EQ(b->GetFileLocation(), 20u);
  EXPECT_EQ(c->GetFileLocation(), 21u);
  // Every identifier here is one byte long, so the entries are 10 bytes each: root at 0, A at 10,
  // C at 20, B at 30. Within an entry the address is at 2, the parent's number at 6 and the
  // identifier at 8.
  const std::vector<uint8_t> l = Block(fs, 22);
  // root (1); A (2) and C (3) sorted by identifier; B with parent 2.
  EXPECT_EQ(l[10], 1);
  EXPECT_EQ(l[18], 'A');
  EXPECT_EQ(le::u32(l.data() + 12), 19u);
  EXPECT_EQ(l[28], 'C');
  EXPECT_EQ(le::u16(l.data() + 26), 1u);
  EXPECT_EQ(l[38], 'B');
  // Parents are given by their position in the table, counted from 1: A is the second entry, so B
  // has parent 2.
  EXPECT_EQ(le::u16(l.data() + 36), 2u);
  // The second table holds the same entries at the same offsets, with its numbers big-endian.
  const std::vector<uint8_t> m = Block(fs, 23);
  EXPECT_EQ(be::u32(m.data() + 32), 20u);
  EXPECT_EQ(be::u16(m.data() + 36), 2u);
  // The file added last comes first in the data; an empty file shares the
  // place of what follows it.
  EXPECT_EQ(last->GetFileLocation(), 24u);
  EXPECT_EQ(empty->GetFileLocation(), 26u);
  EXPECT_EQ(first->GetFileLocation(), 26u);
  // The root's records: A, C, EMPTY;1, FIRST;1, LAST;1 behind "." and "..".
  const std::vector<uint8_t> extent = Block(fs, 18);
  std::string names;
  // Byte 0 of a record is its length, which leads to the next one; a 0 ends the list. The
  // identifier's length is at 32 and its text at 33.
  for (uint32_t at = 68; extent[at] != 0; at += extent[at])
    names +=
        std::string(extent.begin() + at + 33, extent.begin() + at + 33 + extent[at + 32]) + " ";
  EXPECT_EQ(names, "A C EMPTY;1 FIRST;1 LAST;1 ");

  uint32_t lba = 0;
  uint32_t offset = 0;
  ASSERT_EQ(last->GetNodeDirEntryOffset(&lba, &offset), 0);
  EXPECT_EQ(lba, 18u);
  // 68 bytes for "." and "..", 34 each for A and C, 40 each for EMPTY;1 and FIRST;1 make 216,
  // where LAST;1 begins.
  EXPECT_EQ(offset, 216u);
  Cobr_ISO9660TreeNode* inside = AddFile(fs, b, "inside", 1);
  ASSERT_NO_FATAL_FAILURE(Build(fs));
  // This file lies two folders below the root, and its entry offset is refused even after a new
  // build.
  EXPECT_EQ(inside->GetNodeDirEntryOffset(&lba, &offset), OBR_STATUS_INVALID);
}

TEST_F(IsoBuilder, ElToritoEntries) {
  Cobr_ISO9660FileSystem fs(0, &kDate, 1, nullptr);
  // 720 blocks of 2048 are 1474560 bytes, the size of a 1.44 MB diskette. The big image, 20000
  // blocks, fits no diskette and is only entered without emulation.
  Cobr_ISO9660TreeNode* floppy = AddFile(fs, fs.GetRootNode(), "floppy.img", 720 * 2048);
  Cobr_ISO9660TreeNode* big = AddFile(fs, fs.GetRootNode(), "big.img", 20000 * 2048);
  // The first flag makes an entry bootable and the second turns emulation off. The same file may
  // be entered more than once, as the next call shows.
  ASSERT_EQ(fs.AddBootImageFile(1, 0, 0, 0, 0, floppy), 0);
  ASSERT_EQ(fs.AddBootImageFile(0, 1, 0, 0, 0, floppy), 0);
  ASSERT_EQ(fs.AddBootImageFile(0, 1, 0, 0, 0, big), 0);
  ASSERT_EQ(fs.AddBootSectionHeader(true, 0xEF, 1), 0);
  ASSERT_NO_FATAL_FAILURE(Build(fs));
  // The boot record stands directly behind the primary descriptor and moves the terminator to 18
  // and the catalogue to 19; its own bytes at 71 hold the catalogue's address.
  const std::vector<uint8_t> record = Block(fs, 17);
  EXPECT_EQ(std::string(record.begin() + 7, record.begin() + 30), "EL TORITO SPECIFICATION");
  EXPECT_EQ(le::u32(record.data() + 71), 19u);
  EXPECT_EQ(Block(fs, 18)[0], 255);
  const std::vector<uint8_t> catalogue = Block(fs, 19);
  uint16_t sum = 0;
  // The validation entry is checked as a whole: its sixteen 16-bit words, checksum included, must
  // add up to 0 modulo 65536.
  for (int i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + le::u16(catalogue.data() + i));
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(catalogue.data() + 4)), "OBR_SDK");
  // Entries are 32 bytes each, in the order they were added, behind the validation entry.
  const uint8_t* e = catalogue.data() + 32;
  EXPECT_EQ(e[0], 0x88);
  EXPECT_EQ(e[1], 2);  // 1.44 MB diskette
  // Only one sector is loaded for an emulated diskette. The address must be that of the file in
  // the tree, so the data is stored once.
  EXPECT_EQ(le::u16(e + 6), 1);
  EXPECT_EQ(le::u32(e + 8), floppy->GetFileLocation());
  e += 32;
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[1], 0);
  // Without emulation the whole file is counted in sectors of 512 bytes: 1474560 / 512 = 2880.
  EXPECT_EQ(le::u16(e + 6), 2880);
  e += 32;
  // 80000 - 65536 = 14464: the field has 16 bits and keeps only the low part.
  EXPECT_EQ(le::u16(e + 6), 14464);  // 80000 sectors kept to 16 bits
  e += 32;
  // The header is the last one, which 0x91 marks; the platform and the number of its entries
  // follow as they were passed in.
  EXPECT_EQ(e[0], 0x91);
  EXPECT_EQ(e[1], 0xEF);
  EXPECT_EQ(le::u16(e + 2), 1);
  // Three images and a header are already in, so these twelve bring the count to sixteen. The next
  // entry of either kind is over the limit.
  for (int i = 4; i < 16; ++i) ASSERT_EQ(fs.AddBootSectionHeader(false, 0, 0), 0);
  EXPECT_EQ(fs.AddBootImageFile(1, 1, 0, 0, 0, big), OBR_STATUS_INVALID);
}

TEST_F(IsoBuilder, LabelsAndLargeFiles) {
  Cobr_ISO9660FileSystem fs(0, &kDate, 1, &Critical);
  // A label of 40 characters is cut to the 32 of the field, and the callback is told with code 63.
  fs.PutVolumeIdentifier(std::string(40, 'v').c_str());
  EXPECT_EQ(std::string(fs.GetVolumeIdentifier()), std::string(32, 'v'));
  EXPECT_EQ(g_Callbacks, std::vector<unsigned>{63});
  g_Callbacks.clear();
  Cobr_ISO9660TreeNode* node = nullptr;
  // 0xC0000000 bytes are 3 GiB: reported through the callback, yet accepted.
  ASSERT_EQ(fs.CreateISO9660TreeNode(0, 0, new Cobr_ZeroFileReader(0xC0000000u, 0), &kDate, "three",
                                     &node, 0, 0),
            0);
  EXPECT_EQ(g_Callbacks, std::vector<unsigned>{27});
  // The node was never linked to a parent, so the test has to delete it.
  delete node;
  // The high half 1 makes this 5 GiB, more than the 32-bit length of a directory record can hold,
  // so it is refused outright.
  EXPECT_EQ(fs.CreateISO9660TreeNode(0, 0, new Cobr_ZeroFileReader(0x40000000u, 1), &kDate, "five",
                                     &node, 0, 0),
            OBR_STATUS_TOO_LARGE);
}

TEST_F(IsoBuilder, RockRidgeRecordsCarryTheirEntries) {
  Cobr_RockRidgeFileSystem fs(1, &kDate, 1, &Critical);
  ASSERT_EQ(fs.GetInitStatus(), 0);
  // One node to create, and the bytes its Rock Ridge entries add to the 40 of the plain record. PX
  // takes 36. The name "ab" adds an NM entry of 7, and 83 is evened to 84, hence 44. With the 26
  // bytes of TF the sum is 109, evened to 110, hence 70.
  struct Case {
    int isDirectory;
    const char* alternate;
    bool further;
    uint32_t extra;  // beyond the ISO 9660 record
  };
  // A TF entry of 26 bytes: 5 for its head and three dates of 7 bytes, for the three bits set in
  // 0x0E. The dates themselves stay zero.
  const uint8_t tf[26] = {'T', 'F', 26, 1, 0x0E};
  for (const Case& c : {Case{0, "", false, 36}, Case{1, "", false, 36}, Case{0, "ab", false, 44},
                        Case{0, "ab", true, 70}}) {
    Cobr_RockRidgeTreeNode* node = nullptr;
    Cobr_ContentReader* reader = c.isDirectory ? nullptr : new Cobr_ZeroFileReader(10, 0);
    ASSERT_EQ(fs.CreateRockRidgeTreeNode(c.isDirectory, 0, reader, &kDate, "lower;1", c.alternate,
                                         nullptr, c.further ? tf : nullptr, &node),
              0);
    _OBR_ISO9660_DIRECTORY_ENTRY record{};
    node->GetDirectoryRecord(&record);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    // The plain part is 33 bytes and the 7 of "lower;1", already even at 40, so the first entry
    // starts there without padding.
    EXPECT_EQ(record.length, 40u + c.extra);
    EXPECT_EQ(node->GetDirectoryRecordSize(), 40u + c.extra);
    EXPECT_EQ(std::string(bytes + 33, bytes + 40), "lower;1");  // kept as given
    const uint8_t* px = bytes + 40;
    if (*c.alternate) {
      // An NM entry: its signature, length 7, version 1, no flags, then the name without a
      // terminating zero.
      EXPECT_EQ(std::vector<uint8_t>(px, px + 7),
                (std::vector<uint8_t>{'N', 'M', 7, 1, 0, 'a', 'b'}));
      px += 7;
    }
    // PX comes after the name and is one of two fixed tables, chosen by the kind of node; further
    // entries follow it.
    EXPECT_EQ(std::memcmp(px, c.isDirectory ? default_px_dir : default_px_file, 36), 0);
    if (c.further) {
      EXPECT_EQ(std::memcmp(px + 36, tf, 26), 0);
    } else if (*c.alternate) {
      EXPECT_EQ(px[36], 0);  // the evening byte
    }
    delete node;
  }
  // 0x816D is octal 100555, a regular file, and 0x416D is 040555, a directory, both readable and
  // executable by all. Each number stands little-endian and then big-endian; the link count 8
  // comes next.
  EXPECT_EQ(le::u32(default_px_file + 4), 0x816Du);
  EXPECT_EQ(be::u32(default_px_dir + 8), 0x416Du);
  EXPECT_EQ(le::u32(default_px_dir + 12), 8u);

  // A name that does not fit the record is cut to what fits, and told.
  Cobr_RockRidgeTreeNode* node = nullptr;
  const std::string longName(300, 'n');
  ASSERT_EQ(fs.CreateRockRidgeTreeNode(0, 0, new Cobr_ZeroFileReader(1, 0), &kDate, "LONG;1",
                                       longName.c_str(), nullptr, nullptr, &node),
            0);
  // The length of a record is a single byte and must be even, which makes 254 the largest
  // possible.
  EXPECT_LE(node->GetDirectoryRecordSize(), 254u);
  EXPECT_EQ(node->GetDirectoryRecordSize() % 2, 0u);
  EXPECT_EQ(g_Callbacks, std::vector<unsigned>{63});
  delete node;
  // With no place to return the node, the call is refused.
  EXPECT_EQ(fs.CreateRockRidgeTreeNode(1, 0, nullptr, &kDate, "D", "", nullptr, nullptr, nullptr),
            OBR_STATUS_BAD_BUFFER);
  // Identifiers that leave no room for the PX entry, or exceed the
  // record itself, are refused rather than written past the record.
  for (size_t length : {size_t{200}, size_t{230}, size_t{300}}) {
    const std::string identifier(length, 'I');
    EXPECT_EQ(fs.CreateRockRidgeTreeNode(1, 0, nullptr, &kDate, identifier.c_str(), "", nullptr,
                                         nullptr, &node),
              OBR_STATUS_INVALID)
        << length;
  }

  _OBR_ISO9660_DIRECTORY_ENTRY root{};
  static_cast<Cobr_CommonTreeNode*>(fs.GetRootNode())->GetDirectoryRecord(&root);
  EXPECT_EQ(root.identifierLength, 1);
  EXPECT_EQ(root.identifier[0], 1);
  // The root's System Use area opens with SP and the Rock Ridge ER, the
  // signs readers take for the long names; its PX follows.
  const uint8_t* sp = root.identifier + 1;
  // The SP entry: length 7, version 1, the check bytes BE EF and no bytes to skip.
  const uint8_t kSP[] = {'S', 'P', 7, 1, 0xBE, 0xEF, 0};
  EXPECT_EQ(std::memcmp(sp, kSP, sizeof kSP), 0);
  const uint8_t* er = sp + sizeof kSP;
  EXPECT_EQ(std::string(er, er + 2), "ER");
  // The length of ER is its 8 fixed bytes and the three texts behind them, whose lengths stand at
  // 4, 5 and 6. Only then can the start of the next entry be found.
  EXPECT_EQ(er[2], 8 + er[4] + er[5] + er[6]);
  EXPECT_EQ(std::string(er + 8, er + 8 + er[4]), "RRIP_1991A");
  EXPECT_EQ(std::memcmp(er + er[2], default_px_dir, 36), 0);
  EXPECT_EQ(root.length,
            static_cast<Cobr_CommonTreeNode*>(fs.GetRootNode())->GetDirectoryRecordSize());
  EXPECT_LE(root.length, 254);
}

TEST_F(IsoBuilder, FunctionsCheckTheirArguments) {
  _OBR_ISO9660_DATE_TIME date = kDate;
  // An invalid handle value as a marker: after the failed call it must still be there, so nothing
  // is written on error.
  void* fs = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(obrCreateISO9660FileSystem(0, nullptr, &fs), OBR_STATUS_INVALID);
  EXPECT_EQ(fs, reinterpret_cast<void*>(0x1));
  ASSERT_EQ(obrCreateISO9660FileSystem(0, &date, &fs), 0);
  void* root = nullptr;
  ASSERT_EQ(obrGetFileSystemRootNode(fs, &root), 0);
  int flag = -1;
  ASSERT_EQ(obrGetNodeAttributes(root, &flag), 0);
  // The attribute 1 stands for a directory, as everywhere in these functions.
  EXPECT_EQ(flag, 1);
  void* kid = reinterpret_cast<void*>(0x1);
  // A directory without children is no error: the call succeeds and replaces the marker with null.
  ASSERT_EQ(obrGetFirstKid(root, &flag, &kid), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(kid, nullptr);

  void* file = nullptr;
  // With no source path the file consists of zeros and the size argument counts; 5000 bytes need 3
  // blocks.
  ASSERT_EQ(obrAddISO9660TreeNode(root, 0, 0, nullptr, &date, "v", 5000, &file), 0);
  int blocks = 0;
  ASSERT_EQ(obrGetFileSizeInLBs(file, &blocks), 0);
  EXPECT_EQ(blocks, 3);
  void* wide = nullptr;
  // Here the size is counted in blocks rather than bytes: 3 gives 3 * 2048 = 6144 bytes.
  ASSERT_EQ(obrAddISO9660TreeNodeW(root, 0, 0, nullptr, &date, "w", 3, &wide), 0);
  uint32_t high = 0;
  // A handle is not a plain pointer to the object and has to go through obri_MangleHandle before
  // it can be cast.
  EXPECT_EQ(static_cast<Cobr_BaseTreeNode*>(obri_MangleHandle(wide))
                ->GetContentReader()
                ->GetSizeInUCHARs(&high),
            6144u);
  // The missing source is found when the node is added, not at build time, and the errno value is
  // passed on.
  EXPECT_EQ(obrAddISO9660TreeNode(root, 0, 0, "/nonexistent/x", &date, "x", 0, &kid), ENOENT);

  // The root cannot be removed, and its handle is left as it was; a successful removal sets the
  // handle to null.
  EXPECT_EQ(obrRemoveTreeNode(&root), OBR_STATUS_INVALID);
  EXPECT_NE(root, nullptr);
  ASSERT_EQ(obrRemoveTreeNode(&wide), 0);
  EXPECT_EQ(wide, nullptr);

  EXPECT_EQ(obrGetImageData(nullptr, 0, nullptr), OBR_STATUS_BAD_BUFFER);
  EXPECT_EQ(obrGetFileLocation(file, nullptr), OBR_STATUS_INVALID);
  EXPECT_EQ(obrGetFileLocation(nullptr, &blocks), OBR_STATUS_INVALID);
  // Every label may be null.
  EXPECT_EQ(obrPutISO9660Labels(fs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
            0);
  // The root is a directory and cannot serve as a boot image.
  EXPECT_EQ(obrAddISO9660BootImageFile(fs, 1, 0, 0, 0, 0, root), OBR_STATUS_INVALID);

  struct VerifyCase {
    std::u16string in;
    int isDirectory;
    std::u16string out;
  };
  // Device names such as CON and COM1 lose their first letter to an underscore, in either case of
  // letters; COMX is no device and stays. An empty name becomes seven underscores here, but six
  // when a node is renamed below.
  for (const VerifyCase& c : {VerifyCase{u"con", 1, u"_ON"}, VerifyCase{u"COM1", 0, u"_OM1"},
                              VerifyCase{u"COMX", 0, u"COMX"}, VerifyCase{u"", 1, u"_______"}}) {
    // std::copy does not copy the final zero, so the array has to start as zeros.
    char16_t name[64] = {};
    std::copy(c.in.begin(), c.in.end(), name);
    ASSERT_EQ(obrVerifyName(fs, name, c.isDirectory), 0);
    EXPECT_EQ(std::u16string(name), c.out);
  }
  char16_t buffer[16] = {};
  // Refused because of the stated size of 7, although the array itself is larger.
  EXPECT_EQ(obrVerifyNameEx(fs, u"name", 0, buffer, 7), OBR_STATUS_INVALID);

  // Renaming also goes through the builder's rules, so an empty name is replaced and not stored.
  ASSERT_EQ(obrSetTreeNodeName(file, u""), 0);
  char16_t name[64] = {};
  ASSERT_EQ(obrGetTreeNodeName(file, name), 0);
  EXPECT_EQ(std::u16string(name), u"______");

  ASSERT_EQ(obrDestroyFileSystem(&fs), 0);
  EXPECT_EQ(fs, nullptr);
  // TearDown calls obrDone once more after this, so a second call has to be harmless.
  obrDone();
  EXPECT_EQ(obrCreateISO9660FileSystem(0, &date, &fs), OBR_STATUS_NOT_READY);
}

// The running block counts handed to Progress, emptied by hand before each extraction that is
// looked at.
std::vector<uint32_t> g_Progress;
// The last argument of obrExtractFile arrives here as `answer` and is returned: 0 goes on, 1 stops
// the extraction.
int Progress(uint32_t done, int answer) {
  g_Progress.push_back(done);
  return answer;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(IsoBuilder, ExtractFileWritesTheContent) {
  vxtest::TempDir dir;
  const std::string source = dir / "source";
  // 45000 bytes are 21 full blocks and 1992 bytes, so the last block is a partial one.
  std::string content(45000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
  std::ofstream(source, std::ios::binary) << content;
  _OBR_ISO9660_DATE_TIME date = kDate;
  void* fs = nullptr;
  ASSERT_EQ(obrCreateISO9660FileSystem(0, &date, &fs), 0);
  void* root = nullptr;
  ASSERT_EQ(obrGetFileSystemRootNode(fs, &root), 0);
  void* small = nullptr;
  ASSERT_EQ(obrAddISO9660TreeNode(root, 0, 0, nullptr, &date, "small", 5000, &small), 0);
  void* big = nullptr;
  ASSERT_EQ(obrAddISO9660TreeNode(root, 0, 0, source.c_str(), &date, "big", 0, &big), 0);

  g_Progress.clear();
  const std::string out = dir / "small.out";
  ASSERT_EQ(obrExtractFile(small, out.c_str(), &Progress, 0), 0);
  // Exactly 5000 bytes, not the 6144 of the three blocks read: the padding of the last block must
  // not be written.
  EXPECT_EQ(ReadAll(out), std::string(5000, '\0'));
  EXPECT_EQ(g_Progress, std::vector<uint32_t>{3});

  // 22 blocks: runs of 20 and 2; a longer file at the path is cut to the
  // content's length.
  const std::string bigOut = dir / "big.out";
  std::ofstream(bigOut, std::ios::binary) << std::string(60000, 'x');
  g_Progress.clear();
  ASSERT_EQ(obrExtractFile(big, bigOut.c_str(), &Progress, 0), 0);
  EXPECT_EQ(ReadAll(bigOut), content);
  EXPECT_EQ(g_Progress, (std::vector<uint32_t>{20, 22}));

  g_Progress.clear();
  const std::string stopped = dir / "stopped.out";
  // The first run of 20 blocks is already written when the callback answers, so 40960 bytes stay
  // in the file.
  EXPECT_EQ(obrExtractFile(big, stopped.c_str(), &Progress, 1), OBR_STATUS_STOPPED);
  EXPECT_EQ(ReadAll(stopped), content.substr(0, 20 * 2048));
  EXPECT_EQ(obrExtractFile(root, stopped.c_str(), nullptr, 0), OBR_STATUS_INVALID);
  EXPECT_EQ(obrExtractFile(nullptr, stopped.c_str(), nullptr, 0), OBR_STATUS_INVALID);
  ASSERT_EQ(obrDestroyFileSystem(&fs), 0);
}

// Joliet identifiers are stored as big-endian 16-bit units, whatever the host's order, and their
// length is counted in bytes. The loop condition leaves out an odd byte at the end.
std::u16string JolietName(Cobr_BaseTreeNode* node) {
  _OBR_ISO9660_DIRECTORY_ENTRY record{};
  static_cast<Cobr_CommonTreeNode*>(node)->GetDirectoryRecord(&record);
  std::u16string name;
  for (int i = 0; i + 1 < record.identifierLength; i += 2)
    name += static_cast<char16_t>(be::u16(record.identifier + i));
  return name;
}

TEST_F(IsoBuilder, JolietTreesArePairedWithTheirIsoTwins) {
  Cobr_JolietFileSystem fs(0, &kDate, &Critical);
  ASSERT_EQ(fs.GetInitStatus(), 0);
  Cobr_BaseTreeNode* root = fs.GetRootNode();
  // Creates a node with both names and links it to the root only; its twin in the ISO 9660 tree is
  // the builder's work.
  auto add = [&](int isDirectory, const char* shortName, const std::u16string& name) {
    Cobr_JolietTreeNode* node = nullptr;
    Cobr_ContentReader* reader = isDirectory ? nullptr : new Cobr_ZeroFileReader(3000, 0);
    EXPECT_EQ(fs.CreateJolietTreeNode(isDirectory, 0, reader, &kDate, shortName, name.c_str(),
                                      &node, 0, 0),
              0);
    EXPECT_EQ(root->AddChildNode(node), 0);
    return node;
  };
  Cobr_JolietTreeNode* report = add(0, "Report 2009.doc", u"Report 2009.docx");
  const std::u16string long120(120, u'n');
  // The Joliet name is cut to 107 units, to which ";1" is added, and the callback is told once.
  Cobr_JolietTreeNode* longName = add(0, "long", long120);
  EXPECT_EQ(g_Callbacks, std::vector<unsigned>{63});
  Cobr_JolietTreeNode* colon = add(1, "colon", u"a:b");
  Cobr_JolietTreeNode* empty = add(1, "", u"");
  ASSERT_NO_FATAL_FAILURE(Build(fs));

  EXPECT_EQ(JolietName(report), u"Report 2009.docx;1");
  _OBR_ISO9660_DIRECTORY_ENTRY iso{};
  // GetMirror gives the twin in the ISO 9660 tree. Its identifier comes from the short name, cut
  // to level 1: "Report 2009.doc" becomes REPORT_2.DOC;1.
  report->GetMirror()->GetDirectoryRecord(&iso);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(iso.identifier), iso.identifierLength),
            "REPORT_2.DOC;1");
  _OBR_ISO9660_DIRECTORY_ENTRY joliet{};
  report->GetDirectoryRecord(&joliet);
  // Both records point to the same extent, so the content is stored once for the two trees.
  EXPECT_EQ(static_cast<uint32_t>(joliet.locationLE), static_cast<uint32_t>(iso.locationLE));
  EXPECT_EQ(static_cast<uint32_t>(joliet.dataLengthLE), 3000u);
  EXPECT_EQ(JolietName(longName), std::u16string(107, u'n') + u";1");
  EXPECT_EQ(JolietName(colon), u"a_b");
  EXPECT_EQ(JolietName(empty), u"______");
  // A name set afterwards is kept as given, colon included; at creation "a:b" became "a_b".
  ASSERT_EQ(colon->SetNodeName(u"c:d"), 0);
  EXPECT_EQ(JolietName(colon), u"c:d");

  // Primary at 16, supplementary at 17, terminator at 18, the ISO 9660
  // root extent at 19.
  const std::vector<uint8_t> svd = Block(fs, 17);
  EXPECT_EQ(svd[0], 2);
  // The escape sequence "%/E" marks the descriptor as Joliet with UCS-2 level 3.
  EXPECT_EQ(std::vector<uint8_t>(svd.begin() + 88, svd.begin() + 91),
            (std::vector<uint8_t>{0x25, 0x2F, 0x45}));
  // The default name NEW in 16-bit units: N at 40 and W at 44, then a zero unit at 46 and spaces
  // from 48 on.
  EXPECT_EQ(be::u16(svd.data() + 40), u'N');
  EXPECT_EQ(be::u16(svd.data() + 44), u'W');
  EXPECT_EQ(be::u16(svd.data() + 46), 0);
  EXPECT_EQ(be::u16(svd.data() + 48), u' ');
  EXPECT_EQ(Block(fs, 18)[0], 255);
  EXPECT_EQ(le::u32(Block(fs, 16).data() + 156 + 2), 19u);
  // Only its order is checked: the Joliet directories lie somewhere behind the ISO 9660 root
  // extent.
  const uint32_t jolietRoot = le::u32(svd.data() + 156 + 2);
  EXPECT_GT(jolietRoot, 19u);
  EXPECT_EQ(le::u32(Block(fs, jolietRoot).data() + 2), jolietRoot);  // "." of the Joliet root

  // Removing a Joliet node takes its twin out of the ISO 9660 tree.
  ASSERT_EQ(root->RemoveChildNode(report), 0);
  for (Cobr_BaseTreeNode* n = fs.GetISO9660RootNode()->GetKids(); n; n = n->GetNextSibling())
    EXPECT_NE(n, report->GetMirror());
  delete report;
}

}  // namespace
