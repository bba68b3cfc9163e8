// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/globallogs.h"

#include <unistd.h>
#include <cstdio>
#include <new>

#include "engine/base/logfile.h"
#include "engine/base/logsettings.h"
#include "engine/base/stubmanbase.h"
#include "engine/base/timehelpers.h"
#include "mirel/settings/layout.h"
#include "unitext/unitext.h"

// Holds the process-wide log objects as global pointers, where null means closed. Opening fills in
// just the pointers that are null, so a repeated call keeps the logs already open; closing sets
// them back to null, so they can be opened again. The variadic writers hand their arguments to a
// log object, and the three error functions for the partition trace share one trace function. The
// optical-disc log has its own open and close and is not touched by the other pair.
CLogFile* g_globalLog = nullptr;
CLogFile* g_mwLog = nullptr;
CLogFile* g_bioLog = nullptr;
CLogFile* obrLogFile = nullptr;

namespace {

constexpr char kBanner[] =
    "################################################################################";
// Eighty visible characters plus the terminating zero.
static_assert(sizeof(kBanner) == 81);

// Without settings the answer is false, so the partition trace is opened by default.
bool FDiskLogDisabled() {
  const t_Layout* layout = CStubManBase::Settings();
  return layout && layout->flag(LF_DISABLE_FDISK_LOG);
}

// Takes the pointer by reference so that the global itself becomes null. The writers test that
// global, and a pointer left set would lead them into the deleted object.
void CloseLog(CLogFile*& log) {
  if (!log) return;
  log->Flush(nullptr);
  delete log;
  log = nullptr;
}

}  // namespace

void OpenGlobalLogs() {
  if (!g_globalLog) {
    g_globalLog = new (std::nothrow) CLogFile(LOG_FILE_NAME, 0, 0, 0);
    // Has to follow the assignment above, because the header is written through logprintf, which
    // reads g_globalLog. If the allocation failed, the pointer is null and the header is dropped.
    PrintLogHead(JRV_VERSION_CODE);
  }
  // The setting is consulted only while this log is closed; switching it on later does not close a
  // log that is already open.
  if (!g_mwLog && !FDiskLogDisabled())
    g_mwLog = new (std::nothrow) CLogFile(FDISKLOG_FILE_NAME, 0, 0, 0);
  if (!g_bioLog) g_bioLog = new (std::nothrow) CLogFile(BIOLOG_FILE_NAME, 1, 0, 0);
}

void CloseGlobalLogs() {
  CloseLog(g_globalLog);
  CloseLog(g_mwLog);
  CloseLog(g_bioLog);
}

JRV_STATUS logprintf(const char* format, ...) {
  if (!g_globalLog) return JRV_OK;
  va_list args;
  va_start(args, format);
  const JRV_STATUS status = g_globalLog->Print(format, args);
  va_end(args);
  return status;
}

JRV_STATUS logprintfp(const char* format, ...) {
  if (!g_globalLog || !LogWritingPhysical() || !format) return JRV_OK;
  char line[CLogFile::kLineSize];
  // Keeps the buffer a valid empty string should the formatter write nothing.
  line[0] = '\0';
  va_list args;
  va_start(args, format);
  utf8vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // Already formatted: printed as text, so that a "%" in it stays as it is.
  return g_globalLog->Print(static_cast<const char*>(line));
}

JRV_STATUS errprintf(const char* file, int line, uint32_t code, const char* text) {
  if (!g_globalLog) return JRV_OK;
  char buf[CLogFile::kLineSize];
  buf[0] = '\0';
  if (text)
    utf8snprintf(buf, sizeof(buf), "Error occur! %s (0x%08X) @ %s:%d.\n", text, code,
                 file ? file : "", line);
  else
    utf8snprintf(buf, sizeof(buf), "Error occur! 0x%08X @ %s:%d.\n", code, file ? file : "", line);
  return g_globalLog->Print(static_cast<const char*>(buf));
}

void _FDiskTrace(const char* format, ...) {
  if (!g_mwLog) return;
  va_list args;
  va_start(args, format);
  g_mwLog->Print(format, args);
  va_end(args);
}

void FDiskError(uint32_t code, const char* file, int line) {
  _FDiskTrace("FDiskError 0x%08x, file: %s, line %d\n", code, file ? file : "", line);
}

void QBFError(uint32_t code, const char* file, int line) {
  _FDiskTrace("QBFError 0x%08x, file: %s, line %d\n", code, file ? file : "", line);
}

void JrvError(uint32_t code, const char* file, int line) {
  _FDiskTrace("JrvError 0x%08x, file: %s, line %d\n", code, file ? file : "", line);
}

void omvl_trace(void*, int, const char* format, va_list args) {
  if (g_mwLog) g_mwLog->Print(format, args);
}

void BIOTrace(const char* format, va_list args) {
  if (g_bioLog) g_bioLog->Print(format, args);
}

JRV_STATUS PrintLogHead(uint32_t version) {
  // Zeroed, as is the OS buffer, so that a value the helper leaves unset prints as an empty
  // string.
  char time[32] = {};
  GetStrTime(time);
  char os[64] = {};
  LogGetOSVersion(os);
  logprintf("%s\n", kBanner);
  logprintf("Log creation time:  %s\n", time);
  logprintf("Product version:    0x%X\n", version);
  logprintf("OS version:         %s\n", os);
  return logprintf("%s\n\n\n", kBanner);
}

int obrOpenLog() {
  // A log of an earlier run is not appended to: the file in the logs
  // folder is truncated on its first write (never a file of that name in
  // whatever folder the engine happens to run in).
  if (!obrLogFile) obrLogFile = new (std::nothrow) CLogFile(OBR_LOG_FILE_NAME, 0, 0, 1);
  // Also 0 when the log was already open; -1 means that the object could not be allocated.
  return obrLogFile ? 0 : -1;
}

// Answers 0 even when nothing was printed, so the result does not tell whether the log is open.
int obrPrintLog(const char* text) {
  if (obrLogFile && text) obrLogFile->Print(text);
  return 0;
}

int obrCloseLog() {
  if (!obrLogFile) return 0;
  obrLogFile->Flush(nullptr);
  delete obrLogFile;
  obrLogFile = nullptr;
  return 0;
}
