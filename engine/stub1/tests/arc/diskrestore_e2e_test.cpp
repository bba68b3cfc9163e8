// SPDX-License-Identifier: GPL-2.0-or-later
// Disk archives from end to end, as the host drives them: the backup
// action (274) with a disk as its source, the restore action (272) with a
// disk as its target, the images in VANTRYX_DISKS. The outside tools judge
// every result: sfdisk and sgdisk read the tables back, cmp and
// qemu-img compare the sectors, ntfsfix, ntfsresize, ntfscat, fsck.fat and
// mcopy the volumes. The engine runs with the source disk for the backup
// and with only the target disk for the restore, as on a machine the
// backed-up disk has left: the archived disk identifier then returns too.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/stub1/arc/diskrestorekind.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/arc/diskarc_fixture.h"
#include "engine/stub1/tests/arc/mbrlogicals_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace diskrestore_e2e_test {
namespace {

using namespace diskarc;
using blockfield::Put;
using vxscan::Sh;

constexpr uint32_t kRestore = 272, kBackup = 274, kLookUp = 278;
// sfdisk puts each extended boot record one MiB in front of its logical
// partition.
constexpr uint64_t kEbrGap = 2048;

std::vector<uint8_t> RestoreBlock(uint64_t archive, uint64_t target, uint32_t area,
                                  uint32_t flags) {
  std::vector<uint8_t> b(sizeof(_RESTORE_INFO) + 1, 0);
  Put<uint32_t>(b.data(), 0, static_cast<uint32_t>(b.size()));
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, archiveHandle), archive);
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, targetHandle), target);
  Put<uint32_t>(b.data(), offsetof(_RESTORE_INFO, area), area);
  Put<uint32_t>(b.data(), offsetof(_RESTORE_INFO, flags), flags);
  return b;
}

uint32_t Act(uint32_t code, std::vector<uint8_t>& block) {
  return stubAct(0, code, block.data(), static_cast<uint32_t>(block.size()));
}

// One line of `sfdisk -d` for a partition: its start and size.
struct Place {
  uint64_t start = 0, size = 0;
  bool operator==(const Place&) const = default;
};

std::vector<Place> SfdiskPlaces(const std::string& image) {
  std::vector<Place> places;
  std::istringstream in(Sh("sfdisk -d " + Q(image)));
  for (std::string line; std::getline(in, line);) {
    const size_t s = line.find("start=");
    const size_t z = line.find("size=");
    if (s == std::string::npos || z == std::string::npos) continue;
    places.push_back({std::stoull(line.substr(s + 6)), std::stoull(line.substr(z + 5))});
  }
  return places;
}

