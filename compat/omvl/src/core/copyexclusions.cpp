// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/copyexclusions.h"

#include <cstdint>
#include <string>
#include <vector>

#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/trace.h"

namespace omvl {
namespace {

// Deletes what the masks name from a mounted volume, and turns what the volume holds into one
// index record. The walks that delete and the walk that lists all read folders through
// ExcludedEntries, which vets a whole listing before an entry of it is acted on. The first nonzero
// code ends a walk and is passed up. Nothing is rolled back, so a failed or interrupted removal
// leaves earlier deletions in place.
std::string ExcludedJoin(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A name that is not one name of its folder would reach elsewhere.
bool ExcludedNameIsPlain(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// The names "." and ".." pass the check and stay in the list, so each caller must skip them:
// following "." would walk the same folder again without end.
uint32_t ExcludedEntries(FsVolume* volume, const std::string& folder,
                         std::vector<DirEntry>* entries) {
  if (uint32_t rc = volume->List(folder, entries)) return rc;
  for (const DirEntry& e : *entries) {
    if (e.name == "." || e.name == "..") continue;
    if (!ExcludedNameIsPlain(e.name)) {
      Trace("omvl: copy stopped: a name in %s would leave its folder\n", folder.c_str());
      return OMVL::OMVL_E_INVALID_PATH;
    }
  }
  return 0;
}

// The folder and everything below it, deepest first.
uint32_t RemoveTree(FsVolume* volume, const std::string& folder, OMVL::IMessage* msg) {
  std::vector<DirEntry> entries;
  if (uint32_t rc = ExcludedEntries(volume, folder, &entries)) return rc;
  for (const DirEntry& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    if (msg && msg->IsBreak(false)) return OMVL::OMVL_E_BROKEN_BY_USER;
    const std::string path = ExcludedJoin(folder, e.name);
    const uint32_t rc = e.isDir ? RemoveTree(volume, path, msg) : volume->Unlink(path);
    if (rc) return rc;
  }
  // The folder goes last, once the loop has removed each entry listed in it.
  return volume->RmDir(folder);
}

// Masks are tested against the path from the volume's root. A named folder goes whole, with no
// mask test below it; any other folder is searched. If the masks name /a/b but not /a, then /a is
// entered, /a/b goes and /a stays, even if now empty.
uint32_t RemoveIn(FsVolume* volume, const std::string& folder, const std::vector<FileMask>& masks,
                  OMVL::IMessage* msg) {
  std::vector<DirEntry> entries;
  if (uint32_t rc = ExcludedEntries(volume, folder, &entries)) return rc;
  for (const DirEntry& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    if (msg && msg->IsBreak(false)) return OMVL::OMVL_E_BROKEN_BY_USER;
    const std::string path = ExcludedJoin(folder, e.name);
    uint32_t rc = 0;
    if (AnyMaskNames(masks, path)) {
      Trace("omvl: copy leaves out %s\n", path.c_str());
      rc = e.isDir ? RemoveTree(volume, path, msg) : volume->Unlink(path);
    } else if (e.isDir) {
      rc = RemoveIn(volume, path, masks, msg);
    }
    if (rc) return rc;
  }
  return 0;
}

uint32_t ListIn(FsVolume* volume, const std::string& folder,
                std::vector<OMVL::CopyIndexItem>* items) {
  std::vector<DirEntry> entries;
  if (uint32_t rc = ExcludedEntries(volume, folder, &entries)) return rc;
  for (const DirEntry& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    OMVL::CopyIndexItem item;
    item.path = ExcludedJoin(folder, e.name);
    item.folder = e.isDir;
    item.size = e.isDir ? 0 : e.size;
    item.modifyTime = e.modifyTime;
    items->push_back(item);
    // The path by value: the walk below grows the list it lies in.
    if (e.isDir) {
      if (uint32_t rc = ListIn(volume, item.path, items)) return rc;
    }
  }
  return 0;
}

}  // namespace

uint32_t RemoveExcluded(FsVolume* volume, const std::vector<FileMask>& masks, OMVL::IMessage* msg) {
  // Without masks there is no flush either; a caller that needs one makes it itself.
  if (masks.empty()) return 0;
  if (uint32_t rc = RemoveIn(volume, "/", masks, msg)) return rc;
  return volume->Flush();
}

uint32_t ListVolume(FsVolume* volume, std::vector<OMVL::CopyIndexItem>* items) {
  items->clear();
  return ListIn(volume, "/", items);
}

uint32_t AppendVolumeList(FsVolume* volume, OMVL::CIndexFile* index) {
  std::vector<OMVL::CopyIndexItem> items;
  // The list and its record are complete before the index is touched, so a failed walk appends
  // nothing.
  if (uint32_t rc = ListVolume(volume, &items)) return rc;
  std::vector<uint8_t> record;
  if (uint32_t rc = OMVL::BuildCopyIndex(items, &record)) return rc;
  // Append is given a 32-bit length: unchecked, a record of 4294967306 bytes would be cast to 10
  // and cut short.
  if (record.size() > UINT32_MAX) return OMVL::OMVL_E_NO_SPACE;
  return index->Append(record.data(), static_cast<uint32_t>(record.size()),
                       OMVL::INDEX_APPEND_FLUSH, nullptr);
}

}  // namespace omvl
