// SPDX-License-Identifier: GPL-2.0-or-later
// The volume reader and writer of partition backups over real volumes in
// a GPT disk made by the outside tools: a FAT16 volume (mkfs.fat, mtools)
// and an NTFS one (mkntfs, ntfscp), each beside an empty partition that a
// restore writes to. The used-cluster bitmap is judged by fsck.fat's
// counts and NTFS's own $Bitmap (ntfscat), an exclusion by the clusters
// sleuthkit's istat gives the file, the runs read by the image's bytes,
// and a volume the writer restored by fsck.fat -n and ntfsfix -n, and by
// its files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/omvl_copyindex.h"
#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_backup.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/arc/volumereader.h"
#include "engine/stub1/arc/volumewriter.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "polder/imghdr.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"
#include "testsupport/masklist.h"
#include "testsupport/needs.h"
#include "testsupport/ntfsfindings.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::Sh;

// The disk (100 MiB, GPT): each source volume beside a target partition.
constexpr uint64_t kFatSrc = 2048, kFatDst = 43008, kFatSectors = 40960;
constexpr uint64_t kNtfsSrc = 83968, kNtfsSectors = 49152;
constexpr uint64_t kNtfsDst = 133120, kNtfsDstSectors = 65536;
constexpr uint32_t kRun = 256;  // sectors per read and write of a copy

// One source volume: where it lies, its cluster in sectors, how sleuthkit
// names its kind, and the files put on it.
struct Volume {
  const char* name;
  uint64_t src, sectors, dst, dstSectors;
  uint32_t clusterSectors;
  const char* tskType;
  bool ntfs;
};
const Volume kFat{"FAT16", kFatSrc, kFatSectors, kFatDst, kFatSectors, 4, "fat", false};
const Volume kNtfs{"NTFS", kNtfsSrc, kNtfsSectors, kNtfsDst, kNtfsDstSectors, 8, "ntfs", true};

std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

// The disk with both volumes and their files: big.bin (300 KiB), keep.txt
// and a.tmp (70 KiB); FAT keeps a.tmp in a folder tmp.
std::string MakeDisk(const std::string& image) {
  int st = 0;
  // sfdisk without telling a kernel: the image is no disk of the machine.
  const std::string basic = ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n";
  std::string out =
      Sh("rm -f " + Q(image) + " && truncate -s 100M " + Q(image) + " && printf 'label: gpt\\n" +
             "start=2048, size=40960" + basic + "start=43008, size=40960" + basic +
             "start=83968, size=49152" + basic + "start=133120, size=65536" + basic +
             "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image),
         &st);
  if (st) return "sfdisk: " + out;
  const std::string dir = image + ".d";
  out = Sh("mkdir -p " + Q(dir) + " && cd " + Q(dir) +
               " && head -c 307200 /dev/urandom > big.bin && head -c 71680 /dev/urandom > a.tmp"
               " && echo kept > keep.txt",
           &st);
  if (st) return "files: " + out;
  const std::string fat = Q(image + "@@" + std::to_string(kFatSrc * 512));
  out = Sh("(mkfs.fat -F 16 -s 4 --offset 2048 -h 2048 " + Q(image) +
               " 20480) >/dev/null 2>&1 && cd " + Q(dir) + " && mcopy -i " + fat +
               " big.bin keep.txt ::/ && mmd -i " + fat + " ::/tmp && mcopy -i " + fat +
               " a.tmp ::/tmp/a.tmp",
           &st);
  if (st) return "fat: " + out;
  const std::string part = dir + "/ntfs.img";
  out =
      Sh("truncate -s " + std::to_string(kNtfsSectors * 512) + " " + Q(part) +
             " && (mkntfs -F -Q -q -s 512 -c 4096 -p " + std::to_string(kNtfsSrc) +
             " -H 255 -S 63 " + Q(part) + ") >/dev/null 2>&1 && cd " + Q(dir) + " && ntfscp -q " +
             Q(part) + " big.bin /big.bin && ntfscp -q " + Q(part) +
             " keep.txt /keep.txt && ntfscp -q " + Q(part) + " a.tmp /a.tmp && dd if=" + Q(part) +
             " of=" + Q(image) + " bs=1M oflag=seek_bytes seek=" + std::to_string(kNtfsSrc * 512) +
             " conv=notrunc status=none",
         &st);
  if (st) return "ntfs: " + out;
  return {};
}

