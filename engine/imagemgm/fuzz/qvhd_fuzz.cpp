// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for QVHD records: the input is a stored block record,
// checked and unpacked (with zlib for compressed payloads and a stand-in
// cipher for enciphered ones) into blocks of a few geometries, then
// queried and packed again. The same input is also a main file: its first
// bytes are a first-level block index whose records are looked up and
// changed, and it holds a parts-info record that a data file is reopened
// from, and is checked as an extent-info and a descriptor record. An input
// that begins "QVHD" is a whole image: a u32 length, that many bytes of
// main file, and the rest the extent's data file; it is opened through the
// library's entry point, read, and its blocks checked. Everything stays in
// memory.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/imagemgm/fuzz/memimage.h"
#include "engine/imagemgm/fuzz/xorcipher.h"
#include "engine/imagemgm/fuzz/zlibcodec.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/imagemgm/src/qvhd/extentfile.h"
#include "engine/imagemgm/src/qvhd/imalloctableindex.h"
#include "engine/imagemgm/src/qvhd/qvhdblock.h"
#include "engine/imagemgm/src/qvhd/qvhddisk.h"
#include "engine/imagemgm/src/qvhd/qvhdextentinfo.h"

namespace {

class Deflate final : public imagefuzz::ZlibCodec {
 public:
  void Destroy() override {}
};

// The input as a main file whose first-level table lies at its start.
void WalkIndex(imagefuzz::Memory* mm, imagefuzz::QuietLog* log, const uint8_t* data, size_t size) {
  auto* file = new imagefuzz::MemFile(std::vector<uint8_t>(data, data + size), 4u << 20);
  uint64_t end = (size + 4095) / 4096 * 4096;
  {
    VIM::ImAllocTableIndex index(mm, log);
    if (index.Init(file, 0, 4 * 1024, 0, 1024, &end) == 0) {
      VIM::QVHD_BlockAddress e{};
      for (uint64_t b : {0u, 1025u, 2047u, 4095u}) index.Read(b, &e);
      index.Write(1026, &e);
      index.Read(3000, &e);
    }
  }
  file->Close();
}

// The input as a main file with a parts-info record at its start.
void WalkPartsInfo(imagefuzz::Memory* mm, imagefuzz::QuietLog* log,
                   const std::vector<uint8_t>& image) {
  imagefuzz::MemFileIo io(image, "x.qbe", 4u << 20);
  VIM::ImFile* data = nullptr;
  if (VIM::OpenExtentFile(mm, log, &io, "x.qbe", 1, true, &data) != 0) return;
  data->SetMaxPartSize(1u << 20);
  imagefuzz::MemFile main(&image, 4u << 20);
  if (static_cast<VIM::ExtentFile*>(data)->ReadPartsInfo(&main, 0, 0) == 0) {
    uint64_t total = 0;
    data->GetSize(&total);
    uint8_t buffer[512];
    for (uint64_t at : {uint64_t{0}, total / 2, total ? total - 1 : 0})
      data->ReadBytes(at, buffer, 1);
  }
  data->Close();
}

class Services final : public OMVL::ICompressIo, public OMVL::ICryptIo {
 public:
  uint32_t CreateProvider(uint32_t type, OMVL::ICompress** provider) override {
    if (type != 1) return 1;
    *provider = &m_deflate;
    return 0;
  }
  uint32_t CreateProvider(uint32_t, OMVL::ICrypt** provider) override {
    *provider = &m_cipher;
    return 0;
  }

 private:
  Deflate m_deflate;
  imagefuzz::XorCipher m_cipher{16};
};

// The main file at kMainPath, the data file at any path ending ".qbe"; no
// other file exists and nothing new is made.
class ImageFiles final : public OMVL::IFileIo {
 public:
  static constexpr const char* kMainPath = "/fuzz/image.qvhd";
  ImageFiles(std::vector<uint8_t> main, std::vector<uint8_t> data)
      : m_main(std::move(main)), m_data(std::move(data)) {}
  uint32_t OpenCreate(const char* path, uint32_t, uint32_t disposition,
                      OMVL::IFile** file) override {
    int exists = 0;
    Exists(path, &exists);
    if (!exists || disposition == OMVL::FILEIO_CREATE) return 1;
    *file = new imagefuzz::MemFile(IsData(path) ? &m_data : &m_main, 4u << 20);
    return 0;
  }
  uint32_t Delete(const char*) override { return 0; }
  uint32_t Exists(const char* path, int* exists) override {
    *exists = path && (std::strcmp(path, kMainPath) == 0 || IsData(path));
    return 0;
  }
  uint32_t MkDir(const char*) override { return 1; }

