// SPDX-License-Identifier: GPL-2.0-or-later
// A volume copy that leaves files out and lists what it copied: FAT12,
// FAT16, FAT32 and NTFS volumes filled by outside tools (mtools) or the
// driver, copied with masks naming a file, a folder, a wildcard and a name
// with non-ASCII characters in another letter case; the target read back by mtools, ntfsls and
// ntfscat must hold every other file with its bytes and none of the
// excluded ones, and check clean (fsck.fat -n, ntfsfix -n); the index the
// copy wrote is read back; and a copy cut at its writes and run again as a
// user would leaves the same target.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/omvl_copyindex.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/filemasks.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "compat/omvl/tests/testutil.h"

namespace core_copyexclude_test {
namespace {

using omvltest::FileBlock;
using omvltest::Mm;
using omvltest::Strings;
using omvltest::Time;

constexpr uint64_t MiB = 1ull << 20;

// The exclusion list every case passes, as the engine builds it: UTF-16,
// each mask ended by a zero, the list by one more.
const char16_t kMasks[] = u"/drop.txt\0/cache\0*.tmp\0\u00e9t\u00e9.txt\0";
const std::set<std::string> kExcluded = {"/drop.txt",        "/cache/a.bin",
                                         "/cache/sub/b.bin", "/y.tmp",
                                         "/docs/x.tmp",      "/Donn\u00e9es/\u00c9t\u00e9.txt"};
const std::set<std::string> kExcludedFolders = {"/cache", "/cache/sub"};

std::map<std::string, std::string> Files() {
  return {{"/keep.txt", "kept\n"},
          {"/drop.txt", "dropped\n"},
          {"/cache/a.bin", fattest::Pattern(70000, 1)},
          {"/cache/sub/b.bin", fattest::Pattern(5000, 2)},
          {"/y.tmp", "tmp"},
          {"/docs/x.tmp", fattest::Pattern(3000, 3)},
          {"/docs/report.doc", fattest::Pattern(90000, 4)},
          {"/Donn\u00e9es/\u00c9t\u00e9.txt", "summer\n"},
          {"/Donn\u00e9es/hiver.txt", fattest::Pattern(1234, 5)}};
}

std::set<std::string> Names(const std::map<std::string, std::string>& files) {
  std::set<std::string> names;
  for (const auto& entry : files) names.insert(entry.first);
  return names;
}

std::map<std::string, std::string> Kept() {
  std::map<std::string, std::string> kept;
  for (const auto& [path, data] : Files())
    if (!kExcluded.count(path)) kept[path] = data;
  return kept;
}

// An index file held in memory.
class MemBlock final : public OMVL::CRWBlock {
 public:
  std::vector<uint8_t> data;
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const uint64_t at = first * 512, bytes = uint64_t{count} * 512;
    if (at + bytes > data.size()) return OMVL::OMVL_E_READ_DATA;
    std::memcpy(buffer, data.data() + at, bytes);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    const uint64_t at = first * 512, bytes = uint64_t{count} * 512;
    if (data.size() < at + bytes) data.resize(at + bytes);
    std::memcpy(data.data() + at, buffer, bytes);
    return 0;
  }
  uint32_t GetBlockSize() override { return 512; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override { return data.size() / 512; }
};

// The copy list in the index, as paths (folders end in '/').
std::set<std::string> IndexPaths(MemBlock& block, std::map<std::string, uint64_t>* sizes) {
  std::set<std::string> paths;
  OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(Mm(), &block, OMVL::INDEX_MODE_READ);
  EXPECT_NE(index, nullptr);
  if (!index) return paths;
  std::vector<OMVL::CopyIndexItem> items;
  EXPECT_EQ(OMVL::ITE_ReadCopyIndex(index, &items), 0u);
  index->Release();
  for (const auto& item : items) {
    paths.insert(item.folder ? item.path + "/" : item.path);
    if (!item.folder && sizes) (*sizes)[item.path] = item.size;
  }
  return paths;
}

std::set<std::string> ExpectedIndex() {
  std::set<std::string> paths;
  for (const auto& [path, data] : Kept()) {
    paths.insert(path);
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
      paths.insert(path.substr(0, at) + "/");
  }
  return paths;
}

// ---- FAT, filled by mtools ----

struct FatCase {
  const char* name;
  uint64_t bytes;
  const char* mkfs;
};

class CopyExcludeFat : public ::testing::TestWithParam<FatCase> {
 protected:
  void Fill(const fattest::Image& image) {
    omvltest::TempDir host;
    for (const char* folder : {"/cache", "/cache/sub", "/docs", "/Donn\u00e9es"})
      ASSERT_EQ(image.Mtool("mmd", omvltest::Quote(std::string("::") + folder)), 0) << folder;
    for (const auto& [path, data] : Files()) {
      const std::string file = host.file("f");
      ASSERT_TRUE(vxtest::WriteFileBytes(file, data.data(), data.size()));
      std::string out;
      ASSERT_EQ(
          image.Mtool("mcopy", "-o " + omvltest::Quote(file) + " " + omvltest::Quote("::" + path),
                      &out),
          0)
          << path << out;
      std::remove(file.c_str());
    }
  }

