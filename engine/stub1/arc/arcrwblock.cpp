// SPDX-License-Identifier: GPL-2.0-or-later
// The block device over an archived volume (arcrwblock.h).
#include "engine/stub1/arc/arcrwblock.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/errmap.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/newarchive.h"
#include "polder/archprms.h"
#include "polder/hdarchive.h"
#include "polder/imghdr.h"
#include "polder/naapi.h"

bool g_sbIsDirectAccess = false;

namespace {

// Holds the direct-access flag for one transfer.
class DirectAccessScope {
 public:
  DirectAccessScope() : m_saved(g_sbIsDirectAccess) { g_sbIsDirectAccess = true; }
  ~DirectAccessScope() { g_sbIsDirectAccess = m_saved; }
  DirectAccessScope(const DirectAccessScope&) = delete;
  DirectAccessScope& operator=(const DirectAccessScope&) = delete;

 private:
  bool m_saved;
};

// The largest sector shift a 2 MiB window still holds one sector of.
constexpr uint8_t kMaxSectorShift = 21;

JRV_STATUS AbsRW(int32_t direction, polder::CHDArchive* container, uint64_t sector, uint32_t count,
                 uint8_t* buffer) {
  DirectAccessScope flag;
  uint32_t done = 0;
  return MapOMVLError(naArchAbsRW2(direction, container, static_cast<uint32_t>(sector),
                                   static_cast<uint32_t>(sector >> 32), count, buffer, &done));
}

}  // namespace

CNewArchive* CArcRWBlock::Archive() const {
  CBaseObj* obj = ObjectFromHandle(m_archive);
  return CNewArchive::Valid(obj) ? static_cast<CNewArchive*>(obj) : nullptr;
}

JRV_STATUS CArcRWBlock::Create(CNewArchive* archive) {
  if (!CNewArchive::Valid(archive)) return JRV_E_BAD_PARAMETER;
  m_archive = HandleOf(archive);
  if (m_archive == 0) return JRV_E_BAD_PARAMETER;
  m_blockSize = 1;
  JRV_STATUS st = Bind(archive);
  if (st == JRV_OK) {
    _GET_ARCHIVE_INFO info{};
    st = archive->GetInfo(&info, 1);
    if (st == JRV_OK) m_volumeSectors = info.source.part.Size;
  }
  if (archive->IsOldFormat()) return JRV_E_INVALID_ARCHIVE;
  if (st != JRV_OK) return st;
  if (!archive->GetArchiveHandle()) return JRV_E_FILE_IO;
  return PrepareDirectAccess(archive);
}

// Opens the archive once for this block and takes its sector geometry.
JRV_STATUS CArcRWBlock::Bind(CNewArchive* archive) {
  const JRV_STATUS st = archive->Open(1, 1);
  if (st != JRV_OK) return st;
  m_opened = true;
  return TakeGeometry(archive);
}

JRV_STATUS CArcRWBlock::TakeGeometry(CNewArchive* archive) {
  const polder::IMGHDR* header = archive->GetRawHeader();
  if (!header) return JRV_E_INVALID_ARCHIVE;
  // A shift the window cannot hold (or one that would overflow the size)
  // is a damaged header, not a sector size.
  if (header->sector_shift != 0 &&
      (header->sector_shift < 9 || header->sector_shift > kMaxSectorShift))
    return JRV_E_INVALID_ARCHIVE;
  m_sectorSize = header->GetSectorSize();
  m_windowSectors = kWindowBytes / m_sectorSize;
  for (Window& w : m_windows) w.start = UINT64_MAX;
  // One window is there from the start; the others come as they are needed.
  if (!m_windows[0].bytes) m_windows[0].bytes.reset(new (std::nothrow) uint8_t[kWindowBytes]);
  return m_windows[0].bytes ? JRV_OK : JRV_E_INTERNAL;
}

// An increment reads the sectors it does not hold from its base: the
// base's map is prepared first.
JRV_STATUS CArcRWBlock::PrepareDirectAccess(CNewArchive* archive) {
  if (archive->IsIncrement()) {
    if (polder::CHDArchive* base = archive->GetBaseArchiveHandle()) {
      const polder::archprms_* params = base->GetArchParams();
      const JRV_STATUS st = archive->DirectAccessInit(base, params ? params->pRef : nullptr);
      if (st != JRV_OK) return st;
    }
  }
  return archive->DirectAccessInit(archive->GetArchiveHandle(), archive->GetArchiveRef());
}

polder::CHDArchive* CArcRWBlock::GetArchiveHandle(JRV_STATUS* error) {
  CNewArchive* archive = Archive();
  if (!archive) {
    // The archive is gone: nothing of it may be touched again.
    m_opened = false;
    if (error) *error = JRV_E_INVALID_ARCHIVE;
    return nullptr;
  }
  polder::CHDArchive* container = archive->GetArchiveHandle();
  if (container || !error) return container;
  // Closed meanwhile (every open of it, this block's too): opened again.
  m_opened = false;
  JRV_STATUS st = Create(archive);
  if (st == JRV_OK) {
    container = archive->GetArchiveHandle();
    if (!container) st = JRV_E_INTERNAL;
  }
  *error = st;
  // A failed reopen leaves the block for its holder to destroy.
  return st == JRV_OK ? container : nullptr;
}

