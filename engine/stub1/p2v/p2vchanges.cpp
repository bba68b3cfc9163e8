// SPDX-License-Identifier: GPL-2.0-or-later
// The adaptation of a Windows installation to a virtual machine: the
// vendor's device list and the optional devices pick the actions of the
// action file; the old processor driver is unbound; the actions add the
// virtual hardware's drivers and hive entries. Everything is traced into
// "p2v.log".
#include <memory>

#include "engine/api/actblocks_adjustos.h"
#include "engine/api/p2vvalues.h"
#include "engine/base/handles.h"
#include "engine/base/progressteletype.h"
#include "engine/base/stubmanbase.h"
#include "engine/p2action/p2actionfile.h"
#include "engine/p2action/p2texts.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/p2v/p2adapt.h"
#include "engine/stub1/p2v/p2adaptrun.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/p2vdatafiles.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/mirel.h"

namespace {

// "Conversion operation is in progress..."
constexpr uint32_t kP2vMsgConverting = 766;
constexpr char kP2vLogName[] = "p2v.log";

struct Vendor {
  uint32_t target;
  const char* name;
};
constexpr Vendor kVendors[] = {
    {VIRTUAL_MACHINE_TARGET_VMWARE, "VMware"},
    {VIRTUAL_MACHINE_TARGET_ESX, "VMwareESX"},
    {VIRTUAL_MACHINE_TARGET_ESX_OVF, "VMwareESX"},
    {VIRTUAL_MACHINE_TARGET_VPC, "VirtualPC"},
    {VIRTUAL_MACHINE_TARGET_VS, "VirtualServer"},
    {VIRTUAL_MACHINE_TARGET_HYPERV, "Hyper-V"},
    {VIRTUAL_MACHINE_TARGET_PARALLELS, "Parallels"},
    {VIRTUAL_MACHINE_TARGET_VBOX, "VirtualBox"},
    {VIRTUAL_MACHINE_TARGET_VBOX_OVF, "VirtualBox"},
    {VIRTUAL_MACHINE_TARGET_HYPERV_2012, "Hyper-V2012"},
    {kP2vTargetLinuxKvm, "LinuxKVM"},
};

// Which subtype mask of the record a device type's is.
enum MaskIndex : uint32_t { kProcessorMask = 0, kScsiMask = 3, kSataMask = 4, kNetworkMask = 5 };

struct OptionalDevice {
  uint32_t type;
  MaskIndex mask;
  uint32_t subtype;
  const char* name;
};
constexpr OptionalDevice kOptionalDevices[] = {
    {VIRTUAL_MACHINE_DEVICE_PROCESSOR, kProcessorMask, VIRTUAL_MACHINE_DEVICE_PROCESSOR_PICHAL,
     "pichal"},
    {VIRTUAL_MACHINE_DEVICE_PROCESSOR, kProcessorMask, VIRTUAL_MACHINE_DEVICE_PROCESSOR_APICHALUP,
     "apichalup"},
    {VIRTUAL_MACHINE_DEVICE_PROCESSOR, kProcessorMask, VIRTUAL_MACHINE_DEVICE_PROCESSOR_APICHALMP,
     "apichalmp"},
    {VIRTUAL_MACHINE_DEVICE_SCSI, kScsiMask, VIRTUAL_MACHINE_DEVICE_SCSI_BUSLOGIC, "buslogic"},
    {VIRTUAL_MACHINE_DEVICE_SCSI, kScsiMask, VIRTUAL_MACHINE_DEVICE_SCSI_LSILOGIC, "lsilogic"},
    {VIRTUAL_MACHINE_DEVICE_SCSI, kScsiMask, VIRTUAL_MACHINE_DEVICE_SCSI_LSILOGICSAS, "lsisas"},
    {VIRTUAL_MACHINE_DEVICE_SCSI, kScsiMask, VIRTUAL_MACHINE_DEVICE_SCSI_PARAVIRTUAL, "pvscsi"},
    {VIRTUAL_MACHINE_DEVICE_SATA, kSataMask, VIRTUAL_MACHINE_DEVICE_SATA_AHCI, "sata"},
    {VIRTUAL_MACHINE_DEVICE_NETWORK, kNetworkMask, VIRTUAL_MACHINE_DEVICE_NETWORK_VMXNET, "vmxnet"},
    {VIRTUAL_MACHINE_DEVICE_NETWORK, kNetworkMask, VIRTUAL_MACHINE_DEVICE_NETWORK_E1000, "e1000"},
    {VIRTUAL_MACHINE_DEVICE_NETWORK, kNetworkMask, VIRTUAL_MACHINE_DEVICE_NETWORK_PCNET32,
     "amdnet"},
};

// The driver image: a path and, when the record names one, the partition
// that holds it. The record names objects by handle or identifier only.
struct DriverImage {
  char path[1024] = {};
  CPartition* partition = nullptr;
};

// The identifier is looked up in the engine's model of the real disks,
// where the image lies whatever step runs.
CPartition* ImagePartition(const _ADJUST_OS_INFO& options) {
  CBaseObj* o = nullptr;
  const uint64_t handle = options.imagePartition;
  CStubManBase* root = CStubManBase::Root();
  if (handle != 0) {
    o = ObjectFromHandle(handle);
  } else if (root != nullptr) {
    const ObjID_tag id = options.imagePartitionId;
    o = root->GetObjByID(&id, 0, nullptr);
  }
  return CBaseObj::Valid(o) && o->IsPartObj() ? static_cast<CPartition*>(o) : nullptr;
}

void FindDriverImage(const _ADJUST_OS_INFO* options, CLogFile* log, DriverImage* image) {
  if (options != nullptr && options->imagePath[0] != 0) {
    std::snprintf(image->path, sizeof image->path, "%.*s",
                  static_cast<int>(sizeof options->imagePath), options->imagePath);
    EnginePaths::ConvertSlashes(image->path, true);
    LogPrint(log, "\nISO drivers path is given: '%s'\n", image->path);
    if (options->imagePartitionGiven != 0) image->partition = ImagePartition(*options);
    if (image->partition != nullptr) {
      const char* label = image->partition->GetLabel();
      LogPrint(log, "ISO drivers partition is : Hard Disk %u, Partition %u, Label - '%s'\n",
               image->partition->GetDiskNumber(), image->partition->GetPartNumber(),
               label ? label : "");
    }
    return;
  }
  std::snprintf(image->path, sizeof image->path, "%s",
                EngineSettings::GetLayout()->p2vAdditionalDriversPath);
  EnginePaths::ConvertSlashes(image->path, true);
}

// Steps 2 and 3: the vendor and the optional devices.
JRV_STATUS TraceVendorAndDevices(const _ADJUST_OS_INFO* options, CLogFile* log, const char** vendor,
                                 PtrsList<char>* optional) {
  *vendor = "";
  if (options == nullptr) return JRV_OK;
  JRV_STATUS status = JRV_OK;
  *vendor = P2VendorName(options->target, &status);
  LogPrint(log, "\nVirtual disk vendor : ");
  LogPrint(log, "'%s'\n", *vendor);
  if (status != JRV_OK) {
    LogPrint(log, "!!!Error: Virtual disk vendor is invalid\n");
    return status;
  }
  if (options->deviceMask == 0) return JRV_OK;
  LogPrint(log, "List of additional devices to install:\n");
  P2OptionalDevices(*options, optional);
  for (auto it = optional->begin(); it.isValid(); it++) LogPrint(log, "%s\n", it.get());
  if (!optional->isEmpty()) LogPrint(log, "\n");
  return JRV_OK;
}

// Step 6: the hive, the processor driver and the actions, on the volume.
JRV_STATUS RunActions(CStubMan* man, CPartition* partition, const _NT_SEARCH_ITEM& item,
                      const _ADJUST_OS_INFO* options, uint32_t* result, const char* actionFile,
                      bool ownActionFile, CLogFile* log, PtrsList<_P2_ACTION>* actions) {
  if (P2Progress(0)) return JRV_E_BROKEN_BY_USER;
  CStub1Teletype(0, "%s", getMessage(kP2vMsgConverting));
  DriverImage image;
  FindDriverImage(options, log, &image);
  // The installation is changed from here to the end without a break.
  BreakGuard noBreak;
  P2Installation windows(partition, item, log);
  JRV_STATUS status = windows.OpenVolume();
  if (status != JRV_OK) return status;
  windows.OpenHive();
  if (windows.HiveReady() && !ownActionFile) {
    LogPrint(log, "\nUninstall previous CPU driver:\n");
    const uint32_t rc = P2_UninstallCPUDriver(windows.Hive(), windows.ControlSet(), log);
    LogPrint(log, rc == 0 ? "Uninstall CPU driver ... Ok\n"
                          : "!!!Warning: Uninstall CPU driver ... Failed\n");
  }
  P2ActionContext context = windows.Context(man, item.WinFlags);
  CPartition* imagePartition = image.partition;
  context.imagePartition = &imagePartition;
  context.imagePath = image.path;
  const std::string driverFolder = P2DriverFolderOf(actionFile);
  context.driverFolder = driverFolder.c_str();
  status = P2_MakeActions(context, actions, result);
  const JRV_STATUS written = windows.CloseHive();
  if (status == JRV_OK) status = written;
  windows.CloseVolume();
  if (status == JRV_OK && P2Progress(100)) status = JRV_E_BROKEN_BY_USER;
  return status;
}

}  // namespace

