// SPDX-License-Identifier: GPL-2.0-or-later
// Names of the parts of a split archive: the part counter of the archive,
// three hexadecimal digits, becomes the extension of the part's file name
// ("a.qbf", "a.001", "a.002", ...). With short names asked for in the
// settings, the base name keeps at most eight characters, and a name whose
// extension begins with a letter keeps that letter before the last two
// digits ("a.q01"), so that the parts still sort beside the first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"

namespace {

constexpr unsigned long kMaxPartCounter = 0xFFF;  // three digits
constexpr size_t kShortBaseChars = 8;

// Length of the UTF-8 sequence at `s` (of `left` bytes), 0 when invalid.
size_t Utf8SequenceLength(const unsigned char* s, size_t left) {
  size_t n = 0;
  if (s[0] < 0x80)
    n = 1;
  else if ((s[0] & 0xE0) == 0xC0)
    n = 2;
  else if ((s[0] & 0xF0) == 0xE0)
    n = 3;
  else if ((s[0] & 0xF8) == 0xF0)
    n = 4;
  if (n == 0 || n > left) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;
  return n;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

size_t FileNameStart(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? 0 : sep + 1;
}

// The short form: at most eight characters of base name.
std::string ShortPartName(const std::string& path, const char* digits) {
  const size_t start = FileNameStart(path);
  size_t at = start;
  for (size_t chars = 0; chars < kShortBaseChars && at < path.size() && path[at] != '.'; ++chars) {
    const size_t n = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(path.data()) + at,
                                        path.size() - at);
    if (n == 0) break;
    at += n;
  }
  if (at + 1 < path.size() && path[at] == '.' && IsLetter(path[at + 1]))
    return path.substr(0, at + 2) + (digits + 1);
  return path.substr(0, at) + '.' + digits;
}

// The extension of the file name replaced by the digits, or added.
std::string LongPartName(const std::string& path, const char* digits) {
  const size_t start = FileNameStart(path);
  const size_t dot = path.find_last_of('.');
  const size_t end = (dot == std::string::npos || dot < start) ? path.size() : dot;
  return path.substr(0, end) + '.' + digits;
}

}  // namespace

const char* CArchive::GetNextSplitName(polder::imgref_* ref, uint32_t* ask, uint32_t advance) {
  if (!ref || ref->size < polder::kRefFixedBytes) return nullptr;
  const char* name = imgRef_GetFileName(ref);
  if (!name) return nullptr;
  if (GetBackupInfo() && !(GetBackupInfo()->flags & BACKUP_AUTO_NAMES) && ask) *ask = 1;

  unsigned long counter = std::strtoul(m_partCounter, nullptr, 16);
  if (advance || counter == 0) {
    // A fourth digit would not fit the counter, nor the 8.3 form.
    if (counter >= kMaxPartCounter) return nullptr;
    ++counter;
    std::snprintf(m_partCounter, sizeof m_partCounter, "%03lx", counter);
  }

  const std::string path(name);
  const t_Layout* settings = EngineSettings::GetLayout();
  const std::string next = (settings && settings->create83Names)
                               ? ShortPartName(path, m_partCounter)
                               : LongPartName(path, m_partCounter);
  if (!polder::ReplaceRefFileName(ref, next)) return nullptr;
  return imgRef_GetFileName(ref);
}
