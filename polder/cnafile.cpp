// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/cnafile.h"

// Supplies the defaults for a file object's optional operations, so that a derived kind overrides
// just those it supports. Many of them answer NAFILE_FAIL, while a few report success, no limit or
// nothing. FragmentedWriteFile builds on the derived kind's WriteFile.
int32_t CNAFile::m_WriteChunkSize = 2048;

CNAFile::~CNAFile() = default;

uint64_t CNAFile::GetMaxFileSize() { return NAFILE_NO_LIMIT; }
uint64_t CNAFile::GetMediaSize() { return 0; }
char CNAFile::PathSeparator() { return '/'; }
// Reports success without creating anything, so MakeDirForFile and MakeDirEx succeed on kinds that
// don't override it.
uint32_t CNAFile::InternalMakeDir(const char*, int) { return 0; }
uint32_t CNAFile::DeleteFile(const char*) { return NAFILE_FAIL; }
uint32_t CNAFile::Flush() { return NAFILE_FAIL; }
void CNAFile::StartWriteBack(uint64_t, uint64_t) {}
uint32_t CNAFile::MakeDir(const char*) { return NAFILE_FAIL; }
uint32_t CNAFile::DeleteDir(const char*) { return NAFILE_FAIL; }
uint32_t CNAFile::Rename(const char*, const char*) { return NAFILE_FAIL; }
uint32_t CNAFile::GetFileAttributes(const char*) { return NAFILE_FAIL; }
uint32_t CNAFile::SetFileAttributes(const char*, uint32_t) { return NAFILE_FAIL; }
uint32_t CNAFile::GetFileTimes(uint64_t*, uint64_t*, uint64_t*) { return NAFILE_FAIL; }
uint32_t CNAFile::SetFileTimes(const uint64_t*, const uint64_t*, const uint64_t*) {
  return NAFILE_FAIL;
}
uint32_t CNAFile::OpenDir(const char*, void**) { return NAFILE_FAIL; }
void* CNAFile::ReadDir(void*) { return nullptr; }
uint32_t CNAFile::CloseDir(void*) { return NAFILE_FAIL; }
uint64_t CNAFile::GetFileVolumeOffset() { return 0; }
uint32_t CNAFile::GetFileObjInfo(OMVL::FileInfo*) { return 0; }
uint64_t CNAFile::GetMediaFreeSpace(const char*) { return NAFILE_NO_LIMIT; }
void CNAFile::SmbSetCredentials(const char*, const char*) {}
void CNAFile::SmbImpersonate(const char*) {}
void CNAFile::SmbImpersonateClose() {}

uint32_t CNAFile::FragmentedWriteFile(const void* buffer, uint32_t length) {
  // Zero has to leave here: pieces of zero bytes would never shrink length and the loop would not
  // end.
  if (m_fragmentSize == 0) return WriteFile(buffer, length);
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    // With m_fragmentSize 4096, a length of 10000 is written as 4096, 4096 and 1808 bytes.
    const uint32_t piece = length < m_fragmentSize ? length : m_fragmentSize;
    const uint32_t st = WriteFile(p, piece);
    // Pieces written before the failure stay in the file.
    if (st != 0) return st;
    p += piece;
    length -= piece;
  }
  return 0;
}
