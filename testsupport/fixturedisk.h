// SPDX-License-Identifier: GPL-2.0-or-later
// A disk of tools/fixtures/make_fixture.sh, made once for every test of the
// build that asks for it with the same options. CTest starts each test case
// as a process of its own, so a disk made "once per program" was made once
// per case: tens of seconds of mkntfs, newfs and file copies for every case
// of the long suites. Here the first process makes the disk in the build
// tree under a lock and the others take it; it is made again when the
// script or a program it runs is newer than the disk. Tests never change
// the shared disk: they copy it (CopyFixtureDisk).
#pragma once
#include <sys/stat.h>

#include <map>
#include <string>

#include "testsupport/command.h"
#include "testsupport/treepaths.h"

namespace vxtest {

struct FixtureDisk {
  std::string image;     // the shared disk; read it or copy it, never change it
  std::string manifest;  // manifest.sha256 beside it, as the script writes it
  std::string error;     // the script's output when it failed, else ""
};

// options: make_fixture.sh's options ("--mac-layout --windows-install");
// size: the disk's size as the script takes it ("192M").
inline const FixtureDisk& MadeFixtureDisk(const std::string& options, const std::string& size) {
  static std::map<std::string, FixtureDisk> made;
  const std::string key = options + " " + size;
  auto it = made.find(key);
  if (it != made.end()) return it->second;

  // One folder per set of options, named by them so a look at the build
  // tree says which disk is which.
  std::string name;
  for (char c : key) name += (isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  const std::string bin = BinaryDir();
  const std::string top = bin + "/testdisks";
  const std::string folder = top + "/" + name;
  ::mkdir(top.c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);

  const std::string script = SourceDir() + "/tools/fixtures/make_fixture.sh";
  const std::string tool = bin + "/tools/fixtures/vantryx-mkfixture";
  const std::string fsck = bin + "/engine/vantryx-fsck-hfs";
  const std::string verifier = SourceDir() + "/tools/fixtures/verify_fixture.py";
  const std::string image = folder + "/disk.img";
  const std::string q = ShellQuote(image);
  std::string fresh = "[ -f " + q + " ]";
  for (const std::string* input : {&script, &tool, &fsck, &verifier})
    fresh += " && [ " + q + " -nt " + ShellQuote(*input) + " ]";
  int st = 0;
  const std::string out = RunShell(
      "exec 9>" + ShellQuote(folder + "/lock") + " && flock 9 && { " + fresh + " || { rm -f " + q +
          " && mkdir -p " + ShellQuote(folder + "/tmp") + " && TMPDIR=" + ShellQuote(folder + "/tmp") + " " +
          ShellQuote(script) + " --tool " + ShellQuote(tool) + " --fsck " + ShellQuote(fsck) + " " + options +
          " " + ShellQuote(image + ".new") + " " + size + " && mv " + ShellQuote(image + ".new") + " " + q +
          "; }; } 2>&1",
      &st);
  FixtureDisk disk;
  disk.image = image;
  disk.manifest = folder + "/manifest.sha256";
  if (st != 0) disk.error = out.empty() ? "make_fixture.sh failed" : out;
  return made.emplace(key, disk).first->second;
}

// A private copy of the shared disk at path; "" when done, else why not.
inline std::string CopyFixtureDisk(const FixtureDisk& disk, const std::string& path) {
  if (!disk.error.empty()) return disk.error;
  int st = 0;
  const std::string out =
      RunShell("cp --sparse=always " + ShellQuote(disk.image) + " " + ShellQuote(path) + " 2>&1", &st);
  return st == 0 ? std::string() : out;
}

}  // namespace vxtest
