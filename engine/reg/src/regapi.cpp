// SPDX-License-Identifier: GPL-2.0-or-later
// The flat registry API over CRegNt.
#include "engine/reg/src/regapi.h"

#include <new>

#include "engine/reg/src/regfail.h"

namespace REGNT {

// Checks the engine handle and passes the call on to the engine object behind it. A handle begins
// in RegInit, which owns the new engine until its Init succeeds, and ends in RegClose, which
// flushes before it frees; nothing may use the handle after that. The byte helpers at the end keep
// no state and do not check their pointers.
uint32_t RegInit(RegApi* host, HREG* hive, bool readOnly) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  auto* engine = new (std::nothrow) CRegNt(readOnly);
  if (!engine) return REGAPI_FAIL(REG_E_NO_MEMORY);
  if (uint32_t rc = engine->Init(host)) {
    // *hive has not been written yet, so the caller never receives a handle to the freed engine.
    delete engine;
    return rc;
  }
  *hive = engine;
  return 0;
}

// The write-back's result reaches the caller: a hive that could not be
// written is not closed as if it had been.
uint32_t RegClose(HREG hive) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  const uint32_t rc = hive->Flush();
  // The engine is freed even when the flush failed, so a caller who wants to retry the write has
  // to call FlushReg before closing.
  delete hive;
  return rc;
}

uint32_t OpenRegKey(HREG hive, HREGKEY key, const void* path, bool wide, uint32_t length,
                    HREGKEY* out) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  return hive->OpenKey(key, path, wide, length, out);
}

uint32_t QueryRegValue(HREG hive, HREGKEY key, const void* name, bool wide, uint32_t length,
                       void** data, uint32_t* size, t_RegType* type) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  return hive->QueryValue(key, name, wide, length, data, size, type);
}

uint32_t GetRegDWORD(HREG hive, HREGKEY key, const void* name, bool wide, uint32_t length,
                     uint32_t* value) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  return hive->GetDWORD(key, name, wide, length, value);
}

uint32_t EnumRegKey(HREG hive, HREGKEY key, uint32_t index, const void** name, bool* wide,
                    uint32_t* length, HREGKEY* subkey) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  return hive->EnumKey(key, index, name, wide, length, subkey);
}

uint32_t EnumRegValue(HREG hive, HREGKEY key, uint32_t index, const void** name, bool* wide,
                      uint32_t* length, void** data, uint32_t* size, t_RegType* type) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  return hive->EnumValue(key, index, name, wide, length, data, size, type);
}

uint32_t DelRegValue(HREG hive, HREGKEY key, const void* name, bool wide, uint32_t length) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  return hive->DelValue(key, name, wide, length);
}

uint32_t DelRegKey(HREG hive, HREGKEY key) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  return hive->DelKey(key);
}

uint32_t SetValue(HREG hive, HREGKEY key, const void* name, bool wide, uint32_t length,
                  t_RegType type, const void* data, uint32_t size) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  return hive->SetValue(key, name, wide, length, type, data, size);
}

uint32_t AddRegKey(HREG hive, HREGKEY key, const void* name, bool wide, uint32_t length,
                   HREGKEY* out) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  return hive->AddKey(key, name, wide, length, out);
}

void SetRegDirty(HREG hive, bool dirty) {
  if (hive) hive->SetDirty(dirty);
}

// A null handle gives false and is not reported, so false alone does not tell a missing hive from
// one that is not a server's.
bool IsRegNTServer(HREG hive) { return hive && hive->IsNTSrv(); }

uint32_t FlushReg(HREG hive) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  return hive->Flush();
}

uint32_t CheckReg(HREG hive, RegStatus* status) {
  if (!hive) return REGAPI_FAIL(REG_E_BAD_ARGUMENT);
  // The fixed true asks for the deep check; status may be null when only the code matters.
  return hive->Check(true, status);
}

// Only the low byte of value is stored: 0x1FF fills with 0xFF.
void Memset(void* target, int value, uint32_t count) {
  auto* t = static_cast<uint8_t*>(target);
  for (uint32_t i = 0; i < count; ++i) t[i] = static_cast<uint8_t>(value);
}

// Copies upwards, so the target must not start inside the source: moving 1 2 3 up by one place
// would give 1 1 1. Memmove handles that case.
void Memcpy(void* target, const void* source, uint32_t count) {
  auto* t = static_cast<uint8_t*>(target);
  const auto* s = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < count; ++i) t[i] = s[i];
}

void Memmove(void* target, const void* source, uint32_t count) {
  auto* t = static_cast<uint8_t*>(target);
  const auto* s = static_cast<const uint8_t*>(source);
  // Copying from the end when the target starts inside the source keeps
  // the bytes not yet copied.
  if (t > s && t < s + count) {
    // i stays one above the index, because an unsigned counter tested with >= 0 would never end
    // the loop.
    for (uint32_t i = count; i > 0; --i) t[i - 1] = s[i - 1];
  } else {
    // With the target below the source, going upwards reads each byte before it is overwritten.
    for (uint32_t i = 0; i < count; ++i) t[i] = s[i];
  }
}

int Memcmp(const void* first, const void* second, uint32_t count) {
  const auto* a = static_cast<const uint8_t*>(first);
  const auto* b = static_cast<const uint8_t*>(second);
  // Without this, the return below would read a first byte that an empty range does not have.
  if (count == 0) return 0;
  uint32_t i = 0;
  while (i + 1 < count && a[i] == b[i]) ++i;
  // The loop stops at the last index at the latest, so i is in range: for 1 2 against 1 5 it ends
  // at 1 and the result is -3.
  return static_cast<int>(a[i]) - static_cast<int>(b[i]);
}

}  // namespace REGNT
