// SPDX-License-Identifier: GPL-2.0-or-later
// The pair of files that ties a VHD difference image to an archive set:
// the link file (".ref") that names the set and the template file
// (".meta") that lays it out, their total size, and whether they go when
// the object does.
#pragma once
#include <cstddef>
#include <cstdint>

namespace VDRIVE {

class LinkFile {
 public:
  // Copies both paths; JRV_E_NO_MEMORY when it cannot.
  static uint32_t Create(const char* linkPath, const char* exportPath, uint64_t totalSize,
                         LinkFile** out);
  // Releases the object, deleting both files when they were marked. Only a
  // pair that lies side by side ("x.ref" and "x.meta" of one folder) is
  // ever deleted: the template's path is read from the link file, and a
  // link file does not get to name what the engine deletes.
  void Destroy();
  uint64_t GetTotalSize() const { return m_totalSize; }
  void SetDelete() { m_delete = true; }
  const char* GetLinkPath() const { return m_linkPath; }
  const char* GetExportPath() const { return m_exportPath; }

  LinkFile(const LinkFile&) = delete;
  LinkFile& operator=(const LinkFile&) = delete;

 private:
  LinkFile() = default;
  ~LinkFile();

  char* m_linkPath = nullptr;
  char* m_exportPath = nullptr;
  uint64_t m_totalSize = 0;
  bool m_delete = false;
};

// Sizes both files and makes the object over them (engine codes).
uint32_t CreateLink(const char* linkPath, const char* exportPath, LinkFile** out);

// Whether two path texts name one file for the engine's file service,
// which takes "/" and "\\" alike: equal up to their end, or over `size`
// bytes, with either separator.
bool SamePathText(const char* a, const char* b, size_t size = SIZE_MAX);

// The template file beside a link path: "x.ref" gives "x.meta"; a path
// not ending in ".ref" has none. A new text (free()), or null.
char* SideMetaPathOf(const char* linkPath);

}  // namespace VDRIVE
