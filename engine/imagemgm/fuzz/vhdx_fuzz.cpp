// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for the VHDX reader: the input is an image file opened
// from memory, read-only (a pending log refused) and writable (a pending
// log replayed), then read (a differencing image over itself as parent),
// queried, written a little, re-linked and detached, all in memory.
//
// A VHDX file puts its regions on whole MiB, so a whole image is a few MiB,
// far too large to search. An input below 1 MiB is therefore a compact
// image: five 4 KiB pieces of the head (identifier, both headers, both
// region tables), then for each further MiB of the file 8 KiB at its start
// and 4 KiB at 64 KiB into it (where metadata items begin); every other
// byte is zero. Larger inputs are whole images.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/imagemgm/fuzz/memimage.h"
#include "engine/imagemgm/src/base/im.h"

namespace {

constexpr char kImagePath[] = "mem://fuzz/image.vhdx";
// A write may add a block or two past the input.
constexpr uint64_t kGrowth = 4ull << 20;

void UseDisk(VIM::VimDisk* disk) {
  VIM::VimInfo info{};
  disk->GetInfo(&info);
  // The layout walk, over every table entry the image has.
  VIM::VimLayoutCheck check{};
  disk->IoControl(VIM::VIM_IOCTL_CHECK_LAYOUT, nullptr, 0, &check, sizeof check, nullptr);
  // One buffer for every input, for the largest sector VHDX has.
  static std::vector<uint8_t> buffer(16 * 4096);
  if (info.sectorSize > 4096) return;
  const uint64_t size = info.size;
  for (uint64_t at : {uint64_t{0}, size / 2, size > 16 ? size - 16 : 0}) {
    if (at >= size) continue;
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(16, size - at));
    disk->Read(at, n, buffer.data());
    uint64_t run = 0;
    bool allocated = false;
    disk->GetAllocRange(at, size - at, 0, &run, &allocated);
  }
  if (size > 0 && !disk->IsReadOnly()) {
    std::memset(buffer.data(), 0xA5, 16 * uint64_t{std::max(info.sectorSize, 512u)});
    disk->Write(0, static_cast<uint32_t>(std::min<uint64_t>(16, size)), buffer.data());
    if (size > 64) disk->Write(size - 3, 3, buffer.data());
    disk->Read(0, static_cast<uint32_t>(std::min<uint64_t>(16, size)), buffer.data());
    // A re-link (the locator rewritten at its new length) and a detach.
    disk->SetParentLink("mem://fuzz/other.vhdx", nullptr);
    disk->SetParentLink(nullptr, nullptr);
  }
}

constexpr size_t kHeadPiece = 4096;
constexpr size_t kHeadPieces = 5;
constexpr size_t kMiBPiece = 12288;

// The input laid out as the image it stands for, holding only the
// input's pages (no whole-image buffer: the pieces lie MiB apart).
imagefuzz::SparseBytes Expand(const uint8_t* data, size_t size) {
  imagefuzz::SparseBytes image;
  if (size >= (1u << 20)) {
    image.Write(0, data, size);
    return image;
  }
  const size_t head = std::min(size, kHeadPiece * kHeadPieces);
  const size_t pieces = (size - head + kMiBPiece - 1) / kMiBPiece;
  image.SetSize((pieces + 1) << 20);
  for (size_t i = 0; i * kHeadPiece < head; ++i)
    image.Write(i * 0x10000, data + i * kHeadPiece, std::min(kHeadPiece, head - i * kHeadPiece));
  for (size_t p = 0; p < pieces; ++p) {
    const uint8_t* from = data + head + p * kMiBPiece;
    const size_t n = std::min(kMiBPiece, size - head - p * kMiBPiece);
    const uint64_t mib = uint64_t{p + 1} << 20;
    image.Write(mib, from, std::min<size_t>(n, 8192));
    if (n > 8192) image.Write(mib + 0x10000, from + 8192, n - 8192);
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static imagefuzz::Memory mm;
  static imagefuzz::QuietLog log;
  const imagefuzz::SparseBytes image = Expand(data, size);
  imagefuzz::SparseFileIo fileIo(image, kImagePath, image.Size() + kGrowth);
  VIM::VimParam param{&mm, &log, &fileIo, nullptr, nullptr, nullptr};
  for (uint32_t flags : {VIM::VIM_OPEN_READ_ONLY, 0u}) {
    VIM::VimDisk* disk = nullptr;
    if (VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_VHDX, kImagePath, flags | VIM::VIM_OPEN_NO_PARENT,
                         nullptr, 0, &disk) == 0) {
      // A differencing image reads through a parent: the same image, as
      // good a parent as any for the merged reads and the sector bitmaps.
      VIM::VimDisk* parent = nullptr;
      if (disk->GetNumberOfParentPaths() > 0 &&
          VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_VHDX, kImagePath,
                           VIM::VIM_OPEN_READ_ONLY | VIM::VIM_OPEN_NO_PARENT, nullptr, 0,
                           &parent) == 0)
        disk->SetParent(parent);
      UseDisk(disk);
      disk->Close();
    }
  }
  return 0;
}
