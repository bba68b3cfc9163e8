// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxlog.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/vhdx/vhdxmetadatahelper.h"

namespace VIM::VHDX {

namespace {
constexpr char kVimSource[] = "vhdxlog";
constexpr uint64_t kLogSector = 4096;

bool IsZeroGuid(const _GUID& g) { return std::memcmp(&g, ZEROED_GUID.data(), sizeof g) == 0; }
}  // namespace

VhdxTransactionLog::~VhdxTransactionLog() {
  if (m_entry) m_mm->Free(m_entry);
}

uint32_t VhdxTransactionLog::Init(ImFile* file, uint64_t logOffset, uint64_t logLength,
                                  HeaderManager* headers) {
  if (!file || !headers) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  m_headers = headers;
  m_offset = logOffset;
  m_length = logLength;
  return 0;
}

uint32_t VhdxTransactionLog::IsLogEmpty(bool* empty) {
  if (!m_headers || !empty) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  auto* header = static_cast<Header*>(m_mm->Malloc(sizeof(Header)));
  if (!header) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  const uint32_t rc = m_headers->ReadActiveHeader(header);
  if (rc == 0) {
    std::memcpy(&m_guid, &header->LogGuid, sizeof m_guid);
    *empty = IsZeroGuid(m_guid);
  }
  m_mm->Free(header);
  return rc ? VIM_FAIL(m_log, rc) : 0;
}

uint32_t VhdxTransactionLog::ReadLog(uint64_t at, uint8_t* out, uint64_t length) {
  // The log is circular: a read past its end goes on at its start.
  for (uint64_t done = 0; done < length;) {
    const uint64_t pos = (at + done) % m_length;
    const auto n = static_cast<uint32_t>(std::min(length - done, m_length - pos));
    if (const uint32_t rc = m_file->ReadBytes(m_offset + pos, out + done, n))
      return VIM_FAIL(m_log, rc);
    done += n;
  }
  return 0;
}

uint32_t VhdxTransactionLog::ReadEntry(uint64_t at, bool* valid) {
  *valid = false;
  if (const uint32_t rc = ReadLog(at, m_entry, kLogSector)) return rc;
  const auto* h = reinterpret_cast<const LogEntryHeader*>(m_entry);
  const uint64_t length = h->EntryLength;
  const uint64_t count = h->DescriptorCount;
  if (h->Signature != kLogEntrySignature || length == 0 || length % kLogSector != 0 ||
      length > m_length || h->Tail % kLogSector != 0 || h->Tail >= m_length ||
      std::memcmp(&h->LogGuid, &m_guid, sizeof m_guid) != 0)
    return 0;
  // The descriptors must fit in the entry, with a data sector for each
  // data descriptor after them.
  const uint64_t descriptorSectors =
      (sizeof(LogEntryHeader) + 32 * count + kLogSector - 1) / kLogSector;
  if (descriptorSectors * kLogSector > length) return 0;
  if (const uint32_t rc = ReadLog(at, m_entry, length)) return rc;
  const auto* entry = reinterpret_cast<const LogEntryHeader*>(m_entry);
  if (entry->Checksum != CalulateCrc32cCheckSumm(m_entry, length, &entry->Checksum, 4, 0)) return 0;
  const uint64_t sequence = entry->SequenceNumber;
  uint64_t dataSectors = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const auto* d =
        reinterpret_cast<const LogDescriptor*>(m_entry + sizeof(LogEntryHeader) + 32 * i);
    if (d->SequenceNumber != sequence) return 0;
    if (d->Signature == kDataDescSignature) {
      if (d->FileOffset % kLogSector != 0) return 0;
      const uint64_t s = descriptorSectors + dataSectors;
      if ((s + 1) * kLogSector > length) return 0;
      const auto* data = reinterpret_cast<const LogDataSector*>(m_entry + s * kLogSector);
      if (data->Signature != kDataSectorSignature || data->SequenceHigh != (sequence >> 32) ||
          data->SequenceLow != static_cast<uint32_t>(sequence))
        return 0;
      ++dataSectors;
    } else if (d->Signature == kZeroDescSignature) {
      if (d->FileOffset % kLogSector != 0 || d->LeadingBytes % kLogSector != 0) return 0;
    } else {
      return 0;
    }
  }
  *valid = true;
  return 0;
}

