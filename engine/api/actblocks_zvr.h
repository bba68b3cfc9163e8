// SPDX-License-Identifier: GPL-2.0-or-later
// The parameter block of the recovery-environment actions (776 to 783):
// the scenario, the environment's kind, where its ISO image lies, where it
// goes, and the boot menu's start values. Fields no reader uses yet stay
// bytes. The block crosses the engine API unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_bootman.h"
#include "engine/api/actblocks_pending.h"
#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"

enum : uint32_t {
  ZVR_SCENARIO_REBOOT = 1,
  ZVR_SCENARIO_BOOT = 2,
  ZVR_SCENARIO_ALL = 3,
};

enum : uint32_t {
  ZVR_OS_DOS = 1,
  ZVR_OS_LINUX = 2,
  ZVR_OS_ALL = 3,
  ZVR_OS_WINPE = 4,
};

#pragma pack(push, 1)

struct __ZVR_OPTIONS {
  le::U32 zvr_scenario_type;  // ZVR_SCENARIO_*
  le::U32 zvr_os_type;        // ZVR_OS_*
  le::U32 zvr_mode;
  _STUB_FILE_INFO zvr_source_iso;
  _STUB_FILE_INFO zvr_install_dir;
  uint8_t zvr_flags;
  uint8_t reserved1[3];
  _STUB_FILE_INFO zvr_bm_files;
  le::U64 zvr_spare_part;
  ObjID_tag zvr_spare_part_id;
  uint8_t reserved2[8];
  le::U32 useAltPrms;
  __BOOTMAN_ALT_PARAMS AltParams;
  uint8_t reserved3[6];
  le::U64 zvr_env_size;
  le::U32 zvr_env_installed;
};

#pragma pack(pop)

static_assert(sizeof(__ZVR_OPTIONS) == 5824);
static_assert(sizeof(__ZVR_OPTIONS) == sizeof(_ZVR_OPTIONS));
static_assert(offsetof(__ZVR_OPTIONS, zvr_source_iso) == 12);
static_assert(offsetof(__ZVR_OPTIONS, zvr_install_dir) == 1855);
static_assert(offsetof(__ZVR_OPTIONS, zvr_flags) == 3698);
static_assert(offsetof(__ZVR_OPTIONS, zvr_bm_files) == 3702);
static_assert(offsetof(__ZVR_OPTIONS, zvr_spare_part) == 5545);
static_assert(offsetof(__ZVR_OPTIONS, zvr_spare_part_id) == 5553);
static_assert(offsetof(__ZVR_OPTIONS, useAltPrms) == 5717);
static_assert(offsetof(__ZVR_OPTIONS, AltParams) == 5721);
static_assert(offsetof(__ZVR_OPTIONS, zvr_env_size) == 5812);
static_assert(offsetof(__ZVR_OPTIONS, zvr_env_installed) == 5820);
