// SPDX-License-Identifier: GPL-2.0-or-later
// Mask lists of the archive records (vdarccorebackup_masks.h).
#include "engine/stub1/vdarc/vdarccorebackup_masks.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginetexts.h"

namespace VD_ArcCore {

namespace {

// A custom list is the caller's data: its texts are read only inside the
// length it was registered with. Complete texts are kept and the list is
// ended where the data ends.
std::string BoundedList(const char* data, uint32_t length) {
  std::string out;
  uint32_t at = 0;
  while (at < length && data[at]) {
    const void* end = std::memchr(data + at, 0, length - at);
    if (!end) break;
    const uint32_t next = static_cast<uint32_t>(static_cast<const char*>(end) - data) + 1;
    out.append(data + at, next - at);
    at = next;
  }
  // A list without texts is no list.
  if (!out.empty()) out.push_back('\0');
  return out;
}

}  // namespace

bool MaskList::Take(uint64_t listId) {
  m_bytes.clear();
  if (!listId) return true;
  const void* wanted = CustomListStore::GetCustomList(listId);
  if (!wanted) return true;
  for (uint32_t i = 0;; ++i) {
    uint64_t id = 0;
    uint32_t length = 0;
    const void* data = CustomListStore::GetCustomListAt(i, &id, &length);
    if (!data) return true;
    if (id != listId) continue;
    try {
      m_bytes = BoundedList(static_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
}

bool MaskList::AddFirstOf(const char* more) { return Join(more, true); }

bool MaskList::Add(uint64_t listId) {
  MaskList more;
  return more.Take(listId) && Join(more.m_bytes.empty() ? nullptr : more.m_bytes.data(), false);
}

bool MaskList::AddTexts(const char* list, uint32_t length) {
  if (!list) return true;
  std::string bounded;
  try {
    bounded = BoundedList(list, length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return Join(bounded.empty() ? nullptr : bounded.data(), false);
}

bool MaskList::Join(const char* more, bool onlyFirst) {
  if (!more || !*more) return true;
  uint32_t size = 0;
  char* joined = EngineTexts::ConcatMaskLists(&size, m_bytes.empty() ? nullptr : m_bytes.data(),
                                              more, onlyFirst);
  if (!joined) return false;
  bool ok = true;
  try {
    m_bytes.assign(joined, size);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  std::free(joined);
  return ok;
}

uint8_t* MaskList::CopyTo(uint8_t* at) const {
  if (!m_bytes.empty()) std::memcpy(at, m_bytes.data(), m_bytes.size());
  return at + m_bytes.size();
}

}  // namespace VD_ArcCore
