// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/logfileshared.h"

#include <cstring>
#include <string>

#include "engine/base/logsettings.h"
#include "engine/base/timehelpers.h"

// Turns each non-empty line of a text into one record of four fields and passes it to the base
// log, which is created to flush after every print and to hide its errors. Retain and Release only
// keep the count of users; reaching zero frees nothing here.
CLogFileShared::CLogFileShared(const char* name) : CLogFileBasic(name, 1, 0, 0), m_users(0) {}

CLogFileShared::~CLogFileShared() = default;

CLogFileShared* CLogFileShared::Retain() {
  ++m_users;
  return this;
}

uint32_t CLogFileShared::Release() {
  if (m_users > 0) --m_users;
  return m_users;
}

JRV_STATUS CLogFileShared::Print(const char* origin, const char* text) {
  if (!text || !*text) return JRV_OK;
  constexpr size_t kLine = 4096;

  char time[32] = {};
  GetStrTime(time);
  std::string head = time;
  head += ',';
  head += LogWritingPhysical() ? "physical" : "virtual";
  head += ',';
  head += origin ? origin : "";
  head += ",\"";
  // Three bytes of the 4096 are set aside for the closing quotation mark, the newline and a
  // terminator; the head and the text share the rest.
  if (head.size() > kLine - 3) head.resize(kLine - 3);
  const size_t room = kLine - 3 - head.size();

  JRV_STATUS result = JRV_OK;
  const char* p = text;
  while (*p) {
    const char* end = std::strchr(p, '\n');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len > 0) {
      // The text is a quoted field: a quotation mark inside it is doubled,
      // so that every line reads back as exactly four fields. A pair is
      // never cut apart.
      std::string line = head;
      size_t taken = 0;
      for (size_t i = 0; i < len; ++i) {
        const size_t need = p[i] == '"' ? 2 : 1;
        if (taken + need > room) break;
        line.append(need, p[i]);
        taken += need;
      }
      line += "\"\n";
      const JRV_STATUS status = CLogFileBasic::Print(line.c_str());
      // The first failure is kept, while the remaining lines are still printed.
      if (result == JRV_OK) result = status;
    }
    if (!end) break;
    p = end + 1;
  }
  return result;
}
