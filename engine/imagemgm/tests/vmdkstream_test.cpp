// SPDX-License-Identifier: GPL-2.0-or-later
// Stream-optimized images in the streaming layout: written in commit mode,
// committed with their grain tables, directory and footer, and judged by
// qemu-img; and the states in which writing them is refused.
#include <cstddef>

#include "engine/imagemgm/src/vmdk/vmdkextent.h"
#include "engine/imagemgm/tests/vmdk_test_support.h"

namespace {

using namespace VIM;
using namespace vimtest;

class VmdkStream : public VmdkTest {
 protected:
  // The directory entries of a committed stream, from its footer.
  std::vector<uint32_t> Directory(const std::string& name, uint32_t entries) {
    const uint64_t size = FileSize(Path(name));
    const VMDKSparseHeader footer = Header(name, size - 2 * 512);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < entries; ++i)
      out.push_back(U32At(name, footer.gdOffset * 512 + 4 * i));
    return out;
  }
};

TEST_F(VmdkStream, WrittenInCommitModeAndCommittedItIsAValidStream) {
  REQUIRE_QEMU_IMG();
  const uint64_t sectors = 131072;
  VimDisk* disk = Create("st.vmdk", sectors, VMDK_CT_STREAM_OPTIMIZED);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->OpenForCommit(), 0u);
  // Ascending runs; grain 0 is written twice, partly each time.
  const std::vector<SectorRun> runs = ScatteredRuns(sectors);
  WriteRuns(disk, runs, 5);
  ASSERT_EQ(disk->Commit(), 0u);
  // Read back at once, from the new directory.
  for (const SectorRun& r : runs) {
    std::vector<uint8_t> back(size_t{r.count} * 512);
    ASSERT_EQ(disk->Read(r.sector, r.count, back.data()), 0u);
    EXPECT_EQ(back, Pattern(r.sector, r.count, 5)) << r.sector;
  }
  ASSERT_EQ(disk->Close(), 0u);

  ExpectCheckClean("st.vmdk");
  WriteRawReference(Path("st.raw"), sectors, runs, 5);
  ExpectIdentical("st.vmdk", "st.raw");
  // The tail: footer marker, footer with the directory's place, end of stream.
  const uint64_t size = FileSize(Path("st.vmdk"));
  EXPECT_EQ(U32At("st.vmdk", size - 1536), 1u);
  EXPECT_EQ(U32At("st.vmdk", size - 1536 + 12), VMDK_MARKER_FOOTER);
  const VMDKSparseHeader footer = Header("st.vmdk", size - 1024);
  EXPECT_EQ(footer.magicNumber, VMDK_MAGIC);
  EXPECT_EQ(footer.gdOffset, size / 512 - 4);  // one directory sector before the tail
  EXPECT_EQ(U32At("st.vmdk", (footer.gdOffset - 1) * 512 + 12), VMDK_MARKER_GD);
  EXPECT_EQ(vxtest::ReadFileBytes(Path("st.vmdk")).back(), 0);
  EXPECT_EQ(Header("st.vmdk").gdOffset, VMDK_GD_AT_END);  // the first header stays as it was

  VimDisk* again = Open("st.vmdk");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ReadAll(again), vxtest::ReadFileBytes(Path("st.raw")));
  EXPECT_EQ(again->Close(), 0u);
}

TEST_F(VmdkStream, ACommitWithoutWritesAppendsTheDirectoryAndTailOnly) {
  REQUIRE_QEMU_IMG();
  VimDisk* disk = Create("e.vmdk", 2097152, VMDK_CT_STREAM_OPTIMIZED);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->OpenForCommit(), 0u);
  ASSERT_EQ(disk->Commit(), 0u);
  ASSERT_EQ(disk->Close(), 0u);
  EXPECT_EQ(FileSize(Path("e.vmdk")), 133u * 512);
  EXPECT_EQ(Header("e.vmdk", 131 * 512).gdOffset, 129u);
  ExpectCheckClean("e.vmdk");
}

TEST_F(VmdkStream, TablesAreAppendedAsTheWritesMovePastThem) {
  REQUIRE_QEMU_IMG();
  const uint64_t sectors = 524288;  // 8 grain tables
  VimDisk* disk = Create("j.vmdk", sectors, VMDK_CT_STREAM_OPTIMIZED);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->OpenForCommit(), 0u);
  const std::vector<SectorRun> runs = {{10, 4}, {5 * 65536 + 300, 200}};
  WriteRuns(disk, runs, 9);
  ASSERT_EQ(disk->Commit(), 0u);
  ASSERT_EQ(disk->Close(), 0u);
  const std::vector<uint32_t> directory = Directory("j.vmdk", 8);
  EXPECT_NE(directory[0], 0u);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(directory[i], 0u) << i;
  EXPECT_NE(directory[5], 0u);
  EXPECT_GT(directory[5], directory[0]);
  EXPECT_EQ(U32At("j.vmdk", (directory[0] - 1) * 512 + 12), VMDK_MARKER_GT);
  ExpectCheckClean("j.vmdk");
  WriteRawReference(Path("j.raw"), sectors, runs, 9);
  ExpectIdentical("j.vmdk", "j.raw");
}

