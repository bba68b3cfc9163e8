// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/pathupdate.h"

#include <cstring>
#include <string>
#include <string_view>

#include "engine/api/actblocks_arcdbmaint.h"
#include "engine/archtable/tablefield.h"
#include "engine/archtable/tablerow.h"
#include "engine/stub1/arc/volumepaths.h"

namespace {

using ArchiveDirectory::CTableRow;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A folder without its closing separators ("/" stays "/").
std::string_view Trimmed(std::string_view folder) {
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.remove_suffix(1);
  return folder;
}

// The text of a request field: it ends inside the field even when the
// caller did not terminate it.
std::string_view FieldText(const char (&field)[1024]) {
  return {field, strnlen(field, sizeof field)};
}

}  // namespace

CPathUpdate::CPathUpdate(const _UPDATE_PATH_ARCHIVE_DB* request, const char* hostAddress)
    : m_request(request), m_hostAddress(hostAddress) {}

bool CPathUpdate::Move(const char* location, const char* oldFolder, const char* newFolder,
                       char* out, size_t size) {
  if (!location || !oldFolder || !newFolder || !out || size == 0) return false;
  const std::string_view from = Trimmed(oldFolder);
  if (from.empty() || !PathIsWithin(location, from, PathCase::insensitive)) return false;
  std::string moved(Trimmed(newFolder));
  std::string_view rest(location + from.size());
  // The root "/" keeps its separator; the moved rest needs one of its own.
  if (IsSeparator(from.back()) && !rest.empty() && !moved.empty() && !IsSeparator(moved.back()))
    moved += from.back();
  moved += rest;
  if (moved.size() + 1 > size) return false;
  std::memcpy(out, moved.c_str(), moved.size() + 1);
  return true;
}

bool CPathUpdate::set(CTableRow& row) {
  using namespace ArchiveDirectory;
  if (!m_request) return false;
  const std::string oldFolder(FieldText(m_request->oldFolder));
  const std::string newFolder(FieldText(m_request->newFolder));
  if (oldFolder.empty() || oldFolder.size() > static_cast<size_t>(CTableField::kMaxValue))
    return false;
  // On a volume the folder names a place inside that volume only.
  if (m_hostAddress && std::strcmp(row.fieldAsString(HostAddress), m_hostAddress) != 0)
    return false;
  char location[CTableField::kMaxValue + 1] = {};
  if (!Move(row.fieldAsString(Location), oldFolder.c_str(), newFolder.c_str(), location,
            sizeof location))
    return false;
  // The map follows its archive when it lay in the same folder; one that
  // lay there but would not fit keeps the whole row as it was.
  const char* mapLocation = row.fieldAsString(MapLocation);
  const bool mapInside = PathIsWithin(mapLocation, Trimmed(oldFolder), PathCase::insensitive);
  char map[CTableField::kMaxValue + 1] = {};
  if (mapInside && !Move(mapLocation, oldFolder.c_str(), newFolder.c_str(), map, sizeof map))
    return false;
  row.field(Location) = location;
  if (mapInside) row.field(MapLocation) = map;
  return true;
}
