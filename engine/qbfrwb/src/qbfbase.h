// SPDX-License-Identifier: GPL-2.0-or-later
// What every unit of the QBF layer shares: the source identifier its log
// entries carry and the one way a failure is reported.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_services.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

namespace QBF {

// The source of the layer's log entries,
// {6a4b3203-bcf7-4b79-bdea-d0c943918485}.
inline _GUID QbfSubsystemId() {
  _GUID id{};
  id.Data1 = 0x6a4b3203u;
  id.Data2 = 0xbcf7u;
  id.Data3 = 0x4b79u;
  const uint8_t tail[8] = {0xbd, 0xea, 0xd0, 0xc9, 0x43, 0x91, 0x84, 0x85};
  for (int i = 0; i < 8; ++i) id.Data4[i] = tail[i];
  return id;
}

// The source units the log entries name.
inline constexpr const char* kUnitDataFile = "jrv/qbfrwb/src/qbfdatafile";
inline constexpr const char* kUnitTemplate = "jrv/qbfrwb/src/qbftmpl";
inline constexpr const char* kUnitHeader = "jrv/qbfrwb/src/qbfhdr";
inline constexpr const char* kUnitLink = "jrv/qbfrwb/src/qbflnk";
inline constexpr const char* kUnitDisk = "jrv/qbfrwb/src/qbfrwb";

// Logs a failure when a log is given and returns its code, so that a
// caller can write `return Fail(log, code, kUnit, __LINE__);`.
inline uint32_t Fail(OMVL::CLog* log, uint32_t code, const char* unit, int32_t line) {
  if (log) log->AddError(QbfSubsystemId(), code, unit, line, nullptr, nullptr, 0);
  return code;
}

}  // namespace QBF
