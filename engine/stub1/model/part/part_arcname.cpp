// SPDX-License-Identifier: GPL-2.0-or-later
// The file names of sub-archives: a disk archive keeps one archive per
// partition and an extended partition archive one per logical partition,
// each named after the parent archive with the disk's number, the
// partition's relative number and its kind ('p' primary, 'l' logical, 'e'
// extended), so that the files of one backup sort together.
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"
#include "polder/imgref.h"
#include "unitext/unitext.h"

namespace {

// Role codes of a sub-archive's reference.
constexpr uint8_t kRoleExtendedChild = 5;
constexpr uint8_t kRolePartitionChild = 6;
// The reference type of an archive on removable media (ARCREF_REMOVABLE of
// the archive code): its name is a drive, and the suffix follows that.
constexpr uint8_t kRefRemovable = 1;
constexpr size_t kRemovableDriveChars = 2;
constexpr size_t kShortBaseChars = 4;

size_t BaseNameStart(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? 0 : sep + 1;
}

// 8.3: four characters of the base name, padded with '_', then the numbers
// and the kind in the extension: "back0102.p00".
std::string ShortSubName(const std::string& path, uint32_t disk, uint32_t relative, char kind) {
  const size_t start = BaseNameStart(path);
  size_t at = start;
  size_t chars = 0;
  for (; chars < kShortBaseChars && at < path.size() && path[at] != '.'; ++chars) {
    const int n = utf8len(path.data() + at, static_cast<uint32_t>(path.size() - at));
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, "%02u%02u.%c00", disk, relative, kind);
  return path.substr(0, at) + std::string(kShortBaseChars - chars, '_') + tail;
}

// Where a long name takes its suffix: after the drive of a removable
// medium, else in place of the base name's extension (or at its end).
size_t LongSuffixAt(const polder::imgref_* ref, const std::string& path) {
  if (ref->kind == kRefRemovable && !imgRef_IsFileNameFtp(ref) && !imgRef_IsFileNameSFtp(ref) &&
      !imgRef_IsFileNamePipe(ref))
    return std::min(kRemovableDriveChars, path.size());
  const size_t start = BaseNameStart(path);
  const size_t dot = path.find_last_of('.');
  return (dot == std::string::npos || dot < start) ? path.size() : dot;
}

std::string LongSubName(const polder::imgref_* ref, const std::string& path, uint32_t disk,
                        uint32_t relative, char kind) {
  char tail[32];
  std::snprintf(tail, sizeof tail, "_%02u%02u%c.000", disk, relative, kind);
  return path.substr(0, LongSuffixAt(ref, path)) + tail;
}

}  // namespace

JRV_STATUS CPartition::ArcFormNameFromParent(polder::imgref_* ref, bool primary, bool extended,
                                             uint32_t disk, uint32_t relative, bool shortNames) {
  const char* name = imgRef_GetFileName(ref);
  if (!name) return JRV_E_BAD_PARAMETER;
  const char kind = extended ? 'e' : (primary ? 'p' : 'l');
  const std::string path(name);
  const std::string next = shortNames ? ShortSubName(path, disk, relative, kind)
                                      : LongSubName(ref, path, disk, relative, kind);
  // The index name moves along behind the new name; a record without room
  // for both stays as it was.
  if (!polder::ReplaceRefFileName(ref, next)) return JRV_E_BAD_PARAMETER;
  ref->role = extended ? kRoleExtendedChild : kRolePartitionChild;
  return JRV_OK;
}

JRV_STATUS CPartition::ArcFormNameFromParent(polder::imgref_* ref) {
  const t_Layout* settings = EngineSettings::GetLayout();
  const bool shortNames = settings && settings->create83Names;
  return ArcFormNameFromParent(ref, IsPrimary(), IsExtended(), GetDiskNumber(),
                               GetPartRelativeNumber(), shortNames);
}
