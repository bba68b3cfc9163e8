// SPDX-License-Identifier: GPL-2.0-or-later
// The content of one file of an existing recording: a run of blocks of a
// data reader, read straight from the old image when the new one is read
// out. It holds one reference to its data reader for its whole life.
#pragma once
#include "obr/image/Cobr_BaseDataReader.h"
#include "obr/image/Cobr_ContentReader.h"

class OBR_EXPORT Cobr_ImageFileReader : public Cobr_ContentReader {
 public:
  Cobr_ImageFileReader(Cobr_BaseDataReader* source, uint32_t firstLBA, uint32_t size);
  ~Cobr_ImageFileReader() override;

  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;
  uint32_t GetSizeInUCHARs(uint32_t* high) override;
  uint32_t GetSizeInLBs() override;

 private:
  uint32_t m_SizeInLBs = 0;
  uint32_t m_Size = 0;
  Cobr_BaseDataReader* m_Source = nullptr;
  uint32_t m_FirstLBA = 0;
};
