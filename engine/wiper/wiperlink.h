// SPDX-License-Identifier: GPL-2.0-or-later
// What the wipe engine asks of the operation manager above it: whether the
// user asked to stop (the manager's break question), and a disk's RW block. The manager fills it
// in when it is linked (engine/stub1/wipe/wipe_answers.cpp); until then the
// answer is "go on".
#pragma once

class CDiskBase;
namespace OMVL {
class CRWBlock;
}

struct WiperLink {
  int (*syncCheckBreak)() = nullptr;
  // The disk's own RW block (owned by the disk), or null.
  OMVL::CRWBlock* (*diskRWBlock)(CDiskBase* disk) = nullptr;
};

extern WiperLink g_wiperLink;

// 1 when the user agreed to stop.
int WiperCheckBreak();
