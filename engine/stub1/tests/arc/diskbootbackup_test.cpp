// SPDX-License-Identifier: GPL-2.0-or-later
// The boot-record and partition-layout archives of disks the outside tools
// made: an MBR disk with an extended partition of three logical ones
// (sfdisk) and a Mac-style GPT disk (sgdisk). The archive is read back
// block by block; where each block must lie comes from mmls and sgdisk,
// and its bytes are compared with the image's own (cmp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/diskbootbackup.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/mbrlogicals_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "polder/archguid.h"
#include "polder/archprms.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace diskbootbackup_test {
namespace {

using vxscan::Sh;

using mbrlogicals::kExtStart;
// The GPT disk: the Mac's EFI partition at sector 40, then HFS+.
constexpr uint64_t kGptDiskSectors = 262144;
// 2097152 / 512 is 4096 sectors. ReadArchive's buffer holds the same 2097152 bytes, so a block
// written with this run size or a smaller one fits when it is read back.
constexpr uint32_t kFullRun = 2097152 / 512;

// Paths go into command lines for Sh, so each passes through here first; an unquoted space would
// split one path into two arguments.
std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

// Values for the header's arc_kind. A test pairs each with the CDisk method that writes that kind
// of archive.
enum : uint8_t { kKindMbr = 6, kKindFirstTrack = 7, kKindLayout = 10 };

// One block as read back. start is a sector number; count is taken from the header's cluster count
// and equals sectors only while a cluster is one sector, which SameAsImage insists on.
struct Block {
  uint64_t start = 0;
  uint32_t count = 0;
  std::vector<uint8_t> data;
};

// Check open before anything else: when opening fails, end keeps its initial JRV_OK and blocks is
// empty, which looks like an archive that merely held nothing.
struct ReadBack {
  JRV_STATUS open = JRV_E_NOT_IMPLEMENTED;
  JRV_STATUS end = JRV_OK;
  std::vector<Block> blocks;
  // Drops the data so that a whole layout can be compared in one expectation, in the order in
  // which the blocks were read.
  std::vector<std::pair<uint64_t, uint32_t>> Places() const {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (const Block& b : blocks) out.emplace_back(b.start, b.count);
    return out;
  }
};

// Collects blocks until SequenceReadBlock returns something other than JRV_OK. That last status is
// kept in end, where a complete read shows as JRV_E_END_OF_ARCHIVE and a broken one as some other
// code.
ReadBack ReadArchive(const std::string& path) {
  ReadBack r;
  auto arc = vxarc::NewArchiveAt(path);
  r.open = arc->Open(0, 0);
  if (r.open != JRV_OK) return r;
  std::vector<uint8_t> buffer(2097152);
  for (;;) {
    polder::imgblk_ h{};
    void* bitmap = nullptr;
    uint32_t count = 0;
    r.end = arc->SequenceReadBlock(&h, &bitmap, buffer.data(), nullptr, &count);
    if (r.end != JRV_OK) break;
    Block b;
    b.start = h.GetStartSct();
    b.count = h.clusters;
    // Clusters times sectors per cluster times 512 gives the bytes in use: 600 clusters of one
    // sector copy 307200 bytes. The rest of the buffer may still hold an earlier, longer block and
    // must stay out.
    b.data.assign(buffer.begin(), buffer.begin() + size_t{b.count} * h.GetClusterSize() * 512);
    r.blocks.push_back(std::move(b));
  }
  arc->Close(1);
  return r;
}

// Writes bytes into the image at a byte offset.
void Patch(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  // A failed assertion leaves only this function; the calling test goes on with the image
  // unpatched, though it is marked as failed.
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The byte offset of entry `slot` of the boot sector at `sector`.
uint64_t EntryAt(uint64_t sector, uint32_t slot) { return sector * 512 + 446 + 16 * slot; }

// Lowest byte first, the order in which partition entries store sector numbers: 2000 (0x7D0)
// becomes D0 07 00 00.
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

class DiskBootBackup : public vxscan::ScanTest {
 protected:
  // Pointing XDG_STATE_HOME into the test's own directory keeps state that is placed by that
  // variable apart from the user's.
  void SetUp() override {
    ScanTest::SetUp();
    for (const char* tool : {"cmp", "mmls"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }

  // The MBR disk, with random bytes in its boot area behind sector 0.
  std::string MbrDisk() {
    image_ = dir_ / "mbr.img";
    EXPECT_EQ(mbrlogicals::Make(image_), "");
    int st = 0;
    // Fills sectors 1 to 2047 and stops right before the first partition at 2048. Without
    // conv=notrunc, dd would cut the image off behind the written bytes. Random content lets cmp
    // notice a block taken from the wrong sector, which zeros would hide.
    const std::string out =
        Sh("head -c " + std::to_string(2047 * 512) + " /dev/urandom | dd of=" + Q(image_) +
               " bs=512 seek=1 conv=notrunc status=none",
           &st);
    EXPECT_EQ(st, 0) << out;
    return image_;
  }

  std::string GptDisk() {
    image_ = dir_ / "gpt.img";
    int st = 0;
    const std::string out =
        Sh("truncate -s " + std::to_string(kGptDiskSectors * 512) + " " + Q(image_) +
               " && sgdisk -n1:40:+40M -t1:ef00 -n2:0:0 -t2:af00 " + Q(image_) + " >/dev/null",
           &st);
    EXPECT_EQ(st, 0) << out;
    return image_;
  }

  // The records of the EBR chain as mmls finds them ("Extended Table").
  std::vector<uint64_t> MmlsEbrs() {
    // Each line is read as slot, kind and start, and the getline drops the remainder so that the
    // next round begins on a new line. The start is padded with zeros, which stoull reads as
    // decimal by default.
    std::vector<uint64_t> out;
    const std::string listing = Sh("mmls " + Q(image_) + " | grep 'Extended Table'");
    std::istringstream lines(listing);
    std::string slot, kind, start;
    while (lines >> slot >> kind >> start) {
      out.push_back(std::stoull(start));
      std::string rest;
      std::getline(lines, rest);
    }
    return out;
  }

  // A container of that kind with a disk record as its handle area and
  // `run` sectors per buffer, open for writing; the backup's flags.
  std::unique_ptr<CNewArchive> Container(const std::string& path, uint8_t kind, uint32_t flags,
                                         uint32_t run = kFullRun) {
    CDisk* disk = Disk(0);
    std::vector<uint8_t> record(SourceRecords::kDiskRecordBytes, 0);
    EXPECT_EQ(CArchive::FillDiskHandle(disk, record.data(), record.size()), JRV_OK);
    // The header is the fixed part, then the disk record, then zeros. hdr points into this vector,
    // so the vector must not be resized while hdr is in use.
    std::vector<uint8_t> h(polder::kHeaderFixedBytes + record.size() + 5 * 2213, 0);
    auto* hdr = reinterpret_cast<polder::IMGHDR*>(h.data());
    hdr->header_size = static_cast<uint32_t>(h.size());
    hdr->arc_kind = kind;
    hdr->buf_sectors = run;
    hdr->sector_shift = 9;
    hdr->hdl_size = static_cast<uint32_t>(record.size());
    std::memcpy(h.data() + polder::kHeaderFixedBytes, record.data(), record.size());
    auto arc = vxarc::NewArchiveAt(path);
    arc->SetStubMan(man_);
    // Held in the fixture, so the bytes that info points into outlive this call. The next call
    // replaces them; the tests close one archive before they make another.
    block_ = vxarc::BackupBlock(path, disk, flags);
    const auto* info = reinterpret_cast<const _BACKUP_INFO*>(block_.data());
    EXPECT_EQ(arc->SetBackupInfo(info, info->length), JRV_OK);
    polder::archprms_ p{};
    arc->FillContainerParams(&p);
    // Set after FillContainerParams so that this value is the one CreateArchive gets, whatever the
    // call filled in.
    p.PartSectors = polder::kNoPartLimit;
    naSetSessionGuid(nullptr);
    EXPECT_EQ(arc->CreateArchive(&p, hdr, nullptr, nullptr, nullptr), JRV_OK);
    return arc;
  }

  // Whether the block's bytes are the image's at its place (cmp).
  bool SameAsImage(const Block& b) {
    const std::string file = dir_ / "block.bin";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    std::fwrite(b.data.data(), 1, b.data.size(), f);
    std::fclose(f);
    int st = 0;
    // The skip applies to the image only: a block that starts at sector 600 is compared from image
    // byte 307200 and from byte 0 of the file.
    Sh("cmp -n " + std::to_string(b.data.size()) + " -i " + std::to_string(b.start * 512) + ":0 " +
           Q(image_) + " " + Q(file),
       &st);
    // The size check catches what cmp cannot: a block with too few bytes, or none, could match the
    // image over its own short length.
    return st == 0 && b.data.size() == size_t{b.count} * 512;
  }

  using Member = JRV_STATUS (CDisk::*)(CArchive*);
  // Makes a container, lets the member write into it, closes it and reads it back. A status other
  // than JRV_OK already fails the test here, so tests that expect a refusal call the member
  // directly.
  ReadBack Run(Member member, uint8_t kind, uint32_t flags = 0, uint32_t run = kFullRun,
               JRV_STATUS* status = nullptr) {
    const std::string path = dir_ / "boot.qbf";
    // Runs within one test share this path, so the previous archive is removed first.
    std::remove(path.c_str());
    auto arc = Container(path, kind, flags, run);
    const JRV_STATUS st = (Disk(0)->*member)(arc.get());
    if (status) *status = st;
    EXPECT_EQ(st, JRV_OK);
    // Closed before reading, so that ReadArchive meets a finished archive.
    arc->Close(1);
    return ReadArchive(path);
  }

  // The image made last. MmlsEbrs and SameAsImage work on it, so a test must make its disk before
  // using them.
  std::string image_;
  std::vector<uint8_t> block_;
};

TEST_F(DiskBootBackup, TheMasterBootRecordIsOneBlockOfSectorZero) {
  Scan({MbrDisk()});
  ASSERT_NE(Disk(0), nullptr);
  const ReadBack r = Run(&CDisk::ArcBackupMBR, kKindMbr);
  ASSERT_EQ(r.open, JRV_OK);
  EXPECT_EQ(r.end, JRV_E_END_OF_ARCHIVE);
  ASSERT_EQ(r.Places(), (std::vector<std::pair<uint64_t, uint32_t>>{{0, 1}}));
  EXPECT_TRUE(SameAsImage(r.blocks[0]));
}

TEST_F(DiskBootBackup, TheFirstTrackIsCutIntoBlocksOfTheHeadersBufferSize) {
  Scan({MbrDisk()});
  ASSERT_NE(Disk(0), nullptr);
  // The boot area ends where the first partition starts.
  ASSERT_EQ(Disk(0)->GetBootLoaderSize(), 2048u);
  struct Case {
    uint32_t run;
    std::vector<std::pair<uint64_t, uint32_t>> places;
  };
  // With 600 sectors per buffer, 2048 sectors give three full blocks up to sector 1800 and a last
  // one of 248. A buffer of exactly 2048, or a larger one, gives a single block with no empty one
  // after it.
  const std::vector<Case> cases = {
      {kFullRun, {{0, 2048}}},
      {2048, {{0, 2048}}},
      {600, {{0, 600}, {600, 600}, {1200, 600}, {1800, 248}}},
  };
  for (const Case& c : cases) {
    const ReadBack r = Run(&CDisk::ArcBackupFirstTrack, kKindFirstTrack, 0, c.run);
    ASSERT_EQ(r.open, JRV_OK);
    EXPECT_EQ(r.end, JRV_E_END_OF_ARCHIVE);
    EXPECT_EQ(r.Places(), c.places) << "buffer of " << c.run;
    for (const Block& b : r.blocks) EXPECT_TRUE(SameAsImage(b)) << b.start;
  }
}

TEST_F(DiskBootBackup, AFirstTrackWithoutABufferSizeIsRefused) {
  Scan({MbrDisk()});
  ASSERT_NE(Disk(0), nullptr);
  const std::string path = dir_ / "zero.qbf";
  // The container is created with a valid size of 1 and the field is zeroed afterwards, so the
  // refusal comes from the backup method and not from creating the archive.
  auto arc = Container(path, kKindFirstTrack, 0, 1);
  auto* header = const_cast<polder::IMGHDR*>(arc->GetRawHeader());
  ASSERT_NE(header, nullptr);
  header->buf_sectors = 0;
  EXPECT_EQ(Disk(0)->ArcBackupFirstTrack(arc.get()), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Disk(0)->ArcBackupMBR(nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Disk(0)->ArcBackupPartsLayout(nullptr), JRV_E_BAD_PARAMETER);
  arc->Close(1);
}

TEST_F(DiskBootBackup, AGptLayoutIsThePrimaryTablesAndTheBackupTables) {
  for (const char* tool : {"sgdisk"})
    if (!vxscan::Have(tool)) GTEST_SKIP() << tool << " missing";
  Scan({GptDisk()});
  ASSERT_NE(Disk(0), nullptr);
  ASSERT_TRUE(Disk(0)->IsGPT());
  // Where sgdisk put the backup table: the last usable sector's follower.
  const std::string last =
      vxscan::Trim(Sh("sgdisk -p " + Q(image_) + " | sed -n 's/.*last usable sector is //p'"));
  // 262144 - 34 is sector 262110, so the backup tables begin at 262111, which is 262144 - 33. The
  // first block expected below is 34 long: sector 0, the primary header and 32 sectors of entries.
  ASSERT_EQ(std::stoull(last), kGptDiskSectors - 34);
  const ReadBack r = Run(&CDisk::ArcBackupPartsLayout, kKindLayout);
  ASSERT_EQ(r.open, JRV_OK);
  EXPECT_EQ(r.Places(),
            (std::vector<std::pair<uint64_t, uint32_t>>{{0, 34}, {kGptDiskSectors - 33, 33}}));
  for (const Block& b : r.blocks) EXPECT_TRUE(SameAsImage(b)) << b.start;
  // grep -c prints the number of matching lines, so this output means that sgdisk still finds the
  // image sound after the backup.
  EXPECT_EQ(Sh("sgdisk -v " + Q(image_) + " | grep -c 'No problems found'"), "1\n");
}

// An entry takes 128 bytes. 128 entries are 16384 bytes: 32 sectors of 512 or 4 of 4096, plus one
// for the header. A 129th entry starts another sector, and with no entries the header alone
// remains.
TEST(GptTableSectors, AreTheHeaderAndTheWholeSectorsOfTheEntries) {
  EXPECT_EQ(GptTableSectors(512, 128), 33u);
  EXPECT_EQ(GptTableSectors(4096, 128), 5u);
  EXPECT_EQ(GptTableSectors(512, 129), 34u);
  EXPECT_EQ(GptTableSectors(4096, 0), 1u);
}

// How the chain of the MBR disk is spoiled after the scan, and which
// records the layout archive then holds.
struct ChainCase {
  const char* what;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches;  // byte offset, bytes
  // Start sectors in the order they are archived, sector 0 first.
  std::vector<uint64_t> records;
};

// The disk is scanned once and the image is patched afterwards, so the expected results hold only
// if the backup reads the chain from the disk itself and does not rely on the scan.
TEST_F(DiskBootBackup, AnMbrLayoutFollowsTheChainOfExtendedBootRecords) {
  const std::string image = MbrDisk();
  Scan({image});
  ASSERT_NE(Disk(0), nullptr);
  ASSERT_TRUE(Disk(0)->IsMBR());
  const std::vector<uint64_t> ebrs = MmlsEbrs();
  ASSERT_EQ(ebrs.size(), 3u);
  ASSERT_EQ(ebrs[0], kExtStart);
  const uint64_t first = ebrs[0], second = ebrs[1], third = ebrs[2];
  // Entry 1 of a record holds the link: its type at offset 4, its sector number at offset 8,
  // counted from the start of the extended partition. Le32(0) therefore leads to the first record
  // and second - first to the second. A record already visited ends the walk and is not stored
  // twice. A record without a signature is still archived, but its link is not followed.
  const std::vector<ChainCase> cases = {
      {"as sfdisk made it", {}, {0, first, second, third}},
      {"a link of type 0x85 is not followed", {{EntryAt(first, 1) + 4, {0x85}}}, {0, first}},
      {"a type 0x0f link is followed",
       {{EntryAt(first, 1) + 4, {0x0F}}},
       {0, first, second, third}},
      {"a record without the signature ends the chain after it",
       {{second * 512 + 510, {0, 0}}},
       {0, first, second}},
      {"a record that links to itself", {{EntryAt(first, 1) + 8, Le32(0)}}, {0, first}},
      {"the last record links back to the first",
       {{EntryAt(third, 1) + 4, {0x05}}, {EntryAt(third, 1) + 8, Le32(0)}},
       {0, first, second, third}},
      {"the last record links back to the second",
       {{EntryAt(third, 1) + 4, {0x05}},
        {EntryAt(third, 1) + 8, Le32(static_cast<uint32_t>(second - first))}},
       {0, first, second, third}},
  };
  const std::string pristine = dir_ / "pristine.img";
  Sh("cp --sparse=always " + Q(image) + " " + Q(pristine));
  for (const ChainCase& c : cases) {
    // Restores the image before each case, so that patches do not add up.
    Sh("cp --sparse=always " + Q(pristine) + " " + Q(image));
    for (const auto& [offset, bytes] : c.patches) Patch(image, offset, bytes);
    const ReadBack r = Run(&CDisk::ArcBackupPartsLayout, kKindLayout);
    ASSERT_EQ(r.open, JRV_OK) << c.what;
    std::vector<uint64_t> records;
    for (const Block& b : r.blocks) {
      records.push_back(b.start);
      EXPECT_EQ(b.count, 1u) << c.what;
      // The comparison is with the patched image, so a spoiled record must be stored as it now
      // stands.
      EXPECT_TRUE(SameAsImage(b)) << c.what << ", record at " << b.start;
    }
    EXPECT_EQ(records, c.records) << c.what;
  }
}

TEST_F(DiskBootBackup, ALayoutOfADynamicDiskIsRefused) {
  Scan({MbrDisk()});
  ASSERT_NE(Disk(0), nullptr);
  const std::string path = dir_ / "dyn.qbf";
  auto arc = Container(path, kKindLayout, 0);
  // Marked dynamic only after the container exists, and reset before closing, so the flag affects
  // nothing but the refused call.
  Disk(0)->SetDynamic(1);
  EXPECT_EQ(Disk(0)->ArcBackupPartsLayout(arc.get()), JRV_E_DISK_NOT_VALID);
  Disk(0)->SetDynamic(0);
  arc->Close(1);
  const ReadBack r = ReadArchive(path);
  EXPECT_TRUE(r.blocks.empty());
}

// Types 0x05 and 0x0F count as links, 0x85 does not, and the highest slot with a link wins. A
// result of 0 means that there is no next record.
TEST(EbrLink, IsTheLastLinkEntryOfASignedSector) {
  CDisk disk;
  std::vector<uint8_t> sector(512, 0);
  auto entry = [&](uint32_t slot, uint8_t type, uint32_t lba) {
    sector[446 + 16 * slot + 4] = type;
    const std::vector<uint8_t> b = Le32(lba);
    std::memcpy(&sector[446 + 16 * slot + 8], b.data(), 4);
  };
  entry(0, 0x83, 63);
  entry(1, 0x05, 1000);
  entry(2, 0x0F, 2000);
  entry(3, 0x85, 3000);
  EXPECT_EQ(disk.GetNextEPRPosition(100, sector.data()), 0u);  // no signature
  sector[510] = 0x55;
  sector[511] = 0xAA;
  // Slot 2 wins over slot 1, and slot 3 is passed over for its type: base 100 plus 2000 gives
  // 2100.
  EXPECT_EQ(disk.GetNextEPRPosition(100, sector.data()), 2100u);
  EXPECT_EQ(disk.GetNextEPRPosition(100, nullptr), 0u);
  // With slot 2 turned into an ordinary partition, the link in slot 1 is the last one left.
  entry(2, 0x07, 2000);
  EXPECT_EQ(disk.GetNextEPRPosition(0, sector.data()), 1000u);
  entry(1, 0x00, 0);
  EXPECT_EQ(disk.GetNextEPRPosition(0, sector.data()), 0u);
}

TEST_F(DiskBootBackup, BootRecordArchivesAreListedInTheArchiveDatabase) {
  Scan({MbrDisk()});
  ASSERT_NE(Disk(0), nullptr);
  struct Case {
    Member member;
    uint8_t kind;
    uint32_t flag;
    const char* file;
  };
  const std::vector<Case> cases = {
      {&CDisk::ArcBackupMBR, kKindMbr, BACKUP_MBR, "mbr.qbf"},
      {&CDisk::ArcBackupFirstTrack, kKindFirstTrack, BACKUP_FIRST_TRACK, "track.qbf"},
      {&CDisk::ArcBackupPartsLayout, kKindLayout, BACKUP_LAYOUT, "layout.qbf"},
  };
  // Each member runs twice, with its flag and without, into differently named files, so that a row
  // for the first archive cannot be taken for one of the second.
  for (const Case& c : cases) {
    const std::string path = dir_ / c.file;
    auto arc = Container(path, c.kind, c.flag);
    EXPECT_EQ((Disk(0)->*c.member)(arc.get()), JRV_OK) << c.file;
    arc->Close(1);
    EXPECT_TRUE(vxarc::HasRowAt(path)) << c.file;
    // Without the flag (a disk archive's boot records) no row is written.
    const std::string inner = dir_ / (std::string("inner-") + c.file);
    auto plain = Container(inner, c.kind, 0);
    EXPECT_EQ((Disk(0)->*c.member)(plain.get()), JRV_OK) << c.file;
    plain->Close(1);
    EXPECT_FALSE(vxarc::HasRowAt(inner)) << c.file;
  }
}

}  // namespace
}  // namespace diskbootbackup_test
