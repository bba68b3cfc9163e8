// SPDX-License-Identifier: GPL-2.0-or-later
// Names cross the driver's interface as UTF-8 and live on the volume as
// UTF-16; paths are '/'-separated and absolute.
#pragma once
#include <string>
#include <vector>

namespace omvl {

// Strict: malformed UTF-8 (and encoded surrogates) give false.
bool NtfsUtf8ToUtf16(const std::string& in, std::u16string* out);
// Unpaired surrogates become U+FFFD.
std::string NtfsUtf16ToUtf8(const char16_t* in, size_t length);

// Splits an absolute path into its components, resolving "." and ".."
// lexically. False for a relative path or ".." above the root.
bool NtfsSplitPath(const std::string& path, std::vector<std::string>* parts);

}  // namespace omvl
