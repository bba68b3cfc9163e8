// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the FAT driver (FAT12, FAT16, FAT32) of the file-system library: see
// volume_fuzz.h.
#include "compat/omvl/fuzz/volume_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return omvlfuzz::FuzzVolume(data, size,
                              {omvl::FsKind::Fat12, omvl::FsKind::Fat16, omvl::FsKind::Fat32});
}
