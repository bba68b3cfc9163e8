// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/logfilebasic.h"

#include <fcntl.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/api/objid.h"
#include "engine/base/enginestate.h"
#include "engine/base/logsettings.h"
#include "engine/base/logsinvolume.h"
#include "engine/base/platformlink.h"
#include "engine/base/rootfile.h"
#include "engine/base/stubmanbase.h"
#include "mirel/errorcodes.h"
#include "unitext/unitext.h"

namespace {

// Collects log text in fixed-size memory chunks and writes it out on a flush. Print converts the
// text and hands it to Store, which fills the chunks in order; Flush finds the logs folder once,
// then drains the chunks through FlushCRT for a host folder or FlushOMVL for a folder inside a
// volume. The choice rests on the static partition id, where all zero means a host folder. That id
// and the flush lock are shared by all logs.
bool IsAllZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

}  // namespace

int CLogFileBasic::m_FlushOMVL_Lock = 0;
ObjID_tag CLogFileBasic::m_logsPartitionId{};

// The suffix goes in before the last dot, or at the end when there is none: "a.b.txt" with "_x"
// gives "a.b_x.txt", and "log" with "7" gives "log_7". A result longer than capacity - 1 bytes is
// cut, and the output is terminated in both cases.
void BuildLogFileName(const char* name, const char* suffix, char* out, uint32_t capacity) {
  if (!out || capacity == 0) return;
  std::string result = name ? name : "";
  if (suffix && *suffix) {
    const size_t dot = result.rfind('.');
    std::string stem = dot == std::string::npos ? result : result.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : result.substr(dot);
    result = stem;
    if (suffix[0] != '_') result += '_';
    result += suffix;
    result += ext;
  }
  const size_t n = std::min<size_t>(result.size(), capacity - 1);
  std::memcpy(out, result.data(), n);
  out[n] = '\0';
}

CLogFileBasic::CLogFileBasic(const char* name, int flushMode, int reportErrors, int truncate)
    : m_reportErrors(reportErrors),
      m_truncate(truncate),
      m_enabled(1),
      m_used(0),
      m_index(0),
      m_fileName{},
      m_resolved(0),
      m_onSystemVolume(1),
      m_nameValid(false),
      flush(flushMode) {
  // The suffix comes from the host: a name that it turns into a path (or
  // one that does not fit) is kept in memory only and never written.
  std::string full = name ? name : "";
  // One byte larger than a valid name needs, so that a name of 1024 characters still shows its
  // length in the check below. In a buffer of kMaxName + 1 it would be cut to 1023 and pass.
  char built[kMaxName + 2] = {};
  BuildLogFileName(full.c_str(), LogHostSuffix(), built, sizeof(built));
  m_nameValid = std::strlen(built) <= kMaxName && IsBareFileName(built);
  std::memcpy(m_fileName, built, kMaxName);
  m_fileName[kMaxName] = '\0';
}

CLogFileBasic::~CLogFileBasic() = default;

CLogFileBasic* CLogFileBasic::DisableLogging() {
  m_enabled = 0;
  return this;
}

CLogFileBasic* CLogFileBasic::EnableLogging() {
  m_enabled = 1;
  return this;
}

CLogFileBasic* CLogFileBasic::PurgeBuffers() {
  for (auto& c : m_chunks) c.reset();
  m_index = 0;
  m_used = 0;
  return this;
}

// Chunks below m_index are full, so only the current one is counted by m_used: index 2 with 100
// bytes used gives 2 * 4096 + 100 = 8292.
uint64_t CLogFileBasic::BufferedBytes() const {
  if (m_index >= kChunkCount) return uint64_t{kChunkCount} * kChunkSize;
  if (!m_chunks[m_index]) return uint64_t{m_index} * kChunkSize;
  return uint64_t{m_index} * kChunkSize + m_used;
}

