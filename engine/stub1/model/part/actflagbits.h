// SPDX-License-Identifier: GPL-2.0-or-later
// The allowed actions of a partition or volume read and changed bit by bit,
// by word and position, so that the rules computing them read like their
// tables.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "engine/stub1/model/part/part.h"

struct ActFlagBits {
  ACT_FLAGS* f;
  bool get(int w, int b) const { return (static_cast<uint32_t>(f->word[w]) >> b) & 1u; }
  void put(int w, int b, bool on) {
    const uint32_t v = f->word[w];
    f->word[w] = on ? (v | (1u << b)) : (v & ~(1u << b));
  }
  void set(int w, std::initializer_list<int> bits) {
    for (int b : bits) put(w, b, true);
  }
  void clear(int w, std::initializer_list<int> bits) {
    for (int b : bits) put(w, b, false);
  }
  void zero() { std::memset(f, 0, sizeof *f); }
};
