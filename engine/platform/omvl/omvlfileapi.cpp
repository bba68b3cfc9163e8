// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/omvl/omvlfileapi.h"

#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/platform/omvl/volmgr.h"
#include "unitext/unitext.h"

using namespace OMVL;

namespace {

uint32_t ConvertStrType(uint32_t type) { return type == 1 || type == 2 ? type : 0; }

bool Writable(CRWBlock* block) { return block && !block->IsReadOnly(); }

// Names as the library wants them: UTF-8 names become UTF-16 unless the
// volume's file system keeps its names in UTF-8.
class CLibNames {
 public:
  // 0, or OMVL_E_BAD_PARAMETER when a name does not convert (OMVL_E_NO_MEMORY).
  uint32_t Prepare(COMVL* volume, uint8_t type, const void* first, const void* second) {
    m_type = type;
    m_names[0] = first;
    m_names[1] = second;
    if (type != OMVL_NAME_UTF8 || !volume) return 0;
    uint32_t fsType = 0, returned = 0;
    if (volume->FsIoControl(FSCTL_GET_FS_TYPE, nullptr, 0, &fsType, sizeof fsType, &returned) !=
            0 ||
        returned != sizeof fsType || fsType == FS_TYPE_EXT || fsType == FS_TYPE_UTF8_NAMES)
      return 0;
    for (int i = 0; i < 2; ++i) {
      if (!m_names[i]) continue;
      const auto* text = static_cast<const char*>(m_names[i]);
      const int n = utf8stoutf16s(nullptr, text, 0);
      if (n < 0) return OMVL_E_BAD_PARAMETER;
      m_copies[i].reset(new (std::nothrow) char16_t[static_cast<size_t>(n) + 1]);
      if (!m_copies[i]) return OMVL_E_NO_MEMORY;
      if (utf8stoutf16s(m_copies[i].get(), text, static_cast<uint32_t>(n) + 1) != n)
        return OMVL_E_BAD_PARAMETER;
      m_names[i] = m_copies[i].get();
    }
    m_type = OMVL_NAME_UTF16;
    return 0;
  }
  uint32_t Type() const { return ConvertStrType(m_type); }
  const void* Name(int i) const { return m_names[i]; }

 private:
  uint32_t m_type = 0;
  const void* m_names[2] = {};
  std::unique_ptr<char16_t[]> m_copies[2];
};

// A by-name call: a short volume reference, the names prepared, the library
// call, and FlushAll after a change when asked.
template <typename Op>
uint32_t ByName(CRWBlock* block, int keepTrace, uint8_t type, const void* first, const void* second,
                bool flushAfter, Op op) {
  COMVLManager* man = OMVLGetManager();
  if (!man) return OMVL_E_NO_VOLUME;
  _OMVL_ITEM* item = man->GetOMVL(block, keepTrace, 0);
  if (!item) return man->GetLastError();
  COMVL* volume = item->volume;
  CLibNames names;
  uint32_t rc = names.Prepare(volume, type, first, second);
  if (rc == 0) rc = op(volume, names);
  if (rc == 0 && flushAfter) rc = volume->FlushAll();
  man->ReleaseOMVL(item);
  return rc;
}

struct FindHandle {
  _OMVL_ITEM* volume;
  void* find;
};

}  // namespace

// --- COMVLFile ---------------------------------------------------------

COMVLFile::COMVLFile(CRWBlock* block, COMVLManager* manager)
    : m_block(block), m_manager(manager), m_volume(nullptr) {
  if (m_manager && m_block) m_volume = m_manager->GetOMVL(m_block, Writable(m_block), 0);
}

COMVLFile::~COMVLFile() {
  if (m_manager && m_volume) m_manager->ReleaseOMVL(m_volume);
}

COMVL* COMVLFile::Volume() const { return m_volume ? m_volume->volume : nullptr; }

CFsObject* COMVLFile::GetFileHandle() const {
  return m_handle ? static_cast<FileHandleRecord*>(m_handle)->file : nullptr;
}

