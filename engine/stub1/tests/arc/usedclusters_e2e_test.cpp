// SPDX-License-Identifier: GPL-2.0-or-later
// A partition backup (274) and restore (272) move the used clusters and
// nothing else: on a volume whose deleted files left free clusters
// between the used ones, the backup reads each used cluster once and the
// restore writes only what the archive holds, so the target's free
// clusters keep the bytes they had. The kernel's own counts of the bytes
// the process read and wrote (/proc/self/io) measure the I/O; sleuthkit
// (blkls) names the used and the free clusters; ntfsfix, fsck.fat,
// ntfscat and mcopy judge the restored volume.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stub1/tests/arc/backuprestore_fixture.h"

namespace usedclusters_e2e_test {
namespace {

using backuprestore_e2e::Act;
using backuprestore_e2e::BackupBlock;
using backuprestore_e2e::kBackup;
using backuprestore_e2e::kLookUp;
using backuprestore_e2e::kRestore;
using backuprestore_e2e::Q;
using backuprestore_e2e::RestoreBlock;
using vxscan::Sh;

// Both disks (96 MiB, GPT): an NTFS volume of 32 MiB and a FAT32 one of
// 40 MiB. The target disk's every byte is kPattern before it gets its
// partition table: what the restore leaves alone reads as kPattern.
constexpr uint64_t kNtfs = 2048, kNtfsSectors = 65536;
constexpr uint64_t kFat = 67584, kFatSectors = 81920;
constexpr unsigned char kPattern = 0xA5;
constexpr const char* kPatternOctal = "\\245";
// The engine's logs and records written beside the restore's data.
constexpr uint64_t kWriteSlack = 256 << 10;
// The boot sectors and directories a mount of the volume reads.
constexpr uint64_t kMountSlack = 64 << 10;
// What the counts may exceed the archived bytes by.
constexpr double kRatio = 1.02;

std::string Table() {
  const std::string basic = ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n";
  auto part = [&](uint64_t start, uint64_t size) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + basic;
  };
  return "label: gpt\\n" + part(kNtfs, kNtfsSectors) + part(kFat, kFatSectors);
}

// Twelve files of 60 KiB to 720 KiB written one after the other; the
// even ones emptied (NTFS: truncated to nothing, which frees their
// clusters; FAT: deleted), so that free runs lie between used ones.
std::string MakeDisks(const std::string& dir) {
  const std::string script =
      "set -e; cd " + Q(dir) +
      "; mkdir -p files; for i in $(seq 1 12); do head -c $((i * 61440 "
      "+ 777)) /dev/urandom > files/x$i.bin; done; truncate -s 96M source.img; printf '" +
      Table() +
      "' | sfdisk -q --no-reread --no-tell-kernel source.img; "
      "truncate -s " +
      std::to_string(kNtfsSectors * 512) + " ntfs.img; mkntfs -F -Q -q -s 512 -c 4096 -L SRC -p " +
      std::to_string(kNtfs) +
      " -H 255 -S 63 ntfs.img >/dev/null 2>&1; for i in $(seq 1 12); do ntfscp -q ntfs.img "
      "files/x$i.bin /x$i.bin; done; for i in 2 4 6 8 10 12; do ino=$(ntfsls -i ntfs.img | awk "
      "-v n=x$i.bin '$2 == n {print $1}'); ntfstruncate ntfs.img $ino 0 >/dev/null 2>&1; done; "
      "ntfsfix -n ntfs.img >/dev/null; dd if=ntfs.img of=source.img bs=1M oflag=seek_bytes seek=" +
      std::to_string(kNtfs * 512) +
      " conv=notrunc status=none; rm ntfs.img; mkfs.fat -F 32 -s 1 -n SRCFAT --offset " +
      std::to_string(kFat) + " source.img " + std::to_string(kFatSectors / 2) +
      " >/dev/null 2>&1; for i in $(seq 1 12); do mcopy -i source.img@@" +
      std::to_string(kFat * 512) +
      " files/x$i.bin ::/; done; for i in 2 4 6 8 10 12; do mdel -i source.img@@" +
      std::to_string(kFat * 512) +
      " ::/x$i.bin; : > files/x$i.bin; done; head -c 40M /dev/zero "
      "| tr '\\0' '" +
      kPatternOctal + "' > pattern; truncate -s 96M target.img; printf '" + Table() +
      "' | sfdisk -q --no-reread --no-tell-kernel target.img; dd if=pattern of=target.img bs=1M "
      "iflag=count_bytes oflag=seek_bytes count=" +
      std::to_string(kNtfsSectors * 512) + " seek=" + std::to_string(kNtfs * 512) +
      " conv=notrunc status=none; dd if=pattern of=target.img bs=1M iflag=count_bytes "
      "oflag=seek_bytes count=" +
      std::to_string(kFatSectors * 512) + " seek=" + std::to_string(kFat * 512) +
      " conv=notrunc status=none; rm pattern";
  int st = 0;
  const std::string out = Sh(script, &st);
  return st ? out : "";
}

// The kernel's count of the bytes this process read (rchar) or wrote
// (wchar) through system calls.
uint64_t IoCount(const char* key) {
  std::ifstream in("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (in >> name >> value)
    if (name == std::string(key) + ":") return value;
  return 0;
}

struct VolumeCase {
  const char* name;
  uint64_t start, sectors;
  // The outside check of a volume file: exit status 0 when clean.
  const char* check;
  // Lists the volume's files, one name a line, and copies one to stdout.
  const char* list;
  const char* cat;
  int files;  // listed: NTFS keeps its emptied files, FAT lost its deleted ones
  // Prints the bytes of the tables a mount of the volume reads: NTFS its
  // file records ($MFT) and its upper-case table ($UpCase), FAT one FAT.
  const char* tables;
};

const VolumeCase kCases[] = {
    {"Ntfs", kNtfs, kNtfsSectors, "ntfsfix -n VOL", "ntfsls VOL | grep -x 'x[0-9]*\\.bin'",
     "ntfscat VOL /NAME", 12, "echo $(( $(icat VOL 0 | wc -c) + $(icat VOL 10 | wc -c) ))"},
    {"Fat32", kFat, kFatSectors, "fsck.fat -n VOL",
     "mdir -b -i VOL ::/ | sed 's|^::/||' | tr 'A-Z' 'a-z'", "mtype -i VOL ::/NAME", 6,
     "fsstat VOL | awk '/^\\* FAT 0:/ {print ($6 - $4 + 1) * 512}'"},
};

std::string Fill(std::string text, const std::string& volume, const std::string& name = "") {
  for (size_t at; (at = text.find("VOL")) != std::string::npos;) text.replace(at, 3, Q(volume));
  for (size_t at; (at = text.find("NAME")) != std::string::npos;) text.replace(at, 4, name);
  return text;
}

class UsedClusters : public vxstub::EngineTest, public ::testing::WithParamInterface<VolumeCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfsls", "ntfstruncate", "ntfscat", "ntfsfix", "mcopy",
                  "mdel", "mdir", "mtype", "fsck.fat", "blkls", "icat", "fsstat", "sfdisk",
                  "sha256sum");
    static std::unique_ptr<vxtest::TempDir> cache;
    static std::string made;
    if (!cache) {
      cache = std::make_unique<vxtest::TempDir>();
      made = MakeDisks(cache->path());
    }
    ASSERT_EQ(made, "");
    files_ = cache->path() + "/files";
    source_ = work_.file("source.img");
    target_ = work_.file("target.img");
    Sh("cp --sparse=always " + Q(cache->file("source.img")) + " " + Q(source_) + " && cp " +
       Q(cache->file("target.img")) + " " + Q(target_));
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
    ASSERT_EQ(Start(source_ + ":" + target_), 0u);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    EngineTest::TearDown();
  }

  std::string Window(const std::string& image, const VolumeCase& c, const std::string& name) {
    std::string out = work_.file(name);
    Sh("dd if=" + Q(image) + " of=" + Q(out) +
       " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(c.start * 512) +
       " count=" + std::to_string(c.sectors * 512) + " status=none");
    return out;
  }
  // Bytes of the volume's used data units as sleuthkit counts them: the
  // used clusters and, for FAT, the sectors in front of them.
  static uint64_t UsedBytes(const std::string& volume) {
    return std::stoull(vxscan::Trim(Sh("blkls -a " + Q(volume) + " | wc -c")));
  }
  // Bytes of the volume's free data units that no longer read as kPattern.
  static uint64_t FreeBytesTouched(const std::string& volume) {
    return std::stoull(vxscan::Trim(
        Sh("blkls " + Q(volume) + " | tr -d '" + std::string(kPatternOctal) + "' | wc -c")));
  }

  std::string files_, source_, target_;
};

