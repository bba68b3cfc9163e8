// SPDX-License-Identifier: GPL-2.0-or-later
// The block device over an archived volume. The demo disk's EFI system
// partition (FAT32 as the demo disk formats it, with a file copied in by
// mtools) is written sector by sector into a container whose header
// describes the partition, as a partition backup writes it. The block must give back exactly the
// image's bytes wherever it is read; the volume read through it must pass
// fsck.fat and list the file with mdir, and our own file-system library
// must read the file through it. Then the lending actions, and an archive
// closed or gone while a caller still holds the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/api/fscodes.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/handles.h"
#include "engine/base/progressrwstat.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/arcrwblock.h"
#include "engine/stub1/arc/arcrwblocks.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/tests/arc/partrestore_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "polder/archprms.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "testsupport/command.h"

namespace arcrwblock_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kPartSectors = vxscan::kDemoMac - vxscan::kDemoEfi;
constexpr uint32_t kBlockSectors = 128;  // sectors per archived block
constexpr char kText[] = "archived and read back through the block\n";

Bytes ReadRange(const std::string& path, uint64_t offset, uint64_t bytes) {
  Bytes b(bytes);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(bytes));
  EXPECT_TRUE(in.good()) << path;
  return b;
}

struct RefHolder {
  polder::imgref_* ref;
  ~RefHolder() { std::free(ref); }
};

// The header of a partition backup: the partition's record in the handle
// area, blocks of kBlockSectors sectors.
Bytes PartitionHeader() {
  _PARTITION_INFO info{};
  info.Size = kPartSectors;
  info.FSType = FS_FAT32;
  Bytes record(SourceRecords::kPartRecordBytes, 0);
  EXPECT_EQ(SourceRecords::FillPartHandleFromInfo(record.data(), record.size(), &info), JRV_OK);
  Bytes h(polder::kHeaderFixedBytes + record.size(), 0);
  auto* hdr = reinterpret_cast<polder::IMGHDR*>(h.data());
  hdr->engine_version = ARCHDR_ENGINE_TAG;
  hdr->header_size = static_cast<uint32_t>(h.size());
  hdr->arc_kind = 0;
  hdr->state = polder::kStateCreating;
  hdr->buf_sectors = kBlockSectors;
  hdr->hdl_size = static_cast<uint32_t>(record.size());
  std::copy(record.begin(), record.end(), h.begin() + polder::kHeaderFixedBytes);
  return h;
}

