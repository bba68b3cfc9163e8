// SPDX-License-Identifier: GPL-2.0-or-later
// The adaptation of a Windows installation to the physical machine it now
// runs on. The run, traced into "p2p.log":
//   1. the old processor driver unbound (p2cpudriver.cpp);
//   2. the USB keyboard, mouse and hubs made critical devices;
//   3. for 32-bit 2000, XP and Server 2003: the kernel and HAL stage
//      (p2kernelhal.h) and the PS/2 port driver, its file taken out of the
//      installation's archives and its service and critical devices set;
//   4. the caller's custom drivers, each through its own action file.
// Entries already right are left as they are, so a run started again after
// a cut finishes the work. Files are written beside their names and
// renamed; the hive is written back once, safely, when the run closes it.
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_adjustos.h"
#include "engine/base/progressteletype.h"
#include "engine/boot/zvrfiles.h"
#include "engine/p2action/p2actionfile.h"
#include "engine/p2action/p2texts.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/reg/src/regconvert.h"
#include "engine/reg/src/regstatus.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/p2v/p2adapt.h"
#include "engine/stub1/p2v/p2adaptrun.h"
#include "engine/stub1/p2v/p2kernelhal.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/mirel.h"
#include "polder/cnafile.h"

using namespace REGNT;

namespace {

// "Conversion operation is in progress..."
constexpr uint32_t kP2pMsgConverting = 766;
// "Error: Can not find %s."
constexpr uint32_t kMsgCannotFind = 757;
// "Setting up registry for Keyboard and Mouse drivers..."
constexpr uint32_t kMsgMouseRegistry = 761;
// The one name serves both to open the log and to tell P2TraceEnd which log the run wrote.
constexpr char kP2pLogName[] = "p2p.log";
constexpr char kMouseDriver[] = "i8042prt.sys";
// P2_SwitchKernelAndHal tests the same bounds, 4 to 6, for itself. If just this one were raised to
// 7, the mouse step would run for type 7 while the kernel and HAL stage returned JRV_OK without
// doing anything. Change both together.
constexpr uint8_t kLastKernelHalType = 6;   // Server 2003
constexpr uint8_t kFirstKernelHalType = 4;  // 2000

// One row becomes one subkey of the critical device database, named by key, with classGuid stored
// as "ClassGUID" and service as "Service". Windows uses such a subkey to bind a driver to a device
// early in the boot, before the device has been installed in the usual way.
struct DeviceEntry {
  const char* key;
  const char* classGuid;
  const char* service;
};

// The services named here are those of Windows' own USB and HID drivers. AddCriticalDevices writes
// database entries alone, so nothing here creates the services or brings their files.
constexpr DeviceEntry kUsbEntries[] = {
    {"GENERIC_HID_DEVICE", "{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}", "HidUsb"},
    {"HID_DEVICE_SYSTEM_KEYBOARD", "{4d36e96b-e325-11ce-bfc1-08002be10318}", "kbdhid"},
    {"HID_DEVICE_SYSTEM_MOUSE", "{4d36e96f-e325-11ce-bfc1-08002be10318}", "mouhid"},
    {"USB#Class_03&SubClass_01", "{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}", "HidUsb"},
    {"USB#Class_03", "{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}", "HidUsb"},
    {"USB#CLASS_09&SUBCLASS_01", "{36FC9E60-C465-11CF-8056-444553540000}", "usbhub"},
    {"USB#CLASS_09", "{36FC9E60-C465-11CF-8056-444553540000}", "usbhub"},
    {"USB#COMPOSITE", "{36FC9E60-C465-11CF-8056-444553540000}", "usbccgp"},
    {"USB#ROOT_HUB", "{36FC9E60-C465-11CF-8056-444553540000}", "usbhub"},
    {"USB#ROOT_HUB20", "{36FC9E60-C465-11CF-8056-444553540000}", "usbhub"},
};

// The keyboard and the mouse, each by its PnP id and by a general name. All four rows name the
// service that SetUpPortRegistry opens or creates before it uses this table, so the service name
// must stay the same in both places.
constexpr DeviceEntry kPs2Entries[] = {
    {"*pnp0303", "{4D36E96B-E325-11CE-BFC1-08002BE10318}", "i8042prt"},
    {"*pnp0f03", "{4D36E96F-E325-11CE-BFC1-08002BE10318}", "i8042prt"},
    {"PS2_KEYBOARD", "{4D36E96B-E325-11CE-BFC1-08002BE10318}", "i8042prt"},
    {"PS2_MOUSE", "{4D36E96F-E325-11CE-BFC1-08002BE10318}", "i8042prt"},
};

// Relative to the Windows folder, as a kernel driver's ImagePath may be. It must name the file
// SetUpMouseDriver puts in system32/drivers. The different letter case does no harm, since Windows
// file names and the comparison in PortServiceIsRight both ignore it.
constexpr char kPortImagePath[] = "system32\\DRIVERS\\i8042prt.sys";

struct DwordValue {
  const char* name;
  uint32_t value;
};
constexpr DwordValue kPortParameters[] = {
    {"PollingIterations", 12000},
    {"PollingIterationsMaximum", 12000},
    {"ResendIterations", 3},
};

// The length without the closing zero, which is how the registry calls here take their names:
// "Start" is 5, "ImagePath" is 9.
uint32_t NameLength(const char* s) { return static_cast<uint32_t>(std::strlen(s)); }

uint32_t SetText(HREG hive, HREGKEY key, const char* name, t_RegType type, const char* text) {
  // One unit for each byte of text and one to spare: "HidUsb" gets 7 units. The room is passed to
  // Reg_Convert in bytes, here 14, while the text's length is passed without its zero. The size
  // stored with the value is the one the conversion reports.
  std::vector<char16_t> wide(std::strlen(text) + 1);
  uint32_t bytes = 0;
  Reg_Convert(0, text, NameLength(text), wide.data(), static_cast<uint32_t>(wide.size() * 2),
              &bytes, false);
  return SetValue(hive, key, name, false, NameLength(name), type, wide.data(), bytes);
}

uint32_t SetDword(HREG hive, HREGKEY key, const char* name, uint32_t value) {
  return SetValue(hive, key, name, false, NameLength(name), REG_DWORD, &value, sizeof value);
}

// The subkey `name` of `parent`, made when it is not there.
uint32_t OpenOrAdd(HREG hive, HREGKEY parent, const char* name, HREGKEY* key) {
  const uint32_t rc = OpenRegKey(hive, parent, name, false, NameLength(name), key);
  // Just a missing key leads to the add. Success and every other error go back as they are, so a
  // failed open is not answered by adding a key.
  if (rc != REG_E_NOT_FOUND) return rc;
  return AddRegKey(hive, parent, name, false, NameLength(name), key);
}

// Each entry of the table that is missing below the critical device
// database: its key, "ClassGUID" and "Service". Entries there stay.
template <size_t N>
uint32_t AddCriticalDevices(HREG hive, HREGKEY database, const DeviceEntry (&entries)[N]) {
  for (const DeviceEntry& e : entries) {
    HREGKEY key = nullptr;
    uint32_t rc = OpenRegKey(hive, database, e.key, false, NameLength(e.key), &key);
    // The test is for presence alone: an existing entry keeps its "ClassGUID" and "Service" even
    // when they differ from the table. That leaves the installation's own bindings in force and
    // makes a second run over the same hive change nothing here.
    if (rc == 0) continue;
    if (rc != REG_E_NOT_FOUND) return rc;
    // The first failure ends the table. Entries added before it stay in the hive, and the rows
    // after it are not tried.
    if ((rc = AddRegKey(hive, database, e.key, false, NameLength(e.key), &key)) != 0) return rc;
    if ((rc = SetText(hive, key, "ClassGUID", REG_SZ, e.classGuid)) != 0) return rc;
    if ((rc = SetText(hive, key, "Service", REG_SZ, e.service)) != 0) return rc;
  }
  return 0;
}

std::string KeyPath(uint32_t controlSet, const char* rest) {
  char path[128];
  // The number is padded to three digits, as Windows names its control sets: controlSet 1 with
  // "Services" gives \ControlSet001\Services. The result, with its closing zero, must fit the 128
  // bytes, because snprintf cuts a longer path without an error.
  std::snprintf(path, sizeof path, "\\ControlSet%03u\\%s", controlSet, rest);
  return path;
}

bool PortServiceIsRight(HREG hive, HREGKEY service) {
  uint32_t start = 0;
  // A start value of 1 has the kernel load the driver while the system initialises. A service set
  // to start on demand (3) or disabled (4) fails this test and is written anew.
  if (GetRegDWORD(hive, service, "Start", false, 5, &start) != 0 || start != 1) return false;
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  if (QueryRegValue(hive, service, "ImagePath", false, 9, &data, &size, &type) != 0 ||
      type != REG_EXPAND_SZ || data == nullptr)
    return false;
  // The value is UTF-16, so size / 2 is its count of units. The expected path has 29 characters;
  // stored with its closing zero that is 60 bytes, which gives 30 units to convert and a buffer of
  // 61 bytes.
  std::string text(size + 1, '\0');
  uint32_t produced = 0;
  Reg_Convert(1, data, size / 2, text.data(), static_cast<uint32_t>(text.size()), &produced, false);
  // Cuts the text at its first zero, so that a stored terminator and the unused end of the buffer
  // are dropped.
  text.resize(std::strlen(text.c_str()));
  return strcasecmp(text.c_str(), kPortImagePath) == 0;
}

// Writes all six values, replacing those already there. PortServiceIsRight looks at "Start" and
// "ImagePath" alone, so a service that passes it keeps its other four values whatever they are.
uint32_t WritePortService(HREG hive, HREGKEY service) {
  uint32_t rc = 0;
  if ((rc = SetDword(hive, service, "ErrorControl", 1)) != 0) return rc;
  if ((rc = SetText(hive, service, "Group", REG_SZ, "Keyboard Port")) != 0) return rc;
  if ((rc = SetDword(hive, service, "Start", 1)) != 0) return rc;
  if ((rc = SetDword(hive, service, "Type", 1)) != 0) return rc;
  // The type has to be REG_EXPAND_SZ: PortServiceIsRight rejects any other, and the service would
  // then be written again on each run.
  if ((rc = SetText(hive, service, "ImagePath", REG_EXPAND_SZ, kPortImagePath)) != 0) return rc;
  return SetText(hive, service, "DisplayName", REG_SZ, "i8042 Keyboard and PS/2 Mouse Port Driver");
}

// The PS/2 port driver's service, parameters and critical devices.
uint32_t SetUpPortRegistry(HREG hive, uint32_t controlSet, CLogFile* log) {
  const std::string services = KeyPath(controlSet, "Services");
  HREGKEY key = nullptr;
  // "Services" is opened and not created when missing. A REG_E_NOT_FOUND from here ends the
  // registry work, yet SetUpMouseDriver turns it into JRV_OK.
  uint32_t rc = OpenRegKey(hive, nullptr, services.c_str(), false,
                           static_cast<uint32_t>(services.size()), &key);
  if (rc != 0) {
    LogPrint(log, "\n!!!Error: %s '%s'\n", "Can not open registry key", services.c_str());
    return rc;
  }
  HREGKEY service = nullptr;
  if ((rc = OpenOrAdd(hive, key, "i8042prt", &service)) != 0) return rc;
  // A service key that OpenOrAdd has just made holds no "Start" value, so it fails the check and
  // is filled by the same path that repairs a wrong one.
  if (!PortServiceIsRight(hive, service) && (rc = WritePortService(hive, service)) != 0) return rc;
  HREGKEY parameters = nullptr;
  if ((rc = OpenOrAdd(hive, service, "Parameters", &parameters)) != 0) return rc;
  for (const DwordValue& v : kPortParameters) {
    uint32_t now = 0;
    // A value that is missing, cannot be read as a DWORD or differs is written. An equal one is
    // left alone.
    if (GetRegDWORD(hive, parameters, v.name, false, NameLength(v.name), &now) == 0 &&
        now == v.value)
      continue;
    if ((rc = SetDword(hive, parameters, v.name, v.value)) != 0) return rc;
  }
  const std::string cdd = KeyPath(controlSet, "Control\\CriticalDeviceDatabase");
  HREGKEY database = nullptr;
  rc = OpenRegKey(hive, nullptr, cdd.c_str(), false, static_cast<uint32_t>(cdd.size()), &database);
  if (rc != 0) {
    LogPrint(log, "\n!!!Error: %s '%s'\n", "Can not open registry key", cdd.c_str());
    return rc;
  }
  return AddCriticalDevices(hive, database, kPs2Entries);
}

// The mouse step: the port driver's file, then its registry. The status
// it sets (0x12017 for a registry that cannot be set up), else 0.
JRV_STATUS SetUpMouseDriver(P2Installation& windows, WINVER_FLAGS version, CLogFile* log) {
  // The file comes first and the registry second, so that Windows is not told to start a driver
  // whose file could not be supplied.
  LogPrint(log, "\nSetting up mouse driver:\n");
  const std::string folder = windows.WindowsFolder() + "/system32/drivers";
  const std::string target = folder + "/" + kMouseDriver;
  // On a volume the host holds mounted, a link on the way would carry the
  // root-owned write out of the volume: the step writes nothing then.
  if (P2HostPathHasLink(windows.Context(nullptr, version), target)) {
    LogPrint(log, "!!!Error: '%s' passes through a symbolic link: not written\n", target.c_str());
    return JRV_E_ACCESS_DENIED;
  }
  // A driver file already in place is kept without a look at its version or content, and the
  // archives are not searched.
  bool present = ZVR_FileExists(target.c_str(), windows.Volume());
  if (present) {
    LogPrint(log, sP2P_ActErr_ExtractFileExists, kMouseDriver, target.c_str());
  } else {
    std::unique_ptr<CNAFile> files(windows.Volume() != nullptr ? CreateOMVLFile(windows.Volume())
                                                               : CreateArcFile());
    if (files) files->MakeDirForFile(target.c_str());
    int cabFound = 0, fileFound = 0;
    uint32_t status = 0;
    char cabPath[kP2CabPathBytes] = {};
    present = P2_ExtractFileFromCab(windows.Volume(), windows.CabFolder().c_str(),
                                    windows.HostCabFolder(), version, windows.Volume(),
                                    folder.c_str(), kMouseDriver, kMouseDriver, &cabFound, cabPath,
                                    &fileFound, &status) != 0;
    // fileFound separates the two failures. A file found in an archive but not written out is
    // logged with its status, while one that was not found is also reported to the user. Neither
    // ends the run.
    if (present) {
      LogPrint(log, sP2P_ActErr_ExtractOk, kMouseDriver, cabPath, target.c_str());
    } else if (fileFound != 0) {
      const char* text = getErrorDescription(status);
      LogPrint(log, sP2P_ActErr_ExtractFailed, kMouseDriver, target.c_str(), status,
               text ? text : sP2P_ActErr_DescNotAvailable);
    } else {
      CStub1Teletype(0, kMsgCannotFind, kMouseDriver);
      LogPrint(log, sP2P_ActErr_ExtractFileNotFound, kMouseDriver, target.c_str());
    }
  }
  P2Progress(present ? 95 : 85);
  P2Progress(90);
  // Without the file or without a usable hive the registry is left untouched. The answer is still
  // JRV_OK, so Adapt goes on to the custom drivers.
  if (!present || !windows.HiveReady()) return JRV_OK;
  CStub1Teletype(0, "%s", getMessage(kMsgMouseRegistry));
  const uint32_t rc = SetUpPortRegistry(windows.Hive(), windows.ControlSet(), log);
  LogPrint(log, rc == 0 ? "Setting up registry for mouse driver ... Ok\n"
                        : "!!!Error: Setting up registry for mouse driver ... Failed\n");
  // A missing key does not end the adaptation. Any other registry error does, and Adapt then
  // returns before the custom driver step.
  return rc == 0 || rc == REG_E_NOT_FOUND ? JRV_OK : JRV_E_INVALID_HIVE;
}

// Both pointers lead into the caller's option record and own nothing, so a pair is valid for as
// long as that record is.
struct CustomDriver {
  const char* deviceId;
  const char* path;
};

// The pairs of the record's custom driver list.
std::vector<CustomDriver> CustomDrivers(const _ADJUST_OS_INFO& options) {
  // The list is a run of zero-terminated texts, id and path in turn, closed by an empty text. For
  // example "A", "x.xml", "B", "y.xml", "" gives the pairs A with x.xml and B with y.xml.
  std::vector<CustomDriver> pairs;
  const char* p = options.customDrivers;
  while (*p != 0) {
    const char* id = p;
    p += std::strlen(p) + 1;
    // An id followed by an empty path ends the list and is dropped, so no pair has an empty path.
    if (*p == 0) break;
    pairs.push_back({id, p});
    p += std::strlen(p) + 1;
  }
  return pairs;
}

// The custom driver step. Only files that were read as action files are
// removed afterwards, and only on the host: a path that names anything
// else is the user's, not ours.
JRV_STATUS InstallCustomDrivers(CStubMan* man, P2Installation& windows, WINVER_FLAGS version,
                                const _ADJUST_OS_INFO& options, CLogFile* log) {
  LogPrint(log, "\nInstall custom drivers:\n");
  JRV_STATUS status = JRV_OK;
  // Files are gathered here and deleted after the loop, because neighbouring pairs may share one
  // action file and a later pair still has to read it.
  std::vector<std::string> toRemove;
  const char* before = nullptr;
  for (const CustomDriver& pair : CustomDrivers(options)) {
    _xmlDoc* document = nullptr;
    PtrsList<_P2_ACTION> actions;
    const JRV_STATUS read = P2_ParseXmlConfigFile(pair.path, log, &document, pair.deviceId,
                                                  &actions, version, nullptr, nullptr, 0);
    // A file that cannot be read leaves status as it was: the loop goes on with the next pair, and
    // the file is not put on the removal list.
    if (read == JRV_OK) {
      P2ActionContext context = windows.Context(man, version);
      const std::string driverFolder = P2DriverFolderOf(pair.path);
      // The context receives a bare pointer, so driverFolder must outlive the call to
      // P2_MakeActions.
      context.driverFolder = driverFolder.c_str();
      status = P2_MakeActions(context, &actions, nullptr);
    }
    // The list filled from the document is emptied before the document is freed. Both happen
    // whether or not the read succeeded.
    actions.clear();
    P2_FreeActionDocument(document);
    if (read == JRV_OK && (before == nullptr || strcasecmp(before, pair.path) != 0))
      toRemove.emplace_back(pair.path);
    // Each path is compared with the one just before it, ignoring letter case: a.xml, A.XML, b.xml
    // puts two files on the list. Pairs that share a file are therefore expected side by side.
    before = pair.path;
    // The file whose actions failed is already on the list and is still deleted below. The files
    // of the pairs after it stay.
    if (status != JRV_OK) break;
  }
  if (toRemove.empty()) return status;
  LogPrint(log, "\n\nCleaning up:\n");
  std::unique_ptr<CNAFile> host(CreateArcFile());
  for (const std::string& path : toRemove) {
    // A failed delete is logged as a warning and leaves the returned status alone, which is that
    // of the actions.
    const uint32_t rc = host ? host->DeleteFile(path.c_str()) : JRV_E_NO_MEMORY;
    if (rc == 0)
      LogPrint(log, "Deleting file '%s' ... Ok\n", path.c_str());
    else
      LogPrint(log, "!!!Warning: Deleting file '%s' ... Failed%s\n", path.c_str(),
               rc == 2 || rc == 0xA000010E ? " (No file exists)" : "");
  }
  return status;
}

// Steps 5 to 14 on the opened installation.
JRV_STATUS Adapt(CStubMan* man, CPartition* partition, const _NT_SEARCH_ITEM& item,
                 const _ADJUST_OS_INFO* options, P2Installation& windows, CLogFile* log) {
  // The volume has to be open before the hive, which is stored on it. A volume that does not open
  // ends the run. A hive that does not open merely makes HiveReady false: the registry steps below
  // are then skipped and the file steps still run.
  JRV_STATUS status = windows.OpenVolume();
  if (status != JRV_OK) return status;
  windows.OpenHive();
  if (P2Progress(5)) return JRV_E_BROKEN_BY_USER;
  if (windows.HiveReady()) {
    LogPrint(log, "\nUninstall previous CPU driver:\n");
    // A failure in this step or in the USB step after it is logged as a warning, and the
    // adaptation goes on.
    const uint32_t rc = P2_UninstallCPUDriver(windows.Hive(), windows.ControlSet(), log);
    LogPrint(log, rc == 0 ? "Uninstall CPU driver ... Ok\n"
                          : "!!!Warning: Uninstall CPU driver ... Failed\n");
  }
  if (P2Progress(7)) return JRV_E_BROKEN_BY_USER;
  if (windows.HiveReady())
    LogPrint(log, P2_MoveFromPS2_to_USB(windows.Hive(), windows.ControlSet()) == 0
                      ? "\nMove from PS/2 to USB HID devices ... Ok\n"
                      : "\n!!!Warning: Move from PS/2 to USB HID devices ... Failed\n");
  if (P2Progress(10)) return JRV_E_BROKEN_BY_USER;
  const WINVER_FLAGS version = item.WinFlags;
  const uint8_t type = version & kWinTypeMask;
  const bool wide = (version & kWin64Bit) != 0;
  if (type >= kFirstKernelHalType && type <= kLastKernelHalType) {
    // A 64-bit XP or Server 2003 skips the kernel and HAL stage but still takes the mouse step
    // below.
    if (!wide) {
      // An installation without a matching boot.ini entry gets JRV_OK from this stage, so the
      // mouse and custom driver steps still follow. Any other status ends the adaptation here.
      status = P2_SwitchKernelAndHal(windows.Context(man, version), partition, item.nt_root_name);
      if (status != JRV_OK) return status;
    }
    if (P2Progress(70) || P2Progress(85)) return JRV_E_BROKEN_BY_USER;
    if ((status = SetUpMouseDriver(windows, version, log)) != JRV_OK) return status;
  } else if (type > kLastKernelHalType && !wide) {
    uint32_t hal = 0;
    GetHalTypeFromWindows(&hal);
  }
  if (P2Progress(95)) return JRV_E_BROKEN_BY_USER;
  if (options != nullptr && options->customDriversGiven != 0)
    status = InstallCustomDrivers(man, windows, version, *options, log);
  return status;
}

}  // namespace

