// SPDX-License-Identifier: GPL-2.0-or-later
// The disk, partition and window RW blocks over image files named by
// VANTRYX_DISKS: what they read and write is what dd and cmp see at the
// same offsets, for 512- and 4096-byte sectors and odd buffer addresses;
// transfers outside a window are refused; the disk controls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "compat/omvl/services/omvl_base.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/base/tests/engine_answers.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/rwblocks/floatrwblock.h"
#include "engine/platform/rwblocks/jrvrwblock.h"
#include "engine/platform/rwblocks/partrwblock.h"
#include "engine/platform/tests/disk_fixture.h"
#include "engine/platform/tests/modelfakes.h"
#include "mirel/errorcodes.h"

using compat::disks::testhooks::AddFault;
using compat::disks::testhooks::FaultKind;
using vxtest::AsString;
using vxtest::DdRead;
using vxtest::RandomBytes;

namespace {

// Runs the disk, partition and floating-window blocks against image files and compares the results
// with what outside tools see. A test creates images, lets Init build the disk table from them,
// and opens blocks on a table index or on a Model that wraps a table entry. content_ is the
// expected image in memory: each successful write is repeated there with Apply, and
// ExpectImageIsContent then compares the whole file, which also shows that refused writes changed
// nothing. Settings, the DPrs table and TstType are shared state, set before the block or check
// that depends on them.
constexpr uint32_t kAccessDenied = 0xA0000120;
constexpr uint32_t kNotSupported = 0xA0000124;

// Blocks are released through Destroy, so the smart pointers need a deleter that calls it in place
// of delete.
struct JrvDeleter {
  void operator()(CJrvRWBlock* b) const { b->Destroy(); }
};
using JrvPtr = std::unique_ptr<CJrvRWBlock, JrvDeleter>;

// Takes the base class, so partition and floating blocks can share it.
struct VolumeDeleter {
  void operator()(FDISK::CVolumeRWBlock* b) const { b->Destroy(); }
};
using PartPtr = std::unique_ptr<CPartRWBlock, VolumeDeleter>;
using FloatPtr = std::unique_ptr<CFloatRWBlock, VolumeDeleter>;

class RWBlockTest : public vxtest::DiskTableTest {
 protected:
  void SetUp() override {
    DiskTableTest::SetUp();
    // Settings of the test's own, so that nothing is read from or written
    // to the working folder.
    answers_ = std::make_unique<enginetest::EngineAnswers>();
  }
  void TearDown() override {
    // The settings go before the base fixture is torn down, the reverse of SetUp.
    answers_.reset();
    DiskTableTest::TearDown();
  }
  // Valid only between SetUp and TearDown, while answers_ exists.
  static t_Layout& Settings() { return *enginetest::EngineAnswers::Settings(); }

  // One random image of that many sectors of sectorSize, as disk 0.
  void OpenDisk(uint32_t sectorSize, uint64_t sectors) {
    img_ = RandomImage("disk.img", sectors * sectorSize, 11);
    if (sectorSize != 512) {
      // The sector size is set before Init, so the disk already has it when the table is built.
      ASSERT_TRUE(compat::disks::testhooks::SetBlockSize(img_, sectorSize));
    }
    Init({img_});
    sectorSize_ = sectorSize;
  }

  JrvPtr Jrv(uint32_t index = 0, bool readOnly = false) {
    JrvPtr b(new CJrvRWBlock(readOnly));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(b->Create(index), JRV_OK);
    return b;
  }

  // The image must hold exactly content_ (cmp is the judge).
  void ExpectImageIsContent() {
    const std::string expected = dir_ + "/expected.img";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // cmp opens the file.
    std::ofstream(expected, std::ios::binary)
        .write(reinterpret_cast<const char*>(content_.data()), content_.size());
    // Starts non-zero, so the check cannot pass on a status that was not filled in.
    int status = -1;
    vxtest::RunShell("cmp -s '" + img_ + "' '" + expected + "'", &status);
    EXPECT_EQ(status, 0) << "the image differs from what was written";
  }

  // Changes only the expected image, not the file. The range must lie inside content_, as nothing
  // here checks it.
  void Apply(uint64_t byteOffset, const std::vector<uint8_t>& data) {
    std::memcpy(content_.data() + byteOffset, data.data(), data.size());
  }

  std::string img_;
  uint32_t sectorSize_ = 512;
  std::unique_ptr<enginetest::EngineAnswers> answers_;
};

// A disk object over disk 0 of the table and a partition on it.
struct Model {
  modelfake::Disk disk;
  modelfake::Partition part;

  // first and last are both inside the partition, so Model(100, 299) has 200 sectors. The disk
  // must already be open, because the parameters are copied from table entry 0x80, the first disk.
  Model(uint64_t first, uint64_t last, uint32_t extraFlags = 0) {
    EXPECT_EQ(GetDPrm_(0x80, &disk.params, 0), 0u);
    // The extra flags go into this copy; the table's own record keeps its flags.
    disk.params.flags = disk.params.flags | extraFlags;
    // Points at this object's own member, so a copied Model would still refer to the first one's
    // disk.
    part.disk = &disk;
    part.first = first;
    part.last = last;
  }
};

class SectorSizes : public RWBlockTest, public ::testing::WithParamInterface<uint32_t> {};

}  // namespace

