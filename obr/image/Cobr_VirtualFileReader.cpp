// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_VirtualFileReader.h"

#include "obr/os/obri_Trace.h"

// Passes block reads and size queries on to the reader given at construction and hands its answers
// back unchanged. It takes no reference, so the inner reader must outlive this object. A null
// inner reader is recorded as OBR_STATUS_INVALID, which GetData then answers, while both sizes
// come out as 0.
Cobr_VirtualFileReader::Cobr_VirtualFileReader(Cobr_ContentReader* inner) : m_Inner(inner) {
  if (!inner) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_VirtualFileReader::Cobr_VirtualFileReader(): Invalid argument. EXITing with "
        "failure.\n");
  }
}

int Cobr_VirtualFileReader::GetData(uint32_t lba, void* data,
                                    _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_VirtualFileReader::GetData: Class was not initialized. EXITing with failure.\n");
    return m_InitStatus;
  }
  if (!m_Inner) return OBR_STATUS_NOT_READY;
  const int status = m_Inner->GetData(lba, data, info);
  if (status)
    obri_TraceLine(
        "Cobr_VirtualFileReader::GetData(): m__PCobr_ContentReader = %p. Calling the function "
        "m__PCobr_ContentReader->GetData(LBA=%d; Data=0x%p). Status = %ld ( 0x%X ). EXITing with "
        "failure.\n",
        static_cast<void*>(m_Inner), static_cast<int>(lba), data, OBR_STATUS_ARGS(status));
  return status;
}

uint32_t Cobr_VirtualFileReader::GetSizeInUCHARs(uint32_t* high) {
  // The high half is cleared first, so that without an inner reader the two halves together still
  // read 0.
  if (high) *high = 0;
  return m_Inner ? m_Inner->GetSizeInUCHARs(high) : 0;
}

uint32_t Cobr_VirtualFileReader::GetSizeInLBs() { return m_Inner ? m_Inner->GetSizeInLBs() : 0; }