class DiskRestoreE2e : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfscat", "ntfsfix", "ntfsresize", "mcopy", "fsck.fat",
                  "cmp", "sha256sum", "sfdisk", "sgdisk", "qemu-img");
    ASSERT_EQ(MadeDisks(&cache_), "");
    for (const char* name : {"mbr.img", "mac.img", "logicals.img"})
      Sh("cp --sparse=always " + Q(cache_ + "/" + name) + " " + Q(work_.file(name)));
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    EngineTest::TearDown();
  }

  std::string File(const std::string& name) { return work_.file(name); }
  std::string Digest(const std::string& name) {
    return vxscan::Trim(Sh("sha256sum < " + Q(File(name))));
  }
  // A zeroed image of `sectors`, no table on it.
  std::string Blank(const std::string& name, uint64_t sectors) {
    Sh("rm -f " + Q(File(name)) + " && truncate -s " + std::to_string(sectors * 512) + " " +
       Q(File(name)));
    return File(name);
  }

  void Run(const std::vector<std::string>& images) {
    std::string disks;
    for (const std::string& i : images) disks += (disks.empty() ? "" : ":") + File(i);
    ASSERT_EQ(Start(disks), 0u);
  }
  void Stop() {
    CBaseObj::m_writeEnable = 0;
    ASSERT_EQ(stubDone(), 0u);
  }

  // 274 of the only disk of `image` into `archive`, the engine stopped
  // after it.
  void BackUp(const std::string& image, const std::string& archive, uint32_t flags = 0) {
    Run({image});
    std::vector<uint8_t> b = ActionBackupBlock(File(archive), Disk(0), flags);
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(Act(kBackup, b), 0u) << archive;
    Stop();
  }
  // 272 of `archive` onto the only disk of `image`; its status.
  uint32_t Restore(const std::string& archive, const std::string& image, uint32_t area = 0,
                   uint32_t flags = 0) {
    Run({image});
    std::vector<uint8_t> look = vxarclist::LookUp("", File(archive));
    EXPECT_EQ(Act(kLookUp, look), 0u) << archive;
    std::vector<uint8_t> b = RestoreBlock(vxarclist::HandleIn(look), Disk(0), area, flags);
    CBaseObj::m_writeEnable = 1;
    const uint32_t rc = Act(kRestore, b);
    Stop();
    return rc;
  }

  std::string Window(const std::string& image, uint64_t start, uint64_t sectors,
                     const std::string& name) {
    Sh("dd if=" + Q(File(image)) + " of=" + Q(File(name)) +
       " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(start * 512) +
       " count=" + std::to_string(sectors * 512) + " status=none");
    return File(name);
  }
  void ExpectSameBytes(const std::string& a, const std::string& b) {
    int st = 0;
    const std::string out = Sh("cmp " + Q(a) + " " + Q(b), &st);
    EXPECT_EQ(st, 0) << out;
  }
  void ZeroSectors(const std::string& image, uint64_t start, uint64_t count) {
    Sh("dd if=/dev/zero of=" + Q(File(image)) +
       " bs=1M iflag=count_bytes oflag=seek_bytes seek=" + std::to_string(start * 512) +
       " count=" + std::to_string(count * 512) + " conv=notrunc status=none");
  }

  // The NTFS volume at `start` of `image`: clean, its files the fixture's.
  void ExpectNtfs(const std::string& image, uint64_t start, uint64_t sectors,
                  const std::string& files = "mbr.img.d") {
    const std::string vol = Window(image, start, sectors, "ntfs.vol");
    int st = 0;
    std::string out = Sh("ntfsfix -n " + Q(vol), &st);
    EXPECT_EQ(st, 0) << out;
    out = Sh("ntfsresize -f --info --no-progress-bar " + Q(vol), &st);
    EXPECT_EQ(st, 0) << out;
    for (const char* f : {"n.bin", "keep.txt"}) {
      out =
          Sh("ntfscat " + Q(vol) + " /" + f + " | cmp - " + Q(cache_ + "/" + files + "/" + f), &st);
      EXPECT_EQ(st, 0) << f << ": " << out;
    }
  }
  // The FAT volume at `start`: clean for fsck.fat, its files the fixture's.
  void ExpectFat(const std::string& image, uint64_t start, uint64_t sectors,
                 const std::string& files = "mbr.img.d") {
    const std::string vol = Window(image, start, sectors, "fat.vol");
    int st = 0;
    std::string out = Sh("fsck.fat -n " + Q(vol), &st);
    EXPECT_EQ(st, 0) << out;
    for (const char* f : {"f.bin", "keep.txt"}) {
      out = Sh("mtype -i " + Q(vol) + " ::/" + f + " | cmp - " + Q(cache_ + "/" + files + "/" + f),
               &st);
      EXPECT_EQ(st, 0) << f << ": " << out;
    }
  }
  // The random-byte logical partitions, byte for byte those of mbr.img.
  void ExpectRaw(const std::string& image, uint64_t start, uint64_t from) {
    ExpectSameBytes(Window("mbr.img", from, kLog1Sectors, "raw.src"),
                    Window(image, start, kLog1Sectors, "raw.dst"));
  }

  std::string cache_;
};

// ---- Boot records and the partition layout ---------------------------------

// The layout archive puts back every table sector: the MBR with its chain
// of extended boot records, or the protective MBR and both GPTs.
TEST_F(DiskRestoreE2e, TheLayoutOfAnMbrDiskWithThreeLogicalsComesBackAfterAZap) {
  const std::string before = Sh("sfdisk -d " + Q(File("logicals.img")));
  const std::vector<Place> places = SfdiskPlaces(File("logicals.img"));
  ASSERT_EQ(places.size(), 5u) << before;  // NTFS, extended, three logicals
  BackUp("logicals.img", "layout.qbf", BACKUP_LAYOUT);
  // Sector 0 and every extended boot record go.
  std::vector<uint64_t> tables{0};
  for (size_t i = 2; i < places.size(); ++i) tables.push_back(places[i].start - kEbrGap);
  for (uint64_t at : tables) {
    EXPECT_EQ(Sh("dd if=" + Q(File("logicals.img")) + " bs=1 skip=" +
                 std::to_string(at * 512 + 510) + " count=2 status=none | od -An -tx1"),
              " 55 aa\n")
        << "no boot record at " << at;
    ZeroSectors("logicals.img", at, 1);
  }
  ASSERT_NE(Sh("sfdisk -d " + Q(File("logicals.img")) + " 2>&1"), before);
  EXPECT_EQ(Restore("layout.qbf", "logicals.img"), 0u);
  EXPECT_EQ(Sh("sfdisk -d " + Q(File("logicals.img"))), before);
}

