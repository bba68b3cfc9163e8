// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for the VHDX reader: the input is an image file opened
// from memory, read-only (a pending log refused) and writable (a pending
// log replayed), then read, queried and written a little, all in memory.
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
  std::vector<uint8_t> buffer(16 * uint64_t{std::max(info.sectorSize, 512u)});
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
    std::memset(buffer.data(), 0xA5, buffer.size());
    disk->Write(0, static_cast<uint32_t>(std::min<uint64_t>(16, size)), buffer.data());
    if (size > 64) disk->Write(size - 3, 3, buffer.data());
    disk->Read(0, static_cast<uint32_t>(std::min<uint64_t>(16, size)), buffer.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static imagefuzz::Memory mm;
  static imagefuzz::QuietLog log;
  const std::vector<uint8_t> image(data, data + size);
  imagefuzz::MemFileIo fileIo(image, kImagePath, size + kGrowth);
  VIM::VimParam param{&mm, &log, &fileIo, nullptr, nullptr, nullptr};
  for (uint32_t flags : {VIM::VIM_OPEN_READ_ONLY, 0u}) {
    VIM::VimDisk* disk = nullptr;
    if (VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_VHDX, kImagePath, flags | VIM::VIM_OPEN_NO_PARENT,
                         nullptr, 0, &disk) == 0) {
      UseDisk(disk);
      disk->Close();
    }
  }
  return 0;
}
