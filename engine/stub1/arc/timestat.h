// SPDX-License-Identifier: GPL-2.0-or-later
// CTimeStat: the seconds a transfer has run, for the rates of the read and
// write statistics. It keeps its start only; the reading is the engine's
// clock (whole seconds), so two reads within the same second give 0.
#pragma once
#include <cstdint>

#include "engine/base/timehelpers.h"

class CTimeStat {
 public:
  CTimeStat() : m_start(static_cast<uint64_t>(GetTime())) {}
  // A measurement that began at `start` (seconds since 1970).
  explicit CTimeStat(uint64_t start) : m_start(start) {}

  // A running total of transfer seconds with `elapsed` more: a transfer
  // that took less than a second still counts one, so that a rate is
  // never a division by zero.
  static uint64_t AddSeconds(uint64_t total, int64_t elapsed) {
    const uint64_t sum = total + static_cast<uint64_t>(elapsed > 0 ? elapsed : 0);
    return sum == 0 ? 1 : sum;
  }

  // Seconds since the start; 0 when the clock stepped back.
  uint64_t get() const {
    const auto now = static_cast<uint64_t>(GetTime());
    return now > m_start ? now - m_start : 0;
  }

 private:
  uint64_t m_start;
};
