// SPDX-License-Identifier: GPL-2.0-or-later
// A folder of the host as the volume a copy by files writes into.
//
// Nothing is ever reached outside the folder: every name below it is
// opened relative to the folder's own descriptor, one part at a time,
// without following a symbolic link, so a link inside it (one a user made,
// or one planted between two runs) is never a way out. The folder itself
// is named by an absolute path without ".." parts and without a link on
// the way; such a path is refused before anything is written.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/src/fsdriver.h"

namespace omvl {

class HostFolder : public FsVolume {
 public:
  // The folder at `path` (UTF-8, absolute); OMVL_E_INVALID_PATH for a
  // relative path, a ".." part or a link on the way, OMVL_E_NOT_FOUND when
  // it is not there.
  static uint32_t Open(const std::string& path, std::unique_ptr<HostFolder>* out);
  ~HostFolder() override;
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  uint32_t GetInfo(FsInfo* info) override;
  uint32_t Stat(const std::string& path, DirEntry* entry) override;
  uint32_t List(const std::string& folder, std::vector<DirEntry>* entries) override;
  uint32_t Open(const std::string& path, bool forWrite, std::unique_ptr<FsFile>* file) override;
  uint32_t Rename(const std::string& from, const std::string& to) override;
  // The host keeps the read-only bit only, as a mode without write
  // permission; the other bits have no place there.
  uint32_t SetAttributes(const std::string& path, uint32_t attributes) override;
  // Modification and access times; the host keeps no creation time.
  uint32_t SetTimes(const std::string& path, uint64_t create, uint64_t modify,
                    uint64_t access) override;
  // Makes the folders changed since the last flush durable.
  uint32_t Flush() override;

  const std::string& root() const { return m_root; }

  // Opened to read a mounted volume's files: every change is refused, and
  // a listing shows only the files and folders of the volume the folder
  // lies on, so that a copy neither walks into another volume mounted
  // below it nor stops at a link, a device or a pipe it cannot copy.
  void ReadVolumeOnly() { m_volumeOnly = true; }

 protected:
  uint32_t MakeNode(const std::string& path, bool folder, std::unique_ptr<FsFile>* file) override;
  uint32_t RemoveNode(const std::string& path, bool folder) override;

 private:
  HostFolder(int fd, std::string root) : m_fd(fd), m_root(std::move(root)) {}
  // The descriptor of the folder that holds `path` (the caller closes
  // it) and the last part's name; for "/" the root itself and "".
  uint32_t Parent(const std::string& path, int* fd, std::string* leaf) const;
  uint32_t OpenFolder(const std::string& path, int* fd) const;

  int m_fd;
  std::string m_root;
  bool m_volumeOnly = false;
  std::set<std::string> m_changed;  // folders whose entries changed
};

}  // namespace omvl
