// SPDX-License-Identifier: GPL-2.0-or-later
// The restart log: actions that must be carried out at the next start of the
// computer, one record per action, in "restart.log" in the engine's working
// folder. The file has no header; records follow each other unaligned.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/base/secretmask.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

inline constexpr uint32_t RESTART_LOG_MAGIC = 0x31464E49;    // "INF1"
inline constexpr uint32_t RESTART_LOG_VERSION = 0xA1004244;  // the engine's version code
inline constexpr uint32_t RESTART_LOG_RECORD_TYPE = 2;
inline constexpr char RESTARTLOG_FILE_NAME[] = "restart.log";

// The fixed head of a record; the payload follows it, then three zero bytes
// that the record size counts.
#pragma pack(push, 1)
struct _RESTART_INFO {
  le::U32 magic;
  le::U32 version;
  le::U32 size;  // payload length + 27
  le::U32 actionCode;
  le::U32 type;    // always RESTART_LOG_RECORD_TYPE
  le::U32 length;  // payload length
  const uint8_t* Payload() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(*this); }
};
#pragma pack(pop)
static_assert(sizeof(_RESTART_INFO) == 24);
static_assert(offsetof(_RESTART_INFO, size) == 8);
static_assert(offsetof(_RESTART_INFO, actionCode) == 12);
static_assert(offsetof(_RESTART_INFO, type) == 16);
static_assert(offsetof(_RESTART_INFO, length) == 20);
inline constexpr uint32_t RESTART_LOG_TAIL = 3;

class CRestartLog {
 public:
  static constexpr size_t kMaxPath = 259;

  explicit CRestartLog(int retry);
  virtual ~CRestartLog();
  CRestartLog(const CRestartLog&) = delete;
  CRestartLog& operator=(const CRestartLog&) = delete;

  // Appends one record. The byte ranges in `secrets` that lie inside the
  // payload are written masked; the caller's block is not changed.
  virtual JRV_STATUS Put(int code, const void* payload, uint32_t length,
                         const SecretSpan* secrets = nullptr, size_t secretCount = 0);
  virtual JRV_STATUS Get(_RESTART_INFO** out, int physical);

  JRV_STATUS OpenLog();
  JRV_STATUS UpdateLog();
  // The number of physical actions in the loaded copy, 0 when any record
  // is damaged. Their codes go into `codes` (may be null), at most
  // `capacity` of them: a count taken first with a null array and then
  // used as the capacity always fits.
  uint32_t GetActCodes(uint32_t* codes, uint32_t capacity);
  void Reset() { m_readPos = 0; }
  JRV_STATUS CloseLog();
  int RemoveLog();
  void CreateLogPathOnSystemPart() {}

  const char* Path() const { return m_path; }

 private:
  int OpenForAppend(bool keepForReading);
  // The record at `pos` of the loaded copy when its size stays inside the
  // copy and covers its payload, else null.
  const _RESTART_INFO* RecordAt(uint32_t pos) const;
  // True when every record of the loaded copy is whole and carries the
  // magic and version; *physical gets how many of them are physical.
  bool CountPhysical(uint32_t* physical) const;

  char m_path[kMaxPath + 1];
  int m_fd;
  uint32_t m_readPos;
  uint32_t m_size;
  uint8_t* m_data;
  int m_retry;
};
