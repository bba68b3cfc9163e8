// SPDX-License-Identifier: GPL-2.0-or-later
// The connection string by which the image library and the QBF layer open
// a file named by a file record: a host path as it stands, "omvl://" for a
// file inside a partition, "smb://user:password@" before a network share.
#pragma once
#include <cstdint>

#include "engine/api/stubfileinfo.h"

namespace VDRIVE {

// A new text from the general heap; release it with
// ReleaseConnectionString, which wipes the credentials it may carry.
uint32_t CreateConnectionString(const _STUB_FILE_INFO* file, char** text);
void ReleaseConnectionString(char* text);

}  // namespace VDRIVE
