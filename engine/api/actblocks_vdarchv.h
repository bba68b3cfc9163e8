// SPDX-License-Identifier: GPL-2.0-or-later
// Hyper-V virtual machines as the engine API carries them: one machine or
// snapshot (its description), the machine list of the query (848) and the
// snapshot tree asked of a machine list the caller supplies (849). The
// blocks cross the engine API unchanged; packed and little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"
#include "prim/guid.h"

// The state of a machine as its host reports it; the engine only copies it.
using HV_MACHINE_ITEM_STATE = uint32_t;

#pragma pack(push, 1)

// One virtual machine, or one of its snapshots.
struct _HV_MACHINE_ITEM_INFO {
  le::U32 level;     // in a snapshot tree: 0 for its root
  le::U32 snapshot;  // 0 for the machine's own state
  char name[260];    // NUL-terminated
  le::U32 state;     // HV_MACHINE_ITEM_STATE
  GUID guid;
  GUID parentGuid;  // the parent snapshot; all zero for none
  le::U32 property1;
  le::U32 property2;
  le::U32 property3;
  le::U64 createTime;  // seconds since 1970; orders the snapshots
  uint8_t unused324[20];
  char configPath[1024];  // the machine's configuration file
};

// Action 848, and the list a caller hands to 849: `count` records from
// `items` (the block holds at least one).
struct _QUERY_HV_MACHINES {
  le::U32 count;
  _HV_MACHINE_ITEM_INFO items[1];
};

// Action 849. The caller's machine list (_QUERY_HV_MACHINES) lies at
// `listOffset` inside the block; the tree is written from `items` up to
// that offset.
struct _QUERY_HV_MACHINE_SNAPSHOTS {
  GUID id;  // the machine or snapshot whose tree is asked for; zero: the list's first
  le::U32 listOffset;
  le::U32 count;  // out: records in the tree, also when they do not fit
  _HV_MACHINE_ITEM_INFO items[1];
};

#pragma pack(pop)

inline constexpr uint32_t kHvMachineItemSize = 1368;

static_assert(sizeof(_HV_MACHINE_ITEM_INFO) == kHvMachineItemSize);
static_assert(offsetof(_HV_MACHINE_ITEM_INFO, snapshot) == 4);
static_assert(offsetof(_HV_MACHINE_ITEM_INFO, name) == 8);
static_assert(offsetof(_HV_MACHINE_ITEM_INFO, state) == 268);
static_assert(offsetof(_HV_MACHINE_ITEM_INFO, guid) == 272);
static_assert(offsetof(_HV_MACHINE_ITEM_INFO, parentGuid) == 288);
static_assert(offsetof(_HV_MACHINE_ITEM_INFO, property1) == 304);
static_assert(offsetof(_HV_MACHINE_ITEM_INFO, property2) == 308);
static_assert(offsetof(_HV_MACHINE_ITEM_INFO, property3) == 312);
static_assert(offsetof(_HV_MACHINE_ITEM_INFO, createTime) == 316);
static_assert(offsetof(_HV_MACHINE_ITEM_INFO, configPath) == 344);

static_assert(sizeof(_QUERY_HV_MACHINES) == 1372);
static_assert(offsetof(_QUERY_HV_MACHINES, items) == 4);

static_assert(sizeof(_QUERY_HV_MACHINE_SNAPSHOTS) == 1392);
static_assert(offsetof(_QUERY_HV_MACHINE_SNAPSHOTS, listOffset) == 16);
static_assert(offsetof(_QUERY_HV_MACHINE_SNAPSHOTS, count) == 20);
static_assert(offsetof(_QUERY_HV_MACHINE_SNAPSHOTS, items) == 24);
