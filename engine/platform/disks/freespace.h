// SPDX-License-Identifier: GPL-2.0-or-later
// Free space of the volume that holds a path; exported under its plain
// name for the archive library, which resolves it at run time.
#pragma once
#include <cstdint>

extern "C" uint64_t GetFreeSpc(const char* path);
