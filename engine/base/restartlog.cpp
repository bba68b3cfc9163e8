// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/restartlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/base/enginestate.h"
#include "engine/base/rootfile.h"
#include "engine/base/stubmanbase.h"
#include "mirel/errorcodes.h"

namespace {}  // namespace

CRestartLog::CRestartLog(int retry)
    : m_path{}, m_fd(-1), m_readPos(0), m_size(0), m_data(nullptr), m_retry(retry) {
  // The name comes from the engine's state; only a bare name is accepted,
  // so that the log stays in the working folder. A path that does not fit
  // is not cut (that would name another file): the log then cannot open.
  const char* name = g_RestartLogName ? g_RestartLogName : RESTARTLOG_FILE_NAME;
  if (!IsBareFileName(name)) return;
  std::string path = g_currentDirectory ? g_currentDirectory : "";
  path += name;
  if (path.size() > kMaxPath) return;
  std::memcpy(m_path, path.c_str(), path.size() + 1);
}

CRestartLog::~CRestartLog() {
  CloseLog();
  std::free(m_data);
  m_data = nullptr;
}

int CRestartLog::OpenForAppend(bool keepForReading) {
  const int flags = O_APPEND | (keepForReading ? O_RDWR : 0);
  int fd = OpenRootFile(m_path, flags);
  if (fd < 0 && m_retry) {
    CreateLogPathOnSystemPart();
    fd = OpenRootFile(m_path, flags);
  }
  return fd;
}

JRV_STATUS CRestartLog::Put(int code, const void* payload, uint32_t length,
                            const SecretSpan* secrets, size_t secretCount) {
  if (length > 0 && !payload) return JRV_E_BAD_PARAMETER;
  const uint64_t total = uint64_t{length} + sizeof(_RESTART_INFO) + RESTART_LOG_TAIL;
  if (total > UINT32_MAX) return JRV_E_BAD_PARAMETER;

  const int fd = OpenForAppend(false);
  if (fd < 0) return JRV_E_FILE_IO;

  auto* record = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(total)));
  if (!record) {
    ::close(fd);
    return JRV_E_NO_MEMORY;
  }
  auto* head = reinterpret_cast<_RESTART_INFO*>(record);
  head->magic = RESTART_LOG_MAGIC;
  head->version = RESTART_LOG_VERSION;
  head->size = static_cast<uint32_t>(total);
  head->actionCode = static_cast<uint32_t>(code);
  head->type = RESTART_LOG_RECORD_TYPE;
  head->length = length;
  uint8_t* body = record + sizeof(_RESTART_INFO);
  if (length) std::memcpy(body, payload, length);
  for (size_t i = 0; secrets && i < secretCount; ++i) {
    const SecretSpan& s = secrets[i];
    if (s.size == 0 || s.offset > length || s.size > length - s.offset) continue;
    MaskSecretField(body + s.offset, s.size);
  }

  // A record that did not reach the file whole is reported: a replay after
  // the restart would otherwise miss the action or stop at a torn record.
  const bool written = WriteAll(fd, record, static_cast<size_t>(total));
  const bool closed = ::close(fd) == 0;
  std::free(record);
  return written && closed ? JRV_OK : JRV_E_WRITE_FILE;
}

JRV_STATUS CRestartLog::OpenLog() {
  if (m_fd < 0) {
    m_fd = OpenForAppend(true);
    if (m_fd < 0) return JRV_E_FILE_IO;
  }
  m_readPos = 0;
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return JRV_E_FILE_IO;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX)
    return JRV_E_RESTART_LOG_FORMAT;
  const auto size = static_cast<uint32_t>(st.st_size);

  auto* data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!data) return JRV_E_NO_MEMORY;
  uint32_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(m_fd, data + got, size - got, got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  std::free(m_data);
  m_data = data;
  m_size = got;
  return JRV_OK;
}

JRV_STATUS CRestartLog::UpdateLog() {
  if (m_fd < 0) return JRV_E_FILE_IO;
  // Records go to the file with one write each, nothing waits in a buffer.
  return JRV_OK;
}

JRV_STATUS CRestartLog::CloseLog() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  return JRV_OK;
}

int CRestartLog::RemoveLog() {
  CloseLog();
  if (m_path[0] == '\0') return -1;
  return std::remove(m_path);
}

const _RESTART_INFO* CRestartLog::RecordAt(uint32_t pos) const {
  if (!m_data || pos >= m_size || m_size - pos < sizeof(_RESTART_INFO)) return nullptr;
  const auto* rec = reinterpret_cast<const _RESTART_INFO*>(m_data + pos);
  const uint32_t size = rec->size;
  const uint32_t length = rec->length;
  if (size < sizeof(_RESTART_INFO) || size > m_size - pos) return nullptr;
  if (length > size - sizeof(_RESTART_INFO)) return nullptr;
  return rec;
}

JRV_STATUS CRestartLog::Get(_RESTART_INFO** out, int physical) {
  if (out) *out = nullptr;
  while (m_data && m_readPos < m_size) {
    const _RESTART_INFO* rec = RecordAt(m_readPos);
    if (!rec) {
      // A size that cannot be trusted gives no way to the next record: the
      // rest of the copy is given up.
      m_readPos = m_size;
      return JRV_E_RESTART_LOG_FORMAT;
    }
    m_readPos += rec->size;
    const bool isPhysical = CStubManBase::IsPhysicalAction(rec->actionCode) != 0;
    if (isPhysical != (physical != 0)) continue;
    if (rec->magic != RESTART_LOG_MAGIC) return JRV_E_RESTART_LOG_FORMAT;
    if (rec->version != RESTART_LOG_VERSION) return JRV_E_BAD_VERSION;
    if (out) *out = const_cast<_RESTART_INFO*>(rec);
    return JRV_OK;
  }
  return JRV_OK;
}

bool CRestartLog::CountPhysical(uint32_t* physical) const {
  *physical = 0;
  for (uint32_t pos = 0; m_data && pos < m_size;) {
    const _RESTART_INFO* rec = RecordAt(pos);
    if (!rec) return false;
    if (rec->magic != RESTART_LOG_MAGIC || rec->version != RESTART_LOG_VERSION) return false;
    if (CStubManBase::IsPhysicalAction(rec->actionCode)) ++*physical;
    pos += rec->size;
  }
  return true;
}

uint32_t CRestartLog::GetActCodes(uint32_t* codes, uint32_t capacity) {
  // The whole copy is checked before anything is stored: a damaged record
  // late in the file makes the answer 0, and a caller that sized its array
  // by that answer must not get codes written past it.
  uint32_t count = 0;
  if (!CountPhysical(&count) || count == 0) return 0;
  if (!codes) return count;
  uint32_t stored = 0;
  for (uint32_t pos = 0; pos < m_size && stored < capacity;) {
    const _RESTART_INFO* rec = RecordAt(pos);
    if (!rec) break;
    if (CStubManBase::IsPhysicalAction(rec->actionCode)) codes[stored++] = rec->actionCode;
    pos += rec->size;
  }
  return count;
}