TEST(GetLog2OfBlockSize, OnlyPowersOfTwoFrom1KiBTo32MiB) {
  // A size that is not a power of two from 1 KiB to 32 MiB gives 9, that is 512 bytes: 256 is too
  // small, 1 << 26 too large, and 1536 no power of two.
  const struct {
    uint32_t size, exponent;
  } cases[] = {{512, 9},   {256, 9},   {3000, 9},      {1u << 26, 9}, {0, 9},
               {1024, 10}, {4096, 12}, {1u << 25, 25}, {1536, 9},     {0xFFFFFFFF, 9}};
  for (const auto& c : cases) EXPECT_EQ(OMVL::GetLog2OfBlockSize(c.size), c.exponent) << c.size;
}

TEST_P(SectorSizes, WholeDiskReadsAndWritesWhatDdSees) {
  const uint32_t ss = GetParam();
  OpenDisk(ss, 300);
  JrvPtr disk = Jrv();
  EXPECT_EQ(disk->GetSectorSize(), ss);
  EXPECT_EQ(disk->GetBlockSize(), ss);
  EXPECT_EQ(disk->GetNumberOfBlocks(), 300u);
  EXPECT_FALSE(disk->IsReadOnly());

  // Three spare bytes leave room for nine sectors at the largest shift.
  std::vector<uint8_t> raw(9 * ss + 3);
  for (size_t shift : {0, 1, 2, 3}) {  // aligned and odd addresses
    uint8_t* buf = raw.data() + shift;
    ASSERT_EQ(disk->ReadBlocks(17, buf, 9), 0u);
    EXPECT_EQ(AsString(buf, 9 * ss), DdRead(img_, 17ull * ss, 9ull * ss)) << shift;
  }
  // Sector 299 is the last of 300; the odd address covers the unaligned path at the disk's end
  // too.
  ASSERT_EQ(disk->ReadBlocks(299, raw.data() + 1, 1), 0u);
  EXPECT_EQ(AsString(raw.data() + 1, ss), DdRead(img_, 299ull * ss, ss));

  const auto data = RandomBytes(5 * ss, 3);
  // One extra byte, so the same data can be written from an address one off the start of the
  // vector.
  std::vector<uint8_t> odd(data.size() + 1);
  std::memcpy(odd.data() + 1, data.data(), data.size());
  ASSERT_EQ(disk->WriteBlocks(40, odd.data() + 1, 5), 0u);
  Apply(40ull * ss, data);
  ASSERT_EQ(disk->WriteBlocks(295, data.data(), 5), 0u);  // up to the very end
  Apply(295ull * ss, data);
  ExpectImageIsContent();
}

