// SPDX-License-Identifier: GPL-2.0-or-later
// CBasicVolume::FindDeletedPart: the search for the file systems of lost
// partitions in a free block. Candidates are the places where a partition
// may start (cylinder starts, MiB boundaries, or every sector); a candidate
// whose boot sector or superblock carries the signature of an asked kind
// goes to the scanner, which lets the file-system library confirm it. The
// search returns at each find; the caller goes on behind it with a further
// call, in the same progress display. It only reads.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/base/operstatistic.h"
#include "engine/base/progressoplist.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/progresstable.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace {

constexpr uint32_t kMsgSearchRange = 997, kMsgFound = 998;
constexpr uint32_t kOperationSearch = 180;
constexpr uint32_t kReadAhead = 4096;   // sectors of the every-sector window
constexpr uint32_t kReportEvery = 100;  // candidates between progress reports
constexpr uint16_t kBootSignature = 0xAA55;

// The search that a call with FINDDEL_NEW_SEARCH started: one at a time
// per process, its range and its progress display.
uint64_t mainStart = 0, mainEnd = 0;
COperStatistic* pOperStat = nullptr;

void CloseProgress() {
  if (!pOperStat) return;
  pOperStat->Close();
  delete pOperStat;
  pOperStat = nullptr;
}

std::string Hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
  return text;
}

void OpenProgress(const _PART_FIND_DELETED* q) {
  if (q->flags & FINDDEL_NEW_SEARCH) {
    mainStart = q->firstSector;
    mainEnd = q->endSector;
    CloseProgress();
    pOperStat = new (std::nothrow) COperStatistic;
    if (pOperStat) {
      _PROGRESS_OPERATION_LIST list{};
      list.length = sizeof list;
      list.count = 1;
      list.codes[0] = kOperationSearch;
      pOperStat->Create(&g_progressFuncs);
      pOperStat->SetOperations(&list);
      pOperStat->Open();
    }
  }
  if (!pOperStat) return;
  pOperStat->SetSubOperation();
  char line[1024];
  std::snprintf(line, sizeof line, getMessage(kMsgSearchRange), Hex(q->firstSector).c_str(),
                Hex(q->endSector).c_str());
  pOperStat->Teletype(line);
}

// The first candidate at or after `p`.
uint64_t FirstCandidate(uint64_t p, uint8_t flags, CDisk* disk, uint64_t mib) {
  if (flags & FINDDEL_EVERY_SECTOR) return p;
  if (flags & FINDDEL_MIB_STEPS) return (p + mib - 1) / mib * mib;
  const uint64_t cylinder = disk->GetCylinderSize();
  const uint64_t track = disk->GetTrackSize();
  if (!cylinder) return p;
  const uint64_t c = p / cylinder * cylinder;
  if (p == c) return p;
  if (disk->IsMBR()) return p <= c + track ? c + track : c + cylinder;
  return c + cylinder;
}

uint64_t NextCandidate(uint64_t p, uint8_t flags, CDisk* disk, uint64_t mib) {
  if (flags & FINDDEL_EVERY_SECTOR) return p + 1;
  if (flags & FINDDEL_MIB_STEPS) return p + mib;
  const uint64_t cylinder = disk->GetCylinderSize();
  if (!cylinder) return p + 1;
  const uint64_t c = p / cylinder * cylinder;
  if (p == c && disk->IsMBR()) return p + disk->GetTrackSize();
  return c + cylinder;
}

// Format-types bits of the kinds asked whose signatures S and K carry.
uint64_t SignatureBits(uint32_t kinds, const uint8_t* s, const uint8_t* k) {
  uint64_t bits = 0;
  const bool boot = le::u16(s + 510) == kBootSignature;
  if ((kinds & FINDDEL_FAT) && boot) bits |= 1u << 0 | 1u << 1;
  if ((kinds & FINDDEL_NTFS) && boot) bits |= 1u << 3;
  if ((kinds & FINDDEL_EXFAT) && boot) bits |= 1u << 11;
  if ((kinds & FINDDEL_REFS) && boot) bits |= 1u << 12;
  if ((kinds & FINDDEL_EXT) && (le::u16(k + 56) & 0xFFF0) == 0xEF50)
    bits |= 1u << 4 | 1u << 7 | 1u << 10;
  const uint16_t hfs = le::u16(k);
  if ((kinds & FINDDEL_HFS) && (hfs == 0x2B48 || hfs == 0x5848)) bits |= 1u << 9;
  if ((kinds & FINDDEL_REFS) && std::memcmp(s + 3, "ReFS", 4) == 0) bits |= 1u << 12;
  if ((kinds & FINDDEL_XFS) && std::memcmp(s, "XFSB", 4) == 0) bits |= 1u << 13;
  return bits;
}

// The candidate sector S and the kilobyte K 1024 bytes behind its start,
// read one by one, or taken from a read-ahead window in every-sector mode.
class CandidateReader {
 public:
  CandidateReader(CPartition* part, uint32_t sectorSize, bool readAhead, uint64_t end)
      : m_part(part),
        m_ss(sectorSize),
        m_readAhead(readAhead),
        m_end(end),
        m_kOffset(sectorSize <= 1024 ? 1024 / sectorSize : 0),
        m_kSectors(sectorSize <= 1024 ? 1024 / sectorSize : 0) {}

  JRV_STATUS Allocate(uint64_t first) {
    const size_t sectors = m_readAhead ? kReadAhead + m_kOffset + m_kSectors : 1 + m_kSectors;
    m_buffer.reset(new (std::nothrow) uint8_t[sectors * m_ss + 1024]);
    if (!m_buffer) return JRV_E_NO_MEMORY;
    std::memset(m_buffer.get(), 0, sectors * m_ss + 1024);
    if (m_readAhead) Fill(first);
    return JRV_OK;
  }

