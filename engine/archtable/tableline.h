// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the database file line by line, whatever reaches it.
//
// Lines are read in pieces of 500 bytes straight into the caller's
// buffer. A line ends at a carriage return or line feed; the run of
// control characters after it is skipped, also where it crosses into the
// next piece. A tab reads as a space. A line that does not fit, or that
// holds any other control character, comes back empty, which the table
// treats as a damaged file.
#pragma once
#include <cstdint>

class CNAFile;

namespace ArchiveDirectory {

// The line at the file's position into buffer (length bytes, cleared
// first); the position then stands at the next line. size is the file's
// size as it was opened.
char* ReadTableLine(CNAFile& file, uint64_t size, char* buffer, int length);

}  // namespace ArchiveDirectory
