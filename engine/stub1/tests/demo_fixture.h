// SPDX-License-Identifier: GPL-2.0-or-later
// The full demo disk of tools/fixtures/make_fixture.sh (192 MiB, the
// layout of vxscan::MakeDemoDisk, its volumes filled with the manifest's
// files), made once for the whole suite (testsupport/fixturedisk.h), and
// the fixture's verifier that judges a changed copy with outside readers
// only.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>

#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/command.h"
#include "testsupport/fixturedisk.h"
#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

// The outside tools that make the filled demo disk and that its verifier
// reads a changed copy with (sgdisk and b2sum the scan fixture asks
// for itself): VX_NEED_TOOLS(VX_DEMO_TOOLS) in a test of a filled disk.
#define VX_DEMO_TOOLS                                                                              \
  "python3", "fdisk", "mkntfs", "ntfsfix", "ntfsresize", "ntfscat", "fls", "tsk_recover", "istat", \
      "fsstat", "blkls", "mcopy", "fsck.fat"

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

// The verifier, with its options, on a filled disk with that manifest; ""
// when it is satisfied, else its report.
inline std::string RunVerifier(const std::string& options, const std::string& image,
                               const std::string& manifest) {
  int st = 0;
  const std::string out =
      vxtest::RunShell(vxtest::VerifierCommand() + " " + options + " " + vxtest::ShellQuote(image) +
                           " " + vxtest::ShellQuote(manifest) + " 2>&1",
                       &st);
  return st == 0 ? std::string() : out;
}

// The verifier on the tables and the named volumes of a resized copy of a
// filled disk with that manifest; "" when it is satisfied, else its report.
inline std::string VerifyResized(const std::string& image, const std::string& volumes,
                                 const std::string& manifest) {
  return RunVerifier("--resized --volumes " + volumes, image, manifest);
}
// The same for a copy of the demo disk.
inline std::string VerifyResized(const std::string& image, const std::string& volumes) {
  return VerifyResized(image, volumes, MadeDemo().manifest);
}

// A GPT entry's first and last sector, as sgdisk -i reads them.
struct Extent {
  uint64_t first = 0, last = 0;
  bool operator==(const Extent& o) const { return first == o.first && last == o.last; }
};
inline std::ostream& operator<<(std::ostream& os, const Extent& e) {
  return os << e.first << ".." << e.last;
}
inline Extent EntryExtent(const std::string& image, int number) {
  Extent e;
  e.first = std::stoull("0" + vxscan::SgdiskInfo(image, number, "First sector"));
  e.last = std::stoull("0" + vxscan::SgdiskInfo(image, number, "Last sector"));
  return e;
}

}  // namespace vxdemo
