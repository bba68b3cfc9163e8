// SPDX-License-Identifier: GPL-2.0-or-later
// A content reader over a file of the host, named by a narrow or a wide
// path. The file is open only while its blocks are being read: the first
// request opens it, blocks read in order need no seek, and reading the last
// block closes it again, so an image of thousands of files holds open only
// those whose reading has begun and not yet ended.
#pragma once
#include "obr/image/Cobr_ContentReader.h"

class OBR_EXPORT Cobr_FileReader : public Cobr_ContentReader {
 public:
  explicit Cobr_FileReader(const char* path);
  explicit Cobr_FileReader(const char16_t* path);
  ~Cobr_FileReader() override;

  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;
  uint32_t GetSizeInUCHARs(uint32_t* high) override;
  uint32_t GetSizeInLBs() override;
  virtual int Close();
  virtual int Open();

 private:
  void LearnSize();
  void Describe(_OBR_FILESYSTEM_CURRENT_DATA_INFO* info) const;
  int SeekTo(uint32_t lba);
  int ReadBlock(void* data);

  union {
    char narrow[OBR_MAX_PATH];
    char16_t wide[OBR_MAX_PATH];
  } m_Name{};
  uint32_t m_SizeHigh = 0;
  uint32_t m_SizeLow = 0;
  uint32_t m_SizeInLBs = 0;
  uint32_t m_NextLBA = 0;
  _OBR_FILE_HANDLE m_File{};
  int m_IsWide = 0;
  int m_IsOpen = 0;
};
