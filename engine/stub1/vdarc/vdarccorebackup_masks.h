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
  // Adds every text of the custom list with that identifier that the list
  // does not hold yet; nothing for 0 or an identifier that names no list.
  // False only when memory ran out.
  bool Add(uint64_t listId);
  // Adds every text of a list (NUL-terminated texts ended by an empty
  // one, read only inside `length` bytes) that the list does not hold yet.
  bool AddTexts(const char* list, uint32_t length);

  size_t size() const { return m_bytes.size(); }
  const std::string& bytes() const { return m_bytes; }
  // Copies the list to `at` and returns the byte after it.
  uint8_t* CopyTo(uint8_t* at) const;

 private:
  // `more` (a list, may be null) joined without repeats; only its first
  // text with onlyFirst.
  bool Join(const char* more, bool onlyFirst);

  std::string m_bytes;
};

}  // namespace VD_ArcCore
