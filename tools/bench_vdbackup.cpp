// SPDX-License-Identifier: GPL-2.0-or-later
// One backup of the first disk into a new container archive (833)
// through the engine's front door, as a host runs it: the engine started
// on the disks named in VANTRYX_DISKS, the action recorded in a step and
// the step applied. tools/bench_vdbackup.sh times it next to qemu-img
// convert. Usage:
//   vantryx-bench-vdbackup WORK FOLDER NAME [vmdk|vhd|vhdx]
// WORK holds the engine's working folder and logs; the archive becomes
// FOLDER/NAME, in VMDK containers unless another format is named. Prints
// one line for scripts:
// "result=0x0 action_seconds=S maxrss_kib=K".
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_manager.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/api/stubinitparams.h"
#include "engine/stub1/manager/stubentry.h"
#include "mirel/errorcodes.h"

namespace {

uint32_t Act(uint64_t man, ActCode code, void* block, uint32_t length) {
  return stubAct(man, Code(code), block, length);
}

// Every question is answered yes: the run is unattended and its disks are
// the benchmark's own images.
int32_t AnswerYes(uint32_t /*question*/, void* /*parameter*/) { return 1; }

uint32_t StartEngine(const std::string& work) {
  const std::string logs = work + "logs/";
  mkdir(work.c_str(), 0700);
  mkdir(logs.c_str(), 0700);
  std::string folder = work;
  Act(0, ActCode::setCurrentDirectory, folder.data(), static_cast<uint32_t>(folder.size() + 1));
  static STUB_INIT_PARAMS params{};
  params.logNameSuffix = "";
  std::snprintf(params.logsDirectory, sizeof params.logsDirectory, "%s", logs.c_str());
  if (const uint32_t rc = stubInit(0, &params); rc != 0) return rc;
  auto* callback = &AnswerYes;
  return Act(0, ActCode::setCritAns, reinterpret_cast<void*>(callback), sizeof(void*));
}

// The container kinds a backup writes that qemu-img writes too.
bool ContainerKind(const std::string& format, uint32_t* kind) {
  const struct {
    const char* name;
    uint32_t kind;
  } kinds[] = {{"vmdk", VD_CONTAINER_VMDK}, {"vhd", VD_CONTAINER_VHD}, {"vhdx", VD_CONTAINER_VHDX}};
  for (const auto& k : kinds) {
    if (format != k.name) continue;
    *kind = k.kind;
    return true;
  }
  return false;
}

// The whole first disk into FOLDER/NAME, used data only.
std::vector<uint8_t> BackupBlock(uint64_t disk, const std::string& folder, const std::string& name,
                                 uint32_t kind) {
  std::vector<uint8_t> bytes(
      sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO) + sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM), 0);
  auto* r = reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(bytes.data());
  r->target.flags = VD_RAW_PROCESS;
  r->target.folder.kind = SFI_HOST_PATH;
  std::snprintf(r->target.folder.path, sizeof r->target.folder.path, "%s", folder.c_str());
  std::snprintf(r->target.name, sizeof r->target.name, "%s", name.c_str());
  r->target.containerKind = kind;
  r->target.maxFileSize = kVdNone64;
  r->itemCount = 1;
  reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_ITEM*>(r + 1)->handle = disk;
  return bytes;
}

uint32_t RunInStep(const std::string& folder, const std::string& name, uint32_t kind) {
  _STEP_HANDLE step{};
  if (const uint32_t rc = Act(0, ActCode::openStep, &step, sizeof step); rc != 0) return rc;
  PCHandle__ computer{};
  if (const uint32_t rc = Act(step.handle, ActCode::buildPcHandle, &computer, sizeof computer))
    return rc;
  if (computer.diskCount == 0) return JRV_E_BAD_PARAMETER;
  std::vector<uint8_t> block = BackupBlock(computer.disks[0], folder, name, kind);
  if (const uint32_t rc = Act(step.handle, ActCode::backupToVirtual, block.data(),
                              static_cast<uint32_t>(block.size())))
    return rc;
  return Act(step.handle, ActCode::applyStep, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t kind = VD_CONTAINER_VMDK;
  if ((argc != 4 && argc != 5) || (argc == 5 && !ContainerKind(argv[4], &kind))) {
    std::fprintf(stderr, "usage: %s WORK FOLDER NAME [vmdk|vhd|vhdx]\n", argv[0]);
    return 2;
  }
  std::string work = argv[1];
  if (work.back() != '/') work += '/';
  uint32_t rc = StartEngine(work);
  const auto t0 = std::chrono::steady_clock::now();
  if (rc == 0) rc = RunInStep(argv[2], argv[3], kind);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stubDone();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("result=0x%x action_seconds=%.3f maxrss_kib=%ld\n", rc, seconds, usage.ru_maxrss);
  return rc == 0 ? 0 : 1;
}
