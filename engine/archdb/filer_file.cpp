// SPDX-License-Identifier: GPL-2.0-or-later
// Opening, searching, reading and writing the archive database file.
//
// Crash invariant: the database file is never opened for writing. A save
// writes "<file>.tmp" beside it, flushes it, and only then puts it in the
// database's place: by one rename on the host, which replaces atomically;
// on a partition reached through the file-system library, whose rename
// does not replace, by deleting the old file and renaming the complete new
// one; a read that finds only the new file under its temporary name reads
// that, and the next save finishes the step. A write that fails leaves the
// old file as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/archdb/filer.h"
#include "engine/archtable/archlog.h"
#include "engine/archtable/archstatus.h"
#include "engine/archtable/tableline.h"
#include "engine/base/baseobj.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "polder/cnafile.h"

namespace ArchiveDirectory {

namespace {

constexpr uint32_t kReadBlockFlags = 0x10000000;  // the volume RW block for reading
// A missing file, as the file object over the library reports it (both
// codes of the library's family are in use for it).
bool IsMissing(uint32_t rc) {
  return rc == OMVL::OMVL_E_NO_MORE_ENTRIES || rc == OMVL::OMVL_E_NOT_FOUND;
}
// Makes the rename of a host file durable; failures only weaken that.
void SyncFolderOf(const char* path) {
  std::string folder = path;
  const size_t cut = folder.find_last_of('/');
  folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : folder.substr(0, cut));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

CFiler::~CFiler() {
  DropFile();
  m_name[0] = 0;
  m_location[0] = 0;
  m_volume = nullptr;
}

// Closes without a mark; a file being written is dropped unfinished.
void CFiler::DropFile() {
  if (!m_file) return;
  m_file->CloseFile();
  if (m_writing) m_file->DeleteFile(m_tempPath);
  delete m_file;
  m_file = nullptr;
  m_writing = false;
  if (m_volumeBlockHeld && m_volume) m_volume->ReleaseVolumeRWBlock();
  m_volumeBlockHeld = false;
}

int CFiler::FinishOpenForRead() {
  m_fileSize = m_file->GetFileSize();
  logprintf("Archive DB open for read success: file size = 0x%X%04X (%s)(%s)\n",
            static_cast<uint32_t>(m_fileSize >> 32), static_cast<uint32_t>(m_fileSize), m_location,
            m_name);
  return 0;
}

int CFiler::OpenVolumeForRead(const char* path) {
  OMVL::CRWBlock* block = m_volume->GetVolumeRWBlock(kReadBlockFlags);
  if (!block) {
    logprintf("Archive DB open for read failure: GetVolumeRWBlock() (%s)(%s)\n", m_location,
              m_name);
    return ADB_OPEN_FAILED;
  }
  m_file = CreateOMVLFile(block);
  if (!m_file) {
    m_volume->ReleaseVolumeRWBlock();
    logprintf("Archive DB open for read failure: CreateOmvlFile(), (%s)(%s)\n", m_location, m_name);
    return ADB_OPEN_FAILED;
  }
  uint32_t rc = m_file->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0);
  if (IsMissing(rc)) {
    // A save cut between dropping the old file and naming the new one left
    // the new file, complete, under its temporary name: it is the database
    // (the next save puts it in its place).
    const std::string temp = std::string(path) + kTempSuffix;
    if (m_file->OpenCreateFile(temp.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) == 0) rc = 0;
  }
  if (rc == 0) {
    m_volumeBlockHeld = true;
    return FinishOpenForRead();
  }
  delete m_file;
  m_file = nullptr;
  m_volume->ReleaseVolumeRWBlock();
  if (IsMissing(rc)) {
    logprintf("Archive DB open for read failure: no such file (%s)(%s)\n", m_location, m_name);
    return ADB_NO_SUCH_FILE;
  }
  logprintf("Archive DB open for read failure: %d == OpenCreateFile(), (%s)(%s)\n",
            static_cast<int>(rc), m_location, m_name);
  return ADB_OPEN_FAILED;
}

int CFiler::OpenHostForRead(const char* path) {
  m_file = CreateArcFile();
  if (!m_file) {
    logprintf("Archive DB open for read failure: CreateArcFile(), (%s)(%s)\n", m_location, m_name);
    return ADB_OPEN_FAILED;
  }
  const uint32_t rc = m_file->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0);
  if (rc == 0) return FinishOpenForRead();
  delete m_file;
  m_file = nullptr;
  logprintf("Archive DB open for read failure: %d == OpenCreateFile(), (%s)(%s)\n",
            static_cast<int>(rc), m_location, m_name);
  return ADB_OPEN_FAILED;
}

