// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the restore area: the header at the area's sector of a disk, and
// one file of it as a read-only RW block in whole sectors, each mapped
// through the file's runs to the disk. The area is read while the restore
// writes the volume around it, so nothing here writes.
#include "compat/omvl/src/core/restorearea.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/guard.h"
#include "prim/crc32.h"

namespace omvl {

namespace {

uint32_t HeaderCrc(const uint8_t* bytes, size_t length) {
  constexpr size_t at = offsetof(OMVL::ARCH_HDR, crc);
  const uint8_t zero[4] = {};
  uint32_t c = crc32::Compute(crc32::kTable.data(), bytes, at);
  c = crc32::Compute(crc32::kTable.data(), zero, sizeof zero, c);
  return crc32::Compute(crc32::kTable.data(), bytes + at + 4, length - at - 4, c);
}

const uint8_t* NamesOf(const OMVL::ARCH_HDR* h) {
  return reinterpret_cast<const uint8_t*>(h) + sizeof(OMVL::ARCH_HDR);
}
const AreaFile* FilesOf(const OMVL::ARCH_HDR* h) {
  return reinterpret_cast<const AreaFile*>(NamesOf(h) + kAreaNameBytes * uint64_t{h->fileCount});
}
const AreaRun* RunsOf(const OMVL::ARCH_HDR* h) {
  return reinterpret_cast<const AreaRun*>(FilesOf(h) + uint32_t{h->fileCount});
}

}  // namespace

uint64_t AreaHeaderBytes(uint64_t files, uint64_t runs) {
  return sizeof(OMVL::ARCH_HDR) + files * (kAreaNameBytes + sizeof(AreaFile)) +
         runs * sizeof(AreaRun);
}

std::vector<uint8_t> BuildAreaHeader(const std::vector<AreaFileView>& files, uint64_t areaSector,
                                     uint32_t sectorSize) {
  uint64_t runs = 0;
  for (const AreaFileView& f : files) runs += f.runs.size();
  std::vector<uint8_t> bytes(AreaHeaderBytes(files.size(), runs), 0);
  auto* h = reinterpret_cast<OMVL::ARCH_HDR*>(bytes.data());
  std::memcpy(h->magic, kAreaMagic, sizeof h->magic);
  h->headerBytes = static_cast<uint32_t>(bytes.size());
  h->areaSector = areaSector;
  h->fileCount = static_cast<uint32_t>(files.size());
  h->sectorSize = sectorSize;
  h->runCount = static_cast<uint32_t>(runs);
  auto* names = bytes.data() + sizeof(OMVL::ARCH_HDR);
  auto* table = reinterpret_cast<AreaFile*>(names + kAreaNameBytes * files.size());
  auto* run = reinterpret_cast<AreaRun*>(table + files.size());
  uint32_t next = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::u16string& name = files[i].name;
    for (size_t u = 0; u < name.size() && u < kAreaNameUnits; ++u)
      le::put<uint16_t>(names + kAreaNameBytes * i + 2 * u, static_cast<uint16_t>(name[u]));
    table[i].size = files[i].size;
    table[i].firstRun = next;
    table[i].runCount = static_cast<uint32_t>(files[i].runs.size());
    for (const AreaRun& r : files[i].runs) run[next++] = r;
  }
  h->crc = HeaderCrc(bytes.data(), bytes.size());
  return bytes;
}

