// SPDX-License-Identifier: GPL-2.0-or-later
// Copying the demo disk's three volumes (FAT32, HFS+, NTFS) into free space
// of a second disk through the partition-copy action, judged from outside:
// the target's table (sgdisk), each copy's checker, the files read back,
// the NTFS copy's boot sectors naming its new place (xxd);
// a copy onto an existing partition without permission; a dry run that
// leaves every image as it was; a copy that leaves files out and writes
// an index of what it copied; and a copy cut off at its writes, with and
// without an exclusion list, after which the target's table is the old one
// or holds the whole copy less the files left out. The increment of a
// partition's folder into another partition by files, run again after
// changes and cut at its writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "compat/omvl/omvl_copyindex.h"
#include "compat/omvl/omvl_hostfolder_testhooks.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/volumes/volumetesthooks.h"
#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_increment.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/handles.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/copy/partitionincrement.h"
#include "engine/stub1/tests/copy/copydisk_testing.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/cutpoints.h"
#include "testsupport/fatfindings.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/ntfsfindings.h"
#include "testsupport/treepaths.h"

namespace copy_partition_test {

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoEnd;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::Sh;

struct Volume {
  const char* name;
  uint64_t start, end;   // sectors on the demo disk, end exclusive
  const char* typeCode;  // sgdisk's code of the entry
};
const Volume kFat{"fat32", kDemoEfi, kDemoMac, "EF00"};
const Volume kHfs{"hfs", kDemoMac, kDemoWin, "AF00"};
const Volume kNtfs{"ntfs", kDemoWin, kDemoEnd + 1, "0700"};

constexpr int32_t kCopyPartition = 152, kCheckPartCopy = 153;

class CopyPartition : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"fsck.fat", "ntfsfix", "mcopy", "mtype", "ntfsls", "xxd"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  void MakeDisks() {
    source_ = DemoImage();
    const std::string fat = "-i '" + source_ + "@@" + std::to_string(kFat.start * 512) + "' ";
    const std::string file = dir_ / "data.bin";
    int st = -1;
    Sh("head -c 200000 /dev/urandom > '" + file + "' && mcopy " + fat + "'" + file +
           "' ::/data.bin",
       &st);
    ASSERT_EQ(st, 0);
    target_ = Image("target.img", 256u << 20);
    Sh("sgdisk -o '" + target_ + "'", &st);
    ASSERT_EQ(st, 0);
  }

  CPartition* Source(const Volume& v) {
    return Disk(0) ? Disk(0)->GetPartByStart(v.start) : nullptr;
  }
  CPartition* FreeBlock() {
    CDisk* disk = Disk(1);
    for (CPartition* p = disk ? disk->GetFirstPartition() : nullptr; p;
         p = disk->GetNextPartition(p))
      if (p->IsFreeSpace() && p->GetSize() > 2048) return p;
    return nullptr;
  }

  _COPY_INFO Request(CPartition* source, CPartition* target, uint32_t flags = 0) {
    _COPY_INFO r{};
    r.sourceHandle = HandleOf(source);
    r.targetHandle = HandleOf(target);
    r.flags = flags;
    return r;
  }

  // excludes: the exclusion list as the caller gives it, masks each ended
  // by a zero and the list by one more.
  JRV_STATUS Act(int32_t code, _COPY_INFO* request, const std::string& excludes = {}) {
    request->excludeMasksLength = static_cast<uint32_t>(excludes.size());
    // The action's block is one byte longer than the record and its lists.
    std::vector<uint8_t> block(sizeof(_COPY_INFO) + excludes.size() + 1, 0);
    std::memcpy(block.data(), request, sizeof *request);
    std::memcpy(block.data() + sizeof *request, excludes.data(), excludes.size());
    const JRV_STATUS rc = man_->ActCodes(code, block.data(), static_cast<uint32_t>(block.size()));
    std::memcpy(request, block.data(), sizeof *request);
    return rc;
  }

