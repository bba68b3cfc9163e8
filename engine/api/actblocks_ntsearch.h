// SPDX-License-Identifier: GPL-2.0-or-later
// The search for Windows installations a host asks for (534): its block
// and the record of each installation found. The records lie in memory the
// engine hands out; the host gives them back with 348. Object handles are
// ids of the engine-wide handle table; the one address is a word wide.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

// One installation, or one partition with Windows' boot files on it.
struct _NT_SEARCH_RESULT {
  le::U32 diskNumber;
  le::U32 partNumber;      // relative number of the partition
  le::U32 partOmvlNumber;  // the file-system library's number of its volume
  le::U32 primary;         // 1: a primary partition
  le::U64 partition;       // handle
  ObjID_tag id;
  le::U32 hasMinint;  // a Windows PE folder (MININT)
  le::U32 hasBcd;     // a boot configuration store
  le::U32 hasBootIni;
  le::U32 hasRoot;      // an installation's folder
  char rootName[260];   // the installation's folder, from the volume's root
  char bcdPath[260];    // the boot store's path on the volume
  le::U32 server;       // 1: a server edition
  le::U32 windowsWord;  // WINVER_FLAGS
};

// 534: where to search and how; the results come back in `results`.
struct _NT_SEARCH_REQUEST {
  le::U64 results;          // out: address of `count` records; must be 0 on entry
  le::U32 count;            // out
  le::U32 serverTest;       // nonzero: tell server editions from client ones
  le::U32 versionTest;      // nonzero: read each installation's Windows version
  le::U32 skipAccessCheck;  // nonzero: search also volumes the access check refuses
  le::U32 virtualOnly;      // the whole computer: only its virtual disks
  le::U32 physicalOnly;     // the whole computer: only the disks that are not virtual
  le::U64 object;           // handle of a disk or partition; 0: every disk
};

#pragma pack(pop)

static_assert(sizeof(_NT_SEARCH_RESULT) == 724);
static_assert(offsetof(_NT_SEARCH_RESULT, id) == 24 &&
              offsetof(_NT_SEARCH_RESULT, rootName) == 196 &&
              offsetof(_NT_SEARCH_RESULT, windowsWord) == 720);
static_assert(sizeof(_NT_SEARCH_REQUEST) == 40 && offsetof(_NT_SEARCH_REQUEST, count) == 8 &&
              offsetof(_NT_SEARCH_REQUEST, object) == 32);
