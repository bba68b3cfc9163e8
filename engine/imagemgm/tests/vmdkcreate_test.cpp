// SPDX-License-Identifier: GPL-2.0-or-later
// VMDK images created through the library, judged by qemu-img: every
// subformat passes `qemu-img check` and `qemu-img compare` against the raw
// pattern written; the monolithicSparse header is qemu's own; the layouts,
// names and limits of new images.
#include "engine/imagemgm/tests/vmdk_test_support.h"

namespace {

using namespace VIM;
using namespace vimtest;

class VmdkCreate : public VmdkTest {};

TEST_F(VmdkCreate, EverySubformatPassesQemuImgCheckAndCompare) {
  REQUIRE_QEMU_IMG();
  struct Case {
    // The twoGbMaxExtentSparse row is 4096 sectors larger than one full extent of 4192256, so it
    // needs a second extent file.
    const char* name;
    uint32_t createType;
    uint32_t stateFlags;
    uint64_t sectors;
    bool checkable;  // qemu-img checks sparse extents only
  } cases[] = {
      {"ms.vmdk", VMDK_CT_MONOLITHIC_SPARSE, 0, 131072, true},
      {"ts.vmdk", VMDK_CT_TWOGB_SPARSE, 0, 4192256 + 4096, true},
      {"mf.vmdk", VMDK_CT_MONOLITHIC_FLAT, 0, 131072, false},
      {"tf.vmdk", VMDK_CT_TWOGB_FLAT, 0, 131072, false},
      {"so.vmdk", VMDK_CT_STREAM_OPTIMIZED, VMDK_STATE_FINALIZED_STREAM, 131072, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VimDisk* disk = Create(c.name, c.sectors, c.createType, c.stateFlags);
    ASSERT_NE(disk, nullptr);
    std::vector<SectorRun> runs = ScatteredRuns(c.sectors);
    // Starts 100 sectors before the end of the first extent, so one write of 300 sectors must be
    // split into 100 there and 200 in the next file.
    if (c.sectors > 4192256) runs.push_back({4192256 - 100, 300});  // across the extent boundary
    WriteRuns(disk, runs, 7);
    // Closed first, so that qemu-img judges finished files and not an image still being written.
    ASSERT_EQ(disk->Close(), 0u);

    if (c.checkable) ExpectCheckClean(c.name);
    const std::string raw = std::string(c.name) + ".raw";
    // Built from the same runs and the same 7 as the image, so any difference comes from how the
    // library stored them.
    WriteRawReference(Path(raw), c.sectors, runs, 7);
    ExpectIdentical(c.name, raw);
    const std::string json = QemuImg("info --output=json " + Quote(Path(c.name)));
    // qemu-img reports bytes: 131072 sectors must appear as 67108864.
    EXPECT_NE(json.find("\"virtual-size\": " + std::to_string(c.sectors * 512)), std::string::npos)
        << json;

    // And the library reads back what it wrote.
    VimDisk* again = Open(c.name);
    ASSERT_NE(again, nullptr);
    for (const SectorRun& r : runs) {
      std::vector<uint8_t> back(size_t{r.count} * 512);
      ASSERT_EQ(again->Read(r.sector, r.count, back.data()), 0u);
      EXPECT_EQ(back, Pattern(r.sector, r.count, 7)) << r.sector;
    }
    EXPECT_EQ(again->Close(), 0u);
  }
}

TEST_F(VmdkCreate, TheMonolithicSparseHeaderIsQemusOwn) {
  REQUIRE_QEMU_IMG();
  int rc = -1;
  QemuImg("create -q -f vmdk -o subformat=monolithicSparse " + Quote(Path("q.vmdk")) + " 1G", &rc);
  ASSERT_EQ(rc, 0);
  // 2097152 sectors of 512 bytes are the 1G given to qemu-img; the two headers can only match if
  // the sizes do.
  VimDisk* disk = Create("o.vmdk", 2097152, VMDK_CT_MONOLITHIC_SPARSE);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Close(), 0u);
  const VMDKSparseHeader q = Header("q.vmdk"), o = Header("o.vmdk");
  // Everything but the padding, byte for byte.
  EXPECT_EQ(std::memcmp(&q, &o, offsetof(VMDKSparseHeader, padding)), 0);
  // The header takes sector 0 and the descriptor sectors 1 to 20, so the redundant directory is at
  // 21. A grain table maps 512 grains of 128 sectors, 65536 in all, so 32 tables of 4 sectors are
  // needed. 21 + 1 + 128 gives 150 for the primary directory, whose own set ends at 279, rounded
  // up to whole grains: 384. 384 * 512 is the file size of 196608.
  EXPECT_EQ(o.rgdOffset, 21u);
  EXPECT_EQ(o.gdOffset, 150u);
  EXPECT_EQ(o.overHead, 384u);
  EXPECT_EQ(o.descriptorSize, 20u);
  EXPECT_EQ(FileSize(Path("o.vmdk")), 196608u);
  EXPECT_EQ(FileSize(Path("q.vmdk")), 196608u);
  // Both directories and their tables lie where qemu puts them.
  for (uint32_t j = 0; j < 32; ++j) {
    // Each table fills 4 sectors, so entries step by 4, starting right behind the directory's
    // single sector.
    EXPECT_EQ(U32At("o.vmdk", 21 * 512 + 4 * j), 22 + 4 * j);
    EXPECT_EQ(U32At("o.vmdk", 150 * 512 + 4 * j), 151 + 4 * j);
    EXPECT_EQ(U32At("q.vmdk", 150 * 512 + 4 * j), 151 + 4 * j);
  }
  // The embedded descriptor at byte 512.
  const std::string text = Text("o.vmdk").substr(512, 20 * 512);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. It stops at "CID=" because the value after it is not fixed.
  EXPECT_EQ(text.rfind("# Disk DescriptorFile\nversion=1\nCID=", 0), 0u);
  // The cylinders are rounded down: 2097152 / (16 * 63) is 2080.5, hence 2080.
  EXPECT_NE(
      text.find("parentCID=ffffffff\ncreateType=\"monolithicSparse\"\n\n# Extent description\n"
                "RW 2097152 SPARSE \"o.vmdk\"\n\n# The Disk Data Base \n#DDB\n\n"
                "ddb.adapterType = \"ide\"\nddb.geometry.cylinders = \"2080\"\n"
                "ddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\n"),
      std::string::npos)
      << text;
  ExpectCheckClean("o.vmdk");
}

TEST_F(VmdkCreate, LayoutsOfSplitAndStreamImages) {
  // Two full extents hold 2 * 4192256 = 8384512 sectors, which leaves 1615488 for the third.
  VimDisk* disk = Create("big.vmdk", 10000000, VMDK_CT_TWOGB_SPARSE);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Close(), 0u);
  const std::string text = Text("big.vmdk");
  EXPECT_NE(text.find("RW 4192256 SPARSE \"big-s001.vmdk\"\nRW 4192256 SPARSE \"big-s002.vmdk\"\n"
                      "RW 1615488 SPARSE \"big-s003.vmdk\"\n"),
            std::string::npos)
      << text;
  // The descriptor is a file of its own here, so the redundant directory follows the header at
  // sector 1. A full extent needs 64 tables, 256 sectors: 1 + 1 + 256 = 258 for the primary
  // directory, and its end at 515 rounds up to 640.
  const VMDKSparseHeader h = Header("big-s001.vmdk");
  EXPECT_EQ(h.descriptorOffset, 0u);
  EXPECT_EQ(h.descriptorSize, 0u);
  EXPECT_EQ(h.rgdOffset, 1u);
  EXPECT_EQ(h.gdOffset, 258u);
  EXPECT_EQ(h.overHead, 640u);
  EXPECT_EQ(FileSize(Path("big-s001.vmdk")), 327680u);
  EXPECT_EQ(Header("big-s003.vmdk").capacity, 1615488u);

