// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/crc32calc.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "prim/crc32.h"

namespace VIM {

// The table must have room for 256 entries.
void Crc32Calculator::GenerateCrc32Table(uint32_t polynomial, uint32_t* table) {
  if (!table) return;
  const std::array<uint32_t, 256> t = crc32::MakeTable(polynomial);
  std::copy(t.begin(), t.end(), table);
}

uint32_t Crc32Calculator::CalcucateChecksum(const uint32_t* table, const void* data,
                                            uint32_t length, uint32_t crc) {
  if (!table || !data) return crc;
  return crc32::Compute(table, data, length, crc);
}

// Checksums data as if the bytes that hole overlaps were zero, without writing to data. The hole
// may start before data or run past its end; a null table or data returns crc unchanged.
uint32_t Crc32Calculator::CalcucateChecksum(const uint32_t* table, const void* data,
                                            uint32_t length, const void* hole, uint32_t holeLength,
                                            uint32_t crc) {
  if (!table || !data) return crc;
  const auto* p = static_cast<const uint8_t*>(data);
  // The hole as offsets into data, so no pointer outside either object is
  // ever formed or compared.
  const uintptr_t base = reinterpret_cast<uintptr_t>(p);
  const uintptr_t h = reinterpret_cast<uintptr_t>(hole);
  // With no overlap both offsets stay at length, so the first pass covers all the data and the
  // zero loop never runs.
  uint64_t holeFrom = length, holeTo = length;
  if (hole && holeLength && h + holeLength > base && h < base + length) {
    // Clipped to data: for length 100, a 30-byte hole starting 10 bytes before data gives holeFrom
    // 0 and holeTo 20.
    holeFrom = h > base ? h - base : 0;
    holeTo = std::min<uint64_t>(h + holeLength - base, length);
  }
  // Before the hole, the hole as zeros, after it.
  crc = crc32::Compute(table, p, holeFrom, crc);
  static constexpr uint8_t kZeros[64] = {};
  for (uint64_t at = holeFrom; at < holeTo;) {
    // A 150-byte hole goes in as 64, 64 and 22 zeros.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof kZeros, holeTo - at));
    crc = crc32::Compute(table, kZeros, n, crc);
    at += n;
  }
  return crc32::Compute(table, p + holeTo, length - holeTo, crc);
}

}  // namespace VIM
