// SPDX-License-Identifier: GPL-2.0-or-later
// The file operations of a merge in its chain's folders: on the host, or
// inside a partition's volume through the file-system bridge. Paths are
// spelt as the archive's records spell them ("/" between components; on a
// volume from its root). A container may consist of several files (its
// named file and the ones made beside it under its name: extents, split
// parts); a move takes all of them.
#pragma once
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "mirel/errorcodes.h"

class CPartition;

namespace VD_ArcSupp {

class MergeFiles {
 public:
  // `place` gives the kind and partition of every file (its path is not
  // used); `part` the partition whose volume holds them, null on the host.
  MergeFiles(const _STUB_FILE_INFO& place, CPartition* part);

  bool InVolume() const { return part_ != nullptr; }
  // The record that names `path` at this place.
  _STUB_FILE_INFO File(const std::string& path) const;
  // The text the image library opens `path` by (a connection string on a
  // volume); empty when it cannot be made.
  std::string Connection(const std::string& path) const;

  bool Exists(const std::string& path) const;
  bool MakeDir(const std::string& path) const;
  // A file, or with `tree` a folder and all it holds.
  bool Delete(const std::string& path, bool tree) const;
  // The names of the files of `folder` that belong to the container named
  // `container`; the listing is read whole before anything moves.
  std::vector<std::string> ContainerFiles(const std::string& folder,
                                          const std::string& container) const;
  // Every file of the container named `name` moved from one folder into
  // another under its own name. False when one does not move, after the
  // ones moved went back.
  bool MoveContainer(const std::string& fromFolder, const std::string& toFolder,
                     const std::string& name) const;

 private:
  bool Rename(const std::string& from, const std::string& to) const;

  _STUB_FILE_INFO place_{};
  CPartition* part_ = nullptr;
};

}  // namespace VD_ArcSupp