  // A size that is not whole grains: the header rounds, the descriptor not.
  disk = Create("odd.vmdk", 131072 + 5, VMDK_CT_MONOLITHIC_SPARSE);
  ASSERT_NE(disk, nullptr);
  VimInfo info{};
  disk->GetInfo(&info);
  // Callers see the size they asked for. Only the sparse header is rounded: the 5 sectors beyond
  // 1024 grains take up one more grain of 128.
  EXPECT_EQ(info.size, 131077u);
  ASSERT_EQ(disk->Close(), 0u);
  EXPECT_EQ(Header("odd.vmdk").capacity, 131072u + 128u);
  EXPECT_NE(Text("odd.vmdk").find("RW 131077 SPARSE"), std::string::npos);

  // The streaming layout of an empty stream-optimized image.
  disk = Create("st.vmdk", 2097152, VMDK_CT_STREAM_OPTIMIZED);
  ASSERT_NE(disk, nullptr);
  EXPECT_TRUE(disk->IsReadOnly());
  EXPECT_TRUE(static_cast<ImDisk*>(disk)->IsStreamOptimized());
  ASSERT_EQ(disk->Close(), 0u);
  // With no data there are no grains or tables: 128 sectors of overhead, then the directory's
  // marker at 128, the directory at 129, the footer's marker at 130, the footer at 131 and the
  // end-of-stream marker at 132.
  EXPECT_EQ(FileSize(Path("st.vmdk")), 133u * 512);
  const VMDKSparseHeader first = Header("st.vmdk");
  // A stream is written front to back, so the first header only says that the directory comes at
  // the end. Its real place, sector 129, is in the footer, which readers must use.
  EXPECT_EQ(first.gdOffset, VMDK_GD_AT_END);
  EXPECT_EQ(first.flags, 0x30001u);
  EXPECT_EQ(first.version, 3u);
  EXPECT_EQ(first.overHead, 128u);
  EXPECT_EQ(U32At("st.vmdk", 128 * 512 + 12), VMDK_MARKER_GD);
  EXPECT_EQ(U32At("st.vmdk", 130 * 512), 1u);
  EXPECT_EQ(U32At("st.vmdk", 130 * 512 + 12), VMDK_MARKER_FOOTER);
  EXPECT_EQ(Header("st.vmdk", 131 * 512).gdOffset, 129u);
  EXPECT_EQ(U32At("st.vmdk", 132 * 512 + 12), VMDK_MARKER_EOS);
  EXPECT_NE(Text("st.vmdk").find("RDONLY 2097152 SPARSE \"generated-stream.vmdk\""),
            std::string::npos);
}

