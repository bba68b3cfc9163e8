// SPDX-License-Identifier: GPL-2.0-or-later
// What the volume descriptors behind the system area of a track say: which
// kinds of descriptors it holds, and its volume identifier. The track is
// untrusted: only the five descriptor blocks are read, and of each only
// the fields named here.
#pragma once
#include <cstdint>

#include "obr/image/Cobr_BaseDataReader.h"

struct ObrProbeFlags {
  int iso9660 = 0;
  int joliet = 0;
  int udf = 0;
  int bootRecord = 0;
  // Each flag whose output is not null.
  void StoreTo(int* hasIso9660, int* hasJoliet, int* hasUdf, int* hasBootRecord) const;
};

// Blocks base + 16 to base + 20, every one of them: a terminator does not
// end the scan, since UDF's descriptors may follow it. A failed read is
// traced under `name` and answered.
int ObrProbeDescriptors(const char* name, Cobr_BaseDataReader* reader, uint32_t base,
                        ObrProbeFlags* flags);

// The volume identifier of the first primary (8-bit) or supplementary
// (big-endian 16-bit) descriptor in the same blocks, without its trailing
// blanks and underscores (its first unit always stays): at most `length`
// units and a terminating zero. Only the identifier's own field is read,
// whatever the block holds after it; nothing is written when no such
// descriptor is found.
int ObrReadVolumeIdentifier(const char* name, Cobr_BaseDataReader* reader, uint32_t base,
                            char16_t* buffer, uint32_t length);
