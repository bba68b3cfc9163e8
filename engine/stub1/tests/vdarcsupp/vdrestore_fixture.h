// SPDX-License-Identifier: GPL-2.0-or-later
// What the restore tests share: a real archive of the backup fixture's
// MBR disk (a FAT and an NTFS partition with files) made once for the build
// by action 833 into a VMDK container, the restore request over it, and
// the outside judges of a restored disk.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/api/restartquestion.h"
#include "engine/stub1/services/hostcallbacks.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackupmaker_fixture.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"

namespace vdrestoretest {

using namespace vdbackuptest;

inline constexpr uint32_t kRestore = Code(ActCode::restoreFromVirtual),
                          kChangedDisks = Code(ActCode::restoreFromVirtualGetChangedDisksNumber),
                          kChangedParts = Code(ActCode::restoreFromVirtualGetChangedPartsNumber);
inline constexpr uint32_t kWholeDisk = 0xFFFFFFFFu;
inline constexpr uint32_t kMbrDisk = 0;  // the archive disk index
// The partition indexes of the MBR disk in the archive.
inline constexpr uint32_t kMbrFatIndex = 0, kMbrNtfsIndex = 1;

struct Item {
  Item(uint32_t d, uint32_t p = kWholeDisk, uint8_t f = 0) : disk(d), part(p), flags(f) {}
  uint32_t disk;
  uint32_t part;
  uint8_t flags;  // VD_ITEM_*
};

struct Target {
  Target(uint64_t h, std::string f = {}) : handle(h), folder(std::move(f)) {}
  uint64_t handle;
  std::string folder;
};

// The request of 835, 850 and 851: the archive by its index file, the
// items, the targets and room for `capacity` changed partitions.
inline std::vector<uint8_t> RestoreRequest(const std::string& index, uint8_t mode,
                                           const std::vector<Item>& items,
                                           const std::vector<Target>& targets,
                                           uint32_t capacity = 0) {
  const size_t head = sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO);
  const size_t itemBytes = std::max<size_t>(items.size(), 1) * sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
  const size_t targetBytes = targets.size() * sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET);
  std::vector<uint8_t> b(head + itemBytes + targetBytes + size_t{capacity} * 8, 0);
  auto* r = reinterpret_cast<_RESTORE_FROM_VIRTUAL_DRIVES_INFO*>(b.data());
  r->archive.kind = SFI_HOST_PATH;
  std::strncpy(r->archive.path, index.c_str(), sizeof r->archive.path - 1);
  r->raw = VD_RAW_PROCESS;
  r->mode = mode;
  r->targetCount = static_cast<uint32_t>(targets.size());
  r->itemCount = static_cast<uint32_t>(items.size());
  le::put<uint32_t>(b.data() + 2122, capacity);
  auto* item = reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_ITEM*>(b.data() + head);
  for (size_t i = 0; i < items.size(); ++i) {
    item[i].diskNumber = items[i].disk;
    item[i].partNumber = items[i].part;
    item[i].flags = items[i].flags;
  }
  auto* target =
      reinterpret_cast<_RESTORE_FROM_VIRTUAL_DRIVES_TARGET*>(b.data() + head + itemBytes);
  for (size_t i = 0; i < targets.size(); ++i) {
    target[i].handle = targets[i].handle;
    std::strncpy(target[i].folder, targets[i].folder.c_str(), sizeof target[i].folder - 1);
  }
  return b;
}

// A disk of 64 MiB with a table of its own, on which one partition of the
// archive is restored: the target partition at kPartTargetStart holds a
// FAT volume of its own and lies between two partitions of random bytes.
inline constexpr uint64_t kPartBeforeStart = 2048, kPartBeforeSize = 4096, kPartTargetStart = 6144,
                          kPartAfterStart = 94208, kPartAfterSize = 32768;

