// SPDX-License-Identifier: GPL-2.0-or-later
// The file actions of an adaptation: copy a driver file into the Windows
// folder, rename or delete a file there. The invariant first: nothing an
// action file names is written, renamed or deleted outside the Windows
// volume (paths are confined before any file is touched), and a copied
// file replaces the old one whole (ZVR_CopyFile writes beside it and
// renames), so a cut at any write leaves each file old or new.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/logfile.h"
#include "engine/boot/zvrfiles.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/p2v/p2actionkinds.h"
#include "engine/stub1/p2v/p2cabfiles.h"
#include "polder/cnafile.h"

namespace {

constexpr char kWindir[] = "%windir%";
constexpr char kCabPath[] = "%CABpath%";
constexpr char kVmDriver[] = "%VMdriver%";
constexpr char kInfPath[] = "%INFpath%";
constexpr size_t kWindirLength = sizeof kWindir - 1;
// A %windir% path names at least one character past the variable and its
// separator.
constexpr size_t kShortestWindirPath = kWindirLength + 2;
// Paths are built into buffers of this size by the callers of the
// engine's file functions; a longer one is refused, never cut.
constexpr size_t kPathBytes = 1024;

enum class SourceVar { None, Windir, CabPath, VmDriver, InfPath };

bool StartsWith(const char* text, const char* prefix) {
  return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

SourceVar VarOf(const char* source) {
  if (StartsWith(source, kWindir)) return SourceVar::Windir;
  if (StartsWith(source, kCabPath)) return SourceVar::CabPath;
  if (StartsWith(source, kVmDriver)) return SourceVar::VmDriver;
  if (StartsWith(source, kInfPath)) return SourceVar::InfPath;
  return SourceVar::None;
}

size_t VarLength(SourceVar var) {
  switch (var) {
    case SourceVar::Windir:
      return kWindirLength;
    case SourceVar::CabPath:
      return sizeof kCabPath - 1;
    case SourceVar::VmDriver:
      return sizeof kVmDriver - 1;
    case SourceVar::InfPath:
      return sizeof kInfPath - 1;
    default:
      return 0;
  }
}

std::string Slashed(const char* text) {
  std::string s(text != nullptr ? text : "");
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// A path below a folder that cannot leave it: no ".." component, and no
// colon (a drive letter of another volume, or a stream of a file).
bool Confined(const std::string& relative) {
  if (relative.find(':') != std::string::npos) return false;
  size_t at = 0;
  while (at <= relative.size()) {
    const size_t end = std::min(relative.find('/', at), relative.size());
    if (relative.compare(at, end - at, "..") == 0 && end - at == 2) return false;
    at = end + 1;
  }
  return true;
}

// On the host, a path below the Windows folder that passes through a
// symbolic link could lead anywhere: every component after the folder
// must be a plain one (those that do not exist yet are made plain).
bool HostPathHasLink(const P2ActionContext& context, const std::string& path) {
  if (context.volume != nullptr) return false;
  const size_t base = std::strlen(context.windowsFolder);
  for (size_t at = path.find('/', base); at != std::string::npos; at = path.find('/', at + 1)) {
    struct stat st {};
    if (at > base && ::lstat(path.substr(0, at).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return true;
  }
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The Windows folder followed by what comes after %windir% (its separator
// kept); empty when the result could leave the volume or does not fit.
std::string WindowsPath(const P2ActionContext& context, const char* withVariable) {
  const std::string rest = Slashed(withVariable + kWindirLength);
  if (!Confined(rest)) return {};
  std::string path = std::string(context.windowsFolder) + rest;
  if (path.size() >= kPathBytes || HostPathHasLink(context, path)) return {};
  return path;
}

struct FileObject {
  void operator()(CNAFile* file) const { delete file; }
};
using FilePtr = std::unique_ptr<CNAFile, FileObject>;

FilePtr FilesOn(OMVL::CRWBlock* volume) {
  return FilePtr(volume != nullptr ? CreateOMVLFile(volume) : CreateArcFile());
}

// A plain file name: nothing that reaches another folder.
bool PlainName(const char* name) {
  if (name == nullptr || name[0] == 0) return false;
  if (std::strpbrk(name, "/\\:") != nullptr) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// A file out of the installation's CAB archives (or the host's), written
// under the target's name.
P2ActionResult FromCab(const P2ActionContext& context, std::string source, std::string target,
                       bool flagged, bool exists);

// The bytes of a file, when it opens and is no larger than `limit`.
bool ReadAll(OMVL::CRWBlock* volume, const std::string& path, uint64_t limit,
             std::vector<uint8_t>* bytes) {
  FilePtr file = FilesOn(volume);
  if (!file || file->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
    return false;
  const uint64_t size = file->GetFileSize();
  bool ok = size <= limit;
  if (ok) {
    bytes->resize(size);
    ok = size == 0 || file->ReadFile(bytes->data(), static_cast<uint32_t>(size)) == 0;
  }
  file->CloseFile();
  return ok;
}

// Larger files than this are never taken for a copy left by a rename.
constexpr uint64_t kLargestRenamedCompared = 64ull << 20;

bool SameBytes(OMVL::CRWBlock* volume, const std::string& one, const std::string& other) {
  std::vector<uint8_t> a, b;
  return ReadAll(volume, one, kLargestRenamedCompared, &a) &&
         ReadAll(volume, other, kLargestRenamedCompared, &b) && a == b;
}

bool ContextUsable(const P2ActionContext& context) { return context.windowsFolder != nullptr; }

// A source whose folder ends in "*" names the newest of the driver
// repository's folders that begin with the last folder's name (the star
// removed) and hold the file; without one the path stays as it is.
std::string RepositoryNewest(const P2ActionContext& context, const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || path[slash - 1] != '*') return path;
  const std::string folder = path.substr(0, slash - 1), name = path.substr(slash + 1);
  const size_t parent = folder.rfind('/');
  if (parent == std::string::npos) return path;
  char found[kP2CabPathBytes] = {};
  if (getVistaRepositoryByPath(context.volume, folder.substr(0, parent).c_str(),
                               folder.substr(parent + 1).c_str(), name.c_str(), found) == 0)
    return path;
  return found;
}

// Where the source of a copy lies.
struct CopySource {
  std::string path;
  OMVL::CRWBlock* volume = nullptr;  // null: the host
};

P2ActionResult SourceOf(const _P2_ACTION& a, const P2ActionContext& context, SourceVar var,
                        CopySource* out) {
  const size_t skip = VarLength(var);
  switch (var) {
    case SourceVar::Windir:
      out->path = RepositoryNewest(context, WindowsPath(context, a.source));
      out->volume = context.volume;
      break;
    case SourceVar::InfPath: {
      if (a.infPath == nullptr || a.infPath[0] == 0)
        return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcInvalid);
      // A partition of the disk model named by the file is not taken: the
      // driver package must be a folder of the host.
      if (StartsWith(a.infPath, "omvl://"))
        return P2Fail(JRV_E_NOT_IMPLEMENTED, sP2_ActErr_SrcPathNotFound);
      const std::string rest = Slashed(a.source + skip + 1);  // the separator skipped
      if (!Confined(rest)) break;
      std::string folder = Slashed(a.infPath);
      if (folder.back() != '/') folder += '/';
      out->path = folder + rest;
      break;
    }
    default:
      out->path = Slashed(a.source);
      break;
  }
  if (out->path.empty() || out->path.size() >= kPathBytes)
    return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcInvalid);
  return {};
}

}  // namespace

const char* p2DeleteFilename(char* path) {
  if (path == nullptr) return "";
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return path;
  *slash = 0;
  return slash + 1;
}

P2ActionResult P2FileCopy(const _P2_ACTION& a, const P2ActionContext& context) {
  if (a.source == nullptr) return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcInvalid);
  const SourceVar var = VarOf(a.source);
  if (var == SourceVar::VmDriver && (context.imagePath == nullptr || context.imagePath[0] == 0))
    return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_VMDriverPathNotSet);
  if (!ContextUsable(context) || !StartsWith(a.target, kWindir) ||
      std::strlen(a.target) < kShortestWindirPath)
    return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_DstInvalid);
  if (std::strlen(a.source) < VarLength(var) + 2)
    return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcInvalid);
  // Files out of driver images are not taken here.
  if (var == SourceVar::VmDriver) return P2Fail(JRV_E_NOT_IMPLEMENTED, nullptr);

  CopySource source;
  if (var == SourceVar::CabPath) {
    // Only the file's name is looked for in the archives.
    source.path = Slashed(a.source + VarLength(var) + 1);
  } else if (P2ActionResult r = SourceOf(a, context, var, &source); r.status != JRV_OK) {
    return r;
  }
  std::string target = WindowsPath(context, a.target);
  if (target.empty()) return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_DstInvalid);
  if (target.back() == '/') {
    std::string name = source.path;
    name = p2DeleteFilename(name.data());
    if (!PlainName(name.c_str())) return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_DstInvalid);
    target += name;
    if (target.size() >= kPathBytes || HostPathHasLink(context, target))
      return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_DstInvalid);
  }

  const bool exists = ZVR_FileExists(target.c_str(), context.volume);
  const bool noOverwrite = (a.flags & COPYFLG_NO_OVERWRITE) != 0;
  const bool replaceOnly = (a.flags & COPYFLG_REPLACEONLY) != 0;
  const bool flagged = noOverwrite || replaceOnly;
  // With both flags one of the two always holds: the copy goes.
  const bool go = !flagged || (noOverwrite && !exists) || (replaceOnly && exists);
  if (!go) return P2Warn(noOverwrite ? sP2_ActErr_FileNotCopiedFlg1 : sP2_ActErr_FileNotCopiedFlg2);

  if (!exists) {
    FilePtr files = FilesOn(context.volume);
    if (files) files->MakeDirForFile(target.c_str());
  }
  if (var == SourceVar::CabPath) return FromCab(context, source.path, target, flagged, exists);
  uint32_t error = 0;
  if (ZVR_CopyFile(source.volume, source.path.c_str(), context.volume, target.c_str(), true, &error,
                   nullptr, nullptr, false)) {
    if (context.log != nullptr) LogPrint(context.log, "found : '%s'\n", source.path.c_str());
    return {};
  }
  if (flagged || !exists)
    return ZVR_FileExists(source.path.c_str(), source.volume)
               ? P2Fail(JRV_E_WRITE_FILE, sP2_ActErr_CantCopySrcFile)
               : P2Fail(JRV_E_DRIVER_NOT_FOUND, sP2_ActErr_SrcFileNotFound);
  return P2Warn(sP2_ActErr_FileNotCopiedButExists);
}