TEST_F(VmdkCreate, DescriptorsOfNamesAndLimits) {
  // Allocated from the test's memory manager and ended with Close, not with delete.
  ImDiskVmdk* disk = new (param.memoryManager) ImDiskVmdk(&param);
  // Shows the borders on both sides. 4192256 * 2 + 1 sectors need a third line for a single
  // sector. 4193792 * 1000 sectors fill 1000 lines, and one sector more gives one line instead. A
  // stem of 258 characters passes, 259 is too long.
  struct Case {
    std::string path;
    uint32_t createType;
    uint64_t sectors;
    uint32_t rc, lines;
    const char* firstName;
  } cases[] = {
      {"/dir/disk.vmdk", VMDK_CT_MONOLITHIC_FLAT, 2048, 0, 1, "disk-flat.vmdk"},
      {"/dir/disk", VMDK_CT_MONOLITHIC_FLAT, 2048, 0, 1, "disk-flat.vmdk"},
      {"/dir/d.v.vmdk", VMDK_CT_TWOGB_SPARSE, 4192256 * 2 + 1, 0, 3, "d.v-s001.vmdk"},
      {"/dir/huge.vmdk", VMDK_CT_TWOGB_FLAT, 4193792ull * 1000 + 1, 0, 1, "huge-f001.vmdk"},
      {"/dir/most.vmdk", VMDK_CT_TWOGB_FLAT, 4193792ull * 1000, 0, 1000, "most-f001.vmdk"},
      {"/dir/" + std::string(259, 'n') + ".vmdk", VMDK_CT_MONOLITHIC_FLAT, 2048,
       VIM_E_NAME_TOO_LONG, 0, ""},
      {"/dir/" + std::string(258, 'n') + ".vmdk", VMDK_CT_MONOLITHIC_FLAT, 2048, 0, 1, nullptr},
      {"/dir/raw.vmdk", VMDK_CT_FULL_DEVICE, 2048, VIM_E_NOT_SUPPORTED, 0, ""},
      {"/dir/s.vmdk", VMDK_CT_STREAM_OPTIMIZED, 2048, 0, 1, "generated-stream.vmdk"},
  };
  for (const Case& c : cases) {
    VimCreationInfo info = VmdkInfo(c.sectors, c.createType);
    uint32_t count = 0;
    VMDKDescParserResult* desc = nullptr;
    EXPECT_EQ(disk->BuildDescriptorInfo(c.path.c_str(), nullptr, nullptr, &info, &count, &desc),
              c.rc)
        << c.path;
    // After a refusal there is no result to look at or free, so the line count in those rows is
    // not compared.
    if (c.rc != 0) continue;
    EXPECT_EQ(count, c.lines) << c.path;
    if (c.firstName) {
      EXPECT_STREQ(desc->extents[0].fileName, c.firstName);
    }
    // The three digits of the extent number are a minimum: number 1000 simply grows to four.
    if (count == 1000) {
      EXPECT_STREQ(desc->extents[999].fileName, "most-f1000.vmdk");
    }
    // Needs the count returned along with the descriptor, and the same memory manager that built
    // it.
    FreeDescResult(param.memoryManager, desc, count);
  }
  EXPECT_EQ(disk->Close(), 0u);

  // Beyond 2 TiB a hosted sparse extent has no room for its directory.
  VimDisk* out = nullptr;
  // 2^32 sectors are exactly 2 TiB; the extra 128 add one whole grain beyond it.
  VimCreationInfo info = VmdkInfo((1ull << 32) + 128, VMDK_CT_MONOLITHIC_SPARSE);
  EXPECT_EQ(CreateVimDisk(&param, Path("2t.vmdk").c_str(), nullptr, 0, VIM_FORMAT_VMDK, 0, &info,
                          nullptr, &out),
            VIM_E_INVALID_IMAGE);
  // A refusal on size or type must come without leaving a file in the folder.
  EXPECT_FALSE(FileExists(Path("2t.vmdk")));
  info = VmdkInfo(4096, VMDK_CT_VMFS_SPARSE);
  EXPECT_EQ(CreateVimDisk(&param, Path("delta.vmdk").c_str(), nullptr, 0, VIM_FORMAT_VMDK, 0, &info,
                          nullptr, &out),
            VIM_E_NOT_SUPPORTED);
  EXPECT_FALSE(FileExists(Path("delta-delta.vmdk")));
}

