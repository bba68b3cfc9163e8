// SPDX-License-Identifier: GPL-2.0-or-later
// A directory or file of an ISO 9660 tree: an upper-case d-character
// identifier (files end in ;1) and the fields of its directory record.
#pragma once
#include "obr/iso9660/Cobr_CommonTreeNode.h"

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
  // Gives `child` an identifier that no other child of this directory
  // carries, compared without version: an empty one becomes "_", a
  // clashing one takes an index (ObrNameIndex.h) within the lengths of
  // the image's level. OBR_STATUS_INVALID when no index is free.
  int MakeISO9660NameUnique(Cobr_ISO9660TreeNode* child);
  // 1 when no child of this directory but `child` carries `identifier`
  // (`length` characters, without version).
  int CheckUniqueName(const char* identifier, size_t length, const Cobr_ISO9660TreeNode* child);

 protected:
  Cobr_ISO9660FileSystem* IsoOwner() const;

  _OBR_ISO9660_DATE_TIME m_Date{};
  uint8_t m_FileFlags = 0;
  uint8_t m_FileUnitSize = 0;
  uint8_t m_InterleaveGapSize = 0;
  uint16_t m_VolumeSequenceNumber = 1;
};