uint32_t CheckAreaHeader(const uint8_t* bytes, size_t length) {
  if (length < sizeof(OMVL::ARCH_HDR) || std::memcmp(bytes, kAreaMagic, sizeof kAreaMagic) != 0)
    return OMVL::OMVL_E_NOT_FOUND;
  const auto* h = reinterpret_cast<const OMVL::ARCH_HDR*>(bytes);
  const uint64_t size = h->headerBytes;
  const uint64_t files = h->fileCount, runs = h->runCount;
  if (size > length || size > kAreaMaxHeaderBytes || files == 0 || files > size || runs > size ||
      AreaHeaderBytes(files, runs) != size)
    return OMVL::OMVL_E_DAMAGED_FS;
  if (h->crc != HeaderCrc(bytes, size)) return OMVL::OMVL_E_DAMAGED_FS;
  const uint32_t sector = h->sectorSize;
  if (sector < 512 || (sector & (sector - 1))) return OMVL::OMVL_E_DAMAGED_FS;
  const AreaFile* table = FilesOf(h);
  for (uint64_t i = 0; i < files; ++i) {
    const uint64_t first = table[i].firstRun, count = table[i].runCount;
    if (first > runs || count > runs - first) return OMVL::OMVL_E_DAMAGED_FS;
    uint64_t sectors = 0;
    for (uint64_t r = first; r < first + count; ++r) {
      const uint64_t n = RunsOf(h)[r].count;
      if (n == 0 || n > UINT64_MAX / sector - sectors) return OMVL::OMVL_E_DAMAGED_FS;
      sectors += n;
    }
    if (table[i].size > sectors * sector) return OMVL::OMVL_E_DAMAGED_FS;
  }
  return 0;
}

AreaFileView AreaFileAt(const OMVL::ARCH_HDR* header, uint32_t index) {
  AreaFileView view;
  const uint8_t* slot = NamesOf(header) + kAreaNameBytes * index;
  for (uint32_t u = 0; u < kAreaNameUnits; ++u) {
    const auto c = static_cast<char16_t>(le::get<uint16_t>(slot + 2 * u));
    if (!c) break;
    view.name.push_back(c);
  }
  const AreaFile& f = FilesOf(header)[index];
  view.size = f.size;
  const AreaRun* runs = RunsOf(header) + uint32_t{f.firstRun};
  view.runs.assign(runs, runs + uint32_t{f.runCount});
  return view;
}

namespace {

// One file of the area, in sectors; the bytes behind its end read as zero.
class AreaFileBlock : public OMVL::CRWBlock {
 public:
  AreaFileBlock(OMVL::CRWBlock* disk, uint64_t volumeStart, AreaFileView file, uint32_t sector)
      : m_disk(disk), m_volumeStart(volumeStart), m_file(std::move(file)), m_sector(sector) {
    uint64_t at = 0;
    for (const AreaRun& r : m_file.runs) {
      m_starts.push_back(at);
      at += r.count;
    }
  }
  virtual ~AreaFileBlock() = default;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    return Guarded([&] { return Read(first, static_cast<uint8_t*>(buffer), count); });
  }
  uint32_t WriteBlocks(const uint64_t&, const void*, uint32_t) override {
    return OMVL::OMVL_E_ACCESS_DENIED;
  }
  uint32_t GetBlockSize() override { return m_sector; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override { return (m_file.size + m_sector - 1) / m_sector; }
  bool IsReadOnly() const override { return true; }
  uint32_t GetSectorSize() const override { return m_sector; }

 private:
  uint32_t Read(uint64_t first, uint8_t* out, uint32_t count) {
    if (!out || first > GetNumberOfBlocks() || count > GetNumberOfBlocks() - first)
      return OMVL::OMVL_E_BAD_PARAMETER;
    BlockDev disk(m_disk);
    uint64_t block = first;
    for (uint32_t left = count; left > 0;) {
      // The run that holds this sector of the file, and how many of the
      // wanted sectors follow it there.
      const size_t r = static_cast<size_t>(
          std::upper_bound(m_starts.begin(), m_starts.end(), block) - m_starts.begin() - 1);
      const uint64_t into = block - m_starts[r];
      const uint32_t n =
          static_cast<uint32_t>(std::min<uint64_t>(left, m_file.runs[r].count - into));
      const uint64_t at = (m_volumeStart + m_file.runs[r].sector + into) * m_sector;
      if (uint32_t rc = disk.read(at, out, size_t{n} * m_sector)) return rc;
      out += size_t{n} * m_sector;
      block += n;
      left -= n;
    }
    // What lies behind the file's end in its last sector is not the file's.
    const uint64_t end = block * m_sector;
    if (end > m_file.size) {
      const uint64_t tail = std::min<uint64_t>(end - m_file.size, uint64_t{count} * m_sector);
      std::memset(out - tail, 0, static_cast<size_t>(tail));
    }
    return 0;
  }

  OMVL::CRWBlock* m_disk;
  uint64_t m_volumeStart;  // the volume's first sector on the disk
  AreaFileView m_file;
  uint32_t m_sector;
  std::vector<uint64_t> m_starts;  // each run's first sector within the file
};

// The headers and file blocks handed out. The engine keeps a header for as
// long as the archive is open and never gives it back, so the library owns
// them for the life of the process; a file block is destroyed only when it
// is one of ours.
struct Handed {
  std::mutex lock;
  std::vector<std::unique_ptr<uint8_t[]>> headers;
  std::set<OMVL::CRWBlock*> blocks;
};
Handed& Given() {
  static Handed given;
  return given;
}

}  // namespace

}  // namespace omvl