  // The target's entries as sgdisk lists them: start, end, code.
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    const std::string text =
        Sh("sgdisk -p '" + target_ + "' | awk '/^ +[0-9]+ /{print $2, $3, $6}'");
    size_t at = 0;
    while (at < text.size()) {
      const size_t nl = text.find('\n', at);
      out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

  int Check(const Volume& v, uint64_t start, uint64_t sectors) {
    int st = -1;
    if (&v == &kHfs) {
      Sh("'" + vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs' -n --offset " +
             std::to_string(start * 512) + " --length " + std::to_string(sectors * 512) + " '" +
             target_ + "'",
         &st);
      return st;
    }
    const std::string part = dir_ / "vol.img";
    if (!vxtest::ExtractRange(target_, start * 512, sectors * 512, part)) return -1;
    Sh(&v == &kFat ? "fsck.fat -n '" + part + "'" : "ntfsfix -n '" + part + "'", &st);
    return st;
  }

  // Files for a copy to leave out: a file and a folder with a file.
  void AddFilesToLeaveOut() {
    const std::string fat = "-i '" + source_ + "@@" + std::to_string(kFat.start * 512) + "' ";
    const std::string file = dir_ / "tmp.bin";
    int st = -1;
    Sh("head -c 50000 /dev/urandom > '" + file + "' && mcopy " + fat + "'" + file +
           "' ::/drop.tmp && mmd " + fat + "::/cache && mcopy " + fat + "'" + file +
           "' ::/cache/a.bin",
       &st);
    ASSERT_EQ(st, 0);
  }
  // The FAT copy at `start` holds data.bin as the source does and nothing
  // the exclusion list names.
  void ExpectCopyLessExcluded(uint64_t start) {
    const auto at = [](const std::string& image, uint64_t sector) {
      return "-i '" + image + "@@" + std::to_string(sector * 512) + "' ";
    };
    EXPECT_EQ(Sh("mtype " + at(target_, start) + "::/data.bin | b2sum"),
              Sh("mtype " + at(source_, kFat.start) + "::/data.bin | b2sum"));
    EXPECT_EQ(Sh("mdir -/ -b " + at(target_, start) + "::/"), "::/data.bin\n");
  }

  void Cuts(bool every, const std::string& excludes = {}, uint32_t flags = 0) {
    MakeDisks();
    if (!excludes.empty()) {
      ASSERT_NO_FATAL_FAILURE(AddFilesToLeaveOut());
    }
    Scan({source_, target_}, false);
    // The writes through the target disk's table block; the copy's data
    // goes before every one of them.
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    guards_[1]->log = &writes;
    CBaseObj::m_writeEnable = 1;
    _COPY_INFO full = Request(Source(kFat), FreeBlock(), flags);
    ASSERT_EQ(Act(kCopyPartition, &full, excludes), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    guards_[1]->log = nullptr;
    const auto total = static_cast<int64_t>(writes.size());
    Close();
    ASSERT_GT(total, 1);
    std::vector<int64_t> cuts;
    if (every) {
      for (int64_t n = 0; n < total; ++n) cuts.push_back(n);
    } else {
      cuts = {0, total / 2, total - 1};
    }
    const std::string sourceSum = vxtest::FileDigest(source_);
    for (int64_t cut : cuts) {
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      int st = -1;
      Sh("rm -f '" + target_ + "' && truncate -s 256M '" + target_ + "' && sgdisk -o '" + target_ +
             "'",
         &st);
      ASSERT_EQ(st, 0);
      Scan({source_, target_}, false);
      guards_[1]->writesLeft = cut;
      CBaseObj::m_writeEnable = 1;
      _COPY_INFO r = Request(Source(kFat), FreeBlock(), flags);
      EXPECT_NE(Act(kCopyPartition, &r, excludes), JRV_OK);
      CBaseObj::m_writeEnable = 0;
      Close();
      EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
      // The table as sgdisk reads it (the primary when it is whole). A cut
      // between the primary and the backup writes of the GPT commit
      // leaves a stale backup, which sgdisk -v reports; that order is the
      // table commit's, not the copy's.
      const std::vector<std::string> entries = Entries();
      ASSERT_LE(entries.size(), 1u);
      if (entries.size() == 1) {
        unsigned long long first = 0, last = 0;
        ASSERT_EQ(std::sscanf(entries[0].c_str(), "%llu %llu", &first, &last), 2);
        EXPECT_EQ(Check(kFat, first, last - first + 1), 0);
        if (!excludes.empty()) ExpectCopyLessExcluded(first);
      }
    }
  }

  std::string source_, target_;
};

TEST_F(CopyPartition, EachVolumeLandsInFreeSpaceWholeAndChecksClean) {
  MakeDisks();
  Scan({source_, target_}, false);
  const std::string sourceSum = vxtest::FileDigest(source_);
  CBaseObj::m_writeEnable = 1;
  for (const Volume* v : {&kFat, &kHfs, &kNtfs}) {
    SCOPED_TRACE(v->name);
    CPartition* block = FreeBlock();
    ASSERT_NE(block, nullptr);
    _COPY_INFO r = Request(Source(*v), block);
    EXPECT_EQ(Act(kCopyPartition, &r), JRV_OK);
    // The step's next action finds the copy by its identifier.
    EXPECT_EQ(static_cast<uint64_t>(r.targetHandle), 0u);
  }
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
  EXPECT_NE(Sh("sgdisk -v '" + target_ + "'").find("No problems found"), std::string::npos);
  const std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 3u) << Sh("sgdisk -p '" + target_ + "'");
  const Volume* volumes[] = {&kFat, &kHfs, &kNtfs};
  for (size_t i = 0; i < 3; ++i) {
    const Volume& v = *volumes[i];
    SCOPED_TRACE(v.name);
    unsigned long long first = 0, last = 0;
    char code[8] = {};
    ASSERT_EQ(std::sscanf(entries[i].c_str(), "%llu %llu %7s", &first, &last, code), 3);
    EXPECT_EQ(last - first + 1, v.end - v.start);
    EXPECT_STREQ(code, v.typeCode);
    EXPECT_EQ(Check(v, first, last - first + 1), 0);
    if (&v == &kFat) {
      const auto sum = [](const std::string& image, uint64_t at) {
        return Sh("mtype -i '" + image + "@@" + std::to_string(at * 512) + "' ::/data.bin | b2sum");
      };
      EXPECT_EQ(sum(target_, first), sum(source_, kFat.start));
    }
    if (&v == &kNtfs) {
      // The copy's boot sectors name where it lies now, not the source.
      const vxcopy::HiddenSectors hidden = vxcopy::NtfsHiddenSectors(target_, first);
      EXPECT_EQ(hidden.boot, first);
      EXPECT_EQ(hidden.backup, first);
      EXPECT_NE(first, kNtfs.start);
    }
  }
}

TEST_F(CopyPartition, ACopyWithResizeGrowsTheFileSystem) {
  MakeDisks();
  Scan({source_, target_}, false);
  const uint64_t wanted = 2 * (kNtfs.end - kNtfs.start);
  CBaseObj::m_writeEnable = 1;
  _COPY_INFO r = Request(Source(kNtfs), FreeBlock(), COPY_RESIZE);
  r.size = wanted;
  EXPECT_EQ(Act(kCopyPartition, &r), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  const std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 1u) << Sh("sgdisk -p '" + target_ + "'");
  unsigned long long first = 0, last = 0;
  ASSERT_EQ(std::sscanf(entries[0].c_str(), "%llu %llu", &first, &last), 2);
  // The size asked, its end aligned by the partition.
  EXPECT_GE(last - first + 1, wanted - 2048);
  EXPECT_LE(last - first + 1, wanted + 2048);
  EXPECT_EQ(Check(kNtfs, first, last - first + 1), 0);
  const std::string part = dir_ / "vol.img";
  const std::string info = Sh("ntfsresize --info --force '" + part + "' 2>&1");
  // The file system fills the grown partition, up to its last cluster.
  const size_t at = info.find("Current volume size: ");
  ASSERT_NE(at, std::string::npos) << info;
  const uint64_t volume = std::stoull(info.substr(at + 21));
  EXPECT_GT(volume, (last - first + 1) * 512 - 4096) << info;
  EXPECT_LE(volume, (last - first + 1) * 512) << info;
}

TEST_F(CopyPartition, AnExistingPartitionIsOverwrittenOnlyWithPermission) {
  MakeDisks();
  int st = -1;
  Sh("sgdisk -n 1:2048:200000 -t 1:0700 '" + target_ + "'", &st);
  ASSERT_EQ(st, 0);
  Scan({source_, target_}, false);
  const std::string before = vxtest::FileDigest(target_);
  CPartition* existing = Disk(1) ? Disk(1)->GetPartByStart(2048) : nullptr;
  ASSERT_NE(existing, nullptr);
  CBaseObj::m_writeEnable = 1;
  _COPY_INFO r = Request(Source(kNtfs), existing);
  EXPECT_EQ(Act(kCopyPartition, &r), JRV_E_DENIED);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(vxtest::FileDigest(target_), before);
}

TEST_F(CopyPartition, TheDryRunTouchesNoImage) {
  MakeDisks();
  Scan({source_, target_}, false);
  const std::string sums = vxtest::FileDigest(source_) + vxtest::FileDigest(target_);
  CBaseObj::m_writeEnable = 1;
  _COPY_INFO r = Request(Source(kNtfs), FreeBlock());
  EXPECT_EQ(Act(kCheckPartCopy, &r), JRV_OK);
  // The block names its objects by identifier afterwards.
  EXPECT_EQ(static_cast<uint64_t>(r.sourceHandle), 0u);
  EXPECT_EQ(static_cast<uint64_t>(r.targetHandle), 0u);
  EXPECT_EQ(CBaseObj::m_writeEnable, 1);
  CBaseObj::m_writeEnable = 0;
  ASSERT_NE(Disk(1), nullptr);
  EXPECT_NE(FreeBlock(), nullptr);
  Close();
  EXPECT_EQ(vxtest::FileDigest(source_) + vxtest::FileDigest(target_), sums);
}

// A FAT32 volume of an MBR disk (type 0x0C) copied onto another MBR
// disk: the copy's entry names FAT32 as the file system in it is, not the
// FAT16 type a new unformatted partition of its size gets. Wholly within
// the first 1024 cylinders, the entry is FAT32's CHS type 0x0B.
TEST_F(CopyPartition, AFat32CopyOntoAnMbrDiskGetsAFat32Type) {
  source_ = Image("fat32.img", 64u << 20);
  int st = -1;
  Sh("printf 'label: dos\nstart=2048, size=81920, type=c\n' | sfdisk -q '" + source_ +
         "' && mkfs.fat -F 32 -s 1 --offset 2048 '" + source_ + "' 40960",
     &st);
  ASSERT_EQ(st, 0);
  target_ = Image("target.img", 64u << 20);
  Sh("printf 'label: dos\n' | sfdisk -q '" + target_ + "'", &st);
  ASSERT_EQ(st, 0);
  Scan({source_, target_}, false);
  CBaseObj::m_writeEnable = 1;
  _COPY_INFO r = Request(Disk(0)->GetPartByStart(2048), FreeBlock());
  EXPECT_EQ(Act(kCopyPartition, &r), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  const std::vector<vxscan::SfPart> parts = vxscan::SfdiskDump(target_);
  ASSERT_EQ(parts.size(), 1u) << Sh("sfdisk -d '" + target_ + "'");
  EXPECT_EQ(parts[0].type, "b");
  EXPECT_EQ(Check(kFat, parts[0].start, parts[0].size), 0);
}

// The demo's Windows partition copied onto an MBR disk whose table names
// no active partition, from a source whose own MBR names none either: the
// copy holds a Windows with its boot store, so it becomes the active
// entry (fdisk's boot flag), and stays the only one.
TEST_F(CopyPartition, AWindowsCopyBecomesActiveOnADiskWithoutOne) {
  VX_NEED_TOOLS("hivexget", "hivexregedit", "ntfscat", "ntfscp", "mkntfs", "flock", "fdisk");
  source_ = dir_ / "windows.img";
  ASSERT_EQ(vxcopy::MakeWindowsDemoWithoutActive(source_), "");
  target_ = Image("target.img", 256u << 20);
  int st = -1;
  Sh("printf 'label: dos\n' | sfdisk -q '" + target_ + "'", &st);
  ASSERT_EQ(st, 0);
  Scan({source_, target_}, false);
  CBaseObj::m_writeEnable = 1;
  _COPY_INFO r = Request(Source(kNtfs), FreeBlock());
  EXPECT_EQ(Act(kCopyPartition, &r), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  const std::vector<vxscan::SfPart> parts = vxscan::SfdiskDump(target_);
  ASSERT_EQ(parts.size(), 1u) << Sh("sfdisk -d '" + target_ + "'");
  EXPECT_TRUE(parts[0].bootable) << Sh("fdisk -l '" + target_ + "'");
  EXPECT_EQ(vxcopy::NtfsHiddenSectors(target_, parts[0].start).boot, parts[0].start);
}

// A cut at a write of the copy: nothing more reaches the target disk. The
// target's table is then the old one (no entry) or names the whole copy,
// which checks clean; the source is untouched. The data goes through the
// volume's own block, before the first write of the table. The suite cuts at a sample
// of the writes; the exhaustive variant at every one.
TEST_F(CopyPartition, ACutAtSampledWritesLeavesTheOldTableOrTheWholeCopy) { Cuts(false); }
TEST_F(CopyPartition, ACutAtEveryWriteLeavesTheOldTableOrTheWholeCopy) { Cuts(true); }
TEST_F(CopyPartition, ACutAtSampledWritesOfACopyWithExclusions) {
  Cuts(false, std::string("*.tmp\0/cache\0\0", 14));
}
TEST_F(CopyPartition, ACutAtEveryWriteOfACopyWithExclusions) {
  Cuts(true, std::string("*.tmp\0/cache\0\0", 14));
}
// By files, the new partition is formatted and filled before the table
// names it, as a copy of the volume is.
TEST_F(CopyPartition, ACutAtSampledWritesOfACopyByFiles) {
  Cuts(false, std::string("*.tmp\0/cache\0\0", 14), COPY_FILES);
}
TEST_F(CopyPartition, ACutAtEveryWriteOfACopyByFiles) {
  Cuts(true, std::string("*.tmp\0/cache\0\0", 14), COPY_FILES);
}

// Queued with an exclusion list and a target index, the copy is accepted;
// applied, the copy lacks what the list names, checks clean, and the index
// (a host file) holds the copy's partition record, its signature and the
// list of what it copied.
TEST_F(CopyPartition, ExclusionsLeaveFilesOutAndTheIndexListsTheRest) {
  MakeDisks();
  ASSERT_NO_FATAL_FAILURE(AddFilesToLeaveOut());
  const std::string excludes("*.tmp\0/cache\0\0", 14);
  const std::string indexPath = dir_ / "copy.idx";
  const std::string sourceSum = vxtest::FileDigest(source_);
  const auto request = [&] {
    _COPY_INFO r = Request(Source(kFat), FreeBlock(), COPY_TARGET_INDEX);
    r.targetIndex.kind = SFI_HOST_PATH;
    std::strncpy(r.targetIndex.path, indexPath.c_str(), sizeof r.targetIndex.path - 1);
    r.targetIndexSignature = 0x1234567887654321ull;
    return r;
  };
  Scan({source_, target_}, false);
  _COPY_INFO queued = request();
  EXPECT_EQ(Act(kCopyPartition, &queued, excludes), JRV_OK);
  Close();
  EXPECT_EQ(vxtest::ReadFileBytes(indexPath).size(), 0u) << "written while queued";

  Scan({source_, target_}, false);
  CBaseObj::m_writeEnable = 1;
  _COPY_INFO r = request();
  ASSERT_EQ(Act(kCopyPartition, &r, excludes), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
  const std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  unsigned long long first = 0, last = 0;
  ASSERT_EQ(std::sscanf(entries[0].c_str(), "%llu %llu", &first, &last), 2);
  EXPECT_EQ(Check(kFat, first, last - first + 1), 0);
  ExpectCopyLessExcluded(first);

  _STUB_FILE_INFO file{};
  file.kind = SFI_HOST_PATH;
  std::strncpy(file.path, indexPath.c_str(), sizeof file.path - 1);
  CFileRWBlock* block = nullptr;
  OMVL::CIndexFile* index = nullptr;
  ASSERT_EQ(IF_Stub::IF_GetFile(nullptr, nullptr, &file, IF_Stub::IF_READ, &block, &index), JRV_OK);
  IF_Stub::IB_Part part{};
  EXPECT_EQ(IF_Stub::IF_FindPart(index, IF_Stub::PartRecordMatch{.start = first}, &part), JRV_OK);
  EXPECT_EQ(static_cast<uint64_t>(part.source.start), kFat.start);
  EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index, 0x1234567887654321ull), JRV_OK);
  std::vector<OMVL::CopyIndexItem> items;
  EXPECT_EQ(OMVL::ITE_ReadCopyIndex(index, &items), 0u);
  index->Release();
  delete block;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path, "/data.bin");
  EXPECT_EQ(items[0].size, 200000u);
  EXPECT_FALSE(items[0].folder);
}

// Copies by files: the source's FAT volume holds /src (two files, one in
// a folder, and two the mask "*.tmp" leaves out) and /top.bin beside it.
class CopyByFiles : public CopyPartition {
 protected:
  enum class Onto { FreeSpace, Ntfs, Fat };
  static constexpr uint64_t kTargetStart = 2048, kTargetSectors = 131072;

