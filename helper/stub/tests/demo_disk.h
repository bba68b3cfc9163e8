// SPDX-License-Identifier: GPL-2.0-or-later
// The demo disk of tools/fixtures/make_fixture.sh (192 MiB: EFI/FAT32,
// Mac/HFS+, Windows/NTFS, hybrid MBR, a manifest of every file), made once
// per test program by the engine's demo fixture; each test copies it into
// its own folder.
#pragma once
#include <string>

#include "engine/stub1/tests/demo_fixture.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"
#include "testsupport/textpattern.h"
#include "testsupport/treepaths.h"

namespace demodisk {

// A copy of the demo disk at path; "" when done, else why not.
inline std::string CopyTo(const std::string& path) {
  const vxdemo::Demo& demo = vxdemo::MadeDemo();
  if (!demo.error.empty()) return demo.error;
  int st = 0;
  const std::string out = vxtest::RunShell("cp --sparse=always " + vxtest::ShellQuote(demo.image) +
                                               " " + vxtest::ShellQuote(path) + " 2>&1",
                                           &st);
  return st == 0 ? std::string() : out;
}

}  // namespace demodisk

namespace demodisk {

// The first engine action that the driver's diagnostics (text) show
// answering "not implemented" ("act(0x00000220)"), or "". Parts of the
// engine arrive one by one; a test that needs a missing one stops with it
// (a failure under CI).
inline std::string MissingAction(const std::string& text) {
  const size_t at = text.find(" error: 0x000100a4");
  if (at == std::string::npos || at < 15) return {};
  return text.substr(at - 15, 15);
}

inline std::string ReadText(const std::string& path) {
  return vxtest::RunShell("cat " + vxtest::ShellQuote(path) + " 2>/dev/null");
}

// vantryx-cli as a test runs it: in folder, on the disks given, with its
// state (the engine's settings and every log) in folder/vantryx. Append the
// arguments.
inline std::string CliCommand(const std::string& folder, const std::string& disks) {
  return "cd " + vxtest::ShellQuote(folder) + " && XDG_STATE_HOME=" + vxtest::ShellQuote(folder) +
         " VANTRYX_DISKS=" + vxtest::ShellQuote(disks) + " " +
         vxtest::ShellQuote(vxtest::BinaryDir() + "/tools/vantryx-cli");
}

// The driver's diagnostics of the runs of CliCommand(folder, ...).
inline std::string CliLog(const std::string& folder) {
  return ReadText(folder + "/vantryx/vantryx-cli.log");
}

}  // namespace demodisk

namespace demodisk {

// A field of `sgdisk -i N` ("First sector", "Partition name").
inline std::string SgdiskField(const std::string& image, int number, const std::string& field) {
  const std::string out =
      vxtest::RunShell("sgdisk -i " + std::to_string(number) + " " + vxtest::ShellQuote(image));
  vxtest::PatternGroups m;
  if (!vxtest::TextPattern(field + ": ([^\\n(]*)").Finds(out, &m)) return {};
  std::string v = m[1];
  while (!v.empty() && v.back() == ' ') v.pop_back();
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return v;
}

// The first and last sector of GPT partition number, from one sgdisk run.
struct Bounds {
  uint64_t first = 0, last = 0;
  uint64_t Bytes() const { return (last - first + 1) * 512; }
};
inline Bounds EntryBounds(const std::string& image, int number) {
  const std::string out =
      vxtest::RunShell("sgdisk -i " + std::to_string(number) + " " + vxtest::ShellQuote(image));
  Bounds b;
  vxtest::PatternGroups m;
  if (vxtest::TextPattern("First sector: (\\d+)").Finds(out, &m)) b.first = std::stoull(m[1]);
  if (vxtest::TextPattern("Last sector: (\\d+)").Finds(out, &m)) b.last = std::stoull(m[1]);
  return b;
}

inline uint64_t FirstSector(const std::string& image, int number) {
  return std::stoull("0" + SgdiskField(image, number, "First sector"));
}
inline uint64_t LastSector(const std::string& image, int number) {
  return std::stoull("0" + SgdiskField(image, number, "Last sector"));
}
// Bytes of GPT partition number on a disk of 512-byte sectors.
inline uint64_t PartitionBytes(const std::string& image, int number) {
  return (LastSector(image, number) - FirstSector(image, number) + 1) * 512;
}

}  // namespace demodisk
