// SPDX-License-Identifier: GPL-2.0-or-later
// CBootIniMan::GetFileVersion: the version resource of a PE (32- and
// 64-bit Windows) or NE (16-bit Windows) file inside a volume, read from
// the headers and resource directories on the way to it, never the whole
// file.
//
// The file comes from a volume the engine does not trust: every position
// is computed in 64 bits and checked against the file's size before it is
// read, so a crafted header can neither read outside the file nor loop.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "engine/base/guarded.h"
#include "engine/boot/bootiniman.h"
#include "engine/platform/omvl/partfiles.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kDosHeaderBytes = 64, kPeHeaderBytes = 24, kSectionBytes = 40, kResDirBytes = 16,
                   kResEntryBytes = 8, kResDataBytes = 16, kNeHeaderBytes = 64, kNeTypeBytes = 8,
                   kNeEntryBytes = 12;
constexpr uint32_t kVersionBlock32 = 92, kVersionBlock16 = 72;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kVersionResource = 16, kVersionId = 1;
constexpr uint16_t kNeVersionType = 0x8010;
constexpr uint32_t kDirectoryBit = 0x80000000u;

// Reads through the file object, each read at an absolute place that
// lies, with its whole length, inside the file.
class Reader {
 public:
  Reader(CNAFile* file, uint64_t size) : m_file(file), m_size(size) {}
  bool Inside(uint64_t pos) const { return pos < m_size; }
  bool Room(uint64_t pos, uint64_t n) const { return pos <= m_size && n <= m_size - pos; }
  bool Read(uint64_t pos, void* buffer, uint32_t n) {
    if (!Room(pos, n)) return false;
    return m_file->SetFilePointer(pos) == 0 && m_file->ReadFile(buffer, n) == 0;
  }

 private:
  CNAFile* m_file;
  uint64_t m_size;
};

struct Version {
  uint32_t high = 0, low = 0;
  uint16_t machine = 0;
  bool pe = false;
};

// The next directory of the walk: the entry at `entries` + 8 * index.
bool ReadEntry(Reader& r, uint64_t at, uint32_t* id, uint32_t* offset) {
  uint8_t e[kResEntryBytes];
  if (!r.Read(at, e, sizeof e)) return false;
  *id = le::u32(e);
  *offset = le::u32(e + 4);
  return true;
}

// Among the ID entries of the directory at dirPos, the one with the ID
// (any for wanted == 0: the first); its offset field.
bool FindId(Reader& r, uint64_t base, uint64_t dirPos, uint32_t wanted, bool any,
            uint32_t* offset) {
  uint8_t dir[kResDirBytes];
  if (dirPos < base || !r.Inside(dirPos) || !r.Read(dirPos, dir, sizeof dir)) return false;
  const uint32_t named = le::u16(dir + 12), ids = le::u16(dir + 14);
  const uint64_t entries = dirPos + kResDirBytes + uint64_t{kResEntryBytes} * named;
  if (entries < base || !r.Inside(entries)) return false;
  for (uint32_t i = 0; i < ids; ++i) {
    uint32_t id = 0;
    if (!ReadEntry(r, entries + uint64_t{kResEntryBytes} * i, &id, offset)) return false;
    if (any || id == wanted) return true;
  }
  return false;
}