  void SetUp() override {
    CopyPartition::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!vxscan::Have("mkntfs") || !vxscan::Have("ntfscat"))
      VX_MISSING() << "ntfs-3g tools missing";
  }

  void MakeTree() {
    const std::string fat = "-i '" + source_ + "@@" + std::to_string(kFat.start * 512) + "' ";
    // The bytes of the files a target already holds.
    std::string put = "echo old > '" + dir_ / "old" + "' && mmd " + fat + "::/src ::/src/sub";
    const char* files[][2] = {{"a.bin", "/src/a.bin"},
                              {"b.bin", "/src/sub/b.bin"},
                              {"c.tmp", "/src/sub/c.tmp"},
                              {"d.tmp", "/src/d.tmp"},
                              {"top.bin", "/top.bin"}};
    size_t bytes = 150000;
    for (const auto& f : files) {
      const std::string host = dir_ / f[0];
      bytes += 7001;
      put += " && head -c " + std::to_string(bytes);
      put += " /dev/urandom > '" + host;
      put += "' && mcopy " + fat;
      put += "'" + host + "' ::";
      put += f[1];
    }
    int st = -1;
    Sh(put, &st);
    ASSERT_EQ(st, 0);
  }

  // The target disk, empty or with one partition of the kind asked, which
  // already holds /a.bin (other bytes than the source's) and /keep.txt.
  void MakeTarget(Onto onto) {
    if (onto == Onto::FreeSpace) return;
    const std::string last = std::to_string(kTargetStart + kTargetSectors - 1);
    int st = -1;
    Sh("sgdisk -n 1:" + std::to_string(kTargetStart) + ":" + last + " -t 1:0700 '" + target_ + "'",
       &st);
    ASSERT_EQ(st, 0);
    const std::string part = dir_ / "made.part";
    if (onto == Onto::Ntfs) {
      Sh("rm -f '" + part + "' && truncate -s " + std::to_string(kTargetSectors * 512) + " '" +
             part + "' && mkntfs -F -Q -q -p " + std::to_string(kTargetStart) + " '" + part +
             "' && ntfscp -q '" + part + "' '" + dir_ / "old" + "' a.bin && ntfscp -q '" + part +
             "' '" + dir_ / "old" + "' keep.txt",
         &st);
    } else {
      Sh("rm -f '" + part + "' && truncate -s " + std::to_string(kTargetSectors * 512) + " '" +
             part + "' && mkfs.fat -F 32 '" + part + "' >/dev/null && mcopy -i '" + part + "' '" +
             dir_ / "old" + "' ::/a.bin && mcopy -i '" + part + "' '" + dir_ / "old" +
             "' ::/keep.txt",
         &st);
    }
    ASSERT_EQ(st, 0);
    ASSERT_TRUE(vxtest::PutFileAt(part, target_, kTargetStart * 512));
  }

  CPartition* Destination(Onto onto) {
    return onto == Onto::FreeSpace ? FreeBlock() : Disk(1)->GetPartByStart(kTargetStart);
  }

  _COPY_INFO FileRequest(Onto onto, const char* from, const char* into, uint32_t flags) {
    _COPY_INFO r = Request(Source(kFat), Destination(onto), COPY_FILES | flags);
    std::strncpy(r.sourceDirectory, from, sizeof r.sourceDirectory - 1);
    std::strncpy(r.targetDirectory, into, sizeof r.targetDirectory - 1);
    return r;
  }

  // The target partition as a file: the one entry of the target disk.
  std::string TargetVolume(uint64_t* start = nullptr) {
    const std::vector<std::string> entries = Entries();
    if (entries.size() != 1) return {};
    unsigned long long first = 0, last = 0;
    if (std::sscanf(entries[0].c_str(), "%llu %llu", &first, &last) != 2) return {};
    if (start) *start = first;
    std::string part = dir_ / "target.part";
    if (!vxtest::ExtractRange(target_, first * 512, (last - first + 1) * 512, part)) return {};
    return part;
  }

  // A file's bytes as the outside tools read them (digest), "" when absent.
  static std::string Content(const std::string& volume, bool ntfs, const std::string& path) {
    int st = -1;
    const std::string sum =
        Sh((ntfs ? "ntfscat '" + volume + "' '" + path : "mtype -i '" + volume + "' '::" + path) +
               "' 2>/dev/null | b2sum",
           &st);
    const std::string present =
        Sh((ntfs ? "ntfscat '" + volume + "' '" + path : "mtype -i '" + volume + "' '::" + path) +
           "' >/dev/null 2>&1 && echo yes");
    return present == "yes\n" ? sum : std::string();
  }
  std::string SourceContent(const std::string& path) {
    const std::string part = dir_ / "source.part";
    if (!vxtest::ExtractRange(source_, kFat.start * 512, (kFat.end - kFat.start) * 512, part))
      return {};
    return Content(part, false, path);
  }
  static int Clean(const std::string& volume, bool ntfs) {
    int st = -1;
    Sh(ntfs ? "ntfsfix -n '" + volume + "'" : "fsck.fat -n '" + volume + "'", &st);
    return st;
  }
  // The checker's verdict on a volume a cut copy was run again on. On FAT
  // a cut between a folder entry's removal and the freeing of its
  // clusters leaves them owned by no entry: space only, which fsck.fat
  // reclaims.
  static void ExpectCleanAfterCut(const std::string& volume, bool ntfs) {
    if (ntfs) {
      std::string found;
      EXPECT_EQ(vxtest::NtfsFindings(volume, &found), 0u) << found;
    } else if (Clean(volume, false) != 0) {
      const std::string fsck = Sh("fsck.fat -n '" + volume + "' 2>&1");
      std::string unexpected;
      EXPECT_TRUE(vxtest::OnlyLeakedClusters(fsck, &unexpected)) << unexpected << "\n" << fsck;
    }
  }

  void TearDown() override {
    compat::volumes::testhooks::SetMountedImagePartition({});
    CBaseObj::m_lockEnable = 0;
    CopyPartition::TearDown();
  }
  // The source's FAT volume (the demo disk's first partition) shown as one
  // the system holds mounted at `folder`: no lock can take it.
  void ShowSourceMounted(const std::string& folder) {
    const std::string device = dir_ / "fat.dev";
    std::ofstream(device).close();
    compat::volumes::testhooks::SetMountedImagePartition(
        {.image = source_, .number = 1, .device = device, .mountPoint = folder});
    CBaseObj::m_lockEnable = 1;
  }
  // The source volume's files as the system shows them at its mount.
  void ExtractSourceTree(const std::string& folder) {
    const std::string part = dir_ / "source.part";
    ASSERT_TRUE(
        vxtest::ExtractRange(source_, kFat.start * 512, (kFat.end - kFat.start) * 512, part));
    std::filesystem::create_directories(folder);
    int st = -1;
    Sh("mcopy -s -n -i '" + part + "' ::/src '" + folder + "/'", &st);
    ASSERT_EQ(st, 0);
  }
};

