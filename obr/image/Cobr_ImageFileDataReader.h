// SPDX-License-Identifier: GPL-2.0-or-later
// An image file taken as a disc with one data track that starts at block
// 0: block n is bytes n * 2048 to n * 2048 + 2047 of the file. The file is
// open only while its blocks are being read (the file reader's rule).
#pragma once
#include "obr/image/Cobr_BaseDataReader.h"
#include "obr/image/Cobr_FileReader.h"

class OBR_EXPORT Cobr_ImageFileDataReader : public Cobr_BaseDataReader {
 public:
  explicit Cobr_ImageFileDataReader(const char* path);

  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;
  uint32_t GetTrackSizeInLBs(uint32_t track) override;
  uint32_t GetTrackFirstLBA(uint32_t track) override;
  int IsDataTrack(uint32_t track) override;
  int GetTrackCount(uint32_t* count) override;

 protected:
  ~Cobr_ImageFileDataReader() override;

 private:
  Cobr_FileReader m_File;
};
