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
// Replays the transaction log into the image and sends new sector writes through it. A replay
// loads the log GUID from the active header, scans the region for the newest run of entries with
// that GUID, applies the run from its tail and then clears the GUID. A logged write sets a fresh
// GUID, stores one entry, writes the sectors in place and clears the GUID again. The member m_guid
// ties these together: it decides which entries count as this log's, so it must be loaded or set
// before entries are judged. VhdxSecureFile turns writes of arbitrary alignment into the whole
// sectors this needs.
#define VIM_SOURCE "vhdxlog"
constexpr uint64_t kLogSector = kLogSectorSize;

bool IsZeroGuid(const _GUID& g) { return std::memcmp(&g, ZEROED_GUID.data(), sizeof g) == 0; }
}  // namespace

VhdxTransactionLog::~VhdxTransactionLog() = default;

// Just stores the region; CheckRegion judges it later, when the file size is known. The file and
// header manager are borrowed, not freed here.
uint32_t VhdxTransactionLog::Init(ImFile* file, uint64_t logOffset, uint64_t logLength,
                                  HeaderManager* headers) {
  if (!file || !headers) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  m_headers = headers;
  m_offset = logOffset;
  m_length = logLength;
  return 0;
}

// Besides answering, this loads m_guid from the active header, which SetPosOurs compares against.
// FlushToFinalDst therefore calls it before searching the log.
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

// The region must be a nonzero number of whole MiB, start on a MiB boundary past the first MiB and
// lie within the file. The offset is compared with the file size before the subtraction, so that
// cannot wrap.
uint32_t VhdxTransactionLog::CheckRegion(uint64_t fileSize) const {
  if (m_length == 0 || m_length % kMiB != 0 || m_offset < kMiB || m_offset % kMiB != 0 ||
      m_offset > fileSize || fileSize - m_offset < m_length)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return 0;
}

// An invalid or foreign entry is reported through *ours with a return of 0; a nonzero return means
// the position could not be examined at all. A tail outside the region also disqualifies an entry.
uint32_t VhdxTransactionLog::SetPosOurs(LogEntryIterator& it, uint64_t at, bool* ours) const {
  bool valid = false;
  if (const uint32_t rc = it.SetPos(LogEntryIterator::Position(at), valid)) return rc;
  const LogEntryHeader* h = valid ? it.GetCachedHeader() : nullptr;
  *ours = h && h->Tail < m_length && std::memcmp(&h->LogGuid, &m_guid, sizeof m_guid) == 0;
  return 0;
}

// Tries each 4 KiB slot as a possible first entry, follows the run from there and keeps the one
// with the highest head sequence. With entries 5, 6 and 7 at offsets 0, 8192 and 12288 and a tail
// of 8192 in entry 7, the run from 0 has three entries, one is skipped, and best gets tail 8192
// and count 2. The later start at 8192 has the same head sequence and does not replace it.
uint32_t VhdxTransactionLog::FindActiveSequence(LogEntryIterator& it, Sequence* best, bool* found) {
  *found = false;
  const uint64_t slots = m_length / kLogSector;
  for (uint64_t start = 0; start < slots; ++start) {
    bool ours = false;
    if (const uint32_t rc = SetPosOurs(it, start * kLogSector, &ours)) return rc;
    if (!ours) continue;
    // Follow the run from here: each next entry right after the previous
    // one with the next sequence number; never around the log twice.
    Sequence run;
    const uint64_t first = start * kLogSector;
    uint64_t used = 0, tail = 0;
    for (;;) {
      // Fetched anew on each pass because moving the iterator releases the cached entry this
      // points into. It is not null here, since ours was true for this position.
      const LogEntryHeader* h = it.GetCachedHeader();
      const uint64_t sequence = h->SequenceNumber;
      // The first entry may have any sequence number; from then on a gap or a repeat ends the run.
      if (run.count != 0 && sequence != run.headSequence + 1) break;
      run.headSequence = sequence;
      run.lastFileOffset = h->LastFileOffset;
      tail = h->Tail;
      ++run.count;
      used += h->EntryLength;
      // Stops once the entries fill the region, so a run cannot lap the log.
      if (used >= m_length) break;
      bool wasValid = false, isValid = false;
      if (const uint32_t rc = it.Increment(wasValid, isValid)) return rc;
      if (const uint32_t rc = SetPosOurs(it, it.GetPos().value, &ours)) return rc;
      if (!ours) break;
    }
    // The head's tail must be one of the run's own entries: walk them
    // again from the first.
    if (const uint32_t rc = SetPosOurs(it, first, &ours)) return rc;
    uint64_t skipped = 0;
    bool tailInside = false;
    for (uint64_t i = 0; i < run.count; ++i) {
      if (it.GetPos().value == tail) {
        tailInside = true;
        skipped = i;
        break;
      }
      bool wasValid = false, isValid = false;
      if (const uint32_t rc = it.Increment(wasValid, isValid)) return rc;
    }
    // A head whose tail lies outside the run needs entries that are gone, so this run cannot be
    // replayed.
    if (!tailInside) continue;
    if (!*found || run.headSequence > best->headSequence) {
      *best = run;
      best->tail = tail;
      // Entries before the tail are not applied, so they are taken off the count.
      best->count = run.count - skipped;
      *found = true;
    }
  }
  return 0;
}

