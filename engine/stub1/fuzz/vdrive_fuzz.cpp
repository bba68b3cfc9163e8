// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of a virtual drive opened by its locator, as the virtual
// drive actions open one. The input's first byte chooses:
//   - below 0x80: a container file, the rest of the input, named with the
//     extension of the byte's low three bits (an image of any format the
//     image library reads, an archive set, or a link file that ties a
//     difference image to one). It is opened read-only from the run's
//     folder with its whole chain, and the drive answers its description,
//     locator, size, parents, allocation runs, first and last sectors and
//     its check;
//   - 0x80 and above: a locator record of any kind (a host file, a disk
//     of a virtual-machine host, a remote agent's disk) from the rest of
//     the input, opened the same way, and its reference text opened as a
//     plug-in file.
// What must hold: no crash, no read outside a buffer, no leak, the drive's
// texts ended, nothing written, and no file opened outside the run's
// folder (a parent, an archive set and a template are the file's words:
// here they find nothing, as they would on a machine without them).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_services.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwioctl.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "engine/stub1/fuzz/diskmodel_fuzz.h"
#include "engine/stub1/fuzz/openguard_fuzz.h"
#include "engine/stub1/rwb/rwbplg.h"
#include "engine/stub1/rwb/rwbxfile.h"
#include "engine/stub1/vdrive/drivebylocator.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "polder/cnafile.h"

namespace {

constexpr uint8_t kLocatorMode = 0x80;
constexpr uint32_t kSectorsRead = 8;
constexpr int kAllocationRuns = 16;
constexpr uint32_t kMaxParents = 8;
const char* const kExtensions[8] = {".vhd", ".vmdk", ".vhdx", ".vdi",
                                    ".hdd", ".qbf",  ".ref",  ".img"};

std::string g_folder;

void MustEnd(const char* text, size_t room) {
  if (std::memchr(text, 0, room) == nullptr) std::abort();
}

void ReadSectors(VIMRWBlock* drive) {
  const uint64_t blocks = drive->GetNumberOfBlocks();
  const uint32_t bytes = drive->GetBlockSize();
  if (bytes == 0 || bytes > 4096 || blocks == 0) return;
  std::vector<uint8_t> buffer(size_t{bytes} * kSectorsRead);
  const uint32_t count = blocks < kSectorsRead ? static_cast<uint32_t>(blocks) : kSectorsRead;
  drive->ReadBlocks(0, buffer.data(), count);
  drive->ReadBlocks(blocks - count, buffer.data(), count);
  uint64_t at = 0;
  for (int i = 0; i < kAllocationRuns && at < blocks; ++i) {
    uint64_t run = 0;
    int allocated = 0;
    if (drive->QueryAllocatedBlocks(at, blocks - at, &run, &allocated) != JRV_OK || run == 0) break;
    if (run > blocks - at) std::abort();
    at += run;
  }
}

void AskLocal(LocalVIMRWBlock* local) {
  volatile uint64_t sink = local->GetNumberOfFiles() + local->GetTotalFileSize() +
                           local->GetTimeMark() + local->GetTimeStamp();
  (void)sink;
  const uint32_t parents = local->GetNumberOfParentPaths();
  for (uint32_t i = 0; i < parents && i < kMaxParents; ++i) {
    char path[1024];
    std::memset(path, 0x5A, sizeof path);
    if (local->GetParentPath(i, path, sizeof path) == 0) MustEnd(path, sizeof path);
  }
  const void* header = nullptr;
  local->GetRawQbfHeader(0, &header);
}

void Ask(VIMRWBlock* drive) {
  _VIRTUAL_DRIVE_BASIC_INFO info;
  drive->GetInfo(&info);
  _VIRTUAL_DRIVE_LOCATOR locator;
  drive->GetLocator(&locator);
  drive->CompareLocator(&locator);
  FDISK::DISK_INFORMATION disk;
  drive->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &disk, sizeof disk, nullptr);
  drive->GetAllocationBlockSize();
  ReadSectors(drive);
  if (auto* local = dynamic_cast<LocalVIMRWBlock*>(drive)) AskLocal(local);
  drive->Check();
}

void Open(const _VIRTUAL_DRIVE_LOCATOR& locator) {
  VIMRWBlock* drive = nullptr;
  _EXTERNAL_ERROR error;
  if (OpenVIMRWBlockByLocator(&locator, kLocalRWBlockReadOnly, 0, nullptr, 0, &drive, &error) ==
          JRV_OK &&
      drive) {
    if (!drive->IsReadOnly()) std::abort();
    Ask(drive);
    drive->Close();
    drive->Destroy();
  } else if (drive) {
    std::abort();  // a failed open hands out no drive
  }
  MustEnd(error.description, sizeof error.description);
}

void OpenPluginFile(const _VIRTUAL_DRIVE_LOCATOR& locator) {
  char path[sizeof locator.agent.reference + 1] = {};
  std::memcpy(path, locator.agent.reference, sizeof locator.agent.reference);
  RwbxFile file(g_RwbxPluginManager);
  if (file.OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) == 0) {
    uint8_t buffer[512];
    file.ReadFileEx(buffer, sizeof buffer, 0);
    file.CloseFile();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    g_folder = vxfuzz::FuzzFolder("vdrive-fuzz") + "/";
    EngineSettings::StoreCurrentDirectory(g_folder.c_str());
    CStubMan::m_pMan = new diskmodelfuzz::Manager;
    if (InitOMVL() != 0) return false;
    // The plug-in manager as the engine's start makes it: it finds no
    // plug-in in the run's folder.
    return CreateRwbxPluginManager(OMVL_GetMemoryManager(), nullptr, &g_RwbxPluginManager) == 0 &&
           g_RwbxPluginManager != nullptr;
  }();
  if (!ready) std::abort();
  if (size < 1) return 0;
  _VIRTUAL_DRIVE_LOCATOR locator;
  std::memset(&locator, 0, sizeof locator);
  if (data[0] >= kLocatorMode) {
    std::memcpy(&locator, data + 1, std::min(size - 1, sizeof locator));
    openguard::Scope guard(g_folder);
    Open(locator);
    OpenPluginFile(locator);
    return 0;
  }
  const std::string path = g_folder + "disk" + kExtensions[data[0] & 7];
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
  std::fclose(f);
  locator.kind = VDL_FILE;
  locator.file.kind = SFI_HOST_PATH;
  std::memcpy(locator.file.path, path.c_str(), path.size());
  {
    openguard::Scope guard(g_folder);
    Open(locator);
  }
  // A read-only drive leaves its file as it was.
  std::vector<uint8_t> after(size);
  f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  const size_t got = std::fread(after.data(), 1, size, f);
  std::fclose(f);
  if (got != size - 1 || (got && std::memcmp(after.data(), data + 1, got) != 0)) std::abort();
  std::remove(path.c_str());
  return 0;
}
