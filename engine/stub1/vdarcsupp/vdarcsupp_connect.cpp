// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_connect.h"

#include <cstring>
#include <string>

#include "engine/api/actblocks_vdrive.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"

namespace {

// A drive that found no disk has no number to show.
constexpr uint32_t kNoDiskNumber = 0xFFFFFFFFu;

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The path a log line shows for a drive.
std::string ShownPath(const _VIRTUAL_DRIVE_LOCATOR& locator) {
  switch (static_cast<uint32_t>(locator.kind)) {
    case VDL_FILE:
      return FieldText(locator.file.path);
    case VDL_ESX:
      return FieldText(locator.esx.disk);
    default:
      return "???";
  }
}

// The disk that the connection stored in the locator, when it is still a
// disk of the manager's model.
CDisk* ConnectedDisk(CStubMan* man, const _VIRTUAL_DRIVE_LOCATOR& locator) {
  CDisk* disk = man->OwnDisk(VdLocatorDiskHandle(locator));
  return CBaseObj::Valid(disk) ? disk : nullptr;
}

}  // namespace

namespace VD_ArcSupp {

JRV_STATUS VD_ArcSupp_ConnectVHDs(CStubMan* man, _VIRTUAL_DRIVES_INFO* drives, CDisk** disks,
                                  uint32_t count, CLogFile* log, bool endWithBlankLine,
                                  bool logEach) {
  if (!man || !drives || !disks || count == 0 || count > uint32_t{drives->count})
    return JRV_E_BAD_PARAMETER;
  const JRV_STATUS connected = man->ConnectVHDs(drives, nullptr, nullptr, false);
  JRV_STATUS status = connected;
  for (uint32_t i = 0; i < count && status == JRV_OK; ++i) {
    const _VIRTUAL_DRIVE_LOCATOR& locator = *VirtualDrivesLocator(drives, i);
    CDisk* disk = ConnectedDisk(man, locator);
    disks[i] = disk;
    if (!disk) status = JRV_E_INTERNAL;
    if (!log) continue;
    const std::string path = ShownPath(locator);
    if (status != JRV_OK)
      LogPrint(
          log,
          "!!!Error: Connect virtual drive '%s' (%u of %u) to disk %u ... Failed (Result = 0x%x)\n",
          path.c_str(), i + 1, count, kNoDiskNumber, status);
    else if (logEach)
      LogPrint(log, "Connect virtual drive '%s' (%u of %u) to disk %u ... Ok\n", path.c_str(),
               i + 1, count, disk->GetDiskNumber());
  }
  if (status == JRV_OK && endWithBlankLine && log) LogPrint(log, "\n");
  if (connected != JRV_OK && log) {
    for (uint32_t i = 0; i < count; ++i)
      LogPrint(log, "Virtual drive path '%s' (%u of %u) is given ...\n",
               ShownPath(*VirtualDrivesLocator(drives, i)).c_str(), i + 1, count);
    LogPrint(log, "!!!Error: Connect virtual drives ... Failed (Result = 0x%x)\n", connected);
  }
  return status;
}

}  // namespace VD_ArcSupp
