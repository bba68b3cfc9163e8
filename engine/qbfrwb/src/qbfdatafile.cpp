// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbfdatafile.h"

#include <cstring>

#include "compat/omvl/services/omvl_base.h"
#include "engine/qbfrwb/src/qbfbase.h"
#include "prim/byteorder.h"

namespace QBF {

namespace {

constexpr uint32_t kFooterSumAt = 8;

// The file is a run of records, each a head (tag at 0, length at 4, byte sum at 8) followed by its
// data, then a record with tag 0 and a footer. One record at a time is held in memory. CheckFooter
// or StartEmpty has to succeed before the object is handed out, which Make sees to.
class QbfDataFileImpl final : public QbfDataFile, public OMVL::CMemBased {
 public:
  QbfDataFileImpl(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFile* file)
      : OMVL::CMemBased(mm), m_log(log), m_file(file) {}

  // Frees the object and its current record; the IFile is neither closed nor released here.
  void Destroy() override { delete this; }
  bool IsEOF() override { return m_current && le::u32(m_current) == 0; }
  void GetData(QbfTagData* out) override;
  uint32_t LoadNext() override;
  uint32_t AddData(const QbfTagData* record) override;
  uint32_t Finalize() override;

  uint32_t CheckFooter();
  uint32_t StartEmpty();

 private:
  ~QbfDataFileImpl() override { free(m_current); }
  uint32_t Fail(uint32_t code, int32_t line) { return QBF::Fail(m_log, code, kUnitDataFile, line); }
  // Takes ownership of `record` and frees the one before it, so a data pointer got from GetData
  // ends with the next successful LoadNext or AddData. The position moves only here, after the
  // read or write has succeeded; a failed call leaves record and position as they were.
  void MakeCurrent(uint8_t* record, uint32_t size) {
    free(m_current);
    m_current = record;
    m_position += size;
  }

