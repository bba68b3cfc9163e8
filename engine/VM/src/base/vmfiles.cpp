// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmfiles.h"

#include "engine/VM/src/base/vmstatus.h"

namespace VM {

// Puts the library's own file codes in front of the caller's file service. Each call without a
// target answers VM_E_INVALID; otherwise it goes to the target, and a failure there is logged with
// the service's code while the caller gets the library's. Files are opened through OpenCreateFor,
// with a private audience when OpenCreate is used, and come back as a StubFile that forwards to
// the service's file until Close ends both.
uint32_t StubFileManager::OpenCreate(const char* path, uint32_t access, uint32_t disposition,
                                     OMVL::IFile** file) {
  return OpenCreateFor(path, access, disposition, OMVL::FileAudience::kPrivate, file);
}

uint32_t StubFileManager::OpenCreateFor(const char* path, uint32_t access, uint32_t disposition,
                                        OMVL::FileAudience audience, OMVL::IFile** file) {
  if (!file || !m_target) return Report(m_log, VM_E_INVALID);
  // The wrapper is allocated before the service is asked, so running out of memory leaves no file
  // opened or created.
  auto* wrapper = new (m_mem) StubFile(m_log, m_mem);
  if (!wrapper) return Report(m_log, VM_E_NO_MEMORY);
  OMVL::IFile* opened = nullptr;
  if (const uint32_t rc = m_target->OpenCreateFor(path, access, disposition, audience, &opened)) {
    // The wrapper has no target yet, so its destructor closes nothing. `*file` stays as the caller
    // left it.
    delete wrapper;
    Report(m_log, rc);
    return Report(m_log, VM_E_FILE_OPEN);
  }
  wrapper->SetTarget(opened);
  *file = wrapper;
  return VM_OK;
}

namespace {
// Zero passes silently. Otherwise the log gets two entries, the service's code and then the
// library's, and only the second is returned.
uint32_t Forwarded(OMVL::CLog* log, uint32_t serviceCode, uint32_t libraryCode) {
  if (!serviceCode) return VM_OK;
  Report(log, serviceCode);
  return Report(log, libraryCode);
}
}  // namespace

uint32_t StubFileManager::Delete(const char* path) {
  if (!m_target) return Report(m_log, VM_E_INVALID);
  return Forwarded(m_log, m_target->Delete(path), VM_E_FILE_DELETE);
}

uint32_t StubFileManager::Exists(const char* path, int* exists) {
  if (!m_target) return Report(m_log, VM_E_INVALID);
  return Forwarded(m_log, m_target->Exists(path, exists), VM_E_FILE_FOLDER);
}

uint32_t StubFileManager::MkDir(const char* path) {
  if (!m_target) return Report(m_log, VM_E_INVALID);
  return Forwarded(m_log, m_target->MkDir(path), VM_E_FILE_FOLDER);
}

// The status table has no code for renaming, so a failure answers VM_E_FILE_OPEN.
uint32_t StubFileManager::Rename(const char* from, const char* to) {
  if (!m_target) return Report(m_log, VM_E_INVALID);
  return Forwarded(m_log, m_target->Rename(from, to), VM_E_FILE_OPEN);
}

// Covers a wrapper deleted without Close; the result is dropped because a destructor cannot return
// it.
StubFile::~StubFile() {
  if (m_target) (void)m_target->Close();
}

uint32_t StubFile::Failed(uint32_t serviceCode, uint32_t libraryCode) {
  return Forwarded(m_log, serviceCode, libraryCode);
}

// Ends the wrapper whether or not the service's Close succeeds, so the caller's pointer is dead
// after this call. The target is cleared first because `delete this` runs the destructor, which
// would otherwise close it a second time. Past the delete only the local `rc` may be used.
uint32_t StubFile::Close() {
  OMVL::IFile* target = m_target;
  m_target = nullptr;
  const uint32_t rc = target ? target->Close() : VM_OK;
  if (rc) Report(m_log, rc);
  delete this;
  return rc ? VM_E_CLOSE_FAILED : VM_OK;
}

uint32_t StubFile::Flush() {
  if (!m_target) return Report(m_log, VM_E_INVALID);
  return Failed(m_target->Flush(), VM_E_FILE_FLUSH);
}

uint32_t StubFile::GetSize(uint64_t* size) {
  if (!m_target) return Report(m_log, VM_E_INVALID);
  return Failed(m_target->GetSize(size), VM_E_FILE_GET_SIZE);
}

uint32_t StubFile::SetSize(uint64_t size) {
  if (!m_target) return Report(m_log, VM_E_INVALID);
  return Failed(m_target->SetSize(size), VM_E_FILE_SET_SIZE);
}

uint32_t StubFile::ReadBytes(uint64_t offset, void* buffer, uint32_t length) {
  if (!m_target) return Report(m_log, VM_E_INVALID);
  return Failed(m_target->ReadBytes(offset, buffer, length), VM_E_FILE_READ);
}

uint32_t StubFile::WriteBytes(uint64_t offset, const void* buffer, uint32_t length) {
  if (!m_target) return Report(m_log, VM_E_INVALID);
  return Failed(m_target->WriteBytes(offset, buffer, length), VM_E_FILE_WRITE);
}

uint32_t StubFile::GetTimes(uint64_t* first, uint64_t* second, uint64_t* third) {
  if (!m_target) return Report(m_log, VM_E_INVALID);
  return Failed(m_target->GetTimes(first, second, third), VM_E_FILE_GET_TIMES);
}

}  // namespace VM
