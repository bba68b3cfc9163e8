// SPDX-License-Identifier: GPL-2.0-or-later
// The small disk archives back onto a disk, through the disk's restore:
// the master boot record and the first track bring back boot code and
// leave the disk's own table and identifier; the partition layout puts
// every table sector back. Archives are made here block by block, as the
// backup writes them; sfdisk and sgdisk judge the disks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/base/progressrwstat.h"
#include "engine/stub1/arc/diskrestorekind.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/tests/arc/mbrlogicals_fixture.h"
#include "engine/stub1/tests/arc/partrestore_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "polder/archprms.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "testsupport/filedigest.h"
#include "testsupport/needs.h"

namespace diskbootrestore_test {
namespace {

using vxscan::Sh;
using Bytes = std::vector<uint8_t>;

using mbrlogicals::EbrChain;
using mbrlogicals::ReadAt;
using partrestore_test::Q;

// Opening with both in and out keeps the rest of the image, where out alone would truncate it to
// nothing. The sector number is turned into a byte offset, so sector 63 lands at byte 32,256.
void WriteAt(const std::string& image, uint64_t sector, const Bytes& data) {
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(sector * 512));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

struct Block {
  uint64_t start;
  Bytes data;  // whole sectors
};

// The defaults are all zero, so a test names only the marks that matter to it through designated
// initializers.
struct ArchiveKind {
  uint8_t flags = 0;
  uint32_t options = 0;
  uint8_t sectorShift = 0;
};

class DiskBootRestore : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    image_ = dir_ / "disk.img";
  }

  // An archive of these blocks, with the header marks of its kind.
  std::string Archive(const std::vector<Block>& blocks, ArchiveKind kind,
                      uint32_t bufferSectors = 4096) {
    std::string path = dir_ / "boot.qbf";
    // The header is laid over a zeroed buffer, so each field not assigned below is zero in the
    // archive.
    Bytes h(polder::kHeaderFixedBytes, 0);
    auto* hdr = reinterpret_cast<polder::IMGHDR*>(h.data());
    hdr->engine_version = ARCHDR_ENGINE_TAG;
    hdr->header_size = static_cast<uint32_t>(h.size());
    hdr->arc_kind = 6;
    hdr->state = polder::kStateCreating;
    hdr->buf_sectors = bufferSectors;
    hdr->flags = kind.flags;
    hdr->options = kind.options;
    hdr->sector_shift = kind.sectorShift;
    std::unique_ptr<CNewArchive> arc = partrestore_test::ArchiveAt(path);
    polder::archprms_ p{};
    arc->FillContainerParams(&p);
    // Set after FillContainerParams, so that call cannot replace the limit.
    p.PartSectors = polder::kNoPartLimit;
    EXPECT_EQ(arc->CreateArchive(&p, hdr, nullptr, nullptr, nullptr), JRV_OK);
    _PROGRESS_RW_STATISTIC stat{};
    for (const Block& b : blocks) {
      polder::imgblk_ blk{};
      // With one sector per cluster, the cluster count equals the sector count: a track of 2048 *
      // 512 bytes gives 2,048 clusters. Data that is not a whole number of sectors would lose its
      // tail from this count.
      blk.clusters = static_cast<uint32_t>(b.data.size() / 512);
      blk.cluster_sectors = 1;
      blk.start_sct = b.start;
      // The block list is const and the writer is handed a mutable pointer, so it gets a copy;
      // tests can still compare the disk with their own data afterwards.
      Bytes data = b.data;
      EXPECT_EQ(arc->SequenceWriteBlock(&blk, nullptr, data.data(), &stat, nullptr), JRV_OK);
    }
    EXPECT_EQ(arc->Close(0), 0u);
    return path;
  }

