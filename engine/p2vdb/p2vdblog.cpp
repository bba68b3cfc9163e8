// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/p2vdb/p2vdblog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/logfile.h"

namespace {

// Every line is written through at once: a database read fails before any
// operation runs, and the line that says why must reach the file.
constexpr int kFlushEveryPrint = 1;

void PrintLine(const char* prefix, const char* format, va_list args) {
  char text[CLogFile::kLineSize];
  std::vsnprintf(text, sizeof text, format, args);
  const size_t length = std::strlen(text);
  const char* end = length != 0 && text[length - 1] == '\n' ? "" : "\n";
  CLogFile* log = P2vDbLoggerPlaceholder::GetInstance().GetLog();
  if (log) LogPrint(log, "%s%s%s", prefix, text, end);
}

}  // namespace

P2vDbLoggerPlaceholder::P2vDbLoggerPlaceholder()
    : m_own(new (std::nothrow) CLogFile("p2vdb.log", kFlushEveryPrint, 0, 0)) {}

P2vDbLoggerPlaceholder::~P2vDbLoggerPlaceholder() = default;

P2vDbLoggerPlaceholder& P2vDbLoggerPlaceholder::GetInstance() {
  // A function-local static is made once even when two threads ask first.
  static P2vDbLoggerPlaceholder instance;
  return instance;
}

CLogFile* P2vDbLoggerPlaceholder::GetLog() { return m_attached ? m_attached : m_own.get(); }

void P2vDbLoggerPlaceholder::AttachCustumLog(CLogFile* log) {
  m_own.reset();
  m_attached = log;
}

void P2vDbPlacedLine(const char* source, int line, const char* format, ...) {
  char prefix[512];
  std::snprintf(prefix, sizeof prefix, " [file: %s line:%d]", source, line);
  va_list args;
  va_start(args, format);
  PrintLine(prefix, format, args);
  va_end(args);
}

void P2vDbTraceLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintLine("", format, args);
  va_end(args);
}
