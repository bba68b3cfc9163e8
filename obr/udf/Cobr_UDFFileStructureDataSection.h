// SPDX-License-Identifier: GPL-2.0-or-later
// The file structure inside a UDF partition: the file set descriptor, one
// file entry per node and each directory's area of file identifier
// descriptors, laid out depth first.
#pragma once
#include <cstdint>
#include <vector>

#include "obr/ObrImageRecords.h"
#include "obr/image/Cobr_BaseDataSection.h"

class Cobr_UDFFileSystem;
class Cobr_UDFTreeNode;

class OBR_EXPORT Cobr_UDFFileStructureDataSection : public Cobr_BaseDataSection {
 public:
  Cobr_UDFFileStructureDataSection(Cobr_UDFFileSystem* owner, Cobr_UDFTreeNode* root, int dvd);

  int Precalculate() override;
  int Prepare() override;
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;

  void FormatFileSetDescriptor(uint8_t* block, uint32_t tagLocation, const char* identifier,
                               const _UDF_TIMESTAMP* time);

 private:
  void PrecalculateTraverseTree(Cobr_UDFTreeNode* directory);
  void PrepareTraverseTree(Cobr_UDFTreeNode* directory, Cobr_UDFTreeNode* parent);
  uint8_t* Block(uint32_t block) { return m_Buffer.data() + size_t{block} * OBR_LB_SIZE; }
  Cobr_UDFFileSystem* Owner() const;

  uint32_t m_NumberOfFiles = 0;
  uint32_t m_NumberOfDirectories = 0;
  uint32_t m_CurrentBlock = 0;
  std::vector<uint8_t> m_Buffer;
  Cobr_UDFTreeNode* m_Root = nullptr;
  int m_DVD = 0;
};
