// SPDX-License-Identifier: GPL-2.0-or-later
// Partition backups of real volumes in a GPT disk the outside tools made:
// an NTFS volume (mkntfs, ntfscp) and a FAT32 one (mkfs.fat, mcopy). The
// archive is read back block by block and judged against the volume's own
// records: NTFS's $Bitmap (ntfscat), the FAT's cluster count (fsck.fat),
// the image's bytes; the source window's digest shows it was not touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/archtable/archtable.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/progressrwstat.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/partarchivefile.h"
#include "engine/stub1/arc/volumereader.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/partbackup_helpers.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "polder/archguid.h"
#include "polder/archprms.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "testsupport/command.h"
#include "testsupport/cutpoints.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"

namespace partbackup_test {
namespace {

using vxscan::Sh;

// The disk (100 MiB, GPT): NTFS (4 KiB clusters), then FAT32 (512-byte
// clusters, so that its bitmap is long).
constexpr uint64_t kNtfs = 2048, kNtfsSectors = 49152;
// Both ranges are repeated as plain text in the sfdisk script of MakeDisk, so a change here has to
// be made there too. The NTFS volume ends at sector 2048 + 49152 = 51200, which leaves 2048 unused
// sectors before the FAT volume; that one ends at 53248 + 69632 = 122880, or 60 MiB into the
// image.
constexpr uint64_t kFat = 53248, kFatSectors = 69632;

std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

// Builds the image in stages and stops at the first that fails. An empty string means success;
// otherwise the result is the stage's name followed by the output of its command.
std::string MakeDisk(const std::string& image) {
  int st = 0;
  const std::string basic = ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n";
  std::string out =
      Sh("rm -f " + Q(image) + " && truncate -s 100M " + Q(image) +
             " && printf 'label: gpt\\nstart=2048, size=49152" + basic + "start=53248, size=69632" +
             basic + "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image),
         &st);
  if (st) return "sfdisk: " + out;
  const std::string dir = image + ".d";
  out = Sh("mkdir -p " + Q(dir) + " && cd " + Q(dir) +
               " && head -c 3145728 /dev/urandom > big.bin && head -c 5000 /dev/urandom > "
               "small.bin && echo kept > keep.txt",
           &st);
  if (st) return "files: " + out;
  // The NTFS volume is made and filled in a file of its own, then copied into the image at byte
  // 2048 * 512 = 1048576. conv=notrunc is needed there: without it dd would cut off the image
  // behind the volume, the backup partition table included.
  const std::string part = dir + "/ntfs.img";
  out =
      Sh("truncate -s " + std::to_string(kNtfsSectors * 512) + " " + Q(part) +
             " && (mkntfs -F -Q -q -s 512 -c 4096 -p " + std::to_string(kNtfs) + " -H 255 -S 63 " +
             Q(part) + ") >/dev/null 2>&1 && cd " + Q(dir) + " && ntfscp -q " + Q(part) +
             " big.bin /big.bin && ntfscp -q " + Q(part) + " small.bin /small.bin && ntfscp -q " +
             Q(part) + " keep.txt /keep.txt && dd if=" + Q(part) + " of=" + Q(image) +
             " bs=1M oflag=seek_bytes seek=" + std::to_string(kNtfs * 512) +
             " conv=notrunc status=none",
         &st);
  if (st) return "ntfs: " + out;
  // Three units meet in this stage: mtools takes the volume's place after @@ in bytes (53248 * 512
  // = 27262976), the --offset of mkfs.fat is in sectors, and its size is in 1 KiB blocks, hence
  // the halved sector count (34816).
  const std::string fat = Q(image + "@@" + std::to_string(kFat * 512));
  out = Sh("(mkfs.fat -F 32 -s 1 --offset " + std::to_string(kFat) + " " + Q(image) + " " +
               std::to_string(kFatSectors / 2) + ") >/dev/null 2>&1 && cd " + Q(dir) +
               " && mcopy -i " + fat + " big.bin keep.txt ::/",
           &st);
  if (st) return "fat: " + out;
  return {};
}

// Bits count from the lowest of each byte, as in NTFS's own bitmap: bit 10 is bit 2 of byte 1.
// There is no range check, so the caller keeps i inside the bitmap.
bool Bit(const uint8_t* bits, uint64_t i) { return (bits[i / 8] >> (i % 8)) & 1; }

// One block as read back.
struct Block {
  // A sector block leaves the bitmap empty; a bitmap block has one bit for each of its clusters.
  polder::imgblk_ h{};
  std::vector<uint8_t> bitmap;
  std::vector<uint8_t> data;
};

// The two statuses are kept apart because an archive can open and still break off later. `end` is
// whatever stopped the reading loop, and a whole archive gives JRV_E_END_OF_ARCHIVE there. If the
// open fails, `end` stays JRV_OK and there are no blocks, so a test has to look at `open` first.
struct ReadBack {
  JRV_STATUS open = JRV_OK, end = JRV_OK;
  std::vector<uint8_t> header;
  std::vector<Block> blocks;
};

ReadBack ReadArchive(const std::string& path, const char* password = nullptr) {
  ReadBack r;
  auto arc = vxarc::NewArchiveAt(path, password);
  r.open = arc->Open(0, 0);
  if (r.open != JRV_OK) return r;
  // The header is copied by its own header_size, since the archive object it is read from goes
  // away when this function returns.
  if (const polder::IMGHDR* h = arc->GetRawHeader())
    r.header.assign(reinterpret_cast<const uint8_t*>(h),
                    reinterpret_cast<const uint8_t*>(h) + uint32_t{h->header_size});
  std::vector<uint8_t> buffer(kPartArcBufferBytes);
  for (;;) {
    Block b;
    void* bitmap = nullptr;
    uint32_t count = 0;
    r.end = arc->SequenceReadBlock(&b.h, &bitmap, buffer.data(), nullptr, &count);
    if (r.end != JRV_OK) break;
    const uint32_t clusters = b.h.clusters;
    // The bitmap is copied out before the next read, and its length follows from the block's
    // cluster count.
    if (b.h.IsBitmap() && bitmap) {
      const auto* bits = static_cast<const uint8_t*>(bitmap);
      b.bitmap.assign(bits, bits + polder::GetBitmapSize(clusters));
    }
    // The size covers each cluster of the run, used or not: 512 clusters of 8 sectors give 512 * 8
    // * 512 = 2097152 bytes. The cap keeps a block header with a larger count from reading past
    // the buffer.
    b.data.assign(buffer.begin(),
                  buffer.begin() + std::min<size_t>(buffer.size(),
                                                    size_t{clusters} * b.h.GetClusterSize() * 512));
    r.blocks.push_back(std::move(b));
  }
  arc->Close(1);
  return r;
}

class PartBackup : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    for (const char* tool :
         {"mkfs.fat", "mcopy", "fsck.fat", "mkntfs", "ntfscp", "ntfscat", "ntfsinfo", "sha256sum"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    image_ = MadeDiskCopy(MakeDisk);
    // A failed assertion inside a helper returns from that helper only, so SetUp has to ask before
    // it goes on to scan an image that may not exist.
    if (HasFailure()) return;
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    Scan({image_});
    // This switch is static and outlives a test. The simulated increment turns it off, so it is
    // set again for every test here.
    CBaseObj::m_writeEnable = 1;
  }

  // Gives null when there is no disk or no partition begins at exactly this sector. The pointer
  // belongs to the current scan: tests that call Scan again fetch it anew.
  CPartition* Part(uint64_t start) { return Disk(0) ? Disk(0)->GetPartByStart(start) : nullptr; }

  // Digest of a sector range, read from the image file by dd and so independent of the engine.
  // Comparing it before and after a backup shows whether the source changed.
  std::string Window(uint64_t start, uint64_t sectors) {
    return vxscan::Trim(Sh("dd if=" + Q(image_) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
                           std::to_string(start * 512) + " count=" + std::to_string(sectors * 512) +
                           " status=none | sha256sum"));
  }

  // Copies a sector range into a file of its own in the test's folder, for tools that expect a
  // volume to begin at byte 0, and returns that file's path.
  std::string Extract(uint64_t start, uint64_t sectors, const std::string& name) {
    std::string out = dir_ / name;
    Sh("dd if=" + Q(image_) + " of=" + Q(out) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
       std::to_string(start * 512) + " count=" + std::to_string(sectors * 512) + " status=none");
    return out;
  }

  // Backs the partition up into `path` with the block's parameters.
  JRV_STATUS Backup(CPartition* part, const std::vector<uint8_t>& block, const std::string& path,
                    CNewArchive* base = nullptr, std::unique_ptr<CNewArchive>* keep = nullptr) {
    return vxarc::BackupInto(man_, part, block, path, base, keep);
  }

  std::string image_;
};

TEST_F(PartBackup, NtfsStoresTheSectorsBeforeTheClustersTheUsedClustersAndTheTailSector) {
  CPartition* part = Part(kNtfs);
  ASSERT_NE(part, nullptr);
  const std::string before = Window(kNtfs, kNtfsSectors);
  const std::string path = dir_ / "ntfs.qbf";
  ASSERT_EQ(Backup(part, vxarc::BackupBlock(path, part), path), JRV_OK);
  EXPECT_EQ(Window(kNtfs, kNtfsSectors), before);
  EXPECT_EQ(Writes(), 0u);
  EXPECT_TRUE(vxarc::HasRowAt(path));

  const ReadBack r = ReadArchive(path);
  ASSERT_EQ(r.open, JRV_OK);
  EXPECT_EQ(r.end, JRV_E_END_OF_ARCHIVE);
  ASSERT_FALSE(r.blocks.empty());

  // The volume's own used-cluster record.
  const std::string vol = Extract(kNtfs, kNtfsSectors, "ntfs.img");
  const std::string bitmapFile = dir_ / "bitmap.bin";
  // The single quotes keep the shell from taking $Bitmap for a variable.
  Sh("ntfscat " + Q(vol) + " '$Bitmap' > " + Q(bitmapFile));
  std::vector<uint8_t> ntfsBits;
  {
    FILE* f = std::fopen(bitmapFile.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int c;
    while ((c = std::fgetc(f)) != EOF) ntfsBits.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  // The division drops the remainder: 49151 / 8 gives 6143 whole clusters, numbered 0 to 6142.
  // They end before sector 49144, so the boot record's copy in sector 49151 belongs to no cluster
  // and needs a block of its own.
  const uint64_t clusters = (kNtfsSectors - 1) / 8;  // mkntfs keeps the last sector out
  // The record may be longer than the volume needs, but a shorter one would let the loops below
  // read past its end.
  ASSERT_GE(ntfsBits.size() * 8, clusters);

  // Sector blocks from 0 up to the first cluster (0 for NTFS: no block),
  // bitmap blocks in runs of 512 clusters, the boot record's copy in the
  // volume's last sector (past the last cluster) as the last block.
  const std::vector<uint8_t> volBytes = vxtest::ReadFileBytes(vol);
  std::vector<bool> stored(clusters, false);
  // The first cluster the next bitmap block may begin at. Blocks may leave gaps, since runs with
  // nothing used are not stored, but they may not overlap or go backwards. Whether a gap hides a
  // used cluster is checked after the loop through `stored`.
  uint64_t nextRun = 0;
  bool tail = false;
  for (const Block& b : r.blocks) {
    const uint64_t start = b.h.GetStartSct();
    if (!b.h.IsBitmap()) {
      EXPECT_EQ(b.h.GetClusterSize(), 1u);
      if (start == kNtfsSectors - 1) {
        tail = true;
        EXPECT_EQ(uint32_t{b.h.clusters}, 1u);
        EXPECT_EQ(std::memcmp(b.data.data(), volBytes.data(), 512), 0) << "not the boot record";
      }
      EXPECT_EQ(std::memcmp(b.data.data(), volBytes.data() + start * 512, b.data.size()), 0);
      continue;
    }
    EXPECT_EQ(b.h.GetClusterSize(), 8u);
    // The blocks count in sectors; only a start on a cluster boundary makes the division below
    // exact.
    ASSERT_EQ(start % 8, 0u);
    const uint64_t first = start / 8;
    EXPECT_EQ(first % 512, 0u);  // a run of one 2 MiB buffer
    EXPECT_GE(first, nextRun);
    nextRun = first + b.h.clusters;
    bool any = false;
    for (uint64_t i = 0; i < b.h.clusters; ++i) {
      // The comparison goes both ways: a used cluster left out of the block's bitmap fails, and so
      // does a free one marked as used.
      EXPECT_EQ(Bit(b.bitmap.data(), i), Bit(ntfsBits.data(), first + i)) << first + i;
      any = any || Bit(b.bitmap.data(), i);
      if (Bit(b.bitmap.data(), i)) stored[first + i] = true;
    }
    EXPECT_TRUE(any) << "a run without a used cluster was stored at " << first;
  }
  EXPECT_TRUE(tail);
  // Every used cluster is in some block.
  for (uint64_t c = 0; c < clusters; ++c) {
    if (Bit(ntfsBits.data(), c)) {
      EXPECT_TRUE(stored[c]) << c;
    }
  }

  // Roughly the used bytes: 3 MiB of random data stays near its size.
  const auto archiveBytes = std::filesystem::file_size(path);
  // The upper bound is the used clusters' full size plus 1 MiB for headers and other overhead. The
  // lower one is the 3145728 random bytes of big.bin, which no compression makes smaller.
  uint64_t used = 0;
  for (uint64_t c = 0; c < clusters; ++c) used += Bit(ntfsBits.data(), c);
  EXPECT_LT(archiveBytes, used * 4096 + 1048576);
  EXPECT_GT(archiveBytes, 3u * 1048576);
}

TEST_F(PartBackup, Fat32StoresExactlyTheUsedClustersFsckCounts) {
  CPartition* part = Part(kFat);
  ASSERT_NE(part, nullptr);
  const std::string before = Window(kFat, kFatSectors);
  const std::string path = dir_ / "fat.qbf";
  ASSERT_EQ(Backup(part, vxarc::BackupBlock(path, part), path), JRV_OK);
  EXPECT_EQ(Window(kFat, kFatSectors), before);

  const ReadBack r = ReadArchive(path);
  ASSERT_EQ(r.open, JRV_OK);
  uint64_t dataEnd = 0, used = 0, sectorBlocksEnd = 0;
  for (const Block& b : r.blocks) {
    if (!b.h.IsBitmap()) {
      // Each sector block has to begin where the previous one ended, starting at 0, so a gap, an
      // overlap or a wrong order fails at once.
      EXPECT_EQ(b.h.GetStartSct(), sectorBlocksEnd);  // 0..D in order
      sectorBlocksEnd = b.h.GetStartSct() + b.h.clusters;
      continue;
    }
    dataEnd = std::max(dataEnd, b.h.GetStartSct());
    for (uint64_t i = 0; i < b.h.clusters; ++i) used += Bit(b.bitmap.data(), i);
  }
  // fsck.fat's count: "x/y files, used/total clusters".
  const std::string out =
      Sh("fsck.fat -n " + Q(Extract(kFat, kFatSectors, "fat.img")) + " | tail -1");
  // The number wanted follows the first comma and space. From "2/9 files, 70/100 clusters" the
  // rest is "70/100 clusters", and stoull stops at the slash and gives 70.
  const size_t comma = out.find(", ");
  ASSERT_NE(comma, std::string::npos) << out;
  const uint64_t fsckUsed = std::stoull(out.substr(comma + 2));
  // The root folder's cluster is used too; fsck counts it.
  EXPECT_EQ(used, fsckUsed) << out;
  EXPECT_GT(sectorBlocksEnd, 0u);  // the reserved sectors and the FATs
}

TEST_F(PartBackup, OneToOneStoresEverySectorRelativeOrFromTheDiskStart) {
  CPartition* part = Part(kFat);
  ASSERT_NE(part, nullptr);
  const std::string path = dir_ / "raw.qbf";
  std::unique_ptr<CNewArchive> arc;
  ASSERT_EQ(Backup(part, vxarc::BackupBlock(path, part, BACKUP_ONE_TO_ONE), path, nullptr, &arc),
            JRV_OK);
  const ReadBack r = ReadArchive(path);
  ASSERT_EQ(r.open, JRV_OK);
  ASSERT_FALSE(r.header.empty());
  EXPECT_NE(reinterpret_cast<const polder::IMGHDR*>(r.header.data())->flags & polder::kHdrOneToOne,
            0);
  // The sector the next block has to begin with. As each block moves it on by its own length,
  // reaching the partition's size at the end proves that all sectors are there once and in order.
  uint64_t next = 0;
  const std::vector<uint8_t> window = vxtest::ReadFileBytes(Extract(kFat, kFatSectors, "raw.img"));
  for (const Block& b : r.blocks) {
    EXPECT_FALSE(b.h.IsBitmap());
    EXPECT_EQ(b.h.GetStartSct(), next);
    EXPECT_EQ(std::memcmp(b.data.data(), window.data() + next * 512, b.data.size()), 0);
    next += b.h.clusters;
  }
  EXPECT_EQ(next, kFatSectors);

  // From the disk's start: the same blocks moved by the partition's start.
  auto second = vxarc::NewArchiveAt(dir_ / "abs.qbf");
  // ArcBackup is not used here; the test takes the steps itself to choose where block numbers
  // count from. The order matters: parameters into the archive object, the partition's record, the
  // container made from both, and only then the blocks.
  const std::vector<uint8_t> block = vxarc::BackupBlock(dir_ / "abs.qbf", part, BACKUP_ONE_TO_ONE);
  ASSERT_EQ(second->SetBackupInfo(reinterpret_cast<const _BACKUP_INFO*>(block.data()),
                                  static_cast<uint32_t>(block.size())),
            JRV_OK);
  std::vector<uint8_t> record(SourceRecords::kPartRecordBytes, 0);
  ASSERT_EQ(CArchive::FillPartHandle(part, record.data(), record.size()), JRV_OK);
  ASSERT_EQ(CreatePartitionArchiveFile(second.get(), record.data(), 512), JRV_OK);
  EXPECT_EQ(second->GetSizeBytes(), kFatSectors * 512);  // the whole partition
  ASSERT_EQ(part->ArcFillArchive1(second.get(), ArcBlockStart::disk, 0, 100), JRV_OK);
  second->Close(1);
  const ReadBack abs = ReadArchive(dir_ / "abs.qbf");
  ASSERT_FALSE(abs.blocks.empty());
  // Counted from the disk, the first block begins at sector 53248, where the relative archive
  // above has 0.
  EXPECT_EQ(abs.blocks.front().h.GetStartSct(), kFat);
}

// A block is never cut between parts, so the parts are larger than one
// block (2 MiB); every part but the last is padded to the asked size.
TEST_F(PartBackup, SplitArchivesComeInPartsOfTheAskedSize) {
  CPartition* part = Part(kNtfs);
  ASSERT_NE(part, nullptr);
  const std::string path = dir_ / "split.qbf";
  // The last argument asks for parts of 3 MiB, which is the 3145728 bytes expected below. The 3
  // MiB of random data alone fill one part, so with the headers and the file system's records
  // there have to be at least two.
  ASSERT_EQ(Backup(part, vxarc::BackupBlock(path, part, BACKUP_AUTO_NAMES, "", 3), path), JRV_OK);
  std::vector<std::pair<std::string, uint64_t>> parts;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("split.", 0) == 0 && name != "split.qfm")
      parts.emplace_back(name, e.file_size());
  }
  // split.001 ... sort after split.qbf's digits: the first part first.
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
    // If exactly one of the two names is split.qbf, that one goes first; otherwise the names
    // decide. Plain name order would put split.001 in front, as a digit sorts before a letter, and
    // the last part would be misjudged.
    return (a.first == "split.qbf") != (b.first == "split.qbf") ? a.first == "split.qbf"
                                                                : a.first < b.first;
  });
  ASSERT_GE(parts.size(), 2u);
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    EXPECT_EQ(parts[i].second, 3145728u) << parts[i].first;
  EXPECT_LE(parts.back().second, 3145728u);
  // Only the first part's path is given; reaching the end of the archive means the reader found
  // the other parts by itself.
  const ReadBack r = ReadArchive(path);
  EXPECT_EQ(r.end, JRV_E_END_OF_ARCHIVE);
}

