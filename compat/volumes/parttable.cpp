// SPDX-License-Identifier: GPL-2.0-or-later
// The stand-in's own GPT and MBR reader. It stands for the kernel's
// partition parser, not for the engine's partition-table library: it must
// number and accept partitions exactly as the kernel would (entry index + 1,
// logicals from 5, only headers whose CRCs hold, no repair, no hybrid-MBR
// bookkeeping) and it sits below the engine, so it shares with the library
// only what lies in prim: the byte order, CRC-32 and the records' byte
// layout (prim/tablerecords.h), never its code.
#include "compat/volumes/parttable.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "compat/disks/diskdev.h"
#include "prim/byteorder.h"
#include "prim/crc32.h"
#include "prim/tablerecords.h"

namespace compat::volumes {
namespace {

constexpr uint32_t kMaxGptEntries = 256;  // the kernel's limit of partitions
constexpr uint32_t kGptEntrySize = 128;   // the only size the kernel reads
constexpr uint32_t kMaxLogical = 128;     // EBR chain links followed
constexpr uint8_t kGptProtective = 0xEE;

bool ReadBytes(int fd, std::vector<uint8_t>* buf, uint64_t offset, uint64_t len) {
  buf->assign(len, 0);
  return compat::disks::ReadAt(fd, buf->data(), len, offset) == len;
}

std::string GuidText(const uint8_t* g) {
  char s[37];
  std::snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", le::u32(g),
                g[4] | g[5] << 8, g[6] | g[7] << 8, g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return s;
}

bool IsZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// A GPT header at lba, checked as the kernel checks it; fills the entries.
bool ReadGptAt(int fd, uint32_t ss, uint64_t lastLba, uint64_t lba,
               std::vector<TablePartition>* parts) {
  std::vector<uint8_t> h;
  if (!ReadBytes(fd, &h, lba * ss, ss)) return false;
  if (!tablerec::HasGptSignature(h.data())) return false;
  auto* header = reinterpret_cast<tablerec::GptHeader*>(h.data());
  const uint32_t headerSize = header->HeaderSize;
  if (headerSize < sizeof(tablerec::GptHeader) || headerSize > ss) return false;
  const uint32_t headerCrc = header->HeaderCRC32;
  header->HeaderCRC32 = 0;
  if (crc32::Compute(h.data(), headerSize) != headerCrc) return false;
  if (header->Lba != lba) return false;
  const uint64_t firstUsable = header->FirstUsableLba, lastUsable = header->LastUsableLba;
  if (firstUsable > lastLba || lastUsable > lastLba || firstUsable > lastUsable) return false;
  const uint64_t entriesLba = header->PartitionEntryLba;
  const uint32_t count = header->Entries, entrySize = header->SizeOfEntry,
                 entriesCrc = header->PartitionEntryArrayCRC32;
  if (entrySize != kGptEntrySize || count == 0 || count > 4096 || entriesLba > lastLba)
    return false;
  const uint64_t bytes = static_cast<uint64_t>(count) * entrySize;
  std::vector<uint8_t> e;
  if (!ReadBytes(fd, &e, entriesLba * ss, bytes)) return false;
  if (crc32::Compute(e.data(), e.size()) != entriesCrc) return false;

  parts->clear();
  for (uint32_t i = 0; i < count && i < kMaxGptEntries; ++i) {
    const uint8_t* p = &e[static_cast<size_t>(i) * entrySize];
    const auto* entry = reinterpret_cast<const tablerec::GptEntry*>(p);
    if (IsZero(p, sizeof entry->PartitionTypeGUID)) continue;
    const uint64_t first = entry->StartingLBA, last = entry->EndingLBA;
    if (first > last || last > lastLba) continue;
    TablePartition t;
    t.number = i + 1;
    t.start = first * ss;
    t.length = (last - first + 1) * ss;
    t.typeGuid = GuidText(p);
    parts->push_back(t);
  }
  return true;
}

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Logical partitions of the extended partition that starts at extStart
// (sectors), numbered from 5 as the kernel numbers them: one number for
// each data entry found along the chain of extended boot records.
void ReadLogicals(int fd, uint32_t ss, uint64_t sectors, uint64_t extStart, uint64_t extSize,
                  std::vector<TablePartition>* parts) {
  std::set<uint64_t> seen;
  uint64_t ebr = extStart;
  uint32_t number = 5;
  while (seen.size() < kMaxLogical && seen.insert(ebr).second) {
    std::vector<uint8_t> s;
    if (ebr >= sectors || !ReadBytes(fd, &s, ebr * ss, 512)) return;
    if (!tablerec::HasBootSignature(s.data())) return;
    const tablerec::MbrEntry* link = nullptr;
    for (uint32_t i = 0; i < tablerec::kMbrEntryCount; ++i) {
      const tablerec::MbrEntry* p = tablerec::MbrEntryAt(s.data(), i);
      const uint64_t len = p->SectorCount;
      if (p->Type == 0 || len == 0) continue;
      if (IsExtended(p->Type)) {
        if (!link) link = p;
        continue;
      }
      const uint64_t start = ebr + p->RelativeSector;
      if (start + len > sectors) continue;
      TablePartition t;
      t.number = number++;
      t.start = start * ss;
      t.length = len * ss;
      t.mbrType = p->Type;
      parts->push_back(t);
    }
    if (!link) return;
    const uint64_t next = extStart + link->RelativeSector;
    if (next >= extStart + extSize) return;
    ebr = next;
  }
}

}  // namespace

TableKind ReadPartitionTable(int fd, uint32_t sectorSize, uint64_t diskBytes,
                             std::vector<TablePartition>* parts) {
  parts->clear();
  if (sectorSize < 512 || sectorSize % 512 != 0 || diskBytes < 2ull * sectorSize)
    return TableKind::None;
  const uint64_t sectors = diskBytes / sectorSize;
  std::vector<uint8_t> mbr;
  if (!ReadBytes(fd, &mbr, 0, 512)) return TableKind::Unreadable;
  if (!tablerec::HasBootSignature(mbr.data())) return TableKind::None;

  bool protective = false;
  for (uint32_t i = 0; i < tablerec::kMbrEntryCount; ++i)
    if (tablerec::MbrEntryAt(mbr.data(), i)->Type == kGptProtective) protective = true;
  if (protective) {
    if (ReadGptAt(fd, sectorSize, sectors - 1, 1, parts) ||
        ReadGptAt(fd, sectorSize, sectors - 1, sectors - 1, parts))
      return TableKind::Gpt;
    parts->clear();
    return TableKind::None;
  }

  for (uint32_t i = 0; i < tablerec::kMbrEntryCount; ++i) {
    const tablerec::MbrEntry* p = tablerec::MbrEntryAt(mbr.data(), i);
    const uint64_t start = p->RelativeSector, len = p->SectorCount;
    if (p->Type == 0 || len == 0 || start + len > sectors) continue;
    TablePartition t;
    t.number = i + 1;
    t.start = start * sectorSize;
    t.length = len * sectorSize;
    t.mbrType = p->Type;
    if (IsExtended(p->Type)) {
      // The kernel shows an extended partition as its first sector or
      // two only, so that nothing is written over the logical ones.
      const uint64_t small = (sectorSize / 512 > 2 ? sectorSize / 512 : 2) * 512;
      t.length = len * sectorSize < small ? len * sectorSize : small;
    }
    parts->push_back(t);
  }
  for (uint32_t i = 0; i < tablerec::kMbrEntryCount; ++i) {
    const tablerec::MbrEntry* p = tablerec::MbrEntryAt(mbr.data(), i);
    const uint64_t start = p->RelativeSector, len = p->SectorCount;
    if (IsExtended(p->Type) && len != 0 && start + len <= sectors) {
      ReadLogicals(fd, sectorSize, sectors, start, len, parts);
      break;  // the kernel follows the first extended partition only
    }
  }
  return TableKind::Mbr;
}

TableKind ReadPartitionTableOf(const std::string& path, std::vector<TablePartition>* parts) {
  parts->clear();
  const int fd = compat::disks::OpenDisk(path, false);
  if (fd < 0) return TableKind::Unreadable;
  uint32_t ss = 512;
  uint64_t bytes = 0;
  TableKind kind = TableKind::Unreadable;
  if (compat::disks::DiskBlockSize(fd, &ss) && compat::disks::DiskSize(fd, &bytes))
    kind = ReadPartitionTable(fd, ss, bytes, parts);
  compat::disks::CloseDisk(fd);
  return kind;
}

}  // namespace compat::volumes
