// SPDX-License-Identifier: GPL-2.0-or-later
// Names of files inside a CAB archive and the names output is written
// under. A cabinet is outside data: a name that could put a file outside
// the folder it is extracted into (a ".." step, an absolute path, a drive
// letter) is refused, and a name is compared without regard to letter
// case or to which slash separates its folders.
#pragma once
#include <string>

// Not empty, relative, no drive letter, no "." or ".." step.
bool CabNameIsSafe(const char* name);
// Equal without letter case (ASCII), "\" and "/" the same.
bool CabNamesMatch(const char* wanted, const char* inCabinet);
// The name with "\" turned into "/".
std::string CabNameWithSlashes(const char* name);
