// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/oldsplitnames.h"

#include <cstring>
#include <string>

#include "mirel/errorcodes.h"

char getNextNum(char c) {
  if (c == 'q' || c == 'b' || c == 'f' || c == '9') return '0';
  if (c >= '0' && c <= '8') return static_cast<char>(c + 1);
  return 0;
}

int isNum(char c) { return c >= '0' && c <= '9' ? 1 : 0; }

int isExtentionValid(const char* ext) {
  if (!ext || std::strlen(ext) != 3) return 0;
  if (std::strcmp(ext, "qbf") == 0) return 1;
  if (ext[0] == 'q' && ext[1] == 'b') return isNum(ext[2]);
  if (ext[0] == 'q') return isNum(ext[1]) && isNum(ext[2]) ? 1 : 0;
  return isNum(ext[0]) && isNum(ext[1]) && isNum(ext[2]) ? 1 : 0;
}

char* getNextOldFileName(char* path) {
  if (!path) return nullptr;
  char* dot = std::strrchr(path, '.');
  if (!dot || !isExtentionValid(dot + 1)) return path;
  char* ext = dot + 1;
  if (ext[2] != '9') {
    ext[2] = getNextNum(ext[2]);
    return path;
  }
  ext[2] = '0';
  if (ext[1] != '9') {
    ext[1] = getNextNum(ext[1]);
    return path;
  }
  ext[1] = '0';
  ext[0] = getNextNum(ext[0]);
  return path;
}

uint32_t CountOldSplitFiles(const char* firstPath, const std::function<bool(const char*)>& exists,
                            uint32_t* count) {
  // The names are worked in a buffer of 256 bytes, as the paths were kept.
  char path[256] = {};
  std::strncpy(path, firstPath ? firstPath : "", sizeof path - 1);
  uint32_t n = 0;
  while (exists(path)) {
    if (n == kMostOldSplitFiles) return JRV_E_PARTIAL;
    ++n;
    const std::string before = path;
    if (before == getNextOldFileName(path)) break;
  }
  *count = n;
  return JRV_OK;
}
