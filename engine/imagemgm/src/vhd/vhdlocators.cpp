// SPDX-License-Identifier: GPL-2.0-or-later
// Parent locators of differencing VHD images: the candidate parent paths
// read from the locator entries and the parent's file name, and the
// locator data written for a new or re-linked child. Locator data comes
// from the file: its length and place are checked before it is read.
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/vhd/vhddisk.h"

namespace VIM {

namespace {

// Turns what a child image stores about its parent into candidate paths, and builds that data for
// a child being written. AddVhdParentPaths runs OpenLocators first and adds the header's file name
// last, so the candidates reach AddParentPath in that order. CreateLocator goes the other way and
// lays the absolute and then the relative path into one buffer, each padded to whole sectors.
// Temporary strings come from the memory manager and are freed again on the error paths too.
#define VIM_SOURCE "vhd/vhdlocators"

// A UTF-8 copy of n UTF-16 units, from the memory manager; null without memory.
char* Utf8Of(OMVL::CMemoryManager* mm, const char16_t* units, uint32_t n, bool littleEndian) {
  // Empty input still gets an allocation, so null means only that memory ran out and the caller
  // can free the result as usual.
  if (n == 0) {
    auto* empty = static_cast<char*>(mm->Malloc(1));
    if (empty) *empty = 0;
    return empty;
  }
  const uint32_t length = utf162utf8(units, n, nullptr, 0, littleEndian);
  auto* text = static_cast<char*>(mm->Malloc(uint64_t{length} + 1));
  if (!text) return nullptr;
  utf162utf8(units, n, text, length, littleEndian);
  text[length] = 0;
  return text;
}

// Makes a full path of rel as seen from base: one call measures, the second fills. The caller
// frees the result; null means no memory.
char* Resolve(OMVL::CMemoryManager* mm, const char* rel, const char* base) {
  const uint32_t n = relpath2full(rel, base, nullptr, 0, true, '\\');
  auto* text = static_cast<char*>(mm->Malloc(uint64_t{n} + 1));
  if (!text) return nullptr;
  relpath2full(rel, base, text, n, true, '\\');
  text[n] = 0;
  return text;
}

}  // namespace

uint32_t ImDiskVhd::OpenLocators(const VHDDynamicDiskHeader* header, ImFile* file,
                                 uint64_t fileSize) {
  if (!header || !file || !file->GetPartPath(0)) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const char* own = file->GetPartPath(0);
  for (const VHDParentLocator& l : header->Locators) {
    const uint32_t code = l.PlatformCode;
    const uint32_t length = l.DataLength;
    const uint64_t at = l.DataOffset;
    // An unusable entry is skipped, not an error, so the remaining ones still count. Testing at
    // against fileSize first keeps the subtraction from wrapping: with 4096 bytes in the file, an
    // entry at 4000 has 96 left, and a length of 200 is passed over.
    if (code == 0 || length > kVhdMaxLocatorBytes || at > fileSize || fileSize - at < length)
      continue;
    const bool wide = code == kVhdW2ku || code == kVhdW2ru;
    const bool relative = code == kVhdW2ru || code == kVhdWi2r;
    if (!wide && code != kVhdWi2k && code != kVhdWi2r) continue;
    // The two extra zero bytes terminate a narrow path, which is used straight from this buffer.
    auto* raw = static_cast<uint8_t*>(AllocZeroed(m_mm, length + 2));
    if (!raw) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
    if (const uint32_t rc = file->ReadBytes(at, raw, length)) {
      m_mm->Free(raw);
      return VIM_FAIL(Log(), rc);
    }
    char* path = reinterpret_cast<char*>(raw);
    char* converted = nullptr;
    if (wide) {
      // The length check above bounds what is copied here. An odd last byte is dropped: 7 bytes
      // give 3 units.
      char16_t units[kVhdMaxLocatorBytes / 2];
      std::memcpy(units, raw, length / 2 * 2);
      converted = Utf8Of(m_mm, units, length / 2, true);
      if (!converted) {
        m_mm->Free(raw);
        return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
      }
      path = converted;
    }
    char* resolved = relative ? Resolve(m_mm, path, own) : nullptr;
    // A null result is sorted out before the next line dereferences it; an empty path is not
    // added.
    uint32_t rc = relative && !resolved ? static_cast<uint32_t>(VIM_E_NO_MEMORY) : 0u;
    if (rc == 0 && *(relative ? resolved : path)) rc = AddParentPath(relative ? resolved : path);
    if (resolved) m_mm->Free(resolved);
    if (converted) m_mm->Free(converted);
    m_mm->Free(raw);
    if (rc != 0) return VIM_FAIL(Log(), rc);
  }
  return 0;
}

uint32_t ImDiskVhd::AddVhdParentPaths(const VHDDynamicDiskHeader* header, ImFile* file,
                                      uint64_t fileSize, const char* path) {
  if (!header || !file || !path) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = OpenLocators(header, file, fileSize)) return rc;
  char16_t units[256];
  uint32_t n = 0;
  // The name ends at the first zero unit or after all 256. The units are copied as stored, which
  // is enough to find a zero in either byte order; the conversion below is told they are
  // big-endian.
  while (n < 256) {
    std::memcpy(&units[n], header->ParentUnicodeName + 2 * n, 2);
    if (units[n] == 0) break;
    ++n;
  }
  if (n == 0) return 0;
  char* name = Utf8Of(m_mm, units, n, false);
  char* full = name ? Resolve(m_mm, name, path) : nullptr;
  // Either helper returns null only without memory, so one error code covers both.
  uint32_t rc = full ? AddParentPath(full) : VIM_E_NO_MEMORY;
  if (full) m_mm->Free(full);
  if (name) m_mm->Free(name);
  return rc ? VIM_FAIL(Log(), rc) : 0;
}

