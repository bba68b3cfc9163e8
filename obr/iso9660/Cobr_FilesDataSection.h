// SPDX-License-Identifier: GPL-2.0-or-later
// The data of every file of a tree, back to back in child-list order (a
// subdirectory's files where the subdirectory stands among its siblings),
// read from the files' content readers when a block is asked for.
#pragma once
#include <cstdint>
#include <vector>

#include "obr/image/Cobr_BaseDataSection.h"

class Cobr_BaseTreeNode;

class OBR_EXPORT Cobr_FilesDataSection : public Cobr_BaseDataSection {
 public:
  Cobr_FilesDataSection(Cobr_BaseFileSystem* owner, Cobr_BaseTreeNode* root);

  int Precalculate() override;
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;

 private:
  int PrecalculateTraverseTree(Cobr_BaseTreeNode* directory);
  bool FileCovers(size_t index, uint32_t lba) const;
  int ReadFile(size_t index, uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info);

  // The last file read, remembered so that reading in order tests one
  // file per block; the list's size when none.
  size_t m_LastRead = 0;
  uint32_t m_RunningLBA = 0;
  std::vector<Cobr_BaseTreeNode*> m_Files;
  Cobr_BaseTreeNode* m_Root = nullptr;
};
