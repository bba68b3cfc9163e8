// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/errmap.h"

#include "engine/base/stubmanbase.h"
#include "mirel/settings/layout.h"

namespace {

struct CodeMap {
  uint32_t from;
  uint32_t to;
};

constexpr uint32_t kOmvlFamily = 0xA0000100;
constexpr uint32_t kLdmFamily = 0x80040400;
constexpr uint32_t kVimFamily = 0xA0000E00;

constexpr CodeMap kOmvlCodes[] = {
    {0xA0000101, 0x1100A},  // bad parameter
    {0xA0000106, 0x10013},  // unknown partition type
    {0xA0000111, 0x10013},
    {0xA0000107, 0x1001A},  // not enough memory
    {0xA0000108, 0x11020},  // unable to read file
    {0xA000010C, 0x11020},
    {0xA0000109, 0x12004},  // invalid path
    {0xA000010A, 0x10023},  // can't open/create file
    {0xA000010B, 0x10023},
    {0xA000010E, 0x10023},
    {0xA000010F, 0x10023},
    {0xA0000113, 0x10023},
    {0xA000010D, 0x11025},  // unable to write file
    {0xA0000125, 0x11025},
    {0xA000011C, 0x10018},  // cross-linked files
    {0xA0000120, 0x1005A},  // access denied
    {0xA0000123, 0x11115},  // not enough disk space
    {0xA0000124, 0x100A4},  // not implemented
    {0xA0000128, 0x10091},  // aborted by user
    {0xA000012B, 0x100A5},  // NTFS journal not empty
    {0xA0000131, 0x11122},  // volumes incompatible
    {0xA0000132, 0x12003},  // cancelled
    {0xFFFFFFFF, 0x11018},  // undefined error
};

constexpr CodeMap kLdmCodes[] = {
    {0x8004041A, 0x11031}, {0x8004041B, 0x11031}, {0x8004041C, 0x11031},
    {0x8004041D, 0x11031}, {0x8004041E, 0x11031}, {0x80040420, 0x11031},
    {0x8004042A, 0x10003},  // no free space
    {0x8004042B, 0x11041},  // duplicate FDISK structure
};

constexpr CodeMap kHostCodes[] = {
    {19, 0x12000},   // protected partition
    {87, 0x1100A},   // bad parameter
    {120, 0x100A4},  // not implemented
};

constexpr CodeMap kVimCodes[] = {
    {0xA0000E01, 0x1001A}, {0xA0000E02, 0x1100A}, {0xA0000E03, 0x100A4},
    {0xA0000E04, 0x11009}, {0xA0000E05, 0x10023}, {0xA0000E33, 0x10023},
    {0xA0000E06, 0x12020}, {0xA0000E07, 0x1001B}, {0xA0000E09, 0x1201C},
    {0xA0000E0C, 0x10091}, {0xA0000E0D, 0x12000}, {0xA0000E0F, 0x10018},
    {0xA0000E10, 0x10036}, {0xA0000E12, 0x1002F}, {0xA0000E30, 0x11020},
    {0xA0000E31, 0x11025}, {0xA0000E32, 0x11025}, {0xA0000E35, 0x11025},
};

template <size_t N>
bool Find(const CodeMap (&table)[N], uint32_t code, uint32_t* out) {
  for (const CodeMap& m : table)
    if (m.from == code) {
      *out = m.to;
      return true;
    }
  return false;
}

bool HasAll(uint32_t value, uint32_t bits) { return (value & bits) == bits; }

}  // namespace

uint32_t MapOMVLError(uint32_t error) {
  uint32_t mapped = error;
  if (HasAll(error, kOmvlFamily)) {
    Find(kOmvlCodes, error, &mapped);
    return mapped;
  }
  if (HasAll(error, kLdmFamily)) return Find(kLdmCodes, error, &mapped) ? mapped : 0x10022;
  Find(kHostCodes, error, &mapped);
  return mapped;
}

uint32_t MapVIMError(uint32_t error) {
  uint32_t mapped = error;
  if (HasAll(error, kVimFamily)) Find(kVimCodes, error, &mapped);
  return mapped;
}

uint32_t MapVSSError(uint32_t error) {
  switch (error) {
    case 0: return 0;
    case 0x80042306: return 0x11111;
    case 0x8004230C:
    case 50: return 0x11113;
    case 0x8004231F: return 0x11123;
    case 0xCEBABACE: return 0x11143;
    default: break;
  }
  // Engine codes pass through unchanged.
  if (error >= 0x10001 && error <= 0x1FFFF) return error;
  return 0x11112;
}

bool IsVSSError(uint32_t error) {
  return error == 0x11111 || error == 0x11112 || error == 0x11113 || error == 0x11123;
}

bool IsHBError(uint32_t error) { return error >= 0x1200A && error <= 0x1200E; }

int IsHBSupported() { return 0; }

bool IsFreezeFsSupported() {
  const t_Layout* layout = CStubManBase::Settings();
  return layout && layout->flag(LF_HFS_FREEZE);
}
