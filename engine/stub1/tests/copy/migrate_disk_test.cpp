// SPDX-License-Identifier: GPL-2.0-or-later
// The migration of a disk (action 26) onto a larger empty disk: the
// source's partitions copied behind room for an EFI system partition,
// which is made at the first usable sector and formatted FAT32, and
// numbered first. Judged from outside: sgdisk -p and -v for the table,
// fsck.fat for the EFI volume, ntfsfix and ntfsls for a copied NTFS
// volume, fsck.fat and mtools for a copied FAT32 volume (which the copy
// grows in proportion past what its FAT maps); with the hybrid-MBR option
// the protective MBR gives way to a hybrid one (fdisk).
// A migration cut at its writes leaves a table whose every entry is over
// a whole volume. Refused and queued requests change no byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace {

using vxscan::Sh;

constexpr int32_t kMigrateDisk = 26;
constexpr uint64_t kNtfsStart = 2048, kNtfsSize = 81920;
// The room the copy leaves for the EFI system partition (128 MiB).
constexpr uint64_t kEfiRoom = 262144, kFirstUsable = 34;
constexpr uint64_t kSourceSectors = 131072;

struct Entry {
  uint64_t start = 0, end = 0;
  std::string code;
};

std::vector<Entry> Entries(const std::string& image) {
  std::vector<Entry> out;
  std::istringstream in(Sh("sgdisk -p '" + image + "' 2>/dev/null"));
  for (std::string line; std::getline(in, line);) {
    unsigned n = 0;
    unsigned long long a = 0, b = 0;
    char size[32] = {}, unit[8] = {}, code[8] = {};
    if (std::sscanf(line.c_str(), " %u %llu %llu %31s %7s %7s", &n, &a, &b, size, unit, code) == 6)
      out.push_back({a, b, code});
  }
  return out;
}

