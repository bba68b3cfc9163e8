// SPDX-License-Identifier: GPL-2.0-or-later
// The byte tables the bit arrays work through, one entry per byte value
// (or per count 0 to 8 for the masks), made at compile time from their
// rule. "Low" and "high" name the bit order of the least-significant-first
// family; the ...Be tables give the same answers for the other order, so
// that an algorithm reads the same over both.
#pragma once
#include <array>
#include <cstdint>

namespace VIM {

namespace bittables {

template <class Rule>
constexpr std::array<uint8_t, 256> ByteTable(Rule rule) {
  std::array<uint8_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) t[b] = rule(b);
  return t;
}

template <class Rule>
constexpr std::array<uint8_t, 9> CountTable(Rule rule) {
  std::array<uint8_t, 9> t{};
  for (uint32_t n = 0; n <= 8; ++n) t[n] = rule(n);
  return t;
}

// Consecutive bits equal to `set` from bit `first`, stepping by `step`.
constexpr uint8_t RunFrom(uint32_t b, int first, int step, bool set) {
  uint8_t n = 0;
  for (int k = first; k >= 0 && k < 8; k += step) {
    if (((b >> k) & 1u) != (set ? 1u : 0u)) break;
    ++n;
  }
  return n;
}

constexpr uint8_t LongestClear(uint32_t b) {
  uint8_t best = 0, run = 0;
  for (int k = 0; k < 8; ++k) {
    run = ((b >> k) & 1u) ? 0 : static_cast<uint8_t>(run + 1);
    if (run > best) best = run;
  }
  return best;
}

}  // namespace bittables

// n low bits set; its complement.
inline constexpr std::array<uint8_t, 9> FillMask =
    bittables::CountTable([](uint32_t n) { return static_cast<uint8_t>((1u << n) - 1); });
inline constexpr std::array<uint8_t, 9> ZeroMask =
    bittables::CountTable([](uint32_t n) { return static_cast<uint8_t>(~((1u << n) - 1)); });
// n high bits set; its complement.
inline constexpr std::array<uint8_t, 9> FillMaskBe =
    bittables::CountTable([](uint32_t n) { return static_cast<uint8_t>(0xFF00u >> n); });
inline constexpr std::array<uint8_t, 9> ZeroMaskBe =
    bittables::CountTable([](uint32_t n) { return static_cast<uint8_t>(~(0xFF00u >> n)); });

inline constexpr std::array<uint8_t, 256> BitsSetLow =
    bittables::ByteTable([](uint32_t b) { return bittables::RunFrom(b, 0, 1, true); });
inline constexpr std::array<uint8_t, 256> BitsClearLow =
    bittables::ByteTable([](uint32_t b) { return bittables::RunFrom(b, 0, 1, false); });
inline constexpr std::array<uint8_t, 256> BitsClearHigh =
    bittables::ByteTable([](uint32_t b) { return bittables::RunFrom(b, 7, -1, false); });
inline constexpr std::array<uint8_t, 256> BitsSetLowBe =
    bittables::ByteTable([](uint32_t b) { return bittables::RunFrom(b, 7, -1, true); });
inline constexpr std::array<uint8_t, 256> BitsClearLowBe =
    bittables::ByteTable([](uint32_t b) { return bittables::RunFrom(b, 7, -1, false); });
inline constexpr std::array<uint8_t, 256> BitsClearHighBe =
    bittables::ByteTable([](uint32_t b) { return bittables::RunFrom(b, 0, 1, false); });
inline constexpr std::array<uint8_t, 256> BitsSetTotal = bittables::ByteTable([](uint32_t b) {
  uint8_t n = 0;
  for (uint32_t k = 0; k < 8; ++k) n = static_cast<uint8_t>(n + ((b >> k) & 1u));
  return n;
});
inline constexpr std::array<uint8_t, 256> BitsClearAnywhere =
    bittables::ByteTable([](uint32_t b) { return bittables::LongestClear(b); });
inline constexpr std::array<uint8_t, 256> BitsClearAnywhereBe = BitsClearAnywhere;

static_assert(FillMask[3] == 0x07 && ZeroMask[3] == 0xF8 && FillMaskBe[3] == 0xE0 &&
              ZeroMaskBe[3] == 0x1F);
static_assert(BitsSetLow[0x07] == 3 && BitsClearLow[0x08] == 3 && BitsClearHigh[0x1F] == 3);
static_assert(BitsSetLowBe[0xE0] == 3 && BitsClearLowBe[0x1F] == 3 && BitsClearHighBe[0xF8] == 3);
static_assert(BitsSetTotal[0xA5] == 4 && BitsClearAnywhere[0x81] == 6 && BitsClearAnywhere[0] == 8);

}  // namespace VIM