P2ActionResult P2FileRename(const _P2_ACTION& a, const P2ActionContext& context) {
  if (!PlainName(a.source)) return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcFileNameInvalid);
  if (!PlainName(a.target)) return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_DstFileNameInvalid);
  if (!ContextUsable(context) || !StartsWith(a.data, kWindir) ||
      std::strlen(a.data) < kShortestWindirPath)
    return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcInvalid);
  std::string folder = WindowsPath(context, a.data);
  if (folder.empty()) return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcInvalid);
  if (folder.back() != '/') folder += '/';
  const std::string from = folder + a.source, to = folder + a.target;
  if (to.size() >= kPathBytes || HostPathHasLink(context, from) || HostPathHasLink(context, to))
    return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcInvalid);
  const bool fromExists = ZVR_FileExists(from.c_str(), context.volume);
  // Run again after a cut that came after the rename: the work is done.
  if (!fromExists && ZVR_FileExists(to.c_str(), context.volume))
    return P2Warn(sP2_ActErr_SrcFileNotFound);
  if (!fromExists) return P2Fail(JRV_E_FILE_IO, sP2_ActErr_CantRenameSrcFile);
  // A file already under the new name is never replaced, unless it is the
  // copy a run cut short left behind.
  const bool copied = ZVR_FileExists(to.c_str(), context.volume);
  if (copied && !SameBytes(context.volume, from, to))
    return P2Fail(JRV_E_FILE_IO, sP2_ActErr_CantRenameSrcFile);
  // The volume library's rename adds the new name before it takes the old
  // one away, and a cut between the two leaves two names of one record,
  // which neither a second rename nor a delete can mend safely. A copy
  // under the new name (whole, ZVR_CopyFile) and then the old name's
  // delete leave after any cut either the old file or both whole, and a
  // run started again finishes.
  uint32_t error = 0;
  if (!copied && !ZVR_CopyFile(context.volume, from.c_str(), context.volume, to.c_str(), true,
                               &error, nullptr, nullptr, false))
    return P2Fail(JRV_E_FILE_IO, sP2_ActErr_CantRenameSrcFile);
  FilePtr files = FilesOn(context.volume);
  if (!files || files->DeleteFile(from.c_str()) != 0)
    return P2Fail(JRV_E_FILE_IO, sP2_ActErr_CantRenameSrcFile);
  return {};
}

