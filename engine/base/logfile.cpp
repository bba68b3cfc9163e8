// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/logfile.h"

#include <cstring>
#include <new>
#include <string>

#include "engine/base/logfileshared.h"
#include "engine/base/logsettings.h"
#include "engine/base/secretmask.h"
#include "engine/base/timehelpers.h"
#include "unitext/unitext.h"

CLogFileShared* CLogFile::m_superLog = nullptr;

CLogFile::CLogFile(const char* name, int flushMode, int reportErrors, int truncate)
    : CLogFileBasic(name, flushMode, reportErrors, truncate), m_prefix{}, m_origin{} {
  if (name) std::strncpy(m_origin, name, kOriginSize);
  m_origin[kOriginSize] = '\0';
  if (!m_superLog && LogAggregationOn())
    m_superLog = new (std::nothrow) CLogFileShared(SUPER_LOG_FILE_NAME);
  if (m_superLog) m_superLog->Retain();
}

CLogFile::~CLogFile() {
  if (m_superLog && m_superLog->Release() == 0) {
    delete m_superLog;
    m_superLog = nullptr;
  }
}

JRV_STATUS CLogFile::Print(const char* text) {
  if (!text) return JRV_OK;
  // Locations may carry "scheme://user:password@": the password never
  // reaches a file.
  bool masked = false;
  std::string scrubbed;
  if (std::strstr(text, "://")) {
    scrubbed = ScrubUrlCredentials(text, &masked);
    if (masked) text = scrubbed.c_str();
  }
  const JRV_STATUS status = CLogFileBasic::Print(text);
  if (m_superLog) m_superLog->Print(m_origin, text);
  return status;
}

JRV_STATUS CLogFile::Flush(CStubManBase* man) {
  const JRV_STATUS status = CLogFileBasic::Flush(man);
  if (m_superLog) m_superLog->Flush(man);
  return status;
}

JRV_STATUS CLogFile::Print(const char* format, va_list args) {
  if (!format) return JRV_OK;
  char line[kLineSize];
  line[0] = '\0';
  utf8vsnprintf(line, sizeof(line), format, args);
  return Print(static_cast<const char*>(line));
}

JRV_STATUS CLogFile::PrintLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[kLineSize];
  line[0] = '\0';
  utf8vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  return Print(static_cast<const char*>(line));
}

JRV_STATUS CLogFile::PutParam(const char* name, uint32_t value) {
  return PrintLine("%s%s: %u (0x%X)\n", m_prefix, name ? name : "", value, value);
}

JRV_STATUS CLogFile::PutParam(const char* name, uint64_t value) {
  return PrintLine("%s%s: %llu (0x%llX)\n", m_prefix, name ? name : "",
                   static_cast<unsigned long long>(value), static_cast<unsigned long long>(value));
}

JRV_STATUS CLogFile::PutParam(const char* name, const char* value) {
  return PrintLine("%s%s: %s\n", m_prefix, name ? name : "", value ? value : "");
}

JRV_STATUS CLogFile::PutFlag(const char* name, uint32_t value) {
  return PutParam(name, static_cast<uint32_t>(value != 0 ? 1 : 0));
}

JRV_STATUS CLogFile::PutGuid(const char* name, _GUID guid) {
  char text[40];
  utf8snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
               static_cast<uint32_t>(guid.Data1), static_cast<uint32_t>(guid.Data2),
               static_cast<uint32_t>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
               guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return PutParam(name, static_cast<const char*>(text));
}

JRV_STATUS CLogFile::PutStr(const char* text) {
  return PrintLine("%s%s\n", m_prefix, text ? text : "");
}

JRV_STATUS CLogFile::PutBreakLine() {
  char time[32] = {};
  GetStrTime(time);
  return PrintLine("%s%s\n", "__________________________________________________________", time);
}

JRV_STATUS CLogFile::SetPrefix(const char* text) {
  std::memset(m_prefix, 0, sizeof(m_prefix));
  if (text && *text) std::strncpy(m_prefix, text, kMaxPrefix);
  return JRV_OK;
}

JRV_STATUS LogPrint(CLogFile* log, const char* format, ...) {
  if (!log) return JRV_E_BAD_PARAMETER;
  if (!format) return JRV_OK;
  va_list args;
  va_start(args, format);
  char line[CLogFile::kLineSize];
  line[0] = '\0';
  utf8vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  return log->Print(static_cast<const char*>(line));
}

JRV_STATUS LogPrintRaw(CLogFile* log, const char* text, uint32_t length) {
  if (!log) return JRV_E_BAD_PARAMETER;
  if (!text) return JRV_OK;
  constexpr uint32_t kPiece = CLogFile::kLineSize - 1;
  JRV_STATUS status = JRV_OK;
  while (status == JRV_OK && length > 0) {
    const uint32_t n = length < kPiece ? length : kPiece;
    char piece[CLogFile::kLineSize] = {};
    std::memcpy(piece, text, n);
    status = log->Print(static_cast<const char*>(piece));
    if (status == JRV_OK) status = log->Flush(nullptr);
    text += n;
    length -= n;
  }
  return status;
}
