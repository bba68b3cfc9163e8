// SPDX-License-Identifier: GPL-2.0-or-later
// The demo disk of tools/fixtures/make_fixture.sh (192 MiB: EFI/FAT32,
// Mac/HFS+, Windows/NTFS, hybrid MBR, a manifest of every file), made once
// per test program; each test copies it into its own folder.
#pragma once
#include <memory>
#include <string>

#include "testsupport/command.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace demodisk {

struct Demo {
  std::string image, manifest, error;
};

inline const Demo& Made() {
  static std::unique_ptr<vxtest::TempDir> dir;
  static Demo demo;
  if (dir) return demo;
  dir = std::make_unique<vxtest::TempDir>();
  demo.image = dir->file("demo.img");
  demo.manifest = dir->file("manifest.sha256");
  const std::string bin = vxtest::BinaryDir();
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

// A copy of the demo disk at path; "" when done, else why not.
inline std::string CopyTo(const std::string& path) {
  const Demo& demo = Made();
  if (!demo.error.empty()) return demo.error;
  int st = 0;
  const std::string out = vxtest::RunShell("cp --sparse=always " + vxtest::ShellQuote(demo.image) +
                                               " " + vxtest::ShellQuote(path) + " 2>&1",
                                           &st);
  return st == 0 ? std::string() : out;
}

}  // namespace demodisk
