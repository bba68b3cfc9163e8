// SPDX-License-Identifier: GPL-2.0-or-later
// The files a cut backup left (vdarcsupp_backupleftovers.h).
#include "engine/stub1/vdarcsupp/vdarcsupp_backupleftovers.h"

#include <cstring>
#include <regex>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/boot/bifind.h"
#include "engine/boot/zvrfiles.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivefiles.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupindex.h"

namespace VD_ArcSupp {

namespace {

// "hdd-<disk>" (an increment's number after a dash) with a container
// type's extension, or a QVHD container's data file "_e<extent>.qbe" and
// its further parts (".q01" to ".q99", then ".100" and up).
const std::regex& LeftoverContainerName() {
  // The pattern is compiled on the first call and kept for later ones. Callers match it against
  // the whole name: "hdd-0.vmdk", "hdd-1-000002.qvhd" and "hdd-0_e01.q01" pass, while
  // "hdd-0-12.vhd" fails because a number after the dash needs at least six digits.
  static const std::regex name(
      R"(hdd-[0-9]+(-[0-9]{6,})?(\.(vmdk|vhd|vhdx|qvhd)|_e[0-9]{2,3}\.(qbe|q[0-9]{2}|[0-9]{3})))");
  return name;
}

}  // namespace

// The pending name must be equal to the last character, so for archive "N" the file "N.qfi.new"
// passes and "N.qfi" does not. With an empty archive name the container pattern alone decides.
bool VD_ArcSupp_IsBackupLeftoverName(const std::string& file, const std::string& name) {
  if (!name.empty() && file == name + ".qfi" + kVDArcIndexPending) return true;
  return std::regex_match(file, LeftoverContainerName());
}

VDArcLeftovers::VDArcLeftovers(CPartition* part, const _NetCredentials* credentials,
                               const char* folder, const char* name)
    : part_(part), credentials_(credentials), name_(name ? name : "") {
  const std::string base = folder ? folder : "";
  own_ = VD_ArcSupp_JoinArchivePath(base, name_, false);
  ownIndex_ = VD_ArcSupp_JoinArchivePath(base, name_, true);
}

unsigned VDArcLeftovers::Clear(CLogFile* log) {
  // Either path is empty when it could not be joined; nothing is then looked for or deleted.
  if (own_.empty() || ownIndex_.empty()) return 0;
  // This test comes before the listing because container names alone do not tell a leftover from a
  // container of a finished archive.
  if (ZVR_FileExists(part_, ownIndex_.c_str(), credentials_)) return 0;
  std::vector<std::string> names;
  OMVL::CRWBlock* volume = nullptr;
  // A partition that needs its volume block is listed through it, under a lock that lasts until
  // ReleaseVolumeRWBlock. In the other cases volume stays null and the folder is listed by path
  // and credentials.
  if (part_ && part_->IsOmvlRequired(0, 1)) {
    volume = part_->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    if (!volume) return 0;
  }
  void* cursor = nullptr;
  tbi_FindData entry{};
  while (BI_EnumFiles(volume, &cursor, entry, own_.c_str(), credentials_)) {
    // Names are gathered first and deleted after the listing is closed and the volume released, so
    // the folder does not change under the cursor and the lock is not held during the deletions.
    if (!entry.isDirectory && VD_ArcSupp_IsBackupLeftoverName(entry.name, name_))
      names.emplace_back(entry.name);
    // A fresh entry keeps fields of the previous file from showing through in the next one.
    entry = tbi_FindData{};
  }
  BI_CloseEnumFiles(volume, cursor);
  if (volume) part_->ReleaseVolumeRWBlock();
  for (const std::string& name : names) {
    const std::string path = own_ + "/" + name;
    if (ZVR_DeleteFile(part_, path.c_str(), false, credentials_)) {
      logprintf("Remove file '%s' a cut backup left ... Ok\n", path.c_str());
      LogPrint(log, "Remove file '%s' a cut backup left ... Ok\n", path.c_str());
    } else {
      logprintf("!!!Error: Remove file '%s' a cut backup left ... Failed\n", path.c_str());
      LogPrint(log, "!!!Error: Remove file '%s' a cut backup left ... Failed\n", path.c_str());
    }
  }
  // The count includes files whose deletion failed; those are told apart in the logs alone.
  return static_cast<unsigned>(names.size());
}

}  // namespace VD_ArcSupp
