// SPDX-License-Identifier: GPL-2.0-or-later
// The mail log's life: location, saving, debug lines and the frame of
// every action.
#include "engine/base/maillog.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/api/actfeaturetable.h"
#include "engine/base/logfilebasic.h"
#include "engine/base/rootfile.h"
#include "engine/base/stubmanbase.h"
#include "unitext/unitext.h"

namespace Logger {

namespace {

// Keeps the mail log as XML text in the inherited memory ring and drains it into a file on save.
// logActionStart opens an element for an action and logActionEnd adds the error, if there is one,
// and closes it, so the two must be called in pairs with the same code. The action table decides
// which actions are logged at all. The location is an owned copy that the destructor saves to and
// then frees.
char* CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// The mail log is written as root: it goes only into the logs folder. A
// bare location is a file name there; a location with a folder is taken
// only when that folder is the logs folder itself.
int OpenMailLogFile(const char* location) {
  char folder[CLogFileBasic::kMaxName + 1];
  // Without a manager a logs folder inside a volume cannot be resolved, so saving works only with
  // a host folder.
  if (CLogFileBasic::GetLogsLocation(nullptr, nullptr, folder) != JRV_OK) return -1;
  std::string path = location;
  for (char& c : path)
    if (c == '\\') c = '/';
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return OpenRootFileIn(folder, path, O_TRUNC);
  // For a file directly under the root, such as "/a.xml", the part before the slash is empty and
  // has to be read as "/".
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  char resolved[PATH_MAX];
  if (!::realpath(dir.c_str(), resolved)) return -1;
  std::string real = resolved;
  if (real.back() != '/') real += '/';
  // Both sides are resolved paths that end with "/", so links or ".." in the given location do not
  // affect the comparison.
  if (real != folder) return -1;
  return OpenRootFileIn(folder, path.substr(slash + 1), O_TRUNC);
}

}  // namespace

CMailLoggerImpl::CMailLoggerImpl() : m_location(CopyText(kMailLogFileName)) {}

CMailLoggerImpl::~CMailLoggerImpl() {
  if (m_location) save(true);
  std::free(m_location);
}

CMailLogger* CreateMailLogger() { return new (std::nothrow) CMailLoggerImpl(); }

void CMailLoggerImpl::clear() {
  CMemLoggerImpl::clear();
  m_sequence = 0;
}

void CMailLoggerImpl::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  CMemLoggerImpl::vprintf(format, args);
  va_end(args);
}

// A null or empty path turns saving off, as save then returns without opening a file. The returned
// pointer is the logger's own copy and is valid until the next call.
const char* CMailLoggerImpl::setLocation(const char* path) {
  std::free(m_location);
  m_location = CopyText(path);
  return m_location;
}

JRV_STATUS CMailLoggerImpl::load(int) { return JRV_OK; }

JRV_STATUS CMailLoggerImpl::save(bool root) {
  if (!m_location || !*m_location) return JRV_OK;
  const int fd = OpenMailLogFile(m_location);
  if (fd < 0) return JRV_E_FILE_IO;
  JRV_STATUS status = JRV_OK;
  if (root && !WriteAll(fd, "<maillog>\n", 10)) status = JRV_E_SYSTEM;
  // A block is freed only after it has been written, so a failed write leaves it and all later
  // blocks in memory.
  while (status == JRV_OK && CMemLoggerImpl::count() > 0) {
    const CLoggerBlock* block = blockAt(0);
    if (block && !WriteAll(fd, block->text(), block->count())) {
      status = JRV_E_SYSTEM;
      break;
    }
    freeOldest();
  }
  if (status == JRV_OK && root && !WriteAll(fd, "</maillog>\n", 11)) status = JRV_E_SYSTEM;
  ::close(fd);
  return status;
}

void CMailLoggerImpl::logDebug(const char* format, ...) {
  char text[kFormatSize] = {};
  va_list args;
  va_start(args, format);
  if (format) utf8vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  startTagWithAttributes("debug");
  // Escaped, so that a debug text cannot break the file.
  write(std::string(" message=\"") + xmlchardata(text).get() + "\">");
  endTag();
}

JRV_STATUS CMailLoggerImpl::logActionStart(int32_t code, const void* block, uint32_t length,
                                           bool isVirtual) {
  m_code = code;
  // The pointer is kept, not the data: the caller's block must stay valid until logActionEnd
  // clears it.
  m_block = block;
  m_length = length;
  m_virtual = isVirtual;
  if (code == -1) return JRV_OK;
  ActsFeatures* table = CStubManBase::ActionFeatures();
  if (!table) return JRV_OK;

  ActFeatures& entry = (*table)[code];
  if (!entry.isMailLogged()) return JRV_OK;
  const bool info = entry.isInformational();
  // Only logged actions take a number, so the sequence in the file has no gaps from skipped ones.
  ++m_sequence;
  char head[48];
  std::snprintf(head, sizeof(head), "code=\"0x%x\" name=\"", static_cast<uint32_t>(code));
  char tail[48];
  std::snprintf(tail, sizeof(tail), "\" seq=\"%d\">\n", m_sequence);
  startTagWithAttributes("action");
  write(std::string(head) + xmlchardata(entry.name()).get() + "\" description=\"" +
        xmlchardata(entry.description()).get() + "\" type=\"" +
        (info        ? "info"
         : isVirtual ? "virtual"
                     : "physical") +
        tail);
  // The element stays open here; logActionEnd closes it for informational actions too.
  if (info) return JRV_OK;
  const JRV_STATUS status = writeActionData();
  if (status != JRV_OK) codeElement("logerror", status);
  return status;
}

JRV_STATUS CMailLoggerImpl::logActionEnd(int32_t code, const void*, uint32_t, bool isVirtual,
                                         JRV_STATUS result) {
  // The start of code -1 opens no element, so its error is written at the current depth and no tag
  // is closed.
  if (code == -1 && m_sequence > 0) {
    if (result != JRV_OK) codeElement("error", result);
  } else if (ActsFeatures* table = CStubManBase::ActionFeatures()) {
    ActFeatures& entry = (*table)[code];
    if (entry.isMailLogged()) {
      if (result != JRV_OK) codeElement("error", result);
      endTag();
      // Runs after endTag, so the disk snapshot follows the action's element and does not lie
      // inside it.
      if (!entry.isInformational() && !isVirtual) logDiskSystemState();
    }
  }
  m_code = 0;
  m_block = nullptr;
  m_length = 0;
  m_virtual = false;
  return JRV_OK;
}

}  // namespace Logger