bool Bit(const std::vector<uint8_t>& bits, uint64_t i) { return (bits[i / 8] >> (i % 8)) & 1; }

uint64_t Count(const std::vector<uint8_t>& bits, uint64_t n) {
  uint64_t c = 0;
  for (uint64_t i = 0; i < n; ++i) c += Bit(bits, i);
  return c;
}

class VolumeRW : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    for (const char* tool : {"mkfs.fat", "mcopy", "fsck.fat", "mkntfs", "ntfscp", "ntfscat",
                             "ntfsfix", "ntfsinfo", "istat", "ifind"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    FreshImage();
  }

  // A fresh copy of the disk (made once per test program).
  void FreshImage() {
    static std::unique_ptr<vxtest::TempDir> cache;
    static std::string made;
    if (!cache) {
      cache = std::make_unique<vxtest::TempDir>();
      made = MakeDisk(cache->file("disk.img"));
    }
    ASSERT_EQ(made, "");
    image_ = dir_ / "disk.img";
    Sh("cp --sparse=always " + Q(cache->file("disk.img")) + " " + Q(image_));
  }

  CPartition* Part(uint64_t start) { return Disk(0) ? Disk(0)->GetPartByStart(start) : nullptr; }

  // A partition's sectors as a file of its own, for the ntfs-3g tools.
  std::string Extract(uint64_t start, uint64_t sectors, const std::string& name) {
    std::string out = dir_ / name;
    Sh("dd if=" + Q(image_) + " of=" + Q(out) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
       std::to_string(start * 512) + " count=" + std::to_string(sectors * 512) + " status=none");
    return out;
  }

  // The clusters istat gives a file, numbered as the bitmap numbers them.
  std::vector<uint64_t> FileClusters(const Volume& v, const std::string& path) {
    const std::string off = " -o " + std::to_string(v.src) + " ";
    const std::string inode = vxscan::Trim(
        Sh(std::string("ifind -f ") + v.tskType + off + "-n " + Q(path) + " " + Q(image_)));
    std::istringstream lines(
        Sh(std::string("istat -f ") + v.tskType + off + Q(image_) + " " + inode));
    std::vector<uint64_t> units;
    bool inData = !v.ntfs;
    for (std::string line; std::getline(lines, line);) {
      if (v.ntfs && line.find("Type: $DATA") != std::string::npos) {
        inData = true;
        continue;
      }
      if (!inData || line.empty() || line.find_first_not_of("0123456789 ") != std::string::npos)
        continue;
      std::istringstream words(line);
      for (uint64_t u = 0; words >> u;)
        if (u) units.push_back(u);
    }
    if (v.ntfs) return units;
    // FAT: sleuthkit lists sectors; cluster 0 starts at the data area.
    std::vector<uint64_t> clusters;
    const uint64_t dataStart = FatDataStart();
    for (uint64_t s : units) {
      const uint64_t c = (s - dataStart) / v.clusterSectors;
      if (clusters.empty() || clusters.back() != c) clusters.push_back(c);
    }
    return clusters;
  }

  uint64_t FatDataStart() {
    if (fatDataStart_) return fatDataStart_;
    const std::string out = Sh("fsck.fat -n -v " + Q(Extract(kFatSrc, kFatSectors, "fat.img")));
    const size_t at = out.find("(sector ", out.find("Data area starts"));
    fatDataStart_ = at == std::string::npos ? 0 : std::stoull(out.substr(at + 8));
    return fatDataStart_;
  }

  struct Taken {
    JRV_STATUS rc = JRV_OK;
    uint64_t dataStart = 0, clusters = 0;
    std::vector<uint8_t> bits;
  };
  Taken Bitmap(CPartition* part, const std::vector<std::string>& masks) {
    Taken t;
    const std::u16string list = vxtest::MaskList(masks);
    CVolumeReader reader(part, 0, kVolumeTreeBackup, masks.empty() ? nullptr : list.data(), nullptr,
                         nullptr);
    if ((t.rc = reader.GetLastError()) != JRV_OK) return t;
    if ((t.rc = reader.InitFileTree(nullptr, 0, 5)) != JRV_OK) return t;
    uint8_t* bits = nullptr;
    if ((t.rc = reader.GetBitmap(&t.dataStart, &bits, &t.clusters)) != JRV_OK) return t;
    t.bits.assign(bits, bits + (t.clusters + 7) / 8);
    return t;
  }

  // A restore of the source volume onto its target partition as the
  // backup and the restore move it: the sectors in front of cluster 0,
  // then the runs that hold used clusters, then (NTFS) the sectors past
  // the last cluster; a grown target's file system is extended.
  JRV_STATUS Restore(const Volume& v, const std::vector<std::string>& masks, uint32_t* writes) {
    const std::u16string list = vxtest::MaskList(masks);
    CVolumeReader reader(Part(v.src), 0, kVolumeTreeBackup, masks.empty() ? nullptr : list.data(),
                         nullptr, nullptr);
    if (JRV_STATUS rc = reader.GetLastError()) return rc;
    if (JRV_STATUS rc = reader.InitFileTree(nullptr, 0, 5)) return rc;
    uint64_t d = 0, n = 0;
    uint8_t* b = nullptr;
    if (JRV_STATUS rc = reader.GetBitmap(&d, &b, &n)) return rc;
    const std::vector<uint8_t> bits(b, b + (n + 7) / 8);
    reader.DestroyFileTree();
    CVolumeWriter writer(Part(v.dst));
    if (JRV_STATUS rc = writer.GetLastError()) return rc;
    std::vector<uint8_t> buffer(kRun * 512);
    _PROGRESS_RW_STATISTIC stat{};
    uint64_t last = 0;
    auto copy = [&](uint64_t s, uint32_t count) {
      JRV_STATUS rc = reader.Read(s, count, buffer.data(), &stat);
      if (rc == JRV_OK) rc = writer.Write(s, count, buffer.data(), &stat, &last, 0, 0, 100);
      if (rc == JRV_OK && writes) ++*writes;
      return rc;
    };
    for (uint64_t s = 0; s < d; s += kRun)
      if (JRV_STATUS rc = copy(s, static_cast<uint32_t>(std::min<uint64_t>(kRun, d - s))))
        return rc;
    const uint64_t perRun = kRun / v.clusterSectors;
    for (uint64_t c = 0; c < n; c += perRun) {
      const uint64_t m = std::min(perRun, n - c);
      if (!IsBitmapFilled(&bits[c / 8], static_cast<uint32_t>(m))) continue;
      if (JRV_STATUS rc =
              copy(d + c * v.clusterSectors, static_cast<uint32_t>(m * v.clusterSectors)))
        return rc;
    }
    const uint64_t end = reader.GetSize() / 512;
    for (uint64_t s = d + n * v.clusterSectors; v.ntfs && s < end; s += kRun)
      if (JRV_STATUS rc = copy(s, static_cast<uint32_t>(std::min<uint64_t>(kRun, end - s))))
        return rc;
    return writer.ExtendFS();
  }

  // What the outside tools say of the restored target: its check is clean
  // and it holds exactly the files named, with the source's bytes.
  void JudgeTarget(const Volume& v, const std::vector<std::string>& files,
                   const std::vector<std::string>& absent) {
    const std::string target = Extract(v.dst, v.dstSectors, "target.img");
    const std::string source = Extract(v.src, v.sectors, "source.img");
    int st = 0;
    if (v.ntfs) {
      std::string out;
      EXPECT_EQ(vxtest::NtfsFindings(target, &out), 0u) << out;
    } else {
      const std::string out = Sh("fsck.fat -n " + Q(target), &st);
      EXPECT_EQ(st, 0) << out;
    }
    for (const std::string& f : files)
      EXPECT_EQ(Sh(Cat(v, target, f) + " | b2sum"), Sh(Cat(v, source, f) + " | b2sum")) << f;
    for (const std::string& f : absent) {
      Sh(Cat(v, target, f), &st);
      EXPECT_NE(st, 0) << f << " is still there";
    }
  }

  // The command that prints a file of the volume in a partition's file.
  static std::string Cat(const Volume& v, const std::string& volume, const std::string& file) {
    std::string cmd = v.ntfs ? "ntfscat " : "mtype -i ";
    cmd += Q(volume);
    cmd += v.ntfs ? " " : " ::";
    cmd += file;
    return cmd;
  }

  void CutAndRunAgain(const Volume& v, bool everyWrite);

  std::string image_;
  uint64_t fatDataStart_ = 0;
};

