// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhd/vhdformat.h"

#include <cstring>

namespace VIM {

// Validates VHD footers and headers, derives disk geometry, and supplies creator defaults and
// split part names, without state of its own or any I/O. Both validity checks compare a stored
// big-endian word with the sum computed here; the field's own four bytes are left out, so its
// present content never changes the result. FooterGeometry builds on CalculateVHDGeometry and
// replaces a result that does not multiply back to the sector count.
uint32_t CalculateChecksum(const void* buffer, uint32_t length, uint32_t checksumAt) {
  const auto* b = static_cast<const uint8_t*>(buffer);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i)
    if (i < checksumAt || i >= checksumAt + 4) sum += b[i];
  return ~sum;
}

bool VhdFooterValid(const void* footer, uint32_t length) {
  const auto* b = static_cast<const uint8_t*>(footer);
  // The length test comes first: it keeps the cookie and the checksum field inside the buffer for
  // the reads that follow.
  return length >= kVhdFooterChecksumAt + 4 && std::memcmp(b, "conectix", 8) == 0 &&
         be::u32(b + kVhdFooterChecksumAt) == CalculateChecksum(b, length, kVhdFooterChecksumAt);
}

bool VhdHeaderValid(const VHDDynamicDiskHeader& header) {
  return std::memcmp(header.Cookie, "cxsparse", 8) == 0 &&
         header.Checksum == CalculateChecksum(&header, sizeof header, kVhdHeaderChecksumAt);
}

void CalculateVHDGeometry(uint64_t sectors, uint64_t& cylinders, uint32_t& heads,
                          uint32_t& sectorsPerTrack) {
  cylinders = 0;
  heads = sectorsPerTrack = 0;
  if (sectors > 65535ull * 16 * 255) {
    cylinders = 0xFF10;
    heads = 255;
    sectorsPerTrack = 255;
    return;
  }
  uint64_t cylinderHeads = 0;
  // Tries 17, 31 and 63 sectors per track in turn until the cylinders fit 1024 per head; larger
  // disks go straight to 255. For 2097152 sectors, 17 would need 121 heads and 31 gives 67650
  // tracks, over the limit of 16384, so 63 is taken: 33288 tracks over 16 heads make 2080
  // cylinders.
  if (sectors >= 65535ull * 16 * 63) {
    sectorsPerTrack = 255;
    heads = 16;
    cylinderHeads = sectors / 255;
  } else {
    sectorsPerTrack = 17;
    cylinderHeads = sectors / 17;
    heads = static_cast<uint32_t>((cylinderHeads + 1023) / 1024);
    if (heads < 4) heads = 4;
    if (cylinderHeads >= heads * 1024ull || heads > 16) {
      sectorsPerTrack = 31;
      heads = 16;
      cylinderHeads = sectors / 31;
    }
    if (cylinderHeads >= heads * 1024ull) {
      sectorsPerTrack = 63;
      heads = 16;
      cylinderHeads = sectors / 63;
    }
  }
  cylinders = static_cast<uint32_t>(cylinderHeads / heads);
}

void GetVHDGeometry(uint64_t sectors, FormatInfo*, uint64_t& cylinders, uint32_t& heads,
                    uint32_t& sectorsPerTrack) {
  CalculateVHDGeometry(sectors, cylinders, heads, sectorsPerTrack);
}

uint32_t FooterGeometry(uint64_t sectors) {
  uint64_t cylinders = 0;
  uint32_t heads = 0, spt = 0;
  CalculateVHDGeometry(sectors, cylinders, heads, spt);
  // The divisions round down, so the product may fall short: 2080 * 16 * 63 is 2096640, not
  // 2097152, and that disk gets 0xFFFF10FF.
  if (cylinders * heads * spt != sectors) {
    cylinders = 65535;
    heads = 16;
    spt = 255;
  }
  return static_cast<uint32_t>(cylinders << 16 | heads << 8 | spt);
}

void VhdCreatorBlock(uint32_t creator, uint32_t* blockBytes, uint32_t* paddingSectors) {
  struct Row {
    uint32_t code, blockBytes, padding;
  };
  static constexpr Row kRows[] = {
      {VhdCode("vpc "), 0x200000, 1}, {VhdCode("vs  "), 0x200000, 0},
      {VhdCode("vsi}"), 0x200000, 0}, {VhdCode("wsv "), 0x80000, 0},
      {VhdCode("win "), 0x200000, 0}, {VhdCode("twl "), 0x8000, 0},
  };
  *blockBytes = 0x80000;
  *paddingSectors = 0;
  // A creator that is not in the table keeps the defaults set above.
  for (const Row& r : kRows) {
    if (r.code != creator) continue;
    *blockBytes = r.blockBytes;
    *paddingSectors = r.padding;
    return;
  }
}

uint32_t create_next_vhd_name(const char* path, uint32_t part, char* out) {
  if (!path || part >= 1000) return 0;
  const size_t length = std::strlen(path);
  size_t nameAt = 0;
  for (size_t i = 0; i < length; ++i)
    if (path[i] == '/' || path[i] == '\\') nameAt = i + 1;
  size_t stemEnd = length;
  // The search starts at the file name, so a dot in a directory name is not taken for the
  // extension.
  const char* dot = std::strrchr(path + nameAt, '.');
  if (dot)
    stemEnd = static_cast<size_t>(dot - path);
  else if (length > nameAt)
    stemEnd = length - 1;
  char suffix[8];
  // Part 1 of disk.vhd becomes disk.v01 and part 100 becomes disk.100; both suffixes are four
  // characters long.
  if (part < 100) {
    suffix[0] = '.';
    suffix[1] = 'v';
    suffix[2] = static_cast<char>('0' + part / 10);
    suffix[3] = static_cast<char>('0' + part % 10);
    suffix[4] = 0;
  } else {
    suffix[0] = '.';
    suffix[1] = static_cast<char>('0' + part / 100);
    suffix[2] = static_cast<char>('0' + part / 10 % 10);
    suffix[3] = static_cast<char>('0' + part % 10);
    suffix[4] = 0;
  }
  const size_t total = stemEnd + std::strlen(suffix);
  // A call without out only measures; the buffer then needs one byte more than the returned
  // length.
  if (out) {
    std::memcpy(out, path, stemEnd);
    std::memcpy(out + stemEnd, suffix, std::strlen(suffix) + 1);
  }
  return static_cast<uint32_t>(total);
}

}  // namespace VIM
