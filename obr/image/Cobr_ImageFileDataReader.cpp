// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_ImageFileDataReader.h"

#include "obr/os/obri_Trace.h"

// Presents an image file of the host as a disc with one data track that starts at block 0. The
// embedded m_File does the reading, and the constructor takes over its status, so one m_InitStatus
// speaks for both objects. Because the track starts at 0, a disc address is also the block number
// in the file.
Cobr_ImageFileDataReader::Cobr_ImageFileDataReader(const char* path) : m_File(path) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_ImageFileDataReader::Cobr_ImageFileDataReader(): Base class was not initialized. "
        "EXITing with failure, status =  %ld ( 0x%X ).\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  m_InitStatus = m_File.GetInitStatus();
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_ImageFileDataReader::Cobr_ImageFileDataReader(): FileReader was not initialized. "
        "EXITing with failure, status =  %ld ( 0x%X ).\n",
        OBR_STATUS_ARGS(m_InitStatus));
}

Cobr_ImageFileDataReader::~Cobr_ImageFileDataReader() = default;

int Cobr_ImageFileDataReader::GetData(uint32_t lba, void* data,
                                      _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_ImageFileDataReader::GetData(): Base class was not initialized. EXITing with "
        "failure, status =  %ld ( 0x%X ).\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  // m_File checks the block number and the buffer itself and fills info with the file's name, so
  // nothing is checked twice here.
  const int status = m_File.GetData(lba, data, info);
  if (status)
    obri_TraceLine(
        "Cobr_ImageFileDataReader::GetData(): FileReader.GetData(...) failed. EXITing with "
        "failure, status =  %ld ( 0x%X ).\n",
        OBR_STATUS_ARGS(status));
  return status;
}

uint32_t Cobr_ImageFileDataReader::GetTrackSizeInLBs(uint32_t track) {
  // Track 1 is the whole file, its last partial block counted as a full one. If the file could not
  // be opened, the size is still 0.
  return track == 1 ? m_File.GetSizeInLBs() : 0;
}

// The number is not looked at, so 0 does not show that a track exists.
uint32_t Cobr_ImageFileDataReader::GetTrackFirstLBA(uint32_t) { return 0; }

// Depends only on whether the reader was initialised; GetTrackCount gives the valid numbers.
int Cobr_ImageFileDataReader::IsDataTrack(uint32_t) { return m_InitStatus ? 0 : 1; }

int Cobr_ImageFileDataReader::GetTrackCount(uint32_t* count) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_ImageFileDataReader::GetTrackCount(): Base class was not initialized. EXITing with "
        "failure, status =  %ld ( 0x%X ).\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  // As with a failed reader, nothing is written through count on this path.
  if (!count) {
    obri_TraceLine(
        "Cobr_ImageFileDataReader::GetTrackCount(): Invalid parameter, EXITing with failure.\n");
    return OBR_STATUS_INVALID;
  }
  *count = 1;
  return 0;
}
