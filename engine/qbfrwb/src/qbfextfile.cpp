// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbfextfile.h"

#include <cstring>
#include <new>

#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfpart.h"
#include "engine/qbfrwb/src/qbfstrings.h"
#include "mirel/errorcodes.h"

namespace QBF {

namespace {

// Carries out the container library's file calls on host files while keeping the part's list of
// volume files up to date. Opening checks the path, opens the host file, writes its record and
// only then replaces whatever the object held before, so a failed open leaves the earlier file
// usable. Reads and writes pass a position kept here to the host file, and the Ex forms borrow
// that position. The list is shared with the part, so letting go of a file also clears the handle
// in its record.
constexpr const char* kUnitExtFile = "jrv/qbfrwb/src/extfile";

// The manager an object came from lies in front of it, one fundamental
// alignment wide so that the object keeps the manager's alignment.
constexpr size_t kExtFileHead = alignof(std::max_align_t);
static_assert(kExtFileHead >= sizeof(OMVL::CMemoryManager*));

// Open request bits of the library and of the host file service.
constexpr uint32_t kExtFileBaseFlags = 0x0C;
constexpr uint32_t kExtFileShareRead = 0x4, kExtFileShareWrite = 0x8;
constexpr uint32_t kNaShare10 = 0x10, kNaShare20 = 0x20, kNaShare40 = 0x40, kNaShare80 = 0x80;

char* CopyExtFileName(OMVL::CMemoryManager* mm, const char* name) {
  const size_t len = safe_strlen(name);
  auto* copy = static_cast<char*>(mm->Malloc(len + 1));
  if (!copy) return nullptr;
  if (len) std::memcpy(copy, name, len);
  copy[len] = 0;
  return copy;
}

}  // namespace

// Both share bits (0x4 and 0x8) are set at the start. Sharing 0x10 alone leaves 0x4, 0x20 alone
// leaves 0x8, and the two together cancel out and leave both. 0x40 and 0x80 are applied last, so
// they win: 0x10 with 0x40 first drops 0x8, then 0x4, and shares nothing.
uint32_t ExtFileOpenFlags(uint32_t access, uint32_t sharing) {
  uint32_t flags = kExtFileBaseFlags;
  if (access & NAFILE_READ) flags |= OMVL::FILEIO_READ;
  if (access & NAFILE_WRITE) flags |= OMVL::FILEIO_WRITE;
  if ((sharing & kNaShare10) && !(sharing & kNaShare20))
    flags = (flags & ~kExtFileShareWrite) | kExtFileShareRead;
  if ((sharing & kNaShare20) && !(sharing & kNaShare10))
    flags = (flags & ~kExtFileShareRead) | kExtFileShareWrite;
  if (sharing & kNaShare40) flags &= ~kExtFileShareRead;
  if (sharing & kNaShare80) flags &= ~kExtFileShareWrite;
  return flags;
}

// With folder "/a/", "/a/x.001" passes, while "/a/b/x.001" and "/a/.." do not. The prefix match
// also proves that path has at least folderLen characters, which keeps the pointer arithmetic
// below inside the string. A backslash is refused as well as a slash.
bool InVolumeFolder(const char* path, const char* folder) {
  const size_t folderLen = safe_strlen(folder);
  if (!path || (folderLen && std::strncmp(path, folder, folderLen) != 0)) return false;
  const char* name = path + folderLen;
  if (std::strpbrk(name, "/\\")) return false;
  return name[0] != 0 && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// --- allocation --------------------------------------------------------------

void* ExtFile::operator new(size_t size, OMVL::CMemoryManager* mm) noexcept {
  // Because this operator is noexcept, returning null makes the new expression skip the
  // constructor and yield null, which is how Create reports missing memory.
  if (!mm) return nullptr;
  auto* raw = static_cast<uint8_t*>(mm->Malloc(kExtFileHead + size));
  if (!raw) return nullptr;
  std::memcpy(raw, &mm, sizeof mm);
  return raw + kExtFileHead;
}

void ExtFile::operator delete(void* mem, OMVL::CMemoryManager* /*mm*/) noexcept {
  operator delete(mem);
}

// A plain delete passes no manager, so it is read back from the head. The block must be freed from
// raw, the address Malloc gave, not from the object's own address.
void ExtFile::operator delete(void* mem) noexcept {
  if (!mem) return;
  uint8_t* raw = static_cast<uint8_t*>(mem) - kExtFileHead;
  OMVL::CMemoryManager* mm = nullptr;
  std::memcpy(&mm, raw, sizeof mm);
  mm->Free(raw);
}

ExtFile* ExtFile::Create(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files,
                         FileList** list, uint32_t partFlags, const char* folder) {
  if (!mm || !files || !list) return nullptr;
  return new (mm) ExtFile(mm, log, files, list, partFlags, folder ? folder : "");
}

ExtFile::~ExtFile() { Forget(); }

// --- opening and closing -----------------------------------------------------

uint32_t ExtFile::OpenHostFile(const char* name, uint32_t disposition, uint32_t access,
                               uint32_t sharing, OMVL::IFile** file, uint64_t* size) {
  // A part opened read-only never opens its volumes for writing, whatever
  // the library asks.
  if (m_flags & kQbfOpenReadOnly) access &= ~NAFILE_WRITE;
  const uint32_t how =
      disposition == NAFILE_CREATE_ALWAYS ? OMVL::FILEIO_CREATE : OMVL::FILEIO_OPEN_EXISTING;
  *file = nullptr;
  const uint32_t rc = m_files->OpenCreate(name, ExtFileOpenFlags(access, sharing), how, file);
  if (rc || !*file) {
    // The service may hand back a file along with an error. It is closed here and the pointer
    // cleared, so on each failure the caller sees null and does not close it again.
    if (rc && *file) (*file)->Close();
    *file = nullptr;
    return Fail(m_log, JRV_E_FILE_IO, kUnitExtFile, __LINE__);
  }
  if ((*file)->GetSize(size)) {
    (*file)->Close();
    *file = nullptr;
    return Fail(m_log, JRV_E_FILE_IO, kUnitExtFile, __LINE__);
  }
  return 0;
}

// Records the file in the part's list: a new record at the tail, or the
// one of the same name refreshed. The times are read first, so that a
// failure leaves the list as it was.
uint32_t ExtFile::Register(const char* name, OMVL::IFile* file, uint64_t size) {
  QbfFileInfo times{};
  if (const uint32_t rc =
          file->GetTimes(&times.CreationTime, &times.LastWriteTime, &times.LastAccessTime))
    return Fail(m_log, rc, kUnitExtFile, __LINE__);
  FileList* record = FindVolumeFile(*m_list, name);
  if (!record) {
    record = static_cast<FileList*>(m_mm->Malloc(sizeof(FileList)));
    if (!record) return Fail(m_log, JRV_E_NO_MEMORY, kUnitExtFile, __LINE__);
    std::memset(record, 0, sizeof *record);
    // The record gets its own copy of the name, apart from m_name, because Forget frees m_name
    // while the record stays in the list.
    record->name = CopyExtFileName(m_mm, name);
    if (!record->name) {
      m_mm->Free(record);
      return Fail(m_log, JRV_E_NO_MEMORY, kUnitExtFile, __LINE__);
    }
    // The record joins the list only once it has its name, so the failure paths above can free it
    // without unlinking.
    AppendVolumeFile(m_list, record);
  }
  record->info = times;
  record->info.Size = size;
  record->file = file;
  return 0;
}

uint32_t ExtFile::OpenCreateFile(const char* path, uint32_t disposition, uint32_t access,
                                 uint32_t sharing) {
  if (!path) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitExtFile, __LINE__);
  if (!InVolumeFolder(path, m_folder)) return Fail(m_log, JRV_E_FILE_IO, kUnitExtFile, __LINE__);
  char* name = CopyExtFileName(m_mm, path);
  if (!name) return Fail(m_log, JRV_E_NO_MEMORY, kUnitExtFile, __LINE__);
  OMVL::IFile* file = nullptr;
  uint64_t size = 0;
  uint32_t rc = OpenHostFile(name, disposition, access, sharing, &file, &size);
  if (!rc) rc = Register(name, file, size);
  // The file is still set here only when Register failed, since OpenHostFile clears it on its own
  // failures.
  if (rc) {
    // The object keeps what it had.
    if (file) file->Close();
    m_mm->Free(name);
    return rc;
  }
  // A file this object still had open goes, and its record lets go of it
  // (unless the new file took that record over already).
  Forget();
  // These must follow Forget, which would otherwise close the new file and free the new name.
  m_name = name;
  m_file = file;
  m_pos = 0;
  m_size = size;
  return 0;
}

// Safe to repeat, as both pointers are nulled. The record is found by handle and not by name:
// after a reopen under the same name it already holds the new handle, so nothing matches and it is
// left alone. The list head must still exist if a file is open when the object is destroyed.
void ExtFile::Forget() {
  if (m_file) {
    for (FileList* r = *m_list; r; r = r->next)
      if (r->file == m_file) {
        r->file = nullptr;
        break;
      }
    m_file->Close();
    m_file = nullptr;
  }
  if (m_name) {
    m_mm->Free(m_name);
    m_name = nullptr;
  }
}

uint32_t ExtFile::CloseFile() {
  Forget();
  return 0;
}

// --- reading and writing -----------------------------------------------------

uint32_t ExtFile::ReadFile(void* buffer, uint32_t length) {
  if (!m_file || !buffer || m_pos > m_size)
    return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitExtFile, __LINE__);
  // What lies past the file's end reads as zeros.
  if (m_size - m_pos < length) {
    // With size 1000, position 900 and length 300, inside is 100: bytes 100 to 299 of the buffer
    // are zeroed, 100 are read and the position stops at 1000. A further read there succeeds with
    // zeros only.
    const auto inside = static_cast<uint32_t>(m_size - m_pos);
    std::memset(static_cast<uint8_t*>(buffer) + inside, 0, length - inside);
    length = inside;
  }
  if (length && m_file->ReadBytes(m_pos, buffer, length))
    return Fail(m_log, JRV_E_SYSTEM, kUnitExtFile, __LINE__);
  m_pos += length;
  return 0;
}