  void Judge(const fattest::Image& target) {
    EXPECT_TRUE(target.Clean());
    const fattest::MtoolsTree tree = target.MReadAll();
    EXPECT_EQ(Names(tree.files), Names(Kept())) << tree.log;
    for (const auto& [path, data] : Kept()) EXPECT_TRUE(tree.Holds(path, data)) << path;
    const std::string list = target.MList();
    for (const std::string& gone : kExcludedFolders)
      EXPECT_EQ(list.find("::" + gone + "\n"), std::string::npos) << list;
  }
};

TEST_P(CopyExcludeFat, LeavesOutWhatTheMasksNameAndListsTheRest) {
  FAT_NEED_TOOLS();
  const FatCase& c = GetParam();
  fattest::Image source("src.img"), target("dst.img");
  ASSERT_TRUE(source.Mkfs(c.bytes, c.mkfs));
  ASSERT_NO_FATAL_FAILURE(Fill(source));
  const uint64_t sourceHash = omvltest::HashFileRange(source.path(), 0, c.bytes);
  ASSERT_TRUE(target.Make(c.bytes));
  FileBlock src(source.path(), 0, 0, 512, true);
  MemBlock indexBlock;
  OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(Mm(), &indexBlock, OMVL::INDEX_MODE_WRITE);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &target.block(), index, 0, nullptr,
                             nullptr, 2, kMasks, nullptr),
            0u);
  index->Release();
  Judge(target);
  EXPECT_EQ(omvltest::HashFileRange(source.path(), 0, c.bytes), sourceHash) << "source written";
  std::map<std::string, uint64_t> sizes;
  EXPECT_EQ(IndexPaths(indexBlock, &sizes), ExpectedIndex());
  for (const auto& [path, data] : Kept()) EXPECT_EQ(sizes[path], data.size()) << path;
}

// Cut after a sample of its writes (power lost: the unflushed writes kept
// or not), the copy run again from the start as the user would start it
// again leaves the target as an uncut copy does.
TEST_P(CopyExcludeFat, ACutCopyRunAgainLeavesAWholeCopyLessTheExcludedFiles) {
  FAT_NEED_TOOLS();
  const FatCase& c = GetParam();
  fattest::Image source("src.img");
  ASSERT_TRUE(source.Mkfs(c.bytes, c.mkfs));
  ASSERT_NO_FATAL_FAILURE(Fill(source));
  FileBlock src(source.path(), 0, 0, 512, true);
  uint64_t writes = 0;
  {
    fattest::Image counted("count.img");
    ASSERT_TRUE(counted.Make(c.bytes));
    ASSERT_EQ(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &counted.block(), nullptr, 0, nullptr,
                               nullptr, 2, kMasks, nullptr),
              0u);
    writes = counted.block().writeCalls;
  }
  ASSERT_GT(writes, 2u);
  for (uint64_t cut : fattest::SampledCuts(writes, 2, 2, 4)) {
    SCOPED_TRACE("cut after write " + std::to_string(cut));
    fattest::Image target("dst.img");
    ASSERT_TRUE(target.Make(c.bytes));
    {
      omvltest::FaultPlan plan;
      plan.writesAllowed = static_cast<int64_t>(cut);
      plan.keepUnflushed = (cut % 2) == 0;
      target.block().setFaults(&plan);
      EXPECT_NE(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &target.block(), nullptr, 0,
                                 nullptr, nullptr, 2, kMasks, nullptr),
                0u);
      target.block().setFaults(nullptr);
    }
    ASSERT_TRUE(target.Attach());
    ASSERT_EQ(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &target.block(), nullptr, 0, nullptr,
                               nullptr, 2, kMasks, nullptr),
              0u);
    Judge(target);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CopyExcludeFat,
                         ::testing::Values(FatCase{"fat12", 4 * MiB, "-F 12"},
                                           FatCase{"fat16", 16 * MiB, "-F 16"},
                                           FatCase{"fat32", 40 * MiB, "-F 32 -s 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A volume that does not fit its target whole fits once the files that
// fill it are left out: asked to resize, the copy shrinks without them.
TEST(CopyExcludeShrink, FilesLeftOutMakeTheRoomTheShrinkNeeds) {
  FAT_NEED_TOOLS();
  fattest::Image source("src.img"), target("dst.img");
  const uint64_t bytes = 32 * MiB;
  ASSERT_TRUE(source.Mkfs(bytes, "-F 16"));
  omvltest::TempDir host;
  const std::string keep = fattest::Pattern(30000, 7), big = fattest::Pattern(20 * MiB, 8);
  ASSERT_TRUE(vxtest::WriteFileBytes(host.file("keep"), keep.data(), keep.size()));
  ASSERT_TRUE(vxtest::WriteFileBytes(host.file("big"), big.data(), big.size()));
  ASSERT_EQ(source.Mtool("mcopy", omvltest::Quote(host.file("keep")) + " ::/keep.txt"), 0);
  ASSERT_EQ(source.Mtool("mcopy", omvltest::Quote(host.file("big")) + " ::/big.bin"), 0);
  const uint64_t sourceHash = omvltest::HashFileRange(source.path(), 0, bytes);
  ASSERT_TRUE(target.Make(12 * MiB));
  FileBlock src(source.path(), 0, 0, 512, true);
  constexpr uint32_t kResize = 0x8;
  EXPECT_EQ(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &target.block(), nullptr, kResize,
                             nullptr, nullptr, 2, nullptr, nullptr),
            OMVL::OMVL_E_NO_SPACE);
  const char16_t masks[] = u"big.bin\0";
  ASSERT_EQ(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &target.block(), nullptr, kResize,
                             nullptr, nullptr, 2, masks, nullptr),
            0u);
  EXPECT_TRUE(target.Clean());
  const fattest::MtoolsTree tree = target.MReadAll();
  EXPECT_EQ(tree.files.size(), 1u) << tree.log;
  EXPECT_TRUE(tree.Holds("/keep.txt", keep)) << tree.log;
  EXPECT_EQ(omvltest::HashFileRange(source.path(), 0, bytes), sourceHash) << "source written";
}

