// SPDX-License-Identifier: GPL-2.0-or-later
// The full demo disk of tools/fixtures/make_fixture.sh (192 MiB), its
// volumes filled with the manifest's files; made once per test program.
#pragma once
#include <memory>
#include <string>

#include "engine/stub1/tests/scan_fixture.h"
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
  const std::string bin = vxtest::BinaryDir();
  int st = 0;
  const std::string out =
      vxscan::Sh("TMPDIR='" + dir->path() + "' '" + vxtest::SourceDir() +
                     "/tools/fixtures/make_fixture.sh' --tool '" + bin +
                     "/tools/fixtures/vantryx-mkfixture' --fsck '" + bin +
                     "/engine/vantryx-fsck-hfs' '" + demo.image + "' 192M",
                 &st);
  if (st != 0) demo.error = out;
  return demo;
}

}  // namespace vxdemo
