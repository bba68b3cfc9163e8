// SPDX-License-Identifier: GPL-2.0-or-later
// The old excludes file of an archive made by an earlier version: the paths
// left out of its backup, one a line, in a ".qem" side file. For an archive
// on removable media the engine's library copy comes first (the file map
// library's name with ".qem" for ".qfm"), since the medium may have changed;
// otherwise, or without one, the file beside the archive is read through
// the archive's own file object.
//
// The file is outside input (engine/backupindex/oldexcludes.h): only
// relative paths inside the restored volume come out of here, in either
// form; a line that is absolute, has a drive prefix or climbs out with ".."
// is dropped, and a path is checked again after its conversion to UTF-8.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/backupindex/oldexcludes.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/part/maskitem.h"
#include "engine/stub1/model/part/part.h"
#include "polder/cnafile.h"
#include "polder/hdarchive.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "prim/ptrslist.h"

namespace {

constexpr char kExcludesExtension[] = ".qem";

using FilePtr = std::unique_ptr<CNAFile>;

bool OnRemovableMedia(const polder::imgref_* ref) {
  return ref->kind == ARCREF_REMOVABLE || ref->kind == ARCREF_REMOVABLE2;
}

// The library copy: the container's map name in the private library
// folder, with the excludes extension; false when it cannot be formed.
bool LibraryCopyPath(polder::CHDArchive* container, char* out, size_t room) {
  char folder[1024];
  if (!CNewArchive::FormatPrivateQFMLibrPath(folder, sizeof folder)) return false;
  const polder::IMGHDR* header = container->GetRawHeader();
  const uint32_t low = header ? uint32_t{header->guid_low} : 0;
  const uint32_t high = header ? uint32_t{header->guid_high} : 0;
  char map[1024];
  return CNewArchive::FormatQFMLibrFilePath(folder, low, high, map, sizeof map) &&
         CArchive::FormatFilePathWithNewExtention(map, kExcludesExtension, out, room);
}

char* ReadLibraryCopy(polder::CHDArchive* container, size_t* size) {
  char path[1024];
  if (!LibraryCopyPath(container, path, sizeof path)) return nullptr;
  const FilePtr file(CreateArcFile());
  return file ? OldExcludes::ReadWholeFile(*file, path, size) : nullptr;
}

char* ReadBesideArchive(const polder::imgref_* ref, CArchive* arc, size_t* size) {
  const char* name = imgRef_GetFileName(ref);
  char path[1024];
  if (!name ||
      !CArchive::FormatFilePathWithNewExtention(name, kExcludesExtension, path, sizeof path))
    return nullptr;
  uint32_t error = 0;
  const FilePtr file(CArchive::CreateArcFileInternal(ref, arc, 1, &error));
  return file ? OldExcludes::ReadWholeFile(*file, path, size) : nullptr;
}

// Each path of the text as a mask item of `list`; a path that cannot be
// copied, or that is no longer safe once converted, is skipped.
void AppendMaskItems(const char* text, PtrsList<MaskItem>* list) {
  for (const char* line = text; *line; line += std::strlen(line) + 1) {
    const std::unique_ptr<char[]> copy(CPartition::DuplicateExcludePath(line));
    if (!copy || !OldExcludes::IsSafePath(copy.get())) continue;
    auto* item = new (std::nothrow) MaskItem(copy.get(), std::strlen(copy.get()), 0);
    if (item && !list->addToTail(item).get()) delete item;
  }
}

}  // namespace

char* CNewArchive::LoadOldExcludesText() {
  const polder::imgref_* ref = GetArchiveRef();
  if (!ref) return nullptr;
  size_t size = 0;
  char* text = nullptr;
  if (OnRemovableMedia(ref) && m_container) text = ReadLibraryCopy(m_container, &size);
  if (!text) text = ReadBesideArchive(ref, this, &size);
  if (!text) return nullptr;
  OldExcludes::SplitLines(text, size);
  OldExcludes::DropUnsafePaths(text, size);
  return text;
}

uint32_t CNewArchive::OldExcludesCompatibility_LoadExcludesFile(void* masks) {
  // The text block is an address, which the 32-bit answer cannot carry:
  // callers inside the engine take it from LoadOldExcludesText.
  if (!masks) return 0;
  char* text = LoadOldExcludesText();
  if (!text) return 0;
  AppendMaskItems(text, static_cast<PtrsList<MaskItem>*>(masks));
  std::free(text);
  return 0;
}