const char* P2VendorName(uint32_t target, JRV_STATUS* status) {
  for (const Vendor& v : kVendors)
    if (v.target == target) return v.name;
  if (status != nullptr) *status = JRV_E_BAD_PARAMETER;
  return "Invalid";
}

void P2OptionalDevices(const _ADJUST_OS_INFO& options, PtrsList<char>* names) {
  names->setNoDelete(true);
  const uint32_t types = options.deviceMask;
  for (const OptionalDevice& d : kOptionalDevices) {
    const uint32_t subtypes = options.subtypeMasks[d.mask];
    if ((types & d.type) != 0 && (subtypes & d.subtype) != 0)
      names->addToTail(const_cast<char*>(d.name));
  }
}

JRV_STATUS P2_MakeP2VChanges(CStubMan* man, CPartition* partition, _NT_SEARCH_ITEM* item,
                             _ADJUST_OS_INFO* options, uint32_t* result, const char* text) {
  if (partition == nullptr || item == nullptr) return JRV_E_BAD_PARAMETER;
  P2_ClearAskOnce();
  CLogFile log(kP2vLogName, 1, 0, 0);
  P2TraceStart(&log, "P2V");
  const char* vendor = "";
  PtrsList<char> optional;
  optional.setNoDelete(true);
  JRV_STATUS status = TraceVendorAndDevices(options, &log, &vendor, &optional);
  if (status == JRV_OK) {
    P2TraceTarget(&log, partition, *item);
    const uint32_t target = options != nullptr ? static_cast<uint32_t>(options->target) : 0;
    if ((target == VIRTUAL_MACHINE_TARGET_VPC || target == VIRTUAL_MACHINE_TARGET_VS) &&
        (item->WinFlags & kWin64Bit) != 0)
      LogPrint(&log,
               "\n!!!Warning: Please note, that selected virtualization application may not "
               "support x64 guest OS.\nThus you won't be able to boot and use this virtualized "
               "Windows OS x64 edition.\n");
  }
  _xmlDoc* document = nullptr;
  PtrsList<_P2_ACTION> actions;
  const bool ownActionFile = text != nullptr && text[0] != 0;
  // The general action file is named by the settings, in the engine's
  // folder unless the name is absolute; a missing one is said by its
  // full path and its setting, not only by the parser's code.
  const std::string general =
      P2vDataFilePath(EngineSettings::GetLayout()->p2vConfigurationFilePath);
  const char* path = ownActionFile ? text : general.c_str();
  if (status == JRV_OK && !ownActionFile) {
    const std::string missing = P2vMissingDataFile(general, kP2vActionFileSetting);
    if (!missing.empty()) LogPrint(&log, "\n%s", missing.c_str());
  }
  if (status == JRV_OK) {
    status = P2_ParseXmlConfigFile(path, &log, &document, nullptr, &actions, item->WinFlags, vendor,
                                   &optional, 1);
  }
  if (status == JRV_OK) {
    if (!actions.isEmpty())
      status =
          RunActions(man, partition, *item, options, result, path, ownActionFile, &log, &actions);
    else
      LogPrint(&log, "\n!!!Warning: List of founded actions is empty\n");
  }
  actions.clear();
  P2_FreeActionDocument(document);
  if (status != JRV_OK && result != nullptr && *result == 0) *result = status;
  P2TraceEnd(&log, "P2V", status, kP2vLogName);
  return status;
}
