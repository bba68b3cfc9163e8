// SPDX-License-Identifier: GPL-2.0-or-later
// The UDF volume descriptors: the main and reserve volume descriptor
// sequences, the logical volume integrity sequence and the first anchor
// (image blocks 32 to 256), and the formatting every UDF structure shares:
// descriptor tags with checksum and CRC, d-strings, character set
// specifications and entity identifiers.
#pragma once
#include <cstdint>

#include "obr/image/Cobr_BaseDataSection.h"
#include "obr/udf/ObrUDFRecords.h"

class Cobr_UDFFileSystem;

inline constexpr uint32_t OBR_UDF_DESCRIPTOR_SIZE = sizeof(_UDF_TERMINATING_DESCRIPTOR);
inline constexpr uint32_t OBR_UDF_INTEGRITY_SIZE = sizeof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR);
inline constexpr uint32_t OBR_UDF_SEQUENCE_BLOCKS = 6;

class OBR_EXPORT Cobr_UDFDescriptorsDataSection : public Cobr_BaseDataSection {
 public:
  Cobr_UDFDescriptorsDataSection(Cobr_UDFFileSystem* owner, int dvd);

  int Prepare() override;
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;

  // Fills the 16-byte tag at the start of `descriptor` once the rest is
  // written: the CRC covers bytes 16 to length - 1.
  static void FormatTagDescriptor(Cobr_UDFFileSystem* fs, uint8_t* descriptor, uint32_t length,
                                  uint16_t identifier, uint32_t location);
  static uint16_t UDF_CRC(const uint8_t* data, uint32_t length);
  static uint32_t FormatDstring(uint8_t* field, uint32_t fieldLength, const char* text);
  static void FormatCharacterSetSpecification(_UDF_CHARSPEC* charspec);
  static void FormatEntityIdentifier(_UDF_ENTITY_ID* regid, uint8_t flags,
                                     const uint8_t* identifier, uint32_t identifierLength,
                                     const uint8_t* suffix, uint32_t suffixLength);
  static void FormatImplementationIdentifier(_UDF_ENTITY_ID* regid);
  static void FormatTerminatingDescriptor(Cobr_UDFFileSystem* fs, uint8_t* descriptor,
                                          uint32_t location);
  static void FormatAnchorVolumeDescriptorPointer(Cobr_UDFFileSystem* fs, uint8_t* descriptor,
                                                  uint32_t location);

 private:
  void FormatSequence(uint8_t* sequence, uint32_t firstLocation);
  void FormatPrimaryVolumeDescriptor(uint8_t* block, uint32_t location);
  void FormatImplementationUseVolumeDescriptor(uint8_t* block, uint32_t location);
  void FormatImplementationUseVolumeDescriptorImplementationUse(_UDF_LOGICAL_VOLUME_INFO* use);
  void FormatPartitionDescriptor(uint8_t* block, uint32_t location);
  void FormatLogicalVolumeDescriptor(uint8_t* block, uint32_t location);
  void FormatUnallocatedSpaceDescriptor(uint8_t* block, uint32_t location);
  void FormatLogicalVolumeIntegrityDescriptor(uint8_t* block, uint32_t location, uint64_t uniqueID);
  void FormatLogicalVolumeIntegrityDescriptorImplementationUse(
      _UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR* d);
  uint32_t PartitionLength() const;
  Cobr_UDFFileSystem* Owner() const;

  uint8_t m_Main[OBR_UDF_SEQUENCE_BLOCKS * OBR_LB_SIZE] = {};
  uint8_t m_Reserve[OBR_UDF_SEQUENCE_BLOCKS * OBR_LB_SIZE] = {};
  uint8_t m_Integrity[OBR_UDF_INTEGRITY_SIZE] = {};
  uint8_t m_IntegrityTerminator[OBR_UDF_DESCRIPTOR_SIZE] = {};
  uint8_t m_Anchor[OBR_UDF_DESCRIPTOR_SIZE] = {};
  const _UDF_TIMESTAMP* m_TimeStamp = nullptr;
  int m_DVD = 0;
};
