// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/files/nullfile.h"

CNullFile::~CNullFile() { CNullFile::CloseFile(); }

uint32_t CNullFile::OpenCreateFile(const char*, uint32_t, uint32_t, uint32_t) {
  m_size = 0;
  m_position = 0;
  return 0;
}

uint32_t CNullFile::CloseFile() {
  m_size = 0;
  m_position = 0;
  return 0;
}

uint32_t CNullFile::ReadFile(void*, uint32_t length) {
  m_position += length;
  return 0;
}

uint32_t CNullFile::ReadFileEx(void*, uint32_t, uint64_t) { return 0; }

// The size counts every byte written, even over earlier ones: it measures
// how much an image writes, not how large a file would be.
uint32_t CNullFile::WriteFile(const void*, uint32_t length) {
  m_size += length;
  m_position += length;
  return 0;
}

uint32_t CNullFile::WriteFileEx(const void*, uint32_t length, uint64_t offset) {
  if (offset + length > m_size) m_size = offset + length;
  return 0;
}

uint32_t CNullFile::SetFilePointer(uint64_t offset) {
  m_position = offset;
  return 0;
}

uint32_t CNullFile::SetFileSize(uint64_t) { return NAFILE_FAIL; }