uint32_t VhdxTransactionLog::FindActiveSequence(Sequence* best, bool* found) {
  *found = false;
  const uint64_t slots = m_length / kLogSector;
  for (uint64_t start = 0; start < slots; ++start) {
    bool valid = false;
    if (const uint32_t rc = ReadEntry(start * kLogSector, &valid)) return rc;
    if (!valid) continue;
    // Follow the run from here: each next entry right after the previous
    // one with the next sequence number; never around the log twice.
    Sequence run;
    uint64_t at = start * kLogSector, used = 0;
    const uint64_t first = at;
    uint64_t tail = 0;
    for (;;) {
      const auto* h = reinterpret_cast<const LogEntryHeader*>(m_entry);
      const uint64_t sequence = h->SequenceNumber;
      if (run.count != 0 && sequence != run.headSequence + 1) break;
      run.headSequence = sequence;
      run.lastFileOffset = h->LastFileOffset;
      tail = h->Tail;
      ++run.count;
      used += h->EntryLength;
      at = (at + h->EntryLength) % m_length;
      if (used >= m_length) break;
      if (const uint32_t rc = ReadEntry(at, &valid)) return rc;
      if (!valid) break;
    }
    // The head's tail must be one of the run's own entries: walk them
    // again from the first.
    uint64_t pos = first, skipped = 0;
    bool tailInside = false;
    for (uint64_t i = 0; i < run.count; ++i) {
      if (pos == tail) {
        tailInside = true;
        skipped = i;
        break;
      }
      if (const uint32_t rc = ReadEntry(pos, &valid)) return rc;
      pos = (pos + reinterpret_cast<const LogEntryHeader*>(m_entry)->EntryLength) % m_length;
    }
    if (!tailInside) continue;
    if (!*found || run.headSequence > best->headSequence) {
      *best = run;
      best->tail = tail;
      best->count = run.count - skipped;
      *found = true;
    }
  }
  return 0;
}

uint32_t VhdxTransactionLog::ApplyEntry(uint64_t at, uint64_t fileEnd) {
  bool valid = false;
  if (const uint32_t rc = ReadEntry(at, &valid)) return rc;
  if (!valid) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const auto* h = reinterpret_cast<const LogEntryHeader*>(m_entry);
  const uint64_t count = h->DescriptorCount;
  const uint64_t descriptorSectors =
      (sizeof(LogEntryHeader) + 32 * count + kLogSector - 1) / kLogSector;
  uint64_t dataSectors = 0;
  uint8_t sector[kLogSector];
  for (uint64_t i = 0; i < count; ++i) {
    const auto* d =
        reinterpret_cast<const LogDescriptor*>(m_entry + sizeof(LogEntryHeader) + 32 * i);
    // Nothing in the log may land in the head of the file or in the log.
    const uint64_t target = d->FileOffset;
    const uint64_t length =
        d->Signature == kDataDescSignature ? kLogSector : uint64_t{d->LeadingBytes};
    if (target < kMiB || target > fileEnd || fileEnd - target < length ||
        (target < m_offset + m_length && m_offset < target + length))
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    if (d->Signature == kDataDescSignature) {
      const auto* data = reinterpret_cast<const LogDataSector*>(
          m_entry + (descriptorSectors + dataSectors++) * kLogSector);
      le::put<uint64_t>(sector, d->LeadingBytes);
      std::memcpy(sector + 8, data->Data, sizeof data->Data);
      le::put<uint32_t>(sector + 4092, d->TrailingBytes);
      if (const uint32_t rc = m_file->WriteBytes(target, sector, kLogSector))
        return VIM_FAIL(m_log, rc);
    } else {
      std::memset(sector, 0, sizeof sector);
      for (uint64_t done = 0; done < length; done += kLogSector)
        if (const uint32_t rc = m_file->WriteBytes(target + done, sector, kLogSector))
          return VIM_FAIL(m_log, rc);
    }
  }
  return 0;
}

uint32_t VhdxTransactionLog::FlushToFinalDst() {
  if (!m_file || !m_headers) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  bool empty = true;
  if (const uint32_t rc = IsLogEmpty(&empty)) return rc;
  if (empty) return 0;
  uint64_t fileSize = 0;
  if (const uint32_t rc = m_file->GetSize(&fileSize)) return VIM_FAIL(m_log, rc);
  if (m_length == 0 || m_length % kMiB != 0 || m_length > kMaxLogLength || m_offset < kMiB ||
      m_offset % kMiB != 0 || m_offset > fileSize || fileSize - m_offset < m_length)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  if (!m_entry) m_entry = static_cast<uint8_t*>(m_mm->Malloc(m_length));
  if (!m_entry) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  Sequence active;
  bool found = false;
  if (const uint32_t rc = FindActiveSequence(&active, &found)) return rc;
  if (found) {
    // Writes stay within the file as the log's last entry knew it.
    if (active.lastFileOffset > fileSize + kMaxLogLength)
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    const uint64_t fileEnd = std::max(fileSize, active.lastFileOffset);
    uint64_t at = active.tail;
    for (uint64_t i = 0; i < active.count; ++i) {
      if (const uint32_t rc = ApplyEntry(at, fileEnd)) return rc;
      at = (at + reinterpret_cast<const LogEntryHeader*>(m_entry)->EntryLength) % m_length;
    }
    if (active.lastFileOffset > fileSize)
      if (const uint32_t rc = m_file->SetSize(active.lastFileOffset)) return VIM_FAIL(m_log, rc);
  }
  // What was replayed is on the disk before the log is let go.
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  auto* header = static_cast<Header*>(m_mm->Malloc(sizeof(Header)));
  if (!header) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  uint32_t rc = m_headers->ReadActiveHeader(header);
  if (rc == 0) {
    std::memset(&header->LogGuid, 0, sizeof header->LogGuid);
    rc = m_headers->WriteHeader(header, false);
  }
  m_mm->Free(header);
  if (rc == 0) rc = m_file->Flush();
  if (rc) return VIM_FAIL(m_log, rc);
  std::memset(&m_guid, 0, sizeof m_guid);
  return 0;
}

