// SPDX-License-Identifier: GPL-2.0-or-later
// Opening the files that the engine writes while it runs as root: its logs,
// the shared log and the restart log. They are never reached through a
// symbolic link, are created readable by root only, and are named by a bare
// file name inside a folder that the engine chose, so that no text coming
// from the host or from a record can aim a write elsewhere.
#pragma once
#include <string>
#include <string_view>

// True for a plain file name: not empty, no folder separator of either
// kind, no "..".
bool IsBareFileName(std::string_view name);

// Opens folder + name for writing (O_NOFOLLOW, created 0600). `flags` adds
// O_APPEND, O_TRUNC or O_RDWR. Gives -1 when the name is not bare, the
// path does not fit, the last component is a link or not a regular file.
int OpenRootFileIn(const std::string& folder, std::string_view name, int flags);

// The same for a full path whose last component must be a bare name.
int OpenRootFile(const std::string& path, int flags);

// Writes the whole buffer, retrying short writes and EINTR; false on the
// first failure.
bool WriteAll(int fd, const void* data, size_t size);