// The bitmap is the file system's own: NTFS's $Bitmap bit for bit, and as
// many used clusters as fsck.fat counts, after the data area it names.
TEST_F(VolumeRW, BitmapIsWhatTheOutsideToolsReport) {
  Scan({image_});
  const Taken ntfs = Bitmap(Part(kNtfsSrc), {});
  ASSERT_EQ(ntfs.rc, JRV_OK);
  EXPECT_EQ(ntfs.dataStart, 0u);
  const std::string own = Sh("ntfscat -i 6 " + Q(Extract(kNtfsSrc, kNtfsSectors, "n.img")));
  ASSERT_GE(own.size(), ntfs.bits.size());
  EXPECT_EQ(ntfs.clusters, kNtfsSectors / 8 - 1);  // the last sector stays outside the clusters
  for (uint64_t c = 0; c < ntfs.clusters; ++c)
    ASSERT_EQ(Bit(ntfs.bits, c), (static_cast<uint8_t>(own[c / 8]) >> (c % 8)) & 1) << c;

  const Taken fat = Bitmap(Part(kFatSrc), {});
  ASSERT_EQ(fat.rc, JRV_OK);
  const std::string report = Sh("fsck.fat -n -v " + Q(Extract(kFatSrc, kFatSectors, "f.img")));
  EXPECT_EQ(fat.dataStart, FatDataStart());
  unsigned long long used = 0, total = 0;
  const size_t at = report.find(" files, ");
  ASSERT_NE(at, std::string::npos) << report;
  ASSERT_EQ(sscanf(report.c_str() + at, " files, %llu/%llu clusters", &used, &total), 2) << report;
  EXPECT_EQ(fat.clusters, total);
  EXPECT_EQ(Count(fat.bits, fat.clusters), used);
  // Bits past the last cluster are never set.
  for (uint64_t c = fat.clusters; c < fat.bits.size() * 8; ++c) EXPECT_FALSE(Bit(fat.bits, c));
}