class MigrateDisk : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"mkntfs", "ntfsfix", "ntfsls", "ntfscp", "fsck.fat", "fdisk"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // A 64 MiB GPT disk with one NTFS volume (or a FAT32 one) holding a
  // file, and an empty 256 MiB GPT disk.
  void MakeDisks(bool fat = false) {
    fat_ = fat;
    Sh("rm -f '" + (dir_ / "source.img") + "'");
    source_ = Image("source.img", kSourceSectors * 512);
    int st = -1;
    std::string out = Sh("sgdisk -n 1:" + std::to_string(kNtfsStart) + ":+" +
                             std::to_string(kNtfsSize) + " -t 1:0700 '" + source_ + "'",
                         &st);
    ASSERT_EQ(st, 0) << out;
    const std::string part = dir_ / "ntfs.img";
    const std::string file = dir_ / "data.bin";
    const std::string format =
        fat ? "mkfs.fat -F 32 -s 1 -n WINDOWS -h " + std::to_string(kNtfsStart) + " '" + part +
                  "' >/dev/null && mmd -i '" + part + "' ::/folder && mcopy -i '" + part + "' '" +
                  file + "' ::/data.bin && mcopy -i '" + part + "' '" + file +
                  "' ::/folder/again.bin"
            : "mkntfs -F -Q -q -L Windows -s 512 -p " + std::to_string(kNtfsStart) +
                  " -H 255 -S 63 '" + part + "' && ntfscp -f '" + part + "' '" + file +
                  "' data.bin";
    out = Sh("rm -f '" + part + "' && truncate -s " + std::to_string(kNtfsSize * 512) + " '" +
                 part + "' && head -c 200000 /dev/urandom > '" + file + "' && " + format,
             &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_TRUE(vxtest::PutFileAt(part, source_, kNtfsStart * 512));
    NewTarget();
  }
  void NewTarget() {
    Sh("rm -f '" + (dir_ / "target.img") + "'");
    target_ = Image("target.img", 256u << 20);
    int st = -1;
    Sh("sgdisk -o '" + target_ + "'", &st);
    ASSERT_EQ(st, 0);
  }
  std::string Extract(const std::string& image, const Entry& e) {
    std::string part = dir_ / "vol.img";
    EXPECT_TRUE(vxtest::ExtractRange(image, e.start * 512, (e.end - e.start + 1) * 512, part));
    return part;
  }
  // The volume's checker: fsck.fat for the EFI system partition, ntfsfix
  // for the copy. "" when it finds the volume clean.
  std::string Check(const Entry& e) {
    const std::string part = Extract(target_, e);
    int st = -1;
    const std::string out =
        Sh((e.start == kFirstUsable || fat_ ? "fsck.fat -n '" : "ntfsfix -n '") + part + "'", &st);
    return st == 0 ? "" : out;
  }
  // The copied volume's files with their sizes, and the file's contents.
  std::string Tree(const std::string& image, const Entry& e) {
    const std::string part = Extract(image, e);
    if (fat_)
      return Sh("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i '" + part + "' ::/ | sort") +
             Sh("MTOOLS_SKIP_CHECK=1 mtype -i '" + part + "' ::/data.bin | b2sum") +
             Sh("MTOOLS_SKIP_CHECK=1 mtype -i '" + part + "' ::/folder/again.bin | b2sum");
    return Sh("ntfsls -l '" + part + "' | awk 'NF > 4 {print $NF, $(NF-4)}' | sort") +
           Sh("ntfscat '" + part + "' data.bin | b2sum");
  }

  std::vector<uint8_t> Request(uint8_t options) {
    std::vector<uint8_t> block(sizeof(_MIGRATE_DISK_INFO), 0);
    auto* m = reinterpret_cast<_MIGRATE_DISK_INFO*>(block.data());
    m->sourceHandle = HandleOf(Disk(0));
    m->targetHandle = HandleOf(Disk(1));
    m->options = options;
    return block;
  }
  JRV_STATUS Act(std::vector<uint8_t>* block, uint32_t length, int write) {
    CBaseObj::m_writeEnable = write;
    const JRV_STATUS rc = man_->ActCodes(kMigrateDisk, block ? block->data() : nullptr, length);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  std::string source_, target_;
  bool fat_ = false;
};

struct Case {
  const char* what;
  uint8_t options;
  bool hybrid;
};
const Case kCases[] = {{"gpt", 0, false}, {"hybrid mbr", MIGRATE_HYBRID_MBR, true}};

TEST_F(MigrateDisk, TheTargetBootsFromANewEfiPartitionInFrontOfTheCopy) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MakeDisks();
    const std::string sourceSum = vxtest::FileDigest(source_);
    const std::string tree = Tree(source_, {kNtfsStart, kNtfsStart + kNtfsSize - 1, ""});
    Scan({source_, target_}, false);
    std::vector<uint8_t> block = Request(c.options);
    EXPECT_EQ(Act(&block, static_cast<uint32_t>(block.size()), 1), JRV_OK);
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
    const std::vector<Entry> entries = Entries(target_);
    ASSERT_EQ(entries.size(), 2u) << Sh("sgdisk -p '" + target_ + "'");
    // Numbered in disk order: the EFI system partition is the first.
    EXPECT_EQ(entries[0].start, kFirstUsable);
    // Up to the copy: the room left, and what the copy's placement adds.
    EXPECT_EQ(entries[0].end + 1, entries[1].start);
    EXPECT_GE(entries[0].end, kEfiRoom - 1);
    EXPECT_EQ(entries[0].code, "EF00");
    EXPECT_GE(entries[1].start, kEfiRoom);
    EXPECT_EQ(Check(entries[0]), "");
    EXPECT_EQ(Check(entries[1]), "");
    EXPECT_EQ(Tree(target_, entries[1]), tree);
    const std::string v = Sh("sgdisk -v '" + target_ + "'");
    const std::string mbr = Sh("fdisk -t dos -l '" + target_ + "' | grep '^/'");
    if (c.hybrid) {
      // The hybrid MBR names the copy beside the EFI-GPT entry over the
      // EFI system partition.
      EXPECT_NE(mbr.find(" ee "), std::string::npos) << mbr;
      EXPECT_NE(mbr.find(" " + std::to_string(entries[1].start) + " "), std::string::npos) << mbr;
      EXPECT_GE(std::count(mbr.begin(), mbr.end(), '\n'), 2) << mbr;
    } else {
      EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
      EXPECT_EQ(std::count(mbr.begin(), mbr.end(), '\n'), 1) << mbr;
    }
  }
}

