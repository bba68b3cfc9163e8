// SPDX-License-Identifier: GPL-2.0-or-later
// The boot test of an archive kept in virtual disk containers (872): the
// archive, the container type of the hypervisor that is to start the test
// machine, and the action list that installs the boot test utility into
// the backed-up Windows system. The block crosses the engine API
// unchanged; the layout is binding. Nothing is written back.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_vdarc.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

struct _VD_ARCHIVE_BOOT_TEST_INFO {
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector;
  le::U32 hypervisorType;  // container type of the hypervisor: 3 VMDK, 4 VHD, 8 VHDX
  // File name of the action list, NUL-terminated; empty: "BootTest.xml".
  char actionList[1024];
};

#pragma pack(pop)

static_assert(sizeof(_VD_ARCHIVE_BOOT_TEST_INFO) == 3136);
static_assert(offsetof(_VD_ARCHIVE_BOOT_TEST_INFO, hypervisorType) == 2108);
static_assert(offsetof(_VD_ARCHIVE_BOOT_TEST_INFO, actionList) == 2112);