  // The disk's restore of the archive with this part of it asked for.
  JRV_STATUS Restore(const std::string& archive, uint32_t area) {
    // Each restore scans the image anew, so Disk(0) reflects what the test has just written to it
    // with outside tools or WriteAt.
    Scan({image_}, false);
    std::unique_ptr<CNewArchive> arc = partrestore_test::ArchiveAt(archive);
    // The buffer is one byte longer than the structure and zeroed. The length field has to count
    // that byte too, since the same size is passed to SetRestoreInfo.
    Bytes block(sizeof(_RESTORE_INFO) + 1, 0);
    auto* info = reinterpret_cast<_RESTORE_INFO*>(block.data());
    info->length = static_cast<uint32_t>(block.size());
    info->area = area;
    EXPECT_EQ(arc->SetRestoreInfo(info, static_cast<uint32_t>(block.size())), JRV_OK);
    // This switch is static, shared by all engine objects, so it is on only around the restore
    // itself and is turned off again before the result is looked at.
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = Disk(0)->ArcRestore(arc.get(), 0.0f, 100.0f);
    CBaseObj::m_writeEnable = 0;
    // The count is taken before Close and kept in a member, because tests check it after this
    // method has closed the scan.
    writes_ = Writes();
    Close();
    return rc;
  }

  // A boot sector of its own: boot code, disk identifier, one entry.
  static Bytes ForeignBootSector() {
    Bytes s(512, 0);
    // Values cycle from 0xA0 to 0xA6 over the 440 bytes of boot code, stopping just short of the
    // disk identifier at byte 440.
    for (size_t i = 0; i < 440; ++i) s[i] = static_cast<uint8_t>(0xA0 + i % 7);
    // Little-endian 0xDEADBEEF, unlike the identifier given to the target disk, so a restore that
    // copied the whole sector would show up.
    s[440] = 0xEF, s[441] = 0xBE, s[442] = 0xAD, s[443] = 0xDE;
    // First table entry: type 0x83, starting at sector 1, 16 sectors long. It matches no entry the
    // tests create with sfdisk.
    s[446 + 4] = 0x83, s[446 + 8] = 1, s[446 + 12] = 0x10;
    s[510] = 0x55, s[511] = 0xAA;
    return s;
  }

  std::string image_;
  uint32_t writes_ = 0;
};

TEST_F(DiskBootRestore, MasterBootRecordKeepsTableAndIdentifier) {
  Sh("truncate -s 64M " + Q(image_) +
     " && printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, size=20480, type=7\\n"
     "start=22528, size=20480, type=c\\n' | sfdisk -q " +
     Q(image_));
  // The dump holds the label-id line as well as the partitions, so one text comparison covers both
  // the identifier and the table.
  const std::string before = Sh("sfdisk -d " + Q(image_));
  const Bytes archived = ForeignBootSector();
  const std::string arc = Archive({{0, archived}}, {.flags = polder::kHdrMbrArchive});
  ASSERT_EQ(Restore(arc, 0), JRV_OK);
  EXPECT_EQ(Sh("sfdisk -d " + Q(image_)), before);
  const Bytes now = ReadAt(image_, 0, 1);
  EXPECT_TRUE(std::equal(archived.begin(), archived.begin() + 440, now.begin()))
      << "the archived boot code is back";
}

// A first track of 2,048 sectors onto a disk whose first partition starts
// at sector 63: only its boot area, sectors 0 to 62, is written.
TEST_F(DiskBootRestore, FirstTrackIsCutAtTheBootArea) {
  Sh("truncate -s 64M " + Q(image_) +
     " && printf 'label: dos\\nlabel-id: 0x0BADF00D\\nstart=63, size=40000, type=83\\n' | "
     "sfdisk -q " +
     Q(image_));
  // Stands in the partition's first sector. The track's pattern would put 1, 14, 27 there, so a
  // copy running one sector too far is noticed.
  const Bytes marker(512, 0x5A);
  WriteAt(image_, 63, marker);
  const std::string before = Sh("sfdisk -d " + Q(image_));
  Bytes track(2048 * 512);
  for (size_t i = 0; i < track.size(); ++i) track[i] = static_cast<uint8_t>(i * 13 + 1);
  const std::string arc = Archive({{0, track}}, {.flags = polder::kHdrFirstTrackArchive});
  ASSERT_EQ(Restore(arc, diskrestore::kAreaFirstTrack), JRV_OK);
  EXPECT_EQ(Sh("sfdisk -d " + Q(image_)), before);
  // Reads one sector more than the boot area, so that sector 63 can be compared with the marker.
  const Bytes head = ReadAt(image_, 0, 64);
  EXPECT_TRUE(std::equal(track.begin(), track.begin() + 440, head.begin()));
  // Sector 0 is compared only up to byte 440 above, as the rest of it stays the disk's own; from
  // byte 512 to byte 32,256 all 62 sectors must match.
  EXPECT_TRUE(std::equal(track.begin() + 512, track.begin() + 63 * 512, head.begin() + 512))
      << "sectors 1 to 62 come from the archive";
  EXPECT_TRUE(std::equal(marker.begin(), marker.end(), head.begin() + 63 * 512))
      << "the partition's first sector is not touched";
}

