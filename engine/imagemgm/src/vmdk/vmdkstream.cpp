// SPDX-License-Identifier: GPL-2.0-or-later
// The writer for extents with markers and the commit of finalized
// stream-optimized extents.
//
// A finalized stream (its footer was read) is written only in commit mode:
// OpenForCommit loads the directory into memory and restarts appending at
// overHead, each grain table is appended once the writes have moved past
// it, and Commit appends the last table, the directory and a new footer
// tail. Appending at overHead is only sound while the extent holds no
// grains, so commit mode is refused for one that does; a write outside
// commit mode would overwrite the footer and is refused too.
#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vmdk/vmdkextent.h"

namespace VIM {

namespace {

#define VIM_SOURCE "vmdk/vmdkstream"

uint64_t StreamSectors(uint64_t bytes) {
  return bytes / VIM_SECTOR_SIZE + (bytes % VIM_SECTOR_SIZE ? 1 : 0);
}

void PutMarker(uint8_t* sector, uint64_t val, uint32_t type) {
  std::memset(sector, 0, VIM_SECTOR_SIZE);
  auto* marker = reinterpret_cast<VMDKMarker*>(sector);
  marker->val = val;
  marker->type = type;
}

}  // namespace

// The part of one grain a write covers.
struct ImExtentVmdk::GrainPiece {
  uint64_t grain;       // its number in the extent
  uint32_t off;         // first sector of the piece within the grain
  uint32_t n;           // sectors of the piece
  const uint8_t* data;  // the piece's bytes
  uint32_t entry;       // the grain's table entry: 0 while it has no grain
};

uint32_t ImExtentVmdk::SimpleWrite(uint64_t sector, uint32_t count, const void* data,
                                   uint32_t writeFlags) {
  if (!m_file || !data || !m_header || !*m_grainBuffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (m_compressor && !*m_compressedBuffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint32_t g = GetBlockSize();
  if (g == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (m_tail && !m_gt.InCommitMode()) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const auto* in = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  while (done < count) {
    GrainPiece piece{};
    piece.grain = (sector + done) / g;
    piece.off = static_cast<uint32_t>((sector + done) - piece.grain * g);
    piece.n = std::min<uint32_t>(g - piece.off, count - done);
    piece.data = in + uint64_t{done} * VIM_SECTOR_SIZE;
    uint32_t table = 0;
    if (uint32_t rc = LookUp(piece.grain, &piece.entry, &table)) return VIM_FAIL(m_log, rc);
    // A table the writes have moved past goes to the file first.
    if (m_gt.InCommitMode() && m_gt.IsModified() && m_gt.GetGT() < table) {
      if (uint32_t rc = AllocateGT()) return VIM_FAIL(m_log, rc);
    }
    const uint32_t rc =
        m_compressor ? WriteCompressedPiece(piece, writeFlags) : WritePlainPiece(piece, writeFlags);
    if (rc != 0) return rc;
    done += piece.n;
  }
  return 0;
}

uint32_t ImExtentVmdk::WritePlainPiece(const GrainPiece& piece, uint32_t writeFlags) {
  const uint32_t g = GetBlockSize();
  auto* grainBuffer = static_cast<uint8_t*>(*m_grainBuffer);
  // A new grain is appended; a piece of one is first made whole from the
  // parent, so that the rest of the grain reads as it did.
  bool assembled = false;
  uint64_t at = piece.entry;
  if (piece.entry == 0) {
    if ((writeFlags & VIM_WRITE_DATA) && piece.n < g) {
      if (uint32_t rc = FillFromParent(piece.grain)) return VIM_FAIL(m_log, rc);
      std::memcpy(grainBuffer + uint64_t{piece.off} * VIM_SECTOR_SIZE, piece.data,
                  uint64_t{piece.n} * VIM_SECTOR_SIZE);
      assembled = true;
    }
    at = m_endSector;
    if (at + g > 0xFFFFFFFFull) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    if (uint32_t rc = m_file->SetSize((at + g) * VIM_SECTOR_SIZE)) return VIM_FAIL(m_log, rc);
    m_endSector += g;
  } else if (uint32_t rc = CheckGrain(piece.entry, g)) {
    return VIM_FAIL(m_log, rc);
  }
  if (writeFlags & VIM_WRITE_DATA) {
    const uint32_t grainBytes = static_cast<uint32_t>(uint64_t{g} * VIM_SECTOR_SIZE);
    const uint32_t rc = assembled
                            ? m_file->WriteBytes(at * VIM_SECTOR_SIZE, grainBuffer, grainBytes)
                            : m_file->WriteBytes((at + piece.off) * VIM_SECTOR_SIZE, piece.data,
                                                 piece.n * VIM_SECTOR_SIZE);
    if (rc != 0) return VIM_FAIL(m_log, rc);
  }
  // The entry only once the grain holds its data.
  if (piece.entry == 0 && (writeFlags & VIM_WRITE_RECORD)) {
    uint8_t entry[4];
    le::put<uint32_t>(entry, static_cast<uint32_t>(at));
    if (uint32_t rc = m_gt.Write(piece.grain, entry)) return VIM_FAIL(m_log, rc);
  }
  return 0;
}

uint32_t ImExtentVmdk::WriteCompressedPiece(const GrainPiece& piece, uint32_t writeFlags) {
  const uint32_t g = GetBlockSize();
  const uint64_t grainBytes = uint64_t{g} * VIM_SECTOR_SIZE;
  auto* grainBuffer = static_cast<uint8_t*>(*m_grainBuffer);
  // Every write appends the whole grain as a new record.
  if (piece.n < g) {
    // The rest of the grain: its current record, else the parent.
    if (piece.entry != 0) {
      if (uint32_t rc = ReadDecompress(piece.entry, piece.grain)) return VIM_FAIL(m_log, rc);
    } else if (uint32_t rc = FillFromParent(piece.grain)) {
      return VIM_FAIL(m_log, rc);
    }
  }
  std::memcpy(grainBuffer + uint64_t{piece.off} * VIM_SECTOR_SIZE, piece.data,
              uint64_t{piece.n} * VIM_SECTOR_SIZE);
  auto* record = static_cast<uint8_t*>(*m_compressedBuffer);
  uint32_t size = 0;
  if (uint32_t rc = m_compressor->Compress(grainBuffer, static_cast<uint32_t>(grainBytes),
                                           record + sizeof(VMDKGrainRecord),
                                           static_cast<uint32_t>(2 * grainBytes), &size))
    return VIM_FAIL(m_log, rc);
  const uint64_t sectors = StreamSectors(uint64_t{size} + sizeof(VMDKGrainRecord));
  const uint64_t at = m_endSector;
  if (at + sectors > 0xFFFFFFFFull) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (uint32_t rc = m_file->SetSize((at + sectors) * VIM_SECTOR_SIZE)) return VIM_FAIL(m_log, rc);
  auto* head = reinterpret_cast<VMDKGrainRecord*>(record);
  head->lba = piece.grain * g;
  head->size = size;
  // Whole sectors, the padding zeroed.
  const uint64_t used = uint64_t{size} + sizeof(VMDKGrainRecord);
  std::memset(record + used, 0, sectors * VIM_SECTOR_SIZE - used);
  if (writeFlags & VIM_WRITE_DATA) {
    if (uint32_t rc = m_file->WriteBytes(at * VIM_SECTOR_SIZE, record,
                                         static_cast<uint32_t>(sectors * VIM_SECTOR_SIZE)))
      return VIM_FAIL(m_log, rc);
  }
  if (writeFlags & VIM_WRITE_RECORD) {
    uint8_t entry[4];
    le::put<uint32_t>(entry, static_cast<uint32_t>(at));
    if (uint32_t rc = m_gt.Write(piece.grain, entry)) return VIM_FAIL(m_log, rc);
  }
  m_endSector += sectors;
  return 0;
}

uint32_t ImExtentVmdk::AllocateGT() {
  if (!m_tableCopy || !m_header) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t k = StreamSectors(uint64_t{m_header->numGTEsPerGT} * 4);
  if (m_endSector + k + 1 > 0xFFFFFFFFull) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (uint32_t rc = m_file->SetSize((m_endSector + k + 1) * VIM_SECTOR_SIZE))
    return VIM_FAIL(m_log, rc);
  if (uint32_t rc = m_file->WriteBytes(m_endSector * VIM_SECTOR_SIZE, m_tableCopy,
                                       static_cast<uint32_t>((k + 1) * VIM_SECTOR_SIZE)))
    return VIM_FAIL(m_log, rc);
  m_gt.FlushGDE(static_cast<uint32_t>(m_endSector + 1));
  m_endSector += k + 1;
  m_gt.SetModified();
  return 0;
}

uint32_t ImExtentVmdk::OpenForCommit() {
  if (!m_header || !m_file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!m_tail) return 0;  // not a finalized stream: nothing to do
  const VMDKSparseHeader& h = *m_header;
  if (h.grainSize == 0 || (h.flags & VMDK_FLAG_REDUNDANT_GD))
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t entries = m_gt.GetDirectoryEntries();
  const uint64_t d = StreamSectors(entries * 4);
  const uint64_t k = StreamSectors(uint64_t{h.numGTEsPerGT} * 4);
  // Appending restarts at overHead: only sound while no grain is stored.
  for (uint64_t i = 0; i < entries; ++i) {
    uint32_t value = 0;
    if (uint32_t rc = m_gt.ReadDirectoryEntry(i, &value)) return VIM_FAIL(m_log, rc);
    if (value != 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  }
  auto* directory = static_cast<uint8_t*>(m_mm->Malloc((d + 1) * VIM_SECTOR_SIZE));
  if (!directory) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (uint32_t rc = m_file->ReadBytes((uint64_t{h.gdOffset} - 1) * VIM_SECTOR_SIZE, directory,
                                      static_cast<uint32_t>((d + 1) * VIM_SECTOR_SIZE))) {
    m_mm->Free(directory);
    return VIM_FAIL(m_log, rc);
  }
  PutMarker(directory, d, VMDK_MARKER_GD);
  const uint64_t used = VIM_SECTOR_SIZE + entries * 4;
  std::memset(directory + used, 0, (d + 1) * VIM_SECTOR_SIZE - used);
  auto* table = static_cast<uint8_t*>(AllocZeroed(m_mm, (k + 1) * VIM_SECTOR_SIZE));
  if (!table) {
    m_mm->Free(directory);
    return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  }
  PutMarker(table, k, VMDK_MARKER_GT);
  m_endSector = h.overHead;
  m_gt.SetIoMode(directory + VIM_SECTOR_SIZE, table + VIM_SECTOR_SIZE);
  // Everything after overHead is rewritten from here on: the metadata
  // that grains must keep clear of is what lies before it.
  if (m_meta && m_metaCount > 0) {
    m_meta[0] = 0;
    m_meta[1] = std::max<uint64_t>(h.overHead, 1);
    m_metaCount = 1;
  }
  if (m_directoryCopy) m_mm->Free(m_directoryCopy);
  if (m_tableCopy) m_mm->Free(m_tableCopy);
  m_directoryCopy = directory;
  m_tableCopy = table;
  return 0;
}

uint32_t ImExtentVmdk::Commit() {
  if (!m_header || !m_file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!m_tail) return 0;
  VMDKSparseHeader& footer = *m_header;
  if (footer.grainSize == 0 || (footer.flags & VMDK_FLAG_REDUNDANT_GD))
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (m_directoryCopy) {
    const uint64_t d = StreamSectors(m_gt.GetDirectoryEntries() * 4);
    if (m_gt.IsModified()) {
      if (uint32_t rc = AllocateGT()) return VIM_FAIL(m_log, rc);
    }
    const uint64_t at = m_endSector;
    if (at + d + 4 > 0xFFFFFFFFull) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    if (uint32_t rc = m_file->SetSize((at + d + 1) * VIM_SECTOR_SIZE)) return VIM_FAIL(m_log, rc);
    if (uint32_t rc = m_file->WriteBytes(at * VIM_SECTOR_SIZE, m_directoryCopy,
                                         static_cast<uint32_t>((d + 1) * VIM_SECTOR_SIZE)))
      return VIM_FAIL(m_log, rc);
    const uint64_t previous = footer.gdOffset;
    footer.gdOffset = at + 1;
    uint32_t rc = m_file->SetSize((at + d + 4) * VIM_SECTOR_SIZE);
    if (rc == 0)
      rc = m_file->WriteBytes((at + d + 1) * VIM_SECTOR_SIZE, m_tail, 3 * VIM_SECTOR_SIZE);
    if (rc != 0) {
      footer.gdOffset = previous;
      return VIM_FAIL(m_log, rc);
    }
    m_endSector = at + d + 1;
  }
  if (m_directoryCopy) m_mm->Free(m_directoryCopy);
  if (m_tableCopy) m_mm->Free(m_tableCopy);
  m_directoryCopy = m_tableCopy = nullptr;
  // A stream has no redundant directory (refused above), whatever the
  // footer's rgdOffset field holds.
  m_gt.SetGD(footer.gdOffset, 0);
  m_gt.SetIoMode(nullptr, nullptr);
  // The tables are at new places now.
  if (uint32_t rc = ValidateLayout()) return VIM_FAIL(m_log, rc);
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
