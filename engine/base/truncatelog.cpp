// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/truncatelog.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/objid.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfilebasic.h"
#include "engine/base/logsettings.h"
#include "engine/base/rootfile.h"

namespace {

bool FileMissing(const char* path) {
  // O_NONBLOCK: a FIFO at the path answers at once instead of waiting for
  // a writer.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == ENOENT;
}

// The file that a truncate request may empty: a bare name, or a path whose
// folder is the logs folder, always inside that folder. Empty when the
// request names anything else.
std::string LogFileInLogsFolder(const std::string& path) {
  char folder[CLogFileBasic::kMaxName + 1];
  ObjID_tag id{};
  if (CLogFileBasic::GetLogsLocation(LogManager(nullptr), &id, folder) != JRV_OK) return {};

  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!IsBareFileName(name)) return {};
  if (slash != std::string::npos) {
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (!::realpath(parent.c_str(), resolved)) return {};
    std::string dir = resolved;
    if (dir.back() != '/') dir += '/';
    if (dir != folder) return {};
  }
  return std::string(folder) + name;
}

}  // namespace

uint32_t TruncateLogFile(const TruncateLogInfo* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  const size_t len = strnlen(info->path, kTruncateLogMaxPath);
  if (len == 0 || len >= kTruncateLogMaxPath) return JRV_E_BAD_PARAMETER;
  const std::string path(info->path, len);

  if (info->truncate != 0) {
    // The engine runs as root: only a log of its own logs folder is
    // emptied, never a file that the request points at elsewhere.
    const std::string target = LogFileInLogsFolder(path);
    if (target.empty()) return JRV_E_BAD_PARAMETER;
    const int fd = OpenRootFile(target, O_TRUNC);
    if (fd < 0) return FileMissing(target.c_str()) ? 1 : 0;
    ::close(fd);
    if (path.find("stubact.log") != std::string::npos) PrintLogHead(JRV_VERSION_CODE);
    return 1;
  }

  if (path.find('/') == std::string::npos && path.find('\\') == std::string::npos)
    return JRV_E_BAD_PARAMETER;
  return FileMissing(path.c_str()) ? 1 : 0;
}
