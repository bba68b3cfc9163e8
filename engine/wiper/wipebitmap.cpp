// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/wiper/wipebitmap.h"

uint32_t CWipeBitmap::GetContinuesBlock(uint64_t address, uint64_t& start, uint64_t& count,
                                        State state) {
  const uint64_t max = GetMaxAddress();
  if (address >= max) return 1;
  uint64_t first = address;
  if (GetElementState(address) == state) {
    // A query inside a run answers the whole run, so that callers asking
    // again at any point of it see the same run.
    while (first > 0 && GetElementState(first - 1) == state) --first;
  } else {
    while (first < max && GetElementState(first) != state) ++first;
  }
  uint64_t n = 0;
  while (n < max - first && GetElementState(first + n) == state) ++n;
  start = first;
  count = n;
  return n == 0 ? 1 : 0;
}

uint64_t CWipeBitmap::GetElementsNumber(State state) {
  if (m_count[state] != kUnknown) return m_count[state];
  uint64_t total = 0;
  uint64_t at = 0;
  uint64_t start = 0;
  uint64_t count = 0;
  while (GetContinuesBlock(at, start, count, state) == 0) {
    total += count;
    at = start + count;
  }
  m_count[state] = total;
  return total;
}
