// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/files/volarchfile.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/platform/files/volarchfile_rwbuf.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/volmgr.h"
#include "mirel/errorcodes.h"

namespace {

// Carries the archive-file contract onto the bridge's OMVL calls, for files inside the volume on
// one RW block. Calls that take a name go through the block bound by Create; transfers, positions
// and sizes need the handle from OpenCreateFile, and the time calls use the block with the name
// kept at open. GetFilePointer, GetFileSize and GetFileVolumeOffset return 0 on failure and leave
// the reason in m_lastError. CloseFile is virtual, so in an object from OMVLCreateArcFileObject an
// unqualified call enters rwbuf first, which writes its window out before the handle closes.
constexpr uint32_t kAttributeMask = 0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x80000000u;

char* CopyName(const char* name) {
  const size_t len = std::strlen(name);
  char* copy = static_cast<char*>(std::malloc(len + 1));
  if (copy) std::memcpy(copy, name, len + 1);
  return copy;
}

}  // namespace

// Under rwbuf this is a second attempt: its destructor has already run CloseFile, so m_file is
// still set here only if that close failed.
CArcOMVLFile::~CArcOMVLFile() {
  // A failed close keeps the file for a retry, but nothing retries once this
  // object goes: kept, the file would hold its volume mounted for good.
  if (CArcOMVLFile::CloseFile() != 0 && m_file) OMVLDiscardFile(m_file);
  m_file = nullptr;
}

// The block is borrowed, not owned: nothing here frees it, and it must outlive the calls made by
// name.
uint32_t CArcOMVLFile::Create(OMVL::CRWBlock* block) {
  if (!block) return OMVL::OMVL_E_BAD_PARAMETER;
  m_maxFileSize = 0;
  m_block = block;
  return 0;
}

uint32_t CArcOMVLFile::OpenCreateFile(const char* name, uint32_t disposition, uint32_t access,
                                      uint32_t) {
  // The new open replaces the file held: one whose close fails is let go,
  // since nothing can retry its close once it is replaced.
  if (CloseFile() != 0 && m_file) {
    // m_file is tested too because rwbuf's CloseFile can return a flush error although the handle
    // itself closed well.
    OMVLDiscardFile(m_file);
    m_file = nullptr;
  }
  const char* mode;
  if (disposition == NAFILE_OPEN_EXISTING) {
    // The match is exact, so an extra access bit ends in NAFILE_FAIL; rwbuf strips
    // NAFILE_NO_BUFFERING before calling. By now the former file is already closed, even if the
    // new open is refused.
    if (access == NAFILE_WRITE || access == (NAFILE_READ | NAFILE_WRITE))
      mode = "r+b";
    else if (access == NAFILE_READ)
      mode = "rb";
    else
      return NAFILE_FAIL;
  } else if (disposition == NAFILE_CREATE_ALWAYS) {
    mode = "w+b";
  } else {
    return NAFILE_FAIL;
  }
  if (!name || !(m_name = CopyName(name))) return NAFILE_FAIL;
  m_file = OMVLOpenFile(m_block, OMVL_NAME_UTF8, name, mode);
  if (!m_file) {
    // With m_file null this only frees the name and makes no bridge call, so the error of the
    // failed open is still there to fetch.
    CloseFile();
    return OMVLGetLastError();
  }
  return 0;
}

uint32_t CArcOMVLFile::CloseFile() {
  uint32_t rc = 0;
  if (m_file) {
    rc = OMVLCloseFile(m_file);
    // A failed close keeps the file, so that a later close may retry.
    if (rc == 0) m_file = nullptr;
  }
  // The name goes even when the close failed, so the time calls return NAFILE_FAIL until the next
  // open.
  std::free(m_name);
  m_name = nullptr;
  return rc;
}

uint32_t CArcOMVLFile::ReadFile(void* buffer, uint32_t length) {
  if (!buffer || length == 0) return 0;
  uint32_t done = 0;
  const uint32_t rc = OMVLReadFile(m_file, buffer, length, &done);
  if (rc != 0) return rc;
  return done < length ? OMVL::OMVL_E_READ_DATA : 0;
}

uint32_t CArcOMVLFile::ShortReadStatus() const { return OMVL::OMVL_E_READ_DATA; }

// A short read is success with a smaller count, unlike in ReadFile, and the pointer stays behind
// the bytes read.
uint32_t CArcOMVLFile::ReadFileEx(void* buffer, uint32_t length, uint64_t offset, uint32_t* count) {
  if (count) *count = 0;
  uint64_t position = 0;
  if (uint32_t rc = OMVLGetFilePointer(m_file, &position)) return rc;
  if (uint32_t rc = OMVLSetFilePointer(m_file, offset, OMVL_FILE_BEGIN)) return rc;
  return OMVLReadFile(m_file, buffer, length, count);
}

