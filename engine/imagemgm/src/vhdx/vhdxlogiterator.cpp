// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxlogiterator.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM::VHDX {

namespace {
// Reads, checks and writes single log entries in their stored form, keeping one whole entry in
// m_cache. SetPos reads the header at a position, then the full entry, and validates it; Increment
// steps on from there; GetCachedLogEntry unpacks the cached bytes into a LogEntryInternal.
// WriteLogEntry goes the other way, building the stored form in the same cache before writing it.
// Init must come before positioning or writing. Moving, writing or emptying the cache releases the
// old buffer, so a header pointer obtained earlier is no longer valid.
#define VIM_SOURCE "vhdxlog"
constexpr uint64_t kHeaderSize = sizeof(LogEntryHeader);
constexpr uint64_t kDescriptorSize = sizeof(LogDescriptor);
// A data sector is stored without its first 8 and last 4 bytes, which go into the descriptor; the
// freed places carry the signature and sequence number.
constexpr uint32_t kSectorDataOffset = 8;
constexpr uint32_t kSectorTrailOffset = kLogSectorSize - 4;

constexpr uint32_t LODWORD(uint64_t v) { return static_cast<uint32_t>(v); }
constexpr uint32_t HIDWORD(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
constexpr uint64_t MERGE_UINT64(uint32_t high, uint32_t low) {
  return (uint64_t{high} << 32) | low;
}

// Where the data sectors start: after the header and descriptors, taken up
// to a whole sector.
constexpr uint64_t DataSectorsStart(uint64_t descriptorCount) {
  // Rounds up to a sector: 126 descriptors take 64 + 32 * 126 = 4096 bytes, so data starts at
  // 4096, while 127 push it to 8192.
  return (kHeaderSize + kDescriptorSize * descriptorCount + kLogSectorSize - 1) / kLogSectorSize *
         kLogSectorSize;
}

bool IsMultipleOf(uint64_t value, uint64_t unit) { return value % unit == 0; }
}  // namespace

uint32_t ReadStructute(ImFile* file, uint64_t fileOffset, LogEntryHeader& header) {
  if (!file) return VIM_E_BAD_ARGUMENT;
  return file->ReadBytes(fileOffset, &header, sizeof header);
}

LogEntryIterator::LogEntryIterator(OMVL::CMemoryManager* mm, OMVL::CLog* log) : ImBase(mm, log) {}

LogEntryIterator::~LogEntryIterator() { EmptyCache(); }

void LogEntryIterator::EmptyCache() { ReleaseAndZero(m_cache, m_mm); }

// Stores the region without touching the current position or the cache. Whole, nonzero MiB lengths
// guarantee that SetPos can subtract a header's size without wrapping.
uint32_t LogEntryIterator::Init(ImFile* file, uint64_t logOffset, uint64_t logLength) {
  if (!file || !IsMultipleOf(logOffset, kMiB) || !IsMultipleOf(logLength, kMiB) || logLength == 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  m_logOffset = logOffset;
  m_logLength = logLength;
  return 0;
}

// Splits a read that crosses the region's end. In a 1 MiB log, 8192 bytes from offset 1044480 come
// as 4096 from there and 4096 from the region's start.
uint32_t LogEntryIterator::ReadCircular(uint64_t pos, uint8_t* out, uint64_t length) {
  for (uint64_t done = 0; done < length;) {
    const uint64_t at = (pos + done) % m_logLength;
    const auto n = static_cast<uint32_t>(std::min(length - done, m_logLength - at));
    if (const uint32_t rc = m_file->ReadBytes(m_logOffset + at, out + done, n))
      return VIM_FAIL(m_log, rc);
    done += n;
  }
  return 0;
}

// Tells two outcomes apart: valid is false with a return of 0 when no sound entry lies here, and
// the return is nonzero when the position, a read or an allocation fails.
uint32_t LogEntryIterator::SetPos(Position pos, bool& valid) {
  if (!m_file || m_logLength == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!IsMultipleOf(pos.value, kLogSectorSize) || pos.value > m_logLength - kHeaderSize)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The position is kept even where no valid entry is found, so that Increment can go on from it.
  m_pos = pos;
  EmptyCache();
  valid = true;
  LogEntryHeader header{};
  if (const uint32_t rc = ReadStructute(m_file, m_logOffset + pos.value, header))
    return VIM_FAIL(m_log, rc);
  // Nothing beyond the header is read where no entry of a sane length
  // starts; an entry may go on at the region's start, but never round it.
  const uint32_t length = header.EntryLength;
  // The length comes from the file, so it is bounded by the region before it sizes an allocation.
  if (header.Signature != kLogEntrySignature || length < kHeaderSize || length > m_logLength) {
    valid = false;
    return 0;
  }
  if (const uint32_t rc = Allocate(m_cache, length, m_mm)) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = ReadCircular(pos.value, m_cache.data, length)) {
    EmptyCache();
    return rc;
  }
  // The cache stays filled even if this is false, but GetCachedHeader then returns null.
  valid = IsCurrentEntryValid();
  return 0;
}

uint32_t LogEntryIterator::Increment(bool& wasValid, bool& isValid) {
  // Judged before SetPos replaces the cache, because the step depends on the entry being left.
  wasValid = IsCurrentEntryValid();
  // A valid entry is stepped over whole; otherwise the search moves on by one sector.
  const uint64_t step = wasValid ? uint64_t{GetCachedHeader()->EntryLength} : kLogSectorSize;
  uint64_t next = m_pos.value + step;
  // Wraps at the region's end. In a 1 MiB log an 8192-byte entry at 1044480 gives 1052672, which
  // becomes 4096, just past the part that continued at the start.
  if (next + kHeaderSize > m_logLength) next = next >= m_logLength ? next - m_logLength : 0;
  if (const uint32_t rc = SetPos(Position(next), isValid)) return VIM_FAIL(m_log, rc);
  return 0;
}

// Validates the whole cached entry on each call, CRC included, so its cost grows with the entry's
// length. GetCachedHeader goes through here too.
bool LogEntryIterator::IsCurrentEntryValid() const {
  return IsAllocated(m_cache) && ValidateNativeLogEntry(m_cache.data, m_cache.length);
}

const LogEntryHeader* LogEntryIterator::GetCachedHeader() const {
  return IsCurrentEntryValid() ? reinterpret_cast<const LogEntryHeader*>(m_cache.data) : nullptr;
}

LogEntryHeader* LogEntryIterator::LookupHeaderOnNativeLogEntry(void* p, uint64_t len) {
  return p && len >= kHeaderSize ? static_cast<LogEntryHeader*>(p) : nullptr;
}

LogDescriptor* LogEntryIterator::LookupDescriptorOnNativeLogEntry(void* p, uint64_t len,
                                                                  uint32_t index) {
  // The product is formed in 64 bits, so a huge index from a damaged header fails the length test
  // below instead of wrapping.
  const uint64_t at = kHeaderSize + kDescriptorSize * index;
  if (!p || len < at + kDescriptorSize) return nullptr;
  return reinterpret_cast<LogDescriptor*>(static_cast<uint8_t*>(p) + at);
}

// dataIndex counts data descriptors alone. For a zero, a data and another data descriptor, the
// last has dataIndex 1, and its sector is at 4096 + 4096 = 8192.
LogDataSector* LogEntryIterator::LookupDataSectorOnNativeLogEntry(void* p, uint64_t len,
                                                                  uint32_t descriptorCount,
                                                                  uint32_t dataIndex) {
  const uint64_t at = DataSectorsStart(descriptorCount) + uint64_t{kLogSectorSize} * dataIndex;
  if (!p || len < at + kLogSectorSize) return nullptr;
  return reinterpret_cast<LogDataSector*>(static_cast<uint8_t*>(p) + at);
}

// For 3 descriptors, 2 of them data: 32 * 3 + 4159 = 4255, shifted down gives 1 sector, plus 2
// makes 3, or 12288 bytes. The arithmetic is 32-bit, so callers bound the counts first.
uint32_t LogEntryIterator::CalculateNativeEntryLength(uint32_t descriptorCount,
                                                      uint32_t dataDescriptorCount) {
  return (((32 * descriptorCount + 4159) >> 12) + dataDescriptorCount) << 12;
}

bool LogEntryIterator::ValidateNativeLogEntry(const void* p, uint64_t len) {
  // The const is dropped so that the lookup helpers can be shared; nothing is written through this
  // pointer.
  auto* bytes = static_cast<uint8_t*>(const_cast<void*>(p));
  const LogEntryHeader* header = LookupHeaderOnNativeLogEntry(bytes, len);
  if (!header) return false;
  if (header->Signature != kLogEntrySignature || header->EntryLength != len ||
      !IsMultipleOf(header->EntryLength, kLogSectorSize) ||
      !IsMultipleOf(header->Tail, kLogSectorSize))
    return false;
  // Masks the checksum field as zero, which matches how FillNative computes it.
  if (header->Checksum != CalulateCrc32cCheckSumm(bytes, len, &header->Checksum, 4, 0))
    return false;
  const uint64_t sequence = header->SequenceNumber;
  const uint32_t count = header->DescriptorCount;
  uint32_t dataIndex = 0;
  // The count is not bounded beforehand: a lookup past the entry returns null and ends the check.
  for (uint32_t i = 0; i < count; ++i) {
    const LogDescriptor* d = LookupDescriptorOnNativeLogEntry(bytes, len, i);
    // Every descriptor carries its entry's sequence number, as writers of
    // the format write it and other readers ask.
    if (!d || !IsMultipleOf(d->FileOffset, kLogSectorSize) || d->SequenceNumber != sequence)
      return false;
    if (d->Signature == kZeroDescSignature) {
      // In a zero descriptor LeadingBytes holds the length to zero.
      if (!IsMultipleOf(d->LeadingBytes, kLogSectorSize)) return false;
    } else if (d->Signature == kDataDescSignature) {
      const LogDataSector* s = LookupDataSectorOnNativeLogEntry(bytes, len, count, dataIndex++);
      // The sector's sequence number is split between two fields, and both halves must agree with
      // the header, so a sector left from another entry is rejected.
      if (!s || s->Signature != kDataSectorSignature ||
          MERGE_UINT64(s->SequenceHigh, s->SequenceLow) != sequence)
        return false;
    } else {
      return false;
    }
  }
  return true;
}

// Packs one record into its descriptor and, for data, its sector. The checksum is left to
// FillNative.
bool LogEntryIterator::ConvertDescInfoInternalToNativeForm(const DescriptorInfoInternal* info,
                                                           uint64_t sequenceNumber,
                                                           LogDescriptor* desc,
                                                           LogDataSector* sector) {
  if (!info || !desc) return false;
  desc->FileOffset = info->fileOffset;
  desc->SequenceNumber = sequenceNumber;
  if (info->type == LogDescriptorType::Data) {
    if (!sector || !info->data) return false;
    desc->Signature = kDataDescSignature;
    sector->Signature = kDataSectorSignature;
    // The first 8 bytes and the last 4 move into the descriptor; the bytes between them go to the
    // sector's Data.
    desc->LeadingBytes = le::u64(info->data);
    std::memcpy(sector->Data, info->data + kSectorDataOffset, sizeof sector->Data);
    desc->TrailingBytes = le::u32(info->data + kSectorTrailOffset);
    sector->SequenceHigh = HIDWORD(sequenceNumber);
    sector->SequenceLow = LODWORD(sequenceNumber);
    return true;
  }
  if (info->type == LogDescriptorType::Zero) {
    desc->Signature = kZeroDescSignature;
    desc->LeadingBytes = info->zeroLength;
    desc->TrailingBytes = 0;
    return true;
  }
  return false;
}

// Rebuilds the full sector in a new buffer that the caller must free. It may return false after
// allocating, when the final Validate refuses the record, so the caller has to look at info on
// failure too.
bool LogEntryIterator::ConvertDescInfoNativeToInternalForm(const LogDescriptor* desc,
                                                           const LogDataSector* sector,
                                                           DescriptorInfoInternal* info) {
  if (!desc || !info) return false;
  if (desc->Signature == kDataDescSignature) {
    if (!sector) return false;
    auto* data = static_cast<uint8_t*>(m_mm->Malloc(kLogSectorSize));
    if (!data) return false;
    le::put<uint64_t>(data, desc->LeadingBytes);
    std::memcpy(data + kSectorDataOffset, sector->Data, sizeof sector->Data);
    le::put<uint32_t>(data + kSectorTrailOffset, desc->TrailingBytes);
    info->type = LogDescriptorType::Data;
    info->data = data;
  } else if (desc->Signature == kZeroDescSignature) {
    info->type = LogDescriptorType::Zero;
    info->zeroLength = desc->LeadingBytes;
  } else {
    return false;
  }
  info->fileOffset = desc->FileOffset;
  return Validate(*info);
}

// Replaces whatever the entry held. On failure the entry may be partly filled and should not be
// used; its descriptors are freed when it is emptied or destroyed.
uint32_t LogEntryIterator::GetCachedLogEntry(LogEntryInternal& entry) {
  const LogEntryHeader* header = GetCachedHeader();
  if (!header) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  entry.Empty();
  entry.tail = header->Tail;
  entry.sequenceNumber = header->SequenceNumber;
  entry.logGuid = header->LogGuid;
  entry.flushedFileOffset = header->FlushedFileOffset;
  entry.lastFileOffset = header->LastFileOffset;
  const uint32_t count = header->DescriptorCount;
  uint32_t dataIndex = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const LogDescriptor* d = LookupDescriptorOnNativeLogEntry(m_cache.data, m_cache.length, i);
    if (!d) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    const LogDataSector* s = nullptr;
    if (d->Signature == kDataDescSignature) {
      s = LookupDataSectorOnNativeLogEntry(m_cache.data, m_cache.length, count, dataIndex++);
      if (!s) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    }
    // Zeroed so that a failure before any allocation leaves the type at Zero, and the cleanup
    // below does not free a stray pointer.
    DescriptorInfoInternal info{};
    if (!ConvertDescInfoNativeToInternalForm(d, s, &info)) {
      if (info.type == LogDescriptorType::Data && info.data) m_mm->Free(info.data);
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    }
    const bool appended = entry.descriptors.AppendDescriptor(info, true);
    // The list has made its own copy or refused the record; either way this buffer is finished
    // with.
    if (info.type == LogDescriptorType::Data) m_mm->Free(info.data);
    if (!appended) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  }
  return 0;
}

