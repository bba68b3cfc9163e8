// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/foldersearcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_services.h"
#include "unitext/unitext.h"

namespace {

constexpr uint32_t kFolderAttribute = 0x10;

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// The entry's name as UTF-8, as the library gives it.
std::string EntryNameOf(const OMVL::FileInfo& info) {
  const size_t length = uint16_t{info.nameLength};
  if (info.nameType != 2) {
    const auto* bytes = reinterpret_cast<const char*>(info.name);
    return {bytes, strnlen(bytes, std::min(length, sizeof info.name))};
  }
  std::u16string units(std::min(length, sizeof info.name / 2), u'\0');
  std::memcpy(units.data(), info.name, units.size() * 2);
  std::vector<char> text(units.size() * 3 + 1);
  if (utf16stoutf8s(text.data(), units.c_str(), static_cast<uint32_t>(text.size())) < 0) return {};
  return text.data();
}

}  // namespace

CFolderSearcher::CFolderSearcher(const std::string& folder) { setPath(folder); }

CFolderSearcher::~CFolderSearcher() { find_close(); }

void CFolderSearcher::setOMVL(OMVL::COMVL* volume) { m_volume = volume; }

bool CFolderSearcher::setPath(const std::string& folder) {
  std::string text = folder;
  if (!text.empty() && text.back() == '\\') text.back() = '/';
  if (text.empty() || text.back() != '/') text.push_back('/');
  m_overflow = false;
  if (text.size() >= kWalkPathBytes) {
    m_folder.clear();
    m_current.clear();
    m_overflow = true;
    return false;
  }
  m_folder = text;
  m_current = text;
  return true;
}

bool CFolderSearcher::find_first() {
  find_close();
  m_current = m_folder;
  if (m_folder.empty()) return false;
  if (m_volume) return VolumeNext(true);
  // O_NOFOLLOW: a folder that became a link since it was listed is not
  // entered.
  const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  m_dir = ::fdopendir(fd);
  if (!m_dir) {
    ::close(fd);
    return false;
  }
  return HostNext();
}

bool CFolderSearcher::find_next() { return m_volume ? VolumeNext(false) : HostNext(); }

bool CFolderSearcher::is_file() const { return !m_isFolder; }

bool CFolderSearcher::Take(const std::string& name, bool folder) {
  if (m_folder.size() + name.size() >= kWalkPathBytes) {
    m_overflow = true;
    return false;
  }
  m_current = m_folder + name;
  m_isFolder = folder;
  return true;
}

bool CFolderSearcher::HostNext() {
  if (!m_dir) return false;
  while (const dirent* entry = ::readdir(m_dir)) {
    const std::string name = entry->d_name;
    if (IsDotEntry(name)) continue;
    struct stat status {};
    // The link itself, never what it names.
    if (::fstatat(::dirfd(m_dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (Take(name, S_ISDIR(status.st_mode))) return true;
  }
  return false;
}

bool CFolderSearcher::VolumeNext(bool first) {
  for (;;) {
    if (first) {
      const std::string mask = m_folder + "*";
      if (m_volume->FindFirst(OMVL::STR_TYPE_8BIT, mask.c_str(), &m_info, &m_search, 1) != 0) {
        m_search = nullptr;
        return false;
      }
      first = false;
    } else if (!m_search || m_volume->FindNext(m_search, &m_info) != 0) {
      return false;
    }
    const std::string name = EntryNameOf(m_info);
    const bool folder = (uint32_t{m_info.attributes} & kFolderAttribute) != 0;
    if (name.empty() || (folder && IsDotEntry(name))) continue;
    if (Take(name, folder)) return true;
  }
}

void CFolderSearcher::find_close() {
  if (m_dir) {
    ::closedir(m_dir);
    m_dir = nullptr;
  }
  if (m_search && m_volume) m_volume->FindClose(m_search);
  m_search = nullptr;
  m_current = m_folder.size() > 1 ? m_folder.substr(0, m_folder.size() - 1) : m_folder;
}

bool folder_queue2::get(CFolderSearcher* searcher) {
  if (m_folders.empty()) return false;
  const std::string folder = std::move(m_folders.front());
  m_folders.pop_front();
  searcher->setPath(folder);
  return true;
}
