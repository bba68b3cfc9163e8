// SPDX-License-Identifier: GPL-2.0-or-later
// The attributes of a Hyper-V 2012 machine: name, GUID (which names its
// configuration file), configuration version, memory size and processor
// count.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmbase.h"

namespace VM {

// 1 and 2: generation 1 (BIOS); 3: generation 2 (EFI).
using HypervConfigVersion = uint32_t;
inline constexpr HypervConfigVersion kHvConfigV1 = 1, kHvConfigV2 = 2, kHvConfigV3 = 3;
inline bool IsHypervConfigVersion(HypervConfigVersion v) {
  return v >= kHvConfigV1 && v <= kHvConfigV3;
}

inline constexpr uint32_t kHvNameSize = 256;  // with the terminator

class IVmHyperAttributesInt : public LogBased {
 public:
  using LogBased::LogBased;
  virtual HypervConfigVersion GetVersion() = 0;
  virtual _GUID GetVmGuid() = 0;
  virtual uint32_t SetVmGuid(_GUID guid) = 0;
  virtual const char* GetName() = 0;
  virtual uint32_t SetName(const char* name) = 0;
  virtual uint32_t GetMemorySize() = 0;
  virtual uint32_t SetMemorySize(uint32_t megabytes) = 0;
  virtual uint32_t GetProcessorsNumber() = 0;
  virtual uint32_t SetProcessorsNumber(uint32_t count) = 0;
};

class VmHyperAttributesInt : public IVmHyperAttributesInt {
 public:
  VmHyperAttributesInt(OMVL::CLog* log, OMVL::CMemoryManager* mem, HypervConfigVersion version);

  HypervConfigVersion GetVersion() override { return m_Version; }
  _GUID GetVmGuid() override { return m_VmGuid; }
  uint32_t SetVmGuid(_GUID guid) override;
  const char* GetName() override { return m_Name; }
  uint32_t SetName(const char* name) override;
  uint32_t GetMemorySize() override { return m_MemorySize; }
  uint32_t SetMemorySize(uint32_t megabytes) override;
  uint32_t GetProcessorsNumber() override { return m_ProcessorsNumber; }
  uint32_t SetProcessorsNumber(uint32_t count) override;

 private:
  char m_Name[kHvNameSize] = "Virtual Machine";
  _GUID m_VmGuid{};
  HypervConfigVersion m_Version;
  uint32_t m_MemorySize = 512;
  uint32_t m_ProcessorsNumber = 1;
};

}  // namespace VM
