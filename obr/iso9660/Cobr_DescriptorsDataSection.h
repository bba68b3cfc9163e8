// SPDX-License-Identifier: GPL-2.0-or-later
// The volume descriptor set behind the system area: the primary volume
// descriptor and the set terminator and, once boot entries have been
// added, the El Torito boot record and its boot catalogue.
#pragma once
#include <cstdint>

#include "obr/image/Cobr_BaseDataSection.h"

class Cobr_BaseTreeNode;
class Cobr_ISO9660FileSystem;

inline constexpr uint32_t OBR_MAX_BOOT_ENTRIES = 16;

class OBR_EXPORT Cobr_DescriptorsDataSection : public Cobr_BaseDataSection {
 public:
  explicit Cobr_DescriptorsDataSection(Cobr_ISO9660FileSystem* owner);

  int Precalculate() override;
  int Prepare() override;
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;
  virtual int AddBootImageFile(int bootable, int noEmulation, uint8_t mediaType,
                               uint16_t loadSegment, uint16_t sectorCount, Cobr_BaseTreeNode* node);
  virtual int AddBootSectionHeader(bool last, uint8_t platform, uint16_t entryCount);
  virtual void PrepareBootRecord();

  uint32_t GetBootEntryCount() const { return m_EntryCount; }

 protected:
  struct BootEntry {
    uint8_t kind;  // 0 boot image, 1 section header
    int bootable;  // image: bootable; header: last
    uint8_t platform;
    uint16_t headerEntryCount;
    int noEmulation;
    uint16_t sectorCount;
    uint8_t mediaType;
    uint16_t loadSegment;
    Cobr_BaseTreeNode* node;
  };

  void PreparePrimary();
  void PrepareTerminator();
  void WriteBootEntry(const BootEntry& entry, uint8_t* out) const;
  // The block the section's block `index` stands for, or null.
  const uint8_t* BlockAt(uint32_t index) const;

  uint32_t m_EntryCount = 0;
  BootEntry m_Entries[OBR_MAX_BOOT_ENTRIES] = {};
  uint8_t m_Primary[OBR_LB_SIZE] = {};
  uint8_t m_BootRecord[OBR_LB_SIZE] = {};
  uint8_t m_Terminator[OBR_LB_SIZE] = {};
  uint8_t m_Catalogue[OBR_LB_SIZE] = {};
};
