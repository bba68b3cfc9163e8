// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: a virtual drive's files marked for deletion, and the check of
// a drive's container. Both act only when the step is applied.
#include "engine/api/actblocks_vdrive.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/manager/vhddriveuse.h"
#include "engine/stub1/rwb/rwbplg.h"
#include "engine/stub1/vdrive/localvimrwblock.h"

JRV_STATUS CStubMan::DeleteVHDPrepare(_VIRTUAL_DRIVE_DELETE_INFO* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  VhdUse drive;
  JRV_STATUS rc = drive.Acquire(
      &info->locator, VhdOpen{.flags = info->flat ? kLocalRWBlockRaw : 0u, .text = info->password});
  if (rc != JRV_OK) return rc;
  LocalVIMRWBlock* local = drive.Local();
  rc = local ? local->SetDelete() : JRV_E_NOT_IMPLEMENTED;
  // A drive opened here is closed whatever the answer: marked, its files
  // go with it; not marked, it is only closed. A connected drive's files
  // go when it is disconnected.
  const JRV_STATUS closed = drive.Release();
  return rc != JRV_OK ? rc : closed;
}

JRV_STATUS CStubMan::CheckVHD(_VIRTUAL_DRIVE_INFO* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  VhdUse drive;
  JRV_STATUS rc = drive.Acquire(
      &info->path, VhdOpen{.flags = info->flags,
                           .text = info->password,
                           .error = reinterpret_cast<_EXTERNAL_ERROR*>(info->pluginReport)});
  if (rc == JRV_OK) rc = drive.Block()->Check();
  const JRV_STATUS closed = drive.Release();
  return rc != JRV_OK ? rc : closed;
}