TEST_F(DiskRestoreE2e, TheLayoutOfAMacLaidOutGptDiskComesBackAfterAZap) {
  const std::string before = Sh("sgdisk -p " + Q(File("mac.img")));
  const uint64_t last = kDiskSectors - 33;
  const std::string head = Window("mac.img", 0, 34, "head.src");
  const std::string tail = Window("mac.img", last, 33, "tail.src");
  BackUp("mac.img", "layout.qbf", BACKUP_LAYOUT);
  Sh("sgdisk --zap-all " + Q(File("mac.img")));
  ASSERT_EQ(Sh("cmp -s " + Q(head) + " " + Q(Window("mac.img", 0, 34, "head.zap")) + "|| echo x"),
            "x\n");
  EXPECT_EQ(Restore("layout.qbf", "mac.img", diskrestore::kAreaPartitionLayout), 0u);
  EXPECT_EQ(Sh("sgdisk -p " + Q(File("mac.img"))), before);
  const std::string verified = Sh("sgdisk -v " + Q(File("mac.img")));
  EXPECT_NE(verified.find("No problems found"), std::string::npos) << verified;
  ExpectSameBytes(head, Window("mac.img", 0, 34, "head.dst"));
  ExpectSameBytes(tail, Window("mac.img", last, 33, "tail.dst"));
}

// The master boot record and the first track bring the boot code back and
// leave the table the disk has now: zeroing the boot code and the rest of
// the first track and restoring them gives the sectors of before.
TEST_F(DiskRestoreE2e, TheMasterBootRecordAndTheFirstTrackBringTheBootCodeBack) {
  // Boot code and a boot loader's sectors, as a real disk has them.
  Sh("head -c 440 /dev/urandom | dd of=" + Q(File("logicals.img")) +
     " conv=notrunc status=none && head -c " + std::to_string(2047 * 512) +
     " /dev/urandom | dd of=" + Q(File("logicals.img")) +
     " bs=512 seek=1 conv=notrunc status=none");
  const std::string table = Sh("sfdisk -d " + Q(File("logicals.img")));
  const std::string track = Window("logicals.img", 0, 2048, "track.src");
  BackUp("logicals.img", "mbr.qbf", BACKUP_MBR);
  BackUp("logicals.img", "track.qbf", BACKUP_FIRST_TRACK);

  ZeroSectors("logicals.img", 1, 2047);
  Sh("dd if=/dev/zero of=" + Q(File("logicals.img")) + " bs=440 count=1 conv=notrunc status=none");
  EXPECT_EQ(Restore("mbr.qbf", "logicals.img"), 0u);
  ExpectSameBytes(Window("track.src", 0, 1, "mbr.src"), Window("logicals.img", 0, 1, "mbr.dst"));
  EXPECT_EQ(Sh("sfdisk -d " + Q(File("logicals.img"))), table);

  Sh("dd if=/dev/zero of=" + Q(File("logicals.img")) + " bs=440 count=1 conv=notrunc status=none");
  EXPECT_EQ(Restore("track.qbf", "logicals.img"), 0u);
  ExpectSameBytes(track, Window("logicals.img", 0, 2048, "track.dst"));
  EXPECT_EQ(Sh("sfdisk -d " + Q(File("logicals.img"))), table);
}

// On a GPT disk the master boot record archive brings the protective
// MBR's boot code back and leaves both GPTs as they are.
TEST_F(DiskRestoreE2e, TheMasterBootRecordOfAGptDiskBringsTheBootCodeBack) {
  Sh("head -c 440 /dev/urandom | dd of=" + Q(File("mac.img")) + " conv=notrunc status=none");
  const std::string table = Sh("sgdisk -p " + Q(File("mac.img")));
  const std::string sector = Window("mac.img", 0, 1, "mbr.src");
  BackUp("mac.img", "mbr.qbf", BACKUP_MBR);
  Sh("dd if=/dev/zero of=" + Q(File("mac.img")) + " bs=440 count=1 conv=notrunc status=none");
  EXPECT_EQ(Restore("mbr.qbf", "mac.img"), 0u);
  ExpectSameBytes(sector, Window("mac.img", 0, 1, "mbr.dst"));
  EXPECT_EQ(Sh("sgdisk -p " + Q(File("mac.img"))), table);
  const std::string verified = Sh("sgdisk -v " + Q(File("mac.img")));
  EXPECT_NE(verified.find("No problems found"), std::string::npos) << verified;
}

