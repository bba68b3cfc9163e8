// SPDX-License-Identifier: GPL-2.0-or-later
// The mask lists that the copy and estimate operations take: multi-strings
// of the call's string type, each mask zero-terminated and an empty string
// at the end. A mask without '/' is a name pattern that matches names
// anywhere; one with '/' a path pattern from the volume's root ('\' counts
// as '/'); a path pattern marked recursive ("\r:r" at its end) matches its
// last part as a name at any depth below the folder the rest names.
// Patterns take '*' and '?' and ignore letter case.
#pragma once
#include <string>
#include <vector>

namespace omvl {

struct FileMask {
  std::string pattern;  // a name, or a path from the root
  bool path = false;
  bool recursive = false;
};

// Appends the masks of one list (null: none) to *out; OMVL_E_BAD_PARAMETER
// for text that does not decode or a list without its end.
uint32_t ReadFileMasks(char mode, const void* list, std::vector<FileMask>* out);
// Whether a mask names the file or folder at `path` (from the root).
bool MaskNames(const FileMask& mask, const std::string& path);
bool AnyMaskNames(const std::vector<FileMask>& masks, const std::string& path);

}  // namespace omvl
