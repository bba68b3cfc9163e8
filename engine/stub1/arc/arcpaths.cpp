// SPDX-License-Identifier: GPL-2.0-or-later
// Path functions of the archive files: a file moved next to another, and
// the name of a companion file (index, file map) beside an archive.
#include <cstring>
#include <string_view>

#include "engine/backupindex/rehostpath.h"
#include "engine/stub1/arc/archive.h"

bool CArchive::ReHostFilePath(char* out, size_t outSize, const char* path,
                              const char* folderSource) {
  return StubBackupInfoIndex::ReHostFilePath(out, outSize, path, folderSource);
}

int CArchive::FormatFilePathWithNewExtention(const char* path, const char* extension, char* out,
                                             size_t outSize) {
  if (out && outSize) out[0] = 0;
  if (!path || !extension || !out || outSize == 0 || !path[0]) return 0;
  const std::string_view p(path);
  const std::string_view ext(extension);
  const size_t sep = p.find_last_of("/\\");
  const size_t nameStart = sep == std::string_view::npos ? 0 : sep + 1;
  const size_t dot = p.find_last_of('.');
  const size_t keep = (dot == std::string_view::npos || dot < nameStart) ? p.size() : dot;
  if (keep + ext.size() + 1 > outSize) return 0;
  std::memcpy(out, p.data(), keep);
  std::memcpy(out + keep, ext.data(), ext.size());
  out[keep + ext.size()] = 0;
  return 1;
}