  // Read failures are not tested: the library then finds nothing there.
  void Read(uint64_t p, const uint8_t** s, const uint8_t** k) {
    if (!m_readAhead) {
      m_part->PartRead(p, 1, m_buffer.get(), nullptr);
      if (m_kSectors) m_part->PartRead(p + m_kOffset, m_kSectors, m_buffer.get() + m_ss, nullptr);
      *s = m_buffer.get();
      *k = m_kSectors ? m_buffer.get() + m_ss : m_buffer.get() + 1024;
      return;
    }
    uint64_t base = m_base;
    while (p >= base + kReadAhead) base += kReadAhead;
    if (base != m_base) Fill(base);
    *s = m_buffer.get() + (p - m_base) * m_ss;
    *k = m_kSectors ? *s + m_kOffset * m_ss : *s + 1024;
  }

 private:
  void Fill(uint64_t base) {
    m_base = base;
    const uint32_t window = uint32_t(kReadAhead + m_kOffset + m_kSectors);
    if (base + kReadAhead > m_end) {
      std::memset(m_buffer.get(), 0, size_t(window) * m_ss);
      const uint64_t left = m_end > base ? m_end - base : 0;
      if (left) m_part->PartRead(base, uint32_t(left), m_buffer.get(), nullptr);
    } else {
      m_part->PartRead(base, window, m_buffer.get(), nullptr);
    }
  }

  CPartition* m_part;
  uint32_t m_ss;
  bool m_readAhead;
  uint64_t m_end;
  uint32_t m_kOffset, m_kSectors;
  uint64_t m_base = 0;
  std::unique_ptr<uint8_t[]> m_buffer;
};

void AnswerFound(_PART_FIND_DELETED* q, const _PARTITION_INFO& c) {
  std::memcpy(&q->found, &c, sizeof c);
  q->found.volumeSize = uint64_t(c.Size);
  q->found.volumeFsSize = uint64_t(c.fsSize);
  q->found.volumeUsedSize = uint64_t(c.UsedSize);
  q->found.lastSector = uint64_t(c.NewStart) + uint64_t(c.Size) - 1;
  if (!pOperStat) return;
  char line[1024];
  std::snprintf(line, sizeof line, getMessage(kMsgFound), getFTypeName(c.FSType),
                Hex(c.NewStart).c_str(), Hex(uint64_t(c.NewStart) + uint64_t(c.Size) - 1).c_str());
  pOperStat->Teletype(1, 0xFFFFFFFF, line, 0);
}

}  // namespace

JRV_STATUS CBasicVolume::FindDeletedPart(_PART_FIND_DELETED* q) {
  const uint32_t bs = GetSectorSize();
  const uint64_t mib = bs >= 512 ? 2048 / (bs / 512) : 2048;
  if (!q) return JRV_E_BAD_PARAMETER;
  if (!IsFreeSpace()) return JRV_E_NO_FREE_SPACE;
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;

  OpenProgress(q);
  const uint64_t end = q->endSector;
  CScanSector scanner;
  JRV_STATUS rc = JRV_OK;
  if (uint64_t(q->firstSector) > disk->GetEnd() - disk->GetMinimalPartitionSize())
    rc = JRV_E_SEARCH_ENDED;
  if (rc == JRV_OK) rc = scanner.Initialize(this, (q->flags & FINDDEL_MIB_STEPS) ? 0 : 1);
  uint64_t p = FirstCandidate(q->firstSector, q->flags, disk, mib);
  if (rc == JRV_OK && p >= end) rc = JRV_E_SEARCH_ENDED;
  if (uint32_t(q->kinds) == 0 || (uint32_t(q->kinds) & FINDDEL_ALL)) q->kinds = FINDDEL_EVERY_KIND;

  CandidateReader reader(this, bs, (q->flags & FINDDEL_EVERY_SECTOR) != 0, end);
  if (rc == JRV_OK) rc = reader.Allocate(p);
  auto c = std::make_unique<_PARTITION_INFO>();
  c->diskNumber = GetDiskNumber();
  c->sectorSize = bs;

  uint32_t sinceReport = 0;
  while (rc == JRV_OK && p < end) {
    if (SyncCheckBreak()) {
      rc = JRV_E_BROKEN_BY_USER;
      break;
    }
    const uint8_t* s = nullptr;
    const uint8_t* k = nullptr;
    reader.Read(p, &s, &k);
    if (++sinceReport > kReportEvery && pOperStat) {
      sinceReport = 0;
      const uint64_t span = end - uint64_t(q->firstSector);
      const uint64_t mainSpan = mainEnd - mainStart;
      // Whole percents, as the display shows them.
      if (span) {
        const uint64_t percent = (p - q->firstSector) * 100 / span;
        pOperStat->SetSubOperPercent(static_cast<float>(percent));
      }
      if (mainSpan && p >= mainStart) {
        const uint64_t percent = (p - mainStart) * 100 / mainSpan;
        pOperStat->SetOperPercent(static_cast<float>(percent), nullptr);
      }
    }
    c->NewStart = p;
    c->Size = end - p + 1;
    c->formatTypes = SignatureBits(q->kinds, s, k);
    if (uint64_t(c->formatTypes) != 0 && scanner(c.get())) {
      AnswerFound(q, *c);
      return JRV_OK;
    }
    c->formatTypes = 0;
    p = NextCandidate(p, q->flags, disk, mib);
  }
  CloseProgress();
  return rc != JRV_OK ? rc : JRV_E_SEARCH_ENDED;
}
