// SPDX-License-Identifier: GPL-2.0-or-later
// Where the source tree and the build tree of the running test program
// are, for tests that run the tree's own scripts or keep files in the build.
// They come from this one small object rather than from a definition on
// every test's command line: a path there would make each clone's test
// objects differ, and ccache could not share them between clones.
#pragma once
#include <string>

namespace vxtest {

// The top of the source tree (no trailing '/').
const std::string& SourceDir();
// The top of the build tree (no trailing '/').
const std::string& BinaryDir();

}  // namespace vxtest
