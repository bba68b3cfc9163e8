// SPDX-License-Identifier: GPL-2.0-or-later
// One directory record of an existing track made a node of an ISO 9660
// builder, and of a Joliet builder (both of its names). The record comes
// from an untrusted track: its identifier is read no further than the
// record's own field, whatever length it claims.
#include <algorithm>
#include <cstring>

#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/joliet/Cobr_JolietFileSystem.h"
#include "obr/os/obri_Trace.h"
#include "prim/byteorder.h"

namespace {

constexpr uint8_t kFlagHidden = 0x01;
constexpr uint8_t kFlagDirectory = 0x02;
// Room for the longest identifier a record can hold, and its terminator.
constexpr size_t kNameRoom = sizeof(_OBR_ISO9660_DIRECTORY_ENTRY::identifier) + 1;

size_t IdentifierLength(const _OBR_ISO9660_DIRECTORY_ENTRY* record) {
  return std::min<size_t>(record->identifierLength, sizeof(record->identifier));
}

// The first `units` big-endian units of the identifier in host order,
// ended at a zero unit.
void WideName(const _OBR_ISO9660_DIRECTORY_ENTRY* record, size_t units, char16_t* name) {
  size_t n = 0;
  for (; n < units; ++n) {
    const auto unit = static_cast<char16_t>(be::u16(record->identifier + 2 * n));
    if (unit == 0) break;
    name[n] = unit;
  }
  name[n] = 0;
}

void CutAtVersion(char* name) {
  char* semicolon = std::strchr(name, ';');
  if (semicolon) *semicolon = 0;
}

void CutAtVersion(char16_t* name) {
  for (; *name; ++name)
    if (*name == u';') {
      *name = 0;
      return;
    }
}

// A file read from the old track starts its new life without a place;
// one that keeps its data where it is keeps the record's place and size.
uint32_t LocationOf(const _OBR_ISO9660_DIRECTORY_ENTRY* record, const Cobr_ContentReader* reader) {
  return reader ? 0 : static_cast<uint32_t>(record->locationLE);
}

uint32_t SizeOf(const _OBR_ISO9660_DIRECTORY_ENTRY* record, const Cobr_ContentReader* reader) {
  return reader ? 0 : static_cast<uint32_t>(record->dataLengthLE);
}

}  // namespace

int Cobr_ISO9660FileSystem::ImportDirectoryEntry(_OBR_ISO9660_DIRECTORY_ENTRY* record,
                                                 int importJoliet, Cobr_ContentReader* reader,
                                                 Cobr_BaseTreeNode** out) {
  if (!record || !out) {
    delete reader;
    return OBR_STATUS_INVALID;
  }
  const size_t length = IdentifierLength(record);
  char name[kNameRoom] = {};
  if (importJoliet) {
    char16_t wide[kNameRoom] = {};
    WideName(record, length / 2, wide);
    CutAtVersion(wide);
    Cobr_BaseTreeNode::CopyDCharacters(name, wide);
  } else {
    std::memcpy(name, record->identifier, length);
  }
  CutAtVersion(name);
  Cobr_ISO9660TreeNode* node = nullptr;
  const int status = CreateISO9660TreeNode(
      (record->flags & kFlagDirectory) ? 1 : 0, (record->flags & kFlagHidden) ? 1 : 0, reader,
      &record->date, name, &node, LocationOf(record, reader), SizeOf(record, reader));
  if (status) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::ImportDirectoryEntry() : EXITing with failure, "
        "CreateISO9660TreeNode() failed, status =  %ld ( 0x%X ).\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  *out = node;
  return 0;
}

int Cobr_JolietFileSystem::ImportDirectoryEntry(_OBR_ISO9660_DIRECTORY_ENTRY* record,
                                                int importJoliet, Cobr_ContentReader* reader,
                                                Cobr_BaseTreeNode** out) {
  if (!record || !out) {
    delete reader;
    return OBR_STATUS_INVALID;
  }
  // The version of an 8-bit identifier (";1", or a longer one) is cut.
  size_t n = IdentifierLength(record);
  if (n >= 4 && record->identifier[n - 4] == ';') n -= 4;
  if (n >= 2 && record->identifier[n - 2] == ';') n -= 2;
  char shortName[kNameRoom] = {};
  char16_t name[kNameRoom] = {};
  if (importJoliet) {
    WideName(record, n / 2, name);
    size_t units = 0;
    while (name[units]) ++units;
    if (units >= 2 && name[units - 2] == u';') name[units - 2] = 0;
    Cobr_BaseTreeNode::CopyDCharacters(shortName, name);
  } else {
    std::memcpy(shortName, record->identifier, n);
    CheckDCharacters(shortName);
    for (size_t i = 0; shortName[i]; ++i) name[i] = static_cast<unsigned char>(shortName[i]);
  }
  Cobr_JolietTreeNode* node = nullptr;
  const int status = CreateJolietTreeNode(
      (record->flags & kFlagDirectory) ? 1 : 0, (record->flags & kFlagHidden) ? 1 : 0, reader,
      &record->date, shortName, name, &node, LocationOf(record, reader), SizeOf(record, reader));
  if (status) {
    obri_TraceLine(
        "Cobr_JolietFileSystem::ImportDirectoryEntry() : EXITing with failure, "
        "CreateISO9660TreeNode() failed, status =  %ld ( 0x%X ).\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  *out = node;
  return 0;
}
