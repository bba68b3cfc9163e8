// SPDX-License-Identifier: GPL-2.0-or-later
// The report of one Windows installation that CP2Changes tried to adapt
// to new hardware. The items stay inside the engine (a list the disk or
// the action handler passes in), so the record holds the engine's own
// search item and a pointer to the static name of the adaptation's log.
#pragma once
#include <cstdint>

#include "engine/stub1/winrecords/ntsearch.h"

enum : uint32_t {
  P2_REPORT_PHYSICAL = 0,
  P2_REPORT_VIRTUAL = 1,
};

struct _AJUST_OS_INFO_REPORT_ITEM {
  uint32_t kind;          // P2_REPORT_*
  uint32_t optionsWord;   // the options block's report word, copied unread
  _NT_SEARCH_ITEM found;  // the installation
  uint32_t result;        // the virtual adaptation's own result code; 0 for physical
  const char* logName;    // "p2p.log" or "p2v.log"
};

// What the host hears after an adaptation to virtual hardware on the real
// disks (question 283): the items, in list order, valid while it answers.
struct _STUB1_OPERATION_OBJECTS_REPORT {
  uint32_t count;
  const _AJUST_OS_INFO_REPORT_ITEM* items;
};