TEST_P(SectorSizes, NothingBeyondTheDiskIsReachable) {
  const uint32_t ss = GetParam();
  OpenDisk(ss, 300);
  JrvPtr disk = Jrv();
  std::vector<uint8_t> buf(4 * ss, 0xA5);
  // 299 + 2 is 301, one more than the disk has, although the first of the two sectors exists.
  EXPECT_EQ(disk->ReadBlocks(299, buf.data(), 2), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(disk->ReadBlocks(300, buf.data(), 1), JRV_E_BAD_PARAMETER);
  // UINT64_MAX + 1 wraps to 0, so a check that simply adds start and count would let this through.
  EXPECT_EQ(disk->ReadBlocks(UINT64_MAX, buf.data(), 1), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(disk->WriteBlocks(298, buf.data(), 4), JRV_E_BAD_PARAMETER);
  // 2^62 sectors times 512 bytes is 2^71, which is 0 in 64 bits; an unchecked byte offset would
  // write over sector 0.
  EXPECT_EQ(disk->WriteBlocks(uint64_t{1} << 62, buf.data(), 1), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(disk->Verify(296, 5), JRV_E_BAD_PARAMETER);
  // A count that only overflows once turned into sectors.
  disk->SetBlockSize(1u << 25);
  // With 512-byte sectors a 32 MiB block is 65536 sectors, and 2^31 of those make 2^47, which is 0
  // in 32 bits. The buffer holds four sectors, so the refusal has to come before any transfer.
  EXPECT_EQ(disk->ReadBlocks(0, buf.data(), 0x80000000u), JRV_E_BAD_PARAMETER);
  ExpectImageIsContent();
  EXPECT_EQ(std::filesystem::file_size(img_), 300ull * ss);
}

TEST_P(SectorSizes, PartitionWindowStaysInsideItsPartition) {
  const uint32_t ss = GetParam();
  OpenDisk(ss, 400);
  Model m(100, 299);
  PartPtr part(new CPartRWBlock(false));
  // Window block 0 is disk sector 100, and the 200 blocks end with sector 299.
  ASSERT_EQ(part->Create(&m.part), JRV_OK);
  EXPECT_EQ(part->GetNumberOfBlocks(), 200u);
  EXPECT_EQ(part->GetSectorSize(), ss);

  std::vector<uint8_t> raw(3 * ss + 1);
  ASSERT_EQ(part->ReadBlocks(0, raw.data() + 1, 3), 0u);
  EXPECT_EQ(AsString(raw.data() + 1, 3 * ss), DdRead(img_, 100ull * ss, 3ull * ss));
  // Blocks 197 to 199 are disk sectors 297 to 299, the last three of the partition.
  ASSERT_EQ(part->ReadBlocks(197, raw.data(), 3), 0u);
  EXPECT_EQ(AsString(raw.data(), 3 * ss), DdRead(img_, 297ull * ss, 3ull * ss));

  const auto data = RandomBytes(2 * ss, 9);
  std::vector<uint8_t> odd(data.size() + 3);
  std::memcpy(odd.data() + 3, data.data(), data.size());
  // Fills the last two sectors, 298 and 299, from an address three bytes off.
  ASSERT_EQ(part->WriteBlocks(198, odd.data() + 3, 2), 0u);
  Apply(298ull * ss, data);

  // One sector over the end, or far beyond: refused, and nothing written.
  EXPECT_EQ(part->WriteBlocks(199, data.data(), 2), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(part->WriteBlocks(200, data.data(), 1), JRV_E_BAD_PARAMETER);
  // Adding the partition's start to UINT64_MAX wraps to sector 99, which is on the disk but just
  // before the partition, so the check must be made on the window's own block number.
  EXPECT_EQ(part->WriteBlocks(UINT64_MAX, data.data(), 1), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(part->ReadBlocks(200, raw.data(), 1), JRV_E_BAD_PARAMETER);

  // In larger blocks the partial last block is not part of the window.
  {
    // Changes the block size for this scope; its destructor restores the former one.
    OMVL::CRWBlock::CBlockSize big(part.get(), 16 * ss);
    EXPECT_EQ(part->GetBlockSize(), 16 * ss);
    // 200 / 16 is 12.5, and the half block is dropped.
    EXPECT_EQ(part->GetNumberOfBlocks(), 12u);  // 200 / 16
    std::vector<uint8_t> block(16 * ss);
    ASSERT_EQ(part->ReadBlocks(11, block.data(), 1), 0u);
    // Block 11 begins 176 sectors into the window, at disk sector 276, and ends with 291.
    EXPECT_EQ(AsString(block.data(), block.size()), DdRead(img_, (100ull + 176) * ss, 16ull * ss));
    // Block 12 would cover window sectors 192 to 207, of which the partition has only the first
    // eight.
    EXPECT_EQ(part->WriteBlocks(12, block.data(), 1), JRV_E_BAD_PARAMETER);
  }
  EXPECT_EQ(part->GetBlockSize(), ss);  // the guard put the size back
  ExpectImageIsContent();
}

// Runs each SectorSizes test twice, once per sector size.
INSTANTIATE_TEST_SUITE_P(Sectors, SectorSizes, ::testing::Values(512u, 4096u));

TEST_F(RWBlockTest, LargerBlocksCoverWholeGroupsOfSectors) {
  OpenDisk(512, 1003);  // not a multiple of 8
  JrvPtr disk = Jrv();
  disk->SetBlockSize(4096);
  EXPECT_EQ(disk->GetBlockSize(), 4096u);
  // 1003 / 8 is 125 with three sectors left over, which cannot be reached in 4096-byte blocks.
  EXPECT_EQ(disk->GetNumberOfBlocks(), 125u);
  std::vector<uint8_t> buf(2 * 4096 + 1);
  ASSERT_EQ(disk->ReadBlocks(6, buf.data() + 1, 2), 0u);
  // Block 6 of eight sectors each starts at sector 48.
  EXPECT_EQ(AsString(buf.data() + 1, 2 * 4096), DdRead(img_, 48ull * 512, 2 * 4096));

  // Not a power of two in range: back to 512-byte blocks.
  disk->SetBlockSize(3000);
  EXPECT_EQ(disk->GetBlockSize(), 512u);
  EXPECT_EQ(disk->GetNumberOfBlocks(), 1003u);
}

TEST_F(RWBlockTest, BlocksSmallerThanASectorAreRefused) {
  OpenDisk(4096, 300);
  JrvPtr disk = Jrv();
  // The size itself is taken, but one block is then an eighth of a sector and no whole sector can
  // be transferred for it, so each transfer is refused.
  disk->SetBlockSize(512);
  std::vector<uint8_t> buf(4096);
  EXPECT_EQ(disk->ReadBlocks(0, buf.data(), 1), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(disk->WriteBlocks(0, buf.data(), 1), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(disk->Verify(0, 1), JRV_E_BAD_PARAMETER);
  ExpectImageIsContent();
}

TEST_F(RWBlockTest, ReadOnlyBlocksWriteNothing) {
  OpenDisk(512, 300);
  const auto data = RandomBytes(512, 5);

  JrvPtr ro = Jrv(0, true);
  EXPECT_TRUE(ro->IsReadOnly());
  // The refusal has its own code, unlike a bad range, and reading through the same block still
  // works.
  EXPECT_EQ(ro->WriteBlocks(3, data.data(), 1), kAccessDenied);
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(ro->ReadBlocks(3, buf.data(), 1), 0u);

  // A disk record marked read only wins over the constructor.
  DPrs[0]->prm.flags = DPrs[0]->prm.flags | DPRM_FLAG_READ_ONLY;
  // A new block is created after the flag is set, so that Create sees the marked record.
  JrvPtr marked = Jrv(0, false);
  EXPECT_TRUE(marked->IsReadOnly());
  EXPECT_EQ(marked->WriteBlocks(3, data.data(), 1), kAccessDenied);

  Model m(10, 49);
  PartPtr part(new CPartRWBlock(true));
  ASSERT_EQ(part->Create(&m.part), JRV_OK);
  EXPECT_TRUE(part->IsReadOnly());
  EXPECT_EQ(part->WriteBlocks(0, data.data(), 1), kAccessDenied);
  ExpectImageIsContent();

  // Switching to read-write lets writes through, whatever opened the block.
  ro->SetReadWriteMode(false);
  EXPECT_FALSE(ro->IsReadOnly());
  ASSERT_EQ(ro->WriteBlocks(3, data.data(), 1), 0u);
  Apply(3 * 512, data);
  part->SetReadWriteMode(false);
  ASSERT_EQ(part->WriteBlocks(0, data.data(), 1), 0u);
  // Block 0 of the window is disk sector 10.
  Apply(10 * 512, data);
  ExpectImageIsContent();
  part->SetReadWriteMode(true);
  EXPECT_TRUE(part->IsReadOnly());
}

TEST_F(RWBlockTest, CreateOfAMissingDiskLeavesTheBlockUnusable) {
  OpenDisk(512, 64);
  JrvPtr b(new CJrvRWBlock(false));
  // The table holds one disk, at index 0, so index 1 is the first missing one.
  EXPECT_EQ(b->Create(1), JRV_E_NO_SUCH_DISK);
  EXPECT_EQ(b->GetNumberOfBlocks(), 0u);
  // Even the block size is 0 after a failed Create, so callers must not divide by it.
  EXPECT_EQ(b->GetBlockSize(), 0u);
  std::vector<uint8_t> buf(512);
  // Any error will do here; which code an unusable block returns is left open.
  EXPECT_NE(b->ReadBlocks(0, buf.data(), 1), 0u);
  EXPECT_NE(b->WriteBlocks(0, buf.data(), 1), 0u);
  ExpectImageIsContent();
}

TEST_F(RWBlockTest, NewDiskIdentifiers) {
  OpenDisk(512, 64);
  JrvPtr disk = Jrv();
  uint8_t small[15];
  std::memset(small, 0xEE, sizeof small);
  uint32_t returned = 1234;
  // A buffer one byte short of a GUID gives status 0 and stays untouched, so success alone does
  // not mean that an identifier was stored.
  EXPECT_EQ(
      disk->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, small, sizeof small, &returned), 0u);
  for (uint8_t b : small) EXPECT_EQ(b, 0xEE);
  EXPECT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, nullptr, 16, nullptr), 0u);

  uint8_t a[16], b[16];
  ASSERT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, a, sizeof a, &returned), 0u);
  ASSERT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, b, sizeof b, &returned), 0u);
  // Neither the short call nor the full ones write the count: it still has its starting value.
  EXPECT_EQ(returned, 1234u);
  EXPECT_NE(std::memcmp(a, b, 16), 0);
  // The version, 4 for a random GUID, is in byte 7 and not in byte 6, because the GUID's third
  // field is stored with its low byte first.
  EXPECT_EQ(a[7] >> 4, 4);
  EXPECT_EQ(b[7] >> 4, 4);
  // The RFC 4122 variant (10 in the top bits of the eighth byte): GPT
  // readers take the GUID for what its bits say.
  EXPECT_EQ(a[8] & 0xC0, 0x80);
  EXPECT_EQ(b[8] & 0xC0, 0x80);
}

