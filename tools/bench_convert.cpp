// SPDX-License-Identifier: GPL-2.0-or-later
// One conversion of a virtual drive into a new container (363) through the
// engine's front door, as a host runs it: the engine started without
// disks, the action recorded in a step and the step applied.
// tools/bench_image_write.sh times it next to qemu-img convert. Usage:
//   vantryx-bench-convert WORK SOURCE TARGET TYPE
// WORK holds the engine's working folder and logs; TYPE is flat, vhd,
// vhdx, vmdk or vdi. Prints one line for scripts:
// "result=0x0 action_seconds=S maxrss_kib=K".
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Every question is answered yes: the run is unattended and its files are
// the benchmark's own.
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
  // The conversion needs no disk of the machine, and must not open one.
  if (const uint32_t rc = stubInit(STUBINIT_NO_DISKS, &params); rc != 0) return rc;
  auto* callback = &AnswerYes;
  return Act(0, ActCode::setCritAns, reinterpret_cast<void*>(callback), sizeof(void*));
}

struct TypeName {
  const char* name;
  uint32_t container;
};
constexpr TypeName kTypes[] = {{"flat", VD_CONTAINER_FLAT},
                               {"vhd", VD_CONTAINER_VHD},
                               {"vhdx", VD_CONTAINER_VHDX},
                               {"vmdk", VD_CONTAINER_VMDK},
                               {"vdi", VD_CONTAINER_VDI}};

uint32_t ContainerOf(const char* name) {
  for (const TypeName& t : kTypes)
    if (std::strcmp(t.name, name) == 0) return t.container;
  return VD_CONTAINER_UNKNOWN;
}

void FileLocator(_VIRTUAL_DRIVE_LOCATOR* locator, const char* path) {
  locator->kind = VDL_FILE;
  locator->file.kind = SFI_HOST_PATH;
  std::snprintf(locator->file.path, sizeof locator->file.path, "%s", path);
}

uint32_t RunInStep(const char* source, const char* target, uint32_t container) {
  _STEP_HANDLE step{};
  if (const uint32_t rc = Act(0, ActCode::openStep, &step, sizeof step); rc != 0) return rc;
  std::vector<uint8_t> block(sizeof(_VIRTUAL_DRIVE_CONVERT_INFO) + 1, 0);
  auto* info = reinterpret_cast<_VIRTUAL_DRIVE_CONVERT_INFO*>(block.data());
  FileLocator(&info->source, source);
  FileLocator(&info->targetLocator, target);
  info->target.containerType = container;
  if (const uint32_t rc = Act(step.handle, ActCode::convertVirtualDrive, block.data(),
                              static_cast<uint32_t>(block.size())))
    return rc;
  return Act(step.handle, ActCode::applyStep, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t container = argc == 5 ? ContainerOf(argv[4]) : VD_CONTAINER_UNKNOWN;
  if (container == VD_CONTAINER_UNKNOWN) {
    std::fprintf(stderr, "usage: %s WORK SOURCE TARGET flat|vhd|vhdx|vmdk|vdi\n", argv[0]);
    return 2;
  }
  std::string work = argv[1];
  if (work.back() != '/') work += '/';
  uint32_t rc = StartEngine(work);
  const auto t0 = std::chrono::steady_clock::now();
  if (rc == 0) rc = RunInStep(argv[2], argv[3], container);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stubDone();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("result=0x%x action_seconds=%.3f maxrss_kib=%ld\n", rc, seconds, usage.ru_maxrss);
  return rc == 0 ? 0 : 1;
}
