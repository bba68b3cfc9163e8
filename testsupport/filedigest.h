// SPDX-License-Identifier: GPL-2.0-or-later
// A digest of a whole file, for tests that ask whether an image of some
// hundred megabytes changed. BLAKE2b (coreutils' b2sum) rather than
// SHA-256: as strong a witness that not one byte differs, and three times
// faster where the processor has no SHA instructions.
//
// The images are mostly empty, and hashing their zeros was most of what
// several disk tests spent: b2sum is given only the blocks that hold a
// byte other than zero, each with its offset, and then the file's length.
// Two files give one digest exactly when every byte is the same, whether
// their zeros are holes or written zeros.
#pragma once
#include <string>

namespace vxtest {

// The file's digest in hex; empty when it cannot be read.
std::string FileDigest(const std::string& path);

}  // namespace vxtest
