// SPDX-License-Identifier: GPL-2.0-or-later
// What every caller and every writer of the configuration library shares:
// the records and enumerations that cross the configuration interface, the
// object bases that allocate from the caller's memory manager and report to
// its log, the error report convention, and the interface itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "compat/omvl/services/omvl_services.h"
#include "prim/guid.h"

namespace VM {

// The source identifier of every error the library reports:
// {350F7883-8DDB-416B-BF0F-0A5BA91617CD}.
_GUID SourceId();

// Reports `code` to `log` (when there is one) at the caller's position and
// returns the code, so that a failing path reads `return Report(log, rc);`.
// (The builtins give the caller's position in both compilers the tree is
// built with; clang 14 lacks std::source_location.)
uint32_t Report(OMVL::CLog* log, uint32_t code, const char* file = __builtin_FILE(),
                int line = __builtin_LINE());

// The allocation of the library's objects from the caller's manager, and
// their end: destroyed, then the block given back, from the start of the
// complete object (which another base may precede).
inline void* AllocateFrom(OMVL::CMemoryManager* mem, size_t size) noexcept {
  return mem ? mem->Malloc(size) : nullptr;
}
template <class T>
void DestroyAndFree(T* object, OMVL::CMemoryManager* mem) noexcept {
  void* block = dynamic_cast<void*>(object);
  object->~T();
  mem->Free(block);
}

// clang-format off
enum class VMOS : uint32_t {
  other = 0, win2000 = 1, win2000Server = 2, winXP = 3, winXP64 = 4, winServer2003 = 5,
  winServer2003x64 = 6, winVista = 7, winVista64 = 8, winServer2008 = 9, winServer2008x64 = 10,
  win7 = 11, win7x64 = 12, winServer2008R2x64 = 13, win8 = 14, win8x64 = 15,
  winServer2012x64 = 16, win81 = 17, win81x64 = 18, winServer2012R2x64 = 19, win10 = 20,
  win10x64 = 21, winServer2015x64 = 22,
};

enum class DeviceType : uint32_t {
  none = 0, ideController = 1, scsiController = 2, sataController = 3, hardDisk = 4, cdrom = 5,
  floppy = 6, networkAdapter = 7, serialPort = 8, parallelPort = 9, usbController = 10, sound = 11,
};

enum class DeviceSubType : uint32_t {
  piix3 = 0, piix4 = 1, ich6 = 2, busLogic = 3, lsiLogic = 4, lsiLogicSas = 5, paravirtualScsi = 6,
  ahci = 7, i82078 = 8, vlance = 9, vmxnet = 10, e1000 = 11, pcnet32 = 12, e10000 = 13,
};

enum class DiskType : uint32_t { vmdk = 0, vmdkStreamOptimized = 1, vhd = 2, vdi = 3 };

enum class ConnectionType : uint32_t { notConnected = 0, bridged = 1, hostOnly = 2, nat = 3 };
// clang-format on

// Bits of DeviceInfo::flags.
inline constexpr uint32_t kUsbNoAutoConnect = 1;  // USB controller connects nothing by itself
inline constexpr uint32_t kAutoDetect = 2;        // floppy detects its medium
inline constexpr uint32_t kHostDevice = 4;        // floppy, parallel port, CD-ROM on a host device

// Port backing kinds of a serial port.
inline constexpr uint32_t kPortHost = 1, kPortFile = 2, kPortPipe = 3;

// Four words whose meaning each format defines; unused words are zero.
struct VMFormatInfo {
  uint32_t word[4];
};
static_assert(sizeof(VMFormatInfo) == 16);

struct VMConfigInfo {
  uint32_t type;
  uint32_t processors;
  uint32_t memoryMb;
  VMOS os;
  VMFormatInfo format;
  const char* name;  // the configuration's own, valid until its next change
};

// The description of one device given to CreateDevice. Writers read the
// fields of the device type at hand and copy what they keep.
struct DeviceInfo {
  uint32_t reserved;  // always zero
  _GUID diskId;
  DeviceType type;
  DeviceSubType subType;
  uint32_t portBacking;
  ConnectionType connection;
  DiskType diskType;
  uint32_t flags;
  uint64_t capacity;
  const char* imagePath;
};

// A device's identity inside one configuration; only its writer gives the
// bytes meaning.
struct InternalID {
  uint8_t bytes[64];
};
static_assert(sizeof(InternalID) == 64);

// The root of the library's allocated objects: allocated from, and given
// back to, the caller's memory manager. The allocation does not throw: a
// manager that answers null makes the new-expression give null.
class MemBased {
 public:
  explicit MemBased(OMVL::CMemoryManager* mem) : m_mem(mem) {}
  virtual ~MemBased() = default;
  MemBased(const MemBased&) = delete;
  MemBased& operator=(const MemBased&) = delete;

  static void* operator new(size_t size, OMVL::CMemoryManager* mem) noexcept;
  // Only for a constructor that throws, which none does.
  static void operator delete(void* block, OMVL::CMemoryManager* mem) noexcept;
  // Gives the block back to the manager the object was made with.
  static void operator delete(MemBased* object, std::destroying_delete_t) noexcept;

  OMVL::CMemoryManager* Mem() const { return m_mem; }

 protected:
  OMVL::CMemoryManager* m_mem;
};

class LogBased : public MemBased {
 public:
  LogBased(OMVL::CLog* log, OMVL::CMemoryManager* mem) : MemBased(mem), m_log(log) {}
  OMVL::CLog* Log() const { return m_log; }

 protected:
  OMVL::CLog* m_log;
};

// The interface that callers hold; devices are named by handles from 1
// upward, 0 meaning none (or the top level as a parent).
class VMConfig {
 public:
  virtual uint32_t AddRef() = 0;
  virtual void Release() = 0;
  virtual void GetInfo(VMConfigInfo* info) = 0;
  virtual uint32_t SetName(const char* name) = 0;
  virtual uint32_t SetProcessorsNumber(uint32_t count) = 0;
  virtual uint32_t SetMemorySize(uint32_t megabytes) = 0;
  virtual uint32_t SetOS(VMOS os) = 0;
  virtual uint32_t EnableEFI(bool enable) = 0;
  virtual uint32_t SetFormatInfo(const VMFormatInfo* info) = 0;
  virtual uint32_t GetNumberOfDevices(uint32_t parent) = 0;
  virtual uint32_t GetDevice(uint32_t parent, uint32_t index) = 0;
  virtual uint32_t CreateDevice(uint32_t parent, const DeviceInfo* info, uint32_t* handle) = 0;
  virtual uint32_t Save(const char* folder) = 0;
  virtual uint32_t GetRootFilePath(const char* folder, char* buffer) = 0;

 protected:
  ~VMConfig() = default;
};

}  // namespace VM
