// SPDX-License-Identifier: GPL-2.0-or-later
// A file holding one tagged list: its byte form, zero padding, and a
// 512-byte footer marked "TWLN" with a checksum; the whole file is a
// multiple of 512 bytes.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/qbfrwb/src/twldatalist.h"

namespace QBF {

inline constexpr char kListFileMagic[4] = {'T', 'W', 'L', 'N'};

class TwlDataFile : public TwlBase {
 public:
  // The file service is taken for the files built on a data file; a data
  // file itself reads and writes only the open file it is handed.
  TwlDataFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* /*fileIo*/)
      : TwlBase(mm, log) {}
  ~TwlDataFile() override;

  // A fresh footer and an empty list.
  uint32_t Init();
  // Replaces footer and list by those read from `file`; on failure the old
  // ones stay.
  uint32_t Open(OMVL::IFile* file);
  uint32_t Save(OMVL::IFile* file);
  TwlDataList* GetDataList() { return m_list; }
  void TraceInfo() const;

 private:
  uint8_t* m_footer = nullptr;
  TwlDataList* m_list = nullptr;
};

}  // namespace QBF
