// SPDX-License-Identifier: GPL-2.0-or-later
// What the tests of the sparse image formats share: opening images through
// the library, writing and reading sector patterns, the image file's bytes,
// and qemu-img's word on an image (check, compare with a raw file, map).
#pragma once
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/imagemgm/tests/vim_test_support.h"
#include "testsupport/files.h"

namespace vimtest {

// Byte ranges: start, length.
using ByteRanges = std::vector<std::pair<uint64_t, uint64_t>>;

inline void AddRange(ByteRanges& ranges, uint64_t start, uint64_t length) {
  if (!ranges.empty() && ranges.back().first + ranges.back().second == start)
    ranges.back().second += length;
  else
    ranges.push_back({start, length});
}

// The data ranges of `qemu-img map --output=json`, neighbours merged.
inline ByteRanges QemuDataRanges(const std::string& map) {
  ByteRanges ranges;
  for (size_t at = map.find('{'); at != std::string::npos; at = map.find('{', at + 1)) {
    unsigned long long start = 0, length = 0;
    if (sscanf(map.c_str() + at, "{ \"start\": %llu, \"length\": %llu", &start, &length) != 2)
      continue;
    if (map.substr(at, map.find('}', at) - at).find("\"data\": true") == std::string::npos)
      continue;
    AddRange(ranges, start, length);
  }
  return ranges;
}

class ImageTest : public VimTest {
 public:
  VIM::VimDisk* Open(const std::string& name, uint32_t flags = VIM::VIM_OPEN_READ_ONLY,
                     uint32_t* rc = nullptr) {
    VIM::VimDisk* disk = nullptr;
    const uint32_t r =
        VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_ALL, Path(name).c_str(), flags, nullptr, 0, &disk);
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(r, 0u) << name;
    return disk;
  }
  void WriteRuns(VIM::VimDisk* disk, const std::vector<SectorRun>& runs, uint32_t seed) {
    for (const SectorRun& r : runs) {
      std::vector<uint8_t> data = Pattern(r.sector, r.count, seed);
      ASSERT_EQ(disk->Write(r.sector, r.count, data.data()), 0u) << r.sector;
    }
  }
  // The judge of a write of newData at sector first that was cut short:
  // every sector of all reads as it was (oldData) or as written, and a
  // write that finished (done) reads back whole. "" when that holds, else
  // the first sector that breaks it.
  static std::string OldOrNew(const std::vector<uint8_t>& all, const std::vector<uint8_t>& oldData,
                              const std::vector<uint8_t>& newData, uint64_t first, bool done) {
    const uint64_t count = newData.size() / 512;
    if (all.size() < oldData.size()) return "the disk reads shorter than it was";
    for (uint64_t s = 0; s < oldData.size() / 512; ++s) {
      const auto at = static_cast<long>(s * 512);
      const bool inside = s >= first && s < first + count;
      const bool old = std::equal(all.begin() + at, all.begin() + at + 512, oldData.begin() + at);
      const bool written =
          inside && std::equal(all.begin() + at, all.begin() + at + 512,
                               newData.begin() + static_cast<long>((s - first) * 512));
      if (!old && !written) return "sector " + std::to_string(s) + " is neither old nor new";
      if (done && inside && !written)
        return "sector " + std::to_string(s) + " of a finished write is old";
    }
    return {};
  }
  // The whole disk, read through the library.
  std::vector<uint8_t> ReadAll(VIM::VimDisk* disk) {
    VIM::VimInfo info{};
    disk->GetInfo(&info);
    std::vector<uint8_t> all(info.size * 512);
    const uint32_t chunk = 8192;
    for (uint64_t s = 0; s < info.size; s += chunk) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, info.size - s));
      EXPECT_EQ(disk->Read(s, n, all.data() + s * 512), 0u) << s;
    }
    return all;
  }
  // The allocated ranges of the disk's first `sectors` as the library
  // reports them, in bytes, neighbours merged.
  void AllocatedRanges(VIM::VimDisk* disk, uint64_t sectors, ByteRanges* ranges) {
    ranges->clear();
    for (uint64_t at = 0; at < sectors;) {
      uint64_t run = 0;
      bool allocated = false;
      ASSERT_EQ(disk->GetAllocRange(at, sectors - at, 0, &run, &allocated), 0u);
      ASSERT_GT(run, 0u);
      if (allocated) AddRange(*ranges, at * 512, run * 512);
      at += run;
    }
  }
  std::vector<uint8_t> Bytes(const std::string& name) const {
    return vxtest::ReadFileBytes(Path(name));
  }
  void PatchBytes(const std::string& name, uint64_t at, const void* b, size_t n) {
    std::fstream f(Path(name), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(static_cast<const char*>(b), static_cast<std::streamsize>(n));
  }
  // qemu-img check of an image of qemu's format name: exit 0, no errors.
  void ExpectQemuCheckClean(const std::string& format, const std::string& name) {
    int rc = -1;
    const std::string out = QemuImg("check -f " + format + " " + Quote(Path(name)), &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("No errors were found on the image."), std::string::npos) << out;
  }
  // qemu-img compare of the image with a raw file: exit 0.
  void ExpectQemuSameAsRaw(const std::string& format, const std::string& name,
                           const std::string& raw) {
    int rc = -1;
    const std::string out = QemuImg(
        "compare -f " + format + " -F raw " + Quote(Path(name)) + " " + Quote(Path(raw)), &rc);
    EXPECT_EQ(rc, 0) << out;
  }
};

}  // namespace vimtest