uint32_t COMVLFile::Open(uint8_t type, const void* name, const char* mode) {
  COMVL* volume = Volume();
  if (!volume || !m_manager) {
    // A mount that failed left its reason with the manager.
    const uint32_t mountError = m_manager && !m_volume ? m_manager->GetLastError() : 0;
    m_lastError = mountError ? mountError : OMVL_E_NO_VOLUME;
    return m_lastError;
  }
  if (!name || !mode) return m_lastError = OMVL_E_BAD_PARAMETER;
  CLibNames names;
  uint32_t rc = names.Prepare(volume, type, name, nullptr);
  if (rc == 0) {
    CStrings* strings = m_manager->GetStringsManager();
    uint32_t flags = 0;
    const bool append = strings->strchr(1, mode, 'a') != nullptr;
    if (strings->strchr(1, mode, 'w'))
      flags = 3;
    else if (append)
      flags = 1;
    rc = volume->Open(&m_handle, names.Type(), names.Name(0), flags);
    if (rc == 0 && append) rc = volume->Seek(m_handle, 0, OMVL_SEEK_END);
  }
  m_lastError = rc;
  return rc;
}

uint32_t COMVLFile::Close() {
  COMVL* volume = Volume();
  if (!volume) return m_lastError = OMVL_E_NO_VOLUME;
  uint32_t rc = 0;
  if (m_handle) {
    volume->Flush(m_handle);
    rc = volume->Close(m_handle);
    if (rc == 0) m_handle = nullptr;
  }
  if (rc == 0) rc = volume->FlushAll();
  m_lastError = rc;
  return rc;
}

uint32_t COMVLFile::GetFileVolumeOffset(uint64_t* offset) {
  if (!offset) return OMVL_E_BAD_PARAMETER;
  COMVL* volume = Volume();
  if (!volume) return OMVL_E_NO_VOLUME;
  uint8_t request[24] = {};
  CFsObject* internal = GetFileHandle();
  std::memcpy(request, &internal, sizeof internal);
  uint8_t answer[16] = {};
  uint32_t returned = 0;
  uint32_t rc = volume->FsIoControl(FSCTL_FIRST_EXTENT, request, sizeof request, answer,
                                    sizeof answer, &returned);
  if ((rc == 0 || rc == OMVL_E_MORE_DATA) && returned >= sizeof answer) {
    uint64_t value = 0;
    returned = 0;
    rc = volume->FsIoControl(FSCTL_CLUSTER_TO_OFFSET, answer + 12, 4, &value, sizeof value,
                             &returned);
    if (rc == 0 && returned >= sizeof value) *offset = value;
  }
  return rc;
}

// --- open files --------------------------------------------------------

COMVLFile* OMVLOpenFile(CRWBlock* block, uint8_t type, const void* name, const char* mode) {
  COMVLManager* man = OMVLGetManager();
  if (!man) {
    OMVLSetLastError(OMVL_E_NO_VOLUME);
    return nullptr;
  }
  auto* file = new (std::nothrow) COMVLFile(block, man);
  if (!file) {
    OMVLSetLastError(OMVL_E_NO_MEMORY);
    return nullptr;
  }
  const uint32_t rc = file->Open(type, name, mode);
  OMVLSetLastError(rc);
  if (rc != 0) {
    delete file;
    return nullptr;
  }
  return file;
}

uint32_t OMVLCloseFile(COMVLFile* file) {
  if (!file) return OMVL_E_BAD_PARAMETER;
  const uint32_t rc = file->Close();
  if (rc == 0) delete file;
  return rc;
}

void OMVLDiscardFile(COMVLFile* file) { delete file; }

namespace {

// The checks every call on an open file starts with.
uint32_t FileVolume(COMVLFile* file, COMVL** volume) {
  if (!file) return OMVL_E_BAD_PARAMETER;
  *volume = file->Volume();
  return *volume ? 0 : OMVL_E_NO_VOLUME;
}

}  // namespace

uint32_t OMVLReadFile(COMVLFile* file, void* buffer, uint32_t length, uint32_t* done) {
  COMVL* v = nullptr;
  if (uint32_t rc = FileVolume(file, &v)) return rc;
  uint32_t count = 0;
  const uint32_t rc = v->Read(&count, buffer, length, file->Handle());
  if (done) *done = count;
  return rc;
}

uint32_t OMVLWriteFile(COMVLFile* file, const void* buffer, uint32_t length, uint32_t* done) {
  COMVL* v = nullptr;
  if (uint32_t rc = FileVolume(file, &v)) return rc;
  uint32_t count = 0;
  const uint32_t rc = v->Write(&count, buffer, length, file->Handle());
  if (done) *done = count;
  return rc;
}

uint32_t OMVLFFlush(COMVLFile* file) {
  COMVL* v = nullptr;
  if (uint32_t rc = FileVolume(file, &v)) return rc;
  v->Flush(file->Handle());
  return 0;
}