// ---- Whole disks -----------------------------------------------------------

// A disk restored where it was has the archived table: `sfdisk -d` reads
// the same (the device names aside), the extended partition included, and
// the FAT32 type byte is the archived one though the partition lies below
// cylinder 1024. The chain of boot records comes back at sfdisk's places:
// the first at the extended partition's first sector, the later ones one
// MiB in front of their logicals, not where the disk model would put them.
std::string Table(const std::string& image) {
  return Sh("sfdisk -d " + Q(image) + " 2>/dev/null | grep -v '^device:' | sed 's/^[^ ]* :/:/'");
}

void ExpectSameTable(const std::string& archived, const std::string& restored) {
  EXPECT_EQ(Table(restored), Table(archived));
  const std::vector<uint64_t> was = mbrlogicals::EbrChain(archived);
  ASSERT_EQ(was.size(), 2u);
  EXPECT_EQ(was[1], kLog2 - kEbrGap);
  EXPECT_EQ(mbrlogicals::EbrChain(restored), was);
}

TEST_F(DiskRestoreE2e, AOneToOneImageOntoAZeroedDiskDiffersOnlyInTableSectors) {
  // Bytes in the free space before the extended partition and at the
  // disk's end, which only the free-space archive keeps.
  PutRandom(File("mbr.img"), kFat + kFatSectors, kExt - kFat - kFatSectors);
  PutRandom(File("mbr.img"), kExt + kExtSectors, kDiskSectors - kExt - kExtSectors);
  BackUp("mbr.img", "whole.qbf", BACKUP_ONE_TO_ONE);
  Blank("target.img", kDiskSectors);
  EXPECT_EQ(Restore("whole.qbf", "target.img"), 0u);
  ExpectSameTable(File("mbr.img"), File("target.img"));
  std::set<uint64_t> tables{0};
  for (const std::string image : {"mbr.img", "target.img"})
    for (uint64_t at : mbrlogicals::EbrChain(File(image))) tables.insert(at);
  // The partition restore fits each volume's boot sector (and its copy)
  // to the disk it lands on: geometry, hidden sectors, NTFS checksum.
  const std::set<uint64_t> boots{kNtfs, kNtfs + kNtfsSectors - 1, kFat, kFat + 6};
  std::istringstream in(Sh("cmp -l " + Q(File("mbr.img")) + " " + Q(File("target.img")) +
                           " | awk '{print int(($1 - 1) / 512), ($1 - 1) % 512}'"));
  size_t differing = 0;
  for (uint64_t sector = 0, at = 0; in >> sector >> at; ++differing) {
    if (tables.count(sector)) continue;
    EXPECT_TRUE(boots.count(sector) && ((at >= 24 && at < 32) || (at >= 80 && at < 84)))
        << "sector " << sector << " byte " << at;
  }
  EXPECT_GT(differing, 0u) << "the tables differ as said above";
  // Outside those sectors qemu-img finds the images identical.
  tables.insert(boots.begin(), boots.end());
  for (uint64_t sector : tables) {
    ZeroSectors("mbr.img", sector, 1);
    ZeroSectors("target.img", sector, 1);
  }
  int st = 0;
  const std::string out =
      Sh("qemu-img compare -f raw -F raw " + Q(File("mbr.img")) + " " + Q(File("target.img")), &st);
  EXPECT_EQ(st, 0) << out;
}

TEST_F(DiskRestoreE2e, AnImageOntoAZeroedDiskHasTheTableAndCleanVolumesWithTheirFiles) {
  BackUp("mbr.img", "disk.qbf");
  Blank("target.img", kDiskSectors);
  EXPECT_EQ(Restore("disk.qbf", "target.img"), 0u);
  ExpectSameTable(File("mbr.img"), File("target.img"));
  ExpectNtfs("target.img", kNtfs, kNtfsSectors);
  ExpectFat("target.img", kFat, kFatSectors);
  ExpectRaw("target.img", kLog1, kLog1);
  ExpectRaw("target.img", kLog2, kLog2);
}

