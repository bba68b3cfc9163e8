// SPDX-License-Identifier: GPL-2.0-or-later
// Reading HFS+ volumes that another implementation made (xorriso), and the
// name form and order of the catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsunicode.h"
#include "compat/omvl/tests/hfsplus_testutil.h"
#include "testsupport/needs.h"

namespace hfsplus_read_test {

using namespace hfstest;
using omvl::DirEntry;

namespace {

// Python's Unicode 3.2 data is what HFS+ names follow; one run for many
// texts.
std::vector<std::string> Nfd(const std::vector<std::string>& texts) {
  // The script is one single-quoted shell word. It holds a real newline, because Python does not
  // accept a for statement after a semicolon, while the doubled backslash leaves the newline
  // escape for Python to read.
  std::string cmd =
      "python3 -c 'import sys,unicodedata\nfor a in sys.argv[1:]: "
      "sys.stdout.write(unicodedata.ucd_3_2_0.normalize(\"NFD\", a) + \"\\n\")'";
  for (const std::string& t : texts) cmd += " " + omvltest::Quote(t);
  const std::string out = Out(cmd);
  std::vector<std::string> lines;
  size_t at = 0;
  // Only text ended by a newline becomes a line, so a failed run gives fewer lines than texts, and
  // a text must not contain a newline itself.
  for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(out.substr(at, nl - at));
  return lines;
}
// at() throws if Python printed nothing, where [] would read past the end.
std::string Nfd(const std::string& utf8) { return Nfd(std::vector<std::string>{utf8}).at(0); }

void WriteHostFile(const std::string& path, const std::string& data) {
  // The temporary stream is closed at the end of this statement, so the data is in the file before
  // xorriso reads it.
  std::ofstream(path, std::ios::binary) << data;
}

// Builds a folder tree on the host, has xorriso turn it into an image, and looks up the HFS+
// partition in its Apple partition map. Tests mount only the window given by offset and length.
// SetUp runs anew for each test, so none sees another's image.
class HfsXorrisoVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!omvltest::HaveTool("xorriso")) VX_MISSING() << "xorriso missing";
    const std::string src = dir.file("src");
    ASSERT_EQ(0, omvltest::Run("mkdir -p " + omvltest::Quote(src + "/sub/deeper")));
    // With the 2048-byte blocks this volume has, 300000 bytes fill 146 blocks and 992 bytes of one
    // more, so reading it back covers a partly used last block.
    big = Pattern(300000, 7);
    WriteHostFile(src + "/a.txt", "hello\n");
    WriteHostFile(src + "/sub/big.bin", big);
    WriteHostFile(src + "/sub/deeper/empty", "");
    WriteHostFile(src + "/Ünïcode ñame.txt", "x");
    for (int i = 0; i < 150; ++i)
      WriteHostFile(src + "/sub/f" + std::to_string(i), std::to_string(i));
    image = dir.file("img.iso");
    std::string out;
    ASSERT_EQ(0, omvltest::Run("xorriso -as mkisofs -hfsplus -o " + omvltest::Quote(image) + " " +
                                   omvltest::Quote(src),
                               &out))
        << out;
    ASSERT_TRUE(FindApmPartition(image, "Apple_HFS", &offset, &length));
  }
  omvltest::TempDir dir;
  std::string image, big;
  uint64_t offset = 0, length = 0;
};

TEST_F(HfsXorrisoVolume, ListsStatsAndReadsWhatXorrisoWrote) {
  Image img;
  ASSERT_EQ(0u, MountImage(image, false, &img, offset, length));
  std::vector<DirEntry> root;
  ASSERT_EQ(0u, img.vol->List("/", &root));
  std::vector<std::string> names;
  names.reserve(root.size());
  for (const DirEntry& e : root) names.push_back(e.name);
  // Both lists are sorted by bytes, so the check does not depend on the order in which List
  // returns entries.
  std::sort(names.begin(), names.end());
  // The host file has a composed name, but the catalog stores names decomposed and List returns
  // them that way.
  std::vector<std::string> want = {"a.txt", "sub", Nfd("Ünïcode ñame.txt")};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, names);

  std::vector<DirEntry> sub;
  ASSERT_EQ(0u, img.vol->List("/sub", &sub));
  EXPECT_EQ(152u, sub.size());  // big.bin, deeper and 150 files: several leaf nodes

  DirEntry st;
  ASSERT_EQ(0u, img.vol->Stat("/sub/big.bin", &st));
  EXPECT_FALSE(st.isDir);
  EXPECT_EQ(big.size(), st.size);
  ASSERT_EQ(0u, img.vol->Stat("/sub/deeper", &st));
  EXPECT_TRUE(st.isDir);

  std::string data;
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/sub/big.bin", &data));
  // A plain comparison keeps a mismatch from printing 300000 bytes.
  EXPECT_TRUE(data == big);
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/a.txt", &data));
  EXPECT_EQ("hello\n", data);
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/sub/f149", &data));
  EXPECT_EQ("149", data);
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/sub/deeper/empty", &data));
  // data still held "149" from the read before, so this also shows that ReadAll replaces the old
  // contents.
  EXPECT_EQ("", data);
  // Names are found whatever their case and normal form.
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/SUB/F7", &data));
  EXPECT_EQ("7", data);
  // The composed letters with their case swapped must be decomposed and folded before they match
  // the stored name.
  EXPECT_EQ(0u, img.vol->Stat("/ünïcode Ñame.txt", &st));

  omvl::FsInfo info;
  ASSERT_EQ(0u, img.vol->GetInfo(&info));
  EXPECT_EQ(omvl::FsKind::HfsPlus, info.kind);
  EXPECT_EQ(2048u, info.clusterSize);
}

