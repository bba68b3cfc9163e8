// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/disktable.h"

// The BIOS-style geometry that partition tables expect: 63 sectors per
// track, the fewest heads (a power of two up to 128) that keep the
// cylinders at 1,024 or below, else 255 heads.
void FakeDiskGeometry(uint64_t sectors, uint64_t* cylinders, uint32_t* heads) {
  for (uint32_t h = 4; h <= 128; h *= 2) {
    const uint64_t c = sectors / (63ull * h);
    if (c <= 1024) {
      *heads = h;
      *cylinders = c;
      return;
    }
  }
  *heads = 255;
  *cylinders = sectors / 16065ull;
}

uint64_t CalculateFakeDiskGeometry(const dprms_* in, dprms_* out) {
  uint64_t cylinders = 0;
  uint32_t heads = 0;
  FakeDiskGeometry(in->sectors, &cylinders, &heads);
  out->cylinders = cylinders;
  out->heads = heads;
  out->sectorsPerTrack = 63;
  return cylinders;
}
