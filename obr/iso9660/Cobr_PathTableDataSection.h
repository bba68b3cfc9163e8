// SPDX-License-Identifier: GPL-2.0-or-later
// The L (little-endian) and M (big-endian) path tables of one tree: every
// directory level by level, each level sorted by its parents' numbers and
// then by identifier, each directory numbered in that order from 1 (the
// root).
#pragma once
#include <cstdint>
#include <vector>

#include "obr/image/Cobr_BaseDataSection.h"

class Cobr_CommonTreeNode;

class OBR_EXPORT Cobr_PathTableDataSection : public Cobr_BaseDataSection {
 public:
  Cobr_PathTableDataSection(Cobr_BaseFileSystem* owner, Cobr_CommonTreeNode* root);
  ~Cobr_PathTableDataSection() override;

  int Precalculate() override;
  int Prepare() override;
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;

  uint32_t GetPathTableSizeInUCHARs() const { return m_TableBytes; }
  uint32_t GetPathTableSizeInLBs() const { return m_TableLBs; }
  // 1 when x stands before y in the table.
  static int ComparePathTableNodes(Cobr_CommonTreeNode* x, Cobr_CommonTreeNode* y);

 private:
  int PrecalculateTraverseTree(Cobr_CommonTreeNode* directory, size_t depth);
  void SortPathTableLevelList(std::vector<Cobr_CommonTreeNode*>& level);
  void StoreToPathTable(Cobr_CommonTreeNode* node);
  void FreeTables();

  uint8_t* m_LData = nullptr;
  uint8_t* m_MData = nullptr;
  uint32_t m_TableLBs = 0;
  uint32_t m_TableBytes = 0;
  uint32_t m_Written = 0;
  uint16_t m_DirectoryCounter = 0;
  Cobr_CommonTreeNode* m_Root = nullptr;
  // The directories of each depth; the root alone on the first.
  std::vector<std::vector<Cobr_CommonTreeNode*>> m_Levels;
};
