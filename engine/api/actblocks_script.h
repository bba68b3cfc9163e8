// SPDX-License-Identifier: GPL-2.0-or-later
// The request of a script of the stored actions (296): where the script
// goes, what it holds besides the statements, and the date window in which
// it may run (laid out as the trigger record of the Windows Task Scheduler,
// so that a host passes its scheduler's trigger unchanged). The path of the
// script follows the fixed part up to `size`. It crosses the engine API
// unchanged: packed little-endian fields, checked below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

// Generation flags.
enum : uint32_t {
  GENSCRIPT_CONFIRM = 0x1,            // the script asks before each operation
  GENSCRIPT_APPLY = 0x2,              // an apply after every statement, none at the end
  GENSCRIPT_CHECK_ERROR = 0x4,        // check-error calls and their routine
  GENSCRIPT_SETTINGS = 0x8,           // the engine's settings at the top
  GENSCRIPT_TIME = 0x10,              // the date window at the top
  GENSCRIPT_USE_COMMON_NAMES = 0x20,  // accepted; changes nothing
  GENSCRIPT_SHUTDOWN = 0x40,
  GENSCRIPT_FROM_LAST_STEP = 0x80,  // from the receiving step on, else the whole chain
  GENSCRIPT_SELECT_DISK_BY_ID = 0x100,
  GENSCRIPT_NO_VIRTUAL_DRIVES = 0x200,
};

// Trigger types the date window reads; others give the window alone.
enum : uint32_t {
  GENSCRIPT_TRIGGER_WEEKLY = 2,
  GENSCRIPT_TRIGGER_MONTHLY_DAYS = 3,
  GENSCRIPT_TRIGGER_MONTHLY_WEEKDAYS = 4,
};

#pragma pack(push, 1)
struct _STUB1_GENERATE_SCRIPT {
  le::U32 size;             // the whole block, path included; equals the action's length
  le::U64 partitionHandle;  // 0: the script is a file of the host
  le::U32 flags;            // GENSCRIPT_*
  // The scheduler's trigger record.
  uint8_t triggerSize[4];
  le::U16 beginYear;
  le::U16 beginMonth;
  le::U16 beginDay;
  le::U16 endYear;
  le::U16 endMonth;
  le::U16 endDay;
  uint8_t triggerTimes[12];
  le::U32 triggerFlags;  // bit 0: the end date applies
  le::U32 triggerType;   // GENSCRIPT_TRIGGER_*
  // Monthly on days: bit i is day i + 1. Monthly on weekdays: the week
  // (1 to 4, 5 the last) in the low half, the weekdays in the high half;
  // weekly: the weekdays in the high half.
  le::U32 daysOfMonth;
  le::U16 months;  // bit i is month i, January 0
  uint8_t triggerReserved[6];
  char comment[64];
  le::U32 cyclicBackup;
  le::U32 workMode;
  le::U32 cycleSize;
  le::U32 cycleCount;
  le::U32 cycleDisk;
  le::U32 cyclePartition;
  char cycleFolder[300];
  // the NUL-terminated script path follows

  uint16_t whichWeek() const { return static_cast<uint16_t>(daysOfMonth & 0xFFFFu); }
  uint16_t daysOfWeek() const { return static_cast<uint16_t>(daysOfMonth >> 16); }
};
#pragma pack(pop)

constexpr uint32_t kGenerateScriptPathAt = 452;
static_assert(sizeof(_STUB1_GENERATE_SCRIPT) == kGenerateScriptPathAt);
static_assert(offsetof(_STUB1_GENERATE_SCRIPT, partitionHandle) == 4);
static_assert(offsetof(_STUB1_GENERATE_SCRIPT, flags) == 12);
static_assert(offsetof(_STUB1_GENERATE_SCRIPT, beginYear) == 20);
static_assert(offsetof(_STUB1_GENERATE_SCRIPT, endDay) == 30);
static_assert(offsetof(_STUB1_GENERATE_SCRIPT, triggerFlags) == 44);
static_assert(offsetof(_STUB1_GENERATE_SCRIPT, triggerType) == 48);
static_assert(offsetof(_STUB1_GENERATE_SCRIPT, daysOfMonth) == 52);
static_assert(offsetof(_STUB1_GENERATE_SCRIPT, months) == 56);
static_assert(offsetof(_STUB1_GENERATE_SCRIPT, comment) == 64);
static_assert(offsetof(_STUB1_GENERATE_SCRIPT, cyclicBackup) == 128);
static_assert(offsetof(_STUB1_GENERATE_SCRIPT, cycleFolder) == 152);