TEST_F(RWBlockTest, DiskInformationAndParameterRecord) {
  img_ = RandomImage("a.img", 64 * 512, 1);
  const std::string second = SparseImage("b.img", 300000ull * 512);
  Init({img_, second});
  // Index 1 is the second image; the checks below would show a mix-up with the first, which has 64
  // sectors.
  JrvPtr disk = Jrv(1);

  uint8_t small[100];
  std::memset(small, 0xEE, sizeof small);
  // As with the identifiers, a short buffer is answered with 0 and left alone.
  EXPECT_EQ(
      disk->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, small, sizeof small, nullptr),
      0u);
  for (uint8_t b : small) ASSERT_EQ(b, 0xEE);

  FDISK::DISK_INFORMATION info;
  // Filled with 0xEE, so that fields expected to be zero must really have been written.
  std::memset(&info, 0xEE, sizeof info);
  uint32_t returned = 0;
  ASSERT_EQ(
      disk->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info, sizeof info, &returned),
      0u);
  EXPECT_EQ(returned, sizeof info);
  EXPECT_EQ(static_cast<uint64_t>(info.TotalSectors), 300000u);
  EXPECT_EQ(static_cast<uint32_t>(info.BytesPerSector), 512u);
  // The fake geometry: 8 heads of 63 sectors for 300,000 sectors.
  EXPECT_EQ(static_cast<uint32_t>(info.TracksPerCylinder), 8u);
  EXPECT_EQ(static_cast<uint32_t>(info.SectorsPerTrack), 63u);
  // 63 * 8 is 504 sectors per cylinder, and 300000 / 504 is 595; the 120 sectors left over belong
  // to no cylinder.
  EXPECT_EQ(static_cast<uint64_t>(info.Cylinders), 300000u / (63 * 8));
  EXPECT_EQ(static_cast<uint32_t>(info.MediaType), FDISK::DISK_MEDIA_FIXED);
  EXPECT_EQ(static_cast<uint32_t>(info.DiskNumber), 1u);
  EXPECT_EQ(info.Flag, 0);
  EXPECT_STREQ(info.Model, "b.img");  // an image file is named after its file
  // Compares just the first seven characters and leaves the rest of the field open.
  EXPECT_EQ(std::string(info.SerialNumber, 7), "Unknown");
  for (uint8_t b : info.FirmwareRev) EXPECT_EQ(b, 0);

  dprms_ expected{}, got{};
  // 0x81 is the code of disk 1. The expected record is fetched with the medium's sectors, since
  // the control must match it byte for byte.
  ASSERT_EQ(GetDPrm_(0x81, &expected, DPRM_GET_MEDIUM_SECTORS), 0u);
  returned = 0;
  // Too small for the record: status 0 again, but returned stays 0, which is how a caller can
  // tell.
  uint8_t tooSmall[43];
  EXPECT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_DISK_PARAMETERS, nullptr, 0, tooSmall, sizeof tooSmall,
                        &returned),
            0u);
  EXPECT_EQ(returned, 0u);
  ASSERT_EQ(
      disk->IoCtl(FDISK::DISKRW_IOCTL_DISK_PARAMETERS, nullptr, 0, &got, sizeof got, &returned),
      0u);
  EXPECT_EQ(returned, sizeof got);
  EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
  EXPECT_EQ(got.driveCode, 0x81);

  for (uint32_t code : {0u, 1u, 511u, 514u, 515u, 516u, 517u, 518u, 519u, 521u}) {
    uint8_t out[256];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(disk->IoCtl(static_cast<FDISK::DISKRW_IOCONTROL>(code), nullptr, 0, out, sizeof out,
                          nullptr),
              kNotSupported)
        << code;
    // An unsupported code leaves the buffer as it was, here judged by its first byte.
    EXPECT_EQ(out[0], 0xEE);
  }
  // A removable disk, and flag bit 2 handed on as the flag byte.
  DPrs[1]->prm.flags = DPrs[1]->prm.flags | DPRM_FLAG_REMOVABLE | 0x4;
  // Created after the flags were changed; the older block was opened with the former ones.
  JrvPtr removable = Jrv(1);
  ASSERT_EQ(removable->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info, sizeof info,
                             nullptr),
            0u);
  EXPECT_EQ(static_cast<uint32_t>(info.MediaType), FDISK::DISK_MEDIA_REMOVABLE);
  // Flag bit 2, value 4, comes out as 1 and not as 4.
  EXPECT_EQ(info.Flag, 1);

  EXPECT_EQ(disk->IoControl(1, nullptr, 0, nullptr, 0, nullptr), kNotSupported);
  EXPECT_EQ(disk->DiscardBlocks(0, 1), kNotSupported);
  // Accepted with status 0, in contrast to the two calls above.
  EXPECT_EQ(disk->SetWait(1), 0u);
}