class ArcRWBlockTest : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mcopy", "mdir", "fsck.fat");
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
    // The disk and its archive are made once per program; each test reads
    // its own copy of the archive.
    static std::unique_ptr<vxtest::TempDir> once;
    static Bytes volume;
    if (!once) {
      once = std::make_unique<vxtest::TempDir>();
      MakeArchive(once->file("demo.img"), once->file("efi.qbf"), &volume);
    }
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(volume.size(), kPartSectors * 512);
    volume_ = volume;
    archive_ = dir_.file("efi.qbf");
    vxscan::Sh("cp '" + once->file("efi.qbf") + "' '" + archive_ + "'");
  }

  // The demo disk's EFI system partition, formatted as the demo disk
  // formats it (on its own: the rest of the disk plays no part), with a
  // file on it, written into the archive; `volume` receives its bytes.
  void MakeArchive(const std::string& image, const std::string& archive, Bytes* volume) {
    const std::string text = dir_.file("hello.txt");
    std::ofstream(text) << kText;
    int st = 0;
    const std::string out =
        vxscan::Sh("mkfs.fat -F 32 -s 1 -n EFI -h " + std::to_string(vxscan::kDemoEfi) + " -C '" +
                       image + "' " + std::to_string(kPartSectors / 2) + " && mcopy -i '" + image +
                       "' '" + text + "' ::/HELLO.TXT",
                   &st);
    ASSERT_EQ(st, 0) << out;
    *volume = ReadRange(image, 0, kPartSectors * 512);
    archive_ = archive;
    volume_ = *volume;
    WriteContainer();
  }

  CNewArchive* At() {
    RefHolder ref{CArchive::CreateEmptyRef3("", archive_.c_str(), 0, false, nullptr)};
    auto* arc = new CNewArchive(CStubMan::m_pMan);
    EXPECT_EQ(arc->Create(nullptr, ref.ref, nullptr, nullptr), JRV_OK);
    return arc;
  }

  // Every sector of the partition, in blocks, numbered from its start.
  void WriteContainer() {
    std::unique_ptr<CNewArchive> writer(At());
    polder::archprms_ p{};
    writer->FillContainerParams(&p);
    p.PartSectors = polder::kNoPartLimit;
    const Bytes header = PartitionHeader();
    ASSERT_EQ(writer->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()),
                                    nullptr, nullptr, nullptr),
              JRV_OK);
    _PROGRESS_RW_STATISTIC stat{};
    for (uint64_t s = 0; s < kPartSectors; s += kBlockSectors) {
      polder::imgblk_ b{};
      b.clusters = kBlockSectors;
      b.cluster_sectors = 1;
      b.start_sct = s;
      b.kind_flags = polder::kBlkCompressed;
      ASSERT_EQ(writer->SequenceWriteBlock(&b, nullptr, volume_.data() + s * 512, &stat, nullptr),
                JRV_OK);
    }
    EXPECT_EQ(writer->Close(0), 0u);
  }

  FDISK::CVolumeRWBlock* Block(CNewArchive* arc) {
    FDISK::CVolumeRWBlock* block = nullptr;
    EXPECT_EQ(arc->CreateRWBlock(&block), JRV_OK);
    return block;
  }

  // The block's bytes of [first, first + count) equal the image's.
  void ExpectSectors(OMVL::CRWBlock* block, uint64_t first, uint32_t count) {
    Bytes got(uint64_t{count} * 512, 0xEE);
    ASSERT_EQ(block->ReadBlocks(first, got.data(), count), 0u) << first << "+" << count;
    EXPECT_EQ(std::memcmp(got.data(), volume_.data() + first * 512, got.size()), 0)
        << first << "+" << count;
  }

  vxtest::TempDir dir_;
  std::string archive_;
  Bytes volume_;
};

TEST_F(ArcRWBlockTest, ReadsThePartitionsSectorsExactlyAnywhere) {
  std::unique_ptr<CNewArchive> arc(At());
  FDISK::CVolumeRWBlock* block = Block(arc.get());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetSectorSize(), 512u);
  EXPECT_EQ(block->GetBlockSize(), 512u);
  EXPECT_EQ(block->GetNumberOfBlocks(), kPartSectors);
  EXPECT_TRUE(block->IsReadOnly());
  EXPECT_EQ(static_cast<CArcRWBlock*>(block)->GetWindowSectors(), 4096u);

  // Across window edges (4096 sectors), out of order, and the last ones.
  const struct {
    uint64_t first;
    uint32_t count;
  } edges[] = {{0, 1},
               {4090, 12},
               {4095, 1},
               {4096, 1},
               {0, 8192 + 3},
               {8191, 4097},
               {32, 1},
               {kPartSectors - 1, 1},
               {kPartSectors - 4100, 4100}};
  for (const auto& e : edges) ExpectSectors(block, e.first, e.count);
  std::mt19937_64 rnd(20261217);
  for (int i = 0; i < 24; ++i) {
    const uint32_t count = 1 + static_cast<uint32_t>(rnd() % 9000);
    const uint64_t first = rnd() % (kPartSectors - count + 1);
    ExpectSectors(block, first, count);
  }

  // Blocks of 4096 bytes are 8 sectors.
  block->SetBlockSize(4096);
  EXPECT_EQ(block->GetBlockSize(), 4096u);
  EXPECT_EQ(block->GetNumberOfBlocks(), kPartSectors / 8);
  Bytes got(3 * 4096);
  ASSERT_EQ(block->ReadBlocks(511, got.data(), 3), 0u);
  EXPECT_EQ(std::memcmp(got.data(), volume_.data() + 511 * 4096, got.size()), 0);
  // Past the end is refused and leaves the buffer alone.
  Bytes untouched(2 * 4096, 0x5A);
  EXPECT_NE(block->ReadBlocks(kPartSectors / 8 - 1, untouched.data(), 2), 0u);
  EXPECT_NE(block->ReadBlocks(UINT64_MAX / 4, untouched.data(), 1), 0u);
  EXPECT_EQ(untouched, Bytes(2 * 4096, 0x5A));
  block->SetBlockSize(512);
  EXPECT_NE(block->ReadBlocks(kPartSectors, untouched.data(), 1), 0u);
  EXPECT_NE(block->ReadBlocks(kPartSectors - 1, untouched.data(), 2), 0u);
  ExpectSectors(block, kPartSectors - 1, 1);

  // The block's open is the archive's only one: its end closes it.
  EXPECT_EQ(arc->GetOpenCount(), 1u);
  block->Destroy();
  EXPECT_EQ(arc->GetOpenCount(), 0u);
  EXPECT_EQ(arc->GetArchiveHandle(), nullptr);
}

