// SPDX-License-Identifier: GPL-2.0-or-later
// Opening a hive: the base block is checked, then every bin is read into
// a block of its own and the cells are walked once. A hive that opens but
// whose cells do not fit their bins, whose minor version is newer than
// the engine writes, or that Windows left with unequal sequence numbers
// opens read-only: it may be read, never written. A hive opened to be
// changed must also pass the deep check: a change written into a damaged
// tree (a key listed under itself, a list naming a key of another parent)
// would spread the damage, so such a hive opens read-only too and its
// file is left exactly as it was.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/reg/src/regfail.h"
#include "engine/reg/src/regnt.h"

namespace REGNT {

uint32_t RegHeaderCheckSum(const regf_header& header) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 127; ++i) sum ^= le::u32(bytes + 4 * i);
  if (sum == 0) return 1;
  if (sum == 0xFFFFFFFF) return 0xFFFFFFFE;
  return sum;
}

CRegNt::CRegNt(bool readOnly) : m_readOnly(readOnly) {}

CRegNt::~CRegNt() {
  // An engine whose open failed never writes: its bins are only partly
  // read and its base block may be anything. A read-only hive has nothing
  // to write (its refusal was the caller's to hear at its own flush).
  if (m_opened && !m_readOnly) Flush();
  if (!m_host) return;
  for (uint32_t i = 0; i < m_binCount; ++i) m_host->Free(m_bins[i].mem);
  if (m_bins) m_host->Free(m_bins);
}

uint32_t CRegNt::Init(RegApi* host) {
  if (!host || m_host) return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  m_host = host;
  if (uint32_t rc = m_host->Read(0, &m_header, sizeof m_header)) return REGNT_FAIL(rc);
  if (uint32_t rc = CheckHeader()) return rc;
  if (uint32_t rc = ReadBins()) return rc;
  if (ShallowCheck(nullptr) != 0) {
    Trace("Registry %p is corrupted or have unknown structure. Read-only\n",
          static_cast<void*>(this));
    m_readOnly = true;
  } else if (!m_readOnly && Check(true, nullptr) != 0) {
    Trace("Registry %p fails the deep check. Read-only\n", static_cast<void*>(this));
    m_readOnly = true;
  }
  m_opened = true;
  return 0;
}

uint32_t CRegNt::CheckHeader() {
  if (Memcmp(m_header.signature, "regf", 4) != 0) return REGNT_FAIL(REG_E_BAD_HEADER);
  if (m_header.fileType != kFileTypePrimary) {
    Trace("Invalid type\n");
    return REGNT_FAIL(REG_E_BAD_HEADER);
  }
  if (m_header.fileFormat != kFileFormatDirect) {
    Trace("Invalid format\n");
    return REGNT_FAIL(REG_E_BAD_HEADER);
  }
  const uint32_t sum = RegHeaderCheckSum(m_header);
  if (m_header.checksum != sum) {
    Trace("Incorrect header checksum: 0x%x, should be 0x%x\n",
          static_cast<uint32_t>(m_header.checksum), sum);
    return REGNT_FAIL(REG_E_BAD_HEADER);
  }
  if (m_header.major != kMajorVersion) {
    Trace("Major version is unsupported\n");
    return REGNT_FAIL(REG_E_BAD_HEADER);
  }
  if (m_header.minor < kOldestMinor) {
    Trace("Too old registry version. Not supported\n");
    return REGNT_FAIL(REG_E_BAD_HEADER);
  }
  if (m_header.minor > kNewestMinor) {
    Trace("Registry version is newer than known. Read-only\n");
    m_readOnly = true;
  }
  // Unequal sequence numbers: Windows was writing the hive, and its logs
  // hold what the file lacks. The engine does not replay the logs, and a
  // hive written back with equal numbers would tell Windows there is
  // nothing to replay: read, but never write.
  if (m_header.sequence1 != m_header.sequence2) {
    Trace("Not equal sequences 0x%x and 0x%x: changes are pending in the logs. Read-only\n",
          static_cast<uint32_t>(m_header.sequence1), static_cast<uint32_t>(m_header.sequence2));
    m_readOnly = true;
  }
  return 0;
}

