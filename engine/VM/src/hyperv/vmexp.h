// SPDX-License-Identifier: GPL-2.0-or-later
// The Hyper-V export writer (configuration type 16): a machine laid out the
// way the earlier Hyper-V versions export one, so that Hyper-V can import
// it with the engine's disks. Saved under a root folder it writes
// config.xml, the folders "Virtual Machines", "Virtual Hard Disks" and
// "Snapshots", and the CIM declarations file "Virtual Machines/<ID>.exp".
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmxmlconfig.h"
#include "engine/VM/src/hyperv/expconfig.h"
#include "engine/VM/src/hyperv/expdecl.h"

namespace VM {

// The resource kinds of the templates, one bit each.
enum class ExpResourceKind : uint32_t {
  keyboard = 1,
  mouse = 2,
  display = 4,
  ideController = 8,
  hardDrive = 16,
  diskImage = 32,
  dvdDrive = 64,
};

// Length of the machine identifier text (8-4-4-4-12, no braces).
inline constexpr uint32_t kExpIdLength = 36;

class VmExpVMachine final : public VmXMLConfig {
 public:
  VmExpVMachine(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files);

  uint32_t SetName(const char* name) override;
  uint32_t SetProcessorsNumber(uint32_t count) override;
  uint32_t SetMemorySize(uint32_t megabytes) override;
  uint32_t SetOS(VMOS os) override;
  uint32_t SetFormatInfo(const VMFormatInfo* info) override;
  uint32_t GetRootFilePath(const char* folder, char* buffer) override;

  uint32_t GetType() override { return 16; }
  const char* GetName() override;
  uint32_t GetProcessorsNumber() override;
  uint32_t GetMemorySize() override;
  VMOS GetOS() override { return VMOS::other; }
  void GetFormatInfo(VMFormatInfo* info) override;
  uint32_t GetNumberOfDevicesInternal(const InternalID* parent) override;
  uint32_t GetDeviceInternal(const InternalID* parent, uint32_t index, InternalID* out) override;
  uint32_t CreateDeviceInternal(const InternalID* parent, const DeviceInfo* info,
                                InternalID* out) override;
  uint32_t InternalCreate() override;
  uint32_t PrepareStorage(const char* folder) override;
  uint32_t BuildConfigPath(const char* folder, char* buffer) override;
  bool CompareInternalId(const InternalID* a, const InternalID* b) override;
  uint32_t AddToXML(VmXMLDoc* doc) override;
  XMLEncode GetXMLEncode() override { return XMLEncode::utf16; }
  XMLStandalone GetXMLStandalone() override { return XMLStandalone::yes; }
  uint32_t GetXMLTabSize() override { return 2; }

  // Appends a resource made from the template of `kind`; `out` (may be
  // null) receives it. A resource that cannot be filled is not kept.
  uint32_t AddResource(ExpResourceKind kind, EXP_CIM_instance** out);
  // Writes the current machine identifier into every identifier that
  // carries it, the resources' and their parent references included.
  uint32_t UpdateId();
  // The identifier text: 36 characters, no terminator.
  void ID2String(char* out) const;

  // The n-th resource (from 0) whose ElementName begins with the kind's.
  bool SearchResource(ExpResourceKind kind, uint32_t n, EXP_CIM_instance** out) const;
  uint32_t CreateDeviceInstanceID(EXP_CIM_instance* resource, ExpResourceKind kind, uint32_t a,
                                  uint32_t b, const char* suffix);
  uint32_t SetParentID(EXP_CIM_instance* parent, EXP_CIM_instance* child);

  EXP_configuration configuration;
  EXP_Declarations declarations;

 private:
  uint32_t FillFixedContent();
  uint32_t StampFixedIds();
  uint32_t StampResourceIds(const char* prefix);
  uint32_t MakeFolders(char* path, uint32_t rootLength);
  uint32_t WriteConfigFile(const char* path, const char* temporary);
  uint32_t CreateTopLevelDevice(const DeviceInfo* info, InternalID* out);
  uint32_t CreateDrive(const InternalID* parent, const DeviceInfo* info, InternalID* out);
  uint32_t CreateHardDisk(EXP_CIM_instance* controller, uint32_t location, const DeviceInfo* info,
                          InternalID* out);
  uint32_t CreateDvdDrive(EXP_CIM_instance* controller, uint32_t location, InternalID* out);
  uint32_t AddDiskEntry(const char* source);
  uint32_t FillDrive(EXP_CIM_instance* drive, EXP_CIM_instance* controller, uint32_t location);
  // The devices directly under `controller` (null: the top level), in
  // resource order; the index-th one's resource when `found` is given.
  uint32_t WalkDevices(EXP_CIM_instance* controller, uint32_t index,
                       EXP_CIM_instance** found) const;
  EXP_CIM_instance* FindController(const InternalID* parent) const;

  EXP_Declgroup& Group() { return declarations.declgroup; }
  const EXP_Declgroup& Group() const { return declarations.declgroup; }

  uint8_t m_vmGuid[16];
};

// The writer for the configuration factory: made and created (fixed content,
// default resources); null and the failure when either fails.
uint32_t CreateVmExpVMachine(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files,
                             VMConfig** out);

}  // namespace VM
