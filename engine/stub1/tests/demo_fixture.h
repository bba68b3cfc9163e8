// SPDX-License-Identifier: GPL-2.0-or-later
// The full demo disk of tools/fixtures/make_fixture.sh (192 MiB, the
// layout of vxscan::MakeDemoDisk, its volumes filled with the manifest's
// files), made once per test program, and the fixture's verifier that
// judges a changed copy with outside readers only.
#pragma once
#include <memory>
#include <string>

#include "testsupport/command.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace vxdemo {

struct Demo {
  std::string image, manifest, error;
};

inline const Demo& MadeDemo() {
  static std::unique_ptr<vxtest::TempDir> dir;
  static Demo demo;
  if (dir) return demo;
  dir = std::make_unique<vxtest::TempDir>();
  demo.image = dir->file("demo.img");
  demo.manifest = dir->file("manifest.sha256");
  const std::string& bin = vxtest::BinaryDir();
  int st = 0;
  const std::string out = vxtest::RunShell(
      "TMPDIR=" + vxtest::ShellQuote(dir->path()) + " " +
          vxtest::ShellQuote(vxtest::SourceDir() + "/tools/fixtures/make_fixture.sh") + " --tool " +
          vxtest::ShellQuote(bin + "/tools/fixtures/vantryx-mkfixture") + " --fsck " +
          vxtest::ShellQuote(bin + "/engine/vantryx-fsck-hfs") + " " +
          vxtest::ShellQuote(demo.image) + " 192M 2>&1",
      &st);
  if (st != 0) demo.error = out;
  return demo;
}

// The verifier on the tables and the named volumes of a resized copy; ""
// when it is satisfied, else its report.
inline std::string VerifyResized(const std::string& image, const std::string& volumes) {
  int st = 0;
  const std::string out = vxtest::RunShell(
      "/usr/bin/python3 " + vxtest::ShellQuote(vxtest::SourceDir() + "/tools/fixtures/verify_fixture.py") +
          " --fsck " + vxtest::ShellQuote(vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs") +
          " --resized --volumes " + volumes + " " + vxtest::ShellQuote(image) + " " +
          vxtest::ShellQuote(MadeDemo().manifest) + " 2>&1",
      &st);
  return st == 0 ? std::string() : out;
}

}  // namespace vxdemo
