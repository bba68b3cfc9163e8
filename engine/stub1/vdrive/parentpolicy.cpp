// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdrive/parentpolicy.h"

#include "engine/stub1/arc/volumepaths.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace VDRIVE {

namespace {

// The path with "/" for "\\", and the host's own spelling (links and
// "." / ".." resolved, a name relative to the program's folder made full)
// of a host file that exists: a chain opened by a relative name judges
// the full parent paths its images keep against the files it names.
// Empty when the path cannot be judged: a text with "." or ".." components
// that the host does not resolve.
std::string CanonicalParentPath(const char* text) {
  std::string path(text ? text : "");
  for (char& c : path)
    if (c == '\\') c = '/';
  if (!path.empty()) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return {};
    start = end + 1;
  }
  return path;
}

thread_local std::vector<std::string> t_scopedFolders;

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

bool ParentPathAllowed(const char* ownPath, const char* parentPath, const ParentPolicy* policy) {
  const std::string parent = CanonicalParentPath(parentPath);
  if (!parent.empty()) {
    if (PathIsInside(parent, FolderOfPath(CanonicalParentPath(ownPath)), PathCase::sensitive))
      return true;
    for (uint32_t i = 0; policy && policy->folders && i < policy->folderCount; ++i) {
      const std::string folder = CanonicalParentPath(policy->folders[i]);
      if (PathIsInside(parent, folder, PathCase::sensitive)) return true;
    }
    for (const std::string& scoped : t_scopedFolders)
      if (PathIsInside(parent, CanonicalParentPath(scoped.c_str()), PathCase::sensitive))
        return true;
  }
  return policy && policy->confirm && parentPath && policy->confirm(parentPath, policy->context);
}

ScopedParentFolders::ScopedParentFolders(std::vector<std::string> folders)
    : m_previous(t_scopedFolders) {
  t_scopedFolders.insert(t_scopedFolders.end(), folders.begin(), folders.end());
}

ScopedParentFolders::~ScopedParentFolders() { t_scopedFolders = std::move(m_previous); }

bool ChainFiles::Add(const char* path) {
  std::string key = CanonicalParentPath(path);
  if (key.empty()) key = path ? path : "";
  for (const std::string& file : m_files)
    if (file == key) return false;
  m_files.push_back(key);
  return true;
}

}  // namespace VDRIVE