P2ActionResult P2FileDelete(const _P2_ACTION& a, const P2ActionContext& context) {
  if (!ContextUsable(context) || !StartsWith(a.source, kWindir) ||
      std::strlen(a.source) < kShortestWindirPath)
    return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcInvalid);
  const std::string path = WindowsPath(context, a.source);
  if (path.empty()) return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcInvalid);
  if (!ZVR_FileExists(path.c_str(), context.volume)) return P2Warn(sP2_ActErr_SrcFileNotFound);
  FilePtr files = FilesOn(context.volume);
  if (!files) return P2Fail(JRV_E_NO_MEMORY, nullptr);
  if (files->DeleteFile(path.c_str()) != 0)
    return P2Fail(JRV_E_FILE_IO, sP2_ActErr_CantDeleteSrcFile);
  return {};
}

namespace {

P2ActionResult FromCab(const P2ActionContext& context, std::string source, std::string target,
                       bool flagged, bool exists) {
  const std::string fileName = p2DeleteFilename(source.data());
  const std::string targetName = p2DeleteFilename(target.data());
  if (!PlainName(fileName.c_str())) return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcInvalid);
  if (context.cabFolder == nullptr)
    return P2Fail(JRV_E_DRIVER_NOT_FOUND, sP2_ActErr_SrcPathNotFound);
  int cabFound = 0, fileFound = 0;
  uint32_t status = 0;
  char cabPath[kP2CabPathBytes] = {};
  if (P2_ExtractFileFromCab(context.volume, context.cabFolder, context.hostCabFolder,
                            context.version, context.volume, target.c_str(), fileName.c_str(),
                            targetName.c_str(), &cabFound, cabPath, &fileFound, &status) != 0) {
    if (context.log != nullptr) LogPrint(context.log, "found : '%s'\n", cabPath);
    return {};
  }
  if (!flagged && exists) return P2Warn(sP2_ActErr_FileNotExtractedButExists);
  if (fileFound != 0)
    return P2Fail(status != 0 ? status : JRV_E_READ_FILE, sP2_ActErr_CantExtractSrcFile);
  return P2Fail(JRV_E_DRIVER_NOT_FOUND,
                cabFound != 0 ? sP2_ActErr_SrcFileNotFoundInImage : sP2_ActErr_SrcPathNotFound);
}

}  // namespace