uint32_t CArcOMVLFile::WriteFile(const void* buffer, uint32_t length) {
  if (!buffer || length == 0) return 0;
  uint32_t done = 0;
  const uint32_t rc = OMVLWriteFile(m_file, buffer, length, &done);
  if (rc != 0) return rc;
  return done < length ? OMVL::OMVL_E_NO_SPACE : 0;
}

uint32_t CArcOMVLFile::WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) {
  uint64_t saved = 0;
  if (uint32_t rc = OMVLGetFilePointer(m_file, &saved)) return rc;
  if (uint32_t rc = OMVLSetFilePointer(m_file, offset, OMVL_FILE_BEGIN)) return rc;
  uint32_t done = 0;
  if (uint32_t rc = OMVLWriteFile(m_file, buffer, length, &done)) return rc;
  if (done < length) return OMVL::OMVL_E_NO_SPACE;
  // Puts the pointer back after a whole write: from 100, writing 16 bytes at 4096 moves it to
  // 4112, then back to 100.
  return OMVLSetFilePointer(m_file, saved, OMVL_FILE_BEGIN);
}

uint64_t CArcOMVLFile::GetFilePointer() {
  uint64_t position = 0;
  m_lastError = OMVLGetFilePointer(m_file, &position);
  return m_lastError ? 0 : position;
}

uint32_t CArcOMVLFile::SetFilePointer(uint64_t offset) {
  return OMVLSetFilePointer(m_file, offset, OMVL_FILE_BEGIN);
}

uint64_t CArcOMVLFile::GetFileSize() {
  uint64_t size = 0;
  m_lastError = OMVLGetFileSize(m_file, &size);
  return m_lastError ? 0 : size;
}

uint32_t CArcOMVLFile::SetFileSize(uint64_t size) {
  // The size is set by moving the pointer there and ending the file at it, so on success the
  // pointer stands at the new end.
  if (uint32_t rc = OMVLSetFilePointer(m_file, size, OMVL_FILE_BEGIN)) return rc;
  return OMVLSetEOF(m_file);
}

uint64_t CArcOMVLFile::GetMaxFileSize() {
  if (m_maxFileSize == 0) {
    const uint64_t max = OMVLGetMaxFileSize(m_file);
    // A bridge answer of 0 becomes NAFILE_NO_LIMIT, since a stored 0 would mean "not asked yet"
    // and repeat the query on each call.
    m_maxFileSize = max ? max : NAFILE_NO_LIMIT;
  }
  return m_maxFileSize;
}

// Finds the deepest parent that exists, then creates downwards from there. With backslash as
// separator, "a\b\c.bin" and lastIsFile set, the cut leaves "a\b" and end 3. If "a" is missing,
// stop is 1 and both "a" and "a\b" are made; if it exists, stop stays 3 and only the last call
// makes "a\b".
uint32_t CArcOMVLFile::InternalMakeDir(const char* path, int lastIsFile) {
  if (!path) return NAFILE_FAIL;
  const size_t len = std::strlen(path);
  char* buf = static_cast<char*>(std::calloc(len + 2, 1));
  if (!buf) return JRV_E_NO_MEMORY;
  std::memcpy(buf, path, len);
  const char sep = PathSeparator();
  const char other = sep == '\\' ? '/' : '\\';
  for (size_t i = 0; i < len; ++i)
    if (buf[i] == other) buf[i] = sep;

  size_t end = len;
  if (lastIsFile) {
    char* last = std::strrchr(buf, sep);
    if (!last) {
      std::free(buf);
      return 0;
    }
    *last = '\0';
    end = static_cast<size_t>(last - buf);
  }

  size_t stop = end;
  for (size_t i = 0; i < end; ++i) {
    if (buf[i] != sep) continue;
    buf[i] = '\0';
    // A leading separator would give an empty name, so it is passed over.
    if (i > 0) {
      const uint32_t attrs = GetFileAttributes(buf);
      if (attrs == NAFILE_FAIL) {
        buf[i] = sep;
        stop = i;
        break;
      }
      if (!(attrs & NAFILE_ATTR_DIRECTORY)) {
        std::free(buf);
        return NAFILE_FAIL;
      }
    }
    buf[i] = sep;
  }
  for (size_t i = stop; i < end; ++i) {
    if (buf[i] != sep) continue;
    buf[i] = '\0';
    if (i > 0) {
      if (uint32_t rc = MakeDir(buf)) {
        std::free(buf);
        return rc;
      }
    }
    buf[i] = sep;
  }
  // The loops handle only names that end before a separator, so the full path is made here. It is
  // empty for a file directly under the root, which needs no directory.
  const uint32_t rc = buf[0] ? MakeDir(buf) : 0;
  std::free(buf);
  return rc;
}

