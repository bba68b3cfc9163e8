// SPDX-License-Identifier: GPL-2.0-or-later
// What the continuous-increment tests share: two source disks made once for
// the build (the GPT test disk and a small MBR disk with one FAT partition at
// sector 2048, the source of the runs), fresh copies of them for every
// test, the request of action 371 and its planned and applied run, and the
// readers of what a run left (the task's files, its log, the chain as
// qemu-img converts it).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_increment.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdincrement_fixture.h"
#include "testsupport/crashshim.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdcdptest {

using namespace vdbackuptest;

inline constexpr uint32_t kCdp = Code(ActCode::makeCDPIncrement);
inline constexpr char kTask[] = "Daily";
inline constexpr char kKey[] = "Part_1_0000000000000800";

// Set in the environment of a child run under the crash shim.
inline constexpr char kChildDisks[] = "VX_VDCDP_CHILD_DISKS";
inline constexpr char kChildPlace[] = "VX_VDCDP_CHILD_PLACE";
inline bool IsChildRun() { return std::getenv(kChildDisks) != nullptr; }

// The request: the partition by handle, the task in folder `place`.
inline std::vector<uint8_t> CdpRequest(const std::string& place, uint64_t part,
                                       uint32_t type = VD_CONTAINER_VMDK, const char* task = kTask,
                                       const std::vector<std::string>& masks = {}) {
  std::string list;
  for (const std::string& m : masks) list += m + '\0';
  if (!list.empty()) list += '\0';
  std::vector<uint8_t> b(sizeof(_MAKE_CDP_INCREMENT_INFO) + std::max<size_t>(list.size(), 1), 0);
  auto* r = reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data());
  le::put<uint64_t>(r->head, part);
  std::strncpy(r->taskName, task, sizeof r->taskName - 1);
  r->containerKind = type;
  r->target.kind = VDL_FILE;
  r->target.file.kind = SFI_HOST_PATH;
  std::strncpy(r->target.file.path, place.c_str(), sizeof r->target.file.path - 1);
  r->excludeListLength = static_cast<uint32_t>(list.size());
  std::memcpy(b.data() + sizeof *r, list.data(), list.size());
  return b;
}

class CdpTest : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "mcopy", "mtype", "sfdisk", "sha256sum");
    if (IsChildRun()) return;
    const Sources& sources = SourceDisks();
    ASSERT_EQ(sources.error, "");
    Shell("rm -rf " + ShellQuote(Place()) + " && mkdir -p " + ShellQuote(Place()) +
          " && cp --sparse=always " + ShellQuote(sources.gpt) + " " + ShellQuote(Src(0)) +
          " && cp --sparse=always " + ShellQuote(sources.small) + " " + ShellQuote(Src(1)));
  }

  std::string Src(uint32_t disk) const {
    return work_.path() + "/src" + std::to_string(disk) + ".img";
  }
  std::string Place() const { return work_.path() + "/place"; }
  std::string Disks() const { return Src(0) + ":" + Src(1); }
  std::string TaskFolder() const { return Place() + "/" + kTask; }
  std::string Base(uint32_t slot, const char* ext = "vmdk") const {
    char n[64];
    std::snprintf(n, sizeof n, "/B%03u/%s.%s.b%03u.%s", slot, kTask, kKey, slot, ext);
    return TaskFolder() + n;
  }
  std::string Increment(uint32_t slot, uint32_t i) const {
    char n[80];
    std::snprintf(n, sizeof n, "/B%03u/%s.%s.b%03u.i%03u.vmdk", slot, kTask, kKey, slot, i);
    return TaskFolder() + n;
  }
  // The source: the FAT partition of the small disk, as the operation
  // `step` (0: the engine itself) sees it.
  uint64_t Source(uint64_t step = 0) {
    return PartAt(Disk(1, step), vdincrementtest::kSmallFat, step);
  }
  // A new file in the source's FAT file system (the engine stopped).
  void ChangeSource(const std::string& name, size_t bytes) {
    Shell("head -c " + std::to_string(bytes) + " /dev/urandom > " +
          ShellQuote(work_.path() + "/" + name) + " && mcopy -o -i " + ShellQuote(Src(1)) + "@@" +
          std::to_string(vdincrementtest::kSmallFat * 512) + " " +
          ShellQuote(work_.path() + "/" + name) + " ::" + name);
  }

  // The run planned and applied on a freshly started engine; *planned
  // gets the planned run's answer.
  uint32_t RunTask(uint32_t type = VD_CONTAINER_VMDK, uint32_t* planned = nullptr) {
    if (Start(Disks()) != 0) return ~0u;
    const uint64_t step = OpenStep();
    auto request = CdpRequest(Place(), Source(step), type);
    uint32_t rc = stubAct(step, kCdp, request.data(), static_cast<uint32_t>(request.size()));
    if (planned) *planned = rc;
    if (rc == 0) rc = stubAct(step, kApply, nullptr, 0);
    stubDone();
    return rc;
  }
  std::string Log() const {
    return vxtest::RunShell("cat " + ShellQuote(work_.path()) + "/cdp* 2>/dev/null");
  }
  std::string Files() const {
    return vxtest::RunShell("cd " + ShellQuote(Place()) + " 2>/dev/null && find . | sort");
  }
  static std::string Digest(const std::string& path) {
    return Shell("sha256sum < " + ShellQuote(path));
  }
  // The chain ending in `top` as one raw image; the offset in bytes of its
  // first partition.
  uint64_t Convert(const std::string& top, const std::string& raw) {
    Shell("qemu-img convert -O raw " + ShellQuote(top) + " " + ShellQuote(raw));
    const std::string start = Shell("sfdisk -d " + ShellQuote(raw) +
                                    " | sed -n 's/.*start= *\\([0-9]*\\).*/\\1/p' | head -1");
    return std::stoull("0" + start) * 512;
  }
  // A file of the FAT file system at `offset` of `image`.
  static std::string FatFile(const std::string& image, uint64_t offset, const std::string& name) {
    return Shell("mtype -i " + ShellQuote(image) + "@@" + std::to_string(offset) + " ::" + name +
                 " | sha256sum");
  }
  std::string SourceFile(const std::string& name) const {
    return FatFile(Src(1), vdincrementtest::kSmallFat * 512, name);
  }
};

}  // namespace vdcdptest
