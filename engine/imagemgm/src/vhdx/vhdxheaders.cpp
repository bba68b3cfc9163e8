// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxheaders.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "prim/crc32.h"

namespace VIM::VHDX {

namespace {
#define VIM_SOURCE "vhdxheaders"
constexpr char kFileSignature[8] = {'v', 'h', 'd', 'x', 'f', 'i', 'l', 'e'};
}  // namespace

uint32_t CalulateCrc32cCheckSumm(const void* data, uint64_t length, const void* window,
                                 uint64_t windowLength, uint32_t seed) {
  const auto* p = static_cast<const uint8_t*>(data);
  const auto* w = static_cast<const uint8_t*>(window);
  if (!w || windowLength == 0 || w < p || w >= p + length) return crc32::ComputeC(p, length, seed);
  const auto before = static_cast<uint64_t>(w - p);
  const uint64_t inside = std::min(windowLength, length - before);
  static constexpr uint8_t kZeros[64] = {};
  uint32_t crc = crc32::ComputeC(p, before, seed);
  for (uint64_t done = 0; done < inside;) {
    const uint64_t n = std::min<uint64_t>(sizeof kZeros, inside - done);
    crc = crc32::ComputeC(kZeros, n, crc);
    done += n;
  }
  return crc32::ComputeC(w + inside, length - before - inside, crc);
}

// ---- The file type identifier ----

uint32_t FileIdentifierManager::Init(ImFile* file) {
  if (!file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  return 0;
}

bool FileIdentifierManager::Validate(const FileIdentifier& identifier) {
  return std::memcmp(identifier.Signature, kFileSignature, 8) == 0;
}

uint32_t FileIdentifierManager::Read(FileIdentifier* out) {
  if (!m_file || !out) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t size = 0;
  if (const uint32_t rc = m_file->GetSize(&size)) return VIM_FAIL(m_log, rc);
  // Anything too short for the head of the file is not this format.
  if (size < sizeof *out) return VIM_E_UNKNOWN_FORMAT;
  if (const uint32_t rc = m_file->ReadBytes(0, out, sizeof *out)) return VIM_FAIL(m_log, rc);
  return Validate(*out) ? 0u : static_cast<uint32_t>(VIM_E_UNKNOWN_FORMAT);
}

uint32_t FileIdentifierManager::Write(const FileIdentifier& identifier) {
  if (!m_file || !Validate(identifier)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = m_file->WriteBytes(0, &identifier, sizeof identifier))
    return VIM_FAIL(m_log, rc);
  return 0;
}

// ---- The headers ----

uint32_t HeaderManager::Init(ImFile* file) {
  if (!file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  return 0;
}

bool HeaderManager::Validate(const Header* header) {
  if (!header || header->Signature != kHeaderSignature || header->Version != 1) return false;
  return header->Checksum == CalulateCrc32cCheckSumm(header, sizeof *header, &header->Checksum,
                                                     sizeof header->Checksum, 0);
}

void HeaderManager::CorrectHeader(Header* header) {
  std::memset(header->Reserved, 0, sizeof header->Reserved);
  header->Signature = kHeaderSignature;
  header->LogVersion = 0;
  header->Version = 1;
  header->Checksum = 0;
  header->Checksum = CalulateCrc32cCheckSumm(header, sizeof *header, nullptr, 0, 0);
}

uint32_t HeaderManager::ReadSpecifiedHeader(HeaderId id, Header* out, bool* valid) {
  if (!m_file || !out || !valid || id > kHeader2) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = m_file->ReadBytes(kHeaderOffset[id], out, sizeof *out))
    return VIM_FAIL(m_log, rc);
  *valid = Validate(out);
  return 0;
}

uint32_t HeaderManager::WriteSpecifiedHeader(HeaderId id, const Header* header) {
  if (!m_file || !Validate(header) || id > kHeader2) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = m_file->WriteBytes(kHeaderOffset[id], header, sizeof *header))
    return VIM_FAIL(m_log, rc);
  return 0;
}

namespace {
// Two header buffers from the memory manager, given back on every path.
struct HeaderPair {
  explicit HeaderPair(OMVL::CMemoryManager* mm)
      : mm(mm),
        h{static_cast<Header*>(mm->Malloc(sizeof(Header))),
          static_cast<Header*>(mm->Malloc(sizeof(Header)))} {}
  ~HeaderPair() {
    for (Header* p : h)
      if (p) mm->Free(p);
  }
  HeaderPair(const HeaderPair&) = delete;
  HeaderPair& operator=(const HeaderPair&) = delete;
  bool ok() const { return h[0] && h[1]; }
  OMVL::CMemoryManager* mm;
  Header* h[2];
};
}  // namespace

uint32_t HeaderManager::ReadActiveHeader(Header* out) {
  if (!out) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  HeaderPair pair(m_mm);
  if (!pair.ok()) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  bool valid[2] = {false, false};
  for (uint32_t i = 0; i < 2; ++i) {
    if (const uint32_t rc = ReadSpecifiedHeader(static_cast<HeaderId>(i), pair.h[i], &valid[i]))
      return rc;
    if (!valid[i]) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  }
  const int current = pair.h[1]->SequenceNumber >= pair.h[0]->SequenceNumber ? 1 : 0;
  std::memcpy(out, pair.h[current], sizeof *out);
  return 0;
}

uint32_t HeaderManager::WriteHeader(Header* header, bool force) {
  if (!header) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  HeaderPair pair(m_mm);
  if (!pair.ok()) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  bool valid[2] = {false, false};
  for (uint32_t i = 0; i < 2; ++i)
    if (const uint32_t rc = ReadSpecifiedHeader(static_cast<HeaderId>(i), pair.h[i], &valid[i]))
      return rc;
  uint64_t base = 0;
  HeaderId current = kHeader2;
  if (valid[0] && valid[1]) {
    const uint64_t s0 = pair.h[0]->SequenceNumber, s1 = pair.h[1]->SequenceNumber;
    base = s0 > s1 ? s0 : s1;
    current = s1 >= s0 ? kHeader2 : kHeader1;
  } else if (!force) {
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  }
  const HeaderId other = current == kHeader2 ? kHeader1 : kHeader2;
  header->SequenceNumber = base + 1;
  CorrectHeader(header);
  if (const uint32_t rc = WriteSpecifiedHeader(other, header)) return rc;
  header->SequenceNumber = base + 2;
  CorrectHeader(header);
  return WriteSpecifiedHeader(current, header);
}

// ---- The region table ----

RegionTableComposite::~RegionTableComposite() {
  for (uint8_t*& t : m_table)
    if (t) m_mm->Free(t);
}

bool RegionTableComposite::Validate(const RegionTableEntry& entry) {
  const uint64_t offset = entry.FileOffset;
  const uint32_t length = entry.Length;
  return offset != 0 && offset % kMiB == 0 && length != 0 && length % kMiB == 0;
}

int RegionTableComposite::Find(int copy, const GuidBytes& region) const {
  const auto* header = reinterpret_cast<const RegionTableHeader*>(m_table[copy]);
  const uint32_t count = header->EntryCount;
  for (uint32_t i = 0; i < count && i < kMaxTableEntries; ++i) {
    const uint8_t* e = m_table[copy] + sizeof(RegionTableHeader) + i * sizeof(RegionTableEntry);
    if (std::memcmp(e, region.data(), 16) == 0) return static_cast<int>(i);
  }
  return -1;
}

uint32_t RegionTableComposite::Load(int copy, uint64_t fileSize) {
  uint8_t* t = m_table[copy];
  if (const uint32_t rc = m_file->ReadBytes(kRegionTableOffset[copy], t, kRegionTableSize))
    return VIM_FAIL(m_log, rc);
  const auto* header = reinterpret_cast<const RegionTableHeader*>(t);
  if (header->Signature != kRegionSignature || header->EntryCount > kMaxTableEntries)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  if (header->Checksum != CalulateCrc32cCheckSumm(t, kRegionTableSize, &header->Checksum, 4, 0))
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const uint32_t count = header->EntryCount;
  const auto* entries = reinterpret_cast<const RegionTableEntry*>(t + sizeof *header);
  for (uint32_t i = 0; i < count; ++i) {
    const RegionTableEntry& e = entries[i];
    // A region must lie inside the file, past its head, and apart from
    // every other region.
    if (!Validate(e) || e.FileOffset < kMiB || e.FileOffset > fileSize ||
        fileSize - e.FileOffset < e.Length)
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    for (uint32_t j = 0; j < i; ++j) {
      const RegionTableEntry& o = entries[j];
      if (e.FileOffset < o.FileOffset + o.Length && o.FileOffset < e.FileOffset + e.Length)
        return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    }
  }
  return 0;
}

uint32_t RegionTableComposite::Init(ImFile* file, bool create, uint64_t fileSize) {
  if (!file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  for (int copy = 0; copy < 2; ++copy) {
    if (!m_table[copy]) m_table[copy] = static_cast<uint8_t*>(m_mm->Malloc(kRegionTableSize));
    if (!m_table[copy]) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
    std::memset(m_table[copy], 0, kRegionTableSize);
    if (create) {
      reinterpret_cast<RegionTableHeader*>(m_table[copy])->Signature = kRegionSignature;
    } else if (const uint32_t rc = Load(copy, fileSize)) {
      return rc;
    }
  }
  return 0;
}

uint32_t RegionTableComposite::GetRegionLocation(const GuidBytes& region, RegionTableEntry* out) {
  if (!out || !m_table[0] || !m_table[1]) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const int a = Find(0, region), b = Find(1, region);
  if (a < 0 || b < 0) return VIM_FAIL(m_log, VIM_E_CANNOT_OPEN);
  const uint8_t* ea = m_table[0] + sizeof(RegionTableHeader) + a * sizeof(RegionTableEntry);
  const uint8_t* eb = m_table[1] + sizeof(RegionTableHeader) + b * sizeof(RegionTableEntry);
  if (std::memcmp(ea, eb, sizeof(RegionTableEntry)) != 0)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  std::memcpy(out, ea, sizeof *out);
  return 0;
}

uint32_t RegionTableComposite::SetRegionLocation(const GuidBytes& region,
                                                 const RegionTableEntry& entry) {
  for (int copy = 0; copy < 2; ++copy) {
    if (!m_table[copy]) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    auto* header = reinterpret_cast<RegionTableHeader*>(m_table[copy]);
    int at = Find(copy, region);
    if (at < 0) {
      if (header->EntryCount >= kMaxTableEntries) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
      at = static_cast<int>(header->EntryCount);
      header->EntryCount = header->EntryCount + 1;
    }
    auto* e = reinterpret_cast<RegionTableEntry*>(m_table[copy] + sizeof *header +
                                                  at * sizeof(RegionTableEntry));
    std::memcpy(&e->Guid, region.data(), 16);
    e->FileOffset = static_cast<uint64_t>(entry.FileOffset);
    e->Length = static_cast<uint32_t>(entry.Length);
    e->Flags = static_cast<uint32_t>(entry.Flags) & 1u;
  }
  return 0;
}

uint32_t RegionTableComposite::Flush() {
  if (!m_file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  for (int copy = 0; copy < 2; ++copy) {
    auto* header = reinterpret_cast<RegionTableHeader*>(m_table[copy]);
    header->Checksum = 0;
    header->Checksum = CalulateCrc32cCheckSumm(m_table[copy], kRegionTableSize, nullptr, 0, 0);
    if (const uint32_t rc =
            m_file->WriteBytes(kRegionTableOffset[copy], m_table[copy], kRegionTableSize))
      return VIM_FAIL(m_log, rc);
  }
  return 0;
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
