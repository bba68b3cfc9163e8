// SPDX-License-Identifier: GPL-2.0-or-later
// The disks of the merge tests: two FAT16 volumes side by side, the first
// holding one file of its own, the second a few files in folders; and the
// outside tools' reading of them (mtools for the files, fsck.fat for the
// volumes, sfdisk and sgdisk for the tables).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace vxmerge {

using vxscan::Sh;

inline constexpr uint64_t kFirst = 2048, kSize = 32768, kSecond = kFirst + kSize;
inline constexpr uint64_t kMergedSize = 2 * kSize;
inline constexpr char kKept[] = "the first volume's own file\n";

// Bytes that differ from file to file.
inline std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The second volume's files by path.
inline std::map<std::string, std::string> SecondFiles() {
  return {{"/ONE.BIN", Pattern(70000, 1)},
          {"/dir/two.txt", "the second volume's notes\n"},
          {"/dir/sub/three.bin", Pattern(300000, 3)}};
}

inline std::string Mtools() { return "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 "; }
inline std::string At(const std::string& image, uint64_t sector) {
  return "'" + image + "@@" + std::to_string(sector * 512) + "'";
}

// A 64 MiB disk (MBR, or GPT with gpt) with the two volumes: the first at
// kFirst (MBR type firstType), the second right behind it; "" or what
// went wrong.
inline std::string MakeMergeDisk(const std::string& image, bool gpt,
                                 const std::string& firstType = "6") {
  int st = 0;
  std::string out;
  const std::string a = std::to_string(kFirst), b = std::to_string(kSecond),
                    n = std::to_string(kSize);
  if (gpt) {
    out = Sh("rm -f '" + image + "' && truncate -s 64M '" + image + "' && sgdisk -n 1:" + a + ":" +
                 std::to_string(kSecond - 1) + " -t 1:0700 -n 2:" + b + ":" +
                 std::to_string(kSecond + kSize - 1) + " -t 2:0700 '" + image + "'",
             &st);
  } else {
    out = Sh("rm -f '" + image + "' && truncate -s 64M '" + image + "' && printf 'label: dos\\n" +
                 "start=" + a + ", size=" + n + ", type=" + firstType + "\\nstart=" + b +
                 ", size=" + n + ", type=6\\n' | sfdisk -q --no-reread --no-tell-kernel '" + image +
                 "'",
             &st);
  }
  if (st != 0) return out;
  for (uint64_t at : {kFirst, kSecond}) {
    out = Sh("mkfs.fat -F 16 --offset " + std::to_string(at) + " '" + image + "' " +
                 std::to_string(kSize / 2),
             &st);
    if (st != 0) return out;
  }
  vxtest::TempDir files;
  std::filesystem::create_directories(files.path() + "/dir/sub");
  std::filesystem::create_directories(files.path() + "/empty");
  for (const auto& [path, data] : SecondFiles())
    if (!vxtest::WriteFileBytes(files.path() + path, data)) return "cannot write " + path;
  if (!vxtest::WriteFileBytes(files.file("KEEP.TXT"), std::string(kKept))) return "keep";
  out = Sh(Mtools() + "mcopy -s -i " + At(image, kSecond) + " '" + files.path() + "/ONE.BIN' '" +
               files.path() + "/dir' '" + files.path() + "/empty' ::/ && " + Mtools() +
               "mcopy -i " + At(image, kFirst) + " '" + files.file("KEEP.TXT") + "' ::/",
           &st);
  return st == 0 ? "" : out;
}

// Every file of the FAT volume at `sector`, by path, as mcopy reads it.
inline std::map<std::string, std::string> ReadFat(const std::string& image, uint64_t sector) {
  std::map<std::string, std::string> tree;
  vxtest::TempDir out;
  Sh(Mtools() + "mcopy -s -n -i " + At(image, sector) + " ::/ '" + out.path() + "'");
  namespace fs = std::filesystem;
  for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
    if (!entry.is_regular_file()) continue;
    const std::vector<uint8_t> bytes = vxtest::ReadFileBytes(entry.path().string());
    tree["/" + fs::relative(entry.path(), out.path()).string()] =
        std::string(bytes.begin(), bytes.end());
  }
  return tree;
}

inline bool Holds(const std::map<std::string, std::string>& tree, const std::string& path,
                  const std::string& data) {
  const auto it = tree.find(path);
  return it != tree.end() && it->second == data;
}

// fsck.fat -n over the volume at `sector` of `sectors`: 0 when clean.
inline int FsckFat(const std::string& image, uint64_t sector, uint64_t sectors, std::string* text,
                   bool repairFirst = false) {
  vxtest::TempDir dir;
  const std::string part = dir.file("part");
  EXPECT_TRUE(vxtest::ExtractRange(image, sector * 512, sectors * 512, part));
  if (repairFirst) Sh("fsck.fat -a '" + part + "'");
  int st = 0;
  *text = Sh("fsck.fat -n '" + part + "'", &st);
  return st;
}

// The volume at `sector` passes fsck.fat, mended in place first when the
// check finds something (as the user's repair would).
inline ::testing::AssertionResult SoundOrMended(const std::string& image, uint64_t sector,
                                                uint64_t sectors) {
  std::string text;
  if (vxmerge::FsckFat(image, sector, sectors, &text) == 0) return ::testing::AssertionSuccess();
  const std::string part = image + ".part";
  EXPECT_TRUE(vxtest::ExtractRange(image, sector * 512, sectors * 512, part));
  Sh("fsck.fat -a '" + part + "'");
  EXPECT_TRUE(vxtest::PutFileAt(part, image, sector * 512));
  Sh("rm -f '" + part + "'");
  if (vxmerge::FsckFat(image, sector, sectors, &text) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "fsck.fat after its repair:\n" << text;
}

// The FAT volume's size as its boot sector gives it, in sectors.
inline uint64_t FatSectors(const std::string& image, uint64_t sector) {
  const std::vector<uint8_t> boot = vxscan::ReadAt(image, sector * 512, 512);
  if (boot.size() < 512) return 0;
  uint64_t n = boot[0x13] | (boot[0x14] << 8);
  if (n == 0)
    n = boot[0x20] | (boot[0x21] << 8) | (boot[0x22] << 16) | (uint64_t{boot[0x23]} << 24);
  return n;
}

}  // namespace vxmerge
