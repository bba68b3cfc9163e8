// SPDX-License-Identifier: GPL-2.0-or-later
// The UDF image builder: ECMA-167 volume and file structures as OSTA UDF
// 1.02, 1.50 and 2.01 profile them, in 2048-byte blocks, with one
// partition that holds the file structure and the file data.
#pragma once
#include <cstdint>

#include "obr/image/Cobr_BaseFileSystem.h"

class Cobr_UDFTreeNode;
class Cobr_UDFFileStructureDataSection;

inline constexpr uint32_t OBR_UDF_IMAGE_ID_LENGTH = 32;

class OBR_EXPORT Cobr_UDFFileSystem : public Cobr_BaseFileSystem {
 public:
  Cobr_UDFFileSystem(_OBR_UDF_VERSION version, const char* imageIdentifier,
                     const _UDF_TIMESTAMP* timeStamp, OBR_CRITICAL_CALLBACK callback, int create);

  void InitDataSections() override;
  int ImportDirectoryEntry(_OBR_ISO9660_DIRECTORY_ENTRY* record, int importJoliet,
                           Cobr_ContentReader* reader, Cobr_BaseTreeNode** out) override;
  int Precalculate() override;
  const char* GetVolumeIdentifier() override;
  void PutVolumeIdentifier(const char* identifier) override;
  int CheckIdentifier(char16_t* name, int isDirectory) override;

  virtual int CreateUDFTreeNode(int isDirectory, int hidden, Cobr_ContentReader* reader,
                                const _UDF_TIMESTAMP* time, const char* name,
                                Cobr_UDFTreeNode** out);
  virtual int CreateUDFTreeNode(int isDirectory, int hidden, Cobr_ContentReader* reader,
                                const _UDF_TIMESTAMP* time, const char16_t* name,
                                Cobr_UDFTreeNode** out);
  virtual Cobr_UDFTreeNode* GetUDFRootNode();
  virtual int IsDVD();

  const _UDF_TIMESTAMP* GetTimeStamp() const { return &m_TimeStamp; }
  const char* GetImageId() const { return m_ImageIdentifier; }
  _OBR_UDF_VERSION GetVersion() const { return m_Version; }
  uint32_t GetNumberOfFiles() const { return m_NumberOfFiles; }
  uint32_t GetNumberOfDirectories() const { return m_NumberOfDirectories; }
  void SetNumberOfFiles(uint32_t count) { m_NumberOfFiles = count; }
  void SetNumberOfDirectories(uint32_t count) { m_NumberOfDirectories = count; }
  uint64_t GetUniqueID() { return m_UniqueID++; }
  uint32_t GetPartitionStartingLocation() const;

  // Values that depend on the UDF revision; a version other than the
  // three known answers the 2.01 values.
  const char* GetNSRDescriptorStdID() const;
  const char* GetEntityIdentifierIdentifierNSR() const;
  uint16_t GetTagDescriptorVersion() const;
  const uint8_t* GetEntityIdentifierIdentifierSuffixOSTA_UDFCompliant() const;
  const uint8_t* GetEntityIdentifierIdentifierSuffixUDFLogicalVolumeInfo() const;
  const uint8_t* GetEntityIdentifierIdentifierSuffixUDFFreeEASpace() const;
  const uint8_t* GetEntityIdentifierIdentifierSuffixDVD_CGMSInfo() const;
  uint16_t GetMinimumReadRevision() const;
  uint16_t GetMinimumWriteRevision() const { return GetMinimumReadRevision(); }
  uint16_t GetMaximumWriteRevision() const { return GetMinimumReadRevision(); }

 protected:
  char m_ImageIdentifier[OBR_UDF_IMAGE_ID_LENGTH + 1] = {};
  _UDF_TIMESTAMP m_TimeStamp{};
  _OBR_UDF_VERSION m_Version = OBR_UDF_102;
  uint32_t m_NumberOfFiles = 0xBABABABA;
  uint32_t m_NumberOfDirectories = 0xDADADADA;
  uint64_t m_UniqueID = 0;
  Cobr_UDFFileStructureDataSection* m_PartitionSection = nullptr;
};

// The 7-byte ISO 9660 date of a UDF time stamp, offset from GMT 18 (4:30)
// whatever the time zone; one shared record that each call overwrites.
OBR_EXPORT _OBR_ISO9660_DATE_TIME* OBR_ConvertTime(const _UDF_TIMESTAMP* time);
