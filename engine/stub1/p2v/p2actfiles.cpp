// SPDX-License-Identifier: GPL-2.0-or-later
// The file actions of an adaptation: copy a driver file into the Windows
// folder, rename or delete a file there. The invariant first: nothing an
// action file names is written, renamed or deleted outside the Windows
// volume (paths are confined before any file is touched), and a copied
// file replaces the old one whole (ZVR_CopyFile writes beside it and
// renames), so a cut at any write leaves each file old or new.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/logfile.h"
#include "engine/boot/isoextract.h"
#include "engine/boot/zvrfiles.h"
#include "engine/p2action/p2texts.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/p2v/p2actionkinds.h"
#include "engine/stub1/p2v/p2cabfiles.h"
#include "engine/stub1/p2v/p2driverquestion.h"
#include "polder/cnafile.h"
#include "polder/hostlinks.h"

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

// Action files are outside input, and the engine reads as root: a source
// on the host is taken only below the folders the adaptation was given
// (the driver files' folder, the host CAB folder), by its names and
// without a link out of them, never from anywhere else.
bool HostSourceGiven(const P2ActionContext& context, const std::string& path) {
  for (const char* folder : {context.driverFolder, static_cast<const char*>(context.hostCabFolder)})
    if (folder != nullptr && folder[0] == '/' && HostPathIsBelow(folder, path) &&
        !HostPathHasLink(folder, path))
      return true;
  return false;
}

// The Windows folder followed by what comes after %windir% (its separator
// kept); empty when the result could leave the volume or does not fit.
std::string WindowsPath(const P2ActionContext& context, const char* withVariable) {
  const std::string rest = Slashed(withVariable + kWindirLength);
  if (!Confined(rest)) return {};
  std::string path = std::string(context.windowsFolder) + rest;
  if (path.size() >= kPathBytes || P2HostPathHasLink(context, path)) return {};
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

struct CopySource;

// A file out of the installation's CAB archives (or the host's), written
// under the target's name.
P2ActionResult FromCab(const P2ActionContext& context, std::string source, std::string target,
                       bool flagged, bool exists);
// A file out of the driver image, asking for another image while none
// holds it.
P2ActionResult FromImage(const P2ActionContext& context, const std::string& source,
                         const std::string& target, bool flagged, bool exists);
// A plain copy of a driver package's file, asking for its place when it
// is not where the package says.
P2ActionResult FromPackage(const P2ActionContext& context, const CopySource& source,
                           const std::string& target, bool flagged, bool exists);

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
  if (var != SourceVar::Windir && !HostSourceGiven(context, out->path)) {
    if (context.log != nullptr)
      LogPrint(context.log,
               "!!!Error: '%s' is not below the driver or CAB folder of the adaptation: "
               "not copied\n",
               out->path.c_str());
    return P2Fail(JRV_E_ACCESS_DENIED, sP2_ActErr_SrcInvalid);
  }
  return {};
}

P2ActionResult PlainCopy(const P2ActionContext& context, const CopySource& source,
                         const std::string& target, bool flagged, bool exists) {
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

}  // namespace

const char* p2DeleteFilename(char* path) {
  if (path == nullptr) return "";
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return path;
  *slash = 0;
  return slash + 1;
}

namespace {

// The folder a host path of the Windows volume must not leave through a
// link: the volume's mount folder, or the Windows folder's parent.
std::string HostBase(const P2ActionContext& context) {
  if (context.hostRoot != nullptr && context.hostRoot[0] != 0) return context.hostRoot;
  std::string folder = context.windowsFolder != nullptr ? context.windowsFolder : "";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : folder.substr(0, slash);
}

}  // namespace

bool P2HostPathHasLink(const P2ActionContext& context, const std::string& path) {
  return context.volume == nullptr && HostPathHasLink(HostBase(context), path);
}

