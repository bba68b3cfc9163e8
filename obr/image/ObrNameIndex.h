// SPDX-License-Identifier: GPL-2.0-or-later
// The one rule by which every builder makes a child's name distinct from
// its siblings': a clashing name takes an index of three characters (the
// first free one of 1 to 999, right-aligned and padded with '_') before
// its first '.' (or at its end), its stem cut where the names of its kind
// have limits. Two children of one name would leave one of them
// unreachable to a reader that looks files up by name, and extraction
// would overwrite one with the other.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

inline constexpr unsigned kMaxNameIndex = 999;
inline constexpr size_t kNameIndexCharacters = 3;

// The lengths a name of one kind may have, in characters.
struct ObrNameLimits {
  size_t stem = SIZE_MAX;   // before the first '.'
  size_t total = SIZE_MAX;  // the whole name
};

// Writes `name` (`length` characters) with `index` into `out`, which holds
// min(limits.total, length + kNameIndexCharacters) characters; answers the
// new length, 0 when the limits leave no room for the index. When what
// follows the first '.' leaves no room, the index ends the name instead.
template <typename Ch>
size_t ObrIndexedName(const Ch* name, size_t length, unsigned index, const ObrNameLimits& limits,
                      Ch* out) {
  const size_t stem = static_cast<size_t>(std::find(name, name + length, Ch('.')) - name);
  const size_t rest = length - stem;
  size_t room = limits.total >= rest ? std::min(limits.stem, limits.total - rest) : 0;
  size_t keep = 0;
  size_t tail = stem;
  if (room >= kNameIndexCharacters) {
    keep = std::min(stem, room - kNameIndexCharacters);
  } else {
    if (limits.total < kNameIndexCharacters) return 0;
    room = limits.total;
    keep = std::min(length, room - kNameIndexCharacters);
    tail = length;
  }
  std::copy(name, name + keep, out);
  Ch* digits = out + keep;
  for (size_t i = kNameIndexCharacters; i-- > 0; index /= 10)
    digits[i] = index ? static_cast<Ch>('0' + index % 10) : Ch('_');
  std::copy(name + tail, name + length, digits + kNameIndexCharacters);
  return keep + kNameIndexCharacters + (length - tail);
}

// The first indexed form of `name` that `isFree` (candidate, length)
// accepts, into `out`; its length, or 0 when none of the indices gives one.
template <typename Ch, typename IsFree>
size_t ObrFreeIndexedName(const Ch* name, size_t length, const ObrNameLimits& limits, Ch* out,
                          IsFree isFree) {
  for (unsigned index = 1; index <= kMaxNameIndex; ++index) {
    const size_t n = ObrIndexedName(name, length, index, limits, out);
    if (n == 0) return 0;
    if (isFree(static_cast<const Ch*>(out), n)) return n;
  }
  return 0;
}