// Excluding files drops exactly the clusters istat gives them, and the
// source volume is never written (the changes stay in the protected view).
TEST_F(VolumeRW, ExcludingFilesDropsExactlyTheirClusters) {
  for (const Volume* v : {&kFat, &kNtfs}) {
    SCOPED_TRACE(v->name);
    CBaseObj::m_writeEnable = 1;
    Scan({image_}, false);
    const std::vector<uint8_t> before = vxscan::ReadAt(image_, v->src * 512, v->sectors * 512);
    const Taken all = Bitmap(Part(v->src), {});
    ASSERT_EQ(all.rc, JRV_OK);
    const std::vector<uint64_t> big = FileClusters(*v, "/big.bin");
    const std::vector<uint64_t> tmp = FileClusters(*v, v->ntfs ? "/a.tmp" : "/tmp/a.tmp");
    ASSERT_EQ(big.size(), (307200 + v->clusterSectors * 512 - 1) / (v->clusterSectors * 512));
    ASSERT_FALSE(tmp.empty());
    const Taken less = Bitmap(Part(v->src), {"/big.bin", "*.tmp"});
    ASSERT_EQ(less.rc, JRV_OK);
    std::vector<uint8_t> expected = all.bits;
    for (const auto* runs : {&big, &tmp})
      for (uint64_t c : *runs) {
        ASSERT_TRUE(Bit(expected, c)) << c;
        expected[c / 8] &= static_cast<uint8_t>(~(1u << (c % 8)));
      }
    EXPECT_EQ(less.bits, expected);
    Close();
    EXPECT_TRUE(vxscan::ReadAt(image_, v->src * 512, v->sectors * 512) == before)
        << "the source volume was written";
  }
}