TEST_F(RWBlockTest, ManualGeometryOnlyChangesTheDiskInformation) {
  // About 8.2 GB in size, but sparse, so it takes hardly any space on the test machine.
  const std::string img = SparseImage("big.img", 16065000ull * 512);
  Init({img});
  Settings().chsMode = 2;
  // 16065 sectors per cylinder at 63 per track make 255 tracks, and 16065000 / 16065 gives 1000
  // cylinders.
  Settings().manualCylinderSize = 16065;
  Settings().manualTrackSize = 63;
  JrvPtr disk = Jrv();
  FDISK::DISK_INFORMATION info{};
  ASSERT_EQ(
      disk->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info, sizeof info, nullptr),
      0u);
  EXPECT_EQ(static_cast<uint64_t>(info.Cylinders), 1000u);
  EXPECT_EQ(static_cast<uint32_t>(info.TracksPerCylinder), 255u);
  EXPECT_EQ(static_cast<uint32_t>(info.SectorsPerTrack), 63u);

  dprms_ params{};
  ASSERT_EQ(
      disk->IoCtl(FDISK::DISKRW_IOCTL_DISK_PARAMETERS, nullptr, 0, &params, sizeof params, nullptr),
      0u);
  EXPECT_EQ(static_cast<uint64_t>(params.cylinders), 16065000u / 16065);  // 255 fake heads
  // The manual geometry does not touch the size of the disk or the addressing of blocks.
  EXPECT_EQ(disk->GetNumberOfBlocks(), 16065000u);

  // A track size above the cylinder size still gives one track.
  Settings().manualCylinderSize = 32;
  // 32 / 63 is 0 in whole numbers, so the track count is raised to one. The cylinders still come
  // from the manual cylinder size: 16065000 / 32 is 502031.
  JrvPtr odd = Jrv();
  ASSERT_EQ(
      odd->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info, sizeof info, nullptr),
      0u);
  EXPECT_EQ(static_cast<uint32_t>(info.TracksPerCylinder), 1u);
  EXPECT_EQ(static_cast<uint64_t>(info.Cylinders), 16065000u / 32);
}

namespace {

// The fields of a partition entry that these tests vary. endSectorByte has the sector in its low
// six bits and the top two bits of the cylinder above them.
struct MbrEntry {
  uint8_t boot, type, endHead, endSectorByte;
};

// Replaces the first 512 bytes of an existing image with a partition table; bytes that MbrEntry
// does not cover, such as start and length, are zero.
void WriteMbr(const std::string& img, const MbrEntry (&entries)[4]) {
  std::vector<uint8_t> sector(512, 0);
  for (int i = 0; i < 4; ++i) {
    // The table starts at byte 446 with 16 bytes per entry, so slot 3 is at 494 and ends right
    // before the signature at 510.
    uint8_t* e = sector.data() + 446 + 16 * i;
    e[0] = entries[i].boot;
    e[4] = entries[i].type;
    e[5] = entries[i].endHead;
    e[6] = entries[i].endSectorByte;
  }
  sector[510] = 0x55;
  sector[511] = 0xAA;
  // Opened for reading and writing, because opening for output alone would truncate the image to
  // nothing.
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  f.write(reinterpret_cast<const char*>(sector.data()), sector.size());
}

}  // namespace

