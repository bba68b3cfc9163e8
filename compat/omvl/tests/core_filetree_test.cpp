// SPDX-License-Identifier: GPL-2.0-or-later
// The file tree a backup builds over a protected view of its volume, and
// the view itself. The bitmap is judged by the volume's own $Bitmap as
// ntfs-3g reads it, the clusters an exclusion drops by sleuthkit's istat,
// and the volume is hashed before and after: a tree never writes to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/omvl.h"
#include "compat/omvl/omvl_copyindex.h"
#include "compat/omvl/omvl_filetree.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/masklist.h"
#include "testsupport/needs.h"
#include "testsupport/textpattern.h"

namespace core_filetree_test {
namespace {

using namespace omvltest;
using ntfstest::Pattern;

constexpr uint32_t kCluster = 4096;
constexpr uint64_t kVolume = 32ull << 20;

// The volume's $Bitmap (inode 6) as ntfs-3g reads it.
std::string NtfsBitmap(const std::string& image) {
  std::string out;
  if (Run("ntfscat -i 6 " + Quote(image), &out) != 0) return {};
  return out;
}

// The block of an index file: it grows as a file does when written past
// its end.
class IndexBlock final : public OMVL::CRWBlock {
 public:
  std::vector<uint8_t> data;
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    if ((first + count) * 512 > data.size()) return OMVL::OMVL_E_READ_DATA;
    std::memcpy(buffer, data.data() + first * 512, size_t{count} * 512);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    if (data.size() < (first + count) * 512) data.resize((first + count) * 512);
    std::memcpy(data.data() + first * 512, buffer, size_t{count} * 512);
    return 0;
  }
  uint32_t GetBlockSize() override { return 512; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override { return data.size() / 512; }
};

class CoreFileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ntfstest::HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools or sleuthkit missing";
    image = dir.file("vol.img");
    ASSERT_TRUE(ntfstest::MakeVolume(image, kVolume, kCluster));
    ntfstest::Mounted m;
    ASSERT_EQ(0u, ntfstest::Mount(image, true, &m));
    ASSERT_EQ(0u, m.vol->MkDir("/tmp"));
    ASSERT_EQ(0u, ntfstest::WriteFile(m.vol.get(), "/keep.bin", Pattern(256u << 10, 1)));
    ASSERT_EQ(0u, ntfstest::WriteFile(m.vol.get(), "/big.bin", Pattern(1u << 20, 2)));
    ASSERT_EQ(0u, ntfstest::WriteFile(m.vol.get(), "/tmp/a.tmp", Pattern(128u << 10, 3)));
    m.reset();
    before = HashFileRange(image, 0, kVolume);
  }

  // Builds a tree over a protected view of the image with these masks;
  // the build's code.
  uint32_t Build(const std::vector<std::string>& masks, std::vector<uint8_t>* bits,
                 OMVL::FileTreeVolume* record, OMVL::CIndexFile* index = nullptr) {
    FileBlock volume(image);
    MemBlock scratch(4u << 20);
    OMVL::CRWBlock* view = OMVL::ITE_CreateProtectedRWBlock(Mm(), &volume, &scratch);
    if (!view) return OMVL::OMVL_E_NO_MEMORY;
    OMVL::IFileTree* tree = OMVL::ITE_GetFileTree(Mm(), Strings(), Time());
    const std::u16string list = vxtest::MaskList(masks);
    uint32_t rc = tree->Open(view, 0, OMVL::FILETREE_OPEN_PROTECTED, 0);
    if (!rc) rc = tree->Build(0x6FF, 2, masks.empty() ? nullptr : list.data(), 0, 0);
    if (!rc) rc = tree->GetVolume(record);
    if (!rc) {
      bits->assign((record->clusters + 7) / 8, 0xEE);
      rc = tree->GetBitmap(0, bits->size(), bits->data());
    }
    if (!rc && index) rc = tree->Save(index, 0);
    tree->Release();
    OMVL::ITE_FreeProtectedRWBlock(Mm(), view);
    return rc;
  }

  TempDir dir;
  std::string image;
  uint64_t before = 0;
};

TEST_F(CoreFileTree, BitmapIsTheVolumesOwnAndExclusionsDropExactlyTheirClusters) {
  const std::string own = NtfsBitmap(image);
  std::vector<uint8_t> bits;
  OMVL::FileTreeVolume record{};
  ASSERT_EQ(Build({}, &bits, &record), 0u);
  EXPECT_EQ(record.clusters, kVolume / kCluster - 1);  // mkntfs keeps the last sector apart
  EXPECT_EQ(uint32_t{record.clusterSize}, kCluster);
  EXPECT_EQ(uint32_t{record.dataStart}, 0u);
  ASSERT_GE(own.size(), bits.size());
  EXPECT_EQ(std::memcmp(own.data(), bits.data(), bits.size() - 1), 0);

  const std::vector<uint64_t> big = ntfstest::IstatClusters(image, "/big.bin");
  const std::vector<uint64_t> tmp = ntfstest::IstatClusters(image, "/tmp/a.tmp");
  ASSERT_EQ(big.size(), (1u << 20) / kCluster);
  ASSERT_EQ(tmp.size(), (128u << 10) / kCluster);
  std::vector<uint8_t> less;
  OMVL::FileTreeVolume lessRecord{};
  ASSERT_EQ(Build({"/big.bin", "*.tmp"}, &less, &lessRecord), 0u);
  std::vector<uint8_t> expected = bits;
  for (const auto* runs : {&big, &tmp})
    for (uint64_t c : *runs) expected[c / 8] &= static_cast<uint8_t>(~(1u << (c % 8)));
  EXPECT_EQ(less, expected);
  EXPECT_EQ(lessRecord.usedClusters, record.usedClusters - big.size() - tmp.size());
  // The volume itself was never written.
  EXPECT_EQ(HashFileRange(image, 0, kVolume), before);
}

