// SPDX-License-Identifier: GPL-2.0-or-later
// The demo disk with an installed Windows on its third partition, made by
// make_fixture.sh once for all the test programs of the build (--cache: a
// folder of the build tree; parallel tests wait for each other) and copied
// (sparse) into `image`. Empty on success, else what the script said.
#pragma once
#include <string>

#include "testsupport/command.h"
#include "testsupport/treepaths.h"

namespace vxscan {

inline std::string MakeWindowsDemo(const std::string& options, const std::string& image) {
  const std::string& bin = vxtest::BinaryDir();
  int st = 0;
  const std::string out =
      vxtest::RunShell(vxtest::ShellQuote(vxtest::SourceDir() + "/tools/fixtures/make_fixture.sh") +
                           " --windows-install " + options + " --cache " +
                           vxtest::ShellQuote(bin + "/fixture-cache") + " --tool " +
                           vxtest::ShellQuote(bin + "/tools/fixtures/vantryx-mkfixture") +
                           " --fsck " + vxtest::ShellQuote(bin + "/engine/vantryx-fsck-hfs") + " " +
                           vxtest::ShellQuote(image) + " 192M 2>&1",
                       &st);
  return st == 0 ? std::string() : out;
}

}  // namespace vxscan