// ---- NTFS, filled by the driver, read back by ntfs-3g's tools ----

TEST(CopyExcludeNtfs, LeavesOutWhatTheMasksNameAndListsTheRest) {
  if (!ntfstest::HaveNtfsTools()) VX_MISSING() << "needs ntfs-3g tools and sleuthkit";
  omvltest::TempDir dir;
  const std::string source = dir.file("src.img"), target = dir.file("dst.img");
  const uint64_t bytes = 48 * MiB;
  ASSERT_TRUE(ntfstest::MakeVolume(source, bytes));
  {
    ntfstest::Mounted m;
    ASSERT_EQ(ntfstest::Mount(source, true, &m), 0u);
    for (const char* folder : {"/cache", "/cache/sub", "/docs", "/Donn\u00e9es"})
      ASSERT_EQ(m.vol->MkDir(folder), 0u) << folder;
    for (const auto& [path, data] : Files())
      ASSERT_EQ(ntfstest::WriteFile(m.vol.get(), path, data), 0u) << path;
    ASSERT_EQ(m.vol->Flush(), 0u);
  }
  ASSERT_TRUE(omvltest::MakeSparseFile(target, bytes));
  FileBlock src(source, 0, 0, 512, true), dst(target);
  MemBlock indexBlock;
  OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(Mm(), &indexBlock, OMVL::INDEX_MODE_WRITE);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &dst, index, 0, nullptr, nullptr, 2,
                             kMasks, nullptr),
            0u);
  index->Release();

  EXPECT_TRUE(ntfstest::FixClean(target));
  const std::set<std::string> listed = ntfstest::List(target);
  for (const std::string& gone : kExcluded) EXPECT_EQ(listed.count(gone), 0u) << gone;
  for (const std::string& gone : kExcludedFolders) EXPECT_EQ(listed.count(gone + "/"), 0u) << gone;
  for (const auto& [path, data] : Kept()) {
    std::string read;
    EXPECT_TRUE(ntfstest::Cat(target, path, &read)) << path;
    EXPECT_EQ(read == data, true) << path;
  }
  // The index names what ntfsls sees of the user's files, and nothing more.
  std::set<std::string> expected = ExpectedIndex();
  EXPECT_EQ(IndexPaths(indexBlock, nullptr), expected);
  for (const std::string& path : expected) EXPECT_EQ(listed.count(path), 1u) << path;
}

// ---- the masks ----