// Expects m_cache to be allocated at this length and zeroed, as WriteLogEntry does. It fills the
// header first, then each descriptor with its sector.
uint32_t LogEntryIterator::FillNative(LogEntryInternal& entry, uint32_t length) {
  auto* header = reinterpret_cast<LogEntryHeader*>(m_cache.data);
  const uint32_t count = entry.descriptors.GetDescriptorsCount();
  header->Signature = kLogEntrySignature;
  // Must be zero while the sum is taken at the end, since that call masks no window.
  header->Checksum = 0;
  header->EntryLength = length;
  header->Tail = entry.tail;
  header->SequenceNumber = entry.sequenceNumber;
  header->DescriptorCount = count;
  header->Reserved = 0;
  header->LogGuid = entry.logGuid;
  header->FlushedFileOffset = entry.flushedFileOffset;
  header->LastFileOffset = entry.lastFileOffset;
  uint32_t dataIndex = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const DescriptorInfoInternal* info = entry.descriptors.GetDescriptorsListEntry(i);
    if (!info) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    LogDescriptor* d = LookupDescriptorOnNativeLogEntry(m_cache.data, length, i);
    LogDataSector* s = nullptr;
    if (info->type == LogDescriptorType::Data)
      s = LookupDataSectorOnNativeLogEntry(m_cache.data, length, count, dataIndex++);
    else if (info->type != LogDescriptorType::Zero)
      return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    if (!d || (info->type == LogDescriptorType::Data && !s) ||
        !ConvertDescInfoInternalToNativeForm(info, entry.sequenceNumber, d, s))
      return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  }
  // Comes last because it covers the whole entry; a byte changed after it would make the entry
  // invalid.
  header->Checksum = CalulateCrc32cCheckSumm(m_cache.data, length, nullptr, 0, 0);
  return 0;
}

