// SPDX-License-Identifier: GPL-2.0-or-later
// The disks of the partition backup and restore from end to end, as the
// host drives them: a source disk with an NTFS, a FAT32 and an unknown
// volume, an empty target disk with the same partitions, the blocks of
// the backup (274) and restore (272) actions, and the outside tools'
// judgement of a restored volume.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace backuprestore_e2e {

using blockfield::Put;
using vxscan::Sh;

inline constexpr uint32_t kRestore = Code(ActCode::restore), kCheckRestore = 273,
                          kBackup = Code(ActCode::backup),
                          kLookUp = Code(ActCode::getArchiveHandle), kPredict = 297,
                          kApply = Code(ActCode::applyStep);

// Both disks (128 MiB, GPT) have the same partitions: NTFS, FAT32 and a
// volume no driver knows (random bytes), the source disk's filled, the
// target disk's empty.
constexpr uint64_t kNtfs = 2048, kNtfsSectors = 98304;
constexpr uint64_t kFat = 100352, kFatSectors = 81920;
constexpr uint64_t kRaw = 182272, kRawSectors = 40960;
constexpr uint32_t kNoSplit = 0xFFFFFFFFu;

inline std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

inline std::string PartitionTable() {
  const std::string basic = ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n";
  const std::string linuxData = ", type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n";
  auto part = [](uint64_t start, uint64_t size, const std::string& type) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + type;
  };
  return "label: gpt\\n" + part(kNtfs, kNtfsSectors, basic) + part(kFat, kFatSectors, basic) +
         part(kRaw, kRawSectors, linuxData);
}

inline std::string MakeEmptyDisk(const std::string& image) {
  int st = 0;
  const std::string out =
      Sh("rm -f " + Q(image) + " && truncate -s 128M " + Q(image) + " && printf '" +
             PartitionTable() + "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image),
         &st);
  return st ? "sfdisk: " + out : "";
}

// The source disk and the files put on it (`dir`/files: the NTFS files,
// `dir`/tree: the FAT folder tree).
inline std::string MakeSourceDisk(const std::string& image, const std::string& dir) {
  if (std::string e = MakeEmptyDisk(image); !e.empty()) return e;
  int st = 0;
  std::string out = Sh(
      "mkdir -p " + Q(dir + "/files") + " " + Q(dir + "/tree/docs/deep") + " && cd " + Q(dir) +
          " && head -c 3145728 /dev/urandom > files/big.bin && head -c 5000 /dev/urandom >"
          " files/small.bin && echo kept > files/keep.txt && cp files/big.bin tree/ && echo one >"
          " tree/docs/one.txt && head -c 70000 /dev/urandom > tree/docs/deep/two.bin",
      &st);
  if (st) return "files: " + out;
  const std::string ntfs = dir + "/ntfs.img";
  out = Sh("truncate -s " + std::to_string(kNtfsSectors * 512) + " " + Q(ntfs) +
               " && (mkntfs -F -Q -q -s 512 -c 4096 -L SRC -p " + std::to_string(kNtfs) +
               " -H 255 -S 63 " + Q(ntfs) + ") >/dev/null 2>&1 && cd " + Q(dir + "/files") +
               " && for f in big.bin small.bin keep.txt; do ntfscp -q " + Q(ntfs) +
               " $f /$f || exit 1; done && dd if=" + Q(ntfs) + " of=" + Q(image) +
               " bs=1M oflag=seek_bytes seek=" + std::to_string(kNtfs * 512) +
               " conv=notrunc status=none && rm " + Q(ntfs),
           &st);
  if (st) return "ntfs: " + out;
  const std::string fat = Q(image + "@@" + std::to_string(kFat * 512));
  out = Sh("(mkfs.fat -F 32 -s 1 -n SRCFAT --offset " + std::to_string(kFat) + " " + Q(image) +
               " " + std::to_string(kFatSectors / 2) + ") >/dev/null 2>&1 && mcopy -s -i " + fat +
               " " + Q(dir + "/tree") + "/* ::/",
           &st);
  if (st) return "fat: " + out;
  out = Sh("head -c " + std::to_string(kRawSectors * 512) + " /dev/urandom | dd of=" + Q(image) +
               " bs=1M oflag=seek_bytes seek=" + std::to_string(kRaw * 512) +
               " conv=notrunc status=none",
           &st);
  return st ? "raw: " + out : "";
}

inline std::vector<uint8_t> BackupBlock(const std::string& path, uint64_t source,
                                        uint32_t flags = 0, uint32_t split = kNoSplit,
                                        uint64_t base = 0) {
  std::vector<uint8_t> b(sizeof(_BACKUP_INFO) + path.size() + 1, 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
  info->length = static_cast<uint32_t>(b.size());
  info->sourceHandle = source;
  info->flags = flags;
  info->splitSize = split;
  info->baseHandle = base;
  std::memcpy(b.data() + sizeof(_BACKUP_INFO), path.c_str(), path.size() + 1);
  return b;
}

inline std::vector<uint8_t> RestoreBlock(uint64_t archive, uint64_t target) {
  std::vector<uint8_t> b(sizeof(_RESTORE_INFO) + 1, 0);
  Put<uint32_t>(b.data(), 0, static_cast<uint32_t>(b.size()));
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, archiveHandle), archive);
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, targetHandle), target);
  return b;
}

