// SPDX-License-Identifier: GPL-2.0-or-later
// Walking one folder, on the host or inside a volume the file-system
// library reads, and the queue of folders still to walk. A host walk never
// goes through a link: a link is an entry like a file, so that removing a
// tree removes the link and never what it points at.
#pragma once
#include <dirent.h>

#include <cstddef>
#include <deque>
#include <string>

#include "compat/omvl/omvl_volume.h"

// Bytes of a walked path with its terminating zero.
inline constexpr size_t kWalkPathBytes = 2048;

class CFolderSearcher {
 public:
  explicit CFolderSearcher(const std::string& folder);
  ~CFolderSearcher();
  CFolderSearcher(const CFolderSearcher&) = delete;
  CFolderSearcher& operator=(const CFolderSearcher&) = delete;

  // The walk goes through the volume (not owned) from now on.
  void setOMVL(OMVL::COMVL* volume);  // NOLINT(readability-identifier-naming)
  // The folder to walk; false (and no folder) when its path with the
  // final '/' does not fit kWalkPathBytes.
  bool setPath(const std::string& folder);                  // NOLINT(readability-identifier-naming)
  bool find_first();                                        // NOLINT(readability-identifier-naming)
  bool find_next();                                         // NOLINT(readability-identifier-naming)
  bool is_file() const;                                     // NOLINT(readability-identifier-naming)
  const std::string& getPath() const { return m_current; }  // NOLINT(readability-identifier-naming)
  size_t getLength() const { return m_current.size(); }     // NOLINT(readability-identifier-naming)
  // Ends the walk; the current path becomes the folder without its '/'.
  void find_close();  // NOLINT(readability-identifier-naming)
  // The walk met an entry whose path does not fit: the folder cannot be
  // removed whole.
  bool overflowed() const { return m_overflow; }

 private:
  bool Next();
  bool HostNext();
  bool VolumeNext(bool first);
  bool Take(const std::string& name, bool folder);

  std::string m_folder;   // always ends with '/'
  std::string m_current;  // m_folder + the current entry's name
  OMVL::COMVL* m_volume = nullptr;
  void* m_search = nullptr;
  OMVL::FileInfo m_info{};
  DIR* m_dir = nullptr;
  bool m_isFolder = false;
  bool m_overflow = false;
};

// The folders still to walk, first in first out.
class folder_queue2 {  // NOLINT(readability-identifier-naming): the engine's own name
 public:
  // Adds the searcher's current path.
  void put(const CFolderSearcher& searcher) { m_folders.push_back(searcher.getPath()); }
  // Makes the head folder the searcher's; false when the queue is empty.
  bool get(CFolderSearcher* searcher);

 private:
  std::deque<std::string> m_folders;
};
