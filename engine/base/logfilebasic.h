// SPDX-License-Identifier: GPL-2.0-or-later
// The body of every engine log: text collected in memory in chunks and
// written out when the log is flushed, so that nothing touches a disk while
// the engine works on it unless the settings ask for it. The log knows only
// its file name until its first flush; then it finds the logs folder and
// from then on appends to the file there.
#pragma once
#include <cstdint>
#include <memory>

#include "mirel/errorcodes.h"

class CStubManBase;
struct ObjID_tag;

class CLogFileBasic {
 public:
  static constexpr uint32_t kChunkSize = 4096;
  static constexpr uint32_t kChunkCount = 2560;  // 10 MiB of text at most
  static constexpr uint32_t kMaxName = 1023;

  CLogFileBasic(const char* name, int flushMode, int reportErrors, int truncate);
  virtual ~CLogFileBasic();
  CLogFileBasic(const CLogFileBasic&) = delete;
  CLogFileBasic& operator=(const CLogFileBasic&) = delete;

  virtual JRV_STATUS Flush(CStubManBase* man);
  virtual JRV_STATUS Print(const char* text);
  virtual CLogFileBasic* DisableLogging();
  virtual CLogFileBasic* EnableLogging();
  virtual CLogFileBasic* PurgeBuffers();
  virtual JRV_STATUS FlushOMVL(CStubManBase* man);
  virtual JRV_STATUS FlushCRT();

  // The logs folder: the host's, else the "Logs directory" setting, made
  // absolute and ending with "/". `folder` holds kMaxName + 1 characters.
  static JRV_STATUS GetLogsLocation(CStubManBase* man, ObjID_tag* id, char* folder);

  const char* FileName() const { return m_fileName; }
  bool LocationResolved() const { return m_resolved != 0; }
  bool OnSystemVolume() const { return m_onSystemVolume != 0; }
  int FlushMode() const { return flush; }
  // Text waiting in memory, in bytes.
  uint64_t BufferedBytes() const;
  uint32_t ChunkIndex() const { return m_index; }

  // Set while a flush through the file-system driver library runs: the
  // library's own logging then must not re-enter the logs.
  static int m_FlushOMVL_Lock;
  // The volume that holds the logs folder; all zero for a host folder.
  static ObjID_tag m_logsPartitionId;

 protected:
  JRV_STATUS Result(JRV_STATUS status) const { return m_reportErrors ? status : JRV_OK; }
  // Appends raw bytes to the chunks; the buffer-full rules live here.
  JRV_STATUS Store(const char* text, uint32_t len);
  JRV_STATUS ResolveLocation(CStubManBase* man);

  int m_reportErrors;
  int m_truncate;
  uint8_t m_enabled;
  std::unique_ptr<char[]> m_chunks[kChunkCount];
  uint32_t m_used;
  uint32_t m_index;
  char m_fileName[kMaxName + 1];
  int m_resolved;
  uint8_t m_onSystemVolume;
  bool m_nameValid;  // false when the name given cannot name a file in the logs folder

 public:
  int flush;  // 1: write after every print; 0: keep the text until Flush
};

// The file name with the host's suffix: "tklog.txt" + "7" -> "tklog_7.txt".
// An empty or null suffix leaves the name as given.
void BuildLogFileName(const char* name, const char* suffix, char* out, uint32_t capacity);