// Names compare as the volumes compare them: in any letter case, beyond
// ASCII too; a wildcard stands for characters, not bytes, and never for a
// '/' of a path; other characters stand for themselves.
TEST(CopyExcludeMasks, NameTheFilesAWindowsUserMeans) {
  struct Case {
    const char16_t* mask;  // as the engine sends it, "\r:r" for recursive
    const char* path;
    bool named;
  } cases[] = {
      {u"\u00e9t\u00e9.txt", "/Donn\u00e9es/\u00c9T\u00c9.TXT", true},
      {u"\u00c9T\u00c9.txt", "/a/\u00e9t\u00e9.txt", true},
      {u"\u0434\u043e\u043c.txt", "/\u0414\u041e\u041c.TXT", true},
      {u"?t?.txt", "/\u00e9t\u00e9.txt", true},
      {u"??.txt", "/\u00e9t\u00e9.txt", false},
      {u"a[1].txt", "/a[1].txt", true},
      {u"a[1].txt", "/a1.txt", false},
      {u"/cache", "/cache", true},
      {u"/cache", "/cache/a.bin", false},
      {u"/c*", "/cache/a.bin", false},
      {u"/*/a.bin", "/cache/a.bin", true},
      {u"/*/a.bin", "/cache/sub/a.bin", false},
      {u"/cache/*.bin\r:r", "/cache/sub/deeper/b.BIN", true},
      {u"/cache/*.bin\r:r", "/other/b.bin", false},
      {u"*.tmp", "/docs/x.TMP", true},
      {u"*.tmp", "/docs/x.tmpl", false},
  };
  for (const Case& c : cases) {
    std::u16string list(c.mask);
    list.push_back(u'\0');
    list.push_back(u'\0');
    std::vector<omvl::FileMask> masks;
    ASSERT_EQ(omvl::ReadFileMasks(2, list.data(), &masks), 0u);
    EXPECT_EQ(omvl::AnyMaskNames(masks, c.path), c.named) << c.path;
  }
}

// ---- the record, as outside input ----

TEST(CopyIndexRecord, ReadsBackWhatWasBuiltAndRefusesDamage) {
  std::vector<OMVL::CopyIndexItem> items(3);
  items[0].path = "/a";
  items[0].folder = true;
  items[1].path = "/a/\u00e9t\u00e9.txt";
  items[1].size = 7;
  items[1].modifyTime = 0x01D0000000000000ull;
  items[2].path = "/name\nwith\rcontrol";
  std::vector<uint8_t> record;
  ASSERT_EQ(OMVL::BuildCopyIndex(items, &record), 0u);
  std::vector<OMVL::CopyIndexItem> back;
  ASSERT_EQ(OMVL::ParseCopyIndex(record.data(), record.size(), &back), 0u);
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].path, items[i].path);
    EXPECT_EQ(back[i].size, items[i].size);
    EXPECT_EQ(back[i].modifyTime, items[i].modifyTime);
    EXPECT_EQ(back[i].folder, items[i].folder);
  }

  // A name that would break the record is never written.
  for (const std::string& bad :
       {std::string(), std::string("/a\0b", 4), std::string(OMVL::kCopyIndexMaxName + 1, 'x')}) {
    std::vector<OMVL::CopyIndexItem> one(1);
    one[0].path = bad;
    EXPECT_EQ(OMVL::BuildCopyIndex(one, &record), OMVL::OMVL_E_INVALID_PATH);
  }

  ASSERT_EQ(OMVL::BuildCopyIndex(items, &record), 0u);
  const size_t firstName = sizeof(OMVL::CopyIndexHead) + sizeof(OMVL::CopyIndexEntry);
  struct Damage {
    const char* what;
    size_t offset;  // where a byte changes, or the length cut to
    uint8_t value;
    bool cut;
  } damages[] = {
      {"tag", 0, 'X', false},
      {"version", 4, 2, false},
      {"count past the end", 8, 200, false},
      {"count short of the entries", 8, 2, false},
      {"name length past the end", sizeof(OMVL::CopyIndexHead) + 23, 0x7F, false},
      {"zero name length", sizeof(OMVL::CopyIndexHead) + 20, 0, false},
      {"zero byte in a name", firstName, 0, false},
      {"cut in a name", record.size() - 1, 0, true},
      {"cut in the head", 10, 0, true},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> broken = record;
    if (d.cut)
      broken.resize(d.offset);
    else
      broken[d.offset] = d.value;
    EXPECT_EQ(OMVL::ParseCopyIndex(broken.data(), broken.size(), &back), OMVL::OMVL_E_DAMAGED_FS)
        << d.what;
  }
}

}  // namespace
}  // namespace core_copyexclude_test