TEST_F(PartBackup, FailuresAreReportedAndLeaveNoWholeArchive) {
  CPartition* part = Part(kNtfs);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->ArcBackup(nullptr, nullptr, 0, 100), JRV_E_BAD_PARAMETER);
  CNewArchive bare;
  std::vector<uint8_t> record(SourceRecords::kPartRecordBytes, 0);
  EXPECT_EQ(CreatePartitionArchiveFile(nullptr, record.data(), 512), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CreatePartitionArchiveFile(&bare, nullptr, 512), JRV_E_BAD_PARAMETER);
  // Both pointers are valid here, but `bare` never had Create called on it, so the status differs
  // from the one for a missing argument.
  EXPECT_EQ(CreatePartitionArchiveFile(&bare, record.data(), 512), JRV_E_INVALID_ARCHIVE);
}

TEST_F(PartBackup, AnIncrementKeepsOnlyWhatChangedAndFollowsTheBase) {
  CPartition* part = Part(kNtfs);
  ASSERT_NE(part, nullptr);
  const std::string basePath = dir_ / "base.qbf";
  ASSERT_EQ(Backup(part, vxarc::BackupBlock(basePath, part, BACKUP_ONE_TO_ONE), basePath), JRV_OK);

  // One small file changes on the volume.
  Close();
  // The volume is changed in a copy outside the image and written back while no scan is open. The
  // new scan that follows makes the engine see the changed volume, and the partition has to be
  // fetched again from it.
  const std::string vol = Extract(kNtfs, kNtfsSectors, "ntfs.img");
  Sh("head -c 5000 /dev/urandom > " + Q(dir_ / "new.bin") + " && ntfscp -q " + Q(vol) + " " +
     Q(dir_ / "new.bin") + " /small.bin && dd if=" + Q(vol) + " of=" + Q(image_) +
     " bs=1M oflag=seek_bytes seek=" + std::to_string(kNtfs * 512) + " conv=notrunc status=none");
  Scan({image_});
  part = Part(kNtfs);
  ASSERT_NE(part, nullptr);

  auto base = vxarc::NewArchiveAt(basePath);
  base->SetStubMan(man_);
  const std::string incPath = dir_ / "inc.qbf";
  // The new backup asks for a file-system-aware copy; the base decides.
  ASSERT_EQ(Backup(part, vxarc::BackupBlock(incPath, part), incPath, base.get()), JRV_OK);
  // The backup opens the base for its comparison and has to have closed it again by now.
  EXPECT_EQ(base->GetOpenCount(), 0u);

  const ReadBack r = ReadArchive(incPath);
  ASSERT_EQ(r.open, JRV_OK);
  ASSERT_FALSE(r.header.empty());
  const auto* h = reinterpret_cast<const polder::IMGHDR*>(r.header.data());
  EXPECT_NE(h->flags & polder::kHdrIsIncrement, 0);
  EXPECT_NE(h->flags & polder::kHdrOneToOne, 0);
  // Only 5000 bytes of file content and some file system records changed, while the base holds
  // over 3 MiB of random data, so a twentieth leaves ample room. An increment that stored the
  // volume again would fail.
  EXPECT_LT(std::filesystem::file_size(incPath) * 20, std::filesystem::file_size(basePath));
}