// An exclusion that climbs out of the volume names nothing of it: the
// backup is refused rather than run with a list that was not meant.
TEST_F(VolumeRW, MasksThatLeaveTheVolumeAreRefused) {
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  const std::vector<uint8_t> before = vxscan::ReadAt(image_, kFatSrc * 512, kFatSectors * 512);
  for (const char* mask : {"/../../etc/passwd", "..\\x", "/tmp/../../y"}) {
    const std::u16string list = vxtest::MaskList({mask});
    CVolumeReader reader(Part(kFatSrc), 0, kVolumeTreeBackup, list.data(), nullptr, nullptr);
    EXPECT_NE(reader.InitFileTree(nullptr, 0, 5), JRV_OK) << mask;
    EXPECT_EQ(reader.GetBitmap(nullptr, nullptr, nullptr), JRV_E_BAD_PARAMETER) << mask;
  }
  Close();
  EXPECT_TRUE(vxscan::ReadAt(image_, kFatSrc * 512, kFatSectors * 512) == before);
}

// A simulated run builds the tree without the masks: nothing is left out.
TEST_F(VolumeRW, ASimulatedRunLeavesNothingOut) {
  CBaseObj::m_writeEnable = 0;
  Scan({image_});
  const Taken all = Bitmap(Part(kFatSrc), {});
  const Taken masked = Bitmap(Part(kFatSrc), {"/big.bin"});
  ASSERT_EQ(all.rc, JRV_OK);
  ASSERT_EQ(masked.rc, JRV_OK);
  EXPECT_EQ(masked.bits, all.bits);
}

TEST_F(VolumeRW, RunsReadBackAsTheImageHoldsThem) {
  Scan({image_});
  for (const Volume* v : {&kFat, &kNtfs}) {
    SCOPED_TRACE(v->name);
    CVolumeReader reader(Part(v->src), 0, kVolumeTreeWriter, nullptr, nullptr, nullptr);
    ASSERT_EQ(reader.GetLastError(), JRV_OK);
    ASSERT_EQ(reader.GetSize(), v->sectors * 512);
    _PROGRESS_RW_STATISTIC stat{};
    std::vector<uint8_t> buffer(kRun * 512);
    for (uint64_t s : {uint64_t{0}, uint64_t{1000}, v->sectors - kRun}) {
      ASSERT_EQ(reader.Read(s, kRun, buffer.data(), &stat), JRV_OK) << s;
      EXPECT_EQ(buffer, vxscan::ReadAt(image_, (v->src + s) * 512, buffer.size())) << s;
    }
    EXPECT_EQ(uint64_t{stat.bytesRead}, 3u * kRun * 512);
    EXPECT_GE(uint64_t{stat.readTime}, 1u);
    EXPECT_EQ(uint64_t{stat.readRate}, uint64_t{stat.bytesRead} / stat.readTime);
    // A run past the end is refused whole, and the figures stay.
    const _PROGRESS_RW_STATISTIC kept = stat;
    EXPECT_EQ(reader.Read(v->sectors - 10, 20, buffer.data(), &stat), JRV_E_BAD_PARAMETER);
    EXPECT_EQ(std::memcmp(&kept, &stat, sizeof stat), 0);
  }
}

