// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/Cobr_CommonTreeNode.h"

#include <cstring>

#include "obr/Cobr_BaseFileSystem.h"
#include "obr/obri_Trace.h"

// Holds what the nodes of an image tree have in common: a length-bounded identifier and the block
// where the node's content starts. The constructor checks the name and stores it through
// StoreIdentifier; GetNodeDirEntryOffset later hands that identifier to the owning file system to
// look up the entry. A refused construction shows only in m_InitStatus, so the creator has to
// check it before using the node. The comparison and directory-record methods are neutral
// defaults, which Cobr_ISO9660TreeNode overrides.
Cobr_CommonTreeNode::Cobr_CommonTreeNode(Cobr_BaseFileSystem* owner, int isDirectory, int hidden,
                                         const char* name, Cobr_ContentReader* reader,
                                         uint32_t location)
    : Cobr_BaseTreeNode(owner, isDirectory, hidden, reader, location), m_FileLocation(location) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_CommonTreeNode::Cobr_CommonTreeNode(): EXITing with failure, was not initialized "
        "properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  if (!name) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_CommonTreeNode::Cobr_CommonTreeNode(): EXITing with failure, name pointer is not "
        "valid, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  // An identifier longer than a directory record can hold is refused
  // rather than cut to its length modulo 256 or written past the record.
  const size_t length = std::strlen(name);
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

// Clears the whole array first, so that a shorter identifier leaves no bytes of a longer earlier
// one behind. An overlong identifier is cut silently here, whereas the constructor refuses it.
void Cobr_CommonTreeNode::StoreIdentifier(const uint8_t* bytes, uint32_t length) {
  std::memset(m_Identifier, 0, sizeof m_Identifier);
  if (length > kMaxIdentifier) length = kMaxIdentifier;
  std::memcpy(m_Identifier, bytes, length);
  m_IdentifierLength = static_cast<uint8_t>(length);
}

uint32_t Cobr_CommonTreeNode::GetFileLocation() { return m_FileLocation; }

void Cobr_CommonTreeNode::SetFileLocation(uint32_t lba) { m_FileLocation = lba; }

uint32_t Cobr_CommonTreeNode::GetFileSizeInLBs() { return m_Size; }

// Answers 1 whatever the other node is, so it defines no order; node types that have to be sorted
// must override it.
int Cobr_CommonTreeNode::IsLessThen(Cobr_BaseTreeNode*) { return 1; }

void Cobr_CommonTreeNode::GetDirectoryRecord(_OBR_ISO9660_DIRECTORY_ENTRY*) {}

uint32_t Cobr_CommonTreeNode::GetDirectoryRecordSize() { return 0; }

int Cobr_CommonTreeNode::GetNodeDirEntryOffset(uint32_t* lba, uint32_t* offset) {
  if (!m_Owner) return OBR_STATUS_INVALID;
  return m_Owner->GetNodeDirEntryOffset(reinterpret_cast<const char*>(m_Identifier),
                                        m_IdentifierLength, lba, offset);
}