// The window to read into: an empty one, else the one used longest ago.
// Without memory for another window the ones there are reused.
CArcRWBlock::Window* CArcRWBlock::FreeWindow() {
  Window* oldest = nullptr;
  for (Window& w : m_windows) {
    if (!w.bytes) {
      w.bytes.reset(new (std::nothrow) uint8_t[kWindowBytes]);
      if (w.bytes) return &w;
      continue;
    }
    if (w.start == UINT64_MAX) return &w;
    if (!oldest || w.used < oldest->used) oldest = &w;
  }
  return oldest;
}

void CArcRWBlock::DropWindows(uint64_t firstSector, uint64_t sectors) {
  for (Window& w : m_windows)
    if (w.start != UINT64_MAX && firstSector < w.start + m_windowSectors &&
        w.start < firstSector + sectors)
      w.start = UINT64_MAX;
}

JRV_STATUS CArcRWBlock::ReadCache(polder::CHDArchive* container, uint64_t windowStart,
                                  const uint8_t** bytes) {
  for (Window& w : m_windows) {
    if (w.start != windowStart) continue;
    w.used = ++m_uses;
    *bytes = w.bytes.get();
    return JRV_OK;
  }
  Window* w = FreeWindow();
  if (!w) return JRV_E_INTERNAL;
  // Sectors no archived block covers are left as the buffer had them: a
  // zeroed window keeps the previous window's bytes from showing there.
  w->start = UINT64_MAX;
  std::memset(w->bytes.get(), 0, kWindowBytes);
  const uint64_t left = m_volumeSectors > windowStart ? m_volumeSectors - windowStart : 0;
  const auto count = static_cast<uint32_t>(std::min<uint64_t>(m_windowSectors, left));
  JRV_STATUS st = AbsRW(0, container, windowStart, count, w->bytes.get());
  // A backup stores only the used clusters: a window that no block touches
  // lies wholly in the volume's free space, which reads as zeros. The
  // container answers such a range with "no block"; any other error is a
  // real failure of the read.
  if (st == JRV_E_ARCHIVE_NO_FRAGMENT) st = JRV_OK;
  if (st != JRV_OK) return st;
  w->start = windowStart;
  w->used = ++m_uses;
  *bytes = w->bytes.get();
  return JRV_OK;
}

bool CArcRWBlock::Inside(uint64_t firstSector, uint64_t sectors) const {
  return firstSector <= m_volumeSectors && sectors <= m_volumeSectors - firstSector;
}

void CArcRWBlock::SetBlockSize(uint32_t size) {
  // A size below one sector would make blocks of no sectors.
  const uint32_t sectors = size / m_sectorSize;
  if (sectors != 0) m_blockSize = sectors;
}

uint32_t CArcRWBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  JRV_STATUS st = JRV_OK;
  polder::CHDArchive* container = GetArchiveHandle(&st);
  if (st != JRV_OK) return st;
  if (!container) return JRV_E_INTERNAL;
  if (first > UINT64_MAX / m_blockSize) return JRV_E_BAD_PARAMETER;
  uint64_t sector = first * m_blockSize;
  uint64_t remaining = uint64_t{count} * m_blockSize;
  if (!Inside(sector, remaining)) return JRV_E_BAD_PARAMETER;
  if (remaining != 0 && !buffer) return JRV_E_BAD_PARAMETER;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t window = sector - sector % m_windowSectors;
  uint64_t offset = sector - window;
  while (st == JRV_OK && remaining != 0) {
    const uint8_t* bytes = nullptr;
    st = ReadCache(container, window, &bytes);
    if (st != JRV_OK) break;
    const uint64_t n = std::min<uint64_t>(remaining, m_windowSectors - offset);
    std::memcpy(out, bytes + offset * m_sectorSize, n * m_sectorSize);
    out += n * m_sectorSize;
    remaining -= n;
    window += m_windowSectors;
    offset = 0;
  }
  return st;
}

uint32_t CArcRWBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  JRV_STATUS st = JRV_OK;
  polder::CHDArchive* container = GetArchiveHandle(&st);
  if (st != JRV_OK) return st;
  if (!container) return JRV_E_INTERNAL;
  if (first > UINT64_MAX / m_blockSize) return JRV_E_BAD_PARAMETER;
  const uint64_t sector = first * m_blockSize;
  const uint64_t sectors = uint64_t{count} * m_blockSize;
  if (!Inside(sector, sectors) || sectors > UINT32_MAX) return JRV_E_BAD_PARAMETER;
  if (sectors != 0 && !buffer) return JRV_E_BAD_PARAMETER;
  // A cached window may hold what this write changes: it is read again.
  DropWindows(sector, sectors);
  return AbsRW(1, container, sector, static_cast<uint32_t>(sectors),
               const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)));
}

void CArcRWBlock::Destroy() {
  CNewArchive* archive = Archive();
  if (archive && m_opened) archive->Close(0);
  delete this;
}
