// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/archtable/predicates.h"

#include <cctype>
#include <cstring>

#include "unitext/unitext.h"

namespace ArchiveDirectory {

namespace {

// The locale's multibyte form of a UTF-8 text, or its bytes as they are
// when it is not UTF-8; at most room - 1 bytes, always terminated.
void ToLocal(const char* text, char* out, size_t room) {
  std::memset(out, 0, room);
  if (!text) return;
  if (utf8stoutf16s(nullptr, text, 0) >= 0)
    utf8stombs(out, text, static_cast<uint32_t>(room - 1));
  else
    std::strncpy(out, text, room - 1);
}

}  // namespace

bool IsArcGUID::applies(const CTableRow& row) const {
  ARC_GUID id;
  row.fieldAsGUID(m_index, id);
  return id == m_guid;
}

bool IsNotArcGUID::applies(const CTableRow& row) const {
  ARC_GUID id;
  row.fieldAsGUID(m_index, id);
  return id != m_guid;
}

bool IsArcLocation::applies(const CTableRow& row) const {
  return compare(m_text, row.fieldAsString(m_index)) == 0;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

IsArcSuperLocation::IsArcSuperLocation(const char* text) { ToLocal(text, m_text, kRoom); }

bool IsArcSuperLocation::is_equal(char a, char b) {
  if (a == 0 || b == 0) return false;
  if (std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)))
    return true;
  return is_slash(a) && is_slash(b);
}

bool IsArcSuperLocation::applies(const CTableRow& row) const {
  char location[kRoom];
  ToLocal(row.fieldAsString(Location), location, kRoom);
  size_t n = 0;
  while (n < kRoom && is_equal(location[n], m_text[n])) ++n;
  if (n == 0 || n >= kRoom || m_text[n] != 0) return false;
  // The folder ends where a name of the path ends: "/a/arc" holds
  // "/a/arc/x.qbf" but not "/a/archive/x.qbf".
  return location[n] == 0 || is_slash(location[n]) || is_slash(m_text[n - 1]);
}

}  // namespace ArchiveDirectory