TEST_F(PartBackup, ASimulatedIncrementCreatesNoContainer) {
  CPartition* part = Part(kFat);
  ASSERT_NE(part, nullptr);
  const std::string basePath = dir_ / "fbase.qbf";
  ASSERT_EQ(Backup(part, vxarc::BackupBlock(basePath, part), basePath), JRV_OK);
  auto base = vxarc::NewArchiveAt(basePath);
  base->SetStubMan(man_);
  // Writing is turned off only now, because the base above has to be a real archive for the
  // increment to compare with.
  CBaseObj::m_writeEnable = 0;
  const std::string incPath = dir_ / "finc.qbf";
  EXPECT_EQ(Backup(part, vxarc::BackupBlock(incPath, part), incPath, base.get()), JRV_OK);
  EXPECT_FALSE(std::filesystem::exists(incPath));
}

TEST_F(PartBackup, AUserBreakMarksTheArchiveFaultyAndUnlocks) {
  CPartition* part = Part(kNtfs);
  ASSERT_NE(part, nullptr);
  const std::string path = dir_ / "break.qbf";
  // The user asks to stop and confirms it.
  // The user asks to stop (again and again, as the checks take the request)
  // and confirms it.
  const CRITANS_PROC saved = CritAns;
  CritAns = [](uint32_t, void*) -> int32_t { return 1; };
  std::atomic<bool> stop{false};
  std::thread user([&stop] {
    while (!stop) {
      BreakFlag = 1;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const JRV_STATUS st = Backup(part, vxarc::BackupBlock(path, part), path);
  stop = true;
  // The thread has to be gone before BrkClear; otherwise it could set BreakFlag once more and
  // break a later operation.
  user.join();
  CritAns = saved;
  BrkClear();
  EXPECT_EQ(st, JRV_E_BROKEN_BY_USER);
  EXPECT_FALSE(vxarc::HasRowAt(path));  // the transaction was rolled back
  const ReadBack r = ReadArchive(path);
  // Either outcome will do: the archive does not open, or it opens and its blocks stop before a
  // proper end.
  EXPECT_TRUE(r.open != JRV_OK || r.end != JRV_E_END_OF_ARCHIVE);
  // The lock can be taken only if the broken backup gave its own back. It is released at once, as
  // this test needs it for nothing else.
  EXPECT_EQ(part->LockToRead(), JRV_OK);  // nothing holds it any more
  part->UnLock();
}

// A backup cut short leaves its archive file ending anywhere: a copy of
// the whole archive cut at sampled places never reads as whole, and what
// it does read is the whole archive's first blocks. The source is only
// read (the disk guard fails every write).
TEST_F(PartBackup, ACutArchiveIsRefusedOrReadsAPrefixNeverAWholeArchive) {
  CPartition* part = Part(kFat);
  ASSERT_NE(part, nullptr);
  const std::string before = Window(kFat, kFatSectors);
  const std::string path = dir_ / "whole.qbf";
  ASSERT_EQ(Backup(part, vxarc::BackupBlock(path, part), path), JRV_OK);
  EXPECT_EQ(Window(kFat, kFatSectors), before);
  const ReadBack whole = ReadArchive(path);
  ASSERT_EQ(whole.end, JRV_E_END_OF_ARCHIVE);
  const std::vector<uint8_t> bytes = vxtest::ReadFileBytes(path);
  // Cut points spread over the file, and one byte short of whole.
  for (int64_t k : vxtest::CutPoints(64, false, {63})) {
    // Point 63 stands for one byte short of the whole file, the others for k/64 of it: 0 gives an
    // empty file, 16 a quarter. Multiplying before dividing keeps the fraction from being rounded
    // away.
    const size_t keep = k == 63 ? bytes.size() - 1 : bytes.size() * static_cast<size_t>(k) / 64;
    const std::string cut = dir_ / "cut.qbf";
    ASSERT_TRUE(vxtest::WriteFileBytes(cut, bytes.data(), keep));
    const ReadBack r = ReadArchive(cut);
    if (r.open != JRV_OK) continue;
    EXPECT_NE(r.end, JRV_E_END_OF_ARCHIVE) << "cut at " << keep;
    // This has to be an assertion that ends the test, because the loop below uses the cut
    // archive's block numbers to index the whole one's.
    ASSERT_LE(r.blocks.size(), whole.blocks.size());
    for (size_t i = 0; i < r.blocks.size(); ++i)
      EXPECT_EQ(r.blocks[i].data, whole.blocks[i].data) << "cut at " << keep << ", block " << i;
  }
}

TEST_F(PartBackup, TheLibraryListHoldsTheArchivesUnderThePartitionsMountPoint) {
  using namespace ArchiveDirectory;
  // The archives the rows name below the mount point lie in the volume.
  const std::string file = dir_ / "a.qbf";
  ASSERT_TRUE(vxtest::WriteFileBytes(file, std::string_view("archive")));
  const std::string fat = Q(image_ + "@@" + std::to_string(kFat * 512));
  int st = 0;
  Sh("MTOOLS_SKIP_CHECK=1 mmd -i " + fat + " ::/backups && MTOOLS_SKIP_CHECK=1 mcopy -i " + fat +
         " " + Q(file) + " ::/backups/a.qbf && MTOOLS_SKIP_CHECK=1 mcopy -i " + fat + " " +
         Q(file) + " ::/d.qbf",
     &st);
  ASSERT_EQ(st, 0);
  // The files were put into the image behind the engine's back, so the disk is scanned again
  // before the partition is asked about them.
  Scan({image_});
  CPartition* part = Part(kFat);
  ASSERT_NE(part, nullptr);
  IArchiveTable* table = getArchiveTable();
  ASSERT_NE(table, nullptr);
  const std::vector<std::pair<ARC_GUID, std::string>> rows = {
      {{0x51, 1}, "/media/src/backups/a.qbf"},
      {{0x52, 1}, "/media/srcx/b.qbf"},    // a sibling folder, not the volume
      {{0x55, 1}, "/media/src/gone.qbf"},  // no such file in the volume
      {{0x53, 1}, "/elsewhere/c.qbf"},
      {{0x54, 1}, "/media/src/d.qbf"},
  };
  for (const auto& [guid, location] : rows) {
    FieldList row;
    row << CTableField(ArchiveID, guid) << CTableField(Location, location.c_str())
        << CTableField(ArchiveType, 1) << CTableField(DBVersion, kDBVersion);
    ASSERT_EQ(table->insert_(row, nullptr, false), 0);
  }
  char* list = nullptr;
  EXPECT_EQ(part->GetArchiveLibraryFileList(&list), JRV_OK);
  EXPECT_EQ(list, nullptr);  // not mounted: nothing of it is known
  // The mount path is given with its slash at the end, while "/media/srcx/b.qbf" shares all its
  // letters up to that slash. A match on the bare prefix would wrongly take that row in.
  part->SetMountPath("/media/src/");
  ASSERT_EQ(part->GetArchiveLibraryFileList(&list), JRV_OK);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> found;
  // The list is a run of strings, each ended by a zero byte, with an empty string as its end:
  // "/backups/a.qbf", 0, "/d.qbf", 0, 0. The caller owns the memory and releases it with free.
  for (const char* p = list; *p; p += std::strlen(p) + 1) found.emplace_back(p);
  std::free(list);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"/backups/a.qbf", "/d.qbf"}));
  for (const auto& [guid, location] : rows) {
    IsArcGUID row(guid, ArchiveID);
    table->delete_(PredicateList(row));
  }
  part->SetMountPath(nullptr);
}

