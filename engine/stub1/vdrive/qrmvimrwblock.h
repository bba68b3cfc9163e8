// SPDX-License-Identifier: GPL-2.0-or-later
// A disk of the remote agent (drive kind VDL_REMOTE_AGENT), reached
// through the RW-block plug-in that serves the agent's disks, which also
// locks and unlocks a volume of the disk; and the entry point that opens
// one.
#pragma once
#include <cstdint>

#include "engine/api/vdlocator.h"
#include "engine/base/locator.h"
#include "engine/stub1/vdrive/pluginvimrwblock.h"

// The plug-in action that locks (code 1) and unlocks (code 2) a volume of
// a remote-agent disk.
inline constexpr _GUID PHYSICAL_IO_UUID =
    locator_detail::MakeGuid(0x847ADD2B, 0xF620, 0x4D7C, 0xB9F669EBA0553E61ull);
inline constexpr uint32_t kPhysicalIoLockVolume = 1;
inline constexpr uint32_t kPhysicalIoUnlockVolume = 2;

#pragma pack(push, 1)
// Input of the lock action: the volume's byte offset and the caller's
// flag as 0 or 1.
struct PhysicalIoLockInput {
  le::U64 offset;
  le::U32 flag;
};
// Input of the unlock action.
struct PhysicalIoUnlockInput {
  le::U64 offset;
};
#pragma pack(pop)
static_assert(sizeof(PhysicalIoLockInput) == 12);
static_assert(sizeof(PhysicalIoUnlockInput) == 8);

class CQrmVimRWBlock final : public CPluginVimRWBlock<QrmVIMRWBlock> {
 public:
  CQrmVimRWBlock() = default;

  // Opens the disk the parameter block names through the plug-in manager;
  // the block's text is the plug-in's connection text. Codes as for an
  // ESX disk.
  JRV_STATUS Open(const QRM_PARAMS_* params, uint32_t flags, _EXTERNAL_ERROR* error);

  uint32_t GetType() override { return VDL_REMOTE_AGENT; }
  void GetLocator(_VIRTUAL_DRIVE_LOCATOR* locator) override;
  // The same parameter block, all of it.
  bool CompareLocator(const _VIRTUAL_DRIVE_LOCATOR* locator) override;

  // Both do nothing and succeed when the plug-in block offers no volume
  // locking.
  JRV_STATUS LockVolume(uint64_t offset, bool flag) override;
  JRV_STATUS UnlockVolume(uint64_t offset) override;

 private:
  ~CQrmVimRWBlock() override;
  // The volume-locking action with its input, when the block offers it.
  JRV_STATUS CallPhysicalIo(uint32_t code, const void* input, uint32_t length);

  QRM_PARAMS_ m_params{};
};

// Opens a remote-agent disk as a drive (*out, which the caller destroys);
// flag 0x1 asks for read-only access. JRV_E_BAD_PARAMETER without an out
// pointer; otherwise as CQrmVimRWBlock::Open, with *out untouched on
// failure.
JRV_STATUS OpenQrmRWBlock(const QRM_PARAMS_* params, uint32_t flags, QrmVIMRWBlock** out,
                          _EXTERNAL_ERROR* error);