// Each copy takes /src less what the mask names, keeps its layout below
// the target folder, and leaves the source as it was; nothing stays under
// the temporary name. What the target held is kept or replaced as the
// request says.
TEST_F(CopyByFiles, TheFolderLandsLessTheMaskedFilesWhereTheRequestSays) {
  const std::string excludes("*.tmp\0\0", 7);
  struct Case {
    const char* what;
    Onto onto;
    const char* into;
    uint32_t flags;
    const char* prefix;  // where /src lands
  };
  const Case cases[] = {
      {"into a folder of a new partition", Onto::FreeSpace, "/into/here", 0, "/into/here"},
      {"into an NTFS partition", Onto::Ntfs, "/", 0, ""},
      {"into a FAT partition, keeping its files", Onto::Fat, "", COPY_NO_OVERWRITE, ""},
      {"into a FAT partition, replacing its files", Onto::Fat, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(MakeDisks());
    ASSERT_NO_FATAL_FAILURE(MakeTree());
    ASSERT_NO_FATAL_FAILURE(MakeTarget(c.onto));
    const std::string sourceSum = vxtest::FileDigest(source_);
    Scan({source_, target_}, false);
    CBaseObj::m_writeEnable = 1;
    _COPY_INFO r = FileRequest(c.onto, "/src", c.into, c.flags);
    EXPECT_EQ(Act(kCopyPartition, &r, excludes), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
    EXPECT_NE(Sh("sgdisk -v '" + target_ + "'").find("No problems found"), std::string::npos);
    const std::string volume = TargetVolume();
    ASSERT_FALSE(volume.empty()) << Sh("sgdisk -p '" + target_ + "'");
    const bool ntfs = c.onto == Onto::Ntfs;
    EXPECT_EQ(Clean(volume, ntfs), 0);
    const std::string at = c.prefix;
    EXPECT_EQ(Content(volume, ntfs, at + "/sub/b.bin"), SourceContent("/src/sub/b.bin"));
    const std::string old = Sh("b2sum < '" + dir_ / "old" + "'");
    const bool kept = (c.flags & COPY_NO_OVERWRITE) != 0;
    EXPECT_EQ(Content(volume, ntfs, at + "/a.bin"), kept ? old : SourceContent("/src/a.bin"));
    for (const std::string left : {"/d.tmp", "/sub/c.tmp", "/top.bin", "/src/a.bin",
                                   "/.vx-partial-copy", "/sub/.vx-partial-copy"})
      EXPECT_EQ(Content(volume, ntfs, at + left), "") << left;
    if (c.onto == Onto::FreeSpace) {
      // The new volume holds nothing else, and is the source's kind.
      EXPECT_EQ(Sh("mdir -/ -b -i '" + volume + "' ::/ | sort"),
                "::/into/\n::/into/here/\n::/into/here/a.bin\n::/into/here/sub/\n"
                "::/into/here/sub/b.bin\n");
    }
    if (c.onto != Onto::FreeSpace) {
      EXPECT_EQ(Content(volume, ntfs, "/keep.txt"), old);
    }
  }
}

// Every regular file below a host folder (paths from it) and its digest;
// a link is listed with a mark of its own.
std::map<std::string, std::string> HostFiles(const std::string& root) {
  std::map<std::string, std::string> out;
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = "/" + e.path().lexically_relative(root).string();
    if (e.is_symlink())
      out[rel] = "<link>";
    else if (e.is_regular_file())
      out[rel] = Sh("b2sum < '" + e.path().string() + "'");
  }
  return out;
}

// A copy by files whose target is a folder of the host, not a partition:
// /src of the FAT volume less what the mask names, and the whole NTFS
// volume, each file with the bytes mtype or ntfscat reads from the source;
// no disk is written.
TEST_F(CopyByFiles, IntoAHostFolderEveryFileLandsWithTheSourcesBytes) {
  MakeDisks();
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  // Files for the NTFS volume, put there by ntfscp.
  const std::string volume = dir_ / "ntfs.part";
  const uint64_t ntfsBytes = (kNtfs.end - kNtfs.start) * 512;
  ASSERT_TRUE(vxtest::ExtractRange(source_, kNtfs.start * 512, ntfsBytes, volume));
  int st = -1;
  Sh("head -c 300001 /dev/urandom > '" + dir_ / "n1" + "' && echo small > '" + dir_ / "n2" +
         "' && ntfscp -q '" + volume + "' '" + dir_ / "n1" + "' big.bin && ntfscp -q '" + volume +
         "' '" + dir_ / "n2" + "' 'sm\u00e5ll.txt'",
     &st);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(vxtest::PutFileAt(volume, source_, kNtfs.start * 512));
  const std::string sourceSum = vxtest::FileDigest(source_);
  const std::string targetSum = vxtest::FileDigest(target_);
  const std::string fatInto = dir_ / "fat-into", ntfsInto = dir_ / "ntfs-into";
  ASSERT_TRUE(std::filesystem::create_directory(fatInto));
  ASSERT_TRUE(std::filesystem::create_directory(ntfsInto));
  Scan({source_, target_}, false);
  CBaseObj::m_writeEnable = 1;
  _COPY_INFO fat = Request(Source(kFat), nullptr, COPY_FILES);
  std::strncpy(fat.sourceDirectory, "/src", sizeof fat.sourceDirectory - 1);
  std::strncpy(fat.targetDirectory, fatInto.c_str(), sizeof fat.targetDirectory - 1);
  EXPECT_EQ(Act(kCopyPartition, &fat, std::string("*.tmp\0\0", 7)), JRV_OK);
  _COPY_INFO ntfs = Request(Source(kNtfs), nullptr, COPY_FILES);
  std::strncpy(ntfs.targetDirectory, ntfsInto.c_str(), sizeof ntfs.targetDirectory - 1);
  EXPECT_EQ(Act(kCopyPartition, &ntfs), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
  EXPECT_EQ(vxtest::FileDigest(target_), targetSum);
  const std::map<std::string, std::string> fatFiles = HostFiles(fatInto);
  std::map<std::string, std::string> wanted = {{"/a.bin", SourceContent("/src/a.bin")},
                                               {"/sub/b.bin", SourceContent("/src/sub/b.bin")}};
  EXPECT_EQ(fatFiles, wanted);
  ASSERT_TRUE(vxtest::ExtractRange(source_, kNtfs.start * 512, ntfsBytes, volume));
  const std::map<std::string, std::string> ntfsFiles = HostFiles(ntfsInto);
  ASSERT_EQ(ntfsFiles.count("/big.bin"), 1u);
  for (const auto& [path, sum] : ntfsFiles) EXPECT_EQ(sum, Content(volume, true, path)) << path;
  // Every file ntfsls lists (the volume's own $ files aside) is there.
  const std::string listed =
      Sh("ntfsls -R -F '" + volume +
         "' 2>/dev/null | awk '/^\\//{d=substr($0,1,length($0)-1); "
         "if (d==\"/\") d=\"\"; next} /[^\\/]$/ && $0 !~ /^\\$/ {print d \"/\" $0}' | sort");
  std::string copied;
  for (const auto& entry : ntfsFiles) copied += entry.first + "\n";
  EXPECT_EQ(copied, listed);
}

// Target folders refused before anything is written: one inside the
// source's own mounted volume, one reached through a link, one that is
// not there, a network folder; a step queued with such a folder is refused already.
TEST_F(CopyByFiles, AHostFolderInsideTheSourceOrThroughALinkIsRefused) {
  MakeDisks();
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  const std::string mounted = dir_ / "mounted", elsewhere = dir_ / "elsewhere";
  ASSERT_TRUE(std::filesystem::create_directories(mounted + "/inside"));
  ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
  std::filesystem::create_directory_symlink(elsewhere, dir_ / "link");
  struct Case {
    const char* what;
    std::string folder;
    JRV_STATUS wanted;
  };
  const Case cases[] = {
      {"inside the source's mount", mounted + "/inside", JRV_E_COPY_TO_ITSELF},
      {"through a link", dir_ / "link", JRV_E_NOT_FILE_LEVEL_TARGET},
      {"not there", dir_ / "missing", JRV_E_NOT_FILE_LEVEL_TARGET},
      {"a network folder", "/" + elsewhere, JRV_E_NOT_FILE_LEVEL_TARGET},
  };
  for (const Case& c : cases) {
    for (const bool queued : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (queued ? ", queued" : ", run"));
      Scan({source_, target_}, false);
      // The source as the host would show it mounted.
      Source(kFat)->SetMountPath(mounted.c_str());
      CBaseObj::m_writeEnable = queued ? 0 : 1;
      _COPY_INFO r = Request(Source(kFat), nullptr, COPY_FILES);
      std::strncpy(r.targetDirectory, c.folder.c_str(), sizeof r.targetDirectory - 1);
      EXPECT_EQ(Act(kCopyPartition, &r), c.wanted);
      CBaseObj::m_writeEnable = 0;
      Close();
      EXPECT_TRUE(std::filesystem::is_empty(mounted + "/inside"));
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
      EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
    }
  }
}

// A source volume the system holds (no lock takes it), mounted at a folder
// whose files differ from what the image holds: a copy by files takes the
// folder's files, less what the mask names and what is no file (a link, a
// pipe), and leaves the folder as it was; every other copy, one the request
// keeps off the mounted file system, and one whose mount point has gone
// answer that a restart is needed and write nothing.
TEST_F(CopyByFiles, AVolumeTheSystemHoldsIsCopiedByFilesFromItsMountPoint) {
  const std::string excludes("*.tmp\0\0", 7);
  struct Case {
    const char* what;
    Onto onto;
    uint32_t flags;
    bool folderThere;
    JRV_STATUS wanted;
  };
  const Case cases[] = {
      {"by files onto FAT", Onto::Fat, COPY_FILES, true, JRV_OK},
      {"by files onto NTFS", Onto::Ntfs, COPY_FILES, true, JRV_OK},
      {"the whole volume", Onto::FreeSpace, 0, true, JRV_E_RESTART_NEEDED},
      {"kept off the mount", Onto::Fat, COPY_FILES | COPY_NO_LIVE_FS, true, JRV_E_RESTART_NEEDED},
      {"the mount point gone", Onto::Fat, COPY_FILES, false, JRV_E_RESTART_NEEDED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool ntfs = c.onto == Onto::Ntfs;
    MakeDisks();
    // The bytes of the files the target already holds.
    Sh("echo old > '" + dir_ / "old" + "'");
    ASSERT_NO_FATAL_FAILURE(MakeTarget(c.onto));
    const std::string folder = dir_ / "mnt";
    std::filesystem::remove_all(folder);
    if (c.folderThere) {
      std::filesystem::create_directories(folder + "/src/sub");
      int st = -1;
      Sh("cd '" + folder + "/src' && head -c 70001 /dev/urandom > a.bin && head -c 3000 " +
             "/dev/urandom > sub/b.bin && echo skip > d.tmp && ln -s /etc/hostname link && " +
             "mkfifo pipe",
         &st);
      ASSERT_EQ(st, 0);
    }
    const std::map<std::string, std::string> before =
        c.folderThere ? HostFiles(folder) : std::map<std::string, std::string>{};
    ShowSourceMounted(folder);
    const std::string sourceSum = vxtest::FileDigest(source_);
    const std::string targetSum = vxtest::FileDigest(target_);
    Scan({source_, target_}, false);
    CBaseObj::m_writeEnable = 1;
    _COPY_INFO r = c.onto == Onto::FreeSpace ? Request(Source(kFat), FreeBlock(), c.flags)
                                             : FileRequest(c.onto, "/src", "/", c.flags);
    EXPECT_EQ(Act(kCopyPartition, &r, excludes), c.wanted);
    CBaseObj::m_writeEnable = 0;
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
    if (c.folderThere) {
      EXPECT_EQ(HostFiles(folder), before);
    }
    if (c.wanted != JRV_OK) {
      EXPECT_EQ(vxtest::FileDigest(target_), targetSum);
      continue;
    }
    const std::string volume = TargetVolume();
    ASSERT_FALSE(volume.empty());
    EXPECT_EQ(Clean(volume, ntfs), 0);
    EXPECT_EQ(Content(volume, ntfs, "/a.bin"), before.at("/src/a.bin"));
    EXPECT_EQ(Content(volume, ntfs, "/sub/b.bin"), before.at("/src/sub/b.bin"));
    EXPECT_EQ(Content(volume, ntfs, "/keep.txt"), Sh("b2sum < '" + dir_ / "old" + "'"));
    for (const char* left : {"/d.tmp", "/link", "/pipe", "/.vx-partial-copy"})
      EXPECT_EQ(Content(volume, ntfs, left), "") << left;
  }
}

// An index the source was listed in (written by an earlier copy) must
// carry the signature the request names, or the copy does not start.
TEST_F(CopyByFiles, ASourceIndexMustCarryTheSignatureAsked) {
  MakeDisks();
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  ASSERT_NO_FATAL_FAILURE(MakeTarget(Onto::Fat));
  const std::string indexPath = dir_ / "source.idx";
  constexpr uint64_t kSignature = 0x1122334455667788ull;
  Scan({source_, target_}, false);
  CBaseObj::m_writeEnable = 1;
  _COPY_INFO listed = FileRequest(Onto::Fat, "/src", "/first", COPY_TARGET_INDEX);
  listed.targetIndex.kind = SFI_HOST_PATH;
  std::strncpy(listed.targetIndex.path, indexPath.c_str(), sizeof listed.targetIndex.path - 1);
  listed.targetIndexSignature = kSignature;
  ASSERT_EQ(Act(kCopyPartition, &listed), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  for (const uint64_t signature : {kSignature, kSignature + 1}) {
    SCOPED_TRACE(signature);
    Scan({source_, target_}, false);
    CBaseObj::m_writeEnable = 1;
    const char* into = signature == kSignature ? "/right" : "/wrong";
    _COPY_INFO r = FileRequest(Onto::Fat, "/src", into, COPY_SOURCE_INDEX);
    r.sourceIndex.kind = SFI_HOST_PATH;
    std::strncpy(r.sourceIndex.path, indexPath.c_str(), sizeof r.sourceIndex.path - 1);
    r.sourceIndexSignature = signature;
    const JRV_STATUS rc = Act(kCopyPartition, &r);
    CBaseObj::m_writeEnable = 0;
    Close();
    const std::string volume = TargetVolume();
    ASSERT_FALSE(volume.empty());
    if (signature == kSignature) {
      EXPECT_EQ(rc, JRV_OK);
      EXPECT_EQ(Content(volume, false, "/right/a.bin"), SourceContent("/src/a.bin"));
    } else {
      EXPECT_NE(rc, JRV_OK);
      EXPECT_EQ(Content(volume, false, "/wrong/a.bin"), "");
    }
  }
}

// /src copied by files onto a partition that holds an older /a.bin, cut
// after a write into the target: the source is untouched, every file the
// target names is whole (/a.bin the older one or the source's), and the
// copy run again as a user would leaves a clean volume with every file
// equal to the source's. NTFS is judged by ntfsfix -n, FAT by fsck.fat -n.
// With `mounted` the source is a volume the system holds, read through
// the folder it is mounted at.
class CopyByFilesCut : public CopyByFiles {
 protected:
  void Cuts(bool every, Onto onto, bool mounted = false) {
    const bool ntfs = onto == Onto::Ntfs;
    MakeDisks();
    ASSERT_NO_FATAL_FAILURE(MakeTree());
    ASSERT_NO_FATAL_FAILURE(MakeTarget(onto));
    const std::string folder = dir_ / "mnt";
    if (mounted) {
      ASSERT_NO_FATAL_FAILURE(ExtractSourceTree(folder));
      ShowSourceMounted(folder);
      // What the copy takes can only come from the mount.
      int st = -1;
      Sh("mdeltree -i '" + source_ + "@@" + std::to_string(kFat.start * 512) + "' ::/src", &st);
      ASSERT_EQ(st, 0);
    }
    const auto sourceContent = [&](const std::string& path) {
      return mounted ? Sh("b2sum < '" + folder + path + "'") : SourceContent(path);
    };
    const std::string fresh = dir_ / "fresh.img";
    Sh("cp --sparse=always '" + target_ + "' '" + fresh + "'");
    const std::string excludes("*.tmp\0\0", 7);
    const auto run = [&](int64_t left) {
      Scan({source_, target_}, false);
      guards_[1]->writesLeft = left;
      const uint32_t before = guards_[1]->writes;
      CBaseObj::m_writeEnable = 1;
      _COPY_INFO r = FileRequest(onto, "/src", "/", 0);
      const JRV_STATUS rc = Act(kCopyPartition, &r, excludes);
      CBaseObj::m_writeEnable = 0;
      const uint32_t writes = guards_[1]->writes - before;
      Close();
      return std::make_pair(rc, writes);
    };
    const auto [rc, total] = run(-1);
    ASSERT_EQ(rc, JRV_OK);
    ASSERT_GT(total, 4u);
    const std::string sourceSum = vxtest::FileDigest(source_);
    const std::string old = Sh("b2sum < '" + dir_ / "old" + "'");
    const char* copied[] = {"/a.bin", "/sub/b.bin"};
    const std::vector<std::string> wanted = {sourceContent("/src/a.bin"),
                                             sourceContent("/src/sub/b.bin")};
    for (const int64_t cut : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes");
      Sh("cp --sparse=always '" + fresh + "' '" + target_ + "'");
      // The last writes (the boot record's corrections) may fail unheard.
      run(cut);
      EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
      std::string volume = TargetVolume();
      ASSERT_FALSE(volume.empty());
      for (size_t i = 0; i < std::size(copied); ++i) {
        const std::string there = Content(volume, ntfs, copied[i]);
        EXPECT_TRUE(there.empty() || there == wanted[i] || (i == 0 && there == old)) << copied[i];
      }
      EXPECT_EQ(run(-1).first, JRV_OK);
      volume = TargetVolume();
      ASSERT_FALSE(volume.empty());
      ExpectCleanAfterCut(volume, ntfs);
      for (size_t i = 0; i < std::size(copied); ++i)
        EXPECT_EQ(Content(volume, ntfs, copied[i]), wanted[i]) << copied[i];
      EXPECT_EQ(Content(volume, ntfs, "/keep.txt"), old);
      for (const char* left : {"/.vx-partial-copy", "/sub/.vx-partial-copy", "/d.tmp"})
        EXPECT_EQ(Content(volume, ntfs, left), "") << left;
    }
  }
};

// The copy of /src into a host folder that holds an older /a.bin, cut
// after a change it makes there (the host's I/O failing from then on, as a
// crash leaves it): every file under its own name is whole, the older one
// or the source's, and the copy run again leaves every file as the source
// holds it and nothing under the temporary name.
class CopyIntoHostFolderCut : public CopyByFiles {
 protected:
  void TearDown() override {
    omvl::testhooks::ObserveHostChanges(nullptr);
    CopyByFiles::TearDown();
  }
  void Cuts(bool every) {
    MakeDisks();
    ASSERT_NO_FATAL_FAILURE(MakeTree());
    const std::string into = dir_ / "into";
    const std::string old = Sh("b2sum < '" + dir_ / "old" + "'");
    const auto fresh = [&] {
      std::filesystem::remove_all(into);
      std::filesystem::create_directory(into);
      std::filesystem::copy_file(dir_ / "old", into + "/a.bin");
    };
    const auto run = [&]() {
      Scan({source_, target_}, false);
      CBaseObj::m_writeEnable = 1;
      _COPY_INFO r = Request(Source(kFat), nullptr, COPY_FILES);
      std::strncpy(r.sourceDirectory, "/src", sizeof r.sourceDirectory - 1);
      std::strncpy(r.targetDirectory, into.c_str(), sizeof r.targetDirectory - 1);
      const JRV_STATUS rc = Act(kCopyPartition, &r, std::string("*.tmp\0\0", 7));
      CBaseObj::m_writeEnable = 0;
      Close();
      return rc;
    };
    fresh();
    int64_t total = 0;
    omvl::testhooks::ObserveHostChanges([&] {
      ++total;
      return true;
    });
    ASSERT_EQ(run(), JRV_OK);
    omvl::testhooks::ObserveHostChanges(nullptr);
    ASSERT_GT(total, 4);
    const std::map<std::string, std::string> wanted = {
        {"/a.bin", SourceContent("/src/a.bin")}, {"/sub/b.bin", SourceContent("/src/sub/b.bin")}};
    for (const int64_t cut : vxtest::CutPoints(static_cast<size_t>(total), every)) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total));
      fresh();
      int64_t left = cut;
      omvl::testhooks::ObserveHostChanges([&] { return left-- > 0; });
      EXPECT_NE(run(), JRV_OK);
      omvl::testhooks::ObserveHostChanges(nullptr);
      for (const auto& [path, sum] : HostFiles(into)) {
        if (path.find(".vx-partial-copy") != std::string::npos) continue;
        ASSERT_TRUE(wanted.count(path)) << path;
        EXPECT_TRUE(sum == wanted.at(path) || (path == "/a.bin" && sum == old)) << path;
      }
      EXPECT_EQ(run(), JRV_OK);
      EXPECT_EQ(HostFiles(into), wanted);
    }
  }
};