// Three logicals where sfdisk put them, each boot record one MiB in front
// of its partition: restored one to one onto a zeroed disk of the same
// size, the disk reads the same to sfdisk, every boot record lies where it
// lay, and qemu-img finds the images equal sector for sector once the
// boot records' CHS fields are set aside (they follow each disk's own
// geometry; their places and sizes must not differ).
TEST_F(DiskRestoreE2e, ThreeLogicalsAtSfdisksPlacesComeBackWithTheirBootRecords) {
  constexpr uint64_t kSectors = 65536, kPart = 6144;
  constexpr uint64_t kPrimary = 2048, kExtended = kPrimary + kPart;
  constexpr uint64_t kLogicals[] = {kExtended + kEbrGap, kExtended + 2 * kEbrGap + kPart,
                                    kExtended + 3 * kEbrGap + 2 * kPart};
  const std::string source = Blank("three.img", kSectors);
  int st = 0;
  std::string layout = "label: dos\\nstart=" + std::to_string(kPrimary) +
                       ", size=" + std::to_string(kPart) +
                       ", type=83\\nstart=" + std::to_string(kExtended) + ", type=5\\n";
  for (uint64_t at : kLogicals)
    layout += "start=" + std::to_string(at) + ", size=" + std::to_string(kPart) + ", type=83\\n";
  std::string out =
      Sh("printf '" + layout + "' | sfdisk -q --no-reread --no-tell-kernel " + Q(source) + " 2>&1",
         &st);
  ASSERT_EQ(st, 0) << out;
  ASSERT_EQ(PutRandom(source, kPrimary, kPart), "");
  for (uint64_t at : kLogicals) ASSERT_EQ(PutRandom(source, at, kPart), "");
  // Bytes in the free space behind the last logical, which only the
  // free-space archive keeps.
  const uint64_t tail = kLogicals[2] + kPart;
  ASSERT_EQ(PutRandom(source, tail, kSectors - tail), "");
  const std::vector<uint64_t> chain = mbrlogicals::EbrChain(source);
  ASSERT_EQ(chain,
            (std::vector<uint64_t>{kExtended, kLogicals[1] - kEbrGap, kLogicals[2] - kEbrGap}));

  BackUp("three.img", "three.qbf", BACKUP_ONE_TO_ONE);
  const std::string target = Blank("target.img", kSectors);
  EXPECT_EQ(Restore("three.qbf", "target.img"), 0u);
  EXPECT_EQ(Table(target), Table(source));
  EXPECT_EQ(mbrlogicals::EbrChain(target), chain);
  // The boot records are the same sector for sector, and so are the MBR's
  // entries (its boot code is the disk model's where sfdisk left none),
  // each entry without its CHS bytes (1-3 and 5-7 of its 16).
  for (uint64_t at : {uint64_t{0}, chain[0], chain[1], chain[2]}) {
    SCOPED_TRACE("table sector " + std::to_string(at));
    std::vector<uint8_t> a = mbrlogicals::ReadAt(source, at, 1);
    std::vector<uint8_t> b = mbrlogicals::ReadAt(target, at, 1);
    for (size_t e = 446; e < 510; e += 16)
      for (size_t i : {1, 2, 3, 5, 6, 7}) a[e + i] = b[e + i] = 0;
    const size_t from = at == 0 ? 446 : 0;
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + from, a.end()),
              std::vector<uint8_t>(b.begin() + from, b.end()));
  }
  for (uint64_t at : {uint64_t{0}, chain[0], chain[1], chain[2]}) {
    ZeroSectors("three.img", at, 1);
    ZeroSectors("target.img", at, 1);
  }
  out = Sh("qemu-img compare -f raw -F raw " + Q(source) + " " + Q(target), &st);
  EXPECT_EQ(st, 0) << out;
}

