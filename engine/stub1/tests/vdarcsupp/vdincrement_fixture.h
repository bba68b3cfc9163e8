// SPDX-License-Identifier: GPL-2.0-or-later
// What the increment tests share: a base archive of two disks (the MBR
// test disk and a small FAT disk) made once for the build by action 833
// into VMDK containers, kept pristine beside the place the tests use, and
// the source disks changed after the backup (a new file in the FAT
// partition of the first disk). Every test starts from the pristine
// archive in its place; the archive's own records name the folder it was
// made in, as those of an archive moved since.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "testsupport/crashshim.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdincrementtest {

using namespace vdbackuptest;

inline constexpr uint32_t kIncrement = Code(ActCode::backupIncToVirtual),
                          kTree = Code(ActCode::getVirtualDrivesArchiveTree);
inline constexpr uint32_t kWholeDisk = 0xFFFFFFFFu;
inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct Item {
  uint32_t disk;
  uint32_t part;
};

// The request of action 834 over the archive whose index is `index`.
inline std::vector<uint8_t> IncrementRequest(const std::string& index,
                                             const std::vector<Item>& items,
                                             uint8_t diff = VD_DIFF_VOLUME,
                                             const char* label = "") {
  std::vector<uint8_t> b(sizeof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO) +
                             items.size() * sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM),
                         0);
  auto* selector = reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(b.data());
  selector->file.kind = SFI_HOST_PATH;
  std::strncpy(selector->file.path, index.c_str(), sizeof selector->file.path - 1);
  auto* r = reinterpret_cast<_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO*>(b.data());
  r->base.diff = diff;
  std::strncpy(r->base.name, label, sizeof r->base.name - 1);
  r->itemCount = static_cast<uint32_t>(items.size());
  auto* out = reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_ITEM*>(r + 1);
  for (size_t i = 0; i < items.size(); ++i) {
    out[i].diskNumber = items[i].disk;
    out[i].partNumber = items[i].part;
  }
  return b;
}

// Set in the environment of a child run that a test starts under the
// crash shim: the child works on its parent's files and makes none.
inline constexpr char kChildDisks[] = "VX_VDINC_CHILD_DISKS";
inline constexpr char kChildIndex[] = "VX_VDINC_CHILD_INDEX";
inline bool IsChildRun() { return std::getenv(kChildDisks) != nullptr; }

