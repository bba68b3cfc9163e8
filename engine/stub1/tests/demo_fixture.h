// SPDX-License-Identifier: GPL-2.0-or-later
// The full demo disk of tools/fixtures/make_fixture.sh (192 MiB, the
// layout of vxscan::MakeDemoDisk, its volumes filled with the manifest's
// files), made once for the whole suite (testsupport/fixturedisk.h), and
// the fixture's verifier that judges a changed copy with outside readers
// only.
#pragma once
#include <string>

#include "testsupport/command.h"
#include "testsupport/fixturedisk.h"
#include "testsupport/treepaths.h"

namespace vxdemo {

struct Demo {
  std::string image, manifest, error;
};

inline const Demo& MadeDemo() {
  static Demo demo;
  static bool asked = false;
  if (asked) return demo;
  asked = true;
  const vxtest::FixtureDisk& disk = vxtest::MadeFixtureDisk("", "192M");
  demo = {disk.image, disk.manifest, disk.error};
  return demo;
}

// The verifier on the tables and the named volumes of a resized copy; ""
// when it is satisfied, else its report.
inline std::string VerifyResized(const std::string& image, const std::string& volumes) {
  int st = 0;
  const std::string out = vxtest::RunShell(
      "/usr/bin/python3 " +
          vxtest::ShellQuote(vxtest::SourceDir() + "/tools/fixtures/verify_fixture.py") +
          " --fsck " + vxtest::ShellQuote(vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs") +
          " --resized --volumes " + volumes + " " + vxtest::ShellQuote(image) + " " +
          vxtest::ShellQuote(MadeDemo().manifest) + " 2>&1",
      &st);
  return st == 0 ? std::string() : out;
}

}  // namespace vxdemo
