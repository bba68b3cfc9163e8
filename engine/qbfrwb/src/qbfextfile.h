// SPDX-License-Identifier: GPL-2.0-or-later
// ExtFile: the file object an archive part hands the container library
// for each volume file it opens. Every operation goes to the host file
// service, so that archive volumes are reached as every other host file
// is, and each file it opens is recorded in the part's volume-file list.
//
// The library takes the names of volume files from the archive's headers,
// which come from files: a name outside the folder of the part's archive
// is not opened (the library then looks for the file by its name in that
// folder itself).
//
// The library deletes the object itself (`delete`), so it carries the
// memory manager it came from in front of it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/qbfrwb/src/qbffilelist.h"
#include "polder/cnafile.h"

namespace QBF {

class ExtFile final : public CNAFile {
 public:
  // A new closed object over the part's list; null without memory.
  // `folder` (the part's, with its separator; empty for the working
  // folder) outlives the object.
  static ExtFile* Create(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files,
                         FileList** list, uint32_t partFlags, const char* folder);

  static void* operator new(size_t size, OMVL::CMemoryManager* mm) noexcept;
  static void operator delete(void* mem, OMVL::CMemoryManager* mm) noexcept;
  static void operator delete(void* mem) noexcept;

  ~ExtFile() override;

  uint32_t OpenCreateFile(const char* path, uint32_t disposition, uint32_t access,
                          uint32_t sharing) override;
  uint32_t CloseFile() override;
  uint32_t ReadFile(void* buffer, uint32_t length) override;
  uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset) override;
  uint32_t WriteFile(const void* buffer, uint32_t length) override;
  uint32_t WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) override;
  uint64_t GetFilePointer() override { return m_pos; }
  uint32_t SetFilePointer(uint64_t offset) override;
  // The size the file had when it was opened.
  uint64_t GetFileSize() override { return m_size; }
  uint32_t SetFileSize(uint64_t size) override;
  uint64_t GetMaxFileSize() override { return NAFILE_NO_LIMIT; }
  uint64_t GetMediaSize() override { return 0; }
  char PathSeparator() override { return '/'; }
  uint32_t Flush() override;
  uint32_t GetFileTimes(uint64_t* created, uint64_t* accessed, uint64_t* written) override;

 private:
  ExtFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files, FileList** list,
          uint32_t partFlags, const char* folder)
      : m_list(list), m_mm(mm), m_log(log), m_files(files), m_flags(partFlags), m_folder(folder) {}

  uint32_t OpenHostFile(const char* name, uint32_t disposition, uint32_t access, uint32_t sharing,
                        OMVL::IFile** file, uint64_t* size);
  uint32_t Register(const char* name, OMVL::IFile* file, uint64_t size);
  void Forget();

  FileList** m_list;
  OMVL::CMemoryManager* m_mm;
  OMVL::CLog* m_log;
  OMVL::IFileIo* m_files;
  uint32_t m_flags;
  const char* m_folder;
  char* m_name = nullptr;
  OMVL::IFile* m_file = nullptr;
  uint64_t m_pos = 0;
  uint64_t m_size = 0;
};

// The host file service's flag word for an open request in the library's
// terms (access bits 31 read, 30 write; sharing 0x10, 0x20, 0x40, 0x80).
uint32_t ExtFileOpenFlags(uint32_t access, uint32_t sharing);

// Whether `path` names a file directly inside `folder` (which ends in its
// separator, or is empty for bare names): no further separator, and a
// name that is neither empty nor "." nor "..".
bool InVolumeFolder(const char* path, const char* folder);

}  // namespace QBF
