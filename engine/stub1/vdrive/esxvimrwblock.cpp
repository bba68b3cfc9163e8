// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdrive/esxvimrwblock.h"

#include <cstring>
#include <new>

#include "engine/base/locator.h"

namespace {

// The plug-in's argument text, which carries the host's password: wiped
// before its memory goes back.
class EsxArgumentText {
 public:
  explicit EsxArgumentText(size_t size) : m_text(new (std::nothrow) char[size]()), m_size(size) {}
  EsxArgumentText(const EsxArgumentText&) = delete;
  EsxArgumentText& operator=(const EsxArgumentText&) = delete;
  ~EsxArgumentText() {
    if (!m_text) return;
    explicit_bzero(m_text, m_size);
    delete[] m_text;
  }
  char* get() const { return m_text; }

 private:
  char* m_text;
  size_t m_size;
};

// Texts of a fixed field, compared up to their terminator or the field's
// end.
bool SameEsxField(const char* a, const char* b, size_t size) {
  return std::strncmp(a, b, size) == 0;
}

}  // namespace

JRV_STATUS CEsxVimRWBlock::Open(const ESX_PARAMS_* params, uint32_t flags, _EXTERNAL_ERROR* error) {
  if (const JRV_STATUS rc = StartOpen(params, error)) return rc;
  int length = 0;
  JRV_STATUS rc = ParseEsxParameters(params, nullptr, &length);
  if (rc != JRV_OK) return rc;
  EsxArgumentText text(static_cast<size_t>(length) + 1);
  if (!text.get()) return JRV_E_NO_MEMORY;
  rc = ParseEsxParameters(params, text.get(), &length);
  if (rc != JRV_OK) return rc;
  rc = OpenLink(VDDK_PLUGIN_ID, text.get(), flags, error, VD_CONTAINER_ESX);
  if (rc == JRV_OK) std::memcpy(static_cast<void*>(&m_params), params, sizeof m_params);
  return rc;
}

void CEsxVimRWBlock::GetLocator(_VIRTUAL_DRIVE_LOCATOR* locator) {
  if (!locator) return;
  std::memset(static_cast<void*>(locator), 0, sizeof *locator);
  locator->kind = VDL_ESX;
  std::memcpy(static_cast<void*>(&locator->esx), &m_params, sizeof m_params);
}

bool CEsxVimRWBlock::CompareLocator(const _VIRTUAL_DRIVE_LOCATOR* locator) {
  return locator && locator->kind == VDL_ESX &&
         SameEsxField(locator->esx.server, m_params.server, sizeof m_params.server) &&
         SameEsxField(locator->esx.disk, m_params.disk, sizeof m_params.disk);
}

CEsxVimRWBlock::~CEsxVimRWBlock() { explicit_bzero(&m_params, sizeof m_params); }

JRV_STATUS OpenEsxRWBlock(const ESX_PARAMS_* params, uint32_t flags, EsxVIMRWBlock** out,
                          _EXTERNAL_ERROR* error) {
  return OpenPluginDrive<CEsxVimRWBlock>(params, flags, out, error);
}
