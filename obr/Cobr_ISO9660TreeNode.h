// SPDX-License-Identifier: GPL-2.0-or-later
// A directory or file of an ISO 9660 tree: an upper-case d-character
// identifier (files end in ;1) and the fields of its directory record.
#pragma once
#include "obr/Cobr_CommonTreeNode.h"

class Cobr_ISO9660FileSystem;

class OBR_EXPORT Cobr_ISO9660TreeNode : public Cobr_CommonTreeNode {
 public:
  // `identifier` is used as it stands: it is already the truncated name.
  Cobr_ISO9660TreeNode(Cobr_ISO9660FileSystem* owner, int isDirectory, int hidden,
                       Cobr_ContentReader* reader, const _OBR_ISO9660_DATE_TIME* date,
                       const char* identifier, uint32_t location, uint32_t size);

  int AddChildNode(Cobr_BaseTreeNode* child) override;
  int IsLessThen(Cobr_BaseTreeNode* other) override;
  int GetNodeName(char16_t* out) override;
  int SetNodeName(const char16_t* name) override;
  void GetDirectoryRecord(_OBR_ISO9660_DIRECTORY_ENTRY* out) override;
  uint32_t GetDirectoryRecordSize() override;

  // The identifier without its version (";1" of files); answers its length.
  int CopyIdentifier(char* dst) const;
  // Siblings may carry equal identifiers: the name is only made non-empty.
  int MakeISO9660NameUnique(Cobr_ISO9660TreeNode* child);
  static int CheckUniqueName(Cobr_ISO9660TreeNode* parent, const uint8_t* identifier,
                             uint8_t length);

 protected:
  Cobr_ISO9660FileSystem* IsoOwner() const;

  _OBR_ISO9660_DATE_TIME m_Date{};
  uint8_t m_FileFlags = 0;
  uint8_t m_FileUnitSize = 0;
  uint8_t m_InterleaveGapSize = 0;
  uint16_t m_VolumeSequenceNumber = 1;
};
