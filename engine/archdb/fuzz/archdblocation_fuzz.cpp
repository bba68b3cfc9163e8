// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the archive database's location texts: the location and
// the file name that the engine keeps in its settings and replays from a
// restart log, where anyone who can write those files can put any bytes.
// Input: the location, a newline, the file name (each cut at the first
// zero byte). The filer takes both as it does at a relocation (no engine
// is running, so no partition resolves) and answers what it reads from
// them: the scheme, the partition identifier of a file-system locator,
// the path on the partition, whether it names a root; the location is
// also turned into a full place and its slashes made the file-system
// library's. What must hold: no crash, every answer ended inside the room
// its caller gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/objid.h"
#include "engine/archdb/filer.h"

using namespace ArchiveDirectory;

namespace {

// The room ConvertPathToAbsoluteOMVLPath fills, at most.
constexpr size_t kPlaceRoom = 780;

// A text the filer wrote ends inside its room.
void MustEnd(const char* text, size_t room) {
  if (std::memchr(text, 0, room) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string location = input.substr(0, cut).c_str();
  const std::string name = cut == std::string::npos ? "" : input.substr(cut + 1).c_str();

  CFiler filer;
  filer.setLocation(location.c_str(), false);
  filer.setName(name.c_str());
  MustEnd(filer.getLocation(), kFilerTextRoom);
  MustEnd(filer.getName(), kFilerTextRoom);
  size_t sum = filer.IsSearch() + filer.IsMounted() + filer.IsOmvl() + filer.IsBackupKist();
  sum += std::strlen(filer.SkipPrefix());
  ObjID_tag id{};
  if (filer.GetObjId(id)) sum += id.diskNumber + id.partNumber;
  char path[kFilerTextRoom];
  filer.GetFilePath(path);
  MustEnd(path, sizeof path);
  sum += std::strlen(path) + filer.IsRootLocation();

  char place[kPlaceRoom];
  if (ConvertPathToAbsoluteOMVLPath(place, location.c_str(), name.c_str(), nullptr) != 0)
    MustEnd(place, sizeof place);
  std::string slashes = location;
  sum += correct_slashes_for_omvl(slashes.data());
  if (slashes.find('\\') != std::string::npos) std::abort();
  sum += IsPrefixSearch(location.c_str()) + IsPrefixMounted(location.c_str());
  sum += std::strlen(SkipLocationPrefix(location.c_str()));
  volatile size_t sink = sum;
  (void)sink;
  return 0;
}
