// SPDX-License-Identifier: GPL-2.0-or-later
// What ntfsfix -n finds on an NTFS volume, by kind: the differences
// between two places that hold one fact (which two writes can never change
// at once, so a crash test may meet one a write before it closes), and
// anything else. Shared by the volume library's and the engine's crash
// tests.
#pragma once
#include <string>

#include "testsupport/command.h"

namespace vxtest {

enum NtfsFinding : unsigned {
  kMirrorDiffers = 1u,       // a record of $MFT and its copy in $MFTMirr
  kMirrorPlaceDiffers = 2u,  // the boot sector and $MFT name other places for $MFTMirr
  kBootCopyDiffers = 4u,     // the boot sector and its copy at the volume's end
  kOtherFinding = 8u,
};

// The findings of ntfsfix -n on `volume` (0: nothing); its output in
// `output` when given.
inline unsigned NtfsFindings(const std::string& volume, std::string* output = nullptr) {
  std::string out;
  const int rc = RunCommand("ntfsfix -n " + ShellQuote(volume), &out);
  if (output) *output = out;
  auto says = [&](const char* text) { return out.find(text) != std::string::npos; };
  unsigned found = 0;
  if (says("does not match $MFT") || says("Comparing $MFTMirr to $MFT... FAILED"))
    found |= kMirrorDiffers;
  if (says("Bad $MFTMirr lcn") || says("$MFTMirr location mismatch")) found |= kMirrorPlaceDiffers;
  if (says("alternate boot sector... BAD")) found |= kBootCopyDiffers;
  const bool clean = rc == 0 && says("successfully") && !says("FAILED") && !says("rror");
  if (!clean && !found) found = kOtherFinding;
  return found;
}

}  // namespace vxtest
