// SPDX-License-Identifier: GPL-2.0-or-later
// The records the database file becomes. Each list owns its records and
// each record its lists, so the one P2vParameters_xml_t owns the whole
// tree; lists keep the order of the file, and a hypervisor's version is
// known by its position in Versions.
#pragma once
#include <cstdint>

#include "prim/ptrslist.h"

// Bounds of what one file may hold, so that a damaged or hostile file
// cannot make the engine use memory without end.
inline constexpr uint32_t kP2vDbMaxFileBytes = 4u << 20;
inline constexpr uint32_t kP2vDbMaxListItems = 4096;
inline constexpr uint32_t kP2vDbLogNameBytes = 40;
inline constexpr uint32_t kP2vDbExtentionBytes = 6;

struct VmDeviceSubtype_xml_t {
  uint32_t Subtype = 0;
  bool Supported = true;
  bool Default = false;
};

struct VmDeviceType_xml_t {
  uint32_t Type = 0;
  bool Default = false;
  uint32_t Slots = 0;  // a mask of device types
  uint32_t MaximalSlots = 0;
  uint32_t MimimalQuantity = 0;
  uint32_t MaximalQuantity = 0;
  PtrsList<VmDeviceSubtype_xml_t> DeviceSubtypes;
};

struct OsDevices_xml_t {
  uint32_t OsId = 0;
  PtrsList<VmDeviceType_xml_t> Devices;
};

struct HypervisorVersionInfo_xml_t {
  char LogName[kP2vDbLogNameBytes] = {};
  uint32_t VmConfigFormats = 0;
  uint32_t RecomendedVmConfigFormat = 0;
  PtrsList<OsDevices_xml_t> OSes;
  uint32_t VirtualMachineFlags = 0;
  uint32_t NetworkTypes = 0;
  uint32_t RecomendedNetworkType = 0;
  uint32_t DiskTemplate1 = 0;
  uint32_t DiskTemplate2 = 0;
};

struct HypervisorInfo_xml_t {
  uint32_t HypervisorId = 0;
  uint32_t WizzardTargets = 0;
  PtrsList<HypervisorVersionInfo_xml_t> Versions;
  uint32_t RecomendedVersion = 0;
};

struct VirtualDiskTemplate_xml_t {
  uint32_t Id = 0;
  uint32_t VendorId = 0;
  uint64_t MinimalSize = 0;
  uint64_t MaximalSize = 0;
  uint32_t WizzardOptions = 0;
  uint32_t Attributes = 0;
  char Extention[kP2vDbExtentionBytes] = {};
  uint32_t IntermediaryVendorId = 0;
  uint32_t IntermediaryAttributes = 0;
};

struct P2vOs_xml_t {
  uint32_t Id = 0;
  uint32_t minMemory = 0;
  uint32_t recMemory = 0;
  uint32_t maxMemory = 0;
};

struct P2vParameters_xml_t {
  PtrsList<P2vOs_xml_t> P2vOses;
  PtrsList<VirtualDiskTemplate_xml_t> VirtualDisksTemplates;
  PtrsList<HypervisorInfo_xml_t> Hypervisors;
};