// The writer lays a backup's runs onto an empty partition: the restored
// volume passes its check and holds the source's files; an NTFS volume
// restored onto a larger partition grows to it; excluded files are gone
// from the restored volume, which is still consistent.
TEST_F(VolumeRW, RestoredVolumesPassTheirChecks) {
  struct Case {
    const Volume* v;
    std::vector<std::string> masks, files, absent;
  };
  const Case cases[] = {
      {&kFat, {}, {"/big.bin", "/keep.txt", "/tmp/a.tmp"}, {}},
      {&kFat, {"/big.bin", "*.tmp"}, {"/keep.txt"}, {"/big.bin", "/tmp/a.tmp"}},
      {&kNtfs, {}, {"/big.bin", "/keep.txt", "/a.tmp"}, {}},
      {&kNtfs, {"/big.bin"}, {"/keep.txt", "/a.tmp"}, {"/big.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.v->name) + " with " + std::to_string(c.masks.size()) + " masks");
    FreshImage();
    CBaseObj::m_writeEnable = 1;
    Scan({image_}, false);
    uint32_t writes = 0;
    ASSERT_EQ(Restore(*c.v, c.masks, &writes), JRV_OK);
    // Grown once, the file system fills its volume: a second call leaves
    // it alone.
    const uint64_t written = guards_[0]->writes;
    {
      CVolumeWriter again(Part(c.v->dst));
      EXPECT_EQ(again.ExtendFS(), JRV_OK);
    }
    EXPECT_EQ(guards_[0]->writes, written);
    Close();
    JudgeTarget(*c.v, c.files, c.absent);
    if (c.v->ntfs) {
      const std::string info = Sh("ntfsinfo -m " + Q(dir_ / "target.img"));
      EXPECT_NE(info.find("Volume Size in Clusters: " + std::to_string(kNtfsDstSectors / 8 - 1)),
                std::string::npos)
          << info;
    }
  }
}

// A restore cut after a write reports the failure, and the restore run
// again from the start leaves a volume that passes its check and equals
// an uncut one. The cut points: one amid the runs and the last write (in
// an NTFS volume's grow); or every write.
void VolumeRW::CutAndRunAgain(const Volume& v, bool everyWrite) {
  SCOPED_TRACE(v.name);
  FreshImage();
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  ASSERT_EQ(Restore(v, {}, nullptr), JRV_OK);
  const uint64_t total = guards_[0]->writes;  // of the runs and of the grow
  Close();
  JudgeTarget(v, {"/big.bin", "/keep.txt", v.ntfs ? "/a.tmp" : "/tmp/a.tmp"}, {});
  // Every run again is judged against this one, byte for byte.
  const std::string whole = vxtest::FileDigest(dir_ / "target.img");
  ASSERT_GT(total, 3u);
  std::vector<uint64_t> cuts = {total / 2, total - 1};
  if (everyWrite) {
    cuts.clear();
    for (uint64_t c = 0; c < total; ++c) cuts.push_back(c);
  }
  for (uint64_t cut : cuts) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes");
    FreshImage();
    Scan({image_}, false);
    guards_[0]->writesLeft = static_cast<int64_t>(cut);
    EXPECT_NE(Restore(v, {}, nullptr), JRV_OK);
    Close();
    Scan({image_}, false);
    ASSERT_EQ(Restore(v, {}, nullptr), JRV_OK);
    Close();
    EXPECT_EQ(vxtest::FileDigest(Extract(v.dst, v.dstSectors, "again.img")), whole);
  }
}

TEST_F(VolumeRW, ACutAtSampledWritesIsMadeWholeByRunningTheRestoreAgain) {
  CutAndRunAgain(kFat, false);
  CutAndRunAgain(kNtfs, false);
}

TEST_F(VolumeRW, ACutAtEveryWriteIsMadeWholeByRunningTheRestoreAgain) {
  CutAndRunAgain(kFat, true);
  CutAndRunAgain(kNtfs, true);
}

// The index file the backup asks for: its UID, merge list, partition
// record and backup info block, then the file tree without the excluded
// files; read back by the engine's reader and by an independent one.
TEST_F(VolumeRW, TheIndexFileHoldsTheBackupAndItsTree) {
  VX_NEED_TOOLS("python3");
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  const std::string arcPath = "/arc/fat.qbf";
  std::vector<uint8_t> block(sizeof(_BACKUP_INFO) + arcPath.size() + 1);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(block.data());
  info->length = static_cast<uint32_t>(block.size());
  info->options = BACKUP_OPT_INDEX_FILE;
  info->partCount = 1;
  info->indexFile.kind = SFI_HOST_PATH;
  const std::string indexPath = dir_ / "fat.qfi";
  std::strncpy(info->indexFile.path, indexPath.c_str(), sizeof info->indexFile.path - 1);
  std::memcpy(block.data() + sizeof(_BACKUP_INFO), arcPath.c_str(), arcPath.size() + 1);
  vxarc::TestArchive arc;
  ASSERT_EQ(arc.SetBackupInfo(info, static_cast<uint32_t>(block.size())), JRV_OK);
  polder::IMGHDR header{};
  header.guid_low = 0x1234;
  header.guid_high = 0x5678;
  ASSERT_EQ(arc.SetHeader(&header, sizeof header), JRV_OK);

  const std::u16string masks = vxtest::MaskList({"/big.bin"});
  CVolumeReader reader(Part(kFatSrc), 0, kVolumeTreeBackup, masks.data(), nullptr, nullptr);
  ASSERT_EQ(reader.InitFileTree(&arc, 0, 5), JRV_OK);
  ASSERT_EQ(reader.SaveIndexFile(nullptr), JRV_OK);

  int status = -1;
  const std::string out = vxtest::RunShell(
      "python3 " + Q(vxtest::SourceDir() + "/engine/backupindex/tests/index_reader.py") + " " +
          Q(indexPath),
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("tags UID: MRG: Prt: BKP: Cpy:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("entry 0 guid 0000567800001234"), std::string::npos) << out;
  _STUB_FILE_INFO file = info->indexFile;
  StubBackupInfoIndex::CBackupIndexBlock r(IndexFileHostOf(comp_), file);
  ASSERT_EQ(r.Load(), JRV_OK);
  EXPECT_STREQ(r.GetArchivePath(), arcPath.c_str());
  uint32_t low = 0, high = 0;
  r.GetArchiveGuid(&low, &high);
  EXPECT_EQ(low, 0x1234u);
  EXPECT_EQ(high, 0x5678u);

  CFileRWBlock* fileBlock = nullptr;
  OMVL::CIndexFile* index = nullptr;
  ASSERT_EQ(IF_Stub::IF_GetFile(nullptr, nullptr, &file, IF_Stub::IF_READ, &fileBlock, &index),
            JRV_OK);
  std::vector<OMVL::CopyIndexItem> items;
  EXPECT_EQ(OMVL::ITE_ReadCopyIndex(index, &items), 0u);
  index->Release();
  delete fileBlock;
  std::vector<std::string> paths;
  paths.reserve(items.size());
  for (const auto& i : items) paths.push_back(i.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/keep.txt", "/tmp", "/tmp/a.tmp"}));
}

// What the backup parameters ask decides whether an index is written.
TEST_F(VolumeRW, AnIndexIsWrittenOnlyWhenAskedForAndWhereItCanBe) {
  Scan({image_});
  struct Case {
    const char* what;
    uint8_t options;
    bool path;
    uint32_t flags;
    JRV_STATUS expected;
  };
  const Case cases[] = {
      {"no index asked", 0, true, 0, JRV_OK},
      {"no index file named", BACKUP_OPT_INDEX_FILE, false, 0, JRV_OK},
      {"onto discs", BACKUP_OPT_INDEX_FILE, true, BACKUP_BURN, JRV_E_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _BACKUP_INFO info{};
    info.length = sizeof info;
    info.options = c.options;
    info.flags = c.flags;
    const std::string indexPath = dir_ / "none.qfi";
    if (c.path)
      std::strncpy(info.indexFile.path, indexPath.c_str(), sizeof info.indexFile.path - 1);
    vxarc::TestArchive arc;
    ASSERT_EQ(arc.SetBackupInfo(&info, sizeof info), JRV_OK);
    CVolumeReader reader(Part(kFatSrc), 0, kVolumeTreeBackup, nullptr, nullptr, nullptr);
    EXPECT_EQ(reader.SaveIndexFile(&arc), c.expected);
    EXPECT_NE(::access(indexPath.c_str(), F_OK), 0);
  }
  // An archive without backup parameters is no backup's.
  vxarc::TestArchive bare;
  CVolumeReader reader(Part(kFatSrc), 0, kVolumeTreeBackup, nullptr, nullptr, nullptr);
  EXPECT_EQ(reader.InitFileTree(&bare, 0, 5), JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(reader.SaveIndexFile(&bare), JRV_E_INVALID_ARCHIVE);
}

TEST_F(VolumeRW, CallsWithoutWhatTheyNeedAreRefused) {
  CVolumeReader none(nullptr, 0, kVolumeTreeBackup, nullptr, nullptr, nullptr);
  EXPECT_EQ(none.GetLastError(), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(none.GetSize(), 0u);
  uint8_t buffer[512];
  EXPECT_EQ(none.Read(0, 1, buffer, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(none.InitFileTree(nullptr, 0, 5), JRV_E_BAD_PARAMETER);
  Scan({image_});
  CVolumeReader reader(Part(kFatSrc), 0, kVolumeTreeBackup, nullptr, nullptr, nullptr);
  ASSERT_EQ(reader.GetLastError(), JRV_OK);
  EXPECT_EQ(reader.GetBitmap(nullptr, nullptr, nullptr), JRV_E_BAD_PARAMETER);
  // A volume the library cannot read gives no tree (the empty target).
  CVolumeReader empty(Part(kFatDst), 0, kVolumeTreeBackup, nullptr, nullptr, nullptr);
  EXPECT_NE(empty.InitFileTree(nullptr, 0, 5), JRV_OK);
  EXPECT_EQ(empty.GetBitmap(nullptr, nullptr, nullptr), JRV_E_BAD_PARAMETER);
  CVolumeWriter writer(nullptr);
  EXPECT_EQ(writer.GetLastError(), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(writer.Write(0, 1, buffer, nullptr, nullptr, 0, 0, 100), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(writer.ExtendFS(), JRV_E_BAD_PARAMETER);
}

// The write figures grow with every run; progress (and the overall rate)
// is reported only once the second of the last report has passed.
TEST_F(VolumeRW, TheWriterReportsAtMostOnceASecond) {
  Scan({image_}, false);
  CVolumeWriter writer(Part(kFatDst));
  ASSERT_EQ(writer.GetLastError(), JRV_OK);
  std::vector<uint8_t> run(8 * 512, 0x5A);
  _PROGRESS_RW_STATISTIC stat{};
  stat.bytesProcessed = 50000;
  const auto start = static_cast<uint64_t>(GetTime()) - 10;
  uint64_t last = start;
  ASSERT_EQ(writer.Write(16, 8, run.data(), &stat, &last, start, 0, 100), JRV_OK);
  EXPECT_GE(last, start + 10);
  EXPECT_EQ(uint64_t{stat.overallRate}, 50000 / (last - start));
  EXPECT_EQ(uint64_t{stat.bytesWritten}, run.size());
  EXPECT_EQ(uint64_t{stat.writeRate}, run.size() / stat.writeTime);
  // Within the second of the last report nothing is reported.
  stat.overallRate = 0;
  uint64_t reported = last + 3600;
  ASSERT_EQ(writer.Write(24, 8, run.data(), &stat, &reported, start, 0, 100), JRV_OK);
  EXPECT_EQ(reported, last + 3600);
  EXPECT_EQ(uint64_t{stat.overallRate}, 0u);
  EXPECT_EQ(uint64_t{stat.bytesWritten}, 2 * run.size());
  EXPECT_EQ(vxscan::ReadAt(image_, (kFatDst + 16) * 512, 2 * run.size()),
            std::vector<uint8_t>(2 * run.size(), 0x5A));
  // A run past the volume's end is refused whole and changes nothing.
  const _PROGRESS_RW_STATISTIC kept = stat;
  EXPECT_EQ(writer.Write(kFatSectors - 4, 8, run.data(), &stat, nullptr, start, 0, 100),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(std::memcmp(&kept, &stat, sizeof stat), 0);
}

TEST(IsBitmapFilled, LooksAtTheNamedBitsOnly) {
  struct Case {
    std::vector<uint8_t> bits;
    uint32_t count;
    uint32_t expected;
  };
  const Case cases[] = {
      {{0x00, 0x20}, 13, 0},  // bit 13 lies outside
      {{0x00, 0x10}, 13, 1},  // bit 12 inside
      {{0x00, 0xFF}, 8, 0},  {{0x80}, 8, 1}, {{0x01}, 0, 0}, {{0x00, 0x00, 0x00, 0x01}, 25, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsBitmapFilled(c.bits.data(), c.count), c.expected) << c.count;
  EXPECT_EQ(IsBitmapFilled(nullptr, 64), 0u);
}

}  // namespace