// Closes this object's own file first, whichever name is given; through rwbuf that also writes out
// pending data.
uint32_t CArcOMVLFile::DeleteFile(const char* name) {
  CloseFile();
  return OMVLDeleteFile(m_block, OMVL_NAME_UTF8, name);
}

uint32_t CArcOMVLFile::Flush() { return OMVLFFlush(m_file); }

// An existing name counts as success, so InternalMakeDir can end on a path already there.
uint32_t CArcOMVLFile::MakeDir(const char* name) {
  const uint32_t rc = OMVLCreateDir(m_block, OMVL_NAME_UTF8, name);
  return rc == OMVL::OMVL_E_EXISTS ? 0 : rc;
}

uint32_t CArcOMVLFile::DeleteDir(const char* name) {
  return OMVLDeleteDir(m_block, OMVL_NAME_UTF8, name);
}

uint32_t CArcOMVLFile::Rename(const char* oldName, const char* newName) {
  CloseFile();
  // Onto an existing name the volume renames nothing: that is an answer
  // of its own, never success, or a caller replacing a file by a fresh
  // copy would go on believing the old one gone.
  return OMVLRenameFile(m_block, OMVL_NAME_UTF8, oldName, newName);
}

uint32_t CArcOMVLFile::GetFileAttributes(const char* name) {
  uint32_t attributes = 0, second = 0;
  if (OMVLGetFileAttributes(m_block, OMVL_NAME_UTF8, name, &attributes, &second) != 0)
    return NAFILE_FAIL;
  // Bits outside the mask are dropped here and in SetFileAttributes: 0x820 becomes 0x20.
  return attributes & kAttributeMask;
}

uint32_t CArcOMVLFile::SetFileAttributes(const char* name, uint32_t attributes) {
  return OMVLSetFileAttributes(m_block, OMVL_NAME_UTF8, name, attributes & kAttributeMask)
             ? NAFILE_FAIL
             : 0;
}

uint32_t CArcOMVLFile::GetFileTimes(uint64_t* created, uint64_t* accessed, uint64_t* written) {
  // Times are reached by name, not by handle, so this works only between an open and the next
  // CloseFile.
  if (!m_name) return NAFILE_FAIL;
  uint64_t t1 = 0, t2 = 0, t3 = 0;
  if (OMVLGetTimes(m_block, OMVL_NAME_UTF8, m_name, &t1, &t2, &t3) != 0) return NAFILE_FAIL;
  if (created) *created = t1;
  if (accessed) *accessed = t2;
  if (written) *written = t3;
  return 0;
}

uint32_t CArcOMVLFile::SetFileTimes(const uint64_t* created, const uint64_t* accessed,
                                    const uint64_t* written) {
  if (!m_name || !created || !accessed || !written) return NAFILE_FAIL;
  return OMVLSetTimes(m_block, OMVL_NAME_UTF8, m_name, *created, *accessed, *written) ? NAFILE_FAIL
                                                                                      : 0;
}

uint64_t CArcOMVLFile::GetFileVolumeOffset() {
  uint64_t offset = 0;
  m_lastError = OMVLGetFileVolumeOffset(m_file, &offset);
  return m_lastError ? 0 : offset;
}

uint32_t CArcOMVLFile::GetFileObjInfo(OMVL::FileInfo* info) {
  m_lastError = OMVLGetFileObjInfo(m_file, info);
  return m_lastError;
}

// The name plays no part: the sector size belongs to the block. rwbuf asks for it after each
// successful open to align its window.
uint32_t CArcOMVLFile::get_ssize(const char*) { return m_block ? m_block->GetSectorSize() : 512; }

// The caller owns the object returned. Create fails only for a null block, and then the new object
// is deleted again.
CNAFile* OMVLCreateArcFileObject(OMVL::CRWBlock* block) {
  if (!OMVLGetManager()) {
    OMVLSetLastError(OMVL::OMVL_E_NO_VOLUME);
    return nullptr;
  }
  auto* file = new (std::nothrow) rwbuf<CArcOMVLFile>();
  if (!file) {
    OMVLSetLastError(JRV_E_NO_MEMORY);
    return nullptr;
  }
  if (uint32_t rc = file->Create(block)) {
    delete file;
    OMVLSetLastError(rc);
    return nullptr;
  }
  OMVLSetLastError(0);
  return file;
}
