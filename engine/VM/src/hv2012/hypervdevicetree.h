// SPDX-License-Identifier: GPL-2.0-or-later
// The devices of a Hyper-V 2012 machine as a tree of numbered slots: each
// node holds its children in slots (lowest free first) and, below the root,
// the description of the device it stands for. A device is named by its
// path of slot numbers from the root. Also the table of Hyper-V device
// types with their declarations and VDEV versions, which the serializer
// reads.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmbase.h"

namespace VM {

// Ends a library object that may be absent. A delete-expression would hand
// a null pointer to the destroying operator delete, which must never see
// one.
template <class T>
void DisposeObject(T* object) noexcept {
  if (object) DestroyAndFree(object, object->Mem());
}

// One bit per device type.
using HyperVDeviceType = uint32_t;
// clang-format off
inline constexpr HyperVDeviceType
    kHvEthernet = 0x1, kHvScsi = 0x2, kHvMouse = 0x4, kHvKeyboard = 0x8, kHvVideo = 0x10,
    kHvActivation = 0x20, kHvGuestInterface = 0x40, kHvHeartbeat = 0x80, kHvKvpExchange = 0x100,
    kHvShutdown = 0x200, kHvTimeSync = 0x400, kHvVss = 0x800, kHvRdv = 0x1000, kHvIde = 0x2000,
    kHvDrive = 0x4000, kHvFloppy = 0x10000;
// clang-format on

enum class DriveType : uint32_t { none = 0, iso = 1, vhd = 2, vfd = 3 };

struct DriveParams {
  DriveType Type;
  char* Path;  // owned by the device that holds the parameters
};

struct HyperVDeviceCreateParameters {
  HyperVDeviceType Type = 0;
  DriveParams Params{};  // only for kHvDrive; the path is the caller's
};
using HyperVDeviceFormatInfo = HyperVDeviceCreateParameters;

// One row of the declaration table: what the manifest says of a device.
struct DeviceDeclTemplate {
  HyperVDeviceType type;
  uint32_t flags;
  const char* typeGuid;  // lower case, no braces
  const char* name;
};
// The declaration of `type`; null for a type without one.
const DeviceDeclTemplate* FindDeviceDecl(HyperVDeviceType type);
// The VDEV version of `type` in `result`; 0xA0000B0E for a type without
// one. The table is the same for every configuration version.
uint32_t GetVdevVersion(uint32_t configVersion, HyperVDeviceType type, int32_t& result);

// Drive parameters own their path: a deep copy allocates it, Release frees
// it.
uint32_t Release(OMVL::CMemoryManager* mm, DriveParams& params);
uint32_t DeepCopy(OMVL::CMemoryManager* mm, DriveParams& params, DriveType type, const char* path);
uint32_t DeepCopy(OMVL::CMemoryManager* mm, DriveParams& destination, const DriveParams& source);

class IHypervDeviceInt : public LogBased {
 public:
  using LogBased::LogBased;
  virtual HyperVDeviceType GetType() = 0;
  // The device's description; its path stays the device's.
  virtual void GetFormatInfo(HyperVDeviceFormatInfo& info) = 0;
};

class AbstractHypervDeviceInt : public IHypervDeviceInt {
 public:
  AbstractHypervDeviceInt(OMVL::CLog* log, OMVL::CMemoryManager* mem,
                          const HyperVDeviceCreateParameters& params);
  ~AbstractHypervDeviceInt() override;
  HyperVDeviceType GetType() override { return m_FormatInfo.Type; }
  void GetFormatInfo(HyperVDeviceFormatInfo& info) override { info = m_FormatInfo; }

 private:
  HyperVDeviceFormatInfo m_FormatInfo;
};

class IHypervDevicesTreeNode : public LogBased {
 public:
  using LogBased::LogBased;
  virtual uint32_t GetNumberOfSlots() = 0;
  // Children whose type has no bit outside `mask`.
  virtual uint32_t GetNumberOfConnectedDevices(int32_t mask) = 0;
  virtual uint32_t CreateDevice(const HyperVDeviceCreateParameters& params, uint32_t* slot,
                                IHypervDevicesTreeNode** node) = 0;
  virtual uint32_t GetDevice(uint32_t slot, IHypervDevicesTreeNode** node) = 0;
  virtual uint32_t GetChildSlotIdByPtr(IHypervDevicesTreeNode* child, uint32_t* slot) = 0;
  virtual uint32_t RemoveDevices(uint32_t slot) = 0;
  virtual IHypervDevicesTreeNode* GetParentDevice() = 0;
  virtual IHypervDeviceInt* GetDeviceManipulationInterface() = 0;
};

inline constexpr uint32_t kHvSlotsPerNode = 128;

class AbstractSetOfDevices : public IHypervDevicesTreeNode {
 public:
  AbstractSetOfDevices(OMVL::CLog* log, OMVL::CMemoryManager* mem, IHypervDevicesTreeNode* parent,
                       IHypervDeviceInt* device, uint32_t slots);
  ~AbstractSetOfDevices() override;

  uint32_t GetNumberOfSlots() override { return m_NumberOfSlots; }
  uint32_t GetNumberOfConnectedDevices(int32_t mask) override;
  uint32_t CreateDevice(const HyperVDeviceCreateParameters& params, uint32_t* slot,
                        IHypervDevicesTreeNode** node) override;
  uint32_t GetDevice(uint32_t slot, IHypervDevicesTreeNode** node) override;
  uint32_t GetChildSlotIdByPtr(IHypervDevicesTreeNode* child, uint32_t* slot) override;
  uint32_t RemoveDevices(uint32_t slot) override;
  IHypervDevicesTreeNode* GetParentDevice() override { return m_ParentDevice; }
  IHypervDeviceInt* GetDeviceManipulationInterface() override {
    return m_DeviceManipulationInterface;
  }

  virtual IHypervDevicesTreeNode* InstantiateDevice(const HyperVDeviceCreateParameters& params);
  virtual void ReleaseDevice(IHypervDevicesTreeNode* node);

  // The lowest slot number no child holds; the slot count when full.
  uint32_t GetMinimalUnusedSlotId() const;

 private:
  struct DeviceSlotEntry {
    uint32_t SlotId;
    IHypervDevicesTreeNode* Device;
    DeviceSlotEntry* next;
  };
  DeviceSlotEntry* m_Devices = nullptr;  // newest first
  uint32_t m_Count = 0;
  uint32_t m_NumberOfSlots;
  IHypervDevicesTreeNode* m_ParentDevice;
  IHypervDeviceInt* m_DeviceManipulationInterface;
};

// Device paths in the first 12 bytes of an InternalID: the depth (0 the
// root, 1 or 2), then the slot under the root and the slot under that.
namespace HyperVDevicesExtracter {
inline constexpr uint32_t kMaxDepth = 2;
uint32_t ExtractDevice(OMVL::CMemoryManager* mm, IHypervDevicesTreeNode* root,
                       const InternalID* path, IHypervDevicesTreeNode** node);
uint32_t ConstructDeviceId(OMVL::CMemoryManager* mm, IHypervDevicesTreeNode* root,
                           IHypervDevicesTreeNode* node, InternalID* path);
bool Compare(OMVL::CMemoryManager* mm, const InternalID* a, const InternalID* b);
}  // namespace HyperVDevicesExtracter

}  // namespace VM
