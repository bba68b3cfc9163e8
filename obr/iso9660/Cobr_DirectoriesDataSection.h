// SPDX-License-Identifier: GPL-2.0-or-later
// The directory extents of one tree, in pre-order: a directory's extent
// before those of its subdirectories. Every extent opens with its "." and
// ".." records (the nodes' dot records), then one record per child: in mode 0 in the order
// ECMA-119 gives identifiers (the nodes' IsLessThen), whatever order the
// children were added in; in mode 1 (DVD-Video) in child-list order, which
// its builder keeps. A record never ends on a block boundary (one that
// would moves to the next block).
#pragma once
#include <cstdint>
#include <vector>

#include "obr/image/Cobr_BaseDataSection.h"

class Cobr_CommonTreeNode;

class OBR_EXPORT Cobr_DirectoriesDataSection : public Cobr_BaseDataSection {
 public:
  // Mode 1 adds six zero bytes to every record.
  Cobr_DirectoriesDataSection(Cobr_BaseFileSystem* owner, Cobr_CommonTreeNode* root, int mode);
  ~Cobr_DirectoriesDataSection() override;

  int Precalculate() override;
  int Prepare() override;
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;

  void PrecalculateTraverseTree(Cobr_CommonTreeNode* directory);
  void PrepareDirectoryTree(Cobr_CommonTreeNode* directory);
  int GetNodeDirEntryOffset(const char* identifier, uint8_t length, uint32_t* lba,
                            uint32_t* offset);

 private:
  uint32_t ExtraBytes() const { return m_Mode == 1 ? 6u : 0u; }
  // Where a record of `size` bytes starts when the running count is `d`.
  static uint32_t PlaceRecord(uint32_t d, uint32_t size);
  void WriteDotRecord(Cobr_CommonTreeNode* node, uint8_t identifier, bool self);
  // The children of `directory` in the order of their records; false when
  // memory runs out.
  bool RecordOrder(Cobr_CommonTreeNode* directory, std::vector<Cobr_CommonTreeNode*>* kids) const;

  int m_Mode = 0;
  uint32_t m_RunningLBA = 0;
  uint8_t* m_Buffer = nullptr;
  uint32_t m_BufferSize = 0;
  uint32_t m_Position = 0;
  bool m_OutOfMemory = false;  // a walk could not order a directory's children
  Cobr_CommonTreeNode* m_Root = nullptr;
};
