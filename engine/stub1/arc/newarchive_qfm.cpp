// SPDX-License-Identifier: GPL-2.0-or-later
// The file map of a container archive: the container's direct-access map
// kept in a side file so that random access does not have to read the
// whole archive first. The file holds a u32 N, the archive's file name
// with its zero (N bytes) and then the container's own map stream.
//
// A map file comes from outside the engine: beside the archive it is on
// the user's medium, and a host may name any file. Its name field is
// therefore bounded by the file's size and must name this archive before
// the container sees the rest; the container then checks the stream's
// archive identifier, parts and blocks itself. A map that does not
// describe the archive is only a failed try: the map is rebuilt by
// reading, never an error by itself.
//
// The library copy lives in the engine's state folder, in a folder only
// this user can write; a library folder that is not such a folder is not
// used at all, neither read nor written.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/platform/volumes/sysvol.h"
#include "engine/stub1/arc/newarchive.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "polder/hdarchive.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "polder/qfmname.h"

namespace {

constexpr char kLibraryFolder[] = "QfmLibr";
constexpr char kMapExtension[] = ".qfm";

using FilePtr = std::unique_ptr<CNAFile>;

const char* ArchiveName(const polder::imgref_* ref) {
  const char* name = ref ? imgRef_GetFileName(ref) : nullptr;
  return name ? name : "";
}

// The name behind the last separator: a map stays valid when the folder
// holding the archive is moved or reached under another mount point; the
// container's identifier check tells two archives of one name apart.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

std::string BesidePath(const polder::imgref_* ref) {
  char path[1024];
  if (!CArchive::FormatFilePathWithNewExtention(ArchiveName(ref), kMapExtension, path, sizeof path))
    return {};
  return path;
}

// A folder of this process's user that nobody else can write: a map in it
// was written by the engine.
bool IsPrivateFolder(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string LibraryFolder() {
  char folder[1024];
  if (!CNewArchive::FormatQFMLibrPath(folder, sizeof folder)) return {};
  return folder;
}

// The library copy's path for the container; empty when it cannot be
// formed.
std::string LibraryFilePath(polder::CHDArchive* container, const std::string& folder) {
  const polder::IMGHDR* header = container->GetRawHeader();
  char path[1024];
  if (folder.empty() || !header ||
      !CNewArchive::FormatQFMLibrFilePath(folder.c_str(), header->guid_low, header->guid_high, path,
                                          sizeof path))
    return {};
  return path;
}

// The map's name field names the archive.
bool NamesArchive(CNAFile* file, const char* archiveName) {
  std::string stored;
  return polder::ReadQfmNameField(file, &stored) &&
         std::strcmp(BaseName(stored.c_str()), BaseName(archiveName)) == 0;
}

enum class TryResult { kLoaded, kFailed, kAborted };

// One try of the search: the map at `path` into the container.
TryResult TryMap(CNAFile* file, const std::string& path, const char* archiveName,
                 polder::CHDArchive* container) {
  if (path.empty() || file->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
    return TryResult::kFailed;
  if (!NamesArchive(file, archiveName)) {
    file->CloseFile();
    return TryResult::kFailed;
  }
  const JRV_STATUS st = container->DirectAccessLoadQFM(file);
  file->CloseFile();
  if (st == JRV_OK) return TryResult::kLoaded;
  if (st == JRV_E_BROKEN_BY_USER) return TryResult::kAborted;
  std::string text = path;
  CallCritAns(CRITANS_QFM_UNREADABLE, text.data());
  return TryResult::kFailed;
}

// What the host said when no map was found.
struct HostChoice {
  bool cancel = false;
  bool rebuild = true;
  std::string path;
};

HostChoice AskHost(const std::string& library, const std::string& beside, const char* name) {
  HostChoice choice;
  auto question = std::unique_ptr<_QFMCritAns>(new (std::nothrow) _QFMCritAns{});
  if (!question) return choice;
  question->libraryPath = library.c_str();
  question->besidePath = beside.c_str();
  question->archiveName = name;
  question->cancel = 0;
  question->choice = QFM_CHOICE_REBUILD;
  CallCritAns(CRITANS_QFM_MISSING, question.get());
  choice.cancel = question->cancel != 0;
  if (question->choice == 0 || question->choice == 1) {
    choice.rebuild = false;
    choice.path.assign(question->path, strnlen(question->path, sizeof question->path));
  }
  return choice;
}

// Writes the whole file: the name field and the container's map. A file
// left half-written is removed, so that the next search does not stumble
// over it. The map is not synced: one cut short by a power loss is refused
// by its bounds and rebuilt.
void WriteMapFile(CNAFile* file, const std::string& path, const char* archiveName,
                  polder::CHDArchive* container) {
  if (file->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return;
  const bool written = polder::WriteQfmNameField(file, archiveName) == 0 &&
                       container->DirectAccessSaveQFM(file) == JRV_OK;
  file->CloseFile();
  if (!written) file->DeleteFile(path.c_str());
}

// A new library folder is private; an existing one must already be.
bool MakeLibraryFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsPrivateFolder(folder);
}

}  // namespace

int CNewArchive::FormatQFMLibrPath(char* out, size_t room) {
  if (!out || room == 0) return 0;
  *out = '\0';
  std::string dir = g_currentDirectory ? g_currentDirectory : "";
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (dir.find_first_of("/\\") == std::string::npos) return 0;
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  const std::string folder = dir + kLibraryFolder;
  if (folder.size() >= room) return 0;
  std::memcpy(out, folder.c_str(), folder.size() + 1);
  return 1;
}

int CNewArchive::FormatPrivateQFMLibrPath(char* out, size_t room) {
  if (!FormatQFMLibrPath(out, room)) return 0;
  if (IsPrivateFolder(out)) return 1;
  *out = '\0';
  return 0;
}

int CNewArchive::FormatQFMLibrFilePath(const char* folder, uint32_t low, uint32_t high, char* out,
                                       size_t room) {
  if (!folder || !out || room == 0) return 0;
  const uint32_t key = low + (high << 16);
  const int n = std::snprintf(out, room, "%s/%08x.qfm", folder, static_cast<unsigned>(key));
  if (n < 0 || static_cast<size_t>(n) >= room) {
    *out = '\0';
    return 0;
  }
  return 1;
}

JRV_STATUS CNewArchive::DirectAccessInit(polder::CHDArchive* container,
                                         const polder::imgref_* ref) {
  if (!container) return JRV_E_BAD_PARAMETER;
  uint32_t error = 0;
  FilePtr file(CreateArcFileInternal(ref, this, 1, &error));
  if (!file) file.reset(CreateArcFile());
  const char* name = ArchiveName(ref);
  const std::string folder = LibraryFolder();
  const std::string library = LibraryFilePath(container, folder);
  const std::string beside = BesidePath(ref);

  // The search: beside the archive, the library, then as the host says.
  bool loaded = false;
  bool toLibrary = false;
  bool toBeside = false;
  if (file) {
    std::string path = beside;
    for (int tries = 0;; ++tries) {
      const TryResult result = TryMap(file.get(), path, name, container);
      if (result == TryResult::kAborted) return JRV_E_BROKEN_BY_USER;
      if (result == TryResult::kLoaded) {
        loaded = true;
        break;
      }
      if (tries == 0) {
        // A library folder others could write is not the engine's.
        path = IsPrivateFolder(folder) ? library : std::string();
        continue;
      }
      const HostChoice choice = AskHost(library, beside, name);
      if (choice.cancel) return JRV_E_CANCELLED;
      if (choice.rebuild) {
        toLibrary = toBeside = true;
        break;
      }
      path = choice.path;
      toLibrary = true;
    }
  }
  if (!loaded)
    if (JRV_STATUS st = container->DirectAccessInit(); st != JRV_OK) return st;
  return SaveQFM(container, ref, toLibrary, toBeside);
}

JRV_STATUS CNewArchive::SaveQFM(polder::CHDArchive* container, const polder::imgref_* ref,
                                bool library, bool beside) {
  if (!container) return JRV_OK;
  const char* name = ArchiveName(ref);
  if (library && !BIO_IsSystemFreezed()) {
    const std::string folder = LibraryFolder();
    if (!folder.empty() && MakeLibraryFolder(folder)) {
      const std::string path = LibraryFilePath(container, folder);
      FilePtr file(CreateArcFile());
      if (!file) return JRV_OK;
      if (!path.empty()) WriteMapFile(file.get(), path, name, container);
    }
  }
  if (beside) {
    uint32_t error = 0;
    FilePtr file(CreateArcFileInternal(ref, this, 0, &error));
    if (!file) return JRV_OK;
    const std::string path = BesidePath(ref);
    if (!path.empty()) WriteMapFile(file.get(), path, name, container);
  }
  return JRV_OK;
}
