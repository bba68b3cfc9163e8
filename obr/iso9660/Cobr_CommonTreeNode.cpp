// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/iso9660/Cobr_CommonTreeNode.h"

#include <cstring>

#include "obr/image/Cobr_BaseFileSystem.h"
#include "obr/os/obri_Trace.h"

// Builds the identifier and keeps the file location that an ISO 9660 or Joliet directory record
// needs. Both constructors pass through Usable first, then store the name through StoreIdentifier,
// the Joliet one after converting it in StoreJolietName; a failure stays in m_InitStatus, since a
// constructor cannot return it. GetDirectoryRecord and its size are empty defaults here, and
// GetDotRecord calls the former virtually, so derived kinds supply the actual record.
bool Cobr_CommonTreeNode::Usable(bool hasName) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_CommonTreeNode::Cobr_CommonTreeNode(): EXITing with failure, was not initialized "
        "properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return false;
  }
  if (!hasName) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_CommonTreeNode::Cobr_CommonTreeNode(): EXITing with failure, name pointer is not "
        "valid, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return false;
  }
  return true;
}

Cobr_CommonTreeNode::Cobr_CommonTreeNode(Cobr_BaseFileSystem* owner, int isDirectory, int hidden,
                                         const char* name, Cobr_ContentReader* reader,
                                         uint32_t location)
    : Cobr_BaseTreeNode(owner, isDirectory, hidden, reader, location), m_FileLocation(location) {
  if (!Usable(name != nullptr)) return;
  // An identifier longer than a directory record can hold is refused
  // rather than cut to its length modulo 256 or written past the record.
  const size_t length = std::strlen(name);
  // The 33 fixed bytes of a record and 222 more make 255, the most its one-byte length can state.
  if (length > kMaxIdentifier) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_CommonTreeNode::Cobr_CommonTreeNode(): EXITing with failure, identifier of %ld "
        "bytes does not fit a directory record, status %ld ( 0x%X )\n",
        static_cast<long>(length), OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  StoreIdentifier(reinterpret_cast<const uint8_t*>(name), static_cast<uint32_t>(length));
}

Cobr_CommonTreeNode::Cobr_CommonTreeNode(Cobr_BaseFileSystem* owner, int isDirectory, int hidden,
                                         const char16_t* name)
    : Cobr_BaseTreeNode(owner, isDirectory, hidden) {
  if (!Usable(name != nullptr)) return;
  StoreJolietName(name, true);
}

void Cobr_CommonTreeNode::StoreJolietName(const char16_t* name, bool filter) {
  uint32_t units = 0;
  while (name[units]) ++units;
  uint32_t n = 2 * units;
  if (n > kMaxJolietBytes) {
    // A name of 120 units is 240 bytes and is cut to 214, which is 107 units; the owner is given
    // the uncut name.
    n = kMaxJolietBytes;
    if (m_Owner) m_Owner->GenerateCriticalException(OBR_CRITICAL_IDENTIFIER_CUT, name);
  }
  char16_t big[kMaxJolietBytes / 2 + 3] = {};
  uint32_t count = n / 2;
  // An empty name becomes six underscores, so the stored identifier is never empty.
  if (count == 0) {
    for (int i = 0; i < 6; ++i) big[i] = static_cast<char16_t>(u'_' << 8);
    count = 6;
  } else {
    for (uint32_t i = 0; i < count; ++i)
      big[i] = static_cast<char16_t>((name[i] >> 8) | (name[i] << 8));
  }
  // The filter runs before ";1" is added, because ';' is itself an illegal character in a Joliet
  // name.
  if (filter) Cobr_BaseFileSystem::CheckReversedCCharacters(big);
  if (!m_IsDirectory) {
    big[count++] = static_cast<char16_t>(u';' << 8);
    big[count++] = static_cast<char16_t>(u'1' << 8);
  }
  uint8_t bytes[kMaxJolietBytes + 4] = {};
  // Each unit was swapped above, so its low byte goes first: 'A' (0x0041) is held as 0x4100 and
  // written as 00 41, whatever the host's byte order.
  for (uint32_t i = 0; i < count; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(big[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(big[i] >> 8);
  }
  StoreIdentifier(bytes, 2 * count);
}

void Cobr_CommonTreeNode::StoreIdentifier(const uint8_t* bytes, uint32_t length) {
  // The whole field is cleared first, so a shorter identifier leaves no bytes of an earlier one
  // behind it.
  std::memset(m_Identifier, 0, sizeof m_Identifier);
  if (length > kMaxIdentifier) length = kMaxIdentifier;
  std::memcpy(m_Identifier, bytes, length);
  m_IdentifierLength = static_cast<uint8_t>(length);
}

uint32_t Cobr_CommonTreeNode::GetFileLocation() { return m_FileLocation; }

void Cobr_CommonTreeNode::SetFileLocation(uint32_t lba) { m_FileLocation = lba; }

uint32_t Cobr_CommonTreeNode::GetFileSizeInLBs() { return m_Size; }

// Answers 1 for any node; an order by name has to come from an override.
int Cobr_CommonTreeNode::IsLessThen(Cobr_BaseTreeNode*) { return 1; }

void Cobr_CommonTreeNode::GetDirectoryRecord(_OBR_ISO9660_DIRECTORY_ENTRY*) {}

uint32_t Cobr_CommonTreeNode::GetDirectoryRecordSize() { return 0; }

void Cobr_CommonTreeNode::GetDotRecord(_OBR_ISO9660_DIRECTORY_ENTRY* out, uint8_t identifier,
                                       bool self) {
  // The full record comes first, since its own identifier and length would overwrite the one-byte
  // identifier and short length set below.
  GetDirectoryRecord(out);
  out->identifierLength = 1;
  out->identifier[0] = identifier;
  out->length = static_cast<uint8_t>(GetDotRecordSize(self));
}

uint32_t Cobr_CommonTreeNode::GetDotRecordSize(bool /*self*/) { return kDotRecordBytes; }

int Cobr_CommonTreeNode::GetNodeDirEntryOffset(uint32_t* lba, uint32_t* offset) {
  if (!m_Owner) return OBR_STATUS_INVALID;
  return m_Owner->GetNodeDirEntryOffset(reinterpret_cast<const char*>(m_Identifier),
                                        m_IdentifierLength, lba, offset);
}
