// SPDX-License-Identifier: GPL-2.0-or-later
// rwbuf<F>: the archive layer's file template over a file kind F. The
// buffering itself belongs to the archive layer; this form keeps the open
// protocol (no-buffering bit, sector size after every open) and passes
// transfers straight to F.
#pragma once
#include <cstdint>

#include "polder/cnafile.h"

template <class F>
class rwbuf : public F {
 public:
  rwbuf() = default;
  ~rwbuf() override { rwbuf::CloseFile(); }

  uint32_t OpenCreateFile(const char* name, uint32_t disposition, uint32_t access,
                          uint32_t share) override {
    const bool nobuf = (access & NAFILE_NO_BUFFERING) != 0;
    access &= ~NAFILE_NO_BUFFERING;
    const uint32_t rc = nobuf ? F::open_nobuf(name, disposition, access, share)
                              : F::OpenCreateFile(name, disposition, access, share);
    if (rc == 0) m_sectorSize = F::get_ssize(name);
    return rc;
  }

  uint32_t CloseFile() override { return F::CloseFile(); }

  uint32_t SectorSize() const { return m_sectorSize; }

 private:
  uint32_t m_sectorSize = 0;
};
