// SPDX-License-Identifier: GPL-2.0-or-later
// Files the installer puts in place as root. Every one is root's, with the
// mode the installer gives it whatever its source had, written through no
// symbolic link, and whole: a unit or a tool replaces the old one only
// once it is complete on disk (written beside it, then renamed over it).
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

#include "installer/protocol/installermessages.h"

namespace vxinstall {

// Makes folder and the missing folders above it (root's, 0755).
std::optional<InstallError> MakeFolders(const std::string& folder);

// Writes text to path whole, replacing what was there.
std::optional<InstallError> WriteFileAtomically(const std::string& path, const std::string& text,
                                                mode_t mode);

// Copies the regular file source (never through a link) to destination,
// which must not exist yet; with replace, through a new file renamed over
// it instead.
std::optional<InstallError> CopyFileAsRoot(const std::string& source,
                                           const std::string& destination, mode_t mode,
                                           bool replace);

// An error of a file operation: the POSIX domain, errno, "what path: text".
InstallError FileError(const std::string& what, const std::string& path, int error);

}  // namespace vxinstall
