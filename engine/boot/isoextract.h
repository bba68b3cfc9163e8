// SPDX-License-Identifier: GPL-2.0-or-later
// Files taken out of an ISO 9660 image without mounting it: the image's
// tree is walked from the root of its primary volume descriptor (Rock Ridge
// names where present, Joliet not read), every path is matched against a
// pattern, and each match is copied to a target file or only counted.
//
// The image is outside data. Every record, name and extent is checked
// against the block and the image that hold it, a folder is never walked
// twice (a loop in the tree is refused), the depth and the path lengths are
// bounded, and no name from the image can step out of the target folder (a
// name holding a separator, or "." or "..", is refused).
#pragma once
#include <cstdint>
#include <string>

#include "mirel/errorcodes.h"

class CNAFile;

// imageVolume, targetVolume: an OMVL::CRWBlock of a volume that the
// file-system bridge mounts, or null for the host. imagePath and pattern
// are UTF-8; the pattern is an absolute path in the image with "/"
// separators, or a folder followed by "/*" for the folder's whole tree. An
// empty or null targetPath only tests whether the pattern matches. found
// (may be null) receives 1 when anything matched, else 0. A nonzero hide
// gives every extracted file and its enclosing folders the hidden and
// system attributes. 0, or an engine error code (JRV_E_FILE_IO when the
// image cannot be opened, JRV_E_READ_FILE when it cannot be read, is
// damaged or nothing matched, JRV_E_WRITE_FILE when a target cannot be
// made or written).
JRV_STATUS ExtractFileFromIso(void* imageVolume, const char* imagePath, void* targetVolume,
                              const char* targetPath, const char* pattern, int* found, int hide);

namespace isoextract {

// Limits of the paths built during a walk, in bytes without the NUL.
inline constexpr size_t kMaxImagePath = 259;
inline constexpr size_t kMaxTargetPath = 511;
inline constexpr size_t kMaxName = 259;
// Folders below the root; a path of at most kMaxImagePath bytes cannot
// go deeper either.
inline constexpr int kMaxDepth = 128;

// What is matched: the pattern against a path of the image. candidate is
// folder + name, with "/" appended for a folder; folder is the current
// folder path (starting and ending with "/").
bool Matches(const std::string& pattern, const std::string& candidate, const std::string& folder,
             const std::string& name, bool isFolder);

// The same walk over file objects already made: image open for reading,
// target null when only counting. The core of ExtractFileFromIso, for
// callers and tests that hold their own file objects.
JRV_STATUS ExtractFromFiles(CNAFile& image, CNAFile* target, const char* targetPath,
                            const char* pattern, int* found, int hide);

}  // namespace isoextract