class IncrementTest : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "python3", "cmp", "mcopy", "mtype");
    if (IsChildRun()) return;
    if (dir_.empty()) {
      ASSERT_NO_FATAL_FAILURE(UseBase());
    }
    Fresh();
  }

  // This process's copy of the base, made once for the build.
  void UseBase() {
    const vxtest::CachedFolder& base = vxtest::CachedFixture(
        {"vdincrement-base", "", {}}, [this](const std::string& dir) { return MakeBase(dir); });
    ASSERT_EQ(base.error, "");
    dir_ = base.path;
  }

  static std::string P(const std::string& name) { return dir_ + "/" + name; }
  static std::string Folder() { return P("arcs"); }
  static std::string BaseIndex() { return Folder() + "/Base/Base.qfi"; }
  static std::string BaseContainer(uint32_t disk) {
    return Folder() + "/Base/hdd-" + std::to_string(disk) + ".vmdk";
  }
  static std::string IncFolder() { return Folder() + "/Base/inc_1_0_1"; }
  static std::string IncIndex() { return IncFolder() + "/inc_1.qfi"; }
  static std::string IncContainer(uint32_t disk) {
    return IncFolder() + "/hdd-" + std::to_string(disk) + "-000001.vmdk";
  }
  static std::string Disks() { return P("src0.img") + ":" + P("src1.img"); }

  // Into `dir`: the sources (mbr.img, small.img, files), the base archive
  // of both disks as they were (pristine), then the first disk changed
  // (changed0.img, with files/NEW.BIN); "" when made.
  std::string MakeBase(const std::string& dir) {
    const Sources& sources = SourceDisks();
    if (!sources.error.empty()) return sources.error;
    const auto in = [&dir](const char* name) { return ShellQuote(dir + "/" + name); };
    std::string error =
        Made("cp -a " + ShellQuote(sources.files) + " " + in("files") + " && cp --sparse=always " +
             ShellQuote(sources.mbr) + " " + in("mbr.img") + " && cp --sparse=always " +
             ShellQuote(sources.small) + " " + in("small.img") + " && mkdir " + in("arcs") +
             " && cp --sparse=always " + in("mbr.img") + " " + in("src0.img") +
             " && cp --sparse=always " + in("small.img") + " " + in("src1.img"));
    if (!error.empty()) return error;
    if (Start(dir + "/src0.img:" + dir + "/src1.img") != 0) return "the engine did not start";
    auto request = Request(dir + "/arcs", "Base", VD_CONTAINER_VMDK, {Disk(0), Disk(1)});
    const uint64_t step = OpenStep();
    uint32_t rc = stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size()));
    if (rc == 0) rc = stubAct(step, kApply, nullptr, 0);
    stubDone();
    if (rc != 0) return "the base backup failed: " + std::to_string(rc);
    return Made("mv " + in("arcs") + " " + in("pristine") + " && rm " + in("src0.img") + " " +
                in("src1.img") + " && head -c 200000 /dev/urandom > " + in("files/NEW.BIN") +
                " && cp --sparse=always " + in("mbr.img") + " " + in("changed0.img") +
                " && mcopy -i " + in("changed0.img") + "@@" + std::to_string(kMbrFat * 512) + " " +
                in("files/NEW.BIN") + " ::NEW.BIN");
  }
  // The pristine archive and the changed sources at their places.
  static void Fresh() {
    Shell("rm -rf " + ShellQuote(Folder()) + " && cp -a " + ShellQuote(P("pristine")) + " " +
          ShellQuote(Folder()) + " && cp --sparse=always " + ShellQuote(P("changed0.img")) + " " +
          ShellQuote(P("src0.img")) + " && cp --sparse=always " + ShellQuote(P("small.img")) + " " +
          ShellQuote(P("src1.img")));
  }
  static std::string Digest(const std::string& path) {
    return Shell("sha256sum < " + ShellQuote(path));
  }
  // The base's files as the tests compare them before and after.
  static std::string BaseDigest() { return Digest(BaseContainer(0)) + Digest(BaseContainer(1)); }
  // The child run: the increment of the first disk's FAT partition,
  // planned and applied, unless the crash shim ends the program first.
  void ChildRun() {
    if (!IsChildRun()) GTEST_SKIP() << "only a test under the crash shim runs it";
    ASSERT_EQ(Start(std::getenv(kChildDisks)), 0u);
    auto request = IncrementRequest(std::getenv(kChildIndex), {{0, 0}});
    const uint64_t step = OpenStep();
    ASSERT_EQ(stubAct(step, kIncrement, request.data(), static_cast<uint32_t>(request.size())), 0u);
    result_ = stubAct(step, kApply, nullptr, 0);
  }
  // The same test program run again as the child `filter`, the crash shim
  // acting on `file` in `mode` at write `at`; the status of std::system.
  int RunChild(const std::string& filter, const std::string& file, const std::string& mode,
               uint64_t at, const std::string& report = "/dev/null") {
    char exe[4096] = {};
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return -1;
    const std::string command =
        std::string(kChildDisks) + "=" + ShellQuote(Disks()) + " " + kChildIndex + "=" +
        ShellQuote(BaseIndex()) + " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(file) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) + " VX_CRASH_REPORT=" + ShellQuote(report) + " " +
        ShellQuote(exe) + " --gtest_filter=" + filter + " >/dev/null 2>&1";
    return std::system(command.c_str());
  }

  // The planned step, then its apply.
  uint32_t PlanAndApply(std::vector<uint8_t>& request, uint32_t* planned = nullptr) {
    const uint64_t step = OpenStep();
    const uint32_t rc =
        stubAct(step, kIncrement, request.data(), static_cast<uint32_t>(request.size()));
    if (planned) *planned = rc;
    if (rc != 0) return rc;
    return stubAct(step, kApply, nullptr, 0);
  }

  uint32_t result_ = 0;
  inline static std::string dir_;  // this process's copy of the base; "" in a child run
};

}  // namespace vdincrementtest
