// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_ImageFileReader.h"

#include <cstring>

#include "obr/os/obri_Trace.h"

// Maps a file's own block numbers onto a run of blocks in another data reader, by adding the run's
// first block to each request. The constructor takes a reference that the destructor gives back,
// and a null source is allowed. File sizes here are 32-bit, so the high half is always 0.
Cobr_ImageFileReader::Cobr_ImageFileReader(Cobr_BaseDataReader* source, uint32_t firstLBA,
                                           uint32_t size)
    : m_Size(size), m_FirstLBA(firstLBA) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_ImageFileReader::Cobr_ImageFileReader(): Base class was not initialized. EXITing "
        "with failure.\n");
    return;
  }
  m_Source = source;
  if (m_Source) m_Source->AddRef();
  m_SizeInLBs = ObrBlocksForSize(size, 0);
}

Cobr_ImageFileReader::~Cobr_ImageFileReader() {
  if (m_Source) m_Source->Release();
}

// The block is not checked against the file's size: the source's own
// limits apply, and the files section asks only for the file's blocks.
int Cobr_ImageFileReader::GetData(uint32_t lba, void* data,
                                  _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_ImageFileReader::GetData: Class was not initialized. EXITing with failure.\n");
    return m_InitStatus;
  }
  if (!data) {
    obri_TraceLine(
        "Cobr_ImageFileReader::GetData(LBA=%d; Data=0x%p): Invalid data buffer. EXITing with "
        "failure.\n",
        static_cast<int>(lba), data);
    return OBR_STATUS_BAD_BUFFER;
  }
  // Without a source the file reads as zeros with success, and `info` is left as it was.
  if (!m_Source) {
    std::memset(data, 0, OBR_LB_SIZE);
    return 0;
  }
  // With m_FirstLBA 300, block 2 of the file is block 302 of the source.
  return m_Source->GetData(m_FirstLBA + lba, data, info);
}

uint32_t Cobr_ImageFileReader::GetSizeInUCHARs(uint32_t* high) {
  if (high) *high = 0;
  return m_Size;
}

uint32_t Cobr_ImageFileReader::GetSizeInLBs() { return m_SizeInLBs; }