uint32_t VhdxTransactionLog::SetLogGuid(const _GUID& guid) {
  auto* header = static_cast<Header*>(m_mm->Malloc(sizeof(Header)));
  if (!header) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  uint32_t rc = m_headers->ReadActiveHeader(header);
  if (rc == 0) {
    header->LogGuid = guid;
    rc = m_headers->WriteHeader(header, false);
  }
  m_mm->Free(header);
  if (rc == 0) rc = m_file->Flush();
  if (rc) return VIM_FAIL(m_log, rc);
  m_guid = guid;
  return 0;
}

uint32_t VhdxTransactionLog::WriteThroughLog(uint64_t fileOffset, const uint8_t* sectors,
                                             uint32_t count) {
  if (!m_file || !m_headers || !sectors || count == 0 || fileOffset % kLogSector != 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t descriptorSectors =
      (sizeof(LogEntryHeader) + 32 * uint64_t{count} + kLogSector - 1) / kLogSector;
  const uint64_t length = (descriptorSectors + count) * kLogSector;
  if (m_length == 0 || length > m_length || length > 0xFFFFFFFFu)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t fileSize = 0;
  if (const uint32_t rc = m_file->GetSize(&fileSize)) return VIM_FAIL(m_log, rc);
  if (m_offset < kMiB || m_offset % kMiB != 0 || m_offset > fileSize ||
      fileSize - m_offset < m_length)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  // A GUID of its own for each transaction: entries of earlier ones left
  // in the log are never taken for this one's.
  _GUID guid{};
  if (const uint32_t rc = GenerateRandomGuid(&guid)) return VIM_FAIL(m_log, rc);

  auto* entry = static_cast<uint8_t*>(m_mm->Malloc(length));
  if (!entry) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  std::memset(entry, 0, length);
  constexpr uint64_t kSequence = 1;
  auto* h = reinterpret_cast<LogEntryHeader*>(entry);
  h->Signature = kLogEntrySignature;
  h->EntryLength = static_cast<uint32_t>(length);
  h->Tail = 0;
  h->SequenceNumber = kSequence;
  h->DescriptorCount = count;
  h->LogGuid = guid;
  h->FlushedFileOffset = fileSize;
  h->LastFileOffset = fileSize;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* sector = sectors + uint64_t{i} * kLogSector;
    auto* d = reinterpret_cast<LogDescriptor*>(entry + sizeof(LogEntryHeader) + 32 * i);
    d->Signature = kDataDescSignature;
    d->TrailingBytes = le::u32(sector + 4092);
    d->LeadingBytes = le::u64(sector);
    d->FileOffset = fileOffset + uint64_t{i} * kLogSector;
    d->SequenceNumber = kSequence;
    auto* data = reinterpret_cast<LogDataSector*>(entry + (descriptorSectors + i) * kLogSector);
    data->Signature = kDataSectorSignature;
    data->SequenceHigh = static_cast<uint32_t>(kSequence >> 32);
    std::memcpy(data->Data, sector + 8, sizeof data->Data);
    data->SequenceLow = static_cast<uint32_t>(kSequence);
  }
  h->Checksum = CalulateCrc32cCheckSumm(entry, length, nullptr, 0, 0);

  // The phases, each on the disk before the next: the log claimed in the
  // header, the entry, the sectors in place, the log let go.
  uint32_t rc = SetLogGuid(guid);
  if (rc == 0) rc = m_file->WriteBytes(m_offset, entry, static_cast<uint32_t>(length));
  if (rc == 0) rc = m_file->Flush();
  m_mm->Free(entry);
  if (rc == 0)
    rc = m_file->WriteBytes(fileOffset, sectors, static_cast<uint32_t>(count * kLogSector));
  if (rc == 0) rc = m_file->Flush();
  if (rc == 0) rc = SetLogGuid(_GUID{});
  return rc ? VIM_FAIL(m_log, rc) : 0;
}

uint32_t VhdxSecureFile::WriteBytes(uint64_t offset, const void* buffer, uint32_t length) {
  if (!buffer || length == 0) return VIM_E_BAD_ARGUMENT;
  const uint64_t first = offset / kLogSector * kLogSector;
  const uint64_t end = (offset + length + kLogSector - 1) / kLogSector * kLogSector;
  const uint64_t bytes = end - first;
  if (bytes > 64 * kLogSector) return VIM_E_BAD_ARGUMENT;
  auto* sectors = static_cast<uint8_t*>(m_mm->Malloc(bytes));
  if (!sectors) return VIM_E_NO_MEMORY;
  uint32_t rc = m_file->ReadBytes(first, sectors, static_cast<uint32_t>(bytes));
  if (rc == 0) {
    std::memcpy(sectors + (offset - first), buffer, length);
    rc = m_log->WriteThroughLog(first, sectors, static_cast<uint32_t>(bytes / kLogSector));
  }
  m_mm->Free(sectors);
  return rc;
}

}  // namespace VIM::VHDX