TEST_P(UsedClusters, TheBackupReadsAndTheRestoreWritesOnlyTheUsedClusters) {
  const VolumeCase& c = GetParam();
  const std::string sourceVolume = Window(source_, c, "source.vol");
  const uint64_t used = UsedBytes(sourceVolume);
  const uint64_t freeBytes = std::stoull(vxscan::Trim(Sh("blkls " + Q(sourceVolume) + " | wc -c")));
  // The volume has room between its files: the counts below mean something.
  ASSERT_GT(freeBytes, used);
  const uint64_t tables = std::stoull(vxscan::Trim(Sh(Fill(c.tables, sourceVolume))));
  ASSERT_GT(tables, 0u);

  const std::string archive = work_.file("volume.qbf");
  CBaseObj::m_writeEnable = 1;
  std::vector<uint8_t> backup = BackupBlock(archive, PartAt(Disk(0), c.start));
  const uint64_t read0 = IoCount("rchar");
  ASSERT_EQ(Act(0, kBackup, backup), 0u);
  const uint64_t read = IoCount("rchar") - read0;
  CBaseObj::m_writeEnable = 0;

  std::vector<uint8_t> look = vxarclist::LookUp("", archive);
  ASSERT_EQ(Act(0, kLookUp, look), 0u);
  std::vector<uint8_t> restore = RestoreBlock(vxarclist::HandleIn(look), PartAt(Disk(1), c.start));
  CBaseObj::m_writeEnable = 1;
  const uint64_t written0 = IoCount("wchar");
  ASSERT_EQ(Act(0, kRestore, restore), 0u)
      << Sh("cd " + Q(work_.path()) + " && ls -la && tail -n 30 *.txt *.log");
  const uint64_t written = IoCount("wchar") - written0;
  CBaseObj::m_writeEnable = 0;
  ASSERT_EQ(stubDone(), 0u);

  std::printf("%s: used %llu, tables %llu, backup read %llu (%.3fx), restore wrote %llu (%.3fx)\n",
              c.name, static_cast<unsigned long long>(used),
              static_cast<unsigned long long>(tables), static_cast<unsigned long long>(read),
              static_cast<double>(read) / static_cast<double>(used),
              static_cast<unsigned long long>(written),
              static_cast<double>(written) / static_cast<double>(used));
  // The backup mounts the volume twice, to describe the partition and to
  // build its file tree, and each mount reads the file system's tables;
  // beyond those (and a few boot and directory sectors) it reads each
  // used cluster once.
  EXPECT_LE(read,
            static_cast<uint64_t>(kRatio * static_cast<double>(used)) + 2 * tables + kMountSlack)
      << "read " << read << " for " << used << " used bytes";
  EXPECT_LE(written, static_cast<uint64_t>(kRatio * static_cast<double>(used)) + kWriteSlack)
      << "wrote " << written << " for " << used << " used bytes";

  const std::string restored = Window(target_, c, "restored.vol");
  EXPECT_EQ(FreeBytesTouched(restored), 0u) << "the restore wrote over free clusters";
  int st = 0;
  std::string said = Sh(Fill(c.check, restored), &st);
  EXPECT_EQ(st, 0) << said;
  EXPECT_EQ(UsedBytes(restored), used);
  const std::string names = Sh(Fill(c.list, restored));
  std::istringstream lines(names);
  int files = 0;
  for (std::string name; std::getline(lines, name);) {
    name = vxscan::Trim(name);
    if (name.empty()) continue;
    ++files;
    const std::string mine = vxscan::Trim(Sh(Fill(c.cat, restored, name) + " | sha256sum"));
    const std::string theirs = vxscan::Trim(Sh("sha256sum < " + Q(files_ + "/" + name)));
    EXPECT_EQ(mine, theirs) << name;
  }
  EXPECT_EQ(files, c.files) << names;
}

INSTANTIATE_TEST_SUITE_P(Volumes, UsedClusters, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace usedclusters_e2e_test
