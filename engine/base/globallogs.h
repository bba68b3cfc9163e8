// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's process-wide logs and the flat functions that write into
// them from anywhere, also from code that has no log object at hand. Every
// function here does nothing while its log is closed, and a log's own
// failures never reach the caller's result.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "mirel/errorcodes.h"

class CLogFile;

inline constexpr char LOG_FILE_NAME[] = "tklog.txt";
inline constexpr char FDISKLOG_FILE_NAME[] = "fdisk.txt";
inline constexpr char BIOLOG_FILE_NAME[] = "bioosx.txt";
inline constexpr char OBR_LOG_FILE_NAME[] = "obr.log";
inline constexpr uint32_t JRV_VERSION_CODE = 0xA1004244;

extern CLogFile* g_globalLog;  // "tklog.txt"
extern CLogFile* g_mwLog;      // "fdisk.txt", the partition-library trace
extern CLogFile* g_bioLog;     // "bioosx.txt", the platform trace
extern CLogFile* obrLogFile;   // "obr.log", the optical-disc library's log

// Creates the three engine logs that are not open yet ("fdisk.txt" unless
// the "Disable FDisk log" setting is on), writing the header into a new
// "tklog.txt".
void OpenGlobalLogs();
// Flushes, destroys and clears the three engine logs.
void CloseGlobalLogs();

JRV_STATUS logprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
JRV_STATUS logprintfp(const char* format, ...) __attribute__((format(printf, 1, 2)));
JRV_STATUS errprintf(const char* file, int line, uint32_t code, const char* text);
void _FDiskTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void FDiskError(uint32_t code, const char* file, int line);
void QBFError(uint32_t code, const char* file, int line);
void JrvError(uint32_t code, const char* file, int line);
// The trace function handed to the file-system driver library.
void omvl_trace(void*, int, const char* format, va_list args);
void BIOTrace(const char* format, va_list args);
JRV_STATUS PrintLogHead(uint32_t version);

int obrOpenLog();
int obrPrintLog(const char* text);
int obrCloseLog();
