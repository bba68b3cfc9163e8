// SPDX-License-Identifier: GPL-2.0-or-later
// A file moved next to another: where an archive or index file named in a
// record lies once its set of files was moved to another folder.
#pragma once
#include <cstddef>

namespace StubBackupInfoIndex {

// Writes into out the folder of folderSource (up to and including its
// last '/', or its last '\' when it has no '/') followed by the file name
// of path (behind its last '/' or '\', or the whole path). Without a
// separator in folderSource the result is the file name alone. A result
// that does not fit in outSize bytes (NUL included) is refused: out is
// left empty and false returned. Null arguments give false.
bool ReHostFilePath(char* out, size_t outSize, const char* path, const char* folderSource);

}  // namespace StubBackupInfoIndex
