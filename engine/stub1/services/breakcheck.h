// SPDX-License-Identifier: GPL-2.0-or-later
// Breaking off an operation: the check between units of work and the
// question put to the caller through the current progress object.
#pragma once
#include <cstdint>

// What stub1AskBreakConfirmation asks the caller.
struct BreakQuestion {
  bool ask = false;       // the question is put to the host
  bool dataLoss = false;  // the host hears that breaking off may lose data
};

// The caller's answer through the current progress object; 0 without one.
uint32_t stub1AskBreakConfirmation(uint32_t code, const BreakQuestion& question);

// The break check between units of work: when the user signalled a break,
// the host is asked to confirm it; 1 when the user agreed to stop.
int SyncCheckBreak();
// The check of work that cannot stop where it is: a signalled break is
// only told to the host as a notification, whose answer stops nothing. The
// broken-operation flag, which the notification clears and never sets.
int AsyncCheckBreak();
