// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdrive/qrmvimrwblock.h"

#include <cstring>
#include <new>

#include "engine/base/errmap.h"

// Opens a remote-agent disk through the base class's plug-in link and keeps a copy of the
// parameter block as the drive's identity. GetLocator and CompareLocator work from that copy,
// which stays zeroed until an open succeeds. Volume locking and unlocking travel as plug-in
// actions through CallPhysicalIo.
JRV_STATUS CQrmVimRWBlock::Open(const QRM_PARAMS_* params, uint32_t flags, _EXTERNAL_ERROR* error) {
  if (const JRV_STATUS rc = StartOpen(params, error)) return rc;
  // The block's text need not end inside it; the plug-in reads a text.
  char connection[sizeof params->reference + 1] = {};
  std::memcpy(connection, params->reference, sizeof params->reference);
  const JRV_STATUS rc =
      OpenLink(QRM_PLUGIN_ID, connection, flags, error, VD_CONTAINER_REMOTE_AGENT);
  if (rc == JRV_OK) std::memcpy(static_cast<void*>(&m_params), params, sizeof m_params);
  // Reached on failure as well, since rc is returned only afterwards; explicit_bzero is not
  // dropped as a dead store the way a final memset may be.
  explicit_bzero(connection, sizeof connection);
  return rc;
}

void CQrmVimRWBlock::GetLocator(_VIRTUAL_DRIVE_LOCATOR* locator) {
  if (!locator) return;
  std::memset(static_cast<void*>(locator), 0, sizeof *locator);
  locator->kind = VDL_REMOTE_AGENT;
  std::memcpy(locator->agent.reference, m_params.reference, sizeof m_params.reference);
}

// Every byte of the field counts, so equal texts with different bytes after their terminator do
// not match.
bool CQrmVimRWBlock::CompareLocator(const _VIRTUAL_DRIVE_LOCATOR* locator) {
  return locator && locator->kind == VDL_REMOTE_AGENT &&
         std::memcmp(locator->agent.reference, m_params.reference, sizeof m_params.reference) == 0;
}

JRV_STATUS CQrmVimRWBlock::LockVolume(uint64_t offset, bool flag) {
  PhysicalIoLockInput input{};
  input.offset = offset;
  input.flag = flag ? 1u : 0u;
  return CallPhysicalIo(kPhysicalIoLockVolume, &input, sizeof input);
}

JRV_STATUS CQrmVimRWBlock::UnlockVolume(uint64_t offset) {
  PhysicalIoUnlockInput input{};
  input.offset = offset;
  return CallPhysicalIo(kPhysicalIoUnlockVolume, &input, sizeof input);
}

JRV_STATUS CQrmVimRWBlock::CallPhysicalIo(uint32_t code, const void* input, uint32_t length) {
  // A plug-in block without volume locking has nothing to lock.
  if (!Block() || !m_link.Offers(PHYSICAL_IO_UUID)) return JRV_OK;
  // With no output buffer and no returned pointer, Call skips its length check and only the status
  // comes back.
  return MapOMVLError(m_link.Call(PHYSICAL_IO_UUID, code, input, length, nullptr, 0, nullptr));
}

// Runs before the base destructor, so the parameters are wiped before the link closes.
CQrmVimRWBlock::~CQrmVimRWBlock() { explicit_bzero(&m_params, sizeof m_params); }

JRV_STATUS OpenQrmRWBlock(const QRM_PARAMS_* params, uint32_t flags, QrmVIMRWBlock** out,
                          _EXTERNAL_ERROR* error) {
  return OpenPluginDrive<CQrmVimRWBlock>(params, flags, out, error);
}
