// SPDX-License-Identifier: GPL-2.0-or-later
// Crash invariant: the output's own name only ever names a whole file,
// the old one or the new one. Each member is written to a temporary file
// beside its output, under a name that named nothing before (made new with
// O_EXCL on the host; tried until free on a volume), so no member and no user's
// file is ever taken for it. On the host the temporary file replaces the
// output in one rename; on a volume, whose rename does not replace, the
// name is free for the moment between the old file's delete and the
// rename, with the new file whole under the temporary name. The next
// extraction to that name writes it again; a temporary file a cut left
// stays (only the extraction's own file of this run is ever removed).
#include "engine/cabpack/extractfilefromcab.h"

#include <mspack.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <random>
#include <string>

#include "engine/cabpack/cabnames.h"
#include "engine/cabpack/cabpack_api.h"
#include "engine/cabpack/cabpack_bridge.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/partfiles.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "polder/hostlinks.h"

namespace extractfilefromcab {
namespace {

// The temporary file's name: the output's, a dot and six characters.
constexpr const char* kCabTemporarySuffix = ".xxxxxx";
constexpr size_t kCabTemporaryTries = 64;
// Output paths longer than the engine's path buffers are refused.
constexpr size_t kCabPathBytes = 1024;

void ReleaseFile(CNAFile* file) { delete file; }
using CabFilePtr = std::unique_ptr<CNAFile, decltype(&ReleaseFile)>;

CabFilePtr NewDestinationFile(OMVL::CRWBlock* volume) {
  return CabFilePtr(volume ? CreateOMVLFile(volume) : CreateArcFile(), &ReleaseFile);
}

bool OpensForReading(CNAFile& file, const char* path) {
  if (file.OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return false;
  file.CloseFile();
  return true;
}

// folder, a "/" unless it ends in one, and the name.
std::string OutputPath(const char* folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

// The folder that holds `folder` ("/" for one at the root).
std::string ParentFolder(const char* folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a name of the host path from `folder` on is a link; a folder
// given relative to the working folder is looked at from its first name.
bool HostFolderHasLink(const char* folder, const std::string& path) {
  const std::string base = ParentFolder(folder);
  return base.empty() ? HostPathHasLink(".", "./" + path) : HostPathHasLink(base, path);
}

// The decompressor, its cabinet and the bridge of one call, released in
// that order whatever way the call ends.
class CabSession {
 public:
  explicit CabSession(CAB_API::cabpack_system& api) : m_bridge(api) {}
  ~CabSession() {
    if (m_decompressor && m_cabinet) m_decompressor->close(m_decompressor, m_cabinet);
    if (m_decompressor) mspack_destroy_cab_decompressor(m_decompressor);
  }
  CabSession(const CabSession&) = delete;
  CabSession& operator=(const CabSession&) = delete;

  bool Create() {
    m_decompressor = mspack_create_cab_decompressor(m_bridge.System());
    return m_decompressor != nullptr;
  }
  bool Search(OMVL::CRWBlock* source, OMVL::CRWBlock* destination, const char* path) {
    m_bridge.SetContexts(source, destination);
    m_cabinet = m_decompressor->search(m_decompressor, path);
    return m_cabinet != nullptr;
  }
  mscabd_file* Files() const { return m_cabinet->files; }
  int Extract(mscabd_file* file, const char* path, bool discard) {
    m_bridge.SetDiscardWrites(discard);
    return m_decompressor->extract(m_decompressor, file, path);
  }

 private:
  CabpackBridge m_bridge;
  mscab_decompressor* m_decompressor = nullptr;
  mscabd_cabinet* m_cabinet = nullptr;
};

// A candidate temporary name beside `path`: a dot and six characters.
std::string TemporaryCandidate(const std::string& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string name = path + ".";
  for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
  return name;
}

// A name beside `path` that named nothing before, held by an empty file
// on the host (made new, never through a link, as mkstemp makes it); its
// mode is a user's file's (the umask decides): the driver or file taken
// out is the user's. Empty when none was found.
std::string HostTemporary(const std::string& path) {
  for (size_t attempt = 0; attempt < kCabTemporaryTries; ++attempt) {
    std::string name = TemporaryCandidate(path);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

// On a volume: candidates until one names nothing.
std::string VolumeTemporary(CNAFile& file, const std::string& path) {
  for (size_t attempt = 0; attempt < kCabTemporaryTries; ++attempt) {
    std::string name = TemporaryCandidate(path);
    if (!OpensForReading(file, name.c_str())) return name;
  }
  return {};
}

// The part file holds the whole member: its length is the member's and
// its bytes are on the disk.
uint32_t SealPart(CNAFile& file, const std::string& part, uint32_t length) {
  if (file.OpenCreateFile(part.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return JRV_E_WRITE_FILE;
  const bool whole = file.GetFileSize() == length;
  const uint32_t flushed = file.Flush();
  const uint32_t closed = file.CloseFile();
  if (!whole) return JRV_E_WRITE_FILE;
  return (flushed == 0 || flushed == NAFILE_FAIL) && closed == 0 ? JRV_OK : JRV_E_WRITE_FILE;
}

// The part file takes the output's name. The host replaces in one step; a
// volume's rename does not replace, so the old file goes first, once the
// new one is known whole: a cut between the two leaves only the part file,
// and the next extraction writes it again.
uint32_t ReplaceWithPart(CNAFile& file, bool onVolume, const std::string& part,
                         const std::string& path) {
  if (!onVolume) return file.Rename(part.c_str(), path.c_str()) == 0 ? JRV_OK : JRV_E_WRITE_FILE;
  if (OpensForReading(file, path.c_str()) && file.DeleteFile(path.c_str()) != 0)
    return JRV_E_WRITE_FILE;
  if (file.Rename(part.c_str(), path.c_str()) != 0) return JRV_E_WRITE_FILE;
  return OpensForReading(file, path.c_str()) && !OpensForReading(file, part.c_str())
             ? JRV_OK
             : JRV_E_WRITE_FILE;
}

// One member to its output path: decoded once into nothing, then into the
// part file, which takes the output's name when it is whole.
uint32_t ExtractMember(CabSession& session, mscabd_file* member, OMVL::CRWBlock* destination,
                       const char* folder, const std::string& path) {
  if (path.size() + std::char_traits<char>::length(kCabTemporarySuffix) >= kCabPathBytes)
    return JRV_E_FILE_IO;
  // On the host the write is root's: a link at the folder or below it
  // (where the folders of a mounted volume lie) would carry it elsewhere.
  if (!destination && HostFolderHasLink(folder, path)) return JRV_E_ACCESS_DENIED;
  if (const int trial = session.Extract(member, path.c_str(), true))
    return CabStatusOfResult(trial);
  CabFilePtr file = NewDestinationFile(destination);
  if (!file) return JRV_E_NO_MEMORY;
  if (file->MakeDirForFile(path.c_str()) != 0) return JRV_E_FILE_IO;
  const std::string part = destination ? VolumeTemporary(*file, path) : HostTemporary(path);
  if (part.empty()) return JRV_E_FILE_IO;
  uint32_t status = CabStatusOfResult(session.Extract(member, part.c_str(), false));
  if (status == JRV_OK) status = SealPart(*file, part, member->length);
  if (status == JRV_OK) status = ReplaceWithPart(*file, destination != nullptr, part, path);
  if (status != JRV_OK) file->DeleteFile(part.c_str());
  return status;
}

struct CabRequest {
  OMVL::CRWBlock* destination;
  const char* folder;
  const char* name;     // null: every member
  const char* newName;  // null: the member's own
  CabBreakCheck checkBreak;
};

// Every member's name must be safe where it names the output.
bool MembersNamedSafely(const CabSession& session, const CabRequest& request) {
  if (request.name || request.newName || !request.folder) return true;
  for (mscabd_file* member = session.Files(); member; member = member->next)
    if (!CabNameIsSafe(member->filename)) return false;
  return true;
}

uint32_t WalkMembers(CabSession& session, const CabRequest& request) {
  if (!MembersNamedSafely(session, request)) return JRV_E_FILE_IO;
  const bool everyMember = request.name == nullptr;
  uint32_t status = JRV_OK;
  bool found = false;
  for (mscabd_file* member = session.Files(); member; member = member->next) {
    if (request.checkBreak && request.checkBreak()) {
      status = JRV_E_BROKEN_BY_USER;
      break;
    }
    if (!everyMember && !CabNamesMatch(request.name, member->filename)) continue;
    if (!request.folder) {
      found = true;
      break;
    }
    const char* outName =
        request.newName ? request.newName : (everyMember ? member->filename : request.name);
    const std::string path = OutputPath(request.folder, CabNameWithSlashes(outName));
    {
      // An extraction is never stopped half-way.
      BreakGuard noBreak;
      status = ExtractMember(session, member, request.destination, request.folder, path);
    }
    if (status == JRV_OK) {
      found = true;
      if (!everyMember) break;
      continue;
    }
    if (everyMember && status == JRV_E_WRITE_FILE) continue;
    break;
  }
  if (status == JRV_OK && !found) status = JRV_E_READ_FILE;
  return status;
}

}  // namespace
}  // namespace extractfilefromcab

uint32_t CabStatusOfResult(int result) {
  switch (result) {
    case MSPACK_ERR_OK:
      return JRV_OK;
    case MSPACK_ERR_OPEN:
      return JRV_E_FILE_IO;
    case MSPACK_ERR_READ:
      return JRV_E_READ_FILE;
    case MSPACK_ERR_WRITE:
      return JRV_E_WRITE_FILE;
    case MSPACK_ERR_NOMEMORY:
      return JRV_E_NO_MEMORY;
    case 12:  // the adapter's own "disk full"
      return JRV_E_NO_DISK_SPACE;
    default:
      return JRV_E_INTERNAL;
  }
}

uint32_t ExtractFileFromCab(OMVL::CRWBlock* source, const char* cabinetPath,
                            OMVL::CRWBlock* destination, const char* folder, const char* name,
                            const char* newName, CabBreakCheck checkBreak) {
  using namespace extractfilefromcab;
  if (!cabinetPath) return JRV_E_BAD_PARAMETER;
  // An empty folder names no place to write to (on the host it would be
  // the process's working folder): it asks for the check only.
  if (folder && !*folder) folder = nullptr;
  const bool everyMember = !name || !*name;
  if (everyMember && !folder) return JRV_E_BAD_PARAMETER;
  const bool keepsName = !newName || !*newName;
  if ((!everyMember && !CabNameIsSafe(name)) || (!keepsName && !CabNameIsSafe(newName)))
    return JRV_E_BAD_PARAMETER;
  std::unique_ptr<cabpack_api> api(new (std::nothrow) cabpack_api);
  if (!api) return JRV_E_NO_MEMORY;
  try {
    CabSession session(*api);
    if (!session.Create()) return JRV_E_NO_MEMORY;
    if (!session.Search(source, destination, cabinetPath)) return JRV_E_FILE_IO;
    const CabRequest request{destination, folder, everyMember ? nullptr : name,
                             keepsName ? nullptr : newName, checkBreak};
    return WalkMembers(session, request);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
}
