// SPDX-License-Identifier: GPL-2.0-or-later
// A run of zero blocks: the 16-block system area at the start of every
// ISO 9660 image.
#pragma once
#include "obr/image/Cobr_BaseDataSection.h"

class OBR_EXPORT Cobr_ZeroDataSection : public Cobr_BaseDataSection {
 public:
  Cobr_ZeroDataSection(Cobr_BaseFileSystem* owner, uint32_t sizeInLBs);
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;
};