TEST_F(VmdkStream, WritesOutsideCommitModeAndASecondCommitAreRefused) {
  VimDisk* disk = Create("r.vmdk", 131072, VMDK_CT_STREAM_OPTIMIZED);
  ASSERT_NE(disk, nullptr);
  const std::vector<uint8_t> data = Pattern(0, 8, 1);
  const std::vector<uint8_t> before = vxtest::ReadFileBytes(Path("r.vmdk"));
  // It would overwrite the footer.
  EXPECT_EQ(disk->Write(0, 8, const_cast<uint8_t*>(data.data())), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(vxtest::ReadFileBytes(Path("r.vmdk")), before);
  ASSERT_EQ(disk->OpenForCommit(), 0u);
  ASSERT_EQ(disk->Write(0, 8, const_cast<uint8_t*>(data.data())), 0u);
  ASSERT_EQ(disk->Commit(), 0u);
  ASSERT_EQ(disk->Close(), 0u);
  // Appending would start again at overHead, over the grains it holds.
  disk = Open("r.vmdk", 0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->OpenForCommit(), VIM_E_BAD_ARGUMENT);
  std::vector<uint8_t> back(8 * 512);
  ASSERT_EQ(disk->Read(0, 8, back.data()), 0u);
  EXPECT_EQ(back, data);
  EXPECT_EQ(disk->Close(), 0u);

  // A hosted image has no commit mode: nothing happens.
  VimDisk* hosted = Create("h.vmdk", 4096, VMDK_CT_MONOLITHIC_SPARSE);
  ASSERT_NE(hosted, nullptr);
  const std::vector<uint8_t> hostedBefore = vxtest::ReadFileBytes(Path("h.vmdk"));
  EXPECT_EQ(hosted->OpenForCommit(), 0u);
  EXPECT_EQ(hosted->Commit(), 0u);
  EXPECT_EQ(vxtest::ReadFileBytes(Path("h.vmdk")), hostedBefore);
  EXPECT_EQ(hosted->Close(), 0u);
}

// Markers without compression: the marker writer puts plain grains, and a
// piece of a new grain is written as the whole grain. With the flag taken
// off again the file is an ordinary hosted extent for qemu-img to judge.
TEST_F(VmdkStream, PlainGrainsOfAnExtentWithMarkersAreWrittenWhole) {
  REQUIRE_QEMU_IMG();
  const uint64_t sectors = 65536;
  VimDisk* disk = Create("m.vmdk", sectors, VMDK_CT_MONOLITHIC_SPARSE);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Close(), 0u);
  const uint64_t flagsAt = offsetof(VMDKSparseHeader, flags);
  const uint32_t flags = Header("m.vmdk").flags;
  ASSERT_EQ(flags & (VMDK_FLAG_MARKERS | VMDK_FLAG_COMPRESSED), 0u);
  PatchU32("m.vmdk", flagsAt, flags | VMDK_FLAG_MARKERS);

  const uint64_t before = FileSize(Path("m.vmdk"));
  disk = Open("m.vmdk", 0);
  ASSERT_NE(disk, nullptr);
  // Grain 0 twice, partly each time; the second piece lands in a grain
  // that is already there.
  const std::vector<SectorRun> runs = {{5, 3}, {0, 2}, {126, 5}, {1000, 300}, {sectors - 7, 7}};
  WriteRuns(disk, runs, 3);
  ASSERT_EQ(disk->Close(), 0u);
  // Grains 0, 1, 7 to 10 and 511: each allocated whole, once.
  EXPECT_EQ(FileSize(Path("m.vmdk")), before + 7 * 128 * 512);

  disk = Open("m.vmdk");
  ASSERT_NE(disk, nullptr);
  WriteRawReference(Path("m.raw"), sectors, runs, 3);
  EXPECT_EQ(ReadAll(disk), vxtest::ReadFileBytes(Path("m.raw")));
  ASSERT_EQ(disk->Close(), 0u);
  PatchU32("m.vmdk", flagsAt, flags);
  ExpectCheckClean("m.vmdk");
  ExpectIdentical("m.vmdk", "m.raw");
}

}  // namespace
