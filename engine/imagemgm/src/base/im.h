// SPDX-License-Identifier: GPL-2.0-or-later
// Entry points of the image library: open an image and recognise its format
// among those of a mask, create an image of one format (as a differencing
// child when a parent is given), and the format table's geometry, limits
// and names. Formats are tried in table order; a raw image is never
// recognised, only opened when asked (VIM_OPEN_RAW).
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/impath.h"
#include "engine/imagemgm/src/base/vimdisk.h"

namespace VIM {

class ImDisk;
class ImFile;

uint32_t OpenVimDisk(VimParam* param, uint32_t formatMask, const char* path, uint32_t flags,
                     const void* key, uint32_t keyLength, VimDisk** out);
uint32_t CreateVimDisk(VimParam* param, const char* path, void* key, uint32_t keyLength,
                       uint32_t vendor, uint32_t flags, VimCreationInfo* info, VimDisk* parent,
                       VimDisk** out);
// Geometry that format `vendor` gives an image described by info, or, when
// info is null, by the open disk; zeros for a format without one.
void GetVimGeometry(uint32_t vendor, VimCreationInfo* info, VimDisk* disk, uint64_t* cylinders,
                    uint32_t* heads, uint32_t* sectors);
void GetVimLimits(uint32_t vendor, uint64_t* minSectors, uint64_t* maxSectors);
// The format's name, null for a code not in the table.
const char* GetShortName(uint32_t vendor);

// Internal: the opener used for parent images, which carries the chain of
// images being opened above so that a loop of parent links is refused.
uint32_t OpenVimDiskInChain(VimParam* param, uint32_t formatMask, const char* path, uint32_t flags,
                            const void* key, uint32_t keyLength, VimDisk** out,
                            const ImOpenChain* chain);
uint32_t OpenDiskFile(VimParam* param, const char* path, uint32_t flags, ImFile** out);
ImDisk* CreateObject(uint32_t vendor, VimParam* param);

using GeometryFunction = void (*)(uint64_t sectors, FormatInfo* info, uint64_t& cylinders,
                                  uint32_t& heads, uint32_t& sectorsPerTrack);

struct FormatTableRow {
  uint32_t mask;
  GeometryFunction getGeometry;  // null: the format answers zeros
  uint32_t minSectors;
  uint64_t maxSectors;
  char name[40];
};

// Rows 1..8 in the order formats are tried; row 0 is empty.
extern const FormatTableRow s_FormatTable[9];

}  // namespace VIM
