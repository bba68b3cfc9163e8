// SPDX-License-Identifier: GPL-2.0-or-later
// Freezing the system volume while the engine reads it as a block device,
// and thawing it. While it is frozen nothing of the engine writes to it
// (see sysvol.h).
#pragma once
#include <cstdint>

// Freezes the system volume; only "/" is accepted. 0, or JRV_E_RESTART_NEEDED (another
// path, or the file system refused; the machine's root file system always
// refuses here).
uint32_t BIO_LockHFS(const char* path);

// Thaws the system volume (another path is thawed all the same, without
// touching the frozen state). 0, or JRV_E_INTERNAL.
uint32_t BIO_UnlockHFS(const char* path);
