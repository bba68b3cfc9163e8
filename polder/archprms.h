// SPDX-License-Identifier: GPL-2.0-or-later
// The parameters an archive is created or opened with, the engine's event
// callback through which the library asks for everything outside itself,
// and ArchParams, the archive's private copy of both the record and the
// reference it names.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"
#include "polder/imgref.h"

namespace polder {

// The event callback: (code, data, context, out, extra) -> answer.
using NaEventCallback = int32_t (*)(uint8_t code, void* data, void* context, void** out,
                                    void* extra);
// Asks for a password into the buffer; nonzero when one was given.
using NaPasswordCallback = int32_t (*)(char* password, int32_t ask, void* context);

// What the library asks the engine through the event callback.
enum class ArchEvent : uint8_t {
  kNextPart = 0,
  kMissingPart = 2,
  kFileObject = 4,
  kOpticalFileObject = 5,
  kBadCrc = 6,
  kPartCreated = 7,
  kPartChanged = 8,
  kWriteProgress = 9,
  kReadProgress = 10,
  kFreeSpace = 11,
  kNextPartMediaFull = 12,
  kBaseMissing = 13,
};

// The answers to kBadCrc.
inline constexpr int32_t kBadCrcIgnoreAll = 1;
inline constexpr int32_t kBadCrcAbort = 2;

// No part size limit.
inline constexpr uint32_t kNoPartLimit = 0xFFFFFFFFu;
// Password field: 13 characters and a zero.
inline constexpr uint32_t kPasswordBytes = 14;

#pragma pack(push, 1)
struct archprms_ {  // NOLINT(readability-identifier-naming): the record's own name
  imgref_* pRef;
  uint32_t PartSectors;
  uint8_t Method;
  uint8_t Inherit;
  NaEventCallback pfnCallback;
  void* pCallbackCtx;
  NaPasswordCallback pfnPassword;
  void* pPasswordCtx;
  uint32_t ReadOnly;
  char Password[kPasswordBytes];
};
#pragma pack(pop)

// The archive's own copy of its parameters and of their reference.
class ArchParams {
 public:
  ArchParams() = default;
  ArchParams(const ArchParams&) = delete;
  ArchParams& operator=(const ArchParams&) = delete;
  ~ArchParams() { Free(); }

  // Replaces both copies; JRV_E_NO_MEMORY when either cannot be had (the
  // record's copy then stays with a null pRef). A reference shorter than
  // its fixed part is not copied either.
  JRV_STATUS setParams(const archprms_* params);
  archprms_* getParams() const { return m_pParams; }
  archprms_* operator->() const { return m_pParams; }
  // The file name of the kept reference; null without one.
  const char* getFileName() const;

 private:
  void Free();

  archprms_* m_pParams = nullptr;
};

}  // namespace polder