TEST_F(CopyIntoHostFolderCut, ACutAtSampledWritesLeavesNoPartialFileAndTheRerunFinishes) {
  Cuts(false);
}
TEST_F(CopyIntoHostFolderCut, ACutAtEveryWriteLeavesNoPartialFileAndTheRerunFinishes) {
  Cuts(true);
}

TEST_F(CopyByFilesCut, ACutAtSampledWritesLeavesWholeFilesAndTheRerunFinishes) {
  Cuts(false, Onto::Fat);
}
TEST_F(CopyByFilesCut, ACutAtEveryWriteLeavesWholeFilesAndTheRerunFinishes) {
  Cuts(true, Onto::Fat);
}
// NTFS: the copy's rename of a whole file onto its name, cut inside, may
// leave the file under both names; the rerun must settle that.
TEST_F(CopyByFilesCut, ACutAtSampledWritesOntoNtfsLeavesWholeFilesAndTheRerunFinishes) {
  Cuts(false, Onto::Ntfs);
}
TEST_F(CopyByFilesCut, ACutAtEveryWriteOntoNtfsLeavesWholeFilesAndTheRerunFinishes) {
  Cuts(true, Onto::Ntfs);
}
TEST_F(CopyByFilesCut, ACutAtSampledWritesOfACopyFromAMountedSource) {
  Cuts(false, Onto::Ntfs, true);
}
TEST_F(CopyByFilesCut, ACutAtEveryWriteOfACopyFromAMountedSource) { Cuts(true, Onto::Ntfs, true); }