int CFiler::openForRead() {
  if (IsSearch()) {
    if (SearchLocation(false)) return 0;
    logprintf("Archive DB open for read failure: SearchLocation(), (%s)(%s)\n", m_location, m_name);
    return ADB_OPEN_FAILED;
  }
  if (!m_volume) return ADB_OPEN_FAILED;
  char path[kFilerTextRoom];
  if (!*GetFilePath(path)) {
    logprintf("Archive DB open for read failure: GetFilePath(), (%s)(%s)\n", m_location, m_name);
    return ADB_NO_FILE_PATH;
  }
  DropFile();
  m_fileSize = ~uint64_t{0};
  if (ThroughVolume()) return OpenVolumeForRead(path);
  if (IsMounted()) return OpenHostForRead(path);
  logprintf("Archive DB open for read failure: unexpected partition type, (%s)(%s)\n", m_location,
            m_name);
  return ADB_OPEN_FAILED;
}

// The written file goes to a temporary file beside the database.
int CFiler::FinishOpenForWrite(const char* path) {
  std::snprintf(m_finalPath, sizeof m_finalPath, "%s", path);
  std::snprintf(m_tempPath, sizeof m_tempPath, "%s%s", path, kTempSuffix);
  m_file->MakeDirForFile(m_finalPath);
  return m_file->OpenCreateFile(m_tempPath, NAFILE_CREATE_ALWAYS, NAFILE_WRITE, 0);
}

int CFiler::OpenVolumeForWrite(const char* path) {
  OMVL::CRWBlock* block = m_volume->GetVolumeRWBlock(RWBlockLoan{.lock = true});
  if (!block) {
    logprintf("Archive DB open for write failure: GetVolumeRWBlock(), (%s)(%s)\n", m_location,
              m_name);
    return ADB_OPEN_FAILED;
  }
  m_file = CreateOMVLFile(block);
  if (!m_file) {
    m_volume->ReleaseVolumeRWBlock();
    logprintf("Archive DB open for write failure: CreateOmvlFile(), (%s)(%s)\n", m_location,
              m_name);
    return ADB_OPEN_FAILED;
  }
  const uint32_t rc = FinishOpenForWrite(path);
  if (rc == 0) {
    m_volumeBlockHeld = true;
    m_writing = true;
    m_writeFailed = false;
    logprintf("Archive DB open for write success: (%s)(%s)\n", m_location, m_name);
    return 0;
  }
  delete m_file;
  m_file = nullptr;
  m_volume->ReleaseVolumeRWBlock();
  logprintf("Archive DB open for write failure: %d == OpenCreateFile(), (%s)(%s)\n",
            static_cast<int>(rc), m_location, m_name);
  return ADB_OPEN_FAILED;
}

int CFiler::OpenHostForWrite(const char* path) {
  m_file = CreateArcFile();
  if (!m_file) {
    logprintf("Archive DB open for write failure: CreateArcFile(), (%s)(%s)\n", m_location, m_name);
    return ADB_OPEN_FAILED;
  }
  const uint32_t rc = FinishOpenForWrite(path);
  if (rc == 0) {
    m_writing = true;
    m_writeFailed = false;
    logprintf("Archive DB open for write success: (%s)(%s)\n", m_location, m_name);
    return 0;
  }
  delete m_file;
  m_file = nullptr;
  logprintf("Archive DB open for write failure: %d == OpenCreateFile(), (%s)(%s)\n",
            static_cast<int>(rc), m_location, m_name);
  return ADB_OPEN_FAILED;
}

