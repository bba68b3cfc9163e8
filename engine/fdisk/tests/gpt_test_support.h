// SPDX-License-Identifier: GPL-2.0-or-later
// GPT images made by sgdisk and what sgdisk says about them.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fdisk/guid2string.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "fdisk_test_support.h"
#include "prim/byteorder.h"
#include "testsupport/treepaths.h"

namespace fdisktest {

inline bool Sgdisk(const std::string& image, const std::string& args) {
  return Shell("sgdisk " + args + " '" + image + "' >/dev/null").status == 0;
}

// An image that sgdisk made with these calls (each its own run), copied to
// path. sgdisk waits a second after every write, so the result of each
// distinct recipe is kept in the build tree and copied from there; a
// missing copy is made again, under a temporary name renamed into place.
inline bool SgdiskImage(const std::string& path, uint64_t bytes,
                        const std::vector<std::string>& calls) {
  std::string recipe = std::to_string(bytes);
  for (const auto& c : calls) recipe += "|" + c;
  const std::string cacheDir = vxtest::BinaryDir() + "/fdisktest-images";
  const std::string cached =
      cacheDir + "/" + std::to_string(std::hash<std::string>{}(recipe)) + ".img";
  if (access(cached.c_str(), R_OK) != 0) {
    Shell("mkdir -p '" + cacheDir + "'");
    const std::string temp = cached + "." + std::to_string(getpid()) + ".tmp";
    if (!MakeImage(temp, bytes)) return false;
    for (const auto& c : calls) {
      std::string command = "sgdisk ";
      command += c;
      command += " '" + temp + "' >/dev/null";
      if (Shell(command).status != 0) {
        unlink(temp.c_str());
        return false;
      }
    }
    if (rename(temp.c_str(), cached.c_str()) != 0) return false;
  }
  return Shell("cp --sparse=always '" + cached + "' '" + path + "'").status == 0;
}

// sgdisk -v also says "No problems found" after it silently fell back to
// a backup copy, so its warnings count as problems too.
inline bool SgdiskClean(const std::string& image, std::string* text = nullptr) {
  const RunResult r = Shell("sgdisk -v '" + image + "'");
  if (text) *text = r.out;
  return r.out.find("No problems found") != std::string::npos &&
         r.out.find("ERROR") == std::string::npos && r.out.find("Caution") == std::string::npos &&
         r.out.find("Warning") == std::string::npos;
}

struct SgPartition {
  uint32_t number = 0;
  std::string type;    // upper-case GUID text
  std::string unique;  // upper-case GUID text
  uint64_t first = 0, last = 0;
  uint64_t attributes = 0;
  std::string name;
};

inline std::string After(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  return text.substr(from, text.find('\n', from) - from);
}

// `sgdisk -i N` for every partition number `sgdisk -p` lists.
inline std::vector<SgPartition> SgdiskPartitions(const std::string& image) {
  std::vector<SgPartition> out;
  std::istringstream in(Shell("sgdisk -p '" + image + "'").out);
  std::string line;
  bool table = false;
  std::vector<uint32_t> numbers;
  while (std::getline(in, line)) {
    if (line.rfind("Number", 0) == 0) {
      table = true;
      continue;
    }
    if (!table) continue;
    std::istringstream words(line);
    uint32_t n = 0;
    if (words >> n) numbers.push_back(n);
  }
  for (uint32_t n : numbers) {
    const std::string info = Shell("sgdisk -i " + std::to_string(n) + " '" + image + "'").out;
    SgPartition p;
    p.number = n;
    p.type = After(info, "Partition GUID code: ").substr(0, 36);
    p.unique = After(info, "Partition unique GUID: ").substr(0, 36);
    p.first = std::stoull(After(info, "First sector: "));
    p.last = std::stoull(After(info, "Last sector: "));
    p.attributes = std::stoull(After(info, "Attribute flags: "), nullptr, 16);
    std::string name = After(info, "Partition name: ");
    if (name.size() >= 2) name = name.substr(1, name.size() - 2);
    p.name = name;
    out.push_back(p);
  }
  return out;
}

inline std::string GuidText(const GUID& g) {
  char text[40];
  Guid2String(&g, text, sizeof text, GUID2STRING_UPPER);
  return text;
}

inline std::string NameText(const FDISK::PARTITION_INFORMATION_GPT& g) {
  std::string s;
  for (int i = 0; i < 36 && g.Name[i] != 0; ++i) s += static_cast<char>(g.Name[i] & 0xFF);
  return s;
}

// Edits the GPT header at lba of a 512-byte-sector image and, unless told
// otherwise, makes its CRC right again.
template <class Edit>
bool PatchGptHeader(const std::string& image, uint64_t lba, Edit edit, bool fixCrc = true) {
  auto block = ReadBytes(image, lba * 512, 512);
  if (block.size() != 512) return false;
  auto* h = reinterpret_cast<FDISK::EfiPartitionTableHeader*>(block.data());
  edit(block.data(), h);
  if (fixCrc) {
    uint32_t size = h->HeaderSize;
    if (size > 512) size = 512;
    h->HeaderCRC32 = 0;
    h->HeaderCRC32 = FDISK::CalculateCrc32(block.data(), size);
  }
  return WriteBytes(image, lba * 512, block.data(), 512);
}

inline uint64_t ImageSectors(const std::string& image) {
  return std::stoull(Shell("stat -c %s '" + image + "'").out) / 512;
}

// A loop device over an image with 4096-byte logical sectors, detached at
// the end of the scope; empty when the machine cannot make one.
class Loop4k {
 public:
  explicit Loop4k(const std::string& image) {
    const RunResult r = Shell("losetup -b 4096 -f --show '" + image + "'");
    if (r.status == 0 && r.out.rfind("/dev/loop", 0) == 0)
      m_dev = r.out.substr(0, r.out.find('\n'));
  }
  ~Loop4k() {
    if (!m_dev.empty()) Shell("losetup -d " + m_dev);
  }
  Loop4k(const Loop4k&) = delete;
  Loop4k& operator=(const Loop4k&) = delete;
  const std::string& dev() const { return m_dev; }

 private:
  std::string m_dev;
};

}  // namespace fdisktest
