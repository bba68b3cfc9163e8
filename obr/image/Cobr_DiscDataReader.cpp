// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_DiscDataReader.h"

#include "obr/obrRead.h"
#include "obr/os/obri_Trace.h"

namespace {

// Answers questions about a disc's tracks from a table of contents fetched in the constructor, and
// reads its blocks from the drive on request. A failed fetch stays in m_InitStatus, which the
// public calls test, directly or through Entry, before they use the table or the drive. Entry
// turns a 1-based track number into a record or null, and the track methods turn that null into 0.
constexpr const char* kSource = "obr/Cobr_DiscDataReader";
#define READER_TRACE(function, ...) obri_TraceLineAt(kSource, __LINE__, function, __VA_ARGS__)

}  // namespace

Cobr_DiscDataReader::Cobr_DiscDataReader(uint8_t device) : m_Device(device) {
  ObrStTracer tracer("Cobr_DiscDataReader::Cobr_DiscDataReader(...)");
  // A failure already recorded by a base class is kept, and the drive is not asked.
  if (m_InitStatus) return;
  m_InitStatus = obri_GetTOCInfo(device, &m_Toc);
  if (m_InitStatus)
    READER_TRACE("Cobr_DiscDataReader", "Failed to get TOC information for the drive %d.\n",
                 static_cast<int>(device));
}

Cobr_DiscDataReader::~Cobr_DiscDataReader() = default;

uint32_t Cobr_DiscDataReader::TrackCount() const {
  // The record never holds more entries than its room, whatever it says.
  return m_Toc.EntryCount < OBR_TOC_MAX_ENTRIES ? m_Toc.EntryCount : OBR_TOC_MAX_ENTRIES;
}

// The info record is ignored, so a caller finds in it what it held before.
int Cobr_DiscDataReader::GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO*) {
  ObrStTracer tracer("Cobr_DiscDataReader::GetData(...)");
  int status = m_InitStatus;
  if (status) {
    READER_TRACE("GetData", "Object wasn't initialized correctly, error code is %d(0x%04X).\n",
                 OBR_CODE_ARGS(status));
  } else if (!data) {
    status = OBR_STATUS_BAD_BUFFER;
  } else {
    // Reads one block, so the buffer must hold OBR_LB_SIZE bytes. The address is passed on as
    // given, with no track start added to it.
    status =
        obri_Read(m_Device, static_cast<uint8_t*>(data), OBR_LB_SIZE, static_cast<int>(lba), 1);
  }
  if (status)
    READER_TRACE("GetData", "Exiting  with failure, error code %d(0x%04X).\n",
                 OBR_CODE_ARGS(status));
  return status;
}

const _OBR_TOC_ENTRY* Cobr_DiscDataReader::Entry(uint32_t track) {
  if (m_InitStatus) {
    READER_TRACE("Entry", "Object wasn't initialized correctly, error code is %d(0x%04X).\n",
                 OBR_CODE_ARGS(m_InitStatus));
    return nullptr;
  }
  // Zero must be refused before the subtraction below, where it would wrap to a huge index. The
  // upper bound is the clamped count, so the index also stays inside the array.
  if (track < 1 || track > TrackCount()) {
    READER_TRACE("Entry", "Track number %d is out of range (%d-%d).\n", static_cast<int>(track), 0,
                 static_cast<int>(TrackCount()));
    return nullptr;
  }
  // Track 1 is Entries[0]. The pointer leads into this object and lives no longer than it does.
  return &m_Toc.Entries[track - 1];
}

uint32_t Cobr_DiscDataReader::GetTrackSizeInLBs(uint32_t track) {
  ObrStTracer tracer("Cobr_DiscDataReader::GetTrackSizeInLBs(...)");
  const _OBR_TOC_ENTRY* e = Entry(track);
  // An entry that ends before it starts counts as empty instead of wrapping to a huge size.
  if (!e || e->LastLBA < e->StartLBA) return 0;
  // The last block is part of the track, hence the 1: blocks 0 to 299 make 300. The 64-bit
  // difference cannot overflow with a negative start.
  return static_cast<uint32_t>(int64_t{e->LastLBA} - e->StartLBA + 1);
}

// A refused number answers 0, just like a track that starts at block 0; GetTrackCount tells the
// two apart.
uint32_t Cobr_DiscDataReader::GetTrackFirstLBA(uint32_t track) {
  ObrStTracer tracer("Cobr_DiscDataReader::GetTrackFirstLBA(...)");
  const _OBR_TOC_ENTRY* e = Entry(track);
  return e ? static_cast<uint32_t>(e->StartLBA) : 0;
}

int Cobr_DiscDataReader::IsDataTrack(uint32_t track) {
  ObrStTracer tracer("Cobr_DiscDataReader::IsDataTrack(...)");
  const _OBR_TOC_ENTRY* e = Entry(track);
  return e ? static_cast<int>(e->IsData) : 0;
}

int Cobr_DiscDataReader::GetTrackCount(uint32_t* count) {
  ObrStTracer tracer("Cobr_DiscDataReader::GetTrackCount(...)");
  if (m_InitStatus) {
    READER_TRACE("GetTrackCount",
                 "Object wasn't initialized correctly, error code is %d(0x%04X).\n",
                 OBR_CODE_ARGS(m_InitStatus));
    READER_TRACE("GetTrackCount", "Exiting  with failure, error code %d(0x%04X).\n",
                 OBR_CODE_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  // On either failure the caller's count is left unwritten.
  if (!count) {
    READER_TRACE("GetTrackCount", "Parameter p__PULONG__TrackCount is invalid - NULL pointer.\n");
    READER_TRACE("GetTrackCount", "Exiting  with failure, error code %d(0x%04X).\n",
                 OBR_CODE_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  *count = TrackCount();
  return 0;
}