TEST_F(RWBlockTest, GeometryFromTheMbr) {
  const uint64_t sectors = 64 * 1024;
  // Heads are endHead + 1 and sectors per track the low six bits of endSectorByte: 63 and 0xC0 |
  // 16 give 64 and 16. A higher active slot wins over a lower one, an empty type is passed over,
  // and with no usable active slot the geometry comes from slot 0, as in the third case with 128
  // and 32.
  const struct {
    const char* what;
    MbrEntry entries[4];
    uint32_t heads, spt;  // 0: the fake geometry stays
  } cases[] = {
      {"active slot 2 before active slot 1",
       {{0, 0x83, 254, 63}, {0x80, 0x07, 15, 32}, {0x80, 0xAF, 63, 0xC0 | 16}, {0, 0, 0, 0}},
       64,
       16},
      {"active slot 1",
       {{0, 0x83, 254, 63}, {0x80, 0x07, 15, 32}, {0, 0xAF, 63, 16}, {0, 0, 0, 0}},
       16,
       32},
      {"active slot of an empty type is passed over",
       {{0, 0x83, 127, 0x40 | 32}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0x80, 0x00, 15, 32}},
       128,
       32},
      {"slot 0 of an empty type gives no geometry",
       {{0, 0x00, 127, 32}, {0, 0x07, 15, 32}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    img_ = SparseImage("mbr.img", sectors * 512);
    WriteMbr(img_, c.entries);
    Init({img_});
    // Mode 1 takes the geometry from the MBR; it is set before the block is created.
    Settings().chsMode = 1;
    JrvPtr disk = Jrv();
    FDISK::DISK_INFORMATION info{};
    ASSERT_EQ(
        disk->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info, sizeof info, nullptr),
        0u);
    dprms_ fake{};
    // The table's record keeps the fake geometry, which serves as the expected answer when the MBR
    // gives none.
    ASSERT_EQ(GetDPrm_(0x80, &fake, 0), 0u);
    const uint32_t heads = c.heads ? c.heads : static_cast<uint32_t>(fake.heads);
    const uint32_t spt = c.spt ? c.spt : static_cast<uint32_t>(fake.sectorsPerTrack);
    // For 65536 sectors the first three cases give 65536 / 1024 = 64, 65536 / 512 = 128 and 65536
    // / 4096 = 16 cylinders.
    const uint64_t cylinders =
        c.heads ? sectors / (heads * spt) : static_cast<uint64_t>(fake.cylinders);
    EXPECT_EQ(static_cast<uint32_t>(info.TracksPerCylinder), heads);
    EXPECT_EQ(static_cast<uint32_t>(info.SectorsPerTrack), spt);
    EXPECT_EQ(static_cast<uint64_t>(info.Cylinders), cylinders);
    // Closes the table, so that the next round can recreate the image under the same name and open
    // it afresh.
    I86Close();
  }
}

TEST_F(RWBlockTest, AnUnreadableMbrFailsCreate) {
  OpenDisk(512, 300);
  ASSERT_TRUE(AddFault(img_, FaultKind::ReadError, 0, 512));
  Settings().chsMode = 1;
  JrvPtr disk(new CJrvRWBlock(false));
  // Create passes on the read error's own status, the same 0x80 that Verify gives for an
  // unreadable sector.
  EXPECT_EQ(disk->Create(0), 0x80u);
  EXPECT_EQ(disk->GetNumberOfBlocks(), 0u);
  // Without the MBR mode the sector is not needed.
  Settings().chsMode = 0;
  // The fault is still in place, and the same object can be created again after a failed attempt.
  EXPECT_EQ(disk->Create(0), JRV_OK);
  EXPECT_EQ(disk->GetNumberOfBlocks(), 300u);
}

TEST_F(RWBlockTest, VerifyReadsAndTheWriteTestCatchesALostWrite) {
  OpenDisk(512, 600);
  Model m(100, 499);
  PartPtr part(new CPartRWBlock(false));
  ASSERT_EQ(part->Create(&m.part), JRV_OK);

  // Test type 0 only reads.
  TstType = 0;
  EXPECT_EQ(part->Verify(0, 400), 0u);
  ASSERT_TRUE(AddFault(img_, FaultKind::ReadError, 450ull * 512, 512));
  // Blocks 300 to 399 are disk sectors 400 to 499, which include the faulty one.
  EXPECT_EQ(part->Verify(300, 100), 0x80u);  // sector 450 is block 350
  EXPECT_EQ(part->Verify(0, 300), 0u);       // blocks 0-299 end at sector 399
  // 350 + 51 is 401, one past the window. The range is judged before any reading, or the fault at
  // block 350 would have given 0x80.
  EXPECT_EQ(part->Verify(350, 51), JRV_E_BAD_PARAMETER);
  compat::disks::testhooks::ClearAll();

  // The write test inverts, reads back and restores; a sector that drops
  // the write is caught and the data is the same afterwards.
  TstType = 1;
  DPrs[0]->wholeDiskLock = 1;
  EXPECT_EQ(part->Verify(0, 400), 0u);
  ExpectImageIsContent();
  ASSERT_TRUE(AddFault(img_, FaultKind::LostWrite, 200ull * 512, 512));
  // Sector 200 is block 100 of the window, inside the tested blocks 50 to 149.
  EXPECT_EQ(part->Verify(50, 100), 0x80u);
  compat::disks::testhooks::ClearAll();
  ExpectImageIsContent();
}

