// SPDX-License-Identifier: GPL-2.0-or-later
// Test volumes for the HFS+ checker: an image file holding an HFS+ volume
// made and filled by the file-system driver library's own formatter.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compat/fsckhfs/hostblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"

namespace hfstest {

constexpr uint64_t kMiB = 1 << 20;

// An HFS+ volume of `mib` MiB at `offset` bytes in an image of offset + mib
// + `after` MiB, with a folder, a small file with a non-ASCII name and a
// larger one. Empty on success, else what failed.
inline std::string MakeVolume(const std::string& image, uint64_t mib, uint64_t offset = 0,
                              uint64_t after = 0, const std::string& label = "Fixture") {
  std::ofstream(image, std::ios::binary | std::ios::trunc).close();
  std::filesystem::resize_file(std::filesystem::path(image), offset + mib * kMiB + after * kMiB);
  vxhost::HostBlock block;
  vxhost::WindowRequest w;
  w.path = image;
  w.offset = offset;
  w.length = mib * kMiB;
  w.write = true;
  if (std::string err = block.Open(w); !err.empty()) return err;
  omvl::BlockDev dev(&block);
  const omvl::FsDriver* hfs = nullptr;
  for (const omvl::FsDriver* d : omvl::Drivers())
    if (std::strcmp(d->name, "HFS+") == 0) hfs = d;
  if (!hfs) return "no HFS+ driver";
  omvl::FormatOptions o;
  o.kind = omvl::FsKind::HfsPlus;
  o.label = label;
  if (hfs->Format(dev, o) != 0) return "format failed";
  std::unique_ptr<omvl::FsVolume> vol;
  if (hfs->Mount(dev, true, &vol) != 0) return "mount failed";
  if (vol->MkDir("/Fotos") != 0) return "mkdir failed";
  for (const char* name : {"/Fotos/Grüße.txt", "/big.bin"}) {
    std::unique_ptr<omvl::FsFile> f;
    if (vol->Create(name, &f) != 0) return std::string("create failed: ") + name;
    const std::string data(std::strcmp(name, "/big.bin") == 0 ? 300000 : 10, 'x');
    uint32_t done = 0;
    if (f->Write(0, data.data(), static_cast<uint32_t>(data.size()), &done) != 0)
      return std::string("write failed: ") + name;
  }
  if (vol->Flush() != 0) return "flush failed";
  return {};
}

// Writes bytes into the image at a byte offset.
inline void WriteAt(const std::string& image, uint64_t at, const std::vector<uint8_t>& b) {
  std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace hfstest
