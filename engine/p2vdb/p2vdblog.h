// SPDX-License-Identifier: GPL-2.0-or-later
// The log of the P2V hardware database, one per process: "p2vdb.log" in
// the engine's logs folder, written through at every line, unless a log of
// the caller's was attached, which from then on takes every line.
//
// Error and warning lines begin with the place that wrote them,
// " [file: <source> line:<n>]", and end with a line feed; trace lines that
// only name a query and its parameters carry no place.
#pragma once
#include <memory>

class CLogFile;

class P2vDbLoggerPlaceholder {
 public:
  // The one placeholder, made on the first call from whichever thread.
  static P2vDbLoggerPlaceholder& GetInstance();
  // The attached log when there is one, else the own "p2vdb.log".
  CLogFile* GetLog();
  // From now on every line goes to `log`, which must outlive the
  // database's use; the own log is destroyed and never made again.
  void AttachCustumLog(CLogFile* log);

  ~P2vDbLoggerPlaceholder();
  P2vDbLoggerPlaceholder(const P2vDbLoggerPlaceholder&) = delete;
  P2vDbLoggerPlaceholder& operator=(const P2vDbLoggerPlaceholder&) = delete;

 private:
  P2vDbLoggerPlaceholder();
  std::unique_ptr<CLogFile> m_own;
  CLogFile* m_attached = nullptr;
};

// A line with the place that wrote it (`source` names the unit).
void P2vDbPlacedLine(const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A trace line without a place.
void P2vDbTraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text every reader writes when it fails.
inline constexpr const char* kP2vDbDeserializationFailed =
    "Error in p2v DB. Deserialization failed.\n";
