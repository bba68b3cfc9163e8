// SPDX-License-Identifier: GPL-2.0-or-later
// A backup made where an archive of the same name already lies replaces
// that archive only once the new one is whole.
//
// At every cut a whole archive lies at the archive's own place
// (folder/name/name.qfi), or, only while its successor stands whole in its
// building place, at the aside place; the next backup of that name puts an
// aside archive back before it does anything else.
//
// Hence the order: the new archive is built in its building place
// (folder/"$arc_new_"name/name, on the same file system, the index written
// last); the old archive's folder moves to the aside place
// (folder/"$arc_old_"name/name); the new folder moves into the own place;
// the old archive's own files are deleted from the aside place, and what
// else the user kept in its folder moves back beside the new archive. A
// failure before the new folder is in place leaves the old archive where
// it was. Folders move whole and the index records container names
// relative to the index, so neither archive is rewritten by a move.
#pragma once
#include <string>

#include "mirel/errorcodes.h"

class CLogFile;
class CPartition;
class CStubMan;
struct _NetCredentials;
namespace VD_Arc {
struct _VDGuid;
}

namespace VD_ArcSupp {

// Prefixes of the building and aside folders beside the archive's own.
inline constexpr char kVDArcBuildingPrefix[] = "$arc_new_";
inline constexpr char kVDArcAsidePrefix[] = "$arc_old_";

class VDArcReplace {
 public:
  // part: the partition that holds folder (null: a host or network path,
  // whose credentials then apply); folder: where archives lie; name: the
  // archive's. Both are kept as copies.
  VDArcReplace(CStubMan* man, CPartition* part, const _NetCredentials* credentials,
               const char* folder, const char* name);

  // False when a path does not fit an archive path buffer.
  bool Valid() const { return valid_; }

  // Puts back an archive a cut left at the aside place while the own place
  // holds none, or deletes it when a whole archive stands in the own place;
  // then removes what a cut left in the building place. The code of a
  // move back that fails, else 0.
  JRV_STATUS Recover(CLogFile* log);

  // A readable archive at the own place, or (while none is there) at the
  // aside place.
  bool OldArchiveExists() const;
  bool OwnArchiveExists() const;

  // Where the new archive is built: the folder that holds its folder (the
  // place's "folder") and its index path.
  const std::string& BuildingFolder() const { return building_; }
  const std::string& BuildingIndex() const { return buildingIndex_; }
  const std::string& OwnIndex() const { return ownIndex_; }
  const std::string& AsideIndex() const { return asideIndex_; }

  // The file's bytes reach the disk (a container of the new archive, before
  // it takes the own place).
  JRV_STATUS SyncFile(const char* path) const;

  // The new archive is whole in its building place: it takes the own place
  // and the old one goes. A failure of either move leaves the old archive
  // in its place (JRV_E_FILE_IO); the old one's deletion does not change
  // the result.
  JRV_STATUS PutInPlace(CLogFile* log);

  // A failed backup: the new archive's own files go from the building
  // place, and the building folder when it is then empty.
  void DropBuilding(CLogFile* log);

 private:
  bool ReadableAt(const std::string& index, VD_Arc::_VDGuid* guid) const;
  bool IsFolder(const std::string& path) const;
  bool Move(const std::string& from, const std::string& to) const;
  void DeleteAside(CLogFile* log);
  void MoveBackForeign(CLogFile* log);

  CStubMan* man_;
  CPartition* part_;
  const _NetCredentials* credentials_;
  bool valid_ = false;
  std::string name_;
  std::string own_, ownIndex_;
  std::string building_, buildingArchive_, buildingIndex_;
  std::string aside_, asideArchive_, asideIndex_;
};

}  // namespace VD_ArcSupp
