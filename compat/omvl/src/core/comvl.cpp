// SPDX-License-Identifier: GPL-2.0-or-later
// COMVL: mounting, unmounting and the calls on open-file handles.
#include <cstddef>
#include <memory>
#include <new>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/core/comvl_state.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/textconv.h"
#include "compat/omvl/src/zip/zip_volume.h"

namespace omvl {

// Compares the caller's handle with the address of each handle on the list and never reads through
// it, so a pointer that is not on the list just gives null. The list is a ring whose head is no
// entry, so the walk ends on coming back to it.
OpenHandle* FindOpenHandle(OMVL::list_head* files, void* handle) {
  if (!handle) return nullptr;
  for (OMVL::list_head* p = files->next; p != files; p = p->next) {
    // The link lies inside OpenHandle, so its offset is taken off to reach the start of the
    // handle.
    auto* h =
        reinterpret_cast<OpenHandle*>(reinterpret_cast<char*>(p) - offsetof(OpenHandle, link));
    if (h == handle) return h;
  }
  return nullptr;
}

// Searches by the record's file pointer, which Open sets to the FsObject, and not by the address
// of the handle as FindOpenHandle does.
FsObject* FileOfInternalHandle(OMVL::list_head* files, const void* internal) {
  if (!internal) return nullptr;
  for (OMVL::list_head* p = files->next; p != files; p = p->next) {
    auto* h =
        reinterpret_cast<OpenHandle*>(reinterpret_cast<char*>(p) - offsetof(OpenHandle, link));
    if (h->record.file == internal) return h->object;
  }
  return nullptr;
}

FindHandle* FindFindHandle(OMVL::list_head* finds, void* handle) {
  if (!handle) return nullptr;
  for (OMVL::list_head* p = finds->next; p != finds; p = p->next) {
    // The plain cast holds only while the link is the first member of FindHandle; Dtor relies on
    // the same layout.
    auto* h = reinterpret_cast<FindHandle*>(p);
    if (h == handle) return h;
  }
  return nullptr;
}

}  // namespace omvl