// The restore still reports success here: leaving a GPT disk alone is a normal outcome, not an
// error.
TEST_F(DiskBootRestore, FirstTrackOfAGptDiskWritesNothing) {
  Sh("truncate -s 64M " + Q(image_) + " && sgdisk -n1:2048:+8M -t1:0700 " + Q(image_) +
     " >/dev/null");
  const std::string digest = vxtest::FileDigest(image_);
  const std::string arc =
      Archive({{0, Bytes(2048 * 512, 0x77)}},
              {.flags = polder::kHdrFirstTrackArchive, .options = polder::kOptionGptDisk});
  EXPECT_EQ(Restore(arc, 0), JRV_OK);
  EXPECT_EQ(writes_, 0u);
  EXPECT_EQ(vxtest::FileDigest(image_), digest);
}

TEST_F(DiskBootRestore, RefusedBeforeWriting) {
  Sh("truncate -s 64M " + Q(image_) +
     " && printf 'label: dos\\nstart=2048, size=20480, type=7\\n' | sfdisk -q " + Q(image_));
  // Taken once, before the loop, since no case may change the image.
  const std::string digest = vxtest::FileDigest(image_);
  struct Case {
    const char* what;
    ArchiveKind kind;
    uint32_t area;
    JRV_STATUS rc;
  };
  // A shift of 12 means 1 << 12 = 4,096-byte sectors. The other two cases ask for an area that
  // does not fit the archive's kind.
  const Case cases[] = {
      {"4 KiB sectors onto 512",
       {.flags = polder::kHdrMbrArchive, .sectorShift = 12},
       0,
       JRV_E_BAD_SECTOR_SIZE},
      {"first track asked of an MBR archive",
       {.flags = polder::kHdrMbrArchive},
       diskrestore::kAreaFirstTrack,
       JRV_E_BAD_PARAMETER},
      {"layout asked of a first track",
       {.flags = polder::kHdrFirstTrackArchive},
       diskrestore::kAreaPartitionLayout,
       JRV_E_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    const std::string arc = Archive({{0, ForeignBootSector()}}, c.kind);
    EXPECT_EQ(Restore(arc, c.area), c.rc) << c.what;
    // The write count also catches a write of identical bytes, which the digest cannot see.
    EXPECT_EQ(writes_, 0u) << c.what;
    EXPECT_EQ(vxtest::FileDigest(image_), digest) << c.what;
  }
}

TEST_F(DiskBootRestore, LayoutOfAnMbrDiskWithLogicalPartitions) {
  Sh("truncate -s 128M " + Q(image_) +
     " && printf 'label: dos\\n,16M,7\\n,,E\\n,16M,83\\n,16M,83\\n,16M,c\\n' | sfdisk -q " +
     Q(image_));
  const std::string before = Sh("sfdisk -d " + Q(image_));
  const std::vector<uint64_t> chain = EbrChain(image_);
  // Three logical partitions need three extended boot records; with a shorter chain the archive
  // would lack table sectors.
  ASSERT_EQ(chain.size(), 3u) << before;
  std::vector<Block> blocks{{0, ReadAt(image_, 0, 1)}};
  for (uint64_t at : chain) blocks.push_back({at, ReadAt(image_, at, 1)});
  const std::string arc = Archive(blocks, {.options = polder::kOptionLayoutArchive});
  // Wipes exactly the archived sectors. The check after it proves the table is really gone, so a
  // restore that did nothing could not pass.
  for (const Block& b : blocks) WriteAt(image_, b.start, Bytes(512, 0));
  ASSERT_NE(Sh("sfdisk -d " + Q(image_) + " 2>&1"), before);
  ASSERT_EQ(Restore(arc, diskrestore::kAreaPartitionLayout), JRV_OK);
  EXPECT_EQ(Sh("sfdisk -d " + Q(image_)), before);
}

TEST_F(DiskBootRestore, LayoutOfAGptDisk) {
  Sh("truncate -s 64M " + Q(image_) + " && sgdisk -n1:2048:+16M -t1:0700 -n2:0:+20M -t2:af00 " +
     Q(image_) + " >/dev/null");
  const std::string before = Sh("sgdisk -p -v " + Q(image_));
  // 64 MiB is 131,072 sectors. The first block holds the protective MBR, the GPT header and 32
  // sectors of entries (1 + 1 + 32 = 34); the second holds the backup entries and header, sectors
  // 131,039 to 131,071.
  const uint64_t sectors = (64u << 20) / 512;
  const std::vector<Block> blocks{{0, ReadAt(image_, 0, 34)},
                                  {sectors - 33, ReadAt(image_, sectors - 33, 33)}};
  const std::string arc =
      Archive(blocks, {.options = polder::kOptionLayoutArchive | polder::kOptionGptDisk});
  Sh("sgdisk --zap-all " + Q(image_) + " >/dev/null");
  ASSERT_NE(Sh("sgdisk -p " + Q(image_) + " 2>&1"), before);
  ASSERT_EQ(Restore(arc, 0), JRV_OK);
  EXPECT_EQ(Sh("sgdisk -p -v " + Q(image_)), before);
  // Byte comparison of both copies is stricter than sgdisk's printed text.
  EXPECT_TRUE(ReadAt(image_, 0, 34) == blocks[0].data);
  EXPECT_TRUE(ReadAt(image_, sectors - 33, 33) == blocks[1].data);
}

// The free space of a one-to-one image goes back at its absolute
// sectors: a block crossing the disk's last usable sector is cut there,
// one starting past it is left out.
TEST_F(DiskBootRestore, FillWritesBlocksAtTheirSectorsWithinTheDisk) {
  Sh("truncate -s 8M " + Q(image_) + " && printf 'label: dos\\n' | sfdisk -q " + Q(image_));
  // 8 MiB is 16,384 sectors: block b starts at 16,380 and has room for 4 of its 8 sectors, while c
  // starts at 16,484, beyond the end.
  const uint64_t sectors = (8u << 20) / 512;
  const Bytes a(8 * 512, 0xA1), b(8 * 512, 0xB2), c(8 * 512, 0xC3);
  const std::string arc =
      Archive({{100, a}, {sectors - 4, b}, {sectors + 100, c}}, {.flags = polder::kHdrOneToOne});
  Scan({image_}, false);
  std::unique_ptr<CNewArchive> opened = partrestore_test::ArchiveAt(arc);
  // ArcFillDisk is called directly here, not through Restore, so the test opens the archive and
  // reads its header first.
  ASSERT_EQ(opened->Open(1, 1), JRV_OK);
  ASSERT_EQ(opened->ReadHeader(), JRV_OK);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(Disk(0)->ArcFillDisk(opened.get(), 0.0f, 100.0f), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  // One write for a and one for the part of b that fits; c causes none.
  EXPECT_EQ(Writes(), 2u);
  opened->Close(0);
  Close();
  EXPECT_TRUE(ReadAt(image_, 100, 8) == a);
  EXPECT_TRUE(ReadAt(image_, sectors - 4, 4) == Bytes(b.begin(), b.begin() + 4 * 512));
  // An image file would grow if something were written past its end, so an unchanged size rules
  // that out.
  EXPECT_EQ(std::filesystem::file_size(image_), sectors * 512) << "nothing past the disk";
}

}  // namespace
}  // namespace diskbootrestore_test
