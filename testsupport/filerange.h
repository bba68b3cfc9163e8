// SPDX-License-Identifier: GPL-2.0-or-later
// Ranges of bytes moved between files: a partition taken out of a disk
// image for a tool that reads volumes only (fsck.fat, ntfsfix), and put
// back. In place of `dd bs=512`, whose two system calls per sector made
// it most of what several crash tests spent on a cut.
#pragma once
#include <cstdint>
#include <string>

namespace vxtest {

// The `length` bytes of `image` at `offset` as the new file `out` (any
// file of that name is replaced). Blocks of zeros stay holes, as the
// images themselves keep them. False when the range could not all be
// read or written.
bool ExtractRange(const std::string& image, uint64_t offset, uint64_t length,
                  const std::string& out);

// The whole of `part` written into `image` at `offset`; the rest of the
// image stays as it is (dd's conv=notrunc). False when it could not all
// be read or written.
bool PutFileAt(const std::string& part, const std::string& image, uint64_t offset);

// Whether `length` bytes of `a` at `aOffset` equal those of `b` at
// `bOffset` (cmp -s -n with -i), reading only where either file may hold
// data: stretches that are holes in both are zeros in both. False when
// either range could not all be read.
bool RangesEqual(const std::string& a, uint64_t aOffset, const std::string& b, uint64_t bOffset,
                 uint64_t length);

}  // namespace vxtest