// The whole volume read through the block, judged by the FAT tools, and
// the file read through the block by our own file-system library.
TEST_F(ArcRWBlockTest, TheFileSystemReadThroughTheBlockIsWhole) {
  std::unique_ptr<CNewArchive> arc(At());
  FDISK::CVolumeRWBlock* block = Block(arc.get());
  ASSERT_NE(block, nullptr);
  const std::string copy = dir_.file("through.img");
  {
    std::ofstream out(copy, std::ios::binary);
    Bytes chunk(3000 * 512);  // not a multiple of the window
    for (uint64_t s = 0; s < kPartSectors; s += 3000) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(3000, kPartSectors - s));
      ASSERT_EQ(block->ReadBlocks(s, chunk.data(), n), 0u) << s;
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n) * 512);
    }
  }
  int st = 0;
  std::string out = vxscan::Sh("fsck.fat -n '" + copy + "'", &st);
  EXPECT_EQ(st, 0) << out;
  out = vxscan::Sh("mdir -b -i '" + copy + "' ::/", &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_NE(out.find("HELLO.TXT"), std::string::npos) << out;

  COMVLFile* f = OMVLOpenFile(block, OMVL_NAME_UTF8, "/HELLO.TXT", "r");
  ASSERT_NE(f, nullptr) << OMVLGetLastError();
  char text[128] = {};
  uint32_t done = 0;
  EXPECT_EQ(OMVLReadFile(f, text, sizeof text - 1, &done), 0u);
  EXPECT_EQ(std::string(text, done), kText);
  EXPECT_EQ(OMVLCloseFile(f), 0u);
  InformOMVLRWBlockDestroy(block);
  block->Destroy();
}

// 320 lends a block over a container archive by number; 321 takes it back.
TEST_F(ArcRWBlockTest, TheActionsLendABlockAndTakeItBack) {
  CNewArchive* arc = At();
  ASSERT_EQ(CStubMan::m_pArcList->AddArcToList(arc), 0u);
  _GET_ARCHIVE_RWBLOCK request{};
  request.archive = HandleOf(arc);
  ASSERT_EQ(stubAct(0, static_cast<uint32_t>(ActCode::archive320), &request, sizeof request), 0u);
  ASSERT_NE(request.block, 0u);
  FDISK::CVolumeRWBlock* lent = arcrwblocks::Find(request.block);
  ASSERT_NE(lent, nullptr);
  ExpectSectors(lent, 4000, 200);
  EXPECT_EQ(arc->GetOpenCount(), 1u);
  _GET_ARCHIVE_RWBLOCK back{};
  back.block = request.block;
  EXPECT_EQ(stubAct(0, static_cast<uint32_t>(ActCode::archive321), &back, sizeof back), 0u);
  EXPECT_EQ(arcrwblocks::Find(request.block), nullptr);
  EXPECT_EQ(arc->GetOpenCount(), 0u);
}

// Every open of the archive closed under the block: the next read opens
// it again. The archive deleted under the block: reads fail and the
// block's end touches nothing of it (the sanitizer build watches).
TEST_F(ArcRWBlockTest, AnArchiveClosedOrGoneUnderAHeldBlock) {
  auto* arc = At();
  FDISK::CVolumeRWBlock* block = Block(arc);
  ASSERT_NE(block, nullptr);
  ExpectSectors(block, 100, 10);
  EXPECT_EQ(arc->Close(1), 0u);
  ASSERT_EQ(arc->GetArchiveHandle(), nullptr);
  ExpectSectors(block, 9000, 5000);
  EXPECT_EQ(arc->GetOpenCount(), 1u);

  delete arc;
  Bytes got(512, 0x5A);
  EXPECT_EQ(block->ReadBlocks(0, got.data(), 1), JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(block->WriteBlocks(0, got.data(), 1), JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(got, Bytes(512, 0x5A));
  block->Destroy();
}

// No block over an archive whose container cannot be opened, and no open
// of it left behind.
TEST_F(ArcRWBlockTest, NoBlockOverAMissingContainer) {
  std::unique_ptr<CNewArchive> arc(At());
  std::remove(archive_.c_str());
  FDISK::CVolumeRWBlock* block = nullptr;
  EXPECT_NE(arc->CreateRWBlock(&block), JRV_OK);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(arc->GetOpenCount(), 0u);
}

}  // namespace
}  // namespace arcrwblock_test