inline uint32_t Act(uint64_t man, uint32_t code, std::vector<uint8_t>& block) {
  return stubAct(man, code, block.data(), static_cast<uint32_t>(block.size()));
}

inline uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

class BackupRestoreE2e : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfscat", "ntfsfix", "ntfsinfo", "mcopy", "fsck.fat", "cmp",
                  "sha256sum", "sgdisk");
    static std::unique_ptr<vxtest::TempDir> cache;
    static std::string made;
    if (!cache) {
      cache = std::make_unique<vxtest::TempDir>();
      made = MakeSourceDisk(cache->file("source.img"), cache->path());
      if (made.empty()) made = MakeEmptyDisk(cache->file("target.img"));
    }
    ASSERT_EQ(made, "");
    files_ = cache->path();
    source_ = work_.file("source.img");
    target_ = work_.file("target.img");
    Sh("cp --sparse=always " + Q(cache->file("source.img")) + " " + Q(source_) +
       " && cp --sparse=always " + Q(cache->file("target.img")) + " " + Q(target_));
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
    StartBoth();
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    EngineTest::TearDown();
  }

  void StartBoth() { ASSERT_EQ(Start(source_ + ":" + target_), 0u); }
  void Stop() {
    CBaseObj::m_writeEnable = 0;
    ASSERT_EQ(stubDone(), 0u);
  }

  // 274 for the partition of the source disk at `start`, done at once.
  uint32_t Backup(uint64_t start, const std::string& path, uint32_t flags = 0,
                  uint32_t split = kNoSplit, uint64_t base = 0) {
    CBaseObj::m_writeEnable = 1;
    std::vector<uint8_t> b = BackupBlock(path, PartAt(Disk(0), start), flags, split, base);
    const uint32_t rc = Act(0, kBackup, b);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }
  // The archive's handle as 278 lists it.
  uint64_t Listed(const std::string& path) {
    std::vector<uint8_t> look = vxarclist::LookUp("", path);
    EXPECT_EQ(Act(0, kLookUp, look), 0u) << path;
    return vxarclist::HandleIn(look);
  }
  // 272 of the archive onto the target disk's partition at `start`.
  uint32_t Restore(const std::string& path, uint64_t start) {
    const uint64_t archive = Listed(path);
    CBaseObj::m_writeEnable = 1;
    std::vector<uint8_t> b = RestoreBlock(archive, PartAt(Disk(1), start));
    const uint32_t rc = Act(0, kRestore, b);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  // 272 recorded in a step onto the target disk's partition at `start`;
  // the step applied when the recording answered 0.
  uint32_t RecordAndApply(const std::string& path, uint64_t start, uint32_t* recorded) {
    const uint64_t archive = Listed(path);
    const uint64_t step = OpenStep();
    EXPECT_NE(step, 0u);
    std::vector<uint8_t> b = RestoreBlock(archive, PartAt(Disk(1, step), start, step));
    *recorded = Act(step, kRestore, b);
    if (*recorded != 0) return *recorded;
    return stubAct(step, kApply, nullptr, 0);
  }

  std::string Window(const std::string& image, uint64_t start, uint64_t sectors,
                     const std::string& name) {
    std::string out = work_.file(name);
    Sh("dd if=" + Q(image) + " of=" + Q(out) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
       std::to_string(start * 512) + " count=" + std::to_string(sectors * 512) + " status=none");
    return out;
  }
  static std::string Digest(const std::string& path) {
    return vxscan::Trim(Sh("sha256sum < " + Q(path)));
  }

  // The restored NTFS volume: clean for ntfsfix and ntfsinfo, its files
  // those of `files`.
  void ExpectNtfs(const std::string& volume, const std::string& files) {
    int st = 0;
    std::string out = Sh("ntfsfix -n " + Q(volume), &st);
    EXPECT_EQ(st, 0) << out;
    out = Sh("ntfsinfo -m " + Q(volume), &st);
    EXPECT_EQ(st, 0) << out;
    for (const char* f : {"big.bin", "small.bin", "keep.txt"}) {
      out = Sh("ntfscat " + Q(volume) + " /" + f + " | cmp - " + Q(files + "/" + f), &st);
      EXPECT_EQ(st, 0) << f << ": " << out;
    }
  }
  // The restored FAT volume: clean for fsck.fat, its tree the source's
  // (copied out into the folder `out`).
  void ExpectFat(const std::string& volume, const std::string& out) {
    const std::string to = work_.file(out);
    int st = 0;
    std::string said = Sh("fsck.fat -n " + Q(volume), &st);
    EXPECT_EQ(st, 0) << said;
    said = Sh("mkdir -p " + Q(to) + " && mcopy -s -n -i " + Q(volume) + " ::/* " + Q(to) +
                  " && diff -r " + Q(files_ + "/tree") + " " + Q(to),
              &st);
    EXPECT_EQ(st, 0) << said;
  }
  // The unknown volume's window on both disks, byte for byte.
  void ExpectSameRawWindows() {
    int st = 0;
    const std::string out = Sh("cmp " + Q(Window(source_, kRaw, kRawSectors, "raw.src")) + " " +
                                   Q(Window(target_, kRaw, kRawSectors, "raw.dst")),
                               &st);
    EXPECT_EQ(st, 0) << out;
  }
  void ExpectSgdiskClean(const std::string& image) {
    const std::string out = Sh("sgdisk -v " + Q(image));
    EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
  }

  std::string files_, source_, target_;
};

}  // namespace backuprestore_e2e
