// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/imfileextent.h"

#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {

// Ends a file-backed extent: a failed close of the file is logged and returned, but the extent is
// deleted all the same, so Close cannot be repeated.
#define VIM_SOURCE "imfileextent"

uint32_t ImFileExtent::Close(bool closeFile) {
  uint32_t rc = 0;
  if (closeFile && m_file) {
    rc = m_file->Close();
    if (rc != 0) VIM_FAIL(m_log, rc);
  }
  m_file = nullptr;
  delete this;
  return rc;
}

void ImFileExtent::TraceInfo() { VIM_TRACE(m_log, "%s", m_kind); }

}  // namespace VIM

#undef VIM_SOURCE
