// SPDX-License-Identifier: GPL-2.0-or-later
// A mask list as the archive records keep it: NUL-terminated texts ended
// by one more NUL, its length counting every byte; no list has length 0.
#pragma once
#include <cstdint>
#include <string>

namespace VD_ArcCore {

class MaskList {
 public:
  // The engine's custom list with that identifier, whole; none for 0 or an
  // identifier that names no list. False only when memory ran out.
  bool Take(uint64_t listId);
  // Adds the first text of `more` unless the list holds it already. False
  // only when memory ran out.
  bool AddFirstOf(const char* more);

  size_t size() const { return m_bytes.size(); }
  const std::string& bytes() const { return m_bytes; }
  // Copies the list to `at` and returns the byte after it.
  uint8_t* CopyTo(uint8_t* at) const;

 private:
  std::string m_bytes;
};

}  // namespace VD_ArcCore