// Builds the entry in the cache and writes it at the current position without flushing;
// WriteThroughLog flushes afterwards. On success the cache still holds the written entry.
uint32_t LogEntryIterator::WriteLogEntry(LogEntryInternal& entry) {
  if (!m_file || m_logLength == 0 || m_pos.value >= m_logLength)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint32_t count = entry.descriptors.GetDescriptorsCount();
  const uint32_t dataCount = entry.descriptors.GetDataDescriptorsCount();
  // An entry longer than the region is refused before its length could
  // pass 32 bits.
  if (DataSectorsStart(count) + uint64_t{kLogSectorSize} * dataCount > m_logLength) {
    EmptyCache();
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  }
  const uint32_t length = CalculateNativeEntryLength(count, dataCount);
  EmptyCache();
  if (const uint32_t rc = Allocate(m_cache, length, m_mm)) return VIM_FAIL(m_log, rc);
  // The gap between the last descriptor and the first data sector is written and checksummed as
  // well, so it must not hold leftover memory.
  std::memset(m_cache.data, 0, length);
  if (const uint32_t rc = FillNative(entry, length)) {
    EmptyCache();
    return rc;
  }
  // An entry is written in one piece, so one that would cross the region's end goes to its start:
  // in a 1 MiB log, 8192 bytes at 1044480 move to 0. Reading does accept entries that wrap.
  if (m_pos.value + length > m_logLength) m_pos = Position(0);
  if (const uint32_t rc = m_file->WriteBytes(m_logOffset + m_pos.value, m_cache.data, length))
    return VIM_FAIL(m_log, rc);
  return 0;
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
