// SPDX-License-Identifier: GPL-2.0-or-later
// The common base of every configuration writer: the reference count, the
// file adapter, the device handle table that turns the writers' own device
// identifiers into the small handles callers use, the numbering of a
// writer's default devices, and saving in two passes (size, then write).
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/VM/src/base/vmbase.h"
#include "engine/VM/src/base/vmfiles.h"

namespace VM {

// One device of the handle table; entries form a list in ascending handle
// order.
struct HandleTable {
  uint32_t handle;
  InternalID id;
  HandleTable* next;
  HandleTable* prev;
};

class VMConfigBase : public VMConfig {
 public:
  VMConfigBase(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files);
  virtual ~VMConfigBase();
  VMConfigBase(const VMConfigBase&) = delete;
  VMConfigBase& operator=(const VMConfigBase&) = delete;

  static void* operator new(size_t size, OMVL::CMemoryManager* mem) noexcept;
  static void operator delete(void* block, OMVL::CMemoryManager* mem) noexcept;
  static void operator delete(VMConfigBase* object, std::destroying_delete_t) noexcept;

  // The interface.
  uint32_t AddRef() override;
  void Release() override;
  void GetInfo(VMConfigInfo* info) override;
  uint32_t EnableEFI(bool enable) override;
  uint32_t GetNumberOfDevices(uint32_t parent) override;
  uint32_t GetDevice(uint32_t parent, uint32_t index) override;
  uint32_t CreateDevice(uint32_t parent, const DeviceInfo* info, uint32_t* handle) override;
  uint32_t Save(const char* folder) override;
  uint32_t GetRootFilePath(const char* folder, char* buffer) override;

  // The writer contract.
  virtual uint32_t Create();
  virtual uint32_t GetType() = 0;
  virtual const char* GetName() = 0;
  virtual uint32_t GetProcessorsNumber();
  virtual uint32_t GetMemorySize() = 0;
  virtual VMOS GetOS();
  virtual void GetFormatInfo(VMFormatInfo* info) = 0;
  virtual uint32_t GetNumberOfDevicesInternal(const InternalID* parent) = 0;
  virtual uint32_t GetDeviceInternal(const InternalID* parent, uint32_t index, InternalID* out) = 0;
  virtual uint32_t CreateDeviceInternal(const InternalID* parent, const DeviceInfo* info,
                                        InternalID* out) = 0;
  virtual uint32_t InternalCreate() = 0;
  virtual uint32_t PrepareStorage(const char* folder);
  // The folder's last component (no terminator); its length.
  virtual uint32_t BuildDefaultFileName(const char* folder, char* buffer);
  // The file's path inside the folder, with its terminator when a buffer is
  // given; its length without it.
  virtual uint32_t BuildConfigPath(const char* folder, char* buffer) = 0;
  virtual bool CompareInternalId(const InternalID* a, const InternalID* b) = 0;
  virtual uint32_t InternalCalcSize(uint64_t& size) = 0;
  virtual uint32_t InternalWrite(OMVL::IFile* file, uint64_t size) = 0;

  // The folder without one trailing separator, backslashes as '/'; no
  // terminator. Its length.
  uint32_t NormalizePath(const char* path, char* buffer);

  uint32_t AddHandleToTable(uint32_t* handle, HandleTable** entry);
  void RemoveHandleFromTable(HandleTable* entry);
  HandleTable* SearchHandleTableEntry(uint32_t handle);

 protected:
  OMVL::CLog* m_log;
  OMVL::CMemoryManager* m_mem;
  uint32_t m_refs = 1;
  StubFileManager m_files;
  HandleTable* m_table = nullptr;
  VMOS m_os = VMOS::other;

 private:
  // The full path of the file that Save of `folder` writes, NUL-terminated,
  // from the memory manager.
  uint32_t ComposeFilePath(const char* folder, char** path);
  // Sizes and writes the file at `path`; closes it in every case once it
  // was created (`created`).
  uint32_t WriteFile(const char* path, bool* created);
};

}  // namespace VM