// Spreading onto a disk twice the size: each partition starts at the
// place the scale gives it (the archived sizes summed against the disk's
// usable sectors, as a percentage) and then grows into the free space
// behind it when its volume can grow. The disk model puts each start on a
// cylinder of this disk (128 heads of 63 sectors), so a start may lie up
// to one cylinder from the scaled place.
TEST_F(DiskRestoreE2e, SpreadOntoADiskTwiceTheSizeScalesThePlacesAndGrowsTheVolumes) {
  BackUp("mbr.img", "disk.qbf");
  constexpr uint64_t kTarget = 2 * kDiskSectors, kCylinder = 128 * 63;
  Blank("target.img", kTarget);
  EXPECT_EQ(Restore("disk.qbf", "target.img", 0, RESTORE_NEVER_IN_PLACE), 0u);
  const std::vector<Place> got = SfdiskPlaces(File("target.img"));
  ASSERT_EQ(got.size(), 5u) << Sh("sfdisk -d " + Q(File("target.img")));
  const uint64_t total = kNtfsSectors + kFatSectors + kLog1Sectors + kLog2Sectors;
  const uint64_t usable = kTarget - kNtfs;
  const uint64_t percent = usable * 100 / total;
  ASSERT_GT(percent, 300u);
  auto scaled = [&](uint64_t size) { return size / 100 * percent; };
  auto near = [&](uint64_t actual, uint64_t expected) {
    return actual + kCylinder >= expected && actual <= expected + kCylinder;
  };
  const uint64_t ntfs = got[0].start;
  EXPECT_TRUE(near(ntfs, kNtfs)) << ntfs;
  const uint64_t fat = ntfs + scaled(kNtfsSectors);
  EXPECT_TRUE(near(got[1].start, fat)) << got[1].start << " for " << fat;
  const uint64_t log1 = got[1].start + scaled(kFatSectors);
  EXPECT_TRUE(near(got[3].start, log1)) << got[3].start << " for " << log1;
  const uint64_t log2 = got[3].start + scaled(kLog1Sectors);
  EXPECT_TRUE(near(got[4].start, log2)) << got[4].start << " for " << log2;
  // The volumes that can grow reach the next partition; random bytes keep
  // their size (the disk model may round the end to its cylinder).
  EXPECT_EQ(got[0].start + got[0].size, got[1].start);
  EXPECT_EQ(got[1].start + got[1].size, got[2].start);
  EXPECT_GE(got[3].size, kLog1Sectors);
  EXPECT_LT(got[3].size, kLog1Sectors + kCylinder);
  EXPECT_GT(got[2].start + got[2].size + kCylinder, kTarget) << "the extended partition to the end";
  ExpectNtfs("target.img", got[0].start, got[0].size);
  // Grown to its partition: less than a cluster and the boot copy short.
  std::istringstream info(Sh("ntfsresize -f --info --no-progress-bar " +
                             Q(Window("target.img", got[0].start, got[0].size, "grown.vol"))));
  uint64_t volume = 0, device = 0;
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("Current volume size: ", 0) == 0) volume = std::stoull(line.substr(21));
    if (line.rfind("Current device size: ", 0) == 0) device = std::stoull(line.substr(21));
  }
  EXPECT_EQ(device, got[0].size * 512);
  EXPECT_GT(volume + 4096 + 512, device) << volume;
  ExpectFat("target.img", got[1].start, got[1].size);
  ExpectRaw("target.img", got[3].start, kLog1);
  ExpectRaw("target.img", got[4].start, kLog2);
}

