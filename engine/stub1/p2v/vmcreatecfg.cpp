// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/p2v/vmcreatecfg.h"

#include <ctime>
#include <vector>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/migrate/vmmigrate.h"
#include "engine/VM/src/migrate/vmrequest.h"
#include "engine/base/omvllogfile.h"
#include "engine/p2vdb/p2vtables.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "prim/byteorder.h"

namespace {

// Every configuration the entry makes reports into this one log object,
// so that the library's errors become lines of the engine log.
COmvlLogFile g_OmvlLogForVmLib("VMLIBErr:");

constexpr uint32_t kVmCfgExisted = 1;
// Every code of the configuration library carries these bits.
constexpr uint32_t kVmCodeBits = 0xA0000B00;

struct VmErrorRow {
  uint32_t library;
  JRV_STATUS engine;
};

constexpr VmErrorRow kVmErrors[] = {
    {VM::VM_E_NO_MEMORY, JRV_E_NO_MEMORY},       {VM::VM_E_INVALID, JRV_E_BAD_PARAMETER},
    {VM::VM_E_DEVICE_LIMIT, JRV_E_DEVICE_LIMIT}, {VM::VM_E_FILE_READ, JRV_E_READ_FILE},
    {VM::VM_E_FILE_WRITE, JRV_E_WRITE_FILE},     {VM::VM_E_FILE_OPEN, JRV_E_FILE_IO},
};

// Whether the configuration file the save would write is there already:
// the folder itself exists whenever images were put into it, so the file's
// own path is asked.
JRV_STATUS ConfigExists(VM::VMConfig* config, const char* folder, OMVL::IFileIo* files,
                        bool* exists) {
  std::vector<char> path(config->GetRootFilePath(folder, nullptr) + 1, 0);
  config->GetRootFilePath(folder, path.data());
  int there = 0;
  const uint32_t rc = files->Exists(path.data(), &there);
  *exists = there != 0;
  return MapVMError(rc);
}

JRV_STATUS Build(const VM::MigrationRequest& request, OMVL::IFileIo* files, bool noCdrom,
                 VM::VMConfig** config) {
  VM::MigratedSystem system = request.System();
  system.writerType = P2V_ConvertFormat(request.format, &system.ovfVersion);
  if (system.writerType == 0) return JRV_E_BAD_PARAMETER;
  system.now = std::time(nullptr);
  return MapVMError(VM::CreateVMConfig(system, &g_OmvlLogForVmLib, OMVL_GetMemoryManager(), files,
                                       noCdrom, config));
}

}  // namespace

JRV_STATUS MapVMError(uint32_t code) {
  if ((code & kVmCodeBits) != kVmCodeBits) return code;
  for (const VmErrorRow& row : kVmErrors)
    if (row.library == code) return row.engine;
  return JRV_E_INTERNAL;
}

JRV_STATUS TwlVm_CreateVMCfg(_VIRTUAL_MACHINE_CREATE_CONFIG* request, size_t length, bool buildOnly,
                             bool noCdrom) {
  if (!request) return JRV_E_BAD_PARAMETER;
  auto* bytes = reinterpret_cast<uint8_t*>(request);
  VM::MigrationRequest parsed;
  const uint32_t read = VM::ReadMigrationRequest(bytes, length, &parsed);
  if (length >= sizeof request->options) request->options = 0;
  if (read != VM::VM_OK) return MapVMError(read);
  // Folders inside a partition object are not served by this entry.
  if (parsed.folderHandle != 0 || parsed.folderIdType != 0) return JRV_E_BAD_PARAMETER;

  OMVL::IFileIo* files = OMVL_GetFileIo();
  VM::VMConfig* config = nullptr;
  JRV_STATUS rc = Build(parsed, files, noCdrom, &config);
  if (rc != JRV_OK) return rc;
  bool existed = false;
  rc = ConfigExists(config, parsed.folder.c_str(), files, &existed);
  if (rc == JRV_OK && existed) request->options = kVmCfgExisted;
  if (rc == JRV_OK && !buildOnly) rc = MapVMError(config->Save(parsed.folder.c_str()));
  config->Release();
  return rc;
}
