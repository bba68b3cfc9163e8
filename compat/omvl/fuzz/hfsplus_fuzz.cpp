// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the HFS+ driver (HFS+ and HFSX) of the file-system library: see volume_fuzz.h.
#include "compat/omvl/fuzz/volume_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return omvlfuzz::FuzzVolume(data, size, {omvl::FsKind::HfsPlus, omvl::FsKind::Hfsx});
}