uint32_t OMVLSetFilePointer(COMVLFile* file, uint64_t offset, uint32_t origin) {
  COMVL* v = nullptr;
  if (uint32_t rc = FileVolume(file, &v)) return rc;
  const uint32_t libOrigin = origin == OMVL_FILE_BEGIN ? OMVL_SEEK_START
                             : origin == OMVL_FILE_END ? OMVL_SEEK_END
                                                       : OMVL_SEEK_CURRENT;
  return v->Seek(file->Handle(), offset, libOrigin);
}

uint32_t OMVLGetFilePointer(COMVLFile* file, uint64_t* position) {
  if (!position) return OMVL_E_BAD_PARAMETER;
  COMVL* v = nullptr;
  if (uint32_t rc = FileVolume(file, &v)) return rc;
  return v->Tell(file->Handle(), position);
}

uint32_t OMVLGetFileSize(COMVLFile* file, uint64_t* size) {
  COMVL* v = nullptr;
  if (uint32_t rc = FileVolume(file, &v)) return rc;
  void* h = file->Handle();
  uint64_t saved = 0, end = 0;
  uint32_t rc = v->Tell(h, &saved);
  if (rc == 0) rc = v->Seek(h, 0, OMVL_SEEK_END);
  if (rc == 0) rc = v->Tell(h, &end);
  if (rc == 0) rc = v->Seek(h, saved, OMVL_SEEK_START);
  if (rc == 0 && size) *size = end;
  return rc;
}

uint64_t OMVLGetMaxFileSize(COMVLFile* file) {
  COMVL* v = file ? file->Volume() : nullptr;
  if (!v) return ~uint64_t{0};
  uint32_t fsType = 0, returned = 0;
  v->FsIoControl(FSCTL_GET_FS_TYPE, nullptr, 0, &fsType, sizeof fsType, &returned);
  if (fsType & 0x204) return 0x7FFFFE00;
  if (fsType & 0x8) return 0xFFFFFE00;
  return ~uint64_t{0};
}

uint32_t OMVLGetFileVolumeOffset(COMVLFile* file, uint64_t* offset) {
  if (!file) return OMVL_E_BAD_PARAMETER;
  return file->GetFileVolumeOffset(offset);
}

uint32_t OMVLSetEOF(COMVLFile* file) {
  COMVL* v = nullptr;
  if (uint32_t rc = FileVolume(file, &v)) return rc;
  return v->SetEOF(file->Handle());
}

uint32_t OMVLGetFileObjInfo(COMVLFile* file, FileInfo* info) {
  if (!file || !info) return OMVL_E_BAD_PARAMETER;
  CFsObject* internal = file->GetFileHandle();
  if (!internal) return OMVL_E_BAD_HANDLE;
  return internal->GetInfo(info);
}

void* OMVLGetInternalHandleEx(COMVLFile* file) { return file ? file->GetFileHandle() : nullptr; }

// --- by name -------------------------------------------------------------

uint32_t OMVLDeleteFile(CRWBlock* block, uint8_t type, const void* name) {
  return ByName(block, 1, type, name, nullptr, true,
                [](COMVL* v, const CLibNames& n) { return v->Unlink(n.Type(), n.Name(0)); });
}

uint32_t OMVLCreateDir(CRWBlock* block, uint8_t type, const void* name) {
  return ByName(block, 1, type, name, nullptr, true, [](COMVL* v, const CLibNames& n) {
    return v->MkDir(n.Type(), n.Name(0), nullptr);
  });
}

uint32_t OMVLDeleteDir(CRWBlock* block, uint8_t type, const void* name) {
  return ByName(block, 1, type, name, nullptr, true,
                [](COMVL* v, const CLibNames& n) { return v->RmDir(n.Type(), n.Name(0)); });
}

uint32_t OMVLChangeDir(CRWBlock* block, uint8_t type, const void* name) {
  return ByName(block, 1, type, name, nullptr, true,
                [](COMVL* v, const CLibNames& n) { return v->ChDir(n.Type(), n.Name(0)); });
}

uint32_t OMVLRenameFile(CRWBlock* block, uint8_t type, const void* oldName, const void* newName) {
  if (!oldName || !newName) return OMVL_E_BAD_PARAMETER;
  return ByName(block, 1, type, oldName, newName, true, [](COMVL* v, const CLibNames& n) {
    return v->Rename(n.Type(), n.Name(0), n.Name(1));
  });
}