TEST_F(RWBlockTest, PartitionCreateRefusals) {
  OpenDisk(512, 400);
  PartPtr part(new CPartRWBlock(false));
  EXPECT_EQ(part->Create(nullptr), JRV_E_BAD_PARAMETER);
  modelfake::Partition notAPartition(OBJ_TYPE_DISK);
  // An object of another type is refused even though it has the partition's class.
  EXPECT_EQ(part->Create(&notAPartition), JRV_E_BAD_PARAMETER);
  modelfake::Partition unbound;
  // No disk has been assigned to this partition, which is reported as an internal error and not as
  // a bad parameter.
  EXPECT_EQ(part->Create(&unbound), JRV_E_INTERNAL);

  // A partition that runs past the disk's end or starts beyond it.
  const struct {
    uint64_t first, last;
    uint32_t status;
  } windows[] = {{300, 400, JRV_E_BAD_PARAMETER},
                 {399, 399, JRV_E_BAD_PARAMETER},
                 {500, 600, JRV_E_BAD_PARAMETER},
                 {300, 398, JRV_OK},
                 {0, 399, JRV_OK}};
  // The disk's last sector is 399. A window may end there, as 0-399 does, but may not start there,
  // and 300-400 ends one sector too far.
  for (const auto& w : windows) {
    Model m(w.first, w.last);
    PartPtr b(new CPartRWBlock(false));
    EXPECT_EQ(b->Create(&m.part), w.status) << w.first << "-" << w.last;
    if (w.status != JRV_OK) {
      // A refused window has no blocks, so nothing can be reached through it.
      EXPECT_EQ(b->GetNumberOfBlocks(), 0u);
    }
  }
}

