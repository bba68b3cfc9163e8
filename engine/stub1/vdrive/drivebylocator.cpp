// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdrive/drivebylocator.h"

#include <cstring>

#include "engine/api/vdlocator.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "engine/stub1/vdrive/esxvimrwblock.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "engine/stub1/vdrive/qrmvimrwblock.h"

FDISK::CDiskRWBlock* SearchRWBlockByLocator(const _VIRTUAL_DRIVE_LOCATOR* locator,
                                            OMVL::CRWBlock** image) {
  if (!locator || !g_VDList) return nullptr;
  const uint32_t count = g_VDList->GetNumberOfDrives();
  for (uint32_t i = 0; i < count; ++i) {
    FDISK::CDiskRWBlock* block = g_VDList->GetDrive(i, nullptr);
    VIMRWBlock* drive = block ? g_VDList->GetInternalRWBlock(block) : nullptr;
    if (!drive || !drive->CompareLocator(locator)) continue;
    if (image) *image = drive;
    return block;
  }
  return nullptr;
}

namespace {

// Each back-end hands out its own kind of drive; the caller sees them all
// as drives.
template <class Drive, class Open>
JRV_STATUS OpenAs(VIMRWBlock** out, Open open) {
  Drive* drive = nullptr;
  const JRV_STATUS rc = open(&drive);
  if (rc == JRV_OK && !drive) return JRV_E_INTERNAL;
  if (rc == JRV_OK) *out = drive;
  return rc;
}

}  // namespace

JRV_STATUS OpenVIMRWBlockByLocator(const _VIRTUAL_DRIVE_LOCATOR* locator, uint32_t flags,
                                   uint32_t imageLimit, const void* text, uint32_t textSize,
                                   VIMRWBlock** out, _EXTERNAL_ERROR* error) {
  if (!locator || !out) return JRV_E_BAD_PARAMETER;
  if (error) std::memset(error, 0, sizeof *error);
  *out = nullptr;
  switch (static_cast<uint32_t>(locator->kind)) {
    case VDL_FILE:
      return OpenAs<LocalVIMRWBlock>(out, [&](LocalVIMRWBlock** drive) {
        return OpenLocalRWBlock(&locator->file, flags, imageLimit, text, textSize, drive);
      });
    case VDL_ESX:
      return OpenAs<EsxVIMRWBlock>(out, [&](EsxVIMRWBlock** drive) {
        return OpenEsxRWBlock(&locator->esx, flags, drive, error);
      });
    case VDL_REMOTE_AGENT: {
      // The agent's parameters are the locator's bytes after its kind.
      QRM_PARAMS_ params;
      std::memcpy(&params, locator->raw, sizeof params);
      return OpenAs<QrmVIMRWBlock>(
          out, [&](QrmVIMRWBlock** drive) { return OpenQrmRWBlock(&params, flags, drive, error); });
    }
    default:
      return JRV_E_NOT_IMPLEMENTED;
  }
}
