// SPDX-License-Identifier: GPL-2.0-or-later
// The VMware writer (configuration type 1): the machine's settings, its
// tree of device records, and the .vmx text it writes in two passes.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmconfigbase.h"

namespace VM {

class OFStream;

// clang-format off
enum class VMX_device_ID : uint32_t {
  floppy = 1, network = 2, sound = 3, usb = 4, usb2 = 5, serial = 6, parallel = 7, ide = 8,
  scsi = 9, drive = 10,  // a hard disk or CD-ROM drive under an IDE or SCSI controller
};
// clang-format on

// One device; the machine owns it with its texts. Fields past `children`
// are the kind's own (see CreateVMXDevice).
struct VMX_Device {
  uint32_t allocatedSize;
  VMX_device_ID kind;
  uint32_t number;  // what its keys carry; unique per kind within one list
  uint8_t present;
  uint8_t startConnected;
  VMX_Device* next;
  VMX_Device* prev;
  VMX_Device* children;
  // Kind-specific.
  char* path;               // image, port or sound file path
  uint32_t fileType;        // a_fileType: floppy, serial, parallel
  uint8_t autoDetect;       // floppy, serial, parallel
  uint8_t readOnly;         // floppy
  uint8_t flag;             // sound: its flag byte; drive: auto-detect asked
  uint8_t noAutoConnect;    // USB
  uint8_t yieldOnMsrRead;   // serial
  uint8_t tryNoRxLoss;      // serial
  uint8_t bidirectional;    // parallel
  uint32_t connectionType;  // a_connectionType: network
  uint32_t virtualDev;      // a_virtualDev: network, SCSI
  char* vnet;               // network
  uint32_t endPoint;        // a_endPoint: serial
  uint32_t deviceType;      // a_deviceType: drive
};

class VmVMXMachine final : public VMConfigBase {
 public:
  VmVMXMachine(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files);
  ~VmVMXMachine() override;

  uint32_t SetName(const char* name) override;
  uint32_t SetProcessorsNumber(uint32_t count) override;
  uint32_t SetMemorySize(uint32_t megabytes) override;
  uint32_t SetOS(VMOS os) override;
  uint32_t EnableEFI(bool enable) override;
  uint32_t SetFormatInfo(const VMFormatInfo* info) override;

  uint32_t GetType() override { return 1; }
  const char* GetName() override { return m_name; }
  uint32_t GetProcessorsNumber() override { return m_processors ? m_processors : 1; }
  uint32_t GetMemorySize() override { return m_memory; }
  VMOS GetOS() override;
  void GetFormatInfo(VMFormatInfo* info) override;
  uint32_t GetNumberOfDevicesInternal(const InternalID* parent) override;
  uint32_t GetDeviceInternal(const InternalID* parent, uint32_t index, InternalID* out) override;
  uint32_t CreateDeviceInternal(const InternalID* parent, const DeviceInfo* info,
                                InternalID* out) override;
  uint32_t InternalCreate() override;
  uint32_t BuildConfigPath(const char* folder, char* buffer) override;
  bool CompareInternalId(const InternalID* a, const InternalID* b) override;
  uint32_t InternalCalcSize(uint64_t& size) override;
  uint32_t InternalWrite(OMVL::IFile* file, uint64_t size) override;

  // The .vmx text: counted into `size` (size pass), or written into `file`
  // over [0, size) (write pass).
  uint32_t InternalCalcSizeWrite(bool write, OMVL::IFile* file, uint64_t* size);

  VMX_Device* GetDeviceByInternalId(const InternalID* id) const;
  VMX_Device* FindDevice(VMX_device_ID kind, uint32_t number, uint32_t childNumber) const;
  void InsertVMXDevice(VMX_Device* parent, VMX_Device* device);
  uint32_t CreateVMXDevice(VMX_Device* parent, VMX_device_ID kind, const DeviceInfo* info,
                           uint32_t number, VMX_Device** out, bool insert);

  bool Efi() const { return m_efi; }

 private:
  void internal_init();
  VMX_Device** ListOf(VMX_Device* parent) { return parent ? &parent->children : &m_devices; }
  void FreeDevice(VMX_Device* device);
  // A copy of `text` from the memory manager; false when it cannot be made.
  bool CopyText(const char* text, char** copy);

  uint32_t m_configVersion;
  uint32_t m_hwVersion;
  uint32_t m_productCompatibility;
  uint32_t m_processors;
  uint32_t m_memory;
  char* m_name;
  uint32_t m_guest;
  bool m_efi;
  VMX_Device* m_devices;
};

// Whether `text` can stand between the quotes of a .vmx value: no quote,
// no '|' (the start of the format's own escapes) and no control character.
// Names and paths that cannot are refused where they enter the machine.
bool IsVmxSafeValue(const char* text);

}  // namespace VM
