// SPDX-License-Identifier: GPL-2.0-or-later
// stubAct: the codes the engine answers before any manager (callbacks,
// version, settings, error texts, progress table), then the dispatcher of
// the manager that the handle names.
//
// The handle is resolved through the engine-wide handle table: a stale or
// foreign value finds no manager and answers 0x11006. Every block is
// checked against the length the caller gave before a field is read, and
// nothing is written past that length.
#include <cstring>
#include <string>

#include "engine/api/actblocks_script.h"
#include "engine/api/actcodes.h"
#include "engine/base/enginestate.h"
#include "engine/platform/volumes/mountable.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/progresstable.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kStubActVersionRecordSize = 923;
constexpr uint32_t kMountableKinds = 28;
// The families a code may carry: the engine's (0x10000 and 0x20000), the
// archive library's files (0x200000) and the sector-level ones (0xE0000000);
// a code without one is the engine's.
constexpr uint32_t kErrorFamilyBits = 0xE0220000, kErrorFamily = 0x10000;

// The progress table in slot order; a null slot keeps what it held, but
// the break question falls back to the engine's own.
JRV_STATUS SetProgress(const void* block) {
  void* slots[11];
  std::memcpy(slots, block, sizeof slots);
  void** table = reinterpret_cast<void**>(&g_progressFuncs);
  for (int i = 0; i < 11; ++i)
    if (slots[i]) std::memcpy(&table[i], &slots[i], sizeof(void*));
  if (!slots[8]) g_progressFuncs.AskBreakConfirmation = EmptyProgressAskBreakConfirmation;
  return JRV_OK;
}

JRV_STATUS ManagerMissing(uint64_t handle) {
  return handle ? JRV_E_BAD_OBJECT_TYPE : JRV_E_NOT_INITIALIZED;
}

bool GenerateScriptBlockFits(const void* block, uint32_t length) {
  if (!block || length <= kGenerateScriptPathAt) return false;
  const auto* bytes = static_cast<const uint8_t*>(block);
  if (le::get<uint32_t>(bytes) != length) return false;
  return std::memchr(bytes + kGenerateScriptPathAt, 0, length - kGenerateScriptPathAt) != nullptr;
}

// The codes answered here; kNotGlobal for all others.
constexpr JRV_STATUS kNotGlobal = 0xFFFFFFFFu;

JRV_STATUS Global(uint64_t handle, uint32_t code, void* block, uint32_t length) {
  const auto slen = static_cast<int32_t>(length);
  switch (static_cast<ActCode>(code)) {
    case ActCode::setCritAns:
      ExternCritAns = reinterpret_cast<CRITANS_PROC>(block);
      return JRV_OK;
    case ActCode::getCritAns:
      if (block && length >= sizeof(void*)) std::memcpy(block, &ExternCritAns, sizeof(void*));
      return JRV_OK;
    case ActCode::setStatisticsPrint:
      ExternPutStat = block;
      return JRV_OK;
    case ActCode::getEngineVersion:
      if (!block || slen < static_cast<int32_t>(kStubActVersionRecordSize)) return JRV_E_NO_MEMORY;
      return CStubMan::GetVersion(block);
    case ActCode::getSettings:
      if (!block || slen < static_cast<int32_t>(sizeof(t_Layout))) return JRV_E_NOT_SUPPORTED;
      std::memcpy(block, EngineSettings::GetLayout(), sizeof(t_Layout));
      return JRV_OK;
    case ActCode::saveSettings:
      if (!block || slen < static_cast<int32_t>(sizeof(t_Layout))) return JRV_E_NOT_SUPPORTED;
      return EngineSettings::SaveLayout(static_cast<t_Layout*>(block));
    case ActCode::getErrorDescription: {
      // The length carries the error code itself, so a small code (a bare
      // family-less code below 8) is no short buffer.
      if (!block) return JRV_E_NOT_SUPPORTED;
      uint32_t error = length;
      if (!(error & kErrorFamilyBits)) error |= kErrorFamily;
      const char* text = getErrorDescription(error);
      std::memcpy(block, &text, sizeof text);
      return text && *text ? JRV_OK : JRV_E_BAD_PARAMETER;
    }
    case ActCode::setProgressFunc:
      if (!block || length < sizeof(PROGRESS_FUNCTIONS)) return JRV_E_BAD_PARAMETER;
      return SetProgress(block);
    case ActCode::getProgressFunctions:
      if (!block || length < sizeof(PROGRESS_FUNCTIONS)) return JRV_E_BAD_PARAMETER;
      std::memcpy(block, &g_progressFuncs, sizeof(PROGRESS_FUNCTIONS));
      return JRV_OK;
    case ActCode::getMountableFilesystems:
      if (!block || length < kMountableKinds + 1) return JRV_E_BAD_PARAMETER;
      for (uint32_t i = 0; i < kMountableKinds; ++i)
        static_cast<uint8_t*>(block)[i] = IsFSMountable(i) ? 1 : 0;
      return JRV_OK;
    case ActCode::generateScript: {
      // The block is checked before any manager is looked for: its size
      // word must be the caller's length, and the script path behind the
      // fixed part must end inside it.
      if (!GenerateScriptBlockFits(block, length)) return JRV_E_BAD_PARAMETER;
      CStubMan* man = stubGetMan(handle);
      return man ? man->GenerateScript(block, length) : ManagerMissing(handle);
    }
    case ActCode::mountImage:
      return JRV_E_NOT_SUPPORTED;
    case ActCode::getMountedLetters: {
      if (!block) return JRV_E_BAD_PARAMETER;
      CStubMan* man = stubGetMan(handle);
      if (!man) return JRV_E_NOT_INITIALIZED;
      if (length < 26) return JRV_E_PARAM_TOO_SMALL;
      if (CComputer* c = man->GetComputer())
        if (const uint8_t* letters = c->GetMountedLetters()) std::memcpy(block, letters, 26);
      return JRV_OK;
    }
    case ActCode::getLogsFolder: {
      const char* dir = EngineSettings::GetLayoutLogsDir();
      const size_t n = std::strlen(dir);
      if (!block || length < n) return JRV_E_PARAM_TOO_SMALL;
      std::memset(block, 0, length);
      std::memcpy(block, dir, n);
      return JRV_OK;
    }
    case ActCode::savePersistent:
    case ActCode::loadPersistent:
      if (!block || length != 4) return JRV_E_BAD_PARAMETER;
      return CStubMan::SaveLoadPersistentData(static_cast<uint32_t*>(block),
                                              code == Code(ActCode::savePersistent) ? 1 : 0);
    default:
      return kNotGlobal;
  }
}

}  // namespace

extern "C" uint32_t stubAct(uint64_t handle, uint32_t code, void* block, uint32_t length) {
  if (code == Code(ActCode::setCurrentDirectory)) {
    // The path is read only up to the caller's length.
    const char* path = static_cast<const char*>(block);
    const std::string bounded = path ? std::string(path, strnlen(path, length)) : std::string();
    EngineSettings::StoreCurrentDirectory(path ? bounded.c_str() : nullptr);
    return JRV_OK;
  }
  if (const uint32_t first = stubFirstCall()) return first;
  const JRV_STATUS global = Global(handle, code, block, length);
  if (global != kNotGlobal) return global;
  CStubMan* man = stubGetMan(handle);
  if (!man) return ManagerMissing(handle);
  return man->ActCodes(static_cast<int32_t>(code), block, length);
}
