// SPDX-License-Identifier: GPL-2.0-or-later
// The QBF data file: tagged records one after the other, an end record of
// nine zero bytes and a 512-byte footer marked "FBQD". Layout templates are
// kept in such files; what a tag means belongs to the writer.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"

namespace QBF {

inline constexpr uint32_t kRecordHeadSize = 9;
inline constexpr uint32_t kFooterSize = 512;
inline constexpr uint32_t kTrailerSize = kRecordHeadSize + kFooterSize;
inline constexpr char kDataFileMagic[4] = {'F', 'B', 'Q', 'D'};

// One record as callers see it; `data` points into the reader's buffer.
struct QbfTagData {
  uint32_t tag;
  const void* data;
  uint32_t length;
};

class QbfDataFile {
 public:
  virtual void Destroy() = 0;
  // The current record is the end record.
  virtual bool IsEOF() = 0;
  virtual void GetData(QbfTagData* out) = 0;
  virtual uint32_t LoadNext() = 0;
  virtual uint32_t AddData(const QbfTagData* record) = 0;
  virtual uint32_t Finalize() = 0;

 protected:
  virtual ~QbfDataFile() = default;
};

// Opens an existing data file and loads its first record. The file stays
// the caller's: it is closed after the object is destroyed.
uint32_t OpenDataFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFile* file,
                      QbfDataFile** out);
// Empties the file and returns an object that appends records.
uint32_t CreateDataFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFile* file,
                        QbfDataFile** out);

// The checksum byte of heads and footers: the low 8 bits of the sum of the
// bytes, leaving out the byte at `skip` (pass `length` to leave none out).
uint8_t ByteSum(const void* data, uint32_t length, uint32_t skip);

}  // namespace QBF