std::string P2DriverFolderOf(const char* actionFile) {
  const std::string path = actionFile != nullptr ? actionFile : "";
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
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

  CopySource source;
  if (var == SourceVar::CabPath || var == SourceVar::VmDriver) {
    // Looked up inside the archives or the image: the text after the
    // separator.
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
    if (target.size() >= kPathBytes || P2HostPathHasLink(context, target))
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
  if (var == SourceVar::VmDriver) return FromImage(context, source.path, target, flagged, exists);
  if (var == SourceVar::InfPath) return FromPackage(context, source, target, flagged, exists);
  return PlainCopy(context, source, target, flagged, exists);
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
  if (to.size() >= kPathBytes || P2HostPathHasLink(context, from) || P2HostPathHasLink(context, to))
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

// The user's text of a question, at most this long.
constexpr size_t kQuestionBytes = 512;
constexpr uint32_t kMsgVmDriverMissing = 41;  // the driver image lacks the driver
constexpr uint32_t kMsgFileNotFound = 42;     // File "%s" has not been found ...
// Where a virtual machine vendor's tools disc keeps its drivers.
constexpr char kToolsDrivers[] = "/Program Files/VMware/VMware Tools/Drivers/";

P2ActionResult FromPackage(const P2ActionContext& context, const CopySource& source,
                           const std::string& target, bool flagged, bool exists) {
  CopySource current = source;
  while (true) {
    const P2ActionResult r = PlainCopy(context, current, target, flagged, exists);
    if (r.status != JRV_E_DRIVER_NOT_FOUND || g_bIgnoreAskFile) return r;
    char path[kPathBytes] = {};
    std::memcpy(path, current.path.c_str(), std::min(current.path.size(), kPathBytes - 1));
    const std::string text =
        P2FormatMessage(kMsgFileNotFound, kQuestionBytes, current.path.c_str());
    // Without a manager only a path of the host can be chosen.
    const int answer = P2_GetDriverCritAns(text.c_str(), path, sizeof path, nullptr, nullptr);
    if (answer == 2) g_bIgnoreAskFile = true;
    if (answer != 1) return r;
    current = CopySource{path, nullptr};
  }
}

// The volume that holds the driver image: the image partition's, lent for
// reading and mounted, or the host's when no partition is named. A place
// that names no live partition, or one whose volume cannot be lent, is
// not read at all: the path was meant for that partition.
class ImageVolume {
 public:
  explicit ImageVolume(CPartition* const* place) {
    if (place == nullptr || *place == nullptr) return;
    m_part = P2_LivePartition(place);
    if (m_part != nullptr) m_block = m_part->GetVolumeRWBlock(kVolumeReadOnly);
    if (m_block != nullptr) OMVLOpenVolume(m_block, &m_mount, 0, 0);
    m_usable = m_block != nullptr;
  }
  ImageVolume(const ImageVolume&) = delete;
  ImageVolume& operator=(const ImageVolume&) = delete;
  ~ImageVolume() {
    if (m_mount != nullptr) OMVLCloseVolume(m_mount);
    if (m_block != nullptr) m_part->ReleaseVolumeRWBlock();
  }
  bool usable() const { return m_usable; }
  OMVL::CRWBlock* block() const { return m_block; }

 private:
  static constexpr uint32_t kVolumeReadOnly = VOLACC_READ_ONLY;
  bool m_usable = true;
  CPartition* m_part = nullptr;
  OMVL::CRWBlock* m_block = nullptr;
  OMVL::COMVL* m_mount = nullptr;
};

// A host file only this process can open, removed when it goes.
class HostScratch {
 public:
  HostScratch() {
    const char* folder = std::getenv("TMPDIR");
    m_path = std::string(folder != nullptr && folder[0] == '/' ? folder : "/tmp") +
             "/vantryx-driver-XXXXXX";
    const int fd = ::mkstemp(m_path.data());
    if (fd < 0)
      m_path.clear();
    else
      ::close(fd);
  }
  HostScratch(const HostScratch&) = delete;
  HostScratch& operator=(const HostScratch&) = delete;
  ~HostScratch() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// What the look-up of a driver in the image found.
struct ImageLookup {
  bool done = false;       // the target holds the file
  bool found = false;      // the path is inside the image
  bool imageFile = false;  // the image file exists
  uint32_t status = 0;     // the failed extraction's or copy's status
  std::string inImage;     // the path taken
};

// The driver image's path, when the buffer holds a whole one.
bool ImagePathUsable(const char* imagePath) {
  return imagePath != nullptr && imagePath[0] != 0 && strnlen(imagePath, kPathBytes) < kPathBytes;
}

// One path of an ISO image: extracted to a private host file first, so
// that the Windows volume only ever gets a whole copy (ZVR_CopyFile).
bool FromIso(const ImageVolume& image, const char* imagePath, const std::string& inImage,
             const P2ActionContext& context, const std::string& target, ImageLookup* out) {
  HostScratch scratch;
  if (scratch.path().empty()) return false;
  int found = 0;
  const JRV_STATUS rc = ExtractFileFromIso(image.block(), imagePath, nullptr,
                                           scratch.path().c_str(), inImage.c_str(), &found, 0);
  if (found == 0) return false;
  out->found = true;
  if (rc != JRV_OK) {
    out->status = rc;
    return false;
  }
  uint32_t error = 0;
  if (!ZVR_CopyFile(nullptr, scratch.path().c_str(), context.volume, target.c_str(), true, &error,
                    nullptr, nullptr, false)) {
    out->status = error;
    return false;
  }
  out->inImage = inImage;
  return true;
}

// An image that is no ISO: the file RW block mounts the file system the
// image file holds (a floppy or disk image of FAT, NTFS ...), and the
// driver is looked up in it.
void FromImageFile(const ImageVolume& image, const char* imagePath, const std::string& folder,
                   const std::string& name, bool hasFolder, const P2ActionContext& context,
                   const std::string& target, ImageLookup* out) {
  CFileRWBlock file;
  CFileRWBlock::OpenOptions open;
  open.openExisting = true;
  open.readOnly = true;
  if (file.Create(imagePath, static_cast<void*>(image.block()), nullptr, open) != 0) return;
  std::vector<std::string> paths = {hasFolder ? "/" + folder + "/" + name : "/" + name};
  if (hasFolder && strncasecmp(folder.c_str(), "i386", 4) == 0) paths.push_back("/" + name);
  for (const std::string& path : paths) {
    if (!ZVR_FileExists(path.c_str(), &file)) continue;
    out->found = true;
    uint32_t error = 0;
    if (ZVR_CopyFile(&file, path.c_str(), context.volume, target.c_str(), true, &error, nullptr,
                     nullptr, false)) {
      out->done = true;
      out->inImage = path;
    } else {
      out->status = error;
    }
    return;
  }
}

ImageLookup LookInImage(const P2ActionContext& context, const std::string& folder,
                        const std::string& name, bool hasFolder, const std::string& target) {
  ImageLookup got;
  ImageVolume image(context.imagePartition);
  const char* imagePath = context.imagePath;
  if (!image.usable() || !ImagePathUsable(imagePath)) return got;
  // A source without a folder is looked for at the image's root.
  const std::string places[] = {hasFolder ? "/" + folder + "/" + name : "/" + name,
                                std::string(kToolsDrivers) + "scsi/" + name,
                                std::string(kToolsDrivers) + name};
  for (const std::string& inImage : places) {
    if (FromIso(image, imagePath, inImage, context, target, &got)) {
      got.done = true;
      return got;
    }
  }
  got.imageFile = ZVR_FileExists(imagePath, image.block());
  if (!got.found && got.imageFile)
    FromImageFile(image, imagePath, folder, name, hasFolder, context, target, &got);
  return got;
}

P2ActionResult FromImage(const P2ActionContext& context, const std::string& source,
                         const std::string& target, bool flagged, bool exists) {
  const size_t slash = source.rfind('/');
  const bool hasFolder = slash != std::string::npos;
  const std::string name = hasFolder ? source.substr(slash + 1) : source;
  const std::string folder = hasFolder ? source.substr(0, slash) : std::string();
  if (!PlainName(name.c_str())) return P2Fail(JRV_E_BAD_PARAMETER, sP2_ActErr_SrcInvalid);
  while (true) {
    const ImageLookup got = LookInImage(context, folder, name, hasFolder, target);
    if (got.done) {
      if (context.log != nullptr)
        LogPrint(context.log, "found : '%s' in '%s'\n", got.inImage.c_str(), context.imagePath);
      return {};
    }
    if (!flagged && exists) return P2Warn(sP2_ActErr_FileNotExtractedButExists);
    P2ActionResult failed;
    if (!got.imageFile)
      failed =
          P2Fail(got.status != 0 ? got.status : JRV_E_DRIVER_NOT_FOUND, sP2_ActErr_SrcPathNotFound);
    else if (got.found)
      failed =
          P2Fail(got.status != 0 ? got.status : JRV_E_READ_FILE, sP2_ActErr_CantExtractSrcFile);
    else
      failed = P2Fail(got.status != 0 ? got.status : JRV_E_DRIVER_NOT_FOUND,
                      sP2_ActErr_SrcFileNotFoundInImage);
    if (g_bIgnoreAskVmIso) return failed;
    const std::string text = P2FormatMessage(kMsgVmDriverMissing, kQuestionBytes);
    const int answer = P2_GetDriverCritAns(text.c_str(), context.imagePath, kPathBytes,
                                           context.manager, context.imagePartition);
    if (answer == 2) g_bIgnoreAskVmIso = true;
    if (answer != 1) return P2Fail(JRV_E_DRIVER_NOT_FOUND, failed.message);
  }
}

}  // namespace