// Meant to be called twice: without a buffer for the sizes, then with one of at least *total
// bytes. An absolute path of 300 units takes 600 bytes, padded to 1024, and a relative one of 20
// units takes 40, padded to 512; the relative path then starts at 1024 and the total is 1536. The
// lengths returned are unpadded, and all outputs stay zero on failure.
uint32_t ImDiskVhd::CreateLocator(const char* parentPath, const char* childPath, uint8_t* buffer,
                                  uint32_t* total, uint32_t* absoluteLength,
                                  uint32_t* relativeLength) {
  if (total) *total = 0;
  if (absoluteLength) *absoluteLength = 0;
  if (relativeLength) *relativeLength = 0;
  if (!parentPath || !childPath) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const uint32_t pathLength = safe_strlen(parentPath);
  auto* absolute = static_cast<char*>(m_mm->Malloc(uint64_t{pathLength} + 1));
  if (!absolute) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  // The loop includes the terminator, so the copy is a complete string.
  for (uint32_t i = 0; i <= pathLength; ++i)
    absolute[i] = parentPath[i] == '/' ? '\\' : parentPath[i];
  const uint32_t relLength = fullpath2rel(absolute, childPath, nullptr, 0, true, '\\');
  // Room for the leading dot and backslash and for the terminator.
  auto* relative = static_cast<char*>(m_mm->Malloc(uint64_t{relLength} + 3));
  if (!relative) {
    m_mm->Free(absolute);
    return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  }
  relative[0] = '.';
  relative[1] = '\\';
  fullpath2rel(absolute, childPath, relative + 2, relLength, true, '\\');
  relative[relLength + 2] = 0;
  const uint32_t aUnits = utf82utf16(absolute, 0, nullptr, 0, true);
  const uint32_t rUnits = utf82utf16(relative, 0, nullptr, 0, true);
  const uint32_t aBytes = aUnits * 2, rBytes = rUnits * 2;
  const uint32_t aSpace = (aBytes + 511) / 512 * 512;
  const uint32_t size = aSpace + (rBytes + 511) / 512 * 512;
  if (buffer) {
    // Clears the padding behind both paths, which would otherwise carry the caller's old bytes
    // into the image.
    std::memset(buffer, 0, size);
    // One scratch buffer serves both conversions in turn.
    auto* units = static_cast<char16_t*>(m_mm->Malloc(uint64_t{aUnits + rUnits} * 2 + 2));
    if (!units) {
      m_mm->Free(relative);
      m_mm->Free(absolute);
      return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
    }
    utf82utf16(absolute, 0, units, aUnits, true);
    std::memcpy(buffer, units, aBytes);
    utf82utf16(relative, 0, units, rUnits, true);
    std::memcpy(buffer + aSpace, units, rBytes);
    m_mm->Free(units);
  }
  m_mm->Free(relative);
  m_mm->Free(absolute);
  if (total) *total = size;
  if (absoluteLength) *absoluteLength = aBytes;
  if (relativeLength) *relativeLength = rBytes;
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