TEST_F(CoreFileTree, SavedTreeListsWhatTheBackupHolds) {
  IndexBlock indexBlock;
  OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(Mm(), &indexBlock, OMVL::INDEX_MODE_UPDATE);
  ASSERT_NE(index, nullptr);
  std::vector<uint8_t> bits;
  OMVL::FileTreeVolume record{};
  ASSERT_EQ(Build({"/tmp"}, &bits, &record, index), 0u);
  std::vector<OMVL::CopyIndexItem> items;
  ASSERT_EQ(OMVL::ITE_ReadCopyIndex(index, &items), 0u);
  index->Release();
  std::vector<std::string> paths;
  paths.reserve(items.size());
  for (const auto& i : items) paths.push_back(i.path + (i.folder ? "/" : ""));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/big.bin", "/keep.bin"}));
  EXPECT_EQ(HashFileRange(image, 0, kVolume), before);
}

TEST_F(CoreFileTree, MasksThatLeaveTheVolumeAreRefused) {
  for (const char* mask : {"/../etc/passwd", "..\\x", "/tmp/../../y"}) {
    std::vector<uint8_t> bits;
    OMVL::FileTreeVolume record{};
    EXPECT_EQ(Build({mask}, &bits, &record), OMVL::OMVL_E_INVALID_PATH) << mask;
  }
  EXPECT_EQ(HashFileRange(image, 0, kVolume), before);
}

TEST_F(CoreFileTree, MasksNeedAProtectedView) {
  FileBlock volume(image);
  OMVL::IFileTree* tree = OMVL::ITE_GetFileTree(Mm(), Strings(), Time());
  ASSERT_EQ(tree->Open(&volume, 0, 0, 0), 0u);
  const std::u16string list = vxtest::MaskList({"/big.bin"});
  EXPECT_EQ(tree->Build(0, 2, list.data(), 0, 0), OMVL::OMVL_E_ACCESS_DENIED);
  tree->Release();
  EXPECT_EQ(HashFileRange(image, 0, kVolume), before);
}

// The view alone: what is written through it is read back through it,
// lands in the scratch block (or in memory without one) and never in the
// volume.
TEST(ProtectedView, WritesStayInTheViewWithOrWithoutScratch) {
  for (bool withScratch : {true, false}) {
    MemBlock volume(64 * 512);
    for (size_t i = 0; i < volume.data.size(); ++i) volume.data[i] = static_cast<uint8_t>(i / 512);
    const std::vector<uint8_t> original = volume.data;
    MemBlock scratch(8 * 512);
    OMVL::CRWBlock* view =
        OMVL::ITE_CreateProtectedRWBlock(Mm(), &volume, withScratch ? &scratch : nullptr);
    ASSERT_NE(view, nullptr);
    view->SetBlockSize(1024);
    ASSERT_EQ(view->GetNumberOfBlocks(), 32u);
    std::vector<uint8_t> ones(2048, 0xAB);
    ASSERT_EQ(view->WriteBlocks(3, ones.data(), 2), 0u);  // sectors 6 to 9
    std::vector<uint8_t> back(64 * 512);
    view->SetBlockSize(512);
    ASSERT_EQ(view->ReadBlocks(0, back.data(), 64), 0u);
    for (size_t s = 0; s < 64; ++s)
      EXPECT_EQ(back[s * 512 + 7], (s >= 6 && s < 10) ? 0xAB : s) << s;
    EXPECT_EQ(volume.data, original) << withScratch;
    const size_t landed =
        static_cast<size_t>(std::count(scratch.data.begin(), scratch.data.end(), 0xAB));
    EXPECT_EQ(landed, withScratch ? 4u * 512 : 0u);
    // Nothing past the volume, and no handle around the view.
    EXPECT_NE(view->ReadBlocks(63, back.data(), 2), 0u);
    EXPECT_NE(view->WriteBlocks(64, back.data(), 1), 0u);
    OMVL::RWBlockHostFile host{};
    EXPECT_EQ(
        view->IoControl(OMVL::RWBLOCK_IOCTL_HOST_FILE, nullptr, 0, &host, sizeof host, nullptr),
        OMVL::OMVL_E_NOT_SUPPORTED);
    OMVL::ITE_FreeProtectedRWBlock(Mm(), view);
  }
}

}  // namespace
}  // namespace core_filetree_test
