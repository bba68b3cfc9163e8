// SPDX-License-Identifier: GPL-2.0-or-later
// A node of a UDF tree: its name (8-bit upper-case d-characters or 16-bit
// units), unique ID, locations inside the partition, and the formatting of
// its file entry and of its file identifier descriptor.
#pragma once
#include <cstdint>

#include "obr/ObrImageRecords.h"
#include "obr/image/Cobr_BaseTreeNode.h"
#include "obr/udf/ObrUDFRecords.h"

class Cobr_UDFFileSystem;

inline constexpr uint32_t OBR_UDF_NAME_BYTES = 256;
inline constexpr uint32_t OBR_UDF_MAX_NAME8 = 254;
inline constexpr uint32_t OBR_UDF_MAX_NAME16 = 127;
inline constexpr uint32_t OBR_UDF_PARENT_ENTRY_SIZE = 40;

class OBR_EXPORT Cobr_UDFTreeNode : public Cobr_BaseTreeNode {
 public:
  Cobr_UDFTreeNode(Cobr_UDFFileSystem* owner, int isDirectory, int hidden,
                   Cobr_ContentReader* reader, const _UDF_TIMESTAMP* time, const char* name);
  Cobr_UDFTreeNode(Cobr_UDFFileSystem* owner, int isDirectory, int hidden,
                   Cobr_ContentReader* reader, const _UDF_TIMESTAMP* time, const char16_t* name);

  void KeepChildrenSorted() override;
  int AddChildNode(Cobr_BaseTreeNode* child) override;
  uint32_t GetFileLocation() override;
  void SetFileLocation(uint32_t lba) override;
  uint32_t GetFileSizeInLBs() override;
  int IsLessThen(Cobr_BaseTreeNode* other) override;
  int GetNodeName(char16_t* out) override;
  int SetNodeName(const char16_t* name) override;
  virtual void SetUniqueID(uint64_t id);

  // Gives `child` a name no other child of this directory carries: on a
  // clash three characters (an index 1 to 999) go before the first '.'.
  int MakeNodeNameUnique(Cobr_UDFTreeNode* child);
  // 1 when no child of this directory but `child` carries `name`.
  int CheckUniqueName(const char16_t* name, Cobr_UDFTreeNode* child);
  uint32_t GetFileIdentifierDescriptorSizeInBytes() const;
  uint16_t FormatFileIdentifierDescriptor(uint8_t* descriptor, uint32_t tagLocation, int parent);
  uint32_t FormatDstringOther(uint8_t* out) const;
  void FormatFileEntryDescriptor(uint8_t* descriptor);
  void FormatIcbTag(_UDF_ICB_TAG* icb) const;
  static uint16_t CheckSum(const uint8_t* data, uint32_t length);

  // Layout set by the file structure section's Precalculate; blocks are
  // relative to the partition's start.
  uint32_t GetFileEntryLocation() const { return m_FileEntryLocation; }
  void SetFileEntryLocation(uint32_t block) { m_FileEntryLocation = block; }
  uint32_t GetIdentifierLocation() const { return m_IdentifierLocation; }
  void SetIdentifierLocation(uint32_t block) { m_IdentifierLocation = block; }
  uint32_t GetDataLocation() const { return m_DataLocation; }
  void SetDataLocation(uint32_t block) { m_DataLocation = block; }
  void SetDirectoryArea(uint64_t bytes, uint32_t blocks, uint16_t children,
                        uint16_t subdirectories);
  uint64_t GetUniqueIDValue() const { return m_UniqueID; }
  bool IsWide() const { return m_Wide != 0; }
  // The 8-bit name as stored (empty for a 16-bit node).
  const char* GetNarrowName() const { return m_Wide ? "" : m_Name; }

 private:
  void StoreTimes(const _UDF_TIMESTAMP* time);
  void StoreSize();
  // What both constructors do before the name: false (the status kept,
  // the failure traced) when the node cannot be used.
  bool Begin(const _UDF_TIMESTAMP* time, bool hasName);
  uint32_t NameLength() const;
  bool NameEquals(const char16_t* name) const;
  uint32_t PartitionStart() const;
  Cobr_UDFFileSystem* UdfOwner() const;
  uint32_t FormatExtendedAttributes(uint8_t* descriptor);
  uint32_t FormatAllocationDescriptors(uint8_t* descriptor) const;

  uint32_t m_FileEntryLocation = 0;
  uint32_t m_IdentifierLocation = 0;
  uint32_t m_DataLocation = 0;
  uint64_t m_UniqueID = 0;
  // 8-bit characters, or 16-bit units in host order when m_Wide is set.
  alignas(char16_t) char m_Name[OBR_UDF_NAME_BYTES] = {};
  uint16_t m_NumberOfSubdirectories = 0;
  uint16_t m_NumberOfChildren = 0;
  uint64_t m_InformationLength = 0;
  uint32_t m_SizeInLBs = 0;
  _UDF_TIMESTAMP m_AccessTime{};
  _UDF_TIMESTAMP m_ModificationTime{};
  _UDF_TIMESTAMP m_AttributeTime{};
  int m_Wide = 0;
};
