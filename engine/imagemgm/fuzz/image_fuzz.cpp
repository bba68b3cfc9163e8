// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for the VHD, VDI and Parallels HDD readers: the input is an image file opened
// through the image library from memory (no file is written per input).
// Every file the image names is served with the same bytes, so a
// differencing VHD's parent links are followed as far as the loop check; a
// VDI child gets the image itself attached as its parent.
// An opened image is read, queried, written a little, committed and
// re-linked, all in memory.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/imagemgm/fuzz/memimage.h"
#include "engine/imagemgm/src/base/im.h"

namespace {

using imagefuzz::Memory;
using imagefuzz::QuietLog;

constexpr char kImagePath[] = "mem://fuzz/image.vhd";
// Small, so that an input claiming large blocks costs no large fills: a
// block past 256 KiB is refused for want of room, and the readers' block
// and table code is reached with smaller ones.
constexpr uint64_t kMaxFileBytes = 1ull << 18;

void UseDisk(VIM::VimDisk* disk) {
  VIM::VimInfo info{};
  disk->GetInfo(&info);
  // The layout walk, over every table entry the image has.
  VIM::VimLayoutCheck check{};
  disk->IoControl(VIM::VIM_IOCTL_CHECK_LAYOUT, nullptr, 0, &check, sizeof check, nullptr);
  // Counts are in the disk's own sectors, which need not be 512 bytes (the
  // formats here take at most 32 KiB). One buffer for every input: clearing
  // megabytes per input cost more than the rest of the run.
  constexpr uint64_t kLargestSector = 32768;
  static std::vector<uint8_t> buffer(64 * kLargestSector);
  if (info.sectorSize > kLargestSector) return;
  const uint64_t size = info.size;
  const uint64_t places[] = {0, size / 2, size > 64 ? size - 64 : 0, 127, 129};
  for (uint64_t at : places) {
    if (at >= size) continue;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(64, size - at));
    disk->Read(at, n, buffer.data());
    uint64_t run = 0;
    bool allocated = false;
    disk->GetAllocRange(at, 1u << 20, 1, &run, &allocated);
  }
  for (uint32_t i = 0; i <= info.extentCount; ++i) {
    VIM::VimExtentInfo e{};
    disk->GetExtentInfo(i, &e);
  }
  for (uint32_t i = 0; i < disk->GetNumberOfFiles() + 1; ++i) disk->GetFilePath(i);
  disk->IsReadOnly();
  // A little writing, in memory: new blocks, part of one, a commit, a re-link.
  if (size > 0) {
    std::memset(buffer.data(), 0xA5, 64 * uint64_t{std::max(info.sectorSize, 512u)});
    disk->OpenForCommit();
    disk->Write(0, static_cast<uint32_t>(std::min<uint64_t>(64, size)), buffer.data());
    if (size > 200) disk->Write(size / 3, 3, buffer.data());
    disk->Commit();
    disk->Read(0, static_cast<uint32_t>(std::min<uint64_t>(64, size)), buffer.data());
    disk->SetParentLink("mem://fuzz/other.vhd", nullptr);
    disk->SetParentLink(nullptr, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Memory mm;
  static QuietLog log;
  // Sparse pages: a block a write adds costs its pages, not a copy and a
  // zero-filled growth of the whole file.
  imagefuzz::SparseBytes image;
  image.Write(0, data, size);
  imagefuzz::SparseFileIo fileIo(image, kImagePath, kMaxFileBytes);
  VIM::VimParam param{&mm, &log, &fileIo, nullptr, nullptr, nullptr};
  for (uint32_t flags : {VIM::VIM_OPEN_READ_ONLY, 0u}) {
    VIM::VimDisk* disk = nullptr;
    if (VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_VHD | VIM::VIM_FORMAT_VDI | VIM::VIM_FORMAT_HDD,
                         kImagePath, flags, nullptr, 0, &disk) == 0) {
      VIM::VimDisk* parent = nullptr;
      if (!disk->GetParent() && VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_VDI, kImagePath,
                                                 VIM::VIM_OPEN_READ_ONLY, nullptr, 0, &parent) == 0)
        disk->SetParent(parent);
      UseDisk(disk);
      disk->Close();
    }
  }
  return 0;
}
