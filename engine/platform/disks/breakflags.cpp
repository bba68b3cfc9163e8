// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/breakflags.h"

std::atomic<uint8_t> BreakFlag{0};
std::atomic<uint8_t> BrkEnbl{0};
std::atomic<uint8_t> BrkType{0};
std::atomic<uint8_t> BrokenOp{0};

std::atomic<int> BreakGuard::_counter{0};
uint8_t BreakGuard::_value = 0;

void SetBreak() { BreakFlag = 1; }

// Levels of 2 and more are locks: enable and disable leave them alone.
void BrkEnable() {
  uint8_t off = 0;
  BrkEnbl.compare_exchange_strong(off, 1);
}

void BrkDisable() {
  uint8_t on = 1;
  BrkEnbl.compare_exchange_strong(on, 0);
}

int IsBrkEnabled() { return BrkEnbl.load() == 1 ? 1 : 0; }

int SetBrkEnableValue(uint8_t value) { return BrkEnbl.exchange(value); }

int IsBreakSignaled() { return BreakFlag.exchange(0); }

void BrkClear() {
  BreakFlag = 0;
  BrokenOp = 0;
}

int GetBreakFlags() {
  const int broken = BrokenOp.exchange(0);
  const int requested = BreakFlag.exchange(0);
  return broken * 2 + requested;
}

BreakGuard::BreakGuard() {
  if (++_counter == 1) _value = static_cast<uint8_t>(SetBrkEnableValue(255));
}

BreakGuard::~BreakGuard() {
  if (--_counter == 0) SetBrkEnableValue(_value);
}
