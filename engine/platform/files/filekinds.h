// SPDX-License-Identifier: GPL-2.0-or-later
// Factories of the engine's own file kinds, exported for the archive code.
// Each returns a new object owned by the caller (delete through CNAFile),
// or null.
#pragma once
#include <cstdint>

class CNAFile;

extern "C" {
CNAFile* CreateNullFile();
// A restore-area file over the disk block (an OMVL::CRWBlock) and the
// volume that starts at volumeStart on it; null when the area cannot be read.
CNAFile* CreateHiddenFile(void* volumeBlock, uint64_t volumeStart);
// Network and pipe files do not exist on this platform: always null.
CNAFile* CreateFtpFile(const void* params);
CNAFile* CreateSFtpFile(const void* params);
CNAFile* CreatePipeFile(const void* params);
}