uint32_t OMVLGetFileAttributes(CRWBlock* block, uint8_t type, const void* name,
                               uint32_t* attributes, uint32_t* attributes2) {
  if (!attributes || !attributes2) return OMVL_E_BAD_PARAMETER;
  uint32_t a = 0, b = 0;
  const uint32_t rc =
      ByName(block, Writable(block), type, name, nullptr, false,
             [&](COMVL* v, const CLibNames& n) { return v->GetAttr(n.Type(), n.Name(0), &a, &b); });
  *attributes = a;
  *attributes2 = b;
  return rc;
}

uint32_t OMVLSetFileAttributes(CRWBlock* block, uint8_t type, const void* name,
                               uint32_t attributes) {
  return ByName(block, 0, type, name, nullptr, false, [&](COMVL* v, const CLibNames& n) {
    return v->SetAttr(n.Type(), n.Name(0), attributes);
  });
}

uint32_t OMVLGetTimes(CRWBlock* block, uint8_t type, const void* name, uint64_t* t1, uint64_t* t2,
                      uint64_t* t3) {
  if (!t1 || !t2 || !t3) return OMVL_E_BAD_PARAMETER;
  return ByName(block, Writable(block), type, name, nullptr, false,
                [&](COMVL* v, const CLibNames& n) {
                  const uint32_t rc = v->GetTimes(n.Type(), n.Name(0), t1, t2, t3);
                  if (rc != 0) return rc;
                  if (CFileSystem* fs = v->GetFileSystem()) {
                    if (CTime* time = fs->GetTime()) {
                      const int64_t bias = int64_t{time->GetBias()} * 600000000LL;
                      *t1 += static_cast<uint64_t>(bias);
                      *t2 += static_cast<uint64_t>(bias);
                      *t3 += static_cast<uint64_t>(bias);
                    }
                  }
                  return rc;
                });
}

uint32_t OMVLSetTimes(CRWBlock* block, uint8_t type, const void* name, uint64_t t1, uint64_t t2,
                      uint64_t t3) {
  return ByName(block, 1, type, name, nullptr, false, [&](COMVL* v, const CLibNames& n) {
    return v->SetTimes(n.Type(), n.Name(0), t1, t2, t3);
  });
}

uint32_t OMVLGetObjInfo(CRWBlock* block, uint8_t type, const void* name, FileInfo* info) {
  if (!name || !info) return OMVL_E_BAD_PARAMETER;
  COMVLManager* man = OMVLGetManager();
  if (!man) return OMVL_E_NO_VOLUME;
  _OMVL_ITEM* item = man->GetOMVL(block, Writable(block), 0);
  if (!item) return man->GetLastError();
  COMVL* v = item->volume;
  void* handle = nullptr;
  uint32_t rc = v->Open(&handle, ConvertStrType(type), name, 0);
  if (rc == 0) {
    CFsObject* internal = handle ? static_cast<FileHandleRecord*>(handle)->file : nullptr;
    rc = internal ? internal->GetInfo(info) : OMVL_E_BAD_HANDLE;
    v->Close(handle);
  } else {
    rc = v->GetFSObjInfo(ConvertStrType(type), name, info);
  }
  man->ReleaseOMVL(item);
  return rc;
}

uint32_t OMVLFindFirst(CRWBlock* block, uint8_t type, const void* mask, FileInfo* info,
                       void** find) {
  if (!info || !find) return OMVL_E_BAD_PARAMETER;
  COMVLManager* man = OMVLGetManager();
  if (!man) return OMVL_E_NO_VOLUME;
  auto* handle = new (std::nothrow) FindHandle{nullptr, nullptr};
  if (!handle) return OMVL_E_NO_MEMORY;
  handle->volume = man->GetOMVL(block, Writable(block), 0);
  if (!handle->volume) {
    delete handle;
    return man->GetLastError();
  }
  const uint32_t rc =
      handle->volume->volume->FindFirst(ConvertStrType(type), mask, info, &handle->find, 0);
  if (rc != 0) {
    man->ReleaseOMVL(handle->volume);
    delete handle;
    return rc;
  }
  *find = handle;
  return 0;
}

uint32_t OMVLFindNext(void* find, FileInfo* info) {
  if (!find || !info) return OMVL_E_BAD_PARAMETER;
  auto* handle = static_cast<FindHandle*>(find);
  if (!handle->volume || !handle->volume->volume) return OMVL_E_NO_VOLUME;
  return handle->volume->volume->FindNext(handle->find, info);
}

