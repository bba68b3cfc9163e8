// SPDX-License-Identifier: GPL-2.0-or-later
// The volume file finder over the file-system bridge and over the host's
// POSIX calls.
#include "engine/boot/bifind.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "compat/omvl/omvl_volume.h"
#include "engine/base/guarded.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "unitext/unitext.h"

namespace {

// UTF-16 copy of a UTF-8 text in a buffer of (length + 1) units, cleared
// first; null when it cannot be had.
std::unique_ptr<char16_t[]> ToUtf16(const char* text) {
  const size_t units = std::strlen(text) + 1;
  std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[units]());
  if (!buffer) return nullptr;
  if (utf8stoutf16s(buffer.get(), text, static_cast<uint32_t>(units)) < 0) return nullptr;
  return buffer;
}

// The entry's own name as UTF-8: a UTF-16 name converted (an unconvertible
// one gives an empty name), any other kind copied as it stands.
void NameOf(const OMVL::FileInfo& info, char (&name)[1024]) {
  std::memset(name, 0, sizeof name);
  if (info.nameType == OMVL_NAME_UTF16) {
    char16_t wide[sizeof info.name / 2 + 1] = {};
    std::memcpy(wide, info.name, sizeof info.name);
    const int n = utf16stoutf8s(name, wide, sizeof name);
    if (n < 0) std::memset(name, 0, sizeof name);
  } else {
    std::memcpy(name, info.name, sizeof info.name);
  }
  name[sizeof name - 1] = 0;
}

void FillFromVolume(const OMVL::FileInfo& info, tbi_FindData& data, bool withTimes) {
  NameOf(info, data.name);
  const uint32_t attributes = info.attributes;
  data.isDirectory = (attributes & 0x10) != 0;
  data.isHidden = (attributes & 0x02) != 0;
  data.size = info.size;
  if (withTimes) {
    data.creationTime = info.time1;
    data.lastAccessTime = info.time2;
    data.lastWriteTime = info.time3;
  }
}

// The host's listing: the directory stream and the folder it lists, for
// the status of each entry.
struct HostListing {
  DIR* dir = nullptr;
  std::string folder;
};

bool FindFile(void* volume, const char* path, tbi_FindData& data) {
  if (!path) return false;
  if (volume) {
    std::unique_ptr<char16_t[]> wide = ToUtf16(path);
    if (!wide) return false;
    OMVL::FileInfo info;
    std::memset(&info, 0, sizeof info);
    if (OMVLGetObjInfo(static_cast<OMVL::CRWBlock*>(volume), OMVL_NAME_UTF16, wide.get(), &info))
      return false;
    FillFromVolume(info, data, true);
    return true;
  }
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  std::memset(data.name, 0, sizeof data.name);
  std::strncpy(data.name, path, sizeof data.name - 1);
  data.isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
  data.size = static_cast<uint64_t>(st.st_size);
  data.creationTime = static_cast<uint64_t>(static_cast<int64_t>(st.st_ctime));
  data.lastAccessTime = static_cast<uint64_t>(static_cast<int64_t>(st.st_atime));
  data.lastWriteTime = static_cast<uint64_t>(static_cast<int64_t>(st.st_mtime));
  return true;
}

bool EnumFiles(void* volume, void** cursor, tbi_FindData& data, const char* directory) {
  if (!cursor) return false;
  if (volume) {
    OMVL::FileInfo info;
    std::memset(&info, 0, sizeof info);
    if (!*cursor) {
      const std::string pattern = std::string(directory ? directory : "") + "/*";
      if (pattern.size() >= kBiPathBytes) return false;
      std::unique_ptr<char16_t[]> wide = ToUtf16(pattern.c_str());
      if (!wide) return false;
      void* handle = nullptr;
      if (OMVLFindFirst(static_cast<OMVL::CRWBlock*>(volume), OMVL_NAME_UTF16, wide.get(), &info,
                        &handle))
        return false;
      *cursor = handle;
    } else if (OMVLFindNext(*cursor, &info)) {
      return false;
    }
    FillFromVolume(info, data, false);
    return true;
  }
  auto* listing = static_cast<HostListing*>(*cursor);
  if (!listing) {
    if (!directory) return false;
    auto fresh = std::make_unique<HostListing>();
    fresh->folder = directory;
    fresh->dir = ::opendir(directory);
    listing = fresh.release();
    *cursor = listing;
  }
  if (!listing->dir) return false;
  const dirent* entry = ::readdir(listing->dir);
  if (!entry) return false;
  const std::string full = listing->folder + "/" + entry->d_name;
  if (full.size() >= kBiPathBytes || std::strlen(entry->d_name) >= sizeof data.name) return false;
  std::memset(data.name, 0, sizeof data.name);
  std::strncpy(data.name, entry->d_name, sizeof data.name - 1);
  // An entry whose status cannot be read counts as an empty file.
  struct stat st {};
  const bool known = ::stat(full.c_str(), &st) == 0;
  data.isDirectory = known && S_ISDIR(st.st_mode) ? 1 : 0;
  data.size = known ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

}  // namespace

bool BI_FindFile(void* volume, const char* path, tbi_FindData& data, const _NetCredentials*) {
  return Guarded(false, false, [&] { return FindFile(volume, path, data); });
}

bool BI_EnumFiles(void* volume, void** cursor, tbi_FindData& data, const char* directory,
                  const _NetCredentials*) {
  return Guarded(false, false, [&] { return EnumFiles(volume, cursor, data, directory); });
}

void BI_CloseEnumFiles(void* volume, void* cursor) {
  if (!cursor) return;
  if (volume) {
    OMVLFindClose(cursor);
    return;
  }
  auto* listing = static_cast<HostListing*>(cursor);
  if (listing->dir) ::closedir(listing->dir);
  delete listing;
}