// Spreads the text over as many chunks as it needs. With an empty log, 5000 bytes put 4096 into
// chunk 0 and the remaining 904 into chunk 1.
JRV_STATUS CLogFileBasic::Store(const char* text, uint32_t len) {
  while (len > 0) {
    if (m_index >= kChunkCount) return JRV_OK;  // full: the text is lost
    if (!m_chunks[m_index]) {
      m_chunks[m_index].reset(new (std::nothrow) char[kChunkSize]());
      if (!m_chunks[m_index]) return JRV_E_NO_MEMORY;
      m_used = 0;
    }
    const uint32_t space = kChunkSize - m_used;
    // An exact fit leaves m_used at kChunkSize without moving on; the next call then finds no
    // space, copies nothing here and steps to the next chunk.
    if (len <= space) {
      std::memcpy(m_chunks[m_index].get() + m_used, text, len);
      m_used += len;
      return JRV_OK;
    }
    // The text spills over: the next chunk must exist before anything of
    // this piece is stored, except in the last chunk, where the rest drops.
    if (m_index + 1 < kChunkCount) {
      m_chunks[m_index + 1].reset(new (std::nothrow) char[kChunkSize]());
      if (!m_chunks[m_index + 1]) return JRV_E_NO_MEMORY;
    }
    std::memcpy(m_chunks[m_index].get() + m_used, text, space);
    text += space;
    len -= space;
    // After the last chunk this makes m_index equal to kChunkCount, the mark for a full log until
    // PurgeBuffers resets it.
    ++m_index;
    m_used = 0;
  }
  return JRV_OK;
}

JRV_STATUS CLogFileBasic::Print(const char* text) {
  // Text printed while a volume flush runs is dropped and still reported as JRV_OK.
  if (!m_enabled || m_FlushOMVL_Lock || !text || !*text) return JRV_OK;
  const size_t raw = std::strlen(text);
  // Keeps len + 1 below from wrapping to 0 in 32 bits.
  if (raw > UINT32_MAX - 1) return JRV_OK;
  const auto len = static_cast<uint32_t>(raw);

  std::unique_ptr<char[]> copy(new (std::nothrow) char[len + 1]);
  if (!copy) return JRV_OK;
  const int n = utf8stombs(copy.get(), text, len);
  const char* bytes = copy.get();
  uint32_t count = len;
  if (n < 0) {
    bytes = text;  // not valid UTF-8: kept as it came
  } else {
    count = static_cast<uint32_t>(n);
  }

  const JRV_STATUS status = Store(bytes, count);
  if (status != JRV_OK) return Result(status);
  // The "always" write mode overrides a log that was created to wait for Flush. The result of this
  // flush is not passed on: the print has succeeded once the text is stored.
  if (flush == 1 || LogWriteMode(nullptr) == LOGS_WRITE_ALWAYS) Flush(nullptr);
  return JRV_OK;
}

JRV_STATUS CLogFileBasic::GetLogsLocation(CStubManBase* man, ObjID_tag* id, char* folder) {
  if (!folder) return JRV_E_BAD_PARAMETER;
  folder[0] = '\0';
  std::string text = LogHostFolder();
  if (text.empty()) text = LogLayoutFolder();
  if (text.empty()) return JRV_E_BAD_PARAMETER;
  if (text.size() > kMaxName) text.resize(kMaxName);

  if (text.compare(0, 5, "omvl:") == 0) {
    // A folder inside a volume: written through the file-system driver
    // library, so only the folder's path inside the volume is kept here.
    std::string inner;
    // Parsed into a local, so that a failed parse leaves the caller's id unchanged.
    ObjID_tag parsed{};
    const JRV_STATUS status = ResolveLogsFolderInVolume(man, text.c_str(), &parsed, &inner);
    if (status != JRV_OK) return status;
    if (id) *id = parsed;
    for (char& c : inner)
      if (c == '\\') c = '/';
    if (inner.empty() || inner.back() != '/') inner += '/';
    // The terminator takes the last byte of the buffer: 1023 characters fit, 1024 do not.
    if (inner.size() > kMaxName) return JRV_E_BAD_PARAMETER;
    std::memcpy(folder, inner.c_str(), inner.size() + 1);
    return JRV_OK;
  }

  for (char& c : text)
    if (c == '\\') c = '/';
  if (::access(text.c_str(), F_OK) != 0) return JRV_E_BAD_PARAMETER;
  // The resolved form, so that a later change of the working folder or of
  // a link in the path does not move the logs.
  char absolute[PATH_MAX];
  if (!::realpath(text.c_str(), absolute)) return JRV_E_BAD_PARAMETER;
  std::string result = absolute;
  if (result.empty() || result.back() != '/') result += '/';
  if (result.size() > kMaxName) return JRV_E_BAD_PARAMETER;
  std::memcpy(folder, result.c_str(), result.size() + 1);
  return JRV_OK;
}

