// SPDX-License-Identifier: GPL-2.0-or-later
// Numbers lent out for in-process objects that cross the action interface.
// A block carries the number, never the object's address: the engine turns
// only numbers it lent back into objects, so a stale, forged or foreign
// number finds nothing instead of memory. Numbers are handed out by a
// counter and are not reused while lent; 0 is never one.
#pragma once
#include <cstdint>
#include <map>

template <class T>
class CLentIds {
 public:
  // The object's new number; 0 when none is free.
  uint32_t Lend(T* object) {
    if (!object) return 0;
    for (uint64_t tries = 0; tries <= UINT32_MAX; ++tries) {
      const uint32_t id = m_next++;
      if (id == 0 || m_lent.count(id)) continue;
      m_lent.emplace(id, object);
      return id;
    }
    return 0;
  }
  // The object a lent number names, or null.
  T* Find(uint32_t id) const {
    const auto it = m_lent.find(id);
    return it == m_lent.end() ? nullptr : it->second;
  }
  // The object a lent number names, no longer lent; null for any other.
  T* Take(uint32_t id) {
    const auto it = m_lent.find(id);
    if (it == m_lent.end()) return nullptr;
    T* object = it->second;
    m_lent.erase(it);
    return object;
  }
  // The number the object was lent under, or 0.
  uint32_t IdOf(const T* object) const {
    for (const auto& [id, lent] : m_lent)
      if (lent == object) return id;
    return 0;
  }
  // Takes every object back, handing each to `release`.
  template <class F>
  void TakeAll(F release) {
    while (!m_lent.empty()) release(Take(m_lent.begin()->first));
  }
  bool Empty() const { return m_lent.empty(); }

 private:
  std::map<uint32_t, T*> m_lent;
  uint32_t m_next = 1;
};
