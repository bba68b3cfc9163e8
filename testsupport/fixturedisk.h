// SPDX-License-Identifier: GPL-2.0-or-later
// A disk of tools/fixtures/make_fixture.sh, made once for every test of the
// build that asks for it with the same options. CTest starts each test case
// as a process of its own, so a disk made "once per program" was made once
// per case: tens of seconds of mkntfs, newfs and file copies for every case
// of the long suites. The script's cache makes it once; each process keeps
// a copy it never changes, and each test works on a copy of that
// (CopyFixtureDisk).
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/command.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace vxtest {

struct FixtureDisk {
  std::string image;     // this process's disk; read it or copy it, never change it
  std::string manifest;  // manifest.sha256 beside it, as the script writes it
  std::string error;     // the script's output when it failed, else ""
};

// options: make_fixture.sh's options ("--mac-layout --windows-install");
// size: the disk's size as the script takes it ("192M"). The script's own
// cache (--cache, in the build tree) makes each distinct disk once for the
// suite; this process keeps its copy in a folder of its own.
inline const FixtureDisk& MadeFixtureDisk(const std::string& options, const std::string& size) {
  static std::map<std::string, FixtureDisk> made;
  static std::vector<std::unique_ptr<TempDir>> folders;
  const std::string key = options + " " + size;
  auto it = made.find(key);
  if (it != made.end()) return it->second;

  folders.push_back(std::make_unique<TempDir>());
  const TempDir& folder = *folders.back();
  const std::string& bin = BinaryDir();
  FixtureDisk disk;
  disk.image = folder.file("disk.img");
  disk.manifest = folder.file("manifest.sha256");
  int st = 0;
  const std::string out =
      RunShell("TMPDIR=" + ShellQuote(folder.path()) + " " +
                   ShellQuote(SourceDir() + "/tools/fixtures/make_fixture.sh") + " --cache " +
                   ShellQuote(bin + "/fixture-cache") + " --tool " +
                   ShellQuote(bin + "/tools/fixtures/vantryx-mkfixture") + " --fsck " +
                   ShellQuote(bin + "/engine/vantryx-fsck-hfs") + " " + options + " " +
                   ShellQuote(disk.image) + " " + size + " 2>&1",
               &st);
  if (st != 0) disk.error = out.empty() ? "make_fixture.sh failed" : out;
  return made.emplace(key, disk).first->second;
}

// The start of a command line that runs the fixture's verifier
// (verify_fixture.py) with the build's HFS+ checker; append its options, the
// image and the manifest. Its sound verdicts on volumes are kept in the
// build tree, shared by every test: a volume the same bytes of which were
// found sound before in the same place is not read again (the crash tests
// judge many disks whose volumes no cut reached).
inline std::string VerifierCommand() {
  return "python3 " + ShellQuote(SourceDir() + "/tools/fixtures/verify_fixture.py") + " --fsck " +
         ShellQuote(BinaryDir() + "/engine/vantryx-fsck-hfs") + " --verdicts " +
         ShellQuote(BinaryDir() + "/fixture-cache/verdicts");
}

// A private copy of the shared disk at path; "" when done, else why not.
inline std::string CopyFixtureDisk(const FixtureDisk& disk, const std::string& path) {
  if (!disk.error.empty()) return disk.error;
  int st = 0;
  const std::string out = RunShell(
      "cp --sparse=always " + ShellQuote(disk.image) + " " + ShellQuote(path) + " 2>&1", &st);
  return st == 0 ? std::string() : out;
}

}  // namespace vxtest
