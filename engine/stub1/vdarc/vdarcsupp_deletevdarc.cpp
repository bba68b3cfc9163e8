// SPDX-License-Identifier: GPL-2.0-or-later
// Removal of an archive's files (vdarcsupp_deletevdarc.h).
#include "engine/stub1/vdarc/vdarcsupp_deletevdarc.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/logfile.h"
#include "engine/boot/bifind.h"
#include "engine/boot/zvrfiles.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarcfiles.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace VD_ArcSupp {

namespace deletearc {

constexpr char kIndexExtension[] = ".qfi";

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// The folder of a file path, without the separator before the file name.
std::string FolderOf(const std::string& path) {
  const size_t at = LastSeparator(path);
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string LastComponent(const std::string& path) {
  const size_t at = LastSeparator(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

// An archive folder is named as its index file is, without ".qfi": a
// folder of any other name holds more than the archive (an index made
// beside existing containers, a folder given by hand) and is never
// removed whole.
bool IsOwnFolder(const std::string& folder, const std::string& indexPath) {
  const std::string file = LastComponent(indexPath);
  const size_t extension = sizeof kIndexExtension - 1;
  if (file.size() <= extension ||
      strcasecmp(file.c_str() + file.size() - extension, kIndexExtension) != 0)
    return false;
  const std::string name = file.substr(0, file.size() - extension);
  return LastComponent(folder) == name;
}

// What the engine itself puts into an archive folder: the index, the
// containers ("hdd-0.vhd", "hdd-1-000002.vmdk" and the extents a container
// format keeps beside them), the folders of increments, of a merge in work
// and of a boot test. Anything else was put there by someone else.
bool IsContainerName(const std::string& name) {
  if (name.size() < 5 || strncasecmp(name.c_str(), "hdd-", 4) != 0 ||
      !std::isdigit(static_cast<unsigned char>(name[4])))
    return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const char* extension = name.c_str() + dot;
  for (const char* known : {".vmdk", ".vhd", ".vhdx", ".qvhd"})
    if (strcasecmp(extension, known) == 0) return true;
  return false;
}

bool IsOwnEntry(const tbi_FindData& entry, const std::string& indexName) {
  const std::string name = entry.name;
  if (entry.isDirectory)
    return VD_ArcSupp_IsIncrementFolderName(name.c_str()) || name == "$arc_tmp_dir" ||
           name == "BootTest";
  return strcasecmp(name.c_str(), indexName.c_str()) == 0 || IsContainerName(name);
}

struct FolderEntries {
  bool listed = false;
  std::vector<tbi_FindData> own;
  bool foreign = false;
};

// The folder's entries, sorted into the archive's own and the rest.
FolderEntries ListFolder(CPartition* part, const std::string& folder, const std::string& indexName,
                         const _NetCredentials* credentials) {
  FolderEntries entries;
  OMVL::CRWBlock* volume = nullptr;
  if (part && part->IsOmvlRequired(0, 1)) {
    volume = part->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    if (!volume) return entries;
  }
  void* cursor = nullptr;
  tbi_FindData entry{};
  while (BI_EnumFiles(volume, &cursor, entry, folder.c_str(), credentials)) {
    entries.listed = true;
    const std::string name = entry.name;
    if (name != "." && name != "..") {
      if (IsOwnEntry(entry, indexName))
        entries.own.push_back(entry);
      else
        entries.foreign = true;
    }
    entry = tbi_FindData{};
  }
  BI_CloseEnumFiles(volume, cursor);
  if (volume) part->ReleaseVolumeRWBlock();
  return entries;
}

// A folder that holds files of others keeps them and itself: only the
// archive's own entries go. True when every one of them went.
bool DeleteOwnEntries(CPartition* part, const std::string& folder, const FolderEntries& entries,
                      const _NetCredentials* credentials, CLogFile* log) {
  bool all = true;
  for (const tbi_FindData& entry : entries.own) {
    const std::string path = folder + "/" + entry.name;
    const bool deleted = ZVR_DeleteFile(part, path.c_str(), entry.isDirectory != 0, credentials);
    if (!deleted) LogPrint(log, "!!!Error: Delete archive file '%s' ... Failed\n", path.c_str());
    all = all && deleted;
  }
  LogPrint(log, "Keep archive folder '%s': it holds other files\n", folder.c_str());
  return all;
}

struct ArcFiles {
  std::string index;
  std::string folder;
};

bool FromIndexPath(const char* indexPath, ArcFiles* files) {
  files->index = indexPath;
  files->folder = FolderOf(files->index);
  return !files->folder.empty();
}

bool FromFolderAndName(const char* folder, const char* name, ArcFiles* files) {
  char index[kVDArcPathBytes] = {};
  char own[kVDArcPathBytes] = {};
  if (std::strlen(folder) >= kVDArcPathBytes) return false;
  std::strcpy(index, folder);
  std::strcpy(own, folder);
  if (VD_ArcSupp_FormatPath(index, name, false, kVDArcIndexFile, 0, 0) != JRV_OK ||
      VD_ArcSupp_FormatPath(own, name, true, kVDArcIndexFile, 0, 0) != JRV_OK)
    return false;
  files->index = index;
  files->folder = own;
  return true;
}

void DeleteIndex(CPartition* part, const std::string& index, const _NetCredentials* credentials,
                 CLogFile* log) {
  if (!ZVR_FileExists(part, index.c_str(), credentials)) return;
  // The folder goes next in any case: a failure here does not decide.
  if (ZVR_DeleteFile(part, index.c_str(), false, credentials))
    LogPrint(log, "Delete archive index file '%s' ... Ok\n", index.c_str());
  else
    LogPrint(log, "!!!Error: Delete archive index file '%s' ... Failed\n", index.c_str());
}

// The names of the folder's files that belong to one of the archive's
// own containers; the listing is read whole before anything goes.
std::vector<std::string> OwnContainerFiles(const VD_Arc::VDArc* arc, CPartition* part,
                                           const std::string& folder,
                                           const _NetCredentials* credentials) {
  std::vector<std::string> names;
  std::vector<std::string> containers;
  for (uint32_t i = 0;; ++i) {
    JRV_STATUS rc = JRV_OK;
    const VD_Arc::_VDArcDisk* disk =
        VD_Arc::VD_Arc_GetVDArcDisk(arc, i, &rc, VD_Arc::VDRecords::Present);
    if (!disk) break;
    // A stored name that is not a container's never names a file to go.
    if (VD_Arc::VD_Arc_IsContainerFileName(disk->fileName, sizeof disk->fileName))
      containers.emplace_back(disk->fileName);
  }
  if (containers.empty()) return names;
  const bool throughLibrary = part && part->IsOmvlRequired(0, 1);
  void* volume = throughLibrary ? part->GetVolumeRWBlock(VOLACC_READ_ONLY) : nullptr;
  if (throughLibrary && !volume) return names;
  void* cursor = nullptr;
  tbi_FindData entry{};
  const char* dir = folder.empty() ? nullptr : folder.c_str();
  while (BI_EnumFiles(volume, &cursor, entry, dir, credentials)) {
    if (!entry.isDirectory) {
      for (const std::string& c : containers)
        if (VD_Arc::VD_Arc_IsContainerCompanion(entry.name, c.c_str())) {
          names.emplace_back(entry.name);
          break;
        }
    }
    entry = tbi_FindData{};
  }
  BI_CloseEnumFiles(volume, cursor);
  if (throughLibrary) part->ReleaseVolumeRWBlock();
  return names;
}

}  // namespace deletearc

bool VD_ArcSupp_DeleteVDArc(CPartition* part, const char* indexPath, const char* folder,
                            const char* name, const _NetCredentials* credentials, CLogFile* log) {
  deletearc::ArcFiles files;
  if (indexPath && indexPath[0]) {
    if (!deletearc::FromIndexPath(indexPath, &files)) return false;
  } else if (folder && name) {
    if (!deletearc::FromFolderAndName(folder, name, &files)) return false;
  } else {
    return false;
  }
  deletearc::DeleteIndex(part, files.index, credentials, log);
  if (!deletearc::IsOwnFolder(files.folder, files.index)) {
    LogPrint(log, "!!!Error: Delete archive folder '%s' ... Failed\n", files.folder.c_str());
    return false;
  }
  // A folder named as the archive may still hold what a user put there (an
  // index made afterwards over containers in a folder of theirs, a file
  // dropped in by hand): those stay, and so does the folder.
  const deletearc::FolderEntries entries =
      deletearc::ListFolder(part, files.folder, deletearc::LastComponent(files.index), credentials);
  if (entries.foreign)
    return deletearc::DeleteOwnEntries(part, files.folder, entries, credentials, log);
  // The tree removal keeps to the folder's own file system and removes
  // links as links.
  const bool deleted = ZVR_DeleteFile(part, files.folder.c_str(), true, credentials);
  if (deleted)
    LogPrint(log, "Delete archive folder '%s' ... Ok\n", files.folder.c_str());
  else
    LogPrint(log, "!!!Error: Delete archive folder '%s' ... Failed\n", files.folder.c_str());
  return deleted;
}

bool VD_ArcSupp_DeleteVDArcFiles(const VD_Arc::VDArc* arc, CPartition* part, const char* indexPath,
                                 const _NetCredentials* credentials, CLogFile* log) {
  if (!arc || !indexPath || !indexPath[0]) return false;
  deletearc::ArcFiles files;
  if (!deletearc::FromIndexPath(indexPath, &files)) return false;
  // The containers are listed before the index goes, while the folder is
  // still known to be the archive's.
  const std::vector<std::string> own =
      deletearc::OwnContainerFiles(arc, part, files.folder, credentials);
  deletearc::DeleteIndex(part, files.index, credentials, log);
  bool all = !ZVR_FileExists(part, files.index.c_str(), credentials);
  for (const std::string& name : own) {
    const std::string path = files.folder + "/" + name;
    if (ZVR_DeleteFile(part, path.c_str(), false, credentials)) {
      LogPrint(log, "Delete archive file '%s' ... Ok\n", path.c_str());
    } else {
      LogPrint(log, "!!!Error: Delete archive file '%s' ... Failed\n", path.c_str());
      all = false;
    }
  }
  if (!all) return false;
  // Anything else in the folder is not the archive's: the folder then stays.
  if (ZVR_DeleteEmptyFolder(part, files.folder.c_str(), credentials))
    LogPrint(log, "Delete archive folder '%s' ... Ok\n", files.folder.c_str());
  else
    LogPrint(log, "Keep archive folder '%s': it holds other files\n", files.folder.c_str());
  return true;
}

}  // namespace VD_ArcSupp