inline void MakePartTarget(const std::string& image, uint64_t targetSize, bool gpt) {
  const std::string q = ShellQuote(image);
  Shell("rm -f " + q + " && truncate -s 64M " + q);
  const auto range = [](uint64_t start, uint64_t size) {
    return std::to_string(start) + ":" + std::to_string(start + size - 1);
  };
  if (gpt)
    Shell("sgdisk -a 8 -n 1:" + range(kPartBeforeStart, kPartBeforeSize) +
          " -t 1:8300 -n 2:" + range(kPartTargetStart, targetSize) + " -t 2:0700 -n 3:" +
          range(kPartAfterStart, kPartAfterSize) + " -t 3:8300 " + q + " >/dev/null");
  else
    Shell("printf 'label: dos\\nlabel-id: 0x5eed1234\\nstart=" + std::to_string(kPartBeforeStart) +
          ", size=" + std::to_string(kPartBeforeSize) + ", type=83\\nstart=" +
          std::to_string(kPartTargetStart) + ", size=" + std::to_string(targetSize) +
          ", type=c\\nstart=" + std::to_string(kPartAfterStart) +
          ", size=" + std::to_string(kPartAfterSize) +
          ", type=83\\n' | sfdisk -q --no-reread --no-tell-kernel " + q);
  for (const auto& [start, size] :
       {std::pair{kPartBeforeStart, kPartBeforeSize}, std::pair{kPartAfterStart, kPartAfterSize}})
    Shell("head -c " + std::to_string(size * 512) + " /dev/urandom | dd of=" + q +
          " bs=512 seek=" + std::to_string(start) + " conv=notrunc status=none");
  Shell(PutFat(image, "", kPartTargetStart, targetSize, "OLD", false));
}

// The archive the tests restore from, and the sources it was made of.
struct Archive {
  std::string dir, files, mbr, index, error;
};

