// SPDX-License-Identifier: GPL-2.0-or-later
// What the file-system driver library calls back during one of its long
// operations: progress and messages, the restart saver that lets a move or
// resize resume after a reboot, and an optional thread service.
#pragma once
#include <cstdint>
#include "compat/omvl/services/omvl_errors.h"

namespace OMVL {

// Kind of a PutMessage text; detail texts (such as file names) are shown
// one level below the others.
enum MsgType : uint32_t {
  MSG_NORMAL = 0,
  MSG_TEXT = 1,
  MSG_DETAIL = 2,
};

// Set in NewProgress flags for the library's main sub-operation.
inline constexpr uint32_t PROGRESS_MAIN = 0x80000000;

// Texts are 8-bit printf formats followed by their arguments.
class IMessage {
 public:
  virtual uint32_t OpenBar(const char* format, ...) = 0;
  virtual uint32_t CloseBar() = 0;
  virtual uint32_t NewProgress(uint32_t flags, const uint64_t& maximum, const char* format,
                               ...) = 0;
  virtual uint64_t GetMax() = 0;
  virtual void SetPos(const uint64_t& position) = 0;
  virtual uint64_t GetPos() = 0;
  virtual void StepIt(const uint64_t& step) = 0;
  virtual uint32_t GetPercent() = 0;
  virtual uint32_t PutMessage(MsgType type, const char* format, ...) = 0;
  virtual uint32_t MessageBox(uint32_t boxType, const char* format, ...) = 0;
  virtual uint32_t SyncRequest(uint32_t code, void* data) = 0;
  virtual bool IsBreak(bool reset) = 0;

 protected:
  ~IMessage() = default;
};

class IRestartSaver {
 public:
  virtual bool IsRunning() = 0;
  virtual uint32_t Start() = 0;
  virtual uint32_t Stop() = 0;
  virtual uint32_t QueryDataSpace(uint64_t* bytes) = 0;
  virtual uint32_t AllocData(const uint64_t& bytes) = 0;
  virtual uint32_t FreeData() = 0;
  virtual uint32_t GetDataSize(uint64_t* bytes) = 0;
  virtual uint32_t ReadData(const uint64_t& offset, uint32_t length, void* buffer) = 0;
  virtual uint32_t WriteData(const uint64_t& offset, uint32_t length, void* buffer) = 0;
  virtual uint32_t ReadCounter(uint8_t* counter) {
    if (counter) *counter = 0;
    return OMVL_E_NOT_SUPPORTED;
  }
  virtual uint32_t WriteCounter(uint8_t /*counter*/) { return OMVL_E_NOT_SUPPORTED; }

 protected:
  ~IRestartSaver() = default;
};

// Thread service of long operations; the engine has none and passes null.
class IUThread;

}  // namespace OMVL
