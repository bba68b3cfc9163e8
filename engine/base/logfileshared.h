// SPDX-License-Identifier: GPL-2.0-or-later
// "super.log": one shared log into which every CLogFile copies its lines,
// each with the time, the mode and the log it came from, as a line of
// comma-separated fields.
#pragma once
#include <cstdint>

#include "engine/base/logfilebasic.h"

inline constexpr char SUPER_LOG_FILE_NAME[] = "super.log";

class CLogFileShared : public CLogFileBasic {
 public:
  explicit CLogFileShared(const char* name);
  ~CLogFileShared() override;

  using CLogFileBasic::Print;
  // One line per non-empty line of the text:
  // time,physical|virtual,origin,"text"
  JRV_STATUS Print(const char* origin, const char* text);

  CLogFileShared* Retain();
  uint32_t Release();
  uint32_t Users() const { return m_users; }

 private:
  uint32_t m_users;
};
