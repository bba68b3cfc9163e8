// SPDX-License-Identifier: GPL-2.0-or-later
// The log that all engine code uses: a log body with a line prefix, an
// origin tag and the line formatters. Every CLogFile also copies its text
// into the shared log "super.log" while that exists.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "engine/base/logfilebasic.h"
#include "prim/guid.h"

class CLogFileShared;
class CComputerBase;
class CDiskBase;
class CPartitionBase;
class CStubManBase;
struct _VIRTUAL_DRIVE_LOCATOR;

class CLogFile : public CLogFileBasic {
 public:
  static constexpr uint32_t kLineSize = 4096;
  static constexpr uint32_t kMaxPrefix = 127;
  static constexpr uint32_t kOriginSize = 7;
  static constexpr uint32_t kStateLineSize = 2048;

  CLogFile(const char* name, int flushMode, int reportErrors, int truncate);
  ~CLogFile() override;

  JRV_STATUS Flush(CStubManBase* man) override;
  JRV_STATUS Print(const char* text) override;

  virtual JRV_STATUS Print(const char* format, va_list args);
  virtual JRV_STATUS PutParam(const char* name, uint32_t value);
  virtual JRV_STATUS PutParam(const char* name, uint64_t value);
  virtual JRV_STATUS PutParam(const char* name, const char* value);
  virtual JRV_STATUS PutFlag(const char* name, uint32_t value);
  virtual JRV_STATUS PutGuid(const char* name, _GUID guid);
  // State formatters (logfile_state.cpp): one partition, one disk, one
  // virtual-drive location.
  virtual JRV_STATUS PutLetter(CPartitionBase* part);
  virtual JRV_STATUS PutFS(CPartitionBase* part);
  virtual JRV_STATUS PutPart(CPartitionBase* part, int source);
  virtual JRV_STATUS PutDiskParams(CDiskBase* disk);
  virtual JRV_STATUS PutVirtualDriveLoc(CStubManBase* man, _VIRTUAL_DRIVE_LOCATOR* locator);
  virtual JRV_STATUS PutStr(const char* text);
  virtual JRV_STATUS PutBreakLine();
  virtual JRV_STATUS SetPrefix(const char* text);
  // Banners and the disks map (logfile_state.cpp).
  virtual JRV_STATUS PutStubInit(uint32_t flags);
  virtual JRV_STATUS PutStubApply();
  virtual JRV_STATUS PutStubDone();
  virtual JRV_STATUS PutOSVer();
  // `list`: texts each ended by a zero byte, the list by an empty text.
  virtual JRV_STATUS PutMasks(const char* list, const char* title);
  virtual JRV_STATUS PutCompState(CComputerBase* computer, int temporary);
  virtual JRV_STATUS PutDiskState(CDiskBase* disk);
  // `buffer` holds at least kStateLineSize bytes.
  virtual JRV_STATUS PutPartState(CDiskBase* disk, CPartitionBase* part, char* buffer);

  // Plain integers go to the 32-bit form, as the engine's callers expect.
  JRV_STATUS PutParam(const char* name, int value) {
    return PutParam(name, static_cast<uint32_t>(value));
  }

  const char* Prefix() const { return m_prefix; }
  const char* Origin() const { return m_origin; }

  // The shared log while any CLogFile uses it, else null.
  static CLogFileShared* m_superLog;

 protected:
  // Formats into a line buffer of kLineSize bytes (cut to kLineSize - 1)
  // and prints it.
  JRV_STATUS PrintLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

  char m_prefix[kMaxPrefix + 1];
  char m_origin[kOriginSize + 1];
};

// The engine's version text, as the initialisation banner prints it.
const char* GetJRVVersion();

// Formats into a line of at most 4,095 bytes and prints it into the log;
// JRV_E_BAD_PARAMETER for a null log.
JRV_STATUS LogPrint(CLogFile* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints raw bytes in pieces of at most 4,095 bytes, flushing after each;
// a zero byte ends its piece.
JRV_STATUS LogPrintRaw(CLogFile* log, const char* text, uint32_t length);