// A FAT32 source grows with the room the larger disk gives: past what its
// FAT maps, so its FAT grows and its data area starts later.
TEST_F(MigrateDisk, AFat32CopyGrowsInProportionPastWhatItsFatMaps) {
  for (const char* tool : {"mkfs.fat", "mdir", "mtype", "mmd", "minfo"})
    if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  MakeDisks(true);
  const std::string tree = Tree(source_, {kNtfsStart, kNtfsStart + kNtfsSize - 1, ""});
  const std::string before = Sh("MTOOLS_SKIP_CHECK=1 minfo -i '" + source_ + "@@" +
                                std::to_string(kNtfsStart * 512) + "' :: | grep 'Big fatlen'");
  Scan({source_, target_}, false);
  std::vector<uint8_t> block = Request(0);
  ASSERT_EQ(Act(&block, static_cast<uint32_t>(block.size()), 1), JRV_OK);
  Close();
  const std::vector<Entry> entries = Entries(target_);
  ASSERT_EQ(entries.size(), 2u) << Sh("sgdisk -p '" + target_ + "'");
  const Entry& copy = entries[1];
  EXPECT_GT(copy.end - copy.start + 1, 2 * kNtfsSize) << "grown in proportion";
  EXPECT_EQ(Check(entries[0]), "");
  EXPECT_EQ(Check(copy), "");
  EXPECT_EQ(Tree(target_, copy), tree);
  // The volume fills its partition (to its last whole cluster), with a
  // larger FAT.
  const std::string part = Extract(target_, copy);
  const std::string info = Sh("MTOOLS_SKIP_CHECK=1 minfo -i '" + part + "' ::");
  EXPECT_NE(info.find("big size: " + std::to_string(copy.end - copy.start + 1) + " sectors"),
            std::string::npos)
      << info;
  ASSERT_NE(before.find("Big fatlen="), std::string::npos) << before;
  EXPECT_EQ(info.find(before), std::string::npos) << "the FAT kept its size: " << before;
}

// Refused requests and one queued in a step (writing off) leave both
// images as they were; the queued one succeeds on the model.
TEST_F(MigrateDisk, RefusalsAndAQueuedMigrationLeaveBothDisksAsTheyWere) {
  MakeDisks();
  const std::string sums = vxtest::FileDigest(source_) + vxtest::FileDigest(target_);
  Scan({source_, target_}, false);
  std::vector<uint8_t> block = Request(MIGRATE_HYBRID_MBR);
  const auto length = static_cast<uint32_t>(block.size());
  EXPECT_EQ(Act(nullptr, length, 1), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Act(&block, length - 1, 1), JRV_E_PARAM_TOO_SMALL);
  // Queued, the copy runs on the model only; the model's copy has its
  // source's file system, so the resize that follows it is queued too.
  EXPECT_EQ(Act(&block, length, 0), JRV_OK);
  auto* m = reinterpret_cast<_MIGRATE_DISK_INFO*>(block.data());
  m->targetHandle = m->sourceHandle;
  EXPECT_EQ(Act(&block, length, 1), JRV_E_DISK_NOT_VALID);
  Close();
  EXPECT_EQ(vxtest::FileDigest(source_) + vxtest::FileDigest(target_), sums);
}

class MigrateDiskCut : public MigrateDisk {
 protected:
  // Cuts the migration at its own writes through the target after the
  // copy (every one, or the first, a middle and the last), from fresh
  // disks each time. Every entry the target's table names is
  // over a clean volume: the copy, or the formatted EFI partition.
  void Cuts(bool every) {
    MakeDisks();
    Scan({source_, target_}, false);
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    guards_[1]->log = &writes;
    std::vector<uint8_t> block = Request(0);
    ASSERT_EQ(Act(&block, static_cast<uint32_t>(block.size()), 1), JRV_OK);
    guards_[1]->log = nullptr;
    Close();
    const auto total = static_cast<int64_t>(writes.size());
    // The migration's own writes follow the copy's last write into the
    // copied volume (the copy's cuts are the disk copy's tests'): the EFI
    // volume, its entry, the renumbering.
    const uint64_t backupTable = (256u << 20) / 512 - 33;
    int64_t own = 0;
    for (int64_t n = 0; n < total; ++n) {
      const uint64_t first = writes[static_cast<size_t>(n)].first;
      if (first >= kEfiRoom && first < backupTable) own = n + 1;
    }
    ASSERT_GT(own, 0);
    ASSERT_LT(own, total);
    std::vector<int64_t> cuts;
    for (int64_t n = own; n < total; ++n)
      if (every || n == own || n == (own + total) / 2 || n == total - 1) cuts.push_back(n);
    const std::string tree = Tree(source_, {kNtfsStart, kNtfsStart + kNtfsSize - 1, ""});
    for (int64_t cut : cuts) {
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      NewTarget();
      Scan({source_, target_}, false);
      guards_[1]->writesLeft = cut;
      block = Request(0);
      EXPECT_NE(Act(&block, static_cast<uint32_t>(block.size()), 1), JRV_OK);
      Close();
      for (const Entry& e : Entries(target_)) {
        SCOPED_TRACE(std::to_string(e.start) + " " + e.code);
        EXPECT_EQ(Check(e), "");
        if (e.start >= kEfiRoom) {
          EXPECT_EQ(Tree(target_, e), tree);
        }
      }
    }
  }
};

TEST_F(MigrateDiskCut, ACutAtSampledWritesLeavesEntriesOverWholeVolumes) { Cuts(false); }
TEST_F(MigrateDiskCut, ACutAtEveryWriteLeavesEntriesOverWholeVolumes) { Cuts(true); }

}  // namespace