// The database key must already exist: when it does not, the open error is returned and nothing is
// created. Adapt logs such a result as a warning.
uint32_t P2_MoveFromPS2_to_USB(HREG hive, uint32_t controlSet) {
  const std::string cdd = KeyPath(controlSet, "Control\\CriticalDeviceDatabase");
  HREGKEY database = nullptr;
  if (const uint32_t rc = OpenRegKey(hive, nullptr, cdd.c_str(), false,
                                     static_cast<uint32_t>(cdd.size()), &database))
    return rc;
  return AddCriticalDevices(hive, database, kUsbEntries);
}

JRV_STATUS P2_MakeP2PChanges(CStubMan* man, CPartition* partition, _NT_SEARCH_ITEM* item,
                             _ADJUST_OS_INFO* options) {
  if (partition == nullptr || item == nullptr) return JRV_E_BAD_PARAMETER;
  P2_ClearAskOnce();
  // Checked before the log is opened, so a call with unusable arguments starts no log.
  if (partition->GetDisk() == nullptr) return JRV_E_BAD_PARAMETER;
  // Declared ahead of P2Installation, which is given its address, so the log is destroyed after
  // it.
  CLogFile log(kP2pLogName, 1, 0, 0);
  P2TraceStart(&log, "P2P");
  P2TraceTarget(&log, partition, *item);
  // The last point at which the user can stop the run with the installation still untouched:
  // neither the volume nor the hive has been opened yet.
  JRV_STATUS status = P2Progress(0) ? JRV_E_BROKEN_BY_USER : JRV_OK;
  if (status == JRV_OK) {
    CStub1Teletype(0, "%s", getMessage(kP2pMsgConverting));
    // The installation is changed from here to the end without a break.
    BreakGuard noBreak;
    P2Installation windows(partition, *item, &log);
    status = Adapt(man, partition, *item, options, windows, &log);
    // Runs after a failed Adapt too. The close status counts just when Adapt succeeded, so the
    // first error is the one reported: JRV_E_WRITE_FILE from boot.ini stays the result even if
    // closing the hive fails as well.
    const JRV_STATUS written = windows.CloseHive();
    if (status == JRV_OK) status = written;
    // Must follow CloseHive, which still has to write the hive to this volume.
    windows.CloseVolume();
    if (status == JRV_OK && P2Progress(100)) status = JRV_E_BROKEN_BY_USER;
    P2TraceEnd(&log, "P2P", status, kP2pLogName);
    return status;
  }
  P2TraceEnd(&log, "P2P", status, kP2pLogName);
  return status;
}
