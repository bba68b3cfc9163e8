// SPDX-License-Identifier: GPL-2.0-or-later
// The properties of every CIM class in the declarations file, one row a
// property, in the order Hyper-V writes them (alphabetical, letter case
// ignored, except where Msvm_VirtualSwitch puts StatusDescriptions first).
#include <iterator>

#include "engine/VM/src/hyperv/expcim.h"

namespace VM {

namespace {

constexpr CimType kStr = CimType::string, kBool = CimType::boolean, kU8 = CimType::uint8,
                  kU16 = CimType::uint16, kU32 = CimType::uint32, kU64 = CimType::uint64,
                  kTime = CimType::datetime, kStrs = CimType::stringArray,
                  kU16s = CimType::uint16Array;
constexpr bool kP = true, kNo = false;

template <size_t N>
constexpr CimClassTable Table(const char* className, const CimPropertyRow (&rows)[N]) {
  static_assert(N <= kMaxCimProperties);
  return CimClassTable{className, rows, static_cast<uint32_t>(N)};
}

// clang-format off
constexpr CimPropertyRow kExportRows[] = {
  {"Caption", kStr, kNo}, {"CopySnapshotConfiguration", kU8, kNo},
  {"CopyVmRuntimeInformation", kBool, kNo}, {"CopyVmStorage", kBool, kNo},
  {"CreateVmExportSubdirectory", kBool, kNo}, {"Description", kStr, kNo},
  {"ElementName", kStr, kNo}, {"InstanceID", kStr, kNo}, {"SnapshotVirtualSystem", kStr, kNo},
};

constexpr CimPropertyRow kGlobalRows[] = {
  {"AdditionalRecoveryInformation", kStr, kNo}, {"AllowFullSCSICommandSet", kBool, kNo},
  {"AutoActivate", kBool, kP}, {"AutomaticRecoveryAction", kU16, kNo},
  {"AutomaticShutdownAction", kU16, kNo}, {"AutomaticStartupAction", kU16, kNo},
  {"AutomaticStartupActionDelay", kTime, kNo}, {"Caption", kStr, kNo},
  {"CreationTime", kTime, kNo}, {"DebugChannelId", kU32, kNo}, {"Description", kStr, kNo},
  {"ElementName", kStr, kNo}, {"ExternalDataRoot", kStr, kNo}, {"InstanceID", kStr, kNo},
  {"OtherVirtualSystemType", kStr, kP}, {"ScopeOfResidence", kStr, kNo},
  {"SettingType", kU16, kNo}, {"SnapshotDataRoot", kStr, kNo}, {"SystemName", kStr, kNo},
  {"Version", kStr, kNo}, {"VirtualSystemType", kU16, kNo},
};

constexpr CimPropertyRow kSystemRows[] = {
  {"AutoActivate", kBool, kP}, {"BaseBoardSerialNumber", kStr, kNo}, {"BIOSGUID", kStr, kNo},
  {"BIOSNumLock", kBool, kNo}, {"BIOSSerialNumber", kStr, kNo}, {"BootOrder", kU16s, kNo},
  {"Caption", kStr, kNo}, {"ChassisAssetTag", kStr, kNo}, {"ChassisSerialNumber", kStr, kNo},
  {"CreationTime", kTime, kNo}, {"Description", kStr, kNo}, {"ElementName", kStr, kNo},
  {"InstanceID", kStr, kNo}, {"Notes", kStr, kNo}, {"NumaNodeList", kU16s, kNo},
  {"NumaNodesAreRequired", kBool, kNo}, {"OtherVirtualSystemType", kStr, kP},
  {"Parent", kStr, kNo}, {"SettingType", kU16, kNo}, {"SystemName", kStr, kNo},
  {"VirtualSystemType", kU16, kNo},
};

constexpr CimPropertyRow kResourceRows[] = {
  {"Address", kStr, kP}, {"AllocationUnits", kStr, kNo}, {"AutomaticAllocation", kBool, kNo},
  {"AutomaticDeallocation", kBool, kNo}, {"Caption", kStr, kNo}, {"Connection", kStrs, kP},
  {"ConsumerVisibility", kU16, kNo}, {"Description", kStr, kNo}, {"ElementName", kStr, kNo},
  {"HostResource", kStrs, kP}, {"InstanceID", kStr, kNo}, {"Limit", kU64, kNo},
  {"MappingBehavior", kU16, kNo}, {"OtherResourceType", kStr, kP}, {"Parent", kStr, kP},
  {"PoolID", kStr, kP}, {"Reservation", kU64, kNo}, {"ResourceSubType", kStr, kNo},
  {"ResourceType", kU16, kNo}, {"VirtualQuantity", kU64, kNo},
  {"VirtualSystemIdentifiers", kStrs, kP}, {"Weight", kU32, kNo},
};

constexpr CimPropertyRow kEthernetRows[] = {
  {"Address", kStr, kP}, {"AllocationUnits", kStr, kNo}, {"AutomaticAllocation", kBool, kNo},
  {"AutomaticDeallocation", kBool, kNo}, {"Caption", kStr, kNo}, {"Connection", kStrs, kP},
  {"ConsumerVisibility", kU16, kNo}, {"Description", kStr, kNo}, {"ElementName", kStr, kNo},
  {"HostResource", kStrs, kP}, {"InstanceID", kStr, kNo}, {"Limit", kU64, kNo},
  {"MappingBehavior", kU16, kNo}, {"OtherResourceType", kStr, kP}, {"Parent", kStr, kP},
  {"PoolID", kStr, kNo}, {"Reservation", kU64, kNo}, {"ResourceSubType", kStr, kNo},
  {"ResourceType", kU16, kNo}, {"StaticMacAddress", kBool, kNo}, {"VirtualQuantity", kU64, kNo},
  {"VirtualSystemIdentifiers", kStrs, kP}, {"Weight", kU32, kNo},
};

constexpr CimPropertyRow kSwitchPortRows[] = {
  {"AllowMacSpoofing", kBool, kNo}, {"BroadcastResetSupported", kBool, kNo},
  {"Caption", kStr, kNo}, {"ChimneyOffloadLimit", kU32, kNo}, {"ChimneyOffloadUsage", kU32, kNo},
  {"ChimneyOffloadWeight", kU32, kNo}, {"CreationClassName", kStr, kNo},
  {"Description", kStr, kNo}, {"ElementName", kStr, kNo}, {"EnabledDefault", kU16, kNo},
  {"EnabledState", kU16, kNo}, {"HealthState", kU16, kNo}, {"InstallDate", kTime, kNo},
  {"Name", kStr, kNo}, {"NameFormat", kStr, kNo}, {"OperationalStatus", kU16s, kNo},
  {"OtherEnabledState", kStr, kNo}, {"OtherTypeDescription", kStr, kNo},
  {"PortNumber", kU16, kNo}, {"ProtocolIFType", kU16, kNo}, {"ProtocolType", kU16, kNo},
  {"RequestedState", kU16, kNo}, {"ScopeOfResidence", kStr, kNo}, {"Status", kStr, kNo},
  {"StatusDescriptions", kStrs, kNo}, {"SystemCreationClassName", kStr, kNo},
  {"SystemName", kStr, kNo}, {"TimeOfLastStateChange", kTime, kNo},
  {"VMQOffloadLimit", kU32, kNo}, {"VMQOffloadUsage", kU32, kNo}, {"VMQOffloadWeight", kU32, kNo},
};

constexpr CimPropertyRow kSwitchRows[] = {
  {"Caption", kStr, kNo}, {"CreationClassName", kStr, kNo}, {"Dedicated", kU16s, kNo},
  {"Description", kStr, kNo}, {"ElementName", kStr, kNo}, {"EnabledDefault", kU16, kNo},
  {"EnabledState", kU16, kNo}, {"HealthState", kU16, kNo},
  {"IdentifyingDescriptions", kStrs, kNo}, {"InstallDate", kTime, kNo},
  {"MaxChimneyOffloads", kU32, kNo}, {"MaxVMQOffloads", kU32, kNo}, {"Name", kStr, kNo},
  {"NameFormat", kStr, kNo}, {"NumLearnableAddresses", kU32, kNo},
  {"OperationalStatus", kU16s, kNo}, {"OtherDedicatedDescriptions", kStrs, kNo},
  {"OtherEnabledState", kStr, kNo}, {"OtherIdentifyingInfo", kStrs, kNo},
  {"PowerManagementCapabilities", kU16s, kNo}, {"PrimaryOwnerContact", kStr, kNo},
  {"PrimaryOwnerName", kStr, kNo}, {"RequestedState", kU16, kNo}, {"ResetCapability", kU16, kNo},
  {"Roles", kStrs, kNo}, {"ScopeOfResidence", kStr, kNo}, {"StatusDescriptions", kStrs, kNo},
  {"Status", kStr, kNo}, {"TimeOfLastStateChange", kTime, kNo},
};

constexpr CimPropertyRow kVlanRows[] = {
  {"AccessVLAN", kU16, kNo}, {"Caption", kStr, kNo}, {"DefaultVLAN", kU16, kNo},
  {"Description", kStr, kNo}, {"ElementName", kStr, kNo}, {"InstanceID", kStr, kNo},
  {"NativeVLAN", kU16, kNo}, {"PruneEligibleVLANList", kU16s, kNo},
  {"TrunkedVLANList", kU16s, kNo},
};

constexpr CimPropertyRow kMemoryRows[] = {
  {"Address", kStr, kP}, {"AllocationUnits", kStr, kNo}, {"AutomaticAllocation", kBool, kNo},
  {"AutomaticDeallocation", kBool, kNo}, {"Caption", kStr, kNo}, {"Connection", kStrs, kP},
  {"ConsumerVisibility", kU16, kP}, {"Description", kStr, kNo}, {"DeviceID", kStr, kNo},
  {"DeviceIDFormat", kStr, kNo}, {"DynamicMemoryEnabled", kBool, kP},
  {"ElementName", kStr, kNo}, {"HostResource", kStrs, kNo}, {"InstanceID", kStr, kNo},
  {"IsVirtualized", kBool, kNo}, {"Limit", kU64, kNo}, {"MappingBehavior", kU16, kP},
  {"OtherResourceType", kStr, kNo}, {"Parent", kStr, kP}, {"PoolID", kStr, kNo},
  {"Reservation", kU64, kNo}, {"ResourceSubType", kStr, kNo}, {"ResourceType", kU16, kNo},
  {"VirtualQuantity", kU64, kNo}, {"Weight", kU32, kNo},
};

constexpr CimPropertyRow kProcessorRows[] = {
  {"Address", kStr, kP}, {"AllocationUnits", kStr, kNo}, {"AutomaticAllocation", kBool, kNo},
  {"AutomaticDeallocation", kBool, kNo}, {"Caption", kStr, kNo}, {"Connection", kStrs, kP},
  {"ConsumerVisibility", kU16, kP}, {"Description", kStr, kNo}, {"DeviceID", kStr, kNo},
  {"DeviceIDFormat", kStr, kNo}, {"ElementName", kStr, kNo}, {"HostResource", kStrs, kNo},
  {"InstanceID", kStr, kNo}, {"IsVirtualized", kBool, kNo}, {"Limit", kU64, kNo},
  {"LimitCPUID", kBool, kNo}, {"LimitProcessorFeatures", kBool, kNo},
  {"MappingBehavior", kU16, kP}, {"OtherResourceType", kStr, kNo}, {"Parent", kStr, kP},
  {"PoolID", kStr, kNo}, {"ProcessorsPerSocket", kU16, kNo}, {"Reservation", kU64, kNo},
  {"ResourceSubType", kStr, kNo}, {"ResourceType", kU16, kNo}, {"SocketCount", kU16, kNo},
  {"ThreadsEnabled", kBool, kP}, {"VirtualQuantity", kU64, kNo}, {"Weight", kU32, kNo},
};
// clang-format on

}  // namespace

const CimClassTable kMsvm_VirtualSystemExportSettingData =
    Table("Msvm_VirtualSystemExportSettingData", kExportRows);
const CimClassTable kMsvm_VirtualSystemGlobalSettingData =
    Table("Msvm_VirtualSystemGlobalSettingData", kGlobalRows);
const CimClassTable kMsvm_VirtualSystemSettingData =
    Table("Msvm_VirtualSystemSettingData", kSystemRows);
const CimClassTable kMsvm_ResourceAllocationSettingData =
    Table("Msvm_ResourceAllocationSettingData", kResourceRows);
const CimClassTable kMsvm_SyntheticEthernetPortSettingData =
    Table("Msvm_SyntheticEthernetPortSettingData", kEthernetRows);
const CimClassTable kMsvm_SwitchPort = Table("Msvm_SwitchPort", kSwitchPortRows);
const CimClassTable kMsvm_VirtualSwitch = Table("Msvm_VirtualSwitch", kSwitchRows);
const CimClassTable kMsvm_VLANEndpointSettingData =
    Table("Msvm_VLANEndpointSettingData", kVlanRows);
const CimClassTable kMsvm_MemorySettingData = Table("Msvm_MemorySettingData", kMemoryRows);
const CimClassTable kMsvm_ProcessorSettingData = Table("Msvm_ProcessorSettingData", kProcessorRows);

}  // namespace VM