TEST_F(RWBlockTest, FloatingWindowMoves) {
  OpenDisk(512, 400);
  Model m(0, 0);
  FloatPtr win(new CFloatRWBlock(false));
  EXPECT_EQ(win->Create(&m.disk, 10, 400 + 1), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(win->Create(&m.disk, 20, 10), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(win->Create(&m.disk, 399, 400), JRV_E_BAD_PARAMETER);
  // The third argument is the first sector after the window, so 10 and 20 give ten blocks, unlike
  // a partition's inclusive last sector.
  ASSERT_EQ(win->Create(&m.disk, 10, 20), JRV_OK);
  EXPECT_EQ(win->GetNumberOfBlocks(), 10u);

  ASSERT_EQ(win->ChangeStart(100), JRV_OK);
  // A move does not keep the length of ten; the window now runs from its new start up to sector
  // 398.
  EXPECT_EQ(win->GetNumberOfBlocks(), 400u - 1 - 100);
  std::vector<uint8_t> buf(2 * 512 + 1);
  ASSERT_EQ(win->ReadBlocks(0, buf.data() + 1, 2), 0u);
  EXPECT_EQ(AsString(buf.data() + 1, 1024), DdRead(img_, 100 * 512, 1024));
  // The moved window stops one sector before the disk's last.
  EXPECT_EQ(win->ReadBlocks(298, buf.data(), 1), 0u);
  // Block 299 would be disk sector 399, the one left out.
  EXPECT_EQ(win->ReadBlocks(299, buf.data(), 1), JRV_E_BAD_PARAMETER);

  EXPECT_EQ(win->ChangeStart(400), JRV_E_INTERNAL);
  // The failed move changed nothing: the window still starts at 100.
  EXPECT_EQ(win->GetNumberOfBlocks(), 299u);
  ASSERT_EQ(win->ChangeStart(399), JRV_OK);
  // Starting at sector 399 is allowed and leaves an empty window.
  EXPECT_EQ(win->GetNumberOfBlocks(), 0u);

  // It tells the library where it lies on the disk, wherever it was moved.
  uint64_t start = 0;
  uint32_t returned = 0;
  ASSERT_EQ(win->ChangeStart(100), JRV_OK);
  ASSERT_EQ(
      win->IoControl(OMVL::RWBLOCK_IOCTL_DISK_START, nullptr, 0, &start, sizeof start, &returned),
      0u);
  EXPECT_EQ(returned, sizeof start);
  EXPECT_EQ(start, 100u);
  // The start is a 64-bit value, so four bytes cannot hold it.
  EXPECT_EQ(win->IoControl(OMVL::RWBLOCK_IOCTL_DISK_START, nullptr, 0, &start, 4, &returned),
            OMVL::OMVL_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(win->IoControl(4, nullptr, 0, &start, sizeof start, &returned),
            OMVL::OMVL_E_NOT_SUPPORTED);

  // Over a partition it is a partition block.
  Model p(50, 59);
  FloatPtr overPart(new CFloatRWBlock(false));
  ASSERT_EQ(overPart->Create(&p.part), JRV_OK);
  EXPECT_EQ(overPart->GetNumberOfBlocks(), 10u);
  ASSERT_EQ(overPart->IoControl(OMVL::RWBLOCK_IOCTL_DISK_START, nullptr, 0, &start, sizeof start,
                                &returned),
            0u);
  EXPECT_EQ(start, 50u);
  // Moving it drops the partition's limits: from sector 0 it reaches 399 blocks, far outside
  // sectors 50 to 59.
  EXPECT_EQ(overPart->ChangeStart(0), JRV_OK);
  EXPECT_EQ(overPart->GetNumberOfBlocks(), 399u);
  ExpectImageIsContent();
}

TEST_F(RWBlockTest, ImageDisksGoThroughTheDiskObject) {
  OpenDisk(512, 400);
  Model m(10, 99, DPRM_FLAG_VIRTUAL);
  PartPtr part(new CPartRWBlock(false));
  ASSERT_EQ(part->Create(&m.part), JRV_OK);
  std::vector<uint8_t> buf(512, 0xEE);
  // The sector layer would answer 0 without moving data for such a disk;
  // the transfers go to the disk object, which here refuses them.
  EXPECT_NE(part->ReadBlocks(0, buf.data(), 1), 0u);
  EXPECT_NE(part->WriteBlocks(0, buf.data(), 1), 0u);
  // The counters show that each call reached the disk object exactly once, so the errors above
  // came from there.
  EXPECT_EQ(m.disk.directReads, 1);
  EXPECT_EQ(m.disk.directWrites, 1);
  ExpectImageIsContent();
}

// A writable window tells the library the descriptor and offset where it
// lies, so that a move reads ahead on a thread of its own; what is read
// there is what the window reads. Read-only windows, virtual images and
// disks whose transfers a test watches do not tell.
TEST_F(RWBlockTest, AWritableWindowTellsWhereItLiesOnTheHostFile) {
  OpenDisk(512, 400);
  Model p(50, 59);
  PartPtr part(new CPartRWBlock(false));
  ASSERT_EQ(part->Create(&p.part), JRV_OK);
  OMVL::RWBlockHostFile host{};
  uint32_t returned = 0;
  // Eight bytes are fewer than the structure needs, and here that is an error, unlike in the disk
  // block's own controls.
  EXPECT_EQ(part->IoControl(OMVL::RWBLOCK_IOCTL_HOST_FILE, nullptr, 0, &host, 8, &returned),
            OMVL::OMVL_E_BUFFER_TOO_SMALL);
  ASSERT_EQ(
      part->IoControl(OMVL::RWBLOCK_IOCTL_HOST_FILE, nullptr, 0, &host, sizeof host, &returned),
      0u);
  EXPECT_EQ(returned, sizeof host);
  // The offset is in bytes from the start of the file: sector 50 is byte 25600.
  EXPECT_EQ(host.offset, 50u * 512);
  // Open for writing already: the window's writes do not reopen it.
  EXPECT_EQ(host.fd, DPrs[0]->descriptor);
  EXPECT_EQ(DPrs[0]->openMode, 1u);
  std::vector<uint8_t> viaHost(1024), viaBlock(1024);
  // Skipping one more sector lands on block 1 of the window; pread also leaves the shared
  // descriptor's position alone.
  ASSERT_EQ(pread(host.fd, viaHost.data(), viaHost.size(), static_cast<off_t>(host.offset + 512)),
            1024);
  ASSERT_EQ(part->ReadBlocks(1, viaBlock.data(), 2), 0u);
  EXPECT_EQ(viaHost, viaBlock);
  const auto data = RandomBytes(512, 12);
  ASSERT_EQ(part->WriteBlocks(0, data.data(), 1), 0u);
  // The descriptor handed out before is still the disk's after a write.
  EXPECT_EQ(host.fd, DPrs[0]->descriptor);

  PartPtr readOnly(new CPartRWBlock(true));
  ASSERT_EQ(readOnly->Create(&p.part), JRV_OK);
  EXPECT_EQ(
      readOnly->IoControl(OMVL::RWBLOCK_IOCTL_HOST_FILE, nullptr, 0, &host, sizeof host, &returned),
      OMVL::OMVL_E_NOT_SUPPORTED);
  Model image(10, 99, DPRM_FLAG_VIRTUAL);
  PartPtr virt(new CPartRWBlock(false));
  ASSERT_EQ(virt->Create(&image.part), JRV_OK);
  EXPECT_EQ(
      virt->IoControl(OMVL::RWBLOCK_IOCTL_HOST_FILE, nullptr, 0, &host, sizeof host, &returned),
      OMVL::OMVL_E_NOT_SUPPORTED);
  // The block that answered before now declines, so the question is decided at each call and not
  // once in Create.
  ASSERT_TRUE(compat::disks::testhooks::ObserveTransfers(img_, [](bool, uint64_t, uint64_t) {}));
  EXPECT_EQ(
      part->IoControl(OMVL::RWBLOCK_IOCTL_HOST_FILE, nullptr, 0, &host, sizeof host, &returned),
      OMVL::OMVL_E_NOT_SUPPORTED);
}

// A window's flush is a flush of its disk's own descriptor; before, it
// flushed nothing.
TEST_F(RWBlockTest, AFlushOfAWindowReachesTheDisk) {
  OpenDisk(512, 400);
  Model p(50, 59);
  PartPtr part(new CPartRWBlock(false));
  ASSERT_EQ(part->Create(&p.part), JRV_OK);
  JrvPtr disk = Jrv();
  int flushes = 0;
  // Counts flushes that get as far as the disk, which can be fewer than the calls to Flush.
  ASSERT_TRUE(compat::disks::testhooks::ObserveFlushes(img_, [&] { ++flushes; }));
  const auto data = RandomBytes(512, 13);
  ASSERT_EQ(part->WriteBlocks(0, data.data(), 1), 0u);
  EXPECT_EQ(part->Flush(), 0u);
  EXPECT_EQ(flushes, 1);
  // The whole-disk block writes through the same descriptor: its flush
  // covers the window's writes and the window's covers its own.
  ASSERT_EQ(disk->WriteBlocks(3, data.data(), 1), 0u);
  EXPECT_EQ(part->Flush(), 0u);
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(disk->Flush(), 0u);
  // Nothing was written since the last flush, so this one succeeds without reaching the disk and
  // the count stays at 2.
  EXPECT_EQ(flushes, 2);
  // A new write is needed first: with nothing pending, Flush would not reach the disk and could
  // not meet the failure.
  ASSERT_EQ(part->WriteBlocks(0, data.data(), 1), 0u);
  ASSERT_TRUE(compat::disks::testhooks::FailFlushes(img_));
  EXPECT_NE(part->Flush(), 0u);
}
