// SPDX-License-Identifier: GPL-2.0-or-later
// What the VHDX tests share: reading an image's headers from its bytes.
#pragma once
#include <cstring>
#include <vector>

#include "engine/imagemgm/src/vhdx/vhdxformat.h"

namespace vimtest {

// The current one of a VHDX file's two headers: the one of the higher
// sequence number, as a reader takes it.
inline VIM::VHDX::Header ActiveVhdxHeader(const std::vector<uint8_t>& all) {
  VIM::VHDX::Header h[2];
  std::memcpy(&h[0], all.data() + VIM::VHDX::kHeaderOffset[0], sizeof h[0]);
  std::memcpy(&h[1], all.data() + VIM::VHDX::kHeaderOffset[1], sizeof h[1]);
  return h[1].SequenceNumber >= h[0].SequenceNumber ? h[1] : h[0];
}

}  // namespace vimtest