namespace OMVL {

uint32_t QueryRestore(CRWBlock* volume, CMemoryManager*, uint64_t volumeStart, ARCH_HDR** header) {
  if (header) *header = nullptr;
  if (!volume || !header) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    omvl::BlockDev disk(volume);
    const uint32_t sector = disk.sectorSize();
    if (!sector || volumeStart > disk.size() / sector) return OMVL_E_BAD_PARAMETER;
    const uint64_t at = volumeStart * sector;
    std::vector<uint8_t> first(std::max<size_t>(sector, sizeof(ARCH_HDR)));
    if (first.size() > disk.size() - at) return OMVL_E_NOT_FOUND;
    if (uint32_t rc = disk.read(at, first.data(), first.size())) return rc;
    const auto* fixed = reinterpret_cast<const ARCH_HDR*>(first.data());
    if (std::memcmp(fixed->magic, omvl::kAreaMagic, sizeof omvl::kAreaMagic) != 0)
      return OMVL_E_NOT_FOUND;
    const uint64_t size = fixed->headerBytes;
    if (size < sizeof(ARCH_HDR) || size > omvl::kAreaMaxHeaderBytes || size > disk.size() - at)
      return OMVL_E_DAMAGED_FS;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    if (uint32_t rc = disk.read(at, bytes.get(), size)) return rc;
    if (uint32_t rc = omvl::CheckAreaHeader(bytes.get(), size)) return rc;
    auto* h = reinterpret_cast<ARCH_HDR*>(bytes.get());
    // The runs count sectors of the disk the area was written on.
    if (h->sectorSize != sector || h->areaSector > volumeStart) return OMVL_E_DAMAGED_FS;
    omvl::Handed& given = omvl::Given();
    std::lock_guard<std::mutex> hold(given.lock);
    // An area opened again hands out the header it was given before, so
    // that reopening one archive does not keep a copy each time.
    for (const auto& kept : given.headers) {
      const auto* k = reinterpret_cast<ARCH_HDR*>(kept.get());
      if (k->headerBytes == h->headerBytes && std::memcmp(kept.get(), bytes.get(), size) == 0) {
        *header = reinterpret_cast<ARCH_HDR*>(kept.get());
        return 0;
      }
    }
    given.headers.push_back(std::move(bytes));
    *header = h;
    return 0;
  });
}

uint32_t CreateArcRwBlock(CRWBlock* volume, CMemoryManager*, uint64_t volumeStart,
                          uint32_t fileIndex, ARCH_HDR* header, CRWBlock** fileBlock) {
  if (fileBlock) *fileBlock = nullptr;
  if (!volume || !header || !fileBlock || fileIndex >= header->fileCount)
    return OMVL_E_BAD_PARAMETER;
  if (header->areaSector > volumeStart) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    auto block = std::make_unique<omvl::AreaFileBlock>(volume, volumeStart - header->areaSector,
                                                       omvl::AreaFileAt(header, fileIndex),
                                                       header->sectorSize);
    omvl::Handed& given = omvl::Given();
    std::lock_guard<std::mutex> hold(given.lock);
    given.blocks.insert(block.get());
    *fileBlock = block.release();
    return 0;
  });
}

uint32_t DestroyArcRwBlock(CRWBlock* fileBlock) {
  omvl::Handed& given = omvl::Given();
  std::lock_guard<std::mutex> hold(given.lock);
  if (!fileBlock || given.blocks.erase(fileBlock) == 0) return OMVL_E_BAD_PARAMETER;
  delete static_cast<omvl::AreaFileBlock*>(fileBlock);
  return 0;
}

}  // namespace OMVL