// Writes the current entry's descriptors to the image in stored order, checking each target just
// before it is written.
uint32_t VhdxTransactionLog::ApplyEntry(LogEntryIterator& it, uint64_t fileEnd) {
  LogEntryInternal entry(m_mm, m_log);
  if (const uint32_t rc = it.GetCachedLogEntry(entry)) return VIM_FAIL(m_log, rc);
  const uint32_t count = entry.descriptors.GetDescriptorsCount();
  uint8_t zeros[kLogSector] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const DescriptorInfoInternal* d = entry.descriptors.GetDescriptorsListEntry(i);
    // Nothing in the log may land in the head of the file or in the log.
    const uint64_t target = d->fileOffset;
    const bool data = d->type == LogDescriptorType::Data;
    const uint64_t length = data ? kLogSector : d->zeroLength;
    // The first MiB, the log itself and anything past fileEnd are refused. Testing target against
    // fileEnd first keeps the subtraction from wrapping. The last part is an overlap test of two
    // half-open ranges: the write and the log region.
    if (target < kMiB || target > fileEnd || fileEnd - target < length ||
        (target < m_offset + m_length && m_offset < target + length))
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    if (data) {
      if (const uint32_t rc = m_file->WriteBytes(target, d->data, kLogSector))
        return VIM_FAIL(m_log, rc);
      continue;
    }
    // A zero length is a multiple of 4096, so whole sectors cover it exactly; 8192 bytes take two
    // writes.
    for (uint64_t done = 0; done < length; done += kLogSector)
      if (const uint32_t rc = m_file->WriteBytes(target + done, zeros, kLogSector))
        return VIM_FAIL(m_log, rc);
  }
  return 0;
}

// The GUID is cleared even when no active sequence is found: a log that yields nothing to apply is
// emptied as well.
uint32_t VhdxTransactionLog::FlushToFinalDst() {
  if (!m_file || !m_headers) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  bool empty = true;
  if (const uint32_t rc = IsLogEmpty(&empty)) return rc;
  if (empty) return 0;
  uint64_t fileSize = 0;
  if (const uint32_t rc = m_file->GetSize(&fileSize)) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = CheckRegion(fileSize)) return rc;
  if (m_length > kMaxLogLength) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  LogEntryIterator it(m_mm, m_log);
  if (const uint32_t rc = it.Init(m_file, m_offset, m_length)) return rc;
  Sequence active;
  bool found = false;
  if (const uint32_t rc = FindActiveSequence(it, &active, &found)) return rc;
  if (found) {
    // Writes stay within the file as the log's last entry knew it.
    if (active.lastFileOffset > fileSize + kMaxLogLength)
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    // The replay may grow the file. With a 10 MiB file and a last offset of 12 MiB, writes are
    // allowed up to 12 MiB, and the file is then set to that size. A smaller last offset never
    // shrinks it.
    const uint64_t fileEnd = std::max(fileSize, active.lastFileOffset);
    bool ours = false;
    if (const uint32_t rc = SetPosOurs(it, active.tail, &ours)) return rc;
    for (uint64_t i = 0; i < active.count; ++i) {
      if (i != 0) {
        bool wasValid = false, isValid = false;
        if (const uint32_t rc = it.Increment(wasValid, isValid)) return rc;
        if (const uint32_t rc = SetPosOurs(it, it.GetPos().value, &ours)) return rc;
      }
      // The entries are read again during the replay, so each must still prove to be this log's.
      if (!ours) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
      if (const uint32_t rc = ApplyEntry(it, fileEnd)) return rc;
    }
    if (active.lastFileOffset > fileSize)
      if (const uint32_t rc = m_file->SetSize(active.lastFileOffset)) return VIM_FAIL(m_log, rc);
  }
  // What was replayed is on the disk before the log is let go.
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  // The active header is read afresh so that its other fields are kept when the cleared GUID is
  // written to both slots.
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

