// SPDX-License-Identifier: GPL-2.0-or-later
// A drive of the drive list is the list's: it is used through the image
// block the list keeps and is never closed here.
#include "engine/stub1/manager/vhddriveuse.h"

#include "engine/api/vdlocator.h"
#include "engine/base/errmap.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdrive/localvimrwblock.h"

namespace {

VIMRWBlock* ConnectedDrive(const _VIRTUAL_DRIVE_LOCATOR* locator) {
  if (!g_VDList || !locator) return nullptr;
  FDISK::CDiskRWBlock* disk = CStubMan::SearchRWBlockByLocator(locator, nullptr);
  return disk ? g_VDList->GetInternalRWBlock(disk) : nullptr;
}

}  // namespace

bool VhdUse::IsConnected(const _VIRTUAL_DRIVE_LOCATOR* locator) {
  return ConnectedDrive(locator) != nullptr;
}

JRV_STATUS VhdUse::Acquire(const _VIRTUAL_DRIVE_LOCATOR* locator, const VhdOpen& open) {
  Release();
  // A locator of no kind names no drive at all.
  if (!locator || locator->kind == VDL_NONE) return JRV_E_BAD_PARAMETER;
  if (VIMRWBlock* listed = ConnectedDrive(locator)) {
    m_block = listed;
    return JRV_OK;
  }
  VIMRWBlock* opened = nullptr;
  const JRV_STATUS rc = CStubMan::OpenVIMRWBlockByLocator(locator, open.flags, open.mode, open.text,
                                                          open.text ? kVimPasswordBufferSize : 0,
                                                          &opened, open.error);
  if (rc != JRV_OK) {
    if (opened) opened->Destroy();
    return rc;
  }
  // A back-end that answers success without a drive must not let the
  // operation go on with none.
  if (!opened) return JRV_E_NOT_IMPLEMENTED;
  Adopt(opened);
  return JRV_OK;
}

void VhdUse::Adopt(VIMRWBlock* block) {
  Release();
  m_block = block;
  m_openedHere = block != nullptr;
}

LocalVIMRWBlock* VhdUse::Local() const {
  if (!m_block || m_block->GetType() != VDL_FILE) return nullptr;
  return dynamic_cast<LocalVIMRWBlock*>(m_block);
}

JRV_STATUS VhdUse::Release() {
  VIMRWBlock* block = m_block;
  const bool mine = m_openedHere;
  m_block = nullptr;
  m_openedHere = false;
  if (!block || !mine) return JRV_OK;
  const uint32_t rc = block->Close();
  block->Destroy();
  return rc == 0 ? JRV_OK : MapOMVLError(rc);
}