 private:
  static bool IsData(const char* path) {
    const size_t n = std::strlen(path);
    return n > 4 && std::strcmp(path + n - 4, ".qbe") == 0;
  }
  std::vector<uint8_t> m_main, m_data;
};

void OpenImage(imagefuzz::Memory* mm, imagefuzz::QuietLog* log, const uint8_t* data, size_t size) {
  if (size < 8 || std::memcmp(data, "QVHD", 4) != 0) return;
  uint32_t mainLength = 0;
  std::memcpy(&mainLength, data + 4, 4);
  if (mainLength > size - 8) return;
  ImageFiles files(std::vector<uint8_t>(data + 8, data + 8 + mainLength),
                   std::vector<uint8_t>(data + 8 + mainLength, data + size));
  Services services;
  VIM::VimParam param{mm, log, &files, &services, &services, nullptr};
  VIM::VimDisk* disk = nullptr;
  if (VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_QVHD, ImageFiles::kMainPath,
                       VIM::VIM_OPEN_READ_ONLY | VIM::VIM_OPEN_NO_PARENT, "k", 1, &disk) != 0)
    return;
  VIM::VimInfo info{};
  disk->GetInfo(&info);
  std::vector<uint8_t> buffer(64 * 512);
  if (info.sectorSize == 512 && info.size > 0) {
    for (uint64_t at : {uint64_t{0}, info.size / 2, info.size - 1}) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(64, info.size - at));
      disk->Read(at, n, buffer.data());
    }
  }
  uint64_t run = 0;
  bool allocated = false;
  disk->GetAllocRange(0, info.size, 0, &run, &allocated);
  for (uint64_t block : {uint64_t{0}, uint64_t{1}, uint64_t{7}}) {
    VIM::QvhdCheckBlockInput in{};
    in.Block = block;
    uint8_t out[4];
    uint32_t returned = 0;
    disk->IoControl(VIM::QVHD_IOCTL_CHECK_BLOCK, &in, sizeof in, out, sizeof out, &returned);
  }
  // The layout walk, over every block record the index names.
  VIM::VimLayoutCheck check{};
  disk->IoControl(VIM::VIM_IOCTL_CHECK_LAYOUT, nullptr, 0, &check, sizeof check, nullptr);
  VIM::QvhdAllocRangeInput range{};
  range.Count = info.size;
  uint8_t out[12];
  disk->IoControl(VIM::QVHD_IOCTL_FAST_ALLOC_RANGE, &range, sizeof range, out, sizeof out, nullptr);
  disk->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static imagefuzz::Memory mm;
  static imagefuzz::QuietLog log;
  static Deflate deflate;
  static imagefuzz::XorCipher cipher(16);
  if (size > (1u << 20)) return 0;
  OpenImage(&mm, &log, data, size);
  const auto length = static_cast<uint32_t>(size);
  VIM::CheckBlockCrc(data, length, true);
  VIM::CheckExtentDescriptor(data, length);
  if (size >= sizeof(VIM::QVHD_ExtentInfo)) {
    VIM::QVHD_ExtentInfo info;
    std::memcpy(&info, data, sizeof info);
    VIM::CheckExtentInfo(info, 0);
  }
  WalkIndex(&mm, &log, data, size);
  WalkPartsInfo(&mm, &log, std::vector<uint8_t>(data, data + size));
  struct Geometry {
    uint32_t sector, block, flags, options;
  };
  for (const Geometry& g :
       {Geometry{512, 4096, 0, 0}, Geometry{512, 65536, VIM::QVHD_BLOCK_PACKING_HEADER, 0},
        Geometry{4096, 65536, 0, VIM::QVHD_OPTION_BLOCK_IV}}) {
    VIM::QvhdBlock block(&mm, &log, &deflate, &cipher, 0, g.options);
    if (block.Init(1, g.sector, g.block, g.flags, 0, false) != 0) continue;
    // Unpacking deciphers in place: a copy of exactly the input's bytes.
    std::vector<uint8_t> record(data, data + size);
    if (block.UnpackBlock(record.data(), length) != 0) continue;
    uint32_t count = 0;
    bool present = false;
    block.GetAllocRange(0, &count, &present);
    std::vector<uint8_t> out(g.block);
    block.GetData(0, g.block, out.data(), true);
    std::vector<uint8_t> packed(block.GetBuffSize());
    uint32_t n = 0;
    block.PackBlock(packed.data(), static_cast<uint32_t>(packed.size()), &n);
  }
  return 0;
}