namespace OMVL {

using omvl::FindHandle;
using omvl::Guarded;
using omvl::Mounted;
using omvl::MountedFs;
using omvl::OpenHandle;

uint32_t COMVL::Init(CStrings* strings, CRWBlock* block, uint32_t type, CTime* time,
                     uint32_t* fsType, uint32_t flags, uint32_t* reserved) {
  // The type the caller expects is only a hint: the volume's own
  // signature decides which driver mounts it. An archive type makes a new
  // archive on the block instead, at the level in the flags' low bits.
  if (fsType) *fsType = 0;
  if (reserved) *reserved = 0;
  if (!block) return OMVL_E_BAD_PARAMETER;
  // One volume at a time: Dtor must run before another Init. A failed Init leaves m_pFileSystem
  // unset, so it can be tried again.
  if (m_pFileSystem) return OMVL_E_BAD_STATE;
  // A null next marks a list head that was never set up; Dtor tests the same before it walks the
  // lists.
  if (m_files.next == nullptr) m_files.init();
  if (m_finds.next == nullptr) m_finds.init();
  if (type == omvl::zip::kArchiveType) {
    if (block->IsReadOnly()) return OMVL_E_ACCESS_DENIED;
    return Guarded([&]() -> uint32_t {
      auto* fs = new (std::nothrow) MountedFs(strings, time, block);
      if (!fs) return OMVL_E_NO_MEMORY;
      // A new archive is adopted as the volume without a call to Mount, and fsType keeps the 0 set
      // above.
      fs->Adopt(std::make_unique<omvl::zip::ZipVolume>(block, flags & omvl::zip::kLevelMask),
                "zip");
      m_pFileSystem = fs;
      m_pStrings = strings;
      return 0;
    });
  }
  return Guarded([&]() -> uint32_t {
    auto* fs = new (std::nothrow) MountedFs(strings, time, block);
    if (!fs) return OMVL_E_NO_MEMORY;
    if (uint32_t rc = fs->Mount()) {
      // A damaged volume is named by its type bits all the same; the
      // answer says what is wrong with it.
      if (fsType) *fsType = omvl::TypeBitsOf(fs->kind());
      delete fs;
      return rc;
    }
    m_pFileSystem = fs;
    m_pStrings = strings;
    if (fsType) *fsType = omvl::TypeBitsOf(fs->kind());
    return 0;
  });
}

// Handles go before the file system, since each FsObject was made with a pointer to it. Clearing
// m_pFileSystem makes later calls answer OMVL_E_NO_VOLUME and lets Init run again.
void COMVL::Dtor() {
  MountedFs* fs = Mounted(m_pFileSystem);
  if (m_files.next) {
    while (!m_files.is_empty()) {
      auto* h = reinterpret_cast<OpenHandle*>(reinterpret_cast<char*>(m_files.next) -
                                              offsetof(OpenHandle, link));
      // Unlinking moves the head on to the next entry, which is what ends the loop; it must come
      // before the handle is deleted.
      h->link.remove();
      if (h->object) {
        h->object->Close();
        delete h->object;
      }
      delete h;
    }
  }
  if (m_finds.next) {
    while (!m_finds.is_empty()) {
      auto* f = reinterpret_cast<FindHandle*>(m_finds.next);
      f->link.remove();
      delete f->state;
      delete f;
    }
  }
  m_pFileSystem = nullptr;
  m_pStrings = nullptr;
  delete fs;  // flushes the volume and unmounts it
}

uint32_t COMVL::Open(void** handle, uint32_t type, const void* name, uint32_t flags) {
  if (!handle) return OMVL_E_BAD_PARAMETER;
  *handle = nullptr;
  MountedFs* fs = Mounted(m_pFileSystem);
  if (!fs) return OMVL_E_NO_VOLUME;
  return Guarded([&]() -> uint32_t {
    std::string utf8;
    if (!omvl::NameToUtf8(type, name, &utf8) || utf8.empty()) return OMVL_E_BAD_PARAMETER;
    std::string path = fs->Resolve(utf8);
    // Bit 0 asks for writing and bit 1 for truncation, which counts only together with writing:
    // flags 3 empties the file, flags 2 opens it for reading and leaves its contents alone.
    const bool write = (flags & 1) != 0;
    const bool truncate = (flags & 2) != 0;
    omvl::DirEntry e;
    // A missing file is an error only for reading; any other failure of Stat ends the call in both
    // modes. A folder may be opened, but not for writing.
    uint32_t rc = fs->volume()->Stat(path, &e);
    if (rc == OMVL_E_NOT_FOUND && write) {
      // Writing modes make the file ("wb" and "ab" alike).
      if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
      // This object lives only to the end of the branch, so it is gone before the FsObject below
      // opens the contents by path.
      std::unique_ptr<omvl::FsFile> created;
      if ((rc = fs->volume()->Create(path, &created))) return rc;
      if (created) created->Flush();
    } else if (rc) {
      return rc;
    } else if (e.isDir && write) {
      return OMVL_E_IS_FOLDER;
    }
    auto* object = new (std::nothrow) omvl::FsObject(fs, &path);
    if (!object) return OMVL_E_NO_MEMORY;
    if (write) {
      // Opening the contents here makes a file that cannot be written fail at Open and not at the
      // first Write.
      rc = object->OpenContents(true);
      if (!rc && truncate) rc = object->SetSize(0);
      if (rc) {
        delete object;
        return rc;
      }
    }
    auto* h = new (std::nothrow) OpenHandle{};
    // No handle owns the object yet, so it is deleted by hand on this path.
    if (!h) {
      delete object;
      return OMVL_E_NO_MEMORY;
    }
    h->record.file = object;
    h->object = object;
    h->position = 0;
    h->link.init();
    // Inserting before the head puts the handle at the end of the ring; from here on
    // FindOpenHandle finds it and Dtor cleans it up.
    list_head::insert_before(&h->link, &m_files);
    *handle = h;
    return 0;
  });
}

uint32_t COMVL::Read(uint32_t* done, void* buffer, uint32_t length, void* handle) {
  if (done) *done = 0;
  if (!m_pFileSystem) return OMVL_E_NO_VOLUME;
  OpenHandle* h = omvl::FindOpenHandle(&m_files, handle);
  if (!h) return OMVL_E_BAD_HANDLE;
  uint32_t n = 0;
  uint32_t rc = Guarded([&] { return h->object->ReadAt(&h->position, &n, buffer, length); });
  // The position moves by the bytes counted even when rc is an error, so a transfer that stopped
  // partway leaves it after the part that was done.
  h->position += n;
  if (done) *done = n;
  return rc;
}

uint32_t COMVL::Write(uint32_t* done, const void* buffer, uint32_t length, void* handle) {
  if (done) *done = 0;
  if (!m_pFileSystem) return OMVL_E_NO_VOLUME;
  OpenHandle* h = omvl::FindOpenHandle(&m_files, handle);
  if (!h) return OMVL_E_BAD_HANDLE;
  uint32_t n = 0;
  uint32_t rc = Guarded([&] { return h->object->WriteAt(&h->position, &n, buffer, length); });
  h->position += n;
  if (done) *done = n;
  return rc;
}

// Moves only the stored position and does not hold it to the file's size, so it may lie past the
// end. On an error the position stays as it was.
uint32_t COMVL::Seek(void* handle, uint64_t offset, uint32_t origin) {
  if (!m_pFileSystem) return OMVL_E_NO_VOLUME;
  OpenHandle* h = omvl::FindOpenHandle(&m_files, handle);
  if (!h) return OMVL_E_BAD_HANDLE;
  uint64_t base = 0;
  if (origin == OMVL_SEEK_CURRENT) {
    base = h->position;
  } else if (origin == OMVL_SEEK_END) {
    if (uint32_t rc = Guarded([&] { return h->object->GetSize(&base); })) return rc;
  } else if (origin != OMVL_SEEK_START) {
    return OMVL_E_BAD_PARAMETER;
  }
  // Offsets from the current place or the end may be negative.
  int64_t delta = static_cast<int64_t>(offset);
  if (origin == OMVL_SEEK_START) {
    h->position = offset;
    return 0;
  }
  // A step back may reach 0 but not pass it: from a base of 100, -100 gives 0 and -101 is refused.
  if (delta < 0 && static_cast<uint64_t>(-delta) > base) return OMVL_E_BAD_PARAMETER;
  // The unsigned sum wraps to the right place for a negative step: base 100 and delta -10 give 90.
  h->position = base + static_cast<uint64_t>(delta);
  return 0;
}

uint32_t COMVL::Tell(void* handle, uint64_t* position) {
  if (!position) return OMVL_E_BAD_PARAMETER;
  if (!m_pFileSystem) return OMVL_E_NO_VOLUME;
  OpenHandle* h = omvl::FindOpenHandle(&m_files, handle);
  if (!h) return OMVL_E_BAD_HANDLE;
  *position = h->position;
  return 0;
}

uint32_t COMVL::Flush(void* handle) {
  if (!m_pFileSystem) return OMVL_E_NO_VOLUME;
  OpenHandle* h = omvl::FindOpenHandle(&m_files, handle);
  if (!h) return OMVL_E_BAD_HANDLE;
  return Guarded([&] { return h->object->Flush(); });
}

uint32_t COMVL::SetEOF(void* handle) {
  if (!m_pFileSystem) return OMVL_E_NO_VOLUME;
  OpenHandle* h = omvl::FindOpenHandle(&m_files, handle);
  if (!h) return OMVL_E_BAD_HANDLE;
  // The new size is the handle's position, so a caller seeks first: Seek to 4096 and then SetEOF
  // asks for a file of 4096 bytes.
  return Guarded([&] { return h->object->SetSize(h->position); });
}

uint32_t COMVL::Close(void* handle) {
  if (!m_pFileSystem) return OMVL_E_NO_VOLUME;
  OpenHandle* h = omvl::FindOpenHandle(&m_files, handle);
  if (!h) return OMVL_E_BAD_HANDLE;
  // A close whose data could not be written keeps the handle, so the
  // caller may try again.
  if (uint32_t rc = Guarded([&] { return h->object->Close(); })) return rc;
  // Reached only after the object closed without error; once unlinked, the handle is no longer
  // found by the other calls, nor closed again by Dtor.
  h->link.remove();
  delete h->object;
  delete h;
  return 0;
}

}  // namespace OMVL