uint32_t CRegNt::ReadBins() {
  const uint32_t total = m_header.hiveBinsSize;
  // Every file offset is 4,096 plus a hive offset, in 32 bits.
  if (total > 0xFFFFFFFF - kBaseBlockSize) {
    Trace("Incorrect bin size 0x%x. Offset 0x%x\n", total, 0u);
    return REGNT_FAIL(REG_E_CORRUPTED);
  }
  uint32_t offset = 0;
  while (offset < total) {
    hbin_page page;
    if (total - offset < kBinHeaderSize) {
      Trace("Incorrect bin size 0x%x. Offset 0x%x\n", total - offset, offset);
      return REGNT_FAIL(REG_E_CORRUPTED);
    }
    if (uint32_t rc = m_host->Read(kBaseBlockSize + offset, &page, sizeof page))
      return REGNT_FAIL(rc);
    if (Memcmp(page.signature, "hbin", 4) != 0) {
      Trace("Incorrect bin signature: %c%c%c%c at offset 0x%x\n", page.signature[0],
            page.signature[1], page.signature[2], page.signature[3], kBaseBlockSize + offset);
      return REGNT_FAIL(REG_E_CORRUPTED);
    }
    if (page.offset != offset) {
      Trace("Incorrect bin offset 0x%x should be 0x%x\n", static_cast<uint32_t>(page.offset),
            offset);
      return REGNT_FAIL(REG_E_CORRUPTED);
    }
    // A bin smaller than its header, or one reaching past the bins the
    // base block declares, would make the engine read outside the bin.
    const uint32_t size = page.size;
    if (size == 0 || size < kBinHeaderSize || size > total - offset) {
      Trace("Incorrect bin size 0x%x. Offset 0x%x\n", size, offset);
      return REGNT_FAIL(REG_E_CORRUPTED);
    }
    auto* mem = static_cast<uint8_t*>(m_host->Malloc(size));
    if (!mem) return REGNT_FAIL(REG_E_NO_MEMORY);
    if (uint32_t rc = AppendBin(mem, offset, size)) {
      m_host->Free(mem);
      return rc;
    }
    if (uint32_t rc = m_host->Read(kBaseBlockSize + offset, mem, size)) return REGNT_FAIL(rc);
    offset += size;
  }
  return 0;
}

// The bin table grows by 8 slots at a time; bins come in file order.
uint32_t CRegNt::AppendBin(uint8_t* mem, uint32_t offset, uint32_t size) {
  if (m_binCount == m_binCapacity) {
    const uint32_t capacity = (m_binCapacity / 8 + 1) * 8;
    auto* grown = static_cast<BinRef*>(m_host->Malloc(capacity * sizeof(BinRef)));
    if (!grown) return REGNT_FAIL(REG_E_NO_MEMORY);
    if (m_binCount) Memcpy(grown, m_bins, m_binCount * sizeof(BinRef));
    if (m_bins) m_host->Free(m_bins);
    m_bins = grown;
    m_binCapacity = capacity;
  }
  m_bins[m_binCount++] = BinRef{mem, offset, size};
  return 0;
}

int CRegNt::FindBin(uint32_t offset) const {
  uint32_t lo = 0, hi = m_binCount;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const BinRef& b = m_bins[mid];
    if (offset < b.offset)
      hi = mid;
    else if (offset - b.offset >= b.size)
      lo = mid + 1;
    else
      return static_cast<int>(mid);
  }
  return -1;
}

