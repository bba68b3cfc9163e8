// SPDX-License-Identifier: GPL-2.0-or-later
// The RW-block plug-in manager: the process-wide keeper of the modules
// that would serve disks of virtual-machine hosts and of the remote agent
// as block devices, with the two services it gives each plug-in, a memory
// manager that counts what it hands out and a log that keeps the first
// error reported.
//
// This platform loads no plug-in code: the manager looks for its
// well-known plug-in files in the working folder, reports each one it
// finds as not supported, and never maps or runs it. So it holds no
// plug-in, and every request for a plug-in block answers "not
// implemented" (JRV_E_NOT_IMPLEMENTED).
#pragma once
#include <cstdarg>
#include <cstdint>

#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/services/omvl_services.h"
#include "prim/guid.h"

class CLogFile;

#pragma pack(push, 1)
// The error a plug-in reports, handed to the caller of a plug-in drive.
struct _EXTERNAL_ERROR {
  _GUID subsystem;
  uint32_t code;
  char description[512];  // at most 511 characters and the terminator
};
#pragma pack(pop)
static_assert(sizeof(_EXTERNAL_ERROR) == 532);

namespace VIMLIB {

// The action of file-like blocks: code 2 sets the size (8-byte input).
inline constexpr _GUID FILE_ACTION_ID = {{{0x37, 0x31, 0xee, 0xe8}},
                                         {{0x66, 0x8d}},
                                         {{0xb7, 0x4b}},
                                         {0x98, 0xe8, 0x4f, 0x09, 0x88, 0x53, 0x5a, 0x7b}};
inline constexpr uint32_t FILE_ACTION_SET_SIZE = 2;

// The action that carries a disk control code of a disk's block (the
// code as the action's code, the control code's buffers as its own).
inline constexpr _GUID FDISK_ACTION_ID = {{{0x10, 0xae, 0x4d, 0xfd}},
                                          {{0x6e, 0x5f}},
                                          {{0xbd, 0x4a}},
                                          {0x9d, 0x7d, 0x31, 0x62, 0x59, 0x38, 0x27, 0x61}};

// A plug-in's block device: the block operations, then its own.
class RwbxRWBlock : public OMVL::CRWBlock {
 public:
  virtual uint32_t Close() = 0;
  virtual uint32_t Reserved1() = 0;
  virtual uint32_t Reserved2() = 0;
  // The action identifiers into buffer (16 bytes each) when given; their
  // number.
  virtual uint32_t GetActions(_GUID* buffer) = 0;
  virtual uint32_t DoAction(const _GUID& action, uint32_t code, const void* in, uint32_t inLength,
                            void* out, uint32_t outLength, uint32_t* returned) = 0;

 protected:
  ~RwbxRWBlock() = default;
};

}  // namespace VIMLIB

namespace VIMSDK {

// The object a plug-in offers.
class Plugin {
 public:
  virtual uint32_t Close() = 0;
  virtual const _GUID* GetPluginId() = 0;
  virtual const char* GetPluginDescription() = 0;
  virtual void AddLog(OMVL::CLog* log) = 0;
  virtual void RemoveLog(OMVL::CLog* log) = 0;
  virtual uint32_t OpenRwb(const char* connection, uint32_t flags, VIMLIB::RwbxRWBlock** out) = 0;
  virtual uint32_t GetActionTypes(_GUID* buffer) = 0;
  virtual uint32_t DoAction(const _GUID& action, uint32_t code, const void* in, uint32_t inLength,
                            void* out, uint32_t outLength, uint32_t* returned) = 0;

 protected:
  ~Plugin() = default;
};

}  // namespace VIMSDK

// A memory manager that, given a log, counts what it hands out and writes
// the figures into the log when it goes.
class RwbxMemoryManager : public OMVL::CMemoryManager {
 public:
  virtual void Destroy() = 0;
  virtual ~RwbxMemoryManager() = default;
  virtual void IntTrace(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// A log over the engine's log that keeps the first error reported since
// the last ClearError.
class RwbxLogManager : public OMVL::CLog {
 public:
  virtual void Destroy() = 0;
  virtual void ClearError() = 0;
  // The stored error, or 532 zero bytes when none is stored.
  virtual void GetError(_EXTERNAL_ERROR* out) = 0;
  virtual ~RwbxLogManager() = default;
};

class RwbxPluginManager {
 public:
  virtual void Destroy() = 0;
  virtual uint32_t GetNumberOfPlugins() = 0;
  // Entry `number` counted from the most recently loaded; null without one.
  virtual const _GUID* GetPluginId(uint32_t number) = 0;
  // An engine code; JRV_E_NOT_IMPLEMENTED when no loaded plug-in has the identifier.
  virtual uint32_t OpenRWBlock(const _GUID& plugin, const char* connection, uint32_t flags,
                               VIMLIB::RwbxRWBlock** out, _EXTERNAL_ERROR* error) = 0;
  virtual ~RwbxPluginManager() = default;
};

// JRV_E_BAD_PARAMETER for a null memory manager or out pointer, JRV_E_NO_MEMORY without
// memory, else the result of the manager's start (0 on this platform).
uint32_t CreateRwbxPluginManager(OMVL::CMemoryManager* mm, CLogFile* log, RwbxPluginManager** out);
// Allocated from the underlying manager; null without memory.
RwbxMemoryManager* CreateRwbxMemoryManager(OMVL::CMemoryManager* mm, CLogFile* log);
RwbxLogManager* CreateRwbxLogManager(OMVL::CMemoryManager* mm, CLogFile* log);

// The file names of the two well-known plug-ins, looked for in the working
// folder: the virtual-machine host plug-in, then the remote-agent plug-in.
extern const char* const g_RwbxWellKnownPlugins[2];

// The process-wide manager, made by stubInit and destroyed by stubDone;
// null while there is none.
extern RwbxPluginManager* g_RwbxPluginManager;
