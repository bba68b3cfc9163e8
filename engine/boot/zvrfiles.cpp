// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's general file operations over file objects of a volume (the
// file-system bridge) or of the host.
//
// Crash invariant of a copy: the target's name only ever names a whole
// file, the old one or the new one. The new data goes to "<target>.part"
// in the target's folder, is flushed, and only then takes the target's
// name by a rename within that folder (which the volume drivers make in
// one write). A leftover ".part" is a copy cut short and is dropped by the
// next copy to the same target.
#include "engine/boot/zvrfiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/base/errmap.h"
#include "engine/base/operstatistic.h"
#include "engine/base/partbase.h"
#include "engine/boot/bifind.h"
#include "engine/boot/checkwindows.h"
#include "engine/platform/omvl/partfiles.h"
#include "polder/cnafile.h"

namespace zvrfiles {
namespace {

// The file-system library's own codes: all of these bits set.
constexpr uint32_t kOmvlCodes = 0xA0000100u;

void Release(CNAFile* file) { delete file; }
using FilePtr = std::unique_ptr<CNAFile, decltype(&Release)>;

FilePtr NewFile(OMVL::CRWBlock* volume) {
  return FilePtr(volume ? CreateOMVLFile(volume) : CreateArcFile(), &Release);
}

// A share's user name and password, cut at their fields' ends.
void SetCredentials(CNAFile& file, const _NetCredentials* credentials) {
  if (!credentials || credentials->kind != NETCRED_SHARE) return;
  const auto& share = credentials->share;
  const std::string user(share.userName, strnlen(share.userName, sizeof share.userName));
  const std::string password(share.password, strnlen(share.password, sizeof share.password));
  file.SmbSetCredentials(user.c_str(), password.c_str());
}

// A network location names no local file; there is no client to reach it.
bool IsNetworkPath(const char* path) {
  return (path[0] == '/' && path[1] == '/') || (path[0] == '\\' && path[1] == '\\');
}

bool Refused(const char* path, OMVL::CRWBlock* volume) {
  return !path || (!volume && IsNetworkPath(path));
}

bool Opens(CNAFile& file, const char* path) {
  if (file.OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return false;
  file.CloseFile();
  return true;
}

uint32_t MapCode(uint32_t code, uint32_t otherwise) {
  return (code & kOmvlCodes) == kOmvlCodes ? MapOMVLError(code) : otherwise;
}

// The operation layer's progress while an action sets it.
ZvrCopyProgress* g_operationProgress = nullptr;

// Without the operation layer's: the engine's progress object, the whole
// run or a slice of it with the copy's own percent as the
// sub-operation's.
class OperationProgress final : public ZvrCopyProgress {
 public:
  void Limits(float, float) override {}
  void Percent(float percent, float rangeStart, float rangeEnd) override {
    COperStatistic* stat = g_pOperStat;
    if (!stat) return;
    if (rangeStart <= 0.0f && rangeEnd >= 100.0f) {
      stat->SetOperPercent(percent, nullptr);
      return;
    }
    stat->SetOperPercent(rangeStart + percent * ((rangeEnd - rangeStart) / 100.0f), nullptr);
    stat->SetSubOperPercent(percent);
  }
};

// The temporary file takes the target's name. The host replaces in one
// step; a volume's rename does not replace (and answers success when the
// name is taken), so the old file goes first, and only once the new one is
// known to be there whole. A cut between the two leaves no target and the
// whole new file under its temporary name: the next run copies again.
uint32_t Replace(CNAFile& target, bool onVolume, const std::string& part, const char* path) {
  if (!onVolume) return target.Rename(part.c_str(), path) == 0 ? JRV_OK : JRV_E_WRITE_FILE;
  if (!Opens(target, part.c_str())) return JRV_E_WRITE_FILE;
  if (Opens(target, path) && target.DeleteFile(path) != 0) return JRV_E_WRITE_FILE;
  if (target.Rename(part.c_str(), path) != 0) return JRV_E_WRITE_FILE;
  return Opens(target, path) && !Opens(target, part.c_str()) ? JRV_OK : JRV_E_WRITE_FILE;
}

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// folder + "/" + name within the finder's path buffers; false when longer
// or when the name could step out of the folder.
bool Child(const char* folder, const char* name, std::string& out) {
  if (std::strchr(name, '/') || std::strchr(name, '\\') || IsDotEntry(name)) return false;
  out = std::string(folder) + "/" + name;
  return out.size() < kBiPathBytes;
}

// A path whose tree may be deleted: not empty, not a root, no "." or ".."
// component that would put the tree somewhere else than it names.
bool IsDeletableTree(const std::string& path) {
  size_t at = 0, parts = 0;
  while (at <= path.size()) {
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "." || part == "..") return false;
    if (!part.empty()) ++parts;
    at = end + 1;
  }
  return parts > 0;
}

class TreeDelete {
 public:
  TreeDelete(CNAFile& file, OMVL::CRWBlock* volume, const _NetCredentials* credentials)
      : m_file(file), m_volume(volume), m_credentials(credentials) {}