// Spreading keeps the grid the archived disk was laid out on, not the
// target disk's tracks: the first partition starts where it started (the
// Mac's EFI partition at sector 40), every other start lies on the MiB as
// its archived start did, and each logical's boot record lies as far in
// front of it as on the archived disk. sgdisk finds no problem, the
// volumes are clean with their files, the random bytes are the source's.
TEST_F(DiskRestoreE2e, SpreadKeepsTheGridOfTheArchivedDisk) {
  enum class Volume { ntfs, fat, raw };
  struct Case {
    const char* image;
    // The volume of each sfdisk line of the source, in order; the
    // extended partition's line has none.
    std::vector<std::optional<Volume>> volumes;
  };
  const Case cases[] = {
      {"mac.img", {Volume::fat, Volume::ntfs}},
      {"mbr.img", {Volume::ntfs, Volume::fat, std::nullopt, Volume::raw, Volume::raw}},
  };
  constexpr uint64_t kMib = 2048;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string source = File(c.image);
    BackUp(c.image, "grid.qbf");
    const std::string target = Blank("target.img", 2 * kDiskSectors);
    EXPECT_EQ(Restore("grid.qbf", "target.img", 0, RESTORE_NEVER_IN_PLACE), 0u);
    const std::string dump = Sh("sfdisk -d " + Q(target));
    const std::vector<Place> was = SfdiskPlaces(source), got = SfdiskPlaces(target);
    ASSERT_EQ(got.size(), was.size()) << dump;
    ASSERT_EQ(got.size(), c.volumes.size()) << dump;
    EXPECT_EQ(got[0].start, was[0].start) << dump;
    for (size_t i = 1; i < got.size(); ++i)
      EXPECT_EQ(got[i].start % kMib, 0u) << "line " << i << ":\n" << dump;
    const std::vector<uint64_t> ebrs = mbrlogicals::EbrChain(target);
    const std::vector<uint64_t> archivedEbrs = mbrlogicals::EbrChain(source);
    ASSERT_EQ(ebrs.size(), archivedEbrs.size()) << dump;
    for (size_t k = 0; k < ebrs.size(); ++k) {
      const size_t line = got.size() - ebrs.size() + k;
      EXPECT_EQ(got[line].start - ebrs[k], was[line].start - archivedEbrs[k]) << dump;
    }
    const std::string verified = Sh("sgdisk -v " + Q(target));
    EXPECT_NE(verified.find("No problems found"), std::string::npos) << verified;
    const std::string files = std::string(c.image) + ".d";
    for (size_t i = 0; i < got.size(); ++i) {
      if (!c.volumes[i]) continue;
      SCOPED_TRACE("line " + std::to_string(i));
      switch (*c.volumes[i]) {
        case Volume::ntfs:
          ExpectNtfs("target.img", got[i].start, got[i].size, files);
          break;
        case Volume::fat:
          ExpectFat("target.img", got[i].start, got[i].size, files);
          break;
        case Volume::raw:
          ExpectSameBytes(Window(c.image, was[i].start, was[i].size, "raw.src"),
                          Window("target.img", got[i].start, was[i].size, "raw.dst"));
          break;
      }
    }
  }
}