// The increment of a partition into another by files (action 370): the
// source's /src brought up to date in a folder of the target partition,
// judged by mtools and the ntfs-3g tools, the records of the index files
// by an independent reader.
constexpr int32_t kMakeIncrement = 370;

class IncrementByFiles : public CopyByFiles {
 protected:
  struct Ask {
    uint16_t options = INC_FILES;
    const char* from = "/src";
    const char* into = "/";
    std::string excludes = std::string("*.tmp\0\0", 7);
    std::string compare;           // the masks of files compared byte for byte
    std::string baseIndex, index;  // host paths; empty: none
    uint64_t baseSignature = 0, signature = 0;
  };

  // The tree of MakeTree, with a file the second run finds gone.
  void MakeIncrementTree() {
    ASSERT_NO_FATAL_FAILURE(MakeTree());
    int st = -1;
    Sh("head -c 40000 /dev/urandom > '" + dir_ / "gone" + "' && mcopy " + Fat() + "'" +
           dir_ / "gone" + "' ::/src/gone.bin",
       &st);
    ASSERT_EQ(st, 0);
  }
  std::string Fat() const {
    return "-i '" + source_ + "@@" + std::to_string(kFat.start * 512) + "' ";
  }
  // What changes on the source between two runs: a.bin's bytes, gone.bin
  // goes, new.bin comes.
  void ChangeSource() {
    int st = -1;
    Sh("head -c 90000 /dev/urandom > '" + dir_ / "a2" + "' && mcopy -o " + Fat() + "'" +
           dir_ / "a2" + "' ::/src/a.bin && mdel " + Fat() + "::/src/gone.bin && head -c 5000 " +
           "/dev/urandom > '" + dir_ / "new" + "' && mcopy " + Fat() + "'" + dir_ / "new" +
           "' ::/src/new.bin",
       &st);
    ASSERT_EQ(st, 0);
  }

  std::vector<uint8_t> Block(const Ask& a, CPartition* source, CPartition* destination) {
    std::vector<uint8_t> block(
        sizeof(_MAKE_INCREMENT_INFO) + a.excludes.size() + a.compare.size() + 1, 0);
    auto* r = reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data());
    le::put<uint64_t>(block.data(), HandleOf(source));
    le::put<uint64_t>(block.data() + offsetof(_MAKE_INCREMENT_INFO, unused164),
                      HandleOf(destination));
    uint16_t options = a.options;
    if (!a.baseIndex.empty()) {
      options |= INC_BASE_INDEX;
      CStubMan::SFI_Create(nullptr, a.baseIndex.c_str(), nullptr, &r->baseIndex);
    }
    if (!a.index.empty()) {
      options |= INC_INDEX;
      CStubMan::SFI_Create(nullptr, a.index.c_str(), nullptr, &r->index);
    }
    r->options = options;
    r->baseIndexSignature = a.baseSignature;
    r->indexSignature = a.signature;
    std::strncpy(r->sourceFolder, a.from, sizeof r->sourceFolder - 1);
    std::strncpy(r->targetFolder, a.into, sizeof r->targetFolder - 1);
    r->excludeListLength = static_cast<uint32_t>(a.excludes.size());
    r->compareMaskLength = static_cast<uint32_t>(a.compare.size());
    std::memcpy(block.data() + sizeof *r, a.excludes.data(), a.excludes.size());
    std::memcpy(block.data() + sizeof *r + a.excludes.size(), a.compare.data(), a.compare.size());
    return block;
  }

  // One increment from the source's FAT volume into the target's
  // partition, the target disk's writes cut after `left` (-1: none);
  // the status and the writes made.
  std::pair<JRV_STATUS, uint32_t> Run(const Ask& a, int64_t left = -1, int write = 1,
                                      bool intoItself = false, uint64_t* sectors = nullptr) {
    Scan({source_, target_}, false);
    guards_[1]->writesLeft = left;
    std::vector<std::pair<uint64_t, uint32_t>> log;
    guards_[1]->log = &log;
    const uint32_t before = guards_[1]->writes;
    CPartition* source = Source(kFat);
    std::vector<uint8_t> block =
        Block(a, source, intoItself ? source : Disk(1)->GetPartByStart(kTargetStart));
    CBaseObj::m_writeEnable = write;
    const JRV_STATUS rc =
        man_->ActCodes(kMakeIncrement, block.data(), static_cast<uint32_t>(block.size()));
    CBaseObj::m_writeEnable = 0;
    const uint32_t writes = guards_[1]->writes - before;
    guards_[1]->log = nullptr;
    if (sectors) {
      *sectors = 0;
      for (const auto& w : log) *sectors += w.second;
    }
    Close();
    return {rc, writes};
  }

  // Where a file of the target lies: its clusters (FAT) or its record
  // number (NTFS). A file written again lands elsewhere: the copy writes
  // it beside the old one before it takes the name.
  static std::string Placement(const std::string& volume, bool ntfs, const std::string& path) {
    if (!ntfs) return Sh("mshowfat -i '" + volume + "' '::" + path + "'");
    const size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    return Sh("ntfsls -i -p '" + folder + "' '" + volume + "' | grep -w '" +
              path.substr(slash + 1) + "'");
  }

  // Every file of the source's /src (less the *.tmp ones when they are
  // excluded) has its bytes at `prefix` of the target volume; nothing is
  // left under the temporary name.
  void ExpectMirror(const std::string& volume, bool ntfs, const std::string& prefix,
                    bool excluded = true) {
    const std::string source = dir_ / "source.part";
    ASSERT_TRUE(
        vxtest::ExtractRange(source_, kFat.start * 512, (kFat.end - kFat.start) * 512, source));
    for (const char* f : {"/a.bin", "/sub/b.bin", "/new.bin", "/gone.bin"})
      EXPECT_EQ(Content(volume, ntfs, prefix + f), Content(source, false, std::string("/src") + f))
          << f;
    for (const char* f : {"/d.tmp", "/sub/c.tmp"})
      EXPECT_EQ(Content(volume, ntfs, prefix + f),
                excluded ? "" : Content(source, false, std::string("/src") + f))
          << f;
    for (const char* f : {"/.vx-partial-copy", "/sub/.vx-partial-copy"})
      EXPECT_EQ(Content(volume, ntfs, prefix + f), "") << f;
  }

  std::string IndexReport(const std::string& index) {
    int st = -1;
    std::string out = Sh("python3 '" + vxtest::SourceDir() +
                             "/engine/backupindex/tests/index_reader.py' '" + index + "'",
                         &st);
    EXPECT_EQ(st, 0) << out;
    return out;
  }
};

