// SPDX-License-Identifier: GPL-2.0-or-later
// What a backup cut before it ended leaves in the archive's own folder:
// containers written part-way and the index still under its pending name,
// with no index that makes them an archive. Nothing reads them, so
// nothing would ever say they are there; the next backup of that name
// says so and removes them, before it writes its own.
//
// Only the archive's own names go: the pending index "N.qfi.new" and the
// container files a base backup names ("hdd-<disk>" with a container
// type's extension, and a QVHD container's data files), and only while no
// index "N.qfi" lies in the folder (a damaged index is the user's to
// judge). Every other file in the folder stays.
#pragma once
#include <string>

class CLogFile;
class CPartition;
struct _NetCredentials;

namespace VD_ArcSupp {

// Whether a file name is one a base backup gives its containers, or the
// pending name of the archive `name`'s index.
bool VD_ArcSupp_IsBackupLeftoverName(const std::string& file, const std::string& name);

class VDArcLeftovers {
 public:
  // part: the partition that holds folder (null: a host or network path,
  // whose credentials then apply); folder: where archives lie; name: the
  // archive's.
  VDArcLeftovers(CPartition* part, const _NetCredentials* credentials, const char* folder,
                 const char* name);

  // Each leftover named and removed, with a line in `log` (may be null)
  // and the engine log; the number found.
  unsigned Clear(CLogFile* log);

 private:
  CPartition* part_;
  const _NetCredentials* credentials_;
  std::string name_, own_, ownIndex_;
};

}  // namespace VD_ArcSupp
