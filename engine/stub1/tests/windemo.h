// SPDX-License-Identifier: GPL-2.0-or-later
// The demo disk with an installed Windows on its third partition, made by
// make_fixture.sh once for all the test programs of the build (--cache: a
// folder of the build tree; parallel tests wait for each other) and copied
// (sparse) into `image`. Empty on success, else what the script said.
#pragma once
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "prim/byteorder.h"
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

// Where the demo's Windows partition (the GPT's third entry) lies, as
// sgdisk -i reads it, and the disk signature of the MBR (byte 440).
struct WindowsPlace {
  uint64_t first = 0, last = 0;  // sectors
  std::string guid;              // the partition's unique GUID as sgdisk prints it
  uint32_t signature = 0;
};

inline WindowsPlace ReadWindowsPlace(const std::string& image) {
  WindowsPlace place;
  std::istringstream in(vxtest::RunShell("sgdisk -i 3 " + vxtest::ShellQuote(image) + " 2>&1"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("First sector: ", 0) == 0) place.first = std::stoull(line.substr(14));
    if (line.rfind("Last sector: ", 0) == 0) place.last = std::stoull(line.substr(13));
    if (line.rfind("Partition unique GUID: ", 0) == 0) place.guid = line.substr(23);
  }
  uint8_t bytes[4] = {};
  std::ifstream disk(image, std::ios::binary);
  if (disk.seekg(440).read(reinterpret_cast<char*>(bytes), sizeof bytes))
    place.signature = le::u32(bytes);
  return place;
}

}  // namespace vxscan
