// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdrive/pluginvimrwblock.h"

#include <new>

#include "engine/base/errmap.h"
#include "prim/guid.h"

namespace {

// More actions than any plug-in block has any use for: a larger count is
// taken for a broken answer rather than a reason to allocate.
constexpr uint32_t kMostPluginActions = 4096;

// The block's action identifiers in a new list (null when it has none)
// and their number.
JRV_STATUS ReadPluginActions(VIMLIB::RwbxRWBlock* block, _GUID** list, uint32_t* count) {
  *list = nullptr;
  *count = 0;
  const uint32_t announced = block->GetActions(nullptr);
  if (announced == 0) return JRV_OK;
  if (announced > kMostPluginActions) return JRV_E_INTERNAL;
  auto* actions = new (std::nothrow) _GUID[announced];
  if (!actions) return JRV_E_NO_MEMORY;
  const uint32_t filled = block->GetActions(actions);
  // A block that fills more than it announced wrote past the list.
  if (filled > announced) {
    delete[] actions;
    return JRV_E_INTERNAL;
  }
  *list = actions;
  *count = filled;
  return JRV_OK;
}

}  // namespace

JRV_STATUS PluginBlockLink::Open(const _GUID& plugin, const char* connection, bool readOnly,
                                 _EXTERNAL_ERROR* error) {
  if (!g_RwbxPluginManager) return JRV_E_INTERNAL;
  VIMLIB::RwbxRWBlock* block = nullptr;
  JRV_STATUS rc =
      g_RwbxPluginManager->OpenRWBlock(plugin, connection, readOnly ? 1 : 0, &block, error);
  if (rc != JRV_OK) return rc;
  // A success without a block would leave a drive that is open in name
  // only.
  if (!block) return JRV_E_INTERNAL;
  _GUID* actions = nullptr;
  uint32_t count = 0;
  rc = ReadPluginActions(block, &actions, &count);
  if (rc != JRV_OK) {
    block->Close();
    return rc;
  }
  m_block = block;
  m_actions = actions;
  m_actionCount = count;
  return JRV_OK;
}

JRV_STATUS PluginBlockLink::Close() {
  if (!m_block) return JRV_OK;
  const JRV_STATUS rc = MapOMVLError(m_block->Close());
  m_block = nullptr;
  delete[] m_actions;
  m_actions = nullptr;
  m_actionCount = 0;
  return rc;
}

bool PluginBlockLink::Offers(const _GUID& action) const {
  for (uint32_t k = 0; k < m_actionCount; ++k)
    if (prim::AreGUIDsEqual(&m_actions[k], &action)) return true;
  return false;
}

uint32_t PluginBlockLink::Call(const _GUID& action, uint32_t code, const void* in,
                               uint32_t inLength, void* out, uint32_t outLength,
                               uint32_t* returned) {
  if (!m_block) return OMVL::OMVL_E_UNDEFINED;
  if (!returned) return m_block->DoAction(action, code, in, inLength, out, outLength, nullptr);
  uint32_t got = 0;
  const uint32_t rc = m_block->DoAction(action, code, in, inLength, out, outLength, &got);
  // An answer longer than the buffer it went into cannot be true; the
  // caller would read past its buffer on the strength of it.
  if (got > (out ? outLength : 0)) {
    *returned = 0;
    return OMVL::OMVL_E_BAD_STATE;
  }
  *returned = got;
  return rc;
}
