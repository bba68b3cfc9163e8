// SPDX-License-Identifier: GPL-2.0-or-later
// _VIRTUAL_DRIVE_LOCATOR: where a virtual drive's image lives (a file, a
// disk on an ESX host, or a remote agent's reference). Part of the engine
// API; the layout is binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"

enum : uint32_t {
  VDL_NONE = 0,
  VDL_FILE = 1,
  VDL_ESX = 2,
  VDL_REMOTE_AGENT = 4,
};

enum : uint32_t {
  ESX_CRED_PASSWORD = 0,  // user, password
  ESX_CRED_SESSION = 1,   // cookie, user, key
  ESX_CRED_SSPI = 2,
};

#pragma pack(push, 1)
struct ESX_PARAMS_ {
  char server[128];
  le::U16 port;
  le::U32 credentialKind;  // ESX_CRED_*
  char credential1[128];   // user (password kind), cookie (session kind)
  char credential2[128];   // password (password kind), user (session kind)
  char credential3[256];   // key (session kind)
  char transport[128];
  char vmxspec[128];
  char disk[260];
  char snapshot[128];
};

// A disk of the remote agent: a text naming it, terminated inside the
// block unless it fills it; it may begin with "qrm://".
struct QRM_PARAMS_ {
  char reference[264];
};

struct _VIRTUAL_DRIVE_LOCATOR {
  le::U32 kind;  // VDL_*
  union {
    _STUB_FILE_INFO file;
    ESX_PARAMS_ esx;
    struct {
      char reference[264];  // "qrm://" and the reference
      le::U32 flags;
    } agent;
    uint8_t raw[1851];
  };
};
#pragma pack(pop)

// The last 8 bytes of a locator receive the handle (an id of the engine's
// handle table) of the disk the drive became once it is connected.
inline constexpr size_t kVdLocatorDiskHandleAt = 1847;

inline uint64_t VdLocatorDiskHandle(const _VIRTUAL_DRIVE_LOCATOR& locator) {
  return le::get<uint64_t>(reinterpret_cast<const uint8_t*>(&locator) + kVdLocatorDiskHandleAt);
}
inline void SetVdLocatorDiskHandle(_VIRTUAL_DRIVE_LOCATOR& locator, uint64_t handle) {
  le::put<uint64_t>(reinterpret_cast<uint8_t*>(&locator) + kVdLocatorDiskHandleAt, handle);
}

static_assert(sizeof(ESX_PARAMS_) == 1290);
static_assert(offsetof(ESX_PARAMS_, port) == 128);
static_assert(offsetof(ESX_PARAMS_, credentialKind) == 130);
static_assert(offsetof(ESX_PARAMS_, credential1) == 134);
static_assert(offsetof(ESX_PARAMS_, disk) == 902);

static_assert(sizeof(QRM_PARAMS_) == 264);
static_assert(sizeof(_STUB_FILE_INFO) + 4 <= kVdLocatorDiskHandleAt);
static_assert(sizeof(ESX_PARAMS_) + 4 <= kVdLocatorDiskHandleAt);

static_assert(sizeof(_VIRTUAL_DRIVE_LOCATOR) == 1855);
static_assert(offsetof(_VIRTUAL_DRIVE_LOCATOR, file.path) == 169);
static_assert(offsetof(_VIRTUAL_DRIVE_LOCATOR, esx.port) == 132);
static_assert(offsetof(_VIRTUAL_DRIVE_LOCATOR, esx.disk) == 906);
static_assert(offsetof(_VIRTUAL_DRIVE_LOCATOR, agent.flags) == 268);