JRV_STATUS CLogFileBasic::ResolveLocation(CStubManBase* man) {
  // GetLogsLocation does not write the id for a host folder, so an id left by an earlier
  // resolution would send this log to the volume writer.
  std::memset(&m_logsPartitionId, 0, sizeof(m_logsPartitionId));
  if (!m_nameValid) return JRV_E_BAD_PARAMETER;
  char folder[kMaxName + 1];
  const JRV_STATUS status = GetLogsLocation(man, &m_logsPartitionId, folder);
  if (status != JRV_OK) return status;
  const size_t folderLen = std::strlen(folder);
  const size_t nameLen = std::strlen(m_fileName);
  if (folderLen + nameLen > kMaxName) return JRV_E_BAD_PARAMETER;

  std::string path = std::string(folder) + m_fileName;
  if (IsAllZero(&m_logsPartitionId, sizeof(m_logsPartitionId))) {
    int onSystem = 0;
    // If the check fails, the value 1 from the constructor stays, and FlushCRT holds the log back
    // while the system is frozen.
    if (platform_link::IsPathOnSystemVolume(path.c_str(), &onSystem) == 0)
      m_onSystemVolume = onSystem ? 1 : 0;
  } else {
    m_onSystemVolume = 0;
    // A log inside a volume is not written after each print, unless the write mode is "always";
    // its text waits for a call of Flush.
    if (flush == 1) flush = 0;
  }
  std::memcpy(m_fileName, path.c_str(), path.size() + 1);
  // From here on m_fileName is a full path. Flush tests this flag because a second resolution
  // would put the folder in front of that path again.
  m_resolved = 1;
  return JRV_OK;
}

JRV_STATUS CLogFileBasic::Flush(CStubManBase* man) {
  if (m_FlushOMVL_Lock) return JRV_OK;
  man = LogManager(man);
  if (LogWriteMode(man) == LOGS_WRITE_OFF) {
    // With writing switched off the text is discarded, not kept for a later change of the mode.
    PurgeBuffers();
    return JRV_OK;
  }
  if (!m_resolved) {
    const JRV_STATUS status = ResolveLocation(man);
    if (status != JRV_OK) return Result(status);
  }
  const JRV_STATUS status =
      IsAllZero(&m_logsPartitionId, sizeof(m_logsPartitionId)) ? FlushCRT() : FlushOMVL(man);
  return Result(status);
}

JRV_STATUS CLogFileBasic::FlushCRT() {
  if (!IsFlushEnabled()) return JRV_OK;
  // The chunks stay as they are, so a later flush can still write this text.
  if (platform_link::IsSystemFreezed() && m_onSystemVolume) return JRV_OK;

  const int fd = OpenRootFile(m_fileName, m_truncate ? O_TRUNC : O_APPEND);
  if (fd < 0) return JRV_E_FILE_IO;
  // Cleared only after a successful open: the old content is cut off once, and later flushes
  // append.
  m_truncate = 0;

  JRV_STATUS status = JRV_OK;
  for (uint32_t i = 0; i <= m_index && i < kChunkCount; ++i) {
    if (!m_chunks[i]) break;
    // Only the chunk at m_index is partly filled. When the log is full, m_index is kChunkCount and
    // every chunk is written whole.
    const uint32_t size = i < m_index ? kChunkSize : m_used;
    if (!WriteAll(fd, m_chunks[i].get(), size)) {
      status = JRV_E_WRITE_FILE;
      break;
    }
  }
  // The chunks are emptied after a failed write too, so the part that did reach the file is not
  // written again.
  PurgeBuffers();
  if (::close(fd) != 0 && status == JRV_OK) status = JRV_E_WRITE_FILE;
  return status;
}