namespace arcrwblock_test {
namespace {

// A backup stores only the used clusters. Read through the block, the
// NTFS volume gives every used cluster (as the volume's own $Bitmap,
// read by ntfscat, marks them) and the tail byte for byte, and zeros in
// the free clusters, whose source bytes are old data; windows that no
// archived block touches are free space too, not a read error.
class ArcRWBlockOverABackup : public partrestore_test::PartRestore {};

TEST_F(ArcRWBlockOverABackup, UsedClustersReadAsArchivedAndFreeSpaceAsZeros) {
  using partrestore_test::kNtfsSectors;
  using partrestore_test::kNtfsSrc;
  constexpr uint64_t kClusterSectors = 8;
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  const std::string path = Archive(kNtfsSrc);
  Close();
  const std::string src = Extract(kNtfsSrc, kNtfsSectors, "ntfssrc.img");
  const Bytes volume = ReadRange(src, 0, kNtfsSectors * 512);
  int st = 0;
  const std::string bitmap = vxscan::Sh("ntfscat " + partrestore_test::Q(src) + " '$Bitmap'", &st);
  ASSERT_EQ(st, 0);
  const uint64_t clusters = kNtfsSectors / kClusterSectors;
  ASSERT_GE(bitmap.size() * 8, clusters);
  auto used = [&](uint64_t c) {
    return ((static_cast<uint8_t>(bitmap[c / 8]) >> (c % 8)) & 1) != 0;
  };

  Bytes got(kNtfsSectors * 512, 0xEE);
  {
    std::unique_ptr<CNewArchive> arc = At(path);
    FDISK::CVolumeRWBlock* block = nullptr;
    ASSERT_EQ(arc->CreateRWBlock(&block), JRV_OK);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->GetNumberOfBlocks(), kNtfsSectors);
    // Pieces that are not windows, so that reads start inside free space.
    for (uint64_t s = 0; s < kNtfsSectors; s += 3000) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(3000, kNtfsSectors - s));
      ASSERT_EQ(block->ReadBlocks(s, got.data() + s * 512, n), 0u) << s;
    }
    block->Destroy();
  }
  // A free cluster inside a run the backup stores whole comes back as the
  // source had it; every other free cluster reads as zeros.
  const Bytes zeros(kClusterSectors * 512, 0);
  uint64_t usedCount = 0, zeroedOld = 0, freeWindows = 0, freeRun = 0;
  for (uint64_t c = 0; c < clusters; ++c) {
    const size_t at = c * kClusterSectors * 512;
    const bool u = used(c);
    const bool same = std::memcmp(got.data() + at, volume.data() + at, zeros.size()) == 0;
    const bool zero = std::memcmp(got.data() + at, zeros.data(), zeros.size()) == 0;
    ASSERT_TRUE(same || (!u && zero)) << "cluster " << c << (u ? " (used)" : " (free)");
    usedCount += u ? 1 : 0;
    zeroedOld += !u && zero && !same ? 1 : 0;
    freeRun = u ? 0 : freeRun + 1;
    if (freeRun == 2 * CArcRWBlock::kWindowBytes / (kClusterSectors * 512)) ++freeWindows;
  }
  const size_t tail = clusters * kClusterSectors * 512;
  EXPECT_EQ(std::memcmp(got.data() + tail, volume.data() + tail, volume.size() - tail), 0);
  // The case is the one that matters: free clusters of old bytes, and
  // free space wide enough to hold a window no block touches.
  EXPECT_GT(usedCount, 0u);
  EXPECT_GT(zeroedOld, 0u);
  EXPECT_GT(freeWindows, 0u);
}

}  // namespace
}  // namespace arcrwblock_test