  bool Folder(const std::string& path) {
    if (!m_volume) {
      // The host: the tree stays on the file system it starts on.
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
      if (m_device == 0) m_device = st.st_dev + 1;
      if (st.st_dev + 1 != m_device) return false;
    }
    void* cursor = nullptr;
    bool ok = true;
    tbi_FindData data{};
    while (ok && BI_EnumFiles(m_volume, &cursor, data, path.c_str(), m_credentials)) {
      if (IsDotEntry(data.name)) continue;
      std::string child;
      ok = Child(path.c_str(), data.name, child) && Entry(child, data.isDirectory != 0);
      data = tbi_FindData{};
    }
    BI_CloseEnumFiles(m_volume, cursor);
    return ok && m_file.DeleteDir(path.c_str()) == 0;
  }

 private:
  bool Entry(const std::string& path, bool isFolder) {
    if (!m_volume) {
      // A link goes as a link, whatever it points at.
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return false;
      isFolder = S_ISDIR(st.st_mode);
    }
    return isFolder ? Folder(path) : m_file.DeleteFile(path.c_str()) == 0;
  }

  CNAFile& m_file;
  OMVL::CRWBlock* m_volume;
  const _NetCredentials* m_credentials;
  dev_t m_device = 0;  // the starting file system's, plus one; 0 before
};

bool IsRelative(const char* path) { return path[0] == '.'; }

// Backslashes to slashes; a leading "\\" of a network name is kept.
void ToSlashes(std::string& text) {
  const size_t from = text.compare(0, 2, "\\\\") == 0 ? 2 : 0;
  std::replace(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), '\\', '/');
}

bool Emit(char* output, const std::string& text) {
  if (text.size() >= kZvrPathBytes) return false;
  std::memcpy(output, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace
}  // namespace zvrfiles

using zvrfiles::FilePtr;

bool ZVR_FileExists(const char* path, OMVL::CRWBlock* volume) {
  if (zvrfiles::Refused(path, volume)) return false;
  FilePtr file = zvrfiles::NewFile(volume);
  return file && zvrfiles::Opens(*file, path);
}

bool ZVR_FileExists(CPartitionBase* partition, const char* path,
                    const _NetCredentials* credentials) {
  if (!path) return false;
  if (partition && partition->IsOmvlRequired(0, 1)) {
    OMVL::CRWBlock* block = partition->GetVolumeRWBlock(kVolumeForReading);
    if (!block) return false;
    bool found = false;
    {
      FilePtr file = zvrfiles::NewFile(block);
      found = file && zvrfiles::Opens(*file, path);
    }
    partition->ReleaseVolumeRWBlock();
    return found;
  }
  if (zvrfiles::Refused(path, nullptr)) return false;
  FilePtr file = zvrfiles::NewFile(nullptr);
  if (!file) return false;
  zvrfiles::SetCredentials(*file, credentials);
  return zvrfiles::Opens(*file, path);
}

bool ZVR_CopyFile(OMVL::CRWBlock* sourceVolume, const char* sourcePath,
                  OMVL::CRWBlock* targetVolume, const char* targetPath, bool overwrite,
                  uint32_t* error, const _NetCredentials* sourceCredentials,
                  const _NetCredentials* targetCredentials, bool progress) {
  auto fail = [error](uint32_t code) {
    if (error) *error = code;
    return false;
  };
  if (!sourcePath || !targetPath) return false;
  if (zvrfiles::Refused(sourcePath, sourceVolume) || zvrfiles::Refused(targetPath, targetVolume))
    return fail(JRV_E_FILE_IO);
  FilePtr source = zvrfiles::NewFile(sourceVolume);
  if (!source) return fail(JRV_E_FILE_IO);
  zvrfiles::SetCredentials(*source, sourceCredentials);
  if (source->OpenCreateFile(sourcePath, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
    return fail(JRV_E_FILE_IO);
  FilePtr target = zvrfiles::NewFile(targetVolume);
  if (!target) {
    source->CloseFile();
    return false;
  }
  zvrfiles::SetCredentials(*target, targetCredentials);
  if (!overwrite && zvrfiles::Opens(*target, targetPath)) {
    source->CloseFile();
    return true;
  }
  std::string part;
  try {
    part = std::string(targetPath) + kZvrPartSuffix;
  } catch (const std::bad_alloc&) {
    source->CloseFile();
    return fail(JRV_E_NO_MEMORY);
  }
  // What a copy cut short left: never the target's data.
  if (zvrfiles::Opens(*target, part.c_str())) target->DeleteFile(part.c_str());
  if (target->MakeDirForFile(targetPath) != 0 ||
      target->OpenCreateFile(part.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) !=
          0) {
    source->CloseFile();
    return fail(JRV_E_FILE_IO);
  }
  uint32_t rc = ZVR_CopyFile(source.get(), target.get(), progress);
  if (rc == JRV_OK) rc = zvrfiles::Replace(*target, targetVolume != nullptr, part, targetPath);
  if (rc != JRV_OK) {
    target->DeleteFile(part.c_str());
    return fail(rc);
  }
  return true;
}

ZvrCopyProgressScope::ZvrCopyProgressScope(ZvrCopyProgress* progress)
    : previous_(zvrfiles::g_operationProgress) {
  zvrfiles::g_operationProgress = progress;
}

ZvrCopyProgressScope::~ZvrCopyProgressScope() { zvrfiles::g_operationProgress = previous_; }

uint32_t ZVR_CopyFile(CNAFile* source, CNAFile* target, bool progress) {
  zvrfiles::OperationProgress fallback;
  ZvrCopyProgress* sink = zvrfiles::g_operationProgress;
  if (!sink) sink = &fallback;
  return ZVR_CopyFile(source, target, progress ? sink : nullptr);
}

uint32_t ZVR_CopyFile(CNAFile* source, CNAFile* target, ZvrCopyProgress* progress) {
  if (!source || !target) return JRV_E_BAD_PARAMETER;
  const uint64_t size = source->GetFileSize();
  uint64_t left = size;
  std::vector<uint8_t> buffer;
  uint32_t rc = JRV_OK;
  try {
    buffer.resize(static_cast<size_t>(std::min<uint64_t>(size, kZvrCopyPiece)));
  } catch (const std::bad_alloc&) {
    rc = JRV_E_NO_MEMORY;
  }
  if (progress && rc == JRV_OK) progress->Limits(0, 100);
  while (rc == JRV_OK && left > 0) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(left, kZvrCopyPiece));
    if (const uint32_t st = source->ReadFile(buffer.data(), piece)) {
      rc = zvrfiles::MapCode(st, JRV_E_READ_FILE);
      break;
    }
    if (const uint32_t st = target->WriteFile(buffer.data(), piece)) {
      rc = zvrfiles::MapCode(st, JRV_E_WRITE_FILE);
      break;
    }
    if (progress) {
      // Whole percents of what came before this piece, as the progress
      // table shows them.
      const uint64_t done = (size - left) * 100 / size;
      progress->Percent(static_cast<float>(done), 0, 100);
    }
    left -= piece;
  }
  // The data must be on the disk before a rename can make it the target.
  if (rc == JRV_OK) {
    const uint32_t st = target->Flush();
    if (st != 0 && st != NAFILE_FAIL) rc = zvrfiles::MapCode(st, JRV_E_WRITE_FILE);
  }
  source->CloseFile();
  if (const uint32_t st = target->CloseFile(); st != 0 && rc == JRV_OK)
    rc = zvrfiles::MapCode(st, JRV_E_WRITE_FILE);
  if (progress) {
    progress->Limits(100, 100);
    progress->Percent(100, 100, 100);
  }
  return rc;
}

bool ZVR_CopyDir(OMVL::CRWBlock* sourceVolume, const char* sourceFolder,
                 OMVL::CRWBlock* targetVolume, const char* targetFolder, bool) {
  if (!sourceFolder || !targetFolder) return false;
  if (zvrfiles::Refused(sourceFolder, sourceVolume) ||
      zvrfiles::Refused(targetFolder, targetVolume))
    return false;
  // A folder that is not there is not copied (its empty listing would
  // read as a whole tree copied).
  tbi_FindData folder{};
  if (!BI_FindFile(sourceVolume, sourceFolder, folder, nullptr) || !folder.isDirectory)
    return false;
  {
    FilePtr target = zvrfiles::NewFile(targetVolume);
    if (!target || target->MakeDir(targetFolder) != 0) return false;
  }
  void* cursor = nullptr;
  bool ok = true;
  tbi_FindData data{};
  while (BI_EnumFiles(sourceVolume, &cursor, data, sourceFolder, nullptr)) {
    if (!zvrfiles::IsDotEntry(data.name)) {
      std::string from, to;
      ok = zvrfiles::Child(sourceFolder, data.name, from) &&
           zvrfiles::Child(targetFolder, data.name, to) &&
           (data.isDirectory
                ? ZVR_CopyDir(sourceVolume, from.c_str(), targetVolume, to.c_str(), false)
                : ZVR_CopyFile(sourceVolume, from.c_str(), targetVolume, to.c_str(), false, nullptr,
                               nullptr, nullptr, false));
      if (!ok) break;
    }
    data = tbi_FindData{};
  }
  BI_CloseEnumFiles(sourceVolume, cursor);
  return ok;
}

bool ZVR_DeleteFile(CPartitionBase* partition, const char* path, bool recursive,
                    const _NetCredentials* credentials) {
  if (!path) return false;
  OMVL::CRWBlock* block = nullptr;
  FilePtr file(nullptr, &zvrfiles::Release);
  if (partition && partition->IsOmvlRequired(0, 1)) {
    block = partition->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    if (block) file = zvrfiles::NewFile(block);
  } else if (!zvrfiles::Refused(path, nullptr)) {
    file = zvrfiles::NewFile(nullptr);
    if (file) zvrfiles::SetCredentials(*file, credentials);
  }
  bool ok = false;
  if (file) {
    if (!recursive) {
      ok = file->DeleteFile(path) == 0;
    } else if (zvrfiles::IsDeletableTree(path)) {
      zvrfiles::TreeDelete tree(*file, block, block ? nullptr : credentials);
      ok = tree.Folder(path);
    }
  }
  file.reset();
  if (block) partition->ReleaseVolumeRWBlock();
  return ok;
}

bool ZVR_DeleteEmptyFolder(CPartitionBase* partition, const char* path,
                           const _NetCredentials* credentials) {
  if (!path || !*path) return false;
  OMVL::CRWBlock* block = nullptr;
  FilePtr file(nullptr, &zvrfiles::Release);
  if (partition && partition->IsOmvlRequired(0, 1)) {
    block = partition->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    if (block) file = zvrfiles::NewFile(block);
  } else if (!zvrfiles::Refused(path, nullptr)) {
    file = zvrfiles::NewFile(nullptr);
    if (file) zvrfiles::SetCredentials(*file, credentials);
  }
  // The folder's own call refuses one that still holds anything.
  const bool ok = file && file->DeleteDir(path) == 0;
  file.reset();
  if (block) partition->ReleaseVolumeRWBlock();
  return ok;
}

int ZVR_ConvertPathToAbsolute(char* output, const char* path, const char* base,
                              int driveLetterMode) {
  if (!output || !path) return 0;
  if (zvrfiles::IsRelative(path)) {
    if (!base) return 0;
    std::string out = "/";
    const size_t baseLength = std::strlen(base);
    if (driveLetterMode == 0)
      out = base;
    else if (baseLength > 2)
      out = base + 2;
    zvrfiles::ToSlashes(out);
    if (!out.empty() && out.back() == '/') out.pop_back();
    const std::string rest = path;
    for (size_t at = 0; at <= rest.size();) {
      size_t end = rest.find_first_of("/\\", at);
      if (end == std::string::npos) end = rest.size();
      const std::string part = rest.substr(at, end - at);
      at = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        const size_t slash = out.rfind('/');
        if (slash != std::string::npos) out.resize(slash);
        continue;
      }
      out += "/" + part;
    }
    return zvrfiles::Emit(output, out) ? 1 : 0;
  }
  if (driveLetterMode != 0 && std::strlen(path) > 1) {
    std::string out = path + 2;
    std::replace(out.begin(), out.end(), '\\', '/');
    return zvrfiles::Emit(output, out) ? 1 : 0;
  }
  return 0;
}