// A GPT archive turns an MBR disk into a GPT with the archived partition
// types, and the hybrid MBR of the archived disk comes back with it.
TEST_F(DiskRestoreE2e, AGptArchiveOntoAnMbrDiskGivesTheGptAndKeepsTheHybridMbr) {
  int st = 0;
  std::string out = Sh("sgdisk -h 2 " + Q(File("mac.img")), &st);
  ASSERT_EQ(st, 0) << out;
  auto mbrOnly = [&](const std::string& image) {
    const std::string copy = Blank("mbr-only.img", kDiskSectors);
    Sh("dd if=" + Q(File(image)) + " of=" + Q(copy) + " count=1 conv=notrunc status=none");
    return Sh("sfdisk -d " + Q(copy) + " | grep 'type=' | sed 's/.*: //'");
  };
  const std::string hybrid = mbrOnly("mac.img");
  ASSERT_NE(hybrid.find("start=       75776, size=      186335, type=7"), std::string::npos)
      << hybrid;
  BackUp("mac.img", "mac.qbf");
  Blank("target.img", kDiskSectors);
  Sh("printf 'label: dos\\nstart=2048, size=100000, type=7\\n' | sfdisk -q " +
     Q(File("target.img")));
  EXPECT_EQ(Restore("mac.qbf", "target.img"), 0u);
  out = Sh("sgdisk -v " + Q(File("target.img")));
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
  out = Sh("sgdisk -i 1 " + Q(File("target.img")));
  EXPECT_NE(out.find("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), std::string::npos) << out;
  EXPECT_NE(out.find("First sector: 40 "), std::string::npos) << out;
  out = Sh("sgdisk -i 2 " + Q(File("target.img")));
  EXPECT_NE(out.find("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), std::string::npos) << out;
  // The hybrid MBR's entries return as sgdisk made them: the protective
  // entry up to the sector before the Windows partition, not only over
  // the EFI system partition.
  EXPECT_EQ(mbrOnly("target.img"), hybrid);
}

// A Mac's disk with its hybrid MBR restored onto a zeroed disk of the same
// size: sector 0 is the source's byte for byte (boot code, disk
// identifier, entries with their CHS fields), and both GPTs name the same
// places and types. The GPT's own identities are new: the volumes keep
// their archived GUIDs only on the disk they came from.
std::string GptPlaces(const std::string& image) {
  return Sh("sfdisk -d " + Q(image) +
            " | grep -v -e '^device:' -e '^label-id:' | sed -e 's/^[^ ]* :/:/' -e "
            "'s/, uuid=[^,]*//' -e 's/, name=.*//'");
}

TEST_F(DiskRestoreE2e, AHybridMacDiskOntoAZeroedDiskHasTheSameMbrAndPlaces) {
  int st = 0;
  std::string out = Sh("sgdisk -h 2 " + Q(File("mac.img")), &st);
  ASSERT_EQ(st, 0) << out;
  // Boot code and a disk identifier, as Windows leaves them on a hybrid.
  Sh("head -c 444 /dev/urandom | dd of=" + Q(File("mac.img")) + " conv=notrunc status=none");
  BackUp("mac.img", "mac.qbf");
  Blank("target.img", kDiskSectors);
  EXPECT_EQ(Restore("mac.qbf", "target.img"), 0u);
  out = Sh("sgdisk -v " + Q(File("target.img")));
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
  ExpectSameBytes(Window("mac.img", 0, 1, "mbr.src"), Window("target.img", 0, 1, "mbr.dst"));
  EXPECT_EQ(GptPlaces(File("target.img")), GptPlaces(File("mac.img")));
  ExpectNtfs("target.img", kMacNtfs, kMacNtfsSectors, "mac.img.d");
}

// ---- The boot fix ----------------------------------------------------------

// A restored disk whose MBR marks no partition active gets its Windows
// (a volume with its own boot files) active; a disk that has an active
// partition keeps it, and one without Windows gets none.
struct BootFixCase {
  const char* name;
  bool bootIni;      // the NTFS volume holds a BOOT.INI
  int activeBefore;  // the partition number marked active in the source, 0 none
  int activeAfter;   // the partition number sfdisk reads as bootable, 0 none
};

std::vector<int> Bootable(const std::string& image) {
  std::vector<int> found;
  std::istringstream in(Sh("sfdisk -d " + Q(image)));
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("start=") == std::string::npos) continue;
    ++number;
    if (line.find("bootable") != std::string::npos) found.push_back(number);
  }
  return found;
}

TEST_F(DiskRestoreE2e, TheBootFixMakesTheRestoredWindowsActiveOnlyWhereNoneIs) {
  const BootFixCase cases[] = {
      {"no active partition, Windows boot files", true, 0, 1},
      {"no active partition, no boot files", false, 0, 0},
      {"the FAT partition active", true, 2, 2},
  };
  for (const BootFixCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sh("cp --sparse=always " + Q(cache_ + "/mbr.img") + " " + Q(File("mbr.img")));
    if (c.bootIni) {
      const std::string vol = Window("mbr.img", kNtfs, kNtfsSectors, "boot.vol");
      Sh("printf '[boot loader]\r\n' > " + Q(File("boot.ini")) + " && ntfscp -q " + Q(vol) + " " +
         Q(File("boot.ini")) + " /BOOT.INI && dd if=" + Q(vol) + " of=" + Q(File("mbr.img")) +
         " bs=1M oflag=seek_bytes seek=" + std::to_string(kNtfs * 512) +
         " conv=notrunc status=none");
    }
    if (c.activeBefore)
      Sh("sfdisk -q --activate " + Q(File("mbr.img")) + " " + std::to_string(c.activeBefore));
    ASSERT_EQ(Bootable(File("mbr.img")),
              c.activeBefore ? std::vector<int>{c.activeBefore} : std::vector<int>{});
    BackUp("mbr.img", "disk.qbf");
    Blank("target.img", kDiskSectors);
    EXPECT_EQ(Restore("disk.qbf", "target.img"), 0u);
    EXPECT_EQ(Bootable(File("target.img")),
              c.activeAfter ? std::vector<int>{c.activeAfter} : std::vector<int>{});
    Sh("rm -f " + Q(File("disk.qbf")));
  }
}

// ---- Refusal ---------------------------------------------------------------

TEST_F(DiskRestoreE2e, ADiskTooSmallIsRefusedBeforeAnythingIsWritten) {
  BackUp("mbr.img", "disk.qbf");
  Blank("small.img", kDiskSectors / 2);
  Sh("printf 'label: dos\\nstart=2048, size=60000, type=7\\n' | sfdisk -q " + Q(File("small.img")));
  const std::string before = Digest("small.img");
  EXPECT_NE(Restore("disk.qbf", "small.img"), 0u);
  EXPECT_EQ(Digest("small.img"), before);
}

}  // namespace
}  // namespace diskrestore_e2e_test
