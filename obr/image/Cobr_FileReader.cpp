// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_FileReader.h"

#include <cstring>

#include "obr/os/obri_Trace.h"

namespace {

// Reads a host file block by block, opening it on demand and closing it after its last block. Both
// constructors check the name, copy it, open the file, learn its size and close it, so a file that
// cannot be opened is refused before a block is asked for. GetData then runs Open, Describe,
// SeekTo and ReadBlock in that order. m_NextLBA follows the position of the open handle between
// calls; a failed seek or read closes the file, and the next Open sets it back to 0.
uint32_t WideLength(const char16_t* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

Cobr_FileReader::Cobr_FileReader(const char* path) {
  // Descriptor 0 is a valid one, so the zeroed handle needs -1 to stand for no file.
  m_File.fd = -1;
  if (!path) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_FileReader::Cobr_FileReader: Invalid pointer to the name of file. EXITing with "
        "failure.\n");
    return;
  }
  const size_t length = std::strlen(path);
  // A name may have at most OBR_MAX_PATH - 1 characters, which leaves room for its terminator.
  if (length >= OBR_MAX_PATH) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_FileReader::Cobr_FileReader(<%s>): Invalid size of the name = %d. EXITing with "
        "failure.\n",
        path, static_cast<int>(length));
    return;
  }
  // The terminator is not copied: it comes from m_Name having been zeroed.
  std::memcpy(m_Name.narrow, path, length);
  m_InitStatus = Open();
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_FileReader::Cobr_FileReader(<%s>): Can't open a file. Status = %ld ( 0x%X ). "
        "EXITing with failure.\n",
        path, OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  LearnSize();
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_FileReader::Cobr_FileReader(<%s>): Can't get the size of file. Status = %ld ( "
        "0x%X ). EXITing with failure.\n",
        path, OBR_STATUS_ARGS(m_InitStatus));
}

Cobr_FileReader::Cobr_FileReader(const char16_t* path) {
  m_File.fd = -1;
  // Must be set before Open, which chooses the member of the name union and the system call by it.
  m_IsWide = 1;
  if (!path) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_FileReader::Cobr_FileReader: Invalid pointer to the name of file. EXITing with "
        "failure.\n");
    return;
  }
  // The limit counts 16-bit units, so a character outside the basic plane takes two.
  const uint32_t length = WideLength(path);
  if (length >= OBR_MAX_PATH) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_FileReader::Cobr_FileReader(%p): Invalid size of the name = %d. EXITing with "
        "failure.\n",
        static_cast<const void*>(path), static_cast<int>(length));
    return;
  }
  std::memcpy(m_Name.wide, path, length * sizeof(char16_t));
  m_InitStatus = Open();
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_FileReader::Cobr_FileReader(%p): Can't open a file. Status = %ld ( 0x%X ). "
        "EXITing with failure.\n",
        static_cast<const void*>(path), OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  LearnSize();
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_FileReader::Cobr_FileReader(%p): Can't get the size of file. Status = %ld ( 0x%X "
        "). EXITing with failure.\n",
        static_cast<const void*>(path), OBR_STATUS_ARGS(m_InitStatus));
}

// In a destructor the virtual call reaches this class's Close, which does nothing when the file is
// already closed.
Cobr_FileReader::~Cobr_FileReader() { Close(); }

// The size is asked of the path the open handle keeps (the narrow form of
// a wide name), and the file is closed again whatever the answer.
void Cobr_FileReader::LearnSize() {
  uint32_t units = 0;
  m_InitStatus = OsWrap_GetFileSize(m_File.path, OBR_LB_SIZE, &m_SizeHigh, &m_SizeLow, &units);
  // On failure the block count stays 0. The product of rounding the full 64-bit size is used here,
  // not the units the call reports.
  if (m_InitStatus == 0) m_SizeInLBs = ObrBlocksForSize(m_SizeLow, m_SizeHigh);
  // Comes last because Close wipes the handle, and with it the path used above. Its own status is
  // not kept.
  Close();
}

