// SPDX-License-Identifier: GPL-2.0-or-later
// Which of the engine's file systems this system can mount, asked by the
// partition objects and the action dispatcher. Built by I86Init, freed by
// I86Close.
#pragma once
#include <cstdint>
#include <set>
#include <string>

// The content hints of the mountable file systems, in ascending order
// without repeats; null while not built.
extern std::set<std::string>* fsMountable;

// The content hint of each of the engine's file-system numbers 0 to 23.
extern const char* const kFsContentHints[24];

void InitFSMountable();
// 1 when the file system numbered index (0 to 23) can be mounted, else 0.
int IsFSMountable(uint32_t index);
void CloseFSMountable();
