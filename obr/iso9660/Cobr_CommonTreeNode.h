// SPDX-License-Identifier: GPL-2.0-or-later
// The node kind shared by the ISO 9660 and Joliet trees: an identifier
// (8-bit d-characters, or big-endian UCS-2 for Joliet), the place and
// length that its directory record carries, and its number in the path
// table.
#pragma once
#include <cstdint>

#include "obr/ObrImageRecords.h"
#include "obr/image/Cobr_BaseTreeNode.h"

class OBR_EXPORT Cobr_CommonTreeNode : public Cobr_BaseTreeNode {
 public:
  Cobr_CommonTreeNode(Cobr_BaseFileSystem* owner, int isDirectory, int hidden, const char* name,
                      Cobr_ContentReader* reader, uint32_t location);
  // The Joliet form: the 16-bit name as big-endian UCS-2, at most 107
  // characters, illegal characters made '_', files ending in ;1.
  Cobr_CommonTreeNode(Cobr_BaseFileSystem* owner, int isDirectory, int hidden,
                      const char16_t* name);

  uint32_t GetFileLocation() override;
  void SetFileLocation(uint32_t lba) override;
  uint32_t GetFileSizeInLBs() override;
  int IsLessThen(Cobr_BaseTreeNode* other) override;
  virtual void GetDirectoryRecord(_OBR_ISO9660_DIRECTORY_ENTRY* out);
  virtual uint32_t GetDirectoryRecordSize();
  virtual int GetNodeDirEntryOffset(uint32_t* lba, uint32_t* offset);
  // This directory's record as its own "." record (`self`) or as the ".."
  // record of its subdirectories: its record with the one-byte identifier
  // `identifier`, followed only by the System Use entries such records
  // carry (none here), never by the rest of its own identifier.
  virtual void GetDotRecord(_OBR_ISO9660_DIRECTORY_ENTRY* out, uint8_t identifier, bool self);
  virtual uint32_t GetDotRecordSize(bool self);

  Cobr_CommonTreeNode* GetParent() const { return static_cast<Cobr_CommonTreeNode*>(m_Parent); }
  Cobr_CommonTreeNode* GetKids() const { return static_cast<Cobr_CommonTreeNode*>(m_Kids); }
  Cobr_CommonTreeNode* GetNextSibling() const { return static_cast<Cobr_CommonTreeNode*>(m_Next); }
  const uint8_t* GetFileIdentifier() const { return m_Identifier; }
  uint8_t GetIdentifierLength() const { return m_IdentifierLength; }
  uint32_t GetDataLength() const { return m_DataLengthInUCHARs; }
  void PutDataLength(uint32_t bytes) {
    m_DataLengthInUCHARs = bytes;
    m_Size = (bytes + OBR_LB_SIZE - 1) / OBR_LB_SIZE;
  }
  uint16_t GetDirectoryNumber() const { return m_DirectoryNumber; }
  void PutDirectoryNumber(uint16_t number) { m_DirectoryNumber = number; }

  // Longest identifier the node keeps: the identifier field of a
  // directory record that carries nothing else.
  static constexpr uint32_t kMaxIdentifier = 222;
  // Longest Joliet name in bytes: 107 characters.
  static constexpr uint32_t kMaxJolietBytes = 214;
  // A record with a one-byte identifier and nothing behind it.
  static constexpr uint32_t kDotRecordBytes = 34;

 protected:
  // The Joliet identifier of `name`, cut to 107 characters (the owner is
  // told); `filter` replaces illegal characters; files get ";1".
  void StoreJolietName(const char16_t* name, bool filter);
  void StoreIdentifier(const uint8_t* bytes, uint32_t length);

 private:
  // What both constructors check before the name: false (the status kept,
  // the failure traced) when the node cannot be used.
  bool Usable(bool hasName);

 protected:
  uint32_t m_DataLengthInUCHARs = 0;
  uint32_t m_Size = 0;
  uint8_t m_IdentifierLength = 0;
  uint8_t m_Identifier[256] = {};
  uint16_t m_DirectoryNumber = 0;
  uint32_t m_FileLocation = 0;
};