// The header's fields, each as a backup block sets it.
TEST(PartArcHeader, FieldsFollowTheBackupParameters) {
  // The record is filled with a byte that is not zero, so that its first and last byte can be
  // recognised in the finished header at 1240 and 1240 + 23725.
  std::vector<uint8_t> record(SourceRecords::kPartRecordBytes, 0x5A);
  const std::string longLabel(100, 'd');
  struct Case {
    const char* name;
    const char* password;
    std::string label;
    std::string comment;
    uint32_t sectorSize;
    PartArcHeaderFlags flags;
    size_t refBytes;
    uint8_t wantFlags;
    uint8_t wantShift;
  };
  const Case cases[] = {
      {"plain", "", "", "", 512, {}, 2215, 0, 9},
      {"password", "secret", "mine", "", 512, {}, 2215, polder::kHdrEnciphered, 9},
      {"one-to-one", "", "", "note", 4096, {.oneToOne = true}, 3000, polder::kHdrOneToOne, 12},
      {"disc", "", longLabel, "", 512, {.burned = true}, 100, polder::kHdrOnOpticalDisc, 9},
      {"increment", "", "", "c", 512, {.increment = true}, 2215, polder::kHdrIsIncrement, 9},
  };
  // Past 2038: a 32-bit time would turn negative.
  const int64_t when = 2240524800;
  for (const Case& c : cases) {
    // The comment lies two bytes behind the fixed part and runs to the end of the block without a
    // closing zero, so its length is the block's length less trailerOffset. Without a comment that
    // offset stays 0.
    std::vector<uint8_t> block(sizeof(_BACKUP_INFO) + 2 + c.comment.size(), 0);
    auto* info = reinterpret_cast<_BACKUP_INFO*>(block.data());
    info->length = static_cast<uint32_t>(block.size());
    std::strncpy(info->password, c.password, sizeof info->password - 1);
    std::strncpy(info->label, c.label.c_str(), sizeof info->label - 1);
    if (!c.comment.empty()) {
      info->trailerOffset = sizeof(_BACKUP_INFO) + 2;
      std::memcpy(block.data() + sizeof(_BACKUP_INFO) + 2, c.comment.data(), c.comment.size());
    }
    const std::vector<uint8_t> bytes =
        BuildPartitionArchiveHeader(*info, record.data(), c.refBytes, c.sectorSize, c.flags, when);
    ASSERT_FALSE(bytes.empty()) << c.name;
    const auto* h = reinterpret_cast<const polder::IMGHDR*>(bytes.data());
    // The space for references has a lower limit of 2213 bytes and is reserved five times. The
    // plain case gives 1240 + 23726 + 5 * 2215 = 36041 bytes; the disc case asks for 100, is
    // raised to 2213 and gives 36031.
    const size_t r = std::max<size_t>(c.refBytes, 2213);
    const size_t length = 1240 + 23726 + 5 * r + c.comment.size();
    EXPECT_EQ(bytes.size(), length) << c.name;
    EXPECT_EQ(uint32_t{h->header_size}, length) << c.name;
    EXPECT_EQ(le::get<uint64_t>(bytes.data() + 16), uint64_t{2240524800}) << c.name;
    // The buffer is 2 MiB whatever the sector size: 4096 sectors of 512 bytes, or 512 sectors of
    // 4096.
    EXPECT_EQ(uint32_t{h->buf_sectors}, 2097152 / c.sectorSize) << c.name;
    EXPECT_EQ(h->arc_kind, 0) << c.name;
    EXPECT_EQ(h->flags, c.wantFlags) << c.name;
    EXPECT_EQ(uint32_t{h->hdl_size}, 23726u) << c.name;
    EXPECT_EQ(std::string(h->label), c.label.substr(0, 63)) << c.name;
    EXPECT_EQ(h->label[63], 0) << c.name;
    EXPECT_EQ(uint32_t{h->cmt_size}, c.comment.size()) << c.name;
    EXPECT_EQ(h->sector_shift, c.wantShift) << c.name;
    EXPECT_EQ(bytes[1240], 0x5A) << c.name;
    EXPECT_EQ(bytes[1240 + 23725], 0x5A) << c.name;
    EXPECT_EQ(std::string(bytes.end() - c.comment.size(), bytes.end()), c.comment) << c.name;
  }
  _BACKUP_INFO info{};
  info.length = sizeof info;
  // 520 is no power of two, so no sector shift can express it. A refused header comes back as an
  // empty vector, as it does for a missing record.
  EXPECT_TRUE(BuildPartitionArchiveHeader(info, record.data(), 0, 520, {}, 0).empty());
  EXPECT_TRUE(BuildPartitionArchiveHeader(info, nullptr, 0, 512, {}, 0).empty());
}

