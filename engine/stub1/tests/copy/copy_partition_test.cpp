// SPDX-License-Identifier: GPL-2.0-or-later
// Copying the demo disk's three volumes (FAT32, HFS+, NTFS) into free space
// of a second disk through the partition-copy action, judged from outside:
// the target's table (sgdisk), each copy's checker, the files read back,
// the NTFS copy's boot sectors naming its new place (xxd);
// a copy onto an existing partition without permission; a dry run that
// leaves every image as it was; a copy that leaves files out and writes
// an index of what it copied; and a copy cut off at its writes, with and
// without an exclusion list, after which the target's table is the old one
// or holds the whole copy less the files left out.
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
#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/tests/copy/copydisk_testing.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "mirel/errorcodes.h"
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
      // On FAT a cut between a folder entry's removal and the freeing of
      // its clusters leaves them owned by no entry: space only, which
      // fsck.fat reclaims.
      if (ntfs) {
        std::string found;
        EXPECT_EQ(vxtest::NtfsFindings(volume, &found), 0u) << found;
      } else if (Clean(volume, false) != 0) {
        const std::string fsck = Sh("fsck.fat -n '" + volume + "' 2>&1");
        std::string unexpected;
        EXPECT_TRUE(vxtest::OnlyLeakedClusters(fsck, &unexpected)) << unexpected << "\n" << fsck;
      }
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

}  // namespace

}  // namespace copy_partition_test
