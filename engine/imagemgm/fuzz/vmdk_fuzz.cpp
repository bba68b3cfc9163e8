// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for the VMDK reader: the input is an image file (a
// sparse extent with its embedded descriptor, or a text descriptor) opened
// through the image library from memory. Every other file the image names
// (extents) is served with the same bytes; no parent exists but the image
// itself, so parent links are followed as far as the loop check. An opened
// image is read, queried and written a little, all in memory.
//
// Bytes that are no sparse extent also go to the descriptor reader
// directly, in each mode, and to its tokenizer's key reads under the
// line-end convention their first four bytes make (an embedded
// descriptor's convention comes from its extent's header).

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_compress.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/imagemgm/fuzz/memimage.h"
#include "engine/imagemgm/fuzz/zlibcodec.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/base/imfilestream.h"
#include "engine/imagemgm/src/vmdk/vmdkdesc.h"
#include "engine/imagemgm/src/vmdk/vmdkparsehelper.h"

namespace {

using imagefuzz::MemFile;
using imagefuzz::MemFileIo;
using imagefuzz::Memory;
using imagefuzz::QuietLog;

constexpr char kImagePath[] = "mem://fuzz/image.vmdk";
constexpr uint64_t kMaxFileBytes = 64ull << 20;

class Deflate final : public imagefuzz::ZlibCodec {
 public:
  void Destroy() override { delete this; }
};

class CompressIo final : public OMVL::ICompressIo {
 public:
  uint32_t CreateProvider(uint32_t type, OMVL::ICompress** provider) override {
    if (!provider) return 1;
    if (type != OMVL::COMPRESS_DEFLATE) return OMVL::OMVL_E_NOT_SUPPORTED;
    *provider = new Deflate;
    return 0;
  }
};

void ReadDescriptorDirectly(const std::vector<uint8_t>& bytes, Memory& mm, QuietLog& log) {
  static const uint32_t kModes[] = {0, 0x1, 0x8 | 0x1, 0x10, 0x4 | 0x8};
  for (uint32_t mode : kModes) {
    MemFile* file = new MemFile(bytes, kMaxFileBytes);
    VIM::ImFileStream stream(&mm, &log);
    if (stream.Init(file, 0, bytes.size(), 260) == 0) {
      VIM::VMDKDescParser parser(&mm, &log);
      VIM::VMDKDescParserResult* result = nullptr;
      uint32_t errors = 0, count = 0;
      if (parser.ReadDesc(&stream, mode, mode & 0x3, VIM::VMDK_DEFAULT_LINE_ENDS, "first.vmdk",
                          &errors, &count, &result) == 0 &&
          result) {
        // What was read is written again, measured and traced.
        parser.CalcSize(VIM::VMDK_DEFAULT_LINE_ENDS, count, result);
        parser.TraceBaseInfo(&result->info);
        for (uint32_t i = 0; i < count; ++i) parser.TraceExtentInfo(&result->extents[i]);
        VIM::FreeDescResult(&mm, result, count);
      }
    }
    file->Close();
  }
}

// Every key read in turn over the bytes, each starting where the last
// stopped, until the stream ends or a read fails.
void ReadKeysDirectly(const std::vector<uint8_t>& bytes, Memory& mm, QuietLog& log) {
  if (bytes.size() < 4) return;
  uint32_t lineEnds = 0;
  std::memcpy(&lineEnds, bytes.data(), 4);
  MemFile* file = new MemFile(bytes, kMaxFileBytes);
  VIM::ImFileStream stream(&mm, &log);
  if (stream.Init(file, 4, bytes.size() - 4, 260) == 0) {
    VIM::ParseHelper p(&mm, &log, &stream, lineEnds, true);
    char c = 0;
    char name[VIM::kVmdkNameSize + 1];
    _GUID uuid{};
    uint32_t rc = p.Next(c);
    for (uint32_t op = 0; rc == 0 && !p.AtEnd(); op = (op + 1) % 9) {
      bool valid = false;
      uint32_t value = 0, len = 0;
      switch (op) {
        case 0:
          rc = p.ReadVersion(c, value, valid);
          break;
        case 1:
          rc = p.ReadCID(c, value, valid);
          break;
        case 2:
          rc = p.ReadFileName(c, name, len, valid);
          break;
        case 3:
          rc = p.ReadCreateType(c, value, valid);
          break;
        case 4:
          rc = p.ReadAdapterType(c, value, valid);
          break;
        case 5:
          rc = p.ReadDecimalDword(c, value, valid);
          break;
        case 6:
          rc = p.ReadUuid(c, uuid, valid);
          break;
        case 7:
          rc = p.ReadEsxUuid(c, uuid, valid);
          break;
        default:
          rc = p.SkipLast(c, len);
          break;
      }
    }
  }
  file->Close();
}

void UseDisk(VIM::VimDisk* disk) {
  VIM::VimInfo info{};
  disk->GetInfo(&info);
  // The layout walk, over every table entry the image has.
  VIM::VimLayoutCheck check{};
  disk->IoControl(VIM::VIM_IOCTL_CHECK_LAYOUT, nullptr, 0, &check, sizeof check, nullptr);
  std::vector<uint8_t> buffer(64 * 512);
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
  // A little writing, in memory: a whole grain, part of one, and a commit.
  if (size > 0) {
    std::memset(buffer.data(), 0xA5, buffer.size());
    disk->OpenForCommit();
    disk->Write(0, static_cast<uint32_t>(std::min<uint64_t>(64, size)), buffer.data());
    if (size > 200) disk->Write(size / 3, 3, buffer.data());
    disk->Commit();
    disk->Read(0, static_cast<uint32_t>(std::min<uint64_t>(64, size)), buffer.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Memory mm;
  static QuietLog log;
  static CompressIo compressIo;
  const std::vector<uint8_t> image(data, data + size);
  MemFileIo fileIo(image, kImagePath, kMaxFileBytes);
  VIM::VimParam param{&mm, &log, &fileIo, &compressIo, nullptr, nullptr};

  // Sparse files reach the reader through their embedded area.
  if (size < 4 || std::memcmp(data, "KDMV", 4) != 0) {
    ReadDescriptorDirectly(image, mm, log);
    ReadKeysDirectly(image, mm, log);
  }
  for (uint32_t flags : {VIM::VIM_OPEN_READ_ONLY, 0u}) {
    VIM::VimDisk* disk = nullptr;
    if (VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_ALL, kImagePath, flags, nullptr, 0, &disk) == 0) {
      UseDisk(disk);
      disk->Close();
    }
  }
  return 0;
}