TEST(PartArcHeader, SplitSizeBecomesSectorsIn64Bits) {
  struct Case {
    uint32_t mib, sectorSize, want;
  };
  // One MiB is 2048 sectors of 512 bytes, so 650 gives 1331200. The largest 32-bit value is passed
  // through as it is, and it is also the result when the product no longer fits: 2097152 * 2048 is
  // exactly 2^32, while one MiB less still fits.
  const Case cases[] = {
      {0xFFFFFFFFu, 512, 0xFFFFFFFFu},
      {1, 512, 2048},
      {650, 512, 1331200},
      {4096, 512, 8388608},
      {4096, 4096, 1048576},
      // 2 TiB of 512-byte sectors: the product passes 32 bits.
      {2097151, 512, 4294965248u},
      {2097152, 512, 0xFFFFFFFFu},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PartArcPartSectors(c.mib, c.sectorSize), c.want) << c.mib << " " << c.sectorSize;
}

TEST(PartArcHeader, TheContainerGetsThirteenCharactersOfThePassword) {
  std::vector<uint8_t> bytes(sizeof(_BACKUP_INFO) + 1, 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(bytes.data());
  info->length = static_cast<uint32_t>(bytes.size());
  info->splitSize = 2;
  // Method has to come out as 5, so the 0x100 in this value must not reach it. The split size of 2
  // MiB likewise becomes 2 * 2048 = 4096 sectors.
  info->compression = 0x105;
  CNewArchive arc;
  ASSERT_EQ(arc.SetBackupInfo(info, info->length), JRV_OK);
  polder::archprms_ p{};
  FillPartitionArchiveParams(&arc, *info, nullptr, 512, &p);
  EXPECT_EQ(p.PartSectors, 4096u);
  EXPECT_EQ(p.Method, 5);
  EXPECT_EQ(p.Password[0], 0);
  std::strcpy(info->password, "abcdefghijklmnopqrst");
  // The block is handed over again because the password was written into it after the first call.
  // Of its twenty letters the container's parameters take thirteen, followed by a closing zero.
  ASSERT_EQ(arc.SetBackupInfo(info, info->length), JRV_OK);
  FillPartitionArchiveParams(&arc, *info, nullptr, 512, &p);
  EXPECT_EQ(std::string(p.Password), "abcdefghijklm");
}

}  // namespace
}  // namespace partbackup_test
