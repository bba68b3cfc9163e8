// SPDX-License-Identifier: GPL-2.0-or-later
// The file object through which the container library writes a split part
// onto a disc. The first part of a disc makes the disc's session; each
// part is the session's next pool file.
#include <algorithm>
#include <new>

#include "engine/stub1/arc/obrsession.h"
#include "engine/stub1/arc/obrsessions.h"
#include "mirel/errorcodes.h"

COBRFile::~COBRFile() { COBRFile::CloseFile(); }

uint32_t COBRFile::OpenCreateFile(const char* path, uint32_t /*disposition*/, uint32_t /*access*/,
                                  uint32_t /*reserved*/) {
  COBRSession* session = ObrCurrentSession();
  if (!session) {
    session = new (std::nothrow) COBRSession(true);
    if (!session) return JRV_E_NO_MEMORY;
    ObrSetCurrentSession(session);
  }
  if (!session->IsOpened()) {
    if (const uint32_t rc = session->OpenSession(m_drive)) return rc;
    if (const uint32_t rc = session->FormFS(path)) return rc;
  }
  const uint32_t rc = session->OpenFile(path, &m_handle, &m_size);
  if (rc == JRV_OK) {
    m_open = true;
    m_position = 0;
  }
  return rc;
}

uint32_t COBRFile::CloseFile() {
  COBRSession* session = ObrCurrentSession();
  if (session && m_open) session->CloseFile(m_handle);
  m_open = false;
  m_handle = nullptr;
  return 0;
}

uint32_t COBRFile::ReadFile(void* /*buffer*/, uint32_t /*length*/) { return NAFILE_FAIL; }

uint32_t COBRFile::ReadFileEx(void* /*buffer*/, uint32_t /*length*/, uint64_t /*offset*/) {
  return NAFILE_FAIL;
}

uint32_t COBRFile::WriteFile(const void* buffer, uint32_t length) {
  COBRSession* session = ObrCurrentSession();
  if (!session) return JRV_E_INTERNAL;
  // The file's room on the disc is fixed before its data comes: more would
  // overwrite whatever the disc holds behind it.
  if (m_open && length > m_size - std::min(m_size, m_position)) return JRV_E_FILE_TOO_LONG;
  const uint32_t rc = session->WriteData(buffer, length);
  m_position += length;
  return rc;
}

uint32_t COBRFile::WriteFileEx(const void* /*buffer*/, uint32_t /*length*/, uint64_t /*offset*/) {
  return NAFILE_FAIL;
}