int Cobr_FileReader::Open() {
  // An open file keeps its position, which is what lets blocks read in order go on without a seek.
  if (m_IsOpen == 1) return 0;
  const int status = m_IsWide ? OsWrap_CreateFileW(&m_File, m_Name.wide, 1)
                              : OsWrap_CreateFile(&m_File, m_Name.narrow, 1);
  if (status) {
    obri_TraceLine(
        "Cobr_FileReader::Open(): Can't open a file. Status = %ld ( 0x%X ). EXITing with "
        "failure.\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  m_IsOpen = 1;
  // A newly opened file stands at its start, and SeekTo relies on this to skip the seek for block
  // 0.
  m_NextLBA = 0;
  return 0;
}

int Cobr_FileReader::Close() {
  if (m_IsOpen != 1) return 0;
  const int status = OsWrap_DestroyFile(&m_File);
  // The file counts as closed even when the call above failed, so the same handle is never
  // destroyed twice.
  m_IsOpen = 0;
  std::memset(&m_File, 0, sizeof m_File);
  m_File.fd = -1;
  if (status)
    obri_TraceLine("Cobr_FileReader::Close(): EXITing with failure. Status = %ld ( 0x%X ).\n",
                   OBR_STATUS_ARGS(status));
  return status;
}

void Cobr_FileReader::Describe(_OBR_FILESYSTEM_CURRENT_DATA_INFO* info) const {
  if (!info) return;
  info->textKind = static_cast<uint32_t>(m_IsWide);
  // Clears what an earlier, longer name may have left. The whole array is copied afterwards, so
  // the text field must be at least as large as the wide name.
  std::memset(info->text, 0, sizeof info->text);
  if (m_IsWide)
    std::memcpy(info->text, m_Name.wide, sizeof m_Name.wide);
  else
    std::memcpy(info->text, m_Name.narrow, sizeof m_Name.narrow);
}

int Cobr_FileReader::SeekTo(uint32_t lba) {
  if (lba == m_NextLBA) return 0;
  // A block is 2048 bytes, so 2^21 blocks make 4 GiB, one step of the high half. Block 2097153
  // gives high 1 and low 2048, the low product wrapping at 32 bits.
  int32_t high = static_cast<int32_t>(lba / (1u << 21));
  const int status = OsWrap_SetFilePointer(&m_File, static_cast<int32_t>(lba * OBR_LB_SIZE), &high);
  if (status) {
    // After a failed seek the position is unknown; closing makes the next request open the file
    // again at block 0.
    Close();
    obri_TraceLine(
        "Cobr_FileReader::GetData(): Can't set a file pointer. Status = %ld ( 0x%X ). EXITing "
        "with failure.\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  m_NextLBA = lba;
  return 0;
}

int Cobr_FileReader::ReadBlock(void* data) {
  const int status = OsWrap_ReadFile(&m_File, data, OBR_LB_SIZE);
  if (status == 0 || status == OBR_STATUS_SHORT_TRANSFER) {
    // Counted up before the test for the end: in a file of 3 blocks, reading block 2 makes this 3
    // and closes the file.
    ++m_NextLBA;
    // A short read is the tail of a file whose size is not a multiple of
    // the block: the rest of the block stays zero.
    if (status || m_NextLBA == m_SizeInLBs) Close();
    return 0;
  }
  Close();
  obri_TraceLine(
      "Cobr_FileReader::GetData(): Reading the file %s with status = %d. EXITing with "
      "failure.\n",
      m_IsWide ? "(wide)" : m_Name.narrow, status);
  return status;
}

int Cobr_FileReader::GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (m_InitStatus) {
    obri_TraceLine("Cobr_FileReader::GetData: Class was not initialized. EXITing with failure.\n");
    return m_InitStatus;
  }
  // An empty file has 0 blocks, so even block 0 is refused.
  if (lba >= m_SizeInLBs) {
    obri_TraceLine(
        "Cobr_FileReader::GetData(LBA=%ld; Data=0x%p): Invalid LBA. EXITing with failure.\n",
        static_cast<long>(lba), data);
    return OBR_STATUS_INVALID;
  }
  if (!data) {
    obri_TraceLine(
        "Cobr_FileReader::GetData(LBA=%d; Data=0x%p): Invalid data buffer. EXITing with "
        "failure.\n",
        static_cast<int>(lba), data);
    return OBR_STATUS_BAD_BUFFER;
  }
  // ReadBlock depends on this: a short read fills only the front of the buffer, and the rest must
  // already be zero.
  std::memset(data, 0, OBR_LB_SIZE);
  const int opened = Open();
  // Filled in before the result of Open is looked at, so the caller learns the file's name even
  // when it could not be opened.
  Describe(info);
  if (opened) {
    obri_TraceLine(
        "Cobr_FileReader::GetData(LBA=%d; Data=0x%p): File was not open! Status = %ld ( 0x%X ). "
        "EXITing with failure.\n",
        static_cast<int>(lba), data, OBR_STATUS_ARGS(opened));
    return opened;
  }
  const int seek = SeekTo(lba);
  if (seek) return seek;
  return ReadBlock(data);
}

// A file of 5 GiB answers 1073741824 with 1 in high. A null high is allowed and drops the upper
// half.
uint32_t Cobr_FileReader::GetSizeInUCHARs(uint32_t* high) {
  if (high) *high = m_SizeHigh;
  return m_SizeLow;
}

// The size is the one found at construction; GetData keeps to it even if the file grows later.
uint32_t Cobr_FileReader::GetSizeInLBs() { return m_SizeInLBs; }
