// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/ObrVolumeProbe.h"

#include <cstring>

#include "obr/os/obri_Trace.h"
#include "prim/byteorder.h"

namespace {

// Looks at the blocks behind a track's system area to learn which file systems it carries and what
// the volume is called. Both scans read through the caller's reader into a local buffer, one block
// at a time, and stop at the first failed read with its status. The flag scan raises flags but
// does not clear them, so the caller's ObrProbeFlags must start at zero; StoreTo then hands them
// out as separate ints.
constexpr uint32_t kProbeFirstBlock = 16;
constexpr uint32_t kProbeBlocks = 5;
// The volume identifier field of a primary or supplementary descriptor.
constexpr uint32_t kProbeVolumeIdAt = 40;
constexpr uint32_t kProbeVolumeIdBytes = 32;

}  // namespace

void ObrProbeFlags::StoreTo(int* hasIso9660, int* hasJoliet, int* hasUdf,
                            int* hasBootRecord) const {
  if (hasIso9660) *hasIso9660 = iso9660;
  if (hasJoliet) *hasJoliet = joliet;
  if (hasUdf) *hasUdf = udf;
  if (hasBootRecord) *hasBootRecord = bootRecord;
}

int ObrProbeDescriptors(const char* name, Cobr_BaseDataReader* reader, uint32_t base,
                        ObrProbeFlags* flags) {
  uint8_t block[OBR_LB_SIZE];
  for (uint32_t i = 0; i < kProbeBlocks; ++i) {
    const int status = reader->GetData(base + kProbeFirstBlock + i, block, nullptr);
    if (status) {
      obri_TraceLine("%s(): EXITing with failure, GetData failed with status = %d ( 0x%X )\n", name,
                     OBR_CODE_ARGS(status));
      return status;
    }
    if (std::memcmp(block + 1, "CD001", 5) == 0) {
      if (block[0] == 1) flags->iso9660 = 1;
      if (block[0] == 2) flags->joliet = 1;
      if (block[0] == 0) flags->bootRecord = 1;
    } else if (block[0] == 0 &&
               (std::memcmp(block + 1, "BEA0", 4) == 0 || std::memcmp(block + 1, "NSR0", 4) == 0 ||
                std::memcmp(block + 1, "TEA0", 4) == 0)) {
      // The last digit is left out of the comparison, so both NSR02 and NSR03 count as UDF.
      flags->udf = 1;
    }
  }
  return 0;
}

int ObrReadVolumeIdentifier(const char* name, Cobr_BaseDataReader* reader, uint32_t base,
                            char16_t* buffer, uint32_t length) {
  uint8_t block[OBR_LB_SIZE];
  for (uint32_t i = 0; i < kProbeBlocks; ++i) {
    const int status = reader->GetData(base + kProbeFirstBlock + i, block, nullptr);
    if (status) {
      obri_TraceLine("%s(): EXITing with failure, GetData failed with status = %d ( 0x%X )\n", name,
                     OBR_CODE_ARGS(status));
      return status;
    }
    if ((block[0] != 1 && block[0] != 2) || std::memcmp(block + 1, "CD001", 5) != 0) continue;
    char16_t identifier[kProbeVolumeIdBytes + 1] = {};
    uint32_t units = 0;
    if (block[0] == 1) {
      while (units < kProbeVolumeIdBytes && block[kProbeVolumeIdAt + units])
        identifier[units] = block[kProbeVolumeIdAt + units], ++units;
    } else {
      // The same 32 bytes hold at most 16 two-byte units here: 00 43 00 44 reads as "CD".
      while (units < kProbeVolumeIdBytes / 2) {
        const char16_t c = static_cast<char16_t>(be::u16(block + kProbeVolumeIdAt + 2 * units));
        if (!c) break;
        identifier[units++] = c;
      }
    }
    // `length` does not count the terminator: the buffer must hold length + 1 units.
    if (units > length) units = length;
    for (uint32_t k = 0; k < units; ++k) buffer[k] = identifier[k];
    buffer[units] = 0;
    // Trimming works on the text already cut: "AB  " becomes "AB", and four blanks become one.
    while (units > 1 && (buffer[units - 1] == u' ' || buffer[units - 1] == u'_'))
      buffer[--units] = 0;
    return 0;
  }
  return 0;
}