TEST_F(VmdkCreate, OnlyTheFormatsOfTheMaskAreTriedAndDamageStopsTheSearch) {
  VimDisk* disk = Create("m.vmdk", 4096, VMDK_CT_MONOLITHIC_SPARSE);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Close(), 0u);
  VimDisk* out = nullptr;
  EXPECT_EQ(OpenVimDisk(&param, VIM_FORMAT_VHD, Path("m.vmdk").c_str(), 1, nullptr, 0, &out),
            VIM_E_UNKNOWN_FORMAT);
  // Only the grain size at byte 20 changes. The magic number stays, so the file is still
  // recognised as a VMDK and the answer must be a damaged image, not an unknown format.
  PatchU64("m.vmdk", 20, 0);  // grain size 0: a VMDK, but not a valid one
  // The VHD attempt above may have logged the very message that must be absent below.
  log.Clear();
  EXPECT_EQ(OpenVimDisk(&param, VIM_FORMAT_ALL, Path("m.vmdk").c_str(), 1, nullptr, 0, &out),
            VIM_E_INVALID_IMAGE);
  EXPECT_FALSE(log.Said("Unknown virtual disk!"));
}

TEST_F(VmdkCreate, AFailedCreationLeavesNoFileBehind) {
  // The third extent's name is taken by a folder: its file cannot be made.
  ASSERT_EQ(::mkdir(Path("f-s003.vmdk").c_str(), 0700), 0);
  // Two full extents and 1000 sectors more, so exactly three files are needed and the third name
  // is the one that fails.
  VimCreationInfo info = VmdkInfo(4192256ull * 2 + 1000, VMDK_CT_TWOGB_SPARSE);
  VimDisk* out = nullptr;
  // Only failure is required, not a particular code. What counts is that the first two extents and
  // the descriptor are gone afterwards and no disk is handed out.
  EXPECT_NE(CreateVimDisk(&param, Path("f.vmdk").c_str(), nullptr, 0, VIM_FORMAT_VMDK, 0, &info,
                          nullptr, &out),
            0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(FileExists(Path("f-s001.vmdk")));
  EXPECT_FALSE(FileExists(Path("f-s002.vmdk")));
  EXPECT_FALSE(FileExists(Path("f.vmdk")));
}

}  // namespace