class RestoreTest : public BackupMakingTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "ntfscp", "ntfscat", "ntfsfix", "mcopy", "fsck.fat", "cmp", "diff");
  }

  // Made by the engine itself once for the build, copied at the first call
  // of the program.
  const Archive& Archived() {
    static Archive made;
    if (!made.dir.empty() || !made.error.empty()) return made;
    const Sources& sources = SourceDisks();
    const vxtest::CachedFolder& folder =
        CachedBackups("vdrestore-full", {"mbr.img"}, {{"Full", VD_CONTAINER_VMDK, 1}});
    made.error = sources.error.empty() ? folder.error : sources.error;
    if (!made.error.empty()) return made;
    made.dir = folder.path;
    made.files = sources.files;
    made.mbr = sources.mbr;
    made.index = made.dir + "/arcs/Full/Full.qfi";
    return made;
  }

  std::string F(const std::string& name) const { return work_.path() + "/" + name; }

  // A blank image of `bytes`.
  std::string Blank(const std::string& name, uint64_t bytes) {
    std::string image = F(name);
    Shell("rm -f " + ShellQuote(image) + " && truncate -s " + std::to_string(bytes) + " " +
          ShellQuote(image));
    return image;
  }
  // A copy of a source image in the test's folder.
  std::string CopyOf(const std::string& source, const std::string& name) {
    std::string image = F(name);
    Shell("cp --sparse=always " + ShellQuote(source) + " " + ShellQuote(image));
    return image;
  }

  // The planned step, then its apply; `planned` gets the first answer.
  uint32_t PlanAndApply(std::vector<uint8_t>& request, uint32_t* planned = nullptr) {
    const uint64_t step = OpenStep();
    const uint32_t rc =
        stubAct(step, kRestore, request.data(), static_cast<uint32_t>(request.size()));
    if (planned) *planned = rc;
    if (rc != 0) return rc;
    return stubAct(step, kApply, nullptr, 0);
  }

  // One archive partition restored onto what holds `sector` of disk 0 as
  // a host asks it: with the handles of the step it plans in, planned and
  // then applied; `planned` gets the first answer.
  uint32_t RestorePartOnto(const std::string& index, uint32_t item, uint64_t sector,
                           uint32_t* planned = nullptr) {
    const uint64_t step = OpenStep();
    const uint64_t target = BlockAt(Disk(0, step), sector, step);
    auto request = RestoreRequest(index, VD_RESTORE_PARTITION, {{kMbrDisk, item}}, {{target}});
    const uint32_t rc =
        stubAct(step, kRestore, request.data(), static_cast<uint32_t>(request.size()));
    if (planned) *planned = rc;
    if (rc != 0) return rc;
    return stubAct(step, kApply, nullptr, 0);
  }

  // The table as sfdisk reads it: start, size and type of each entry.
  static std::vector<std::string> Layout(const std::string& image) {
    std::vector<std::string> rows;
    for (const auto& p : vxscan::SfdiskDump(image))
      rows.push_back(std::to_string(p.start) + "+" + std::to_string(p.size) + " " + p.type);
    return rows;
  }
  // Start and size of each entry (the type byte a restore may choose anew).
  static std::vector<std::string> Places(const std::string& image) {
    std::vector<std::string> rows;
    for (const auto& p : vxscan::SfdiskDump(image))
      rows.push_back(std::to_string(p.start) + "+" + std::to_string(p.size));
    return rows;
  }
  // Whether `sectors` sectors at `start` are the same in both images.
  static bool SameRange(const std::string& a, const std::string& b, uint64_t start,
                        uint64_t sectors) {
    const std::string at = std::to_string(start * 512);
    return vxtest::RunCommand("cmp -s -n " + std::to_string(sectors * 512) + " --ignore-initial=" +
                              at + ":" + at + " " + ShellQuote(a) + " " + ShellQuote(b)) == 0;
  }
  // A partition's bytes as a file of their own.
  std::string Extract(const std::string& image, uint64_t start, uint64_t sectors,
                      const std::string& name) {
    std::string out = F(name);
    Shell("dd if=" + ShellQuote(image) + " of=" + ShellQuote(out) + " bs=512 skip=" +
          std::to_string(start) + " count=" + std::to_string(sectors) + " status=none");
    return out;
  }
  // The exit status of the file system's own checker on a partition.
  int FsckFat(const std::string& image, uint64_t start, uint64_t sectors) {
    return vxtest::RunCommand("fsck.fat -n " +
                              ShellQuote(Extract(image, start, sectors, "fat.part")));
  }
  int NtfsFix(const std::string& image, uint64_t start, uint64_t sectors) {
    return vxtest::RunCommand("ntfsfix -n " +
                              ShellQuote(Extract(image, start, sectors, "ntfs.part")));
  }
  // The files of a FAT volume, copied out by mtools into a new folder.
  std::string FatFiles(const std::string& image, uint64_t start, const std::string& name) {
    std::string out = F(name);
    Shell("rm -rf " + ShellQuote(out) + " && mkdir -p " + ShellQuote(out) + " && mcopy -s -n -i " +
          ShellQuote(image) + "@@" + std::to_string(start * 512) + " '::*' " + ShellQuote(out));
    return out;
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }
};

// The restart question (4) of a start, answered "go on": how often it was
// asked and the kind of the last record it named.
struct RestartAsked {
  int count = 0;
  uint32_t kind = 0xFFFFFFFFu;
};
inline RestartAsked& LastRestartAsked() {
  static RestartAsked asked;
  return asked;
}
// Runs start (the engine's start over the test's disks) with a host that
// answers question 4, ends the engine, and answers how often it was asked.
template <class StartFn>
int StartAnsweringRestart(StartFn start) {
  LastRestartAsked() = RestartAsked{};
  ExternCritAns = [](uint32_t code, void* block) -> int32_t {
    if (code != RESTART_QUESTION) return 0;
    ++LastRestartAsked().count;
    LastRestartAsked().kind = static_cast<const _RESTART_QUESTION*>(block)->kind;
    return 1;
  };
  EXPECT_EQ(start(), 0u);
  stubDone();
  ExternCritAns = nullptr;
  return LastRestartAsked().count;
}

}  // namespace vdrestoretest
