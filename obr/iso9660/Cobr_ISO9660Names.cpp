// SPDX-License-Identifier: GPL-2.0-or-later
// How every name a caller gives an ISO 9660 node becomes its identifier:
// cut to the interchange level's lengths, upper-cased, every character
// that is not a d-character made '_', and ";1" appended to files.
#include <cstring>

#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/os/obri_Trace.h"

namespace {

// Cuts names in two stages: one of four static cutters, chosen by level and node kind, copies the
// permitted characters into the caller's buffer, and TruncateName then finishes that buffer in
// place. The first '.' of a name divides base from extension. Nothing here looks at sibling names;
// the tree node does that later and takes the permitted lengths from IdentifierLimits. No memory
// is allocated, so the caller's buffer must hold the longest result.
constexpr int kLevel1Base = 8;
constexpr int kLevel1Extension = 3;
constexpr int kLevel2Directory = 30;
constexpr int kLevel2DirectoryDotless = 33;
// Counts base, dot and extension together, so a full extension of 4 leaves 24 characters for the
// base.
constexpr int kLevel2File = 28;
constexpr int kLevel2Extension = 4;  // the '.' included
// What ECMA-119 allows a level-2 directory identifier.
constexpr size_t kLevel2DirectoryLimit = 31;

// Compares against plain ASCII ranges, so the result does not depend on the locale and bytes above
// 0x7F pass unchanged.
void UpperCase(char* text) {
  for (; *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

}  // namespace

void Cobr_ISO9660FileSystem::TruncateDirectoryNameForLevel1(char* out, const char* name) {
  int n = 0;
  const char* p = name;
  for (; *p && *p != '.' && n < kLevel1Base; ++p) out[n++] = *p;
  // The dot is dropped and the text behind it fills what is left of the 8 characters:
  // "photos.backup" becomes "photosba". A second dot is copied like any other character.
  const char* dot = std::strchr(name, '.');
  if (dot)
    for (p = dot + 1; *p && n < kLevel1Base; ++p) out[n++] = *p;
  out[n] = 0;
}

// Once a '.' has been dropped the limit becomes 33: the character count
// that a level-2 name with its dot would have had.
void Cobr_ISO9660FileSystem::TruncateDirectoryNameForLevel2(char* out, const char* name) {
  int n = 0;
  int limit = kLevel2Directory;
  for (const char* p = name; *p && n < limit; ++p) {
    if (*p == '.') {
      limit = kLevel2DirectoryDotless;
      continue;
    }
    out[n++] = *p;
  }
  out[n] = 0;
}

void Cobr_ISO9660FileSystem::TruncateFileNameForLevel1(char* out, const char* name) {
  int n = 0;
  const char* p = name;
  for (; *p && *p != '.' && n < kLevel1Base; ++p) out[n++] = *p;
  // The extension starts at the first dot, not the last: "archive01.tar.gz" gives "archive0.tar".
  // A name without a dot gets none, and the result is at most 8 + 1 + 3 = 12 characters.
  const char* dot = std::strchr(name, '.');
  if (dot) {
    out[n++] = '.';
    int extension = 0;
    for (p = dot + 1; *p && extension < kLevel1Extension; ++p, ++extension) out[n++] = *p;
  }
  out[n] = 0;
}

void Cobr_ISO9660FileSystem::TruncateFileNameForLevel2(char* out, const char* name) {
  const char* dot = std::strchr(name, '.');
  int extension = 0;
  if (dot) {
    extension = static_cast<int>(std::strlen(dot));
    if (extension > kLevel2Extension) extension = kLevel2Extension;
  }
  // A short extension leaves more room for the base. "holiday_pictures_from_the_lake.jpeg" keeps
  // ".jpe" and 24 base characters, 28 in all; without a dot the base may use all 28.
  const int baseLimit = kLevel2File - extension;
  int n = 0;
  for (const char* p = name; *p && p != dot && n < baseLimit; ++p) out[n++] = *p;
  for (int i = 0; i < extension; ++i) out[n++] = dot[i];
  out[n] = 0;
}

char* Cobr_ISO9660FileSystem::TruncateName(char* out, int isDirectory, const char* name) const {
  if (!out) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::TruncateName(): EXITing with failure, p__PCHAR__TruncatedName ( "
        "%p ) failed, pointer %p\n",
        static_cast<void*>(out), static_cast<const void*>(name));
    return nullptr;
  }
  if (!name) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::TruncateName(): EXITing with failure, p__PCHAR__Name ( %p ) "
        "failed, pointer %p\n",
        static_cast<const void*>(name), static_cast<void*>(out));
    return nullptr;
  }
  // An empty name still needs an identifier. Several such nodes in one directory get the same one
  // here and are told apart when they are added to it.
  if (!*name) name = "______";
  if (isDirectory)
    (m_Level == 2 ? TruncateDirectoryNameForLevel2 : TruncateDirectoryNameForLevel1)(out, name);
  else
    (m_Level == 2 ? TruncateFileNameForLevel2 : TruncateFileNameForLevel1)(out, name);
  // Upper-casing has to come before the check, because lower-case letters are not d-characters.
  // The version has to come after it, because ';' is not one either.
  UpperCase(out);
  CheckDCharacters(out);
  if (!isDirectory) {
    const size_t n = std::strlen(out);
    out[n] = ';';
    out[n + 1] = static_cast<char>('0' + m_VolumeSequenceNumber);
    out[n + 2] = 0;
  }
  return out;
}

ObrNameLimits Cobr_ISO9660FileSystem::IdentifierLimits(int isDirectory) const {
  if (m_Level != 2) {
    // The second value covers the whole name: 8 for a directory, 8 + 1 + 3 = 12 for a file.
    const size_t stem = kLevel1Base;
    return {stem, isDirectory ? stem : stem + 1 + kLevel1Extension};
  }
  if (isDirectory) return {kLevel2DirectoryLimit, kLevel2DirectoryLimit};
  return {kLevel2File, kLevel2File};
}
