// SPDX-License-Identifier: GPL-2.0-or-later
// A virtual disk of an ESX host (drive kind VDL_ESX), reached through the
// RW-block plug-in that serves such disks, and the entry point that opens
// one.
#pragma once
#include <cstdint>

#include "engine/api/vdlocator.h"
#include "engine/stub1/vdrive/pluginvimrwblock.h"

class CEsxVimRWBlock final : public CPluginVimRWBlock<EsxVIMRWBlock> {
 public:
  CEsxVimRWBlock() = default;

  // Opens the disk the parameter block names through the plug-in manager.
  // JRV_E_INTERNAL when already open or without a manager,
  // JRV_E_BAD_PARAMETER without parameters, JRV_E_NO_MEMORY; the
  // manager's or the plug-in's own failure unchanged, described in the
  // error record.
  JRV_STATUS Open(const ESX_PARAMS_* params, uint32_t flags, _EXTERNAL_ERROR* error);

  uint32_t GetType() override { return VDL_ESX; }
  void GetLocator(_VIRTUAL_DRIVE_LOCATOR* locator) override;
  // The same server and the same disk path; the credentials may differ.
  bool CompareLocator(const _VIRTUAL_DRIVE_LOCATOR* locator) override;

 private:
  // The parameters carry the host's credentials.
  ~CEsxVimRWBlock() override;

  ESX_PARAMS_ m_params{};
};

// Opens an ESX disk as a drive (*out, which the caller destroys); flag 0x1
// asks for read-only access. JRV_E_BAD_PARAMETER without an out pointer;
// otherwise as CEsxVimRWBlock::Open, with *out untouched on failure.
JRV_STATUS OpenEsxRWBlock(const ESX_PARAMS_* params, uint32_t flags, EsxVIMRWBlock** out,
                          _EXTERNAL_ERROR* error);
