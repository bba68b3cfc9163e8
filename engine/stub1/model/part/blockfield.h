// SPDX-License-Identifier: GPL-2.0-or-later
// Fields of an action block read and written at their byte offsets. Action
// blocks are the host's own memory, laid out by the caller in host order and
// with no alignment promised, so a field is copied rather than cast; the
// caller has checked the block's length before it reads any field.
#pragma once
#include <cstdint>
#include <cstring>

namespace blockfield {

template <class T>
T Get(const void* block, uint32_t at) {
  T v{};
  std::memcpy(&v, static_cast<const uint8_t*>(block) + at, sizeof v);
  return v;
}

template <class T>
void Put(void* block, uint32_t at, T v) {
  std::memcpy(static_cast<uint8_t*>(block) + at, &v, sizeof v);
}

}  // namespace blockfield