bool ReadPe(Reader& r, uint64_t peAt, const uint8_t* pe, Version* v) {
  const uint16_t sections = le::u16(pe + 6);
  const uint64_t table = peAt + kPeHeaderBytes + le::u16(pe + 20);
  if (!r.Inside(table)) return false;
  uint8_t s[kSectionBytes];
  bool found = false;
  for (uint32_t i = 0; i < sections && !found; ++i) {
    if (!r.Read(table + uint64_t{kSectionBytes} * i, s, sizeof s)) return false;
    char name[9] = {};
    std::memcpy(name, s, 8);
    found = strcasecmp(name, ".rsrc") == 0;
  }
  if (!found) return false;
  const uint32_t va = le::u32(s + 12), rawSize = le::u32(s + 16);
  const uint64_t base = le::u32(s + 20);
  if (rawSize < kResDirBytes || !r.Inside(base)) return false;
  // Three levels: the version type, the version id, the first language.
  uint32_t offset = 0;
  uint64_t dir = base;
  if (!FindId(r, base, dir, kVersionResource, false, &offset) || !(offset & kDirectoryBit))
    return false;
  dir = base + (offset & ~kDirectoryBit);
  if (!FindId(r, base, dir, kVersionId, false, &offset) || !(offset & kDirectoryBit)) return false;
  dir = base + (offset & ~kDirectoryBit);
  if (!FindId(r, base, dir, 0, true, &offset) || (offset & kDirectoryBit)) return false;
  const uint64_t dataAt = base + offset;
  uint8_t data[kResDataBytes];
  if (!r.Inside(dataAt) || !r.Read(dataAt, data, sizeof data)) return false;
  const uint32_t rva = le::u32(data), size = le::u32(data + 4);
  if (size < kVersionBlock32 || rva < va) return false;
  const uint64_t blockAt = base + (rva - va);
  uint8_t b[kVersionBlock32];
  if (!r.Inside(blockAt) || !r.Read(blockAt, b, sizeof b)) return false;
  if (le::u16(b) < kVersionBlock32 || le::u16(b + 2) < 52 || le::u16(b + 4) != 0 ||
      le::u32(b + 40) != kFixedSignature)
    return false;
  v->high = le::u32(b + 48);
  v->low = le::u32(b + 52);
  v->machine = le::u16(pe + 4);
  v->pe = true;
  return true;
}

bool ReadNe(Reader& r, uint64_t neAt, Version* v) {
  uint8_t ne[kNeHeaderBytes];
  if (!r.Read(neAt, ne, sizeof ne) || ne[0] != 'N' || ne[1] != 'E') return false;
  const uint64_t table = neAt + le::u16(ne + 36);
  uint8_t shiftBytes[2];
  if (!r.Read(table, shiftBytes, sizeof shiftBytes)) return false;
  const uint32_t shift = le::u16(shiftBytes) % 32;
  // Every type entry lies further on than the one before, inside the file:
  // the walk ends.
  uint64_t at = table + 2;
  for (;;) {
    uint8_t type[kNeTypeBytes];
    if (!r.Read(at, type, sizeof type)) return false;
    const uint16_t id = le::u16(type), count = le::u16(type + 2);
    if (id == 0) return false;
    if (id == kNeVersionType && count >= 1) break;
    at += kNeTypeBytes + uint64_t{kNeEntryBytes} * count;
  }
  uint8_t entry[kNeEntryBytes];
  if (!r.Read(at + kNeTypeBytes, entry, sizeof entry)) return false;
  const uint64_t blockAt = uint64_t{le::u16(entry)} << shift;
  uint8_t b[kVersionBlock16];
  if (!r.Read(blockAt, b, sizeof b)) return false;
  if (le::u16(b) < kVersionBlock16 || le::u16(b + 2) < 52 || le::u32(b + 20) != kFixedSignature)
    return false;
  v->high = le::u32(b + 28);
  v->low = le::u32(b + 32);
  return true;
}

bool ReadVersion(void* volume, const char* path, uint64_t size, Version* v) {
  if (!volume || !path || size < kDosHeaderBytes) return false;
  std::unique_ptr<CNAFile> file(CreateOMVLFile(static_cast<OMVL::CRWBlock*>(volume)));
  if (!file || file->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return false;
  Reader r(file.get(), size);
  uint8_t dos[kDosHeaderBytes];
  if (!r.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z' || le::u16(dos + 8) < 4)
    return false;
  const uint64_t newAt = le::u32(dos + 60);
  uint8_t pe[kPeHeaderBytes];
  if (!r.Read(newAt, pe, sizeof pe)) return false;
  const bool ok = std::memcmp(pe, "PE\0\0", 4) == 0 ? ReadPe(r, newAt, pe, v) : ReadNe(r, newAt, v);
  file->CloseFile();
  return ok;
}

}  // namespace

int CBootIniMan::GetFileVersion(void* volume, const char* path, const tbi_FindData& file,
                                uint32_t& high, uint32_t& low, uint16_t& machine) {
  Version v;
  if (!Guarded(false, false, [&] { return ReadVersion(volume, path, file.size, &v); })) return 1;
  high = v.high;
  low = v.low;
  if (v.pe) machine = v.machine;
  return 0;
}
