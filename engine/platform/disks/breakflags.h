// SPDX-License-Identifier: GPL-2.0-or-later
// The user-break state: one set of process-wide byte flags. The caller's
// break request arrives on another thread, so every flag is atomic; the
// raw sector I/O, the copy loops and the message handlers poll them.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> BreakFlag;  // a break was requested
extern std::atomic<uint8_t> BrkEnbl;    // 0 off, 1 on, 2 and above locked
extern std::atomic<uint8_t> BrkType;    // handed to the critical-answer callback
extern std::atomic<uint8_t> BrokenOp;   // the current operation was broken

void SetBreak();
void BrkEnable();
void BrkDisable();
int IsBrkEnabled();
int SetBrkEnableValue(uint8_t value);
int IsBreakSignaled();
void BrkClear();
int GetBreakFlags();

// Locks breaking off for the lifetime of the outermost live guard: work
// that must not stop halfway runs inside one.
class BreakGuard {
 public:
  BreakGuard();
  ~BreakGuard();
  BreakGuard(const BreakGuard&) = delete;
  BreakGuard& operator=(const BreakGuard&) = delete;

  static std::atomic<int> _counter;
  static uint8_t _value;
};
