// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_BaseDataReader.h"

#include "obr/os/obri_Trace.h"

// Supplies the default answers of a data reader: no tracks, zero sizes, and a block read that
// succeeds without touching the caller's buffer, so a source must override what it offers.
// Lifetime runs through AddRef and Release alone.
Cobr_BaseDataReader::Cobr_BaseDataReader() {
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_BaseDataReader::Cobr_BaseDataReader(): Base class was not initialized. EXITing "
        "with failure.\n");
}

Cobr_BaseDataReader::~Cobr_BaseDataReader() = default;

int Cobr_BaseDataReader::GetData(uint32_t, void*, _OBR_FILESYSTEM_CURRENT_DATA_INFO*) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_BaseDataReader::GetData: Class was not initialized. EXITing with failure.\n");
    return m_InitStatus;
  }
  return 0;
}

uint32_t Cobr_BaseDataReader::GetTrackSizeInLBs(uint32_t) { return 0; }

uint32_t Cobr_BaseDataReader::GetTrackFirstLBA(uint32_t) { return 0; }

int Cobr_BaseDataReader::IsDataTrack(uint32_t) { return 0; }

// Success leaves *count unwritten. ImportTrack starts its count at 0, so with this default it
// refuses every track number.
int Cobr_BaseDataReader::GetTrackCount(uint32_t* count) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_BaseDataReader::GetTrackCount() : Class was not initialized. EXITing with "
        "failure.\n");
    return m_InitStatus;
  }
  if (!count) {
    obri_TraceLine(
        "Cobr_BaseDataReader::GetTrackCount() : Parameter is invalid. EXITing with failure.\n");
    return OBR_STATUS_INVALID;
  }
  return 0;
}

int Cobr_BaseDataReader::AddRef() { return ++m_References; }

int Cobr_BaseDataReader::Release() {
  // The new count is kept in a local because m_References is gone once the object has deleted
  // itself.
  const int left = --m_References;
  if (left == 0) delete this;
  return left;
}