bool CRegNt::Resolve(uint32_t offset, Cell* cell) const {
  const int i = FindBin(offset);
  if (i < 0) return false;
  const BinRef& b = m_bins[i];
  const uint32_t pos = offset - b.offset;
  if (pos < kBinHeaderSize || b.size - pos < 4) return false;
  if (m_cellStarts && (m_cellStarts[offset / 8] & (1u << (offset % 8))) == 0) return false;
  const int32_t raw = le::get<int32_t>(b.mem + pos);
  if (raw >= 0) return false;
  const uint32_t magnitude = 0u - static_cast<uint32_t>(raw);
  if (magnitude < 4 || magnitude > b.size - pos) return false;
  cell->data = b.mem + pos + 4;
  cell->offset = offset;
  cell->size = magnitude - 4;
  return true;
}

bool CRegNt::ResolveRecord(uint32_t offset, const char (&sig)[3], uint32_t minSize,
                           Cell* cell) const {
  Cell c;
  if (!Resolve(offset, &c)) return false;
  if (c.size < 2 || c.size < minSize || !HasSignature(c.data, sig)) return false;
  *cell = c;
  return true;
}

// A key handle names a used "nk" cell that holds its record and name; the
// null handle names the root.
bool CRegNt::ResolveHandle(HREGKEY key, Cell* nk) const {
  const uintptr_t raw = reinterpret_cast<uintptr_t>(key);
  if (raw > 0xFFFFFFFF) return false;
  const uint32_t offset =
      key ? static_cast<uint32_t>(raw) : static_cast<uint32_t>(m_header.rootCell);
  Cell c;
  if (!ResolveRecord(offset, "nk", sizeof(nk_key), &c) || !KeyHoldsName(c)) return false;
  *nk = c;
  return true;
}

bool CRegNt::ResolveKey(HREGKEY key, Cell* nk) const { return ResolveHandle(key, nk); }

bool CRegNt::KeyHoldsName(const Cell& nk) {
  const auto* k = reinterpret_cast<const nk_key*>(nk.data);
  return nk.size >= sizeof(nk_key) && nk.size - sizeof(nk_key) >= k->nameLength;
}

bool CRegNt::ValueHoldsName(const Cell& vk) {
  const auto* v = reinterpret_cast<const vk_key*>(vk.data);
  return vk.size >= sizeof(vk_key) && vk.size - sizeof(vk_key) >= v->nameLength;
}

NameRef CRegNt::KeyName(const Cell& nk) {
  const auto* k = reinterpret_cast<const nk_key*>(nk.data);
  NameRef n;
  n.bytes = nk.data + sizeof(nk_key);
  n.wide = (k->flags & NK_ASCII_NAME) == 0;
  n.length = n.wide ? k->nameLength / 2u : k->nameLength;
  return n;
}

NameRef CRegNt::ValueName(const Cell& vk) {
  const auto* v = reinterpret_cast<const vk_key*>(vk.data);
  NameRef n;
  n.bytes = vk.data + sizeof(vk_key);
  n.wide = (v->flags & VK_ASCII_NAME) == 0;
  n.length = n.wide ? v->nameLength / 2u : v->nameLength;
  return n;
}

uint32_t CRegNt::StoreName(const NameRef& name, uint8_t* target, bool* single) {
  *single = name.FitsSingleBytes();
  if (*single) {
    for (uint32_t i = 0; i < name.length; ++i) target[i] = static_cast<uint8_t>(name.At(i));
    return name.length;
  }
  for (uint32_t i = 0; i < name.length; ++i) le::put<uint16_t>(target + 2 * size_t{i}, name.At(i));
  return 2 * name.length;
}

void CRegNt::Trace(const char* format, ...) const {
  if (!m_host) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  m_host->Trace(0, "%s", line);
}

uint32_t CRegNt::GetFullNameA(HREGKEY, char*, uint32_t) { return REG_E_NOT_IMPLEMENTED; }
uint32_t CRegNt::GetFullNameA(HREGKEY, const void*, bool, uint32_t, char*, uint32_t) {
  return REG_E_NOT_IMPLEMENTED;
}

}  // namespace REGNT
