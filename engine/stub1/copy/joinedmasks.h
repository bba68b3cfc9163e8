// SPDX-License-Identifier: GPL-2.0-or-later
// JoinedMasks: the custom lists of masks a disk copy names (per partition
// and for the whole disk) joined into one list without repeats, as the
// estimate of a partition's smallest size and the partition copy read it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginetexts.h"

// The join owns what it allocated; Data() is null when no list is named.
class JoinedMasks {
 public:
  JoinedMasks() = default;
  JoinedMasks(const JoinedMasks&) = delete;
  JoinedMasks& operator=(const JoinedMasks&) = delete;
  ~JoinedMasks() { Drop(); }

  // False when memory ran out.
  bool Add(uint64_t listId) {
    const auto* list =
        static_cast<const char*>(listId ? CustomListStore::GetCustomList(listId) : nullptr);
    if (!list) return true;
    char* joined = EngineTexts::ConcatMaskLists(nullptr, m_data, list, false);
    if (!joined) return false;
    if (joined != m_data) {
      Drop();
      m_data = joined;
      m_owned = true;
    }
    return true;
  }
  const char* Data() const { return m_data; }
  bool Empty() const { return !m_data || !m_data[0]; }
  // Bytes of the list with the empty text that ends it; 0 when empty.
  size_t Bytes() const {
    if (Empty()) return 0;
    size_t n = 0;
    while (m_data[n]) n += std::strlen(m_data + n) + 1;
    return n + 1;
  }

 private:
  void Drop() {
    if (m_owned) std::free(m_data);
    m_data = nullptr;
    m_owned = false;
  }
  char* m_data = nullptr;
  bool m_owned = false;
};
