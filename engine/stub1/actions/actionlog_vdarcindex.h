// SPDX-License-Identifier: GPL-2.0-or-later
// How the action log finds the index file of an open container archive.
// The open archives and their index files are known only above the
// actions, so the support of container backups installs the look-up at
// start-up; without it, an archive named by its identifier shows no path.
#pragma once
#include "engine/api/actblocks_vdarc.h"
#include "engine/api/stubfileinfo.h"

class CStubMan;

namespace actlog {

// The index file of the archive with the identifier, null when there is
// none. The record need stay valid only until the next call.
using VDArcIndexLookup = const _STUB_FILE_INFO* (*)(CStubMan* man, const IMAGE_GUID* id);

// Null removes the look-up.
void SetVDArcIndexLookup(VDArcIndexLookup lookup);
VDArcIndexLookup GetVDArcIndexLookup();

}  // namespace actlog