uint32_t OMVLFindClose(void* find) {
  if (!find) return OMVL_E_BAD_PARAMETER;
  auto* handle = static_cast<FindHandle*>(find);
  COMVLManager* man = OMVLGetManager();
  if (!handle->volume || !man) return OMVL_E_NO_VOLUME;
  if (!handle->volume->volume) {
    // The block went away and took the listing with it.
    man->ReleaseOMVL(handle->volume);
    delete handle;
    return 0;
  }
  const uint32_t rc = handle->volume->volume->FindClose(handle->find);
  if (rc != 0) return rc;
  man->ReleaseOMVL(handle->volume);
  delete handle;
  return 0;
}

// --- copy and merge --------------------------------------------------------

namespace {

uint32_t Pump(CRWBlock* block, uint8_t type, const void* firstName, const char* firstMode,
              const void* secondName, const char* secondMode, bool firstIsSource) {
  COMVLFile* first = OMVLOpenFile(block, type, firstName, firstMode);
  if (!first) return OMVLGetLastError();
  COMVLFile* second = OMVLOpenFile(block, type, secondName, secondMode);
  if (!second) {
    uint32_t rc = OMVLGetLastError();
    if (uint32_t closeRc = OMVLCloseFile(first)) rc = closeRc;
    return rc;
  }
  COMVLFile* source = firstIsSource ? first : second;
  COMVLFile* target = firstIsSource ? second : first;
  uint32_t rc = 0;
  for (bool last = false; !last;) {
    uint8_t buffer[1024];
    uint32_t got = 0;
    rc = OMVLReadFile(source, buffer, sizeof buffer, &got);
    if (rc != 0) break;
    last = got < sizeof buffer;
    uint32_t put = 0;
    rc = OMVLWriteFile(target, buffer, got, &put);
    if (rc != 0) break;
    if (put != got) {
      rc = OMVL_E_WRITE_FILE;
      break;
    }
  }
  if (uint32_t closeRc = OMVLCloseFile(source)) rc = closeRc;
  if (uint32_t closeRc = OMVLCloseFile(target)) rc = closeRc;
  return rc;
}

}  // namespace

uint32_t OMVLCopyFile(CRWBlock* block, uint8_t type, const void* source, const void* target) {
  return Pump(block, type, source, "rb", target, "wb", true);
}

uint32_t OMVLMergeFile(CRWBlock* block, uint8_t type, const void* target, const void* source) {
  return Pump(block, type, target, "ab", source, "rb", false);
}

// --- streams and security --------------------------------------------------

uint32_t OMVLGetStreamInfo(CRWBlock* block, COMVLFile* file, OMVL_STREAM_INFORMATION* info,
                           uint32_t length, uint32_t* returned) {
  if (returned) *returned = 0;
  CFsObject* internal = file ? file->GetFileHandle() : nullptr;
  if (!internal) return OMVL_E_BAD_HANDLE;
  OMVL_STREAM_REQUEST request{internal};
  return OMVLFsIoControl(block, FSCTL_STREAM_INFO, &request, sizeof request, info, length,
                         returned);
}

uint32_t OMVLReadAltStream(CRWBlock* block, COMVLFile* file, OMVL_STREAM_IO* request,
                           uint32_t requestLength, void* buffer, uint32_t length, uint32_t* done) {
  if (done) *done = 0;
  if (!file || !request || requestLength < sizeof(OMVL_STREAM_IO)) return OMVL_E_BAD_PARAMETER;
  request->file = file->GetFileHandle();
  request->flags = 128;
  return OMVLFsIoControl(block, FSCTL_READ_STREAM, request, requestLength, buffer, length, done);
}

uint32_t OMVLGetSecurityDescr(CRWBlock* block, COMVLFile* file,
                              OMVL_SECURITY_DESCRIPTOR* descriptor, uint32_t length,
                              uint32_t* returned) {
  if (returned) *returned = 0;
  if (!file) return OMVL_E_BAD_PARAMETER;
  OMVL_STREAM_REQUEST request{file->GetFileHandle()};
  return OMVLFsIoControl(block, FSCTL_GET_SECURITY, &request, sizeof request, descriptor, length,
                         returned);
}

uint32_t OMVLSetSecurityDescr(CRWBlock* block, COMVLFile* file,
                              OMVL_SET_SECURITY_DESCRIPTOR* request, uint32_t length) {
  if (!file || !request || length < sizeof(OMVL_SET_SECURITY_DESCRIPTOR))
    return OMVL_E_BAD_PARAMETER;
  request->file = file->GetFileHandle();
  uint32_t returned = 0;
  return OMVLFsIoControl(block, FSCTL_SET_SECURITY, request, length, nullptr, 0, &returned);
}