int CFiler::openForWrite() {
  if (IsSearch()) {
    if (SearchLocation(true)) return 0;
    logprintf("Archive DB open for write failure: SearchLocation(), (%s)(%s)\n", m_location,
              m_name);
    return ADB_OPEN_FAILED;
  }
  if (!m_volume) return ADB_OPEN_FAILED;
  char path[kFilerTextRoom];
  if (!*GetFilePath(path)) {
    logprintf("Archive DB open for write failure: GetFilePath(), (%s)(%s)\n", m_location, m_name);
    return ADB_NO_FILE_PATH;
  }
  DropFile();
  m_writeResult = 0;
  if (ThroughVolume()) {
    if (m_volume->IsOmvlRequired(0, 1)) return OpenVolumeForWrite(path);
    // Mounted by the host and not frozen: written as a host file there.
    char mount[1024];
    m_volume->GetMountPathByPart(mount, CPartition::PATH_WITHOUT_SLASH);
    const std::string host = std::string(mount) + path;
    if (host.size() >= kFilerTextRoom) {
      logprintf("Archive DB open for write failure: GetFilePath(), (%s)(%s)\n", m_location, m_name);
      return ADB_NO_FILE_PATH;
    }
    return OpenHostForWrite(host.c_str());
  }
  if (IsMounted()) return OpenHostForWrite(path);
  logprintf("Archive DB open for write failure: unexpected partition type, (%s)(%s)\n", m_location,
            m_name);
  return ADB_OPEN_FAILED;
}

bool CFiler::atEnd() {
  if (!m_file) return true;
  return m_file->GetFilePointer() >= m_fileSize;
}

char* CFiler::readLine(char* buffer, int length) {
  if (!m_file) {
    if (buffer && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
    return buffer;
  }
  return ReadTableLine(*m_file, m_fileSize, buffer, length);
}

bool CFiler::write(const char* text) {
  if (!text || !*text) return true;
  if (!m_file || !m_writing) return false;
  const size_t n = std::strlen(text);
  if (m_file->WriteFile(text, static_cast<uint32_t>(n)) == 0) return true;
  m_writeFailed = true;
  return false;
}

uint64_t CFiler::getModifyMark() {
  if (!m_file) return 0;
  uint64_t created = 0, accessed = 0, written = 0;
  if (m_file->GetFileTimes(&created, &accessed, &written) != 0) return 0;
  return written;
}

// Puts the complete temporary file in the database's place.
int CFiler::FinishWrite() {
  if (m_writeFailed) {
    m_file->DeleteFile(m_tempPath);
    return ADB_OPEN_FAILED;
  }
  if (ThroughVolume() && m_volumeBlockHeld) {
    // This rename does not replace: the old file goes first.
    m_file->DeleteFile(m_finalPath);
    if (m_file->Rename(m_tempPath, m_finalPath) != 0) return ADB_OPEN_FAILED;
    return 0;
  }
  if (m_file->Rename(m_tempPath, m_finalPath) != 0) {
    m_file->DeleteFile(m_tempPath);
    return ADB_OPEN_FAILED;
  }
  SyncFolderOf(m_finalPath);
  return 0;
}

int CFiler::close(uint64_t* mark) {
  if (!m_file) return 0;
  if (m_writing && m_file->Flush() != 0) m_writeFailed = true;
  if (!m_writing) m_file->Flush();
  if (mark) *mark = getModifyMark();
  if (m_file->CloseFile() != 0 && m_writing) m_writeFailed = true;
  if (m_writing) m_writeResult = FinishWrite();
  delete m_file;
  m_file = nullptr;
  m_writing = false;
  if (m_volumeBlockHeld && m_volume) m_volume->ReleaseVolumeRWBlock();
  m_volumeBlockHeld = false;
  return 0;
}

}  // namespace ArchiveDirectory
