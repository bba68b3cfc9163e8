// SPDX-License-Identifier: GPL-2.0-or-later
// An archive replaced by a new backup of the same name
// (vdarcsupp_backupreplace.h).
#include "engine/stub1/vdarcsupp/vdarcsupp_backupreplace.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/boot/bifind.h"
#include "engine/boot/zvrfiles.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarc/vdarcsupp_deletevdarc.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivefiles.h"
#include "polder/cnafile.h"

namespace VD_ArcSupp {

namespace {}  // namespace

// The third argument of the join chooses between the archive's folder (false) and its index
// (true). For folder "/b" and name "N", own_ is "/b/N", building_ is "/b/$arc_new_N",
// buildingArchive_ is "/b/$arc_new_N/N" and buildingIndex_ is "/b/$arc_new_N/N/N.qfi"; the aside
// paths have the same shape.
VDArcReplace::VDArcReplace(CStubMan* man, CPartition* part, const _NetCredentials* credentials,
                           const char* folder, const char* name)
    : man_(man), part_(part), credentials_(credentials), name_(name ? name : "") {
  const std::string base = folder ? folder : "";
  own_ = VD_ArcSupp_JoinArchivePath(base, name_, false);
  ownIndex_ = VD_ArcSupp_JoinArchivePath(base, name_, true);
  building_ = VD_ArcSupp_JoinArchivePath(base, kVDArcBuildingPrefix + name_, false);
  aside_ = VD_ArcSupp_JoinArchivePath(base, kVDArcAsidePrefix + name_, false);
  // The inner paths are joined onto these two, so an empty one ends the work here with valid_
  // still false.
  if (building_.empty() || aside_.empty()) return;
  buildingArchive_ = VD_ArcSupp_JoinArchivePath(building_, name_, false);
  buildingIndex_ = VD_ArcSupp_JoinArchivePath(building_, name_, true);
  asideArchive_ = VD_ArcSupp_JoinArchivePath(aside_, name_, false);
  asideIndex_ = VD_ArcSupp_JoinArchivePath(aside_, name_, true);
  valid_ = !own_.empty() && !ownIndex_.empty() && !buildingArchive_.empty() &&
           !buildingIndex_.empty() && !asideArchive_.empty() && !asideIndex_.empty();
}

// An archive counts as present when its index can be read, not merely when a file lies there. The
// record is freed here, so the guid is copied out first; on failure *guid keeps what the caller
// put in it.
bool VDArcReplace::ReadableAt(const std::string& index, VD_Arc::_VDGuid* guid) const {
  if (index.empty()) return false;
  VD_Arc::VDArc* arc = nullptr;
  const JRV_STATUS rc = VD_Arc::VD_Arc_ReadUpdateVDArc(man_, &arc, part_, index.c_str(),
                                                       credentials_, false, nullptr);
  if (rc == JRV_OK && arc && guid) *guid = arc->ownId.guid;
  std::free(arc);
  return rc == JRV_OK;
}

bool VDArcReplace::OwnArchiveExists() const { return ReadableAt(ownIndex_, nullptr); }

bool VDArcReplace::OldArchiveExists() const {
  return OwnArchiveExists() || ReadableAt(asideIndex_, nullptr);
}

JRV_STATUS VDArcReplace::SyncFile(const char* path) const {
  std::unique_ptr<CNAFile> file = VD_ArcSupp_ArchiveFiles(part_);
  if (!file || !path) return JRV_E_FILE_IO;
  // The open takes an existing file alone, so a wrong path is reported instead of leaving a new
  // empty file behind.
  if (file->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return JRV_E_FILE_IO;
  const uint32_t flushed = file->Flush();
  file->CloseFile();
  return flushed == 0 ? JRV_OK : JRV_E_FILE_IO;
}

// A link is not taken for a folder, so Recover does not follow one that stands at an aside or
// building name. A path whose attributes cannot be read counts as no folder.
bool VDArcReplace::IsFolder(const std::string& path) const {
  std::unique_ptr<CNAFile> file = VD_ArcSupp_ArchiveFiles(part_);
  if (!file) return false;
  const uint32_t attributes = file->GetFileAttributes(path.c_str());
  return attributes != NAFILE_FAIL && (attributes & NAFILE_ATTR_DIRECTORY) != 0 &&
         (attributes & NAFILE_ATTR_LINK) == 0;
}

// A folder moves whole, within one file system; never onto a name that
// exists (a folder already there is not this archive's to replace).
bool VDArcReplace::Move(const std::string& from, const std::string& to) const {
  std::unique_ptr<CNAFile> file = VD_ArcSupp_ArchiveFiles(part_);
  // The target is tested first because a rename may itself replace what has that name, as POSIX
  // does with a file or an empty folder.
  if (!file || file->GetFileAttributes(to.c_str()) != NAFILE_FAIL) return false;
  return file->Rename(from.c_str(), to.c_str()) == 0;
}

// The aside place is settled before the building place. An aside folder falls into one of three
// cases: the own index is readable and the aside archive is deleted; only the aside index is
// readable and the folder moves back; neither is readable and the folder is left as it lies.
JRV_STATUS VDArcReplace::Recover(CLogFile* log) {
  if (!valid_) return JRV_E_BAD_PARAMETER;
  if (IsFolder(asideArchive_)) {
    if (OwnArchiveExists()) {
      // The new archive took its place before the cut: the old one's
      // files were on their way out.
      DeleteAside(log);
    } else if (ReadableAt(asideIndex_, nullptr)) {
      // The move is refused when anything already has the name own_, even a folder whose index
      // cannot be read. The return below then comes before the building place is touched, so a
      // later call meets the same state.
      if (!Move(asideArchive_, own_)) {
        LogPrint(log, "!!!Error: Move archive folder '%s' back to '%s' ... Failed\n",
                 asideArchive_.c_str(), own_.c_str());
        return JRV_E_FILE_IO;
      }
      LogPrint(log, "Move archive folder '%s' back to '%s' ... Ok\n", asideArchive_.c_str(),
               own_.c_str());
      // The move took the inner folder away; its parent, which carries the prefix, is left empty.
      ZVR_DeleteEmptyFolder(part_, aside_.c_str(), credentials_);
    }
  }
  // An aside folder a cut left empty.
  if (IsFolder(aside_)) ZVR_DeleteEmptyFolder(part_, aside_.c_str(), credentials_);
  // A new archive a cut left half built: nothing names it.
  if (IsFolder(building_)) {
    logprintf("A backup cut before it ended left its folder '%s': it is removed\n",
              building_.c_str());
    LogPrint(log, "A backup cut before it ended left its folder '%s': it is removed\n",
             building_.c_str());
    DropBuilding(log);
  }
  return JRV_OK;
}

JRV_STATUS VDArcReplace::PutInPlace(CLogFile* log) {
  if (!valid_) return JRV_E_BAD_PARAMETER;
  // The list of open archives must not keep the old record once its files
  // are gone.
  VD_Arc::_VDGuid old{};
  // The guid must be read now, while the index still lies at the own place. An own folder without
  // a readable index gives hadOld false; it is not moved aside, and the move of the new archive is
  // then refused because the name is taken.
  const bool hadOld = ReadableAt(ownIndex_, &old);
  std::unique_ptr<CNAFile> file = VD_ArcSupp_ArchiveFiles(part_);
  if (!file) return JRV_E_NO_MEMORY;
  if (hadOld) {
    // The result needs no test: without this parent folder the move below fails and takes the
    // error path.
    file->MakeDir(aside_.c_str());
    if (!Move(own_, asideArchive_)) {
      LogPrint(log, "!!!Error: Move archive folder '%s' aside to '%s' ... Failed\n", own_.c_str(),
               asideArchive_.c_str());
      ZVR_DeleteEmptyFolder(part_, aside_.c_str(), credentials_);
      return JRV_E_FILE_IO;
    }
    // The guid drops the old record from the list once its folder has left the own place, and not
    // before, so a failed move aside leaves the list as it was.
    VD_Arc::VD_Arc_VDArcList_DeleteItem(&old);
  }
  if (!Move(buildingArchive_, own_)) {
    LogPrint(log, "!!!Error: Move archive folder '%s' to '%s' ... Failed\n",
             buildingArchive_.c_str(), own_.c_str());
    // The own name is free again at this point, so the old folder can go back to it. The error is
    // returned whether or not that succeeds.
    if (hadOld && Move(asideArchive_, own_))
      ZVR_DeleteEmptyFolder(part_, aside_.c_str(), credentials_);
    return JRV_E_FILE_IO;
  }
  LogPrint(log, "Move archive folder '%s' to '%s' ... Ok\n", buildingArchive_.c_str(),
           own_.c_str());
  ZVR_DeleteEmptyFolder(part_, building_.c_str(), credentials_);
  // Deletion comes last, when the new archive already has its place; until then the old one could
  // still be put back.
  if (hadOld) DeleteAside(log);
  return JRV_OK;
}

// Only the old archive's own files go (its index, containers, increments'
// folders); a folder that then still holds the user's files is not
// removed: those files move back beside the new archive.
void VDArcReplace::DeleteAside(CLogFile* log) {
  // The aside folder is passed as the folder that holds archives, so the ordinary deletion finds
  // the old archive under its usual name inside it.
  VD_ArcSupp_DeleteVDArc(part_, nullptr, aside_.c_str(), name_.c_str(), credentials_, log);
  // A folder that still exists after the deletion may hold other files. They must leave before the
  // two removals below, which go from the inner folder to the outer and need each to be empty.
  if (IsFolder(asideArchive_)) MoveBackForeign(log);
  ZVR_DeleteEmptyFolder(part_, asideArchive_.c_str(), credentials_);
  ZVR_DeleteEmptyFolder(part_, aside_.c_str(), credentials_);
}

void VDArcReplace::MoveBackForeign(CLogFile* log) {
  std::vector<std::string> names;
  OMVL::CRWBlock* volume = nullptr;
  if (part_ && part_->IsOmvlRequired(0, 1)) {
    volume = part_->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    // Without the volume nothing is moved, and the files stay in the aside folder.
    if (!volume) return;
  }
  void* cursor = nullptr;
  tbi_FindData entry{};
  while (BI_EnumFiles(volume, &cursor, entry, asideArchive_.c_str(), credentials_)) {
    const std::string name = entry.name;
    // The two directory entries for the folder itself and its parent are not content. Other
    // subfolders are kept in the list and move whole, like files.
    if (name != "." && name != "..") names.push_back(name);
    entry = tbi_FindData{};
  }
  BI_CloseEnumFiles(volume, cursor);
  if (volume) part_->ReleaseVolumeRWBlock();
  // The moves start after the listing is closed and the volume released. A name the new archive
  // already uses is refused by Move, so that file stays aside and is logged.
  for (const std::string& name : names) {
    const std::string from = asideArchive_ + "/" + name;
    const std::string to = own_ + "/" + name;
    if (Move(from, to))
      LogPrint(log, "Keep file '%s' in '%s'\n", name.c_str(), own_.c_str());
    else
      LogPrint(log, "!!!Error: Move file '%s' to '%s' ... Failed\n", from.c_str(), to.c_str());
  }
}

// Recover and a failed backup both end here. Without valid paths there is no building place to
// clear, hence the test.
void VDArcReplace::DropBuilding(CLogFile* log) {
  if (!valid_) return;
  VD_ArcSupp_DeleteVDArc(part_, nullptr, building_.c_str(), name_.c_str(), credentials_, log);
  ZVR_DeleteEmptyFolder(part_, building_.c_str(), credentials_);
}

}  // namespace VD_ArcSupp
