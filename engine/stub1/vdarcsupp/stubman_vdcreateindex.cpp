// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: action 870, an index file made for container files that
// already exist, so that they can be used as one archive; and the same
// work for the list of open archives, which offers it for a single
// container file that has no index. The request is checked whole before
// anything is logged: a locator count beyond the block and a container of
// any other place than a file are refused, and a failure removes only the
// index file this action was writing.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/api/actblocks_vdarcindex.h"
#include "engine/api/actcodes.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/vdarc/vdarccorebackup_records.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_createindex.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"
#include "mirel/mirel.h"

namespace vdcreateindex {

constexpr char kTaskName[] = "CreateArcIndex";

// The name ends inside its field, and must do as a file name.
JRV_STATUS CheckName(_CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO* request) {
  char* name = request->name;
  name[sizeof request->name - 1] = '\0';
  if (!*name) return JRV_E_BAD_PARAMETER;
  if (!EnginePaths::IsWin32PathValid(name, false)) return JRV_E_VD_NAME_CHARS;
  return JRV_OK;
}

void LogLocators(CLogFile* log, const _VIRTUAL_DRIVE_LOCATOR* locators, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const _VIRTUAL_DRIVE_LOCATOR& l = locators[i];
    if (uint32_t{l.kind} != VDL_FILE) continue;
    const std::string path(l.file.path, strnlen(l.file.path, sizeof l.file.path));
    LogPrint(log, "Virtual drive %u path: %s\n", i, path.c_str());
  }
}

// The partition that holds the index: the one the last container's file
// record names (none for a host or network path).
JRV_STATUS IndexPartition(CStubMan* man, _STUB_FILE_INFO* file, CPartition** part) {
  *part = nullptr;
  if (file->kind == SFI_HOST_PATH) return JRV_OK;
  uint32_t error = JRV_OK;
  *part = man->SFI_GetOmvlPart(file, &error);
  if (*part) return JRV_OK;
  if (error != JRV_OK) return error;
  const JRV_STATUS last = man->GetLastError();
  return last != JRV_OK ? last : JRV_E_BAD_PARTITION_ID;
}

JRV_STATUS CreateIndex(CStubMan* man, _CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO* request,
                       const _VIRTUAL_DRIVE_LOCATOR* locators, uint32_t count, CLogFile* log) {
  VD_ArcCore::RecordList<char> paths;
  uint32_t last = 0;
  VD_ArcSupp::CreateIndexRefusal refused;
  JRV_STATUS rc =
      VD_ArcSupp::VD_ArcSupp_GetCreateIndexPaths(locators, count, &paths, &last, &refused);
  if (rc == JRV_E_BAD_PARAMETER) {
    if (refused.why == VD_ArcSupp::CreateIndexRefusal::Why::NotAFile)
      LogPrint(log, "!!!Error: Virtual drive %u is not a local container file\n", refused.locator);
    else
      LogPrint(log, "!!!Error: Virtual drive %u does not lie beside the last one\n",
               refused.locator);
    return rc;
  }
  if (rc != JRV_OK) return rc;
  if (paths.isEmpty()) {
    LogPrint(log, "!!!Error: No virtual drives are selected for index creation\n");
    return JRV_E_BAD_PARAMETER;
  }
  _STUB_FILE_INFO lastFile = locators[last].file;
  CPartition* part = nullptr;
  rc = IndexPartition(man, &lastFile, &part);
  char indexPath[VD_ArcSupp::kVDArcPathBytes] = {};
  if (rc == JRV_OK &&
      !VD_ArcSupp::VD_ArcSupp_FormatCreateIndexPath(paths.end().get(), request->name, indexPath))
    rc = JRV_E_BAD_PARAMETER;
  if (rc == JRV_OK) {
    LogPrint(log, "\nVirtual drives index path: %s\n", indexPath);
    char password[kVDArcPasswordChars + 1] = {};
    std::memcpy(password, request->password, strnlen(request->password, kVDArcPasswordChars));
    VD_Arc::VDArcCreateOptions options;
    options.name = request->name;
    rc = VD_Arc::VD_Arc_CreateWriteVDArc(man, &paths, part, indexPath, password,
                                         part ? nullptr : &lastFile.credentials, nullptr, options,
                                         nullptr);
    explicit_bzero(password, sizeof password);
  }
  explicit_bzero(&lastFile.credentials, sizeof lastFile.credentials);
  return rc;
}

// The list of open archives' rebuild of a missing index: the one
// container named, the index beside it.
JRV_STATUS RebuildIndexOfContainer(CStubMan* man, const char* containerPath, CPartition* part,
                                   const char* indexPath, const char* password,
                                   _NetCredentials* credentials, VD_Arc::VDArc** arc) {
  if (!containerPath) return JRV_E_BAD_PARAMETER;
  VD_ArcCore::RecordList<char> paths;
  auto* copy = static_cast<char*>(std::calloc(1, VD_ArcSupp::kVDArcPathBytes));
  if (!copy) return JRV_E_NO_MEMORY;
  std::memcpy(copy, containerPath, strnlen(containerPath, VD_ArcSupp::kVDArcPathBytes - 1));
  if (!paths.addToTail(copy).isValid()) {
    std::free(copy);
    return JRV_E_NO_MEMORY;
  }
  return VD_Arc::VD_Arc_CreateWriteVDArc(man, &paths, part, indexPath, password,
                                         part ? nullptr : credentials, arc, {}, nullptr);
}

JRV_STATUS CreateIndex870(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_CreateArcIndex(block, length) : JRV_E_BAD_PARAMETER;
}

constexpr actdispatch::HandlerRow kCreateIndex[] = {
    {ActCode::createVirtualDrivesArchiveIndex, &CreateIndex870},
};

// The archive list's host gets the index rebuild as the file is loaded;
// the handler table's rows keep the file in every program.
bool InstallIndexRebuild() {
  VD_Arc::VDArcListHost host = VD_Arc::VD_Arc_VDArcList_GetHost();
  host.createIndex = &RebuildIndexOfContainer;
  VD_Arc::VD_Arc_VDArcList_SetHost(host);
  return true;
}
const bool kIndexRebuildInstalled = InstallIndexRebuild();

}  // namespace vdcreateindex

JRV_STATUS CStubMan::VD_CreateArcIndex(void* block, uint32_t length) {
  const _VIRTUAL_DRIVE_LOCATOR* locators = nullptr;
  uint32_t count = 0;
  if (JRV_STATUS rc =
          VD_ArcSupp::VD_ArcSupp_GetCreateIndexLocators(block, length, &locators, &count))
    return rc;
  auto* request = static_cast<_CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO*>(block);
  if (JRV_STATUS rc = vdcreateindex::CheckName(request)) return rc;
  VD_ArcSupp::VDArcTaskLog frame(this, vdcreateindex::kTaskName);
  CLogFile* log = frame.Open();
  if (log)
    LogPrint(log, "%s\nCreateArcIndex for %u virtual drives:\n", VD_ArcSupp::kVDArcTaskBanner,
             count);
  vdcreateindex::LogLocators(log, locators, count);
  const JRV_STATUS rc = vdcreateindex::CreateIndex(this, request, locators, count, log);
  frame.Result(rc);
  return rc;
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdcreateindex_handler;
constinit const actdispatch::HandlerRows vx_stub1_vdcreateindex_handler{
    vdcreateindex::kCreateIndex};
