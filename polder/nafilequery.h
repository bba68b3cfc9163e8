// SPDX-License-Identifier: GPL-2.0-or-later
// Two questions asked of a file by its path through any file kind, without
// keeping it open: whether it is there, and where its first byte lies on
// the volume. A writer that saves under a temporary name and renames asks
// both to tell a leftover temporary file from the saved one, which on a
// volume whose rename keeps the file where it was share their first byte.
#pragma once
#include <cstdint>
#include <string>

#include "polder/cnafile.h"

inline bool NaFileExists(CNAFile* file, const std::string& path) {
  if (file->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return false;
  file->CloseFile();
  return true;
}

// 0 when the file has no place of its own or is not there.
inline uint64_t NaFilePlace(CNAFile* file, const std::string& path) {
  if (file->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return 0;
  const uint64_t place = file->GetFileVolumeOffset();
  file->CloseFile();
  return place;
}