  OMVL::CLog* m_log;
  OMVL::IFile* m_file;
  // Offset just past the current record, where the next one is read or written.
  uint64_t m_position = 0;
  // Offset of the footer, set by CheckFooter; it stays 0 in a created file, so LoadNext fails
  // there.
  uint64_t m_dataEnd = 0;
  uint8_t* m_current = nullptr;  // head and data of one record
};

// The data pointer is lent from the current record, not copied. Without a current record the
// caller gets tag 0, a null pointer and length 0.
void QbfDataFileImpl::GetData(QbfTagData* out) {
  if (!out) return;
  *out = QbfTagData{0, nullptr, 0};
  if (!m_current) return;
  out->tag = le::u32(m_current);
  out->length = le::u32(m_current + 4);
  out->data = m_current + kRecordHeadSize;
}

uint32_t QbfDataFileImpl::CheckFooter() {
  uint64_t size = 0;
  if (const uint32_t rc = m_file->GetSize(&size)) return Fail(rc, __LINE__);
  if (size < kFooterSize) return Fail(JRV_E_ARCHIVE_UNSUPPORTED, __LINE__);
  auto* footer = static_cast<uint8_t*>(malloc(kFooterSize));
  if (!footer) return Fail(JRV_E_NO_MEMORY, __LINE__);
  uint32_t rc = m_file->ReadBytes(size - kFooterSize, footer, kFooterSize);
  // The sum skips its own byte, so the value stored there does not affect the result it is
  // compared with.
  if (rc == 0 && (std::memcmp(footer, kDataFileMagic, 4) != 0 ||
                  ByteSum(footer, kFooterSize, kFooterSumAt) != footer[kFooterSumAt]))
    rc = JRV_E_INTERNAL;
  free(footer);
  if (rc) return Fail(rc, __LINE__);
  // Has to be set before LoadNext, which measures every record against it.
  m_dataEnd = size - kFooterSize;
  // A zero record stands current until the first one is read.
  m_current = static_cast<uint8_t*>(calloc(1, kRecordHeadSize));
  if (!m_current) return Fail(JRV_E_NO_MEMORY, __LINE__);
  return LoadNext();
}

uint32_t QbfDataFileImpl::LoadNext() {
  // The head is checked, and the record's end found inside the data area,
  // before its length decides an allocation.
  if (m_position + kRecordHeadSize > m_dataEnd) return Fail(JRV_E_INTERNAL, __LINE__);
  uint8_t head[kRecordHeadSize];
  if (const uint32_t rc = m_file->ReadBytes(m_position, head, kRecordHeadSize))
    return Fail(rc, __LINE__);
  // The sum covers bytes 0 to 7; skip index 8 lies outside that range, so nothing is left out.
  if (ByteSum(head, 8, 8) != head[8]) return Fail(JRV_E_INTERNAL, __LINE__);
  const uint32_t length = le::u32(head + 4);
  const uint64_t size = uint64_t{kRecordHeadSize} + length;
  // The head check above keeps this subtraction from wrapping. With the data end at 100 and the
  // position at 60, a record of more than 40 bytes is refused.
  if (size > m_dataEnd - m_position) return Fail(JRV_E_INTERNAL, __LINE__);
  auto* record = static_cast<uint8_t*>(malloc(size));
  if (!record) return Fail(JRV_E_NO_MEMORY, __LINE__);
  std::memcpy(record, head, kRecordHeadSize);
  if (length) {
    if (const uint32_t rc =
            m_file->ReadBytes(m_position + kRecordHeadSize, record + kRecordHeadSize, length)) {
      free(record);
      return Fail(rc, __LINE__);
    }
  }
  MakeCurrent(record, static_cast<uint32_t>(size));
  return 0;
}

// Whatever the file held is discarded; the position is already 0, so the first AddData writes at
// the start.
uint32_t QbfDataFileImpl::StartEmpty() {
  if (const uint32_t rc = m_file->SetSize(0)) return Fail(rc, __LINE__);
  return 0;
}

uint32_t QbfDataFileImpl::AddData(const QbfTagData* record) {
  // A length without data to copy is refused rather than written as
  // whatever the buffer held.
  if (!record || (record->length && !record->data)) return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
  // Keeps head plus data from wrapping the 32-bit size that the allocation and the copy rely on.
  if (record->length > UINT32_MAX - kRecordHeadSize) return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
  const uint32_t size = kRecordHeadSize + record->length;
  auto* buffer = static_cast<uint8_t*>(calloc(1, size));
  if (!buffer) return Fail(JRV_E_NO_MEMORY, __LINE__);
  le::put<uint32_t>(buffer, record->tag);
  le::put<uint32_t>(buffer + 4, record->length);
  buffer[8] = ByteSum(buffer, 8, 8);
  if (record->length) std::memcpy(buffer + kRecordHeadSize, record->data, record->length);
  // Sizing the file to the record's end also cuts off anything that lay beyond it, such as an
  // earlier trailer.
  uint32_t rc = m_file->SetSize(m_position + size);
  if (rc == 0) rc = m_file->WriteBytes(m_position, buffer, size);
  if (rc) {
    free(buffer);
    return Fail(rc, __LINE__);
  }
  MakeCurrent(buffer, size);
  return 0;
}

// Writes the closing zero record and the footer in one piece. The zeroed head needs no further
// filling: tag 0 is what IsEOF looks for, and the sum of eight zero bytes is 0. The position does
// not move, so a later AddData would overwrite the trailer.
uint32_t QbfDataFileImpl::Finalize() {
  auto* trailer = static_cast<uint8_t*>(calloc(1, kTrailerSize));
  if (!trailer) return Fail(JRV_E_NO_MEMORY, __LINE__);
  uint8_t* footer = trailer + kRecordHeadSize;
  std::memcpy(footer, kDataFileMagic, 4);
  le::put<uint32_t>(footer + 4, 1);
  // Comes last because the sum covers the magic and the number stored above.
  footer[kFooterSumAt] = ByteSum(footer, kFooterSize, kFooterSumAt);
  uint32_t rc = m_file->SetSize(m_position + kTrailerSize);
  if (rc == 0) rc = m_file->WriteBytes(m_position, trailer, kTrailerSize);
  free(trailer);
  return rc ? Fail(rc, __LINE__) : 0;
}

using Start = uint32_t (QbfDataFileImpl::*)();

// Shared by opening and creating, which differ only in `start`. `*out` is null until `start` has
// succeeded; on failure the object is destroyed and the code passed on.
uint32_t Make(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFile* file, QbfDataFile** out,
              Start start) {
  if (out) *out = nullptr;
  if (!mm || !file || !out) return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitDataFile, __LINE__);
  auto* object = new (mm) QbfDataFileImpl(mm, log, file);
  if (!object) return Fail(log, JRV_E_NO_MEMORY, kUnitDataFile, __LINE__);
  if (const uint32_t rc = (object->*start)()) {
    object->Destroy();
    return rc;
  }
  *out = object;
  return 0;
}

}  // namespace

// Sum of the bytes modulo 256, leaving out the one at index `skip`: 200 and 100 add up to 300 and
// give 44. A `skip` at or past `length` leaves nothing out.
uint8_t ByteSum(const void* data, uint32_t length, uint32_t skip) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i)
    if (i != skip) sum += bytes[i];
  return static_cast<uint8_t>(sum);
}

uint32_t OpenDataFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFile* file,
                      QbfDataFile** out) {
  return Make(mm, log, file, out, &QbfDataFileImpl::CheckFooter);
}

uint32_t CreateDataFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFile* file,
                        QbfDataFile** out) {
  return Make(mm, log, file, out, &QbfDataFileImpl::StartEmpty);
}

}  // namespace QBF
