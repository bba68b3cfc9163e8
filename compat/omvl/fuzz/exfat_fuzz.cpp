// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the exFAT driver of the file-system library, which reads
// and checks: see volume_fuzz.h.
#include "compat/omvl/fuzz/volume_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return omvlfuzz::FuzzVolume(data, size, {omvl::FsKind::ExFat});
}
