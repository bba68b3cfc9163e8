// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/pathrelocator.h"

#include <algorithm>
#include <cstring>
#include <string>

// Splits two folder paths into components and uses the split to carry a path from one folder to
// the other. ParsePair has to succeed first, because MakePath applies the offsets stored for that
// pair to the two paths it is given, which must therefore begin like the parsed ones. Until then
// both splits are empty and no folder can match.
CPathRelocator::CPathRelocator() : m_target{}, m_source{}, m_result{} {}

void CPathRelocator::Parse(const char* path, Split* split) {
  std::memset(split, 0, sizeof *split);
  std::strcpy(split->text, path);  // NOLINT: the length was checked against kMaxPath
  for (uint32_t i = 0; split->text[i]; ++i) {
    if (split->text[i] != '/' && split->text[i] != '\\') continue;
    // For "/mnt/a/arc/" the offsets are 1, 5, 7 and 11; text behind the last separator forms no
    // component.
    split->positions[split->count++] = i + 1;
    split->text[i] = 0;
  }
}

int CPathRelocator::ParsePair(const char* source, const char* target) {
  if (!source || !target) return 0;
  const size_t s = strnlen(source, kMaxPath);
  const size_t t = strnlen(target, kMaxPath);
  if (s == 0 || t == 0 || s >= kMaxPath || t >= kMaxPath) return 0;
  Parse(source, &m_source);
  Parse(target, &m_target);
  return 1;
}

uint32_t CPathRelocator::ComponentLength(const Split& s, uint32_t k) {
  return s.positions[k] - 1 - s.positions[k - 1];
}

const char* CPathRelocator::MakePath(const char* underSource, const char* underTarget) {
  const std::string from = underSource ? underSource : "";
  const std::string to = underTarget ? underTarget : "";
  std::string result = to.empty() ? "" : "/";
  bool found = false;
  // Runs from count - 1 down to 1, deepest component first; a count of 0 or 1 gives no pass.
  for (uint32_t i = m_source.count; !found && i-- > 1;) {
    const uint32_t sLength = ComponentLength(m_source, i);
    const char* sText = m_source.text + m_source.positions[i - 1];
    for (uint32_t a = m_target.count; a-- > 1;) {
      const uint32_t tLength = ComponentLength(m_target, a);
      const char* tText = m_target.text + m_target.positions[a - 1];
      const uint32_t n = std::min(sLength, tLength);
      // An empty component (two separators in a row) names no folder.
      if (n == 0 || std::memcmp(sText, tText, n) != 0) continue;
      const uint32_t keep = m_target.positions[a - 1];
      const uint32_t from_at = m_source.positions[i - 1];
      // substr throws when its start lies beyond the end of the text.
      if (keep > to.size() || from_at > from.size()) continue;
      result = to.substr(0, keep) + from.substr(from_at);
      found = true;
      break;
    }
  }
  // The ending zero takes a byte too, so 1023 characters is the longest result.
  if (result.size() >= kMaxPath) return nullptr;
  std::replace(result.begin(), result.end(), '\\', '/');
  std::memcpy(m_result, result.c_str(), result.size() + 1);
  return m_result;
}
