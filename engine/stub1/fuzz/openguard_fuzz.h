// SPDX-License-Identifier: GPL-2.0-or-later
// For the targets whose input names other files (an archive's parts and
// children, a virtual disk's parents): while the guard is on, every path
// the program opens outside the run's folder is answered as missing, as it
// would be on a machine without that file, so that an input never has a
// file of the machine read. The program's opens go through open and
// open64, which openguard_fuzz.cpp defines (link it into the target).
#pragma once
#include <string>

namespace openguard {

// Opens outside `folder` (a path ending in '/') fail from now on.
void Confine(const std::string& folder);
// Every open goes through again.
void Release();

// Confined for one scope.
class Scope {
 public:
  explicit Scope(const std::string& folder) { Confine(folder); }
  ~Scope() { Release(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace openguard