// m_guid changes only after the header has been written and flushed, so on failure it keeps its
// earlier value.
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
  // Bounding count by the sectors in the region comes first and keeps the 32-bit length arithmetic
  // in range. The descriptors take room too: a 1 MiB log has 256 sectors and holds at most 254
  // data sectors in one entry.
  if (m_length == 0 || count > m_length / kLogSector ||
      LogEntryIterator::CalculateNativeEntryLength(count, count) > m_length)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t fileSize = 0;
  if (const uint32_t rc = m_file->GetSize(&fileSize)) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = CheckRegion(fileSize)) return rc;
  LogEntryIterator it(m_mm, m_log);
  if (const uint32_t rc = it.Init(m_file, m_offset, m_length)) return rc;
  // A GUID of its own for each transaction: entries of earlier ones left
  // in the log are never taken for this one's. The entry is the only one
  // of its run, at the region's start.
  LogEntryInternal entry(m_mm, m_log);
  if (const uint32_t rc = GenerateRandomGuid(&entry.logGuid)) return VIM_FAIL(m_log, rc);
  // With tail 0 and the entry at offset 0, the entry is its own tail, which FindActiveSequence
  // needs to accept a run of one.
  entry.tail = 0;
  entry.sequenceNumber = 1;
  entry.flushedFileOffset = fileSize;
  entry.lastFileOffset = fileSize;
  for (uint32_t i = 0; i < count; ++i)
    if (!entry.descriptors.AppendDataDescriptor(fileOffset + uint64_t{i} * kLogSector,
                                                sectors + uint64_t{i} * kLogSector, true))
      return VIM_FAIL(m_log, VIM_E_NO_MEMORY);

  // The phases, each on the disk before the next: the log claimed in the
  // header, the entry, the sectors in place, the log let go.
  uint32_t rc = SetLogGuid(entry.logGuid);
  if (rc == 0) rc = it.WriteLogEntry(entry);
  if (rc == 0) rc = m_file->Flush();
  it.EmptyCache();
  if (rc == 0)
    rc = m_file->WriteBytes(fileOffset, sectors, static_cast<uint32_t>(count * kLogSector));
  if (rc == 0) rc = m_file->Flush();
  if (rc == 0) rc = SetLogGuid(_GUID{});
  return rc ? VIM_FAIL(m_log, rc) : 0;
}

// Widens the range to whole sectors, reads them, lays the new bytes over them and logs the result.
// For offset 5000 and length 100 the range is 4096 to 8192, one sector.
uint32_t VhdxSecureFile::WriteBytes(uint64_t offset, const void* buffer, uint32_t length) {
  if (!buffer || length == 0) return VIM_E_BAD_ARGUMENT;
  const uint64_t first = offset / kLogSector * kLogSector;
  const uint64_t end = (offset + length + kLogSector - 1) / kLogSector * kLogSector;
  const uint64_t bytes = end - first;
  // The limit applies to the widened range: 256 KiB at an aligned offset is 64 sectors and passes,
  // while the same length at offset 100 touches 65 and is refused.
  if (bytes > 64 * kLogSector) return VIM_E_BAD_ARGUMENT;
  auto* sectors = static_cast<uint8_t*>(m_mm->Malloc(bytes));
  if (!sectors) return VIM_E_NO_MEMORY;
  uint32_t rc = m_file->ReadBytes(first, sectors, static_cast<uint32_t>(bytes));
  if (rc == 0) {
    std::memcpy(sectors + (offset - first), buffer, length);
    // Here m_log is the transaction log, not the message log that VIM_FAIL takes elsewhere.
    rc = m_log->WriteThroughLog(first, sectors, static_cast<uint32_t>(bytes / kLogSector));
  }
  m_mm->Free(sectors);
  return rc;
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
