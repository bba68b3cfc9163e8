// SPDX-License-Identifier: GPL-2.0-or-later
// The break question, answered by the caller through the current progress
// object, and the break check between units of work.
#include "engine/stub1/services/breakcheck.h"

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/operstatistic.h"
#include "engine/platform/disks/breakflags.h"

uint32_t stub1AskBreakConfirmation(uint32_t code, const BreakQuestion& question) {
  COperStatistic* stat = g_pOperStat;
  if (!stat) return 0;
  return stat->AskBreakConfirmation(code, question.ask ? 1 : 0, question.dataLoss ? 1 : 0);
}

namespace {

// The word of the break question: the host is asked to confirm, or only
// told.
constexpr uint32_t kBreakConfirm = 0, kBreakNotice = 4;

// A signalled break (reading the flags clears them) clears the earlier
// answer and puts the question; only a confirmation's answer is taken.
int CheckBreakAsking(uint32_t kind) {
  if (!GetBreakFlags()) return BrokenOp.load();
  BrokenOp = 0;
  uint32_t word = kind;
  const int32_t answer = CallCritAns(CRITANS_BREAK, &word);
  if (kind == kBreakConfirm && answer) BrokenOp = 1;
  return BrokenOp.load();
}

}  // namespace

// The answer lives in the disk layer's broken-operation flag, which every
// action clears as it starts: a break agreed to ends the operation under
// way, never a later one.
int SyncCheckBreak() { return CheckBreakAsking(kBreakConfirm); }

int AsyncCheckBreak() { return CheckBreakAsking(kBreakNotice); }