// A second run writes the changed and the new file only (the unchanged
// one stays where it was), removes the one the source lost, and leaves
// the target folder equal to the source's; a file outside the target
// folder stays. Each run's index holds the increment's records, the
// second's linked to the first's partition record.
TEST_F(IncrementByFiles, ASecondRunWritesOnlyWhatChangedAndTheFolderEqualsTheSource) {
  struct Case {
    const char* what;
    Onto onto;
    const char* into;
    const char* prefix;
  };
  const Case cases[] = {
      {"onto NTFS, at the root", Onto::Ntfs, "", ""},
      {"onto FAT, into a folder", Onto::Fat, "/backup/src", "/backup/src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool ntfs = c.onto == Onto::Ntfs;
    ASSERT_NO_FATAL_FAILURE(MakeDisks());
    ASSERT_NO_FATAL_FAILURE(MakeIncrementTree());
    ASSERT_NO_FATAL_FAILURE(MakeTarget(c.onto));
    const std::string first = dir_ / "first.qfi", second = dir_ / "second.qfi";
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    Ask a;
    a.into = c.into;
    a.index = first;
    ASSERT_EQ(Run(a).first, JRV_OK);
    std::string volume = TargetVolume();
    ASSERT_FALSE(volume.empty());
    ExpectMirror(volume, ntfs, c.prefix);
    const std::string b = Placement(volume, ntfs, std::string(c.prefix) + "/sub/b.bin");
    const std::string a1 = Placement(volume, ntfs, std::string(c.prefix) + "/a.bin");
    ASSERT_NE(b, "");

    ASSERT_NO_FATAL_FAILURE(ChangeSource());
    const std::string sourceSum = vxtest::FileDigest(source_);
    a.baseIndex = first;
    a.index = second;
    ASSERT_EQ(Run(a).first, JRV_OK);
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
    volume = TargetVolume();
    ASSERT_FALSE(volume.empty());
    ExpectMirror(volume, ntfs, c.prefix);
    EXPECT_EQ(Placement(volume, ntfs, std::string(c.prefix) + "/sub/b.bin"), b);
    EXPECT_NE(Placement(volume, ntfs, std::string(c.prefix) + "/a.bin"), a1);
    // What lies outside the target folder is not the increment's.
    const std::string old = Sh("b2sum < '" + dir_ / "old" + "'");
    EXPECT_EQ(Content(volume, ntfs, "/keep.txt"), std::string(c.prefix).empty() ? "" : old);
    EXPECT_EQ(Clean(volume, ntfs), 0);

    const std::string start = "part start " + std::to_string(kTargetStart);
    const std::string firstReport = IndexReport(first), secondReport = IndexReport(second);
    EXPECT_NE(firstReport.find(start), std::string::npos) << firstReport;
    EXPECT_NE(secondReport.find(start), std::string::npos) << secondReport;
    // The chain stays tied to the partition the first record names.
    const auto sourceOf = [](const std::string& report) {
      const size_t at = report.find(" source start ");
      return at == std::string::npos ? std::string()
                                     : report.substr(at, report.find('\n', at) - at);
    };
    EXPECT_NE(sourceOf(firstReport), "");
    EXPECT_EQ(sourceOf(secondReport), sourceOf(firstReport));
  }
}

// A file whose bytes change while its size and time stay is found only
// where the bytes are compared: every file (method 2) or the ones the
// compare masks name.
TEST_F(IncrementByFiles, AFileChangedInPlaceIsFoundWhereItsBytesAreCompared) {
  struct Case {
    const char* what;
    uint16_t method;
    std::string compare;
    bool copied;
  };
  const Case cases[] = {
      {"by size and time", 0, "", false},
      {"every file compared", 2 << INC_METHOD_SHIFT, "", true},
      {"a.bin compared by its mask", 0, std::string("a.bin\0\0", 7), true},
      {"masks that name another file", 0, std::string("b.bin\0\0", 7), false},
  };
  ASSERT_NO_FATAL_FAILURE(MakeDisks());
  ASSERT_NO_FATAL_FAILURE(MakeIncrementTree());
  ASSERT_NO_FATAL_FAILURE(MakeTarget(Onto::Fat));
  // Two versions of a.bin of one size, stored with one modify time.
  int st = -1;
  Sh("head -c 60000 /dev/urandom > '" + dir_ / "v1" + "' && head -c 60000 /dev/urandom > '" +
         dir_ / "v2" + "' && touch -d '2021-03-04 05:06:08' '" + dir_ / "v1" + "' '" + dir_ / "v2" +
         "' && mcopy -m -o " + Fat() + "'" + dir_ / "v1" + "' ::/src/a.bin",
     &st);
  ASSERT_EQ(st, 0);
  // Each case keeps its own folder of the target.
  const auto ask = [&](size_t i) {
    Ask a;
    a.options = static_cast<uint16_t>(INC_FILES | cases[i].method);
    a.compare = cases[i].compare;
    a.into = i == 0 ? "/c0" : i == 1 ? "/c1" : i == 2 ? "/c2" : "/c3";
    return a;
  };
  for (size_t i = 0; i < std::size(cases); ++i) ASSERT_EQ(Run(ask(i)).first, JRV_OK);
  Sh("mcopy -m -o " + Fat() + "'" + dir_ / "v2" + "' ::/src/a.bin", &st);
  ASSERT_EQ(st, 0);
  for (size_t i = 0; i < std::size(cases); ++i) ASSERT_EQ(Run(ask(i)).first, JRV_OK);
  const std::string volume = TargetVolume();
  ASSERT_FALSE(volume.empty());
  const std::string v1 = Sh("b2sum < '" + dir_ / "v1" + "'");
  const std::string v2 = Sh("b2sum < '" + dir_ / "v2" + "'");
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string folder = ask(i).into;
    EXPECT_EQ(Content(volume, false, folder + "/a.bin"), cases[i].copied ? v2 : v1);
    EXPECT_EQ(Content(volume, false, folder + "/sub/b.bin"), SourceContent("/src/sub/b.bin"));
  }
}

// The sector difference puts the source's volume at the target
// partition's start and, run again, writes only the sectors that changed:
// none when nothing did. The volume checks clean and holds the source's
// files.
TEST_F(IncrementByFiles, TheSectorDifferenceWritesOnlyChangedSectors) {
  ASSERT_NO_FATAL_FAILURE(MakeDisks());
  ASSERT_NO_FATAL_FAILURE(MakeIncrementTree());
  ASSERT_NO_FATAL_FAILURE(MakeTarget(Onto::Fat));
  Ask a;
  a.options = 1 << INC_METHOD_SHIFT;
  a.excludes.clear();
  uint64_t first = 0, second = 0;
  ASSERT_EQ(Run(a, -1, 1, false, &first).first, JRV_OK);
  ASSERT_NO_FATAL_FAILURE(ChangeSource());
  ASSERT_EQ(Run(a, -1, 1, false, &second).first, JRV_OK);
  // The new and the changed file's data, their entries and the FAT: far
  // less than the volume's used sectors.
  EXPECT_GT(second, (90000u + 5000u) / 512);
  EXPECT_LT(second * 4, first);
  EXPECT_EQ(Run(a), std::make_pair(JRV_STATUS{JRV_OK}, 0u));
  const std::string volume = TargetVolume();
  ASSERT_FALSE(volume.empty());
  EXPECT_EQ(Clean(volume, false), 0);
  EXPECT_EQ(Content(volume, false, "/top.bin"), SourceContent("/top.bin"));
  ExpectMirror(volume, false, "/src", false);
}

// A source the system holds (no lock takes it): by files the increment
// reads the folder it is mounted at, where a link is not followed; by
// sectors it answers that a restart is needed and writes nothing.
TEST_F(IncrementByFiles, AHeldSourceIsReadAtItsMountPointByFilesOnly) {
  ASSERT_NO_FATAL_FAILURE(MakeDisks());
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  ASSERT_NO_FATAL_FAILURE(MakeTarget(Onto::Fat));
  const std::string folder = dir_ / "mnt";
  std::filesystem::create_directories(folder + "/src/sub");
  int st = -1;
  Sh("cd '" + folder + "/src' && head -c 70001 /dev/urandom > a.bin && head -c 3000 " +
         "/dev/urandom > sub/b.bin && ln -s /etc/hostname link",
     &st);
  ASSERT_EQ(st, 0);
  ShowSourceMounted(folder);
  const std::string targetSum = vxtest::FileDigest(target_);
  Ask sectors;
  sectors.options = 1 << INC_METHOD_SHIFT;
  sectors.excludes.clear();
  EXPECT_EQ(Run(sectors).first, JRV_E_RESTART_NEEDED);
  EXPECT_EQ(vxtest::FileDigest(target_), targetSum);
  EXPECT_EQ(Run(Ask{}).first, JRV_OK);
  const std::string volume = TargetVolume();
  ASSERT_FALSE(volume.empty());
  for (const char* f : {"/a.bin", "/sub/b.bin"})
    EXPECT_EQ(Content(volume, false, f), Sh("b2sum < '" + folder + "/src" + f + "'")) << f;
  EXPECT_EQ(Content(volume, false, "/link"), "");
  EXPECT_EQ(Clean(volume, false), 0);
}