// ReadFile works from m_pos, so the offset is put there for the call and the old position restored
// even on failure. Calls on one object must therefore not overlap.
uint32_t ExtFile::ReadFileEx(void* buffer, uint32_t length, uint64_t offset) {
  if (offset > m_size) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitExtFile, __LINE__);
  const uint64_t saved = m_pos;
  m_pos = offset;
  const uint32_t rc = ReadFile(buffer, length);
  m_pos = saved;
  return rc;
}

uint32_t ExtFile::WriteFile(const void* buffer, uint32_t length) {
  // A null buffer is accepted only with length 0, which succeeds without reaching the host file.
  if (!m_file || (!buffer && length))
    return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitExtFile, __LINE__);
  if (length && m_file->WriteBytes(m_pos, buffer, length))
    return Fail(m_log, JRV_E_SYSTEM, kUnitExtFile, __LINE__);
  m_pos += length;
  return 0;
}

uint32_t ExtFile::WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) {
  if (offset > m_size) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitExtFile, __LINE__);
  const uint64_t saved = m_pos;
  m_pos = offset;
  const uint32_t rc = WriteFile(buffer, length);
  m_pos = saved;
  return rc;
}

// Nothing is checked here; a position past m_size is refused by the next ReadFile.
uint32_t ExtFile::SetFilePointer(uint64_t offset) {
  m_pos = offset;
  return 0;
}

// --- the rest of the file ----------------------------------------------------

uint32_t ExtFile::SetFileSize(uint64_t size) {
  if (!m_file) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitExtFile, __LINE__);
  if (m_file->SetSize(size)) return Fail(m_log, JRV_E_SYSTEM, kUnitExtFile, __LINE__);
  return 0;
}

uint32_t ExtFile::Flush() {
  if (!m_file) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitExtFile, __LINE__);
  if (m_file->Flush()) return Fail(m_log, JRV_E_SYSTEM, kUnitExtFile, __LINE__);
  return 0;
}

// The service reports creation, last write, last access; the library asks
// for creation, last access, last write.
uint32_t ExtFile::GetFileTimes(uint64_t* created, uint64_t* accessed, uint64_t* written) {
  if (!m_file) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitExtFile, __LINE__);
  // Reading into locals leaves the caller's values untouched on failure and lets any of the three
  // pointers be null.
  uint64_t c = 0, w = 0, a = 0;
  if (m_file->GetTimes(&c, &w, &a)) return Fail(m_log, JRV_E_SYSTEM, kUnitExtFile, __LINE__);
  if (created) *created = c;
  if (accessed) *accessed = a;
  if (written) *written = w;
  return 0;
}

}  // namespace QBF
