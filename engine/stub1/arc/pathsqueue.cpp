// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/pathsqueue.h"

#include <utility>
#include <vector>

#include "unitext/unitext.h"

// Keeps waiting archive paths in order and hands them out as UTF-8 or UTF-16; put compares a new
// path with the waiting ones only, so a path already taken can be added again.
bool Utf8ToUtf16(std::string_view text, std::u16string* out) {
  // Cleared first, so that each failing return leaves an empty result.
  out->clear();
  const std::string zeroEnded(text);
  // A text holding a zero would end early and name another file.
  if (zeroEnded.size() != std::char_traits<char>::length(zeroEnded.c_str())) return false;
  // UTF-16 never needs more units than UTF-8 has bytes.
  std::vector<char16_t> units(zeroEnded.size() + 1);
  const int n = utf8stoutf16s(units.data(), zeroEnded.c_str(), static_cast<uint32_t>(units.size()));
  if (n < 0) return false;
  out->assign(units.data(), static_cast<size_t>(n));
  return true;
}

paths_queue::Put paths_queue::put(std::string_view path) {
  if (path.empty() || path.size() >= kVolumePathBytes) return Put::refused;
  if (is_exists(path)) return Put::present;
  m_paths.emplace_back(path);
  return Put::added;
}

bool paths_queue::get(std::string* path) {
  if (m_paths.empty()) return false;
  *path = std::move(m_paths.front());
  m_paths.pop_front();
  return true;
}

bool paths_queue::get(std::u16string* path) {
  std::string text;
  if (!get(&text)) return false;
  // put refuses empty paths, so an empty result together with true means text that did not
  // convert.
  if (!Utf8ToUtf16(text, path)) path->clear();
  return true;
}

bool paths_queue::is_exists(std::string_view path) const {
  for (const std::string& listed : m_paths)
    if (SamePath(listed, path, m_rule)) return true;
  return false;
}