// Into a container the records name the archive the target record gives,
// or the image beside the index; a target record before the lists or past
// the block is refused before the target is written. The partition copy
// is asked directly: the action connects the container the record names
// and copies into its partitions.
TEST_F(IncrementByFiles, AContainersIndexNamesItsArchive) {
  ASSERT_NO_FATAL_FAILURE(MakeDisks());
  ASSERT_NO_FATAL_FAILURE(MakeIncrementTree());
  ASSERT_NO_FATAL_FAILURE(MakeTarget(Onto::Fat));
  struct Case {
    const char* what;
    uint32_t kind;
    int64_t at;  // from the end of the lists
    JRV_STATUS wanted;
    std::string path;  // the merge list's
  };
  const std::string index = dir_ / "inc.qfi";
  const Case cases[] = {
      {"before the lists", VDL_FILE, -1, JRV_E_BAD_PARAMETER, ""},
      {"past the block", VDL_FILE, 2, JRV_E_BAD_PARAMETER, ""},
      {"a file record", VDL_FILE, 0, JRV_OK, "/images/part.vhd"},
      {"another kind", VDL_ESX, 0, JRV_OK, dir_ / "inc.vhd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(index);
    const std::string targetSum = vxtest::FileDigest(target_);
    Ask a;
    a.options = INC_FILES | INC_TO_IMAGE;
    a.index = index;
    Scan({source_, target_}, false);
    std::vector<uint8_t> block = Block(a, Source(kFat), Disk(1)->GetPartByStart(kTargetStart));
    const size_t lists = block.size() - 1;
    block.resize(lists + sizeof(_VIRTUAL_DRIVE_LOCATOR) + 1, 0);
    auto* record = reinterpret_cast<_VIRTUAL_DRIVE_LOCATOR*>(block.data() + lists);
    record->kind = c.kind;
    std::strncpy(record->file.path, "/images/part.vhd", sizeof record->file.path - 1);
    reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data())->targetRecordOffset =
        static_cast<uint32_t>(static_cast<int64_t>(lists) + c.at);
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(CPartitionIncrement(*comp_).Run(reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data()),
                                              static_cast<uint32_t>(block.size()), Source(kFat),
                                              Disk(1)->GetPartByStart(kTargetStart), nullptr, 0.0f,
                                              100.0f),
              c.wanted);
    CBaseObj::m_writeEnable = 0;
    Close();
    if (c.wanted != JRV_OK) {
      EXPECT_EQ(vxtest::FileDigest(target_), targetSum);
      continue;
    }
    const std::string report = IndexReport(index);
    EXPECT_NE(report.find(" path " + c.path + "\n"), std::string::npos) << report;
  }
}

// Requests the increment cannot carry out answer so before the target is
// written; a simulated step writes nothing and succeeds. The dedup flag
// leaves the index without the increment's records, so it cannot serve
// as the base of another.
TEST_F(IncrementByFiles, RefusalsAndASimulatedStepLeaveTheTargetAsItWas) {
  ASSERT_NO_FATAL_FAILURE(MakeDisks());
  ASSERT_NO_FATAL_FAILURE(MakeIncrementTree());
  ASSERT_NO_FATAL_FAILURE(MakeTarget(Onto::Fat));
  const std::string records = dir_ / "records.qfi", bare = dir_ / "bare.qfi";
  Ask recorded;
  recorded.index = records;
  recorded.signature = 0x1122334455667788ULL;
  Ask dedup;
  dedup.options = INC_FILES | INC_DEDUP;
  dedup.index = bare;
  ASSERT_EQ(Run(recorded).first, JRV_OK);
  ASSERT_EQ(Run(dedup).first, JRV_OK);
  EXPECT_EQ(Sh("python3 '" + vxtest::SourceDir() + "/engine/backupindex/tests/index_reader.py' '" +
               bare + "' | head -1"),
            "tags Cpy:\n");
  ASSERT_NO_FATAL_FAILURE(ChangeSource());

  struct Case {
    const char* what;
    Ask ask;
    JRV_STATUS expected;
    int write = 1;
    bool intoItself = false;
  };
  std::vector<Case> cases;
  const auto with = [](auto change) {
    Ask a;
    change(a);
    return a;
  };
  cases.push_back({"into itself", Ask{}, JRV_E_VOLUMES_INCOMPATIBLE, 1, true});
  // Its index is opened before the copy is refused: it must not name an
  // increment that was never made.
  const std::string failed = dir_ / "failed.qfi";
  cases.push_back({"a folder that climbs out", with([&](Ask& a) {
                     a.into = "/x/../../up";
                     a.index = failed;
                   }),
                   JRV_E_INVALID_PATH});
  cases.push_back({"a source folder that climbs out", with([](Ask& a) { a.from = "/src/../.."; }),
                   JRV_E_INVALID_PATH});
  cases.push_back({"a base without partition record", with([&](Ask& a) { a.baseIndex = bare; }),
                   JRV_E_INDEX_NO_BLOCK});
  cases.push_back({"a base without the signature asked", with([&](Ask& a) {
                     a.baseIndex = records;
                     a.baseSignature = 0x1122334455667789ULL;
                   }),
                   JRV_E_INDEX_NO_BLOCK});
  cases.push_back({"the dedup store switched off", with([](Ask& a) { a.options = INC_DEDUP; }),
                   JRV_E_DEDUP_UNAVAILABLE});
  cases.push_back({"a simulated step", Ask{}, JRV_OK, 0});
  const std::string targetSum = vxtest::FileDigest(target_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.ask, -1, c.write, c.intoItself).first, c.expected);
    EXPECT_EQ(vxtest::FileDigest(target_), targetSum);
  }
  EXPECT_EQ(Sh("python3 '" + vxtest::SourceDir() + "/engine/backupindex/tests/index_reader.py' '" +
               failed + "' | head -1"),
            "tags \n");
  // A base that names the signature it holds is taken.
  Ask chained = with([&](Ask& a) {
    a.baseIndex = records;
    a.baseSignature = 0x1122334455667788ULL;
  });
  EXPECT_EQ(Run(chained).first, JRV_OK);

  // Lists that reach past the block, and a block without them.
  Scan({source_, target_}, false);
  CBaseObj::m_writeEnable = 1;
  std::vector<uint8_t> block = Block(Ask{}, Source(kFat), Disk(1)->GetPartByStart(kTargetStart));
  auto* r = reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data());
  r->excludeListLength = static_cast<uint32_t>(block.size());
  EXPECT_EQ(man_->ActCodes(kMakeIncrement, block.data(), static_cast<uint32_t>(block.size())),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(man_->ActCodes(kMakeIncrement, block.data(), sizeof(_MAKE_INCREMENT_INFO)),
            JRV_E_PARAM_TOO_SMALL);
  CBaseObj::m_writeEnable = 0;
  Close();
}

// The second run cut after each of its writes (the target failing from
// then on, as a crash leaves it): by files every file is its old or its
// new self; the increment run again leaves the folder equal to the
// source's and a file system its checker finds clean. The sector
// difference writes in place: only the run again is judged.
class IncrementCut : public IncrementByFiles {
 protected:
  void Cuts(bool every, Onto onto, bool sectors = false) {
    const bool ntfs = onto == Onto::Ntfs;
    ASSERT_NO_FATAL_FAILURE(MakeDisks());
    ASSERT_NO_FATAL_FAILURE(MakeIncrementTree());
    ASSERT_NO_FATAL_FAILURE(MakeTarget(onto));
    Ask a;
    if (sectors) {
      a.options = 1 << INC_METHOD_SHIFT;
      a.excludes.clear();
    }
    const std::string prefix = sectors ? "/src" : "";
    ASSERT_EQ(Run(a).first, JRV_OK);
    const std::string before = TargetVolume();
    ASSERT_FALSE(before.empty());
    std::map<std::string, std::string> old;
    for (const char* f : {"/a.bin", "/gone.bin"}) old[f] = Content(before, ntfs, prefix + f);
    ASSERT_NO_FATAL_FAILURE(ChangeSource());
    const std::string fresh = dir_ / "fresh.img";
    Sh("cp --sparse=always '" + target_ + "' '" + fresh + "'");
    const auto [rc, total] = Run(a);
    ASSERT_EQ(rc, JRV_OK);
    ASSERT_GT(total, 4u);
    const std::map<std::string, std::string> wanted = {
        {"/a.bin", SourceContent("/src/a.bin")},
        {"/new.bin", SourceContent("/src/new.bin")},
        {"/sub/b.bin", SourceContent("/src/sub/b.bin")},
        {"/gone.bin", ""}};
    for (const int64_t cut : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes");
      Sh("cp --sparse=always '" + fresh + "' '" + target_ + "'");
      Run(a, cut);
      std::string volume = TargetVolume();
      ASSERT_FALSE(volume.empty());
      for (const auto& [path, content] : wanted) {
        if (sectors) break;
        const std::string there = Content(volume, ntfs, path);
        const auto was = old.find(path);
        // A file being replaced may be missing from its name for a moment:
        // its new bytes wait whole under the temporary name, which the
        // next run takes up again.
        EXPECT_TRUE(there.empty() || there == content || (was != old.end() && there == was->second))
            << path << " holds " << there;
      }
      EXPECT_EQ(Run(a).first, JRV_OK);
      volume = TargetVolume();
      ASSERT_FALSE(volume.empty());
      ExpectCleanAfterCut(volume, ntfs);
      ExpectMirror(volume, ntfs, prefix, !sectors);
    }
  }
};

TEST_F(IncrementCut, ACutAtSampledWritesLeavesWholeFilesAndTheRerunFinishes) {
  Cuts(false, Onto::Fat);
}
TEST_F(IncrementCut, ACutAtEveryWriteLeavesWholeFilesAndTheRerunFinishes) { Cuts(true, Onto::Fat); }
TEST_F(IncrementCut, ACutAtSampledWritesOntoNtfsLeavesWholeFilesAndTheRerunFinishes) {
  Cuts(false, Onto::Ntfs);
}
TEST_F(IncrementCut, ACutAtEveryWriteOntoNtfsLeavesWholeFilesAndTheRerunFinishes) {
  Cuts(true, Onto::Ntfs);
}
TEST_F(IncrementCut, ACutAtSampledWritesOfTheSectorDifferenceIsMendedByTheRerun) {
  Cuts(false, Onto::Fat, true);
}
TEST_F(IncrementCut, ACutAtEveryWriteOfTheSectorDifferenceIsMendedByTheRerun) {
  Cuts(true, Onto::Fat, true);
}

}  // namespace

}  // namespace copy_partition_test
