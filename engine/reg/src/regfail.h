// SPDX-License-Identifier: GPL-2.0-or-later
// Failures of the hive engine are reported where they arise, once, with
// the engine's source unit and the line; the caller passes the code on.
#pragma once
#include <cstdint>

namespace REGNT {

void RegError(uint32_t code, const char* unit, int line);

inline constexpr char kUnitRegnt[] = "reg/src/regnt";
inline constexpr char kUnitRegapi[] = "reg/src/regapi";

inline uint32_t Failed(uint32_t code, const char* unit, int line) {
  RegError(code, unit, line);
  return code;
}

}  // namespace REGNT

// Reports `code` as a failure of the engine at this line and yields it.
#define REGNT_FAIL(code) ::REGNT::Failed((code), ::REGNT::kUnitRegnt, __LINE__)
#define REGAPI_FAIL(code) ::REGNT::Failed((code), ::REGNT::kUnitRegapi, __LINE__)