TEST_F(HfsXorrisoVolume, MissingNamesAndWrongKindsAreReported) {
  Image img;
  ASSERT_EQ(0u, MountImage(image, false, &img, offset, length));
  DirEntry st;
  EXPECT_EQ(OMVL::OMVL_E_NOT_FOUND, img.vol->Stat("/nope", &st));
  // a.txt exists but is a file, so a path through it is invalid rather than not found.
  EXPECT_EQ(OMVL::OMVL_E_INVALID_PATH, img.vol->Stat("/a.txt/x", &st));
  std::unique_ptr<omvl::FsFile> f;
  EXPECT_EQ(OMVL::OMVL_E_IS_FOLDER, img.vol->Open("/sub", false, &f));
  // A read-only mount refuses every change.
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, img.vol->MkDir("/new"));
}

TEST_F(HfsXorrisoVolume, SoftwareLockedVolumeIsNotMountedForWriting) {
  // xorriso marks its volume write-protected.
  Image img;
  // The other tests mount the same kind of image read-only, so it is the request to write that is
  // refused here.
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, MountImage(image, true, &img, offset, length));
}

TEST(HfsNames, StoredFormIsUnicode32Decomposition) {
  const char* samples[] = {
      "é", "Ångström", "ﬁ",           "한글", "ệ", "Å", "x\xCC\x81\xCC\xA3",
      "ΐ", "가각",     "\xE2\x84\xAB" /* Kelvin-like Å sign, not decomposed: U+2000 block */};
  const std::vector<std::string> texts(std::begin(samples), std::end(samples));
  const std::vector<std::string> want = Nfd(texts);
  // Guards the want[i] reads below against a Python run that printed too few lines.
  ASSERT_EQ(texts.size(), want.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::u16string name;
    ASSERT_TRUE(omvl::hfs::NameFromUtf8(texts[i], &name)) << texts[i];
    const std::string back = omvl::hfs::NameToUtf8(name);
    // UTF-8 sequences for U+2000..U+2FFF start with byte 0xE2. Python would turn U+212B into A and
    // a combining ring, so here the input itself is the expected result.
    if (static_cast<unsigned char>(texts[i][0]) == 0xE2)  // U+2000..U+2FFF stay as they are
      EXPECT_EQ(texts[i], back);
    else
      EXPECT_EQ(want[i], back) << texts[i];
  }
}

TEST(HfsNames, ColonAndSlashSwapAndBadNamesAreRefused) {
  std::u16string name;
  ASSERT_TRUE(omvl::hfs::NameFromUtf8("a:b", &name));
  EXPECT_EQ(u"a/b", name);
  EXPECT_EQ("a:b", omvl::hfs::NameToUtf8(name));
  EXPECT_FALSE(omvl::hfs::NameFromUtf8("", &name));
  // A slash separates path components, so it cannot be part of a name given in UTF-8; a stored
  // slash is reached by writing a colon.
  EXPECT_FALSE(omvl::hfs::NameFromUtf8("a/b", &name));
  // 0xC3 opens a two-byte sequence whose second byte is absent.
  EXPECT_FALSE(omvl::hfs::NameFromUtf8("\xC3", &name));
  EXPECT_FALSE(omvl::hfs::NameFromUtf8("\xED\xA0\x80", &name));  // a surrogate
  EXPECT_TRUE(omvl::hfs::NameFromUtf8(std::string(255, 'a'), &name));
  EXPECT_FALSE(omvl::hfs::NameFromUtf8(std::string(256, 'a'), &name));
  // 255 characters that decompose to 510 units are too long.
  std::string e;
  // 200 letters are within the limit of 255 as typed but become 400 units, a base letter and an
  // accent each, so the length has to be judged after decomposition.
  for (int i = 0; i < 200; ++i) e += "é";
  EXPECT_FALSE(omvl::hfs::NameFromUtf8(e, &name));
}

TEST(HfsNames, CatalogOrderFoldsCaseAndIgnoresFormatCharacters) {
  struct Case {
    std::u16string a, b;
    // Expected results of CompareFolded and CompareBinary for a against b: -1, 0 or 1.
    int folded;
    int binary;
  };
  // The two orders can disagree on one pair: "B" against "a" is 1 folded, since b follows a, but
  // -1 in binary, since 0x42 is below 0x61.
  const Case cases[] = {
      {u"abc", u"ABC", 0, 1},
      {u"a", u"b", -1, -1},
      {u"B", u"a", 1, -1},
      {u"ab", u"abc", -1, -1},
      {u"a\u200Db", u"ab", 0, 1},               // joiner is ignorable
      {u"\u0391", u"\u03B1", 0, -1},            // Greek capital alpha
      {u"\u0410", u"\u0430", 0, -1},            // Cyrillic A
      {u"\u00C6", u"\u00E6", 0, -1},            // Æ
      {u"\u00C0", u"\u00E0", -1, -1},           // À folds not: stored names never hold it
      {std::u16string(1, u'\0'), u"z", 1, -1},  // NUL sorts last
      {u"\uFF21", u"\uFF41", 0, -1},            // fullwidth A
  };
  for (const Case& c : cases) {
    // Lengths are passed along because a name may hold a NUL, which would end a terminated string
    // early. EXPECT_EQ asks for exactly -1, 0 or 1, not just the right sign.
    EXPECT_EQ(c.folded, omvl::hfs::CompareFolded(c.a.data(), c.a.size(), c.b.data(), c.b.size()));
    EXPECT_EQ(c.binary, omvl::hfs::CompareBinary(c.a.data(), c.a.size(), c.b.data(), c.b.size()));
  }
}

}  // namespace

}  // namespace hfsplus_read_test
