// SPDX-License-Identifier: GPL-2.0-or-later
// The first-in, first-out list of archive file paths collected on a
// volume. A path already listed (under the list's case rule) is not added
// again, so a chain of increments that meets a collected archive adds
// nothing twice; a path longer than a volume path may be is refused.
#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "engine/stub1/arc/volumepaths.h"

class paths_queue {  // NOLINT(readability-identifier-naming): the engine's own name
 public:
  enum class Put { added, present, refused };

  // Volume paths fold letter case unless told otherwise.
  explicit paths_queue(PathCase rule = PathCase::insensitive) : m_rule(rule) {}

  Put put(std::string_view path);
  // The head's path, removed from the list; false when the list is empty.
  bool get(std::string* path);
  // The same as UTF-16; `path` is left empty when the text is not valid
  // UTF-8 (the head is removed all the same).
  bool get(std::u16string* path);
  size_t count() const { return m_paths.size(); }
  bool is_empty() const { return m_paths.empty(); }  // NOLINT(readability-identifier-naming)
  bool is_exists(std::string_view path) const;       // NOLINT(readability-identifier-naming)

 private:
  PathCase m_rule;
  std::deque<std::string> m_paths;
};

// Valid UTF-8 text as UTF-16; false for anything else.
bool Utf8ToUtf16(std::string_view text, std::u16string* out);
