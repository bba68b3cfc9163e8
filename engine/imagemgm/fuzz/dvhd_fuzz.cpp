// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for DVHD images: the input is an image file opened
// through the image library from memory, read-only and read-write. Its
// blocks are listed and fetched as data and as stored records (deflated
// payloads through zlib, enciphered ones through a stand-in cipher), a
// block is saved twice, and the records that come back, and the input
// itself, are decoded alone.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/imagemgm/fuzz/memimage.h"
#include "engine/imagemgm/fuzz/xorcipher.h"
#include "engine/imagemgm/fuzz/zlibcodec.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/imagemgm/src/dvhd/dvhdbuffers.h"
#include "engine/imagemgm/src/dvhd/dvhdextent.h"
#include "engine/imagemgm/src/dvhd/dvhdformat.h"

namespace {

using imagefuzz::Memory;
using imagefuzz::QuietLog;

constexpr char kImagePath[] = "mem://fuzz/image.dvhd";
constexpr uint64_t kMaxFileBytes = 1ull << 19;
// The largest block a DVHD image has, and room for its stored record.
constexpr uint32_t kRoom = (16u << 20) + (64u << 10);
constexpr char kPass[] = "fuzz";

class Deflate final : public imagefuzz::ZlibCodec {
 public:
  void Destroy() override {}
};

class Compression final : public OMVL::ICompressIo {
 public:
  uint32_t CreateProvider(uint32_t type, OMVL::ICompress** provider) override {
    static Deflate deflate;
    if (type != OMVL::COMPRESS_DEFLATE) return 1;
    *provider = &deflate;
    return 0;
  }
};

class Ciphers final : public OMVL::ICryptIo {
 public:
  uint32_t CreateProvider(uint32_t, OMVL::ICrypt** provider) override {
    static imagefuzz::XorCipher cipher(12);
    *provider = &cipher;
    return 0;
  }
};

uint32_t Get(VIM::VimDisk* disk, uint64_t index, uint32_t flags, uint32_t id) {
  VIM::DedupBlockAddress in{}, out{};
  in.Index = index;
  in.Flags = flags;
  out.Buffer = id;
  out.BufferLength = kRoom;
  uint32_t returned = 0;
  const uint32_t rc =
      disk->IoControl(VIM::VIM_IOCTL_DVHD_GET, &in, sizeof in, &out, sizeof out, &returned);
  return rc == 0 ? static_cast<uint32_t>(out.BufferLength) : 0;
}

void Unpack(VIM::VimParam* param, std::vector<uint8_t>& record, uint32_t length,
            std::vector<uint8_t>& room) {
  if (length < VIM::kDvhdAddressOffset + 32) return;
  uint8_t address[32];
  std::memcpy(address, record.data() + VIM::kDvhdAddressOffset, 32);
  uint32_t written = 0;
  VIM::UnpackDvhdBlock(param, kPass, 4, record.data(), length, address, room.data(), kRoom,
                       &written);
}

void UseDisk(VIM::VimParam* param, VIM::VimDisk* disk, std::vector<uint8_t>& room,
             std::vector<uint8_t>& record, uint32_t roomId, uint32_t recordId) {
  VIM::VimInfo info{};
  disk->GetInfo(&info);
  disk->Read(0, 1, room.data());
  uint8_t first[8] = {};
  VIM::DedupBlockAddress places[8]{};
  uint32_t returned = 0;
  disk->IoControl(VIM::VIM_IOCTL_DVHD_ENUMERATE, first, 8, places, sizeof places, &returned);
  for (uint32_t i = 0; i < returned / sizeof places[0]; ++i) {
    Get(disk, places[i].Index, 0, roomId);
    Get(disk, places[i].Index, VIM::DVHD_STORED_RECORD | VIM::DVHD_KEEP_ENCIPHERED, recordId);
    const uint32_t n = Get(disk, places[i].Index, VIM::DVHD_STORED_RECORD, recordId);
    Unpack(param, record, n, room);
  }
  if (disk->IsReadOnly()) return;
  // A block saved, then the same address again.
  VIM::DedupBlockAddress in{}, out{};
  in.Address[6] = 2;
  in.BufferLength = 1024;
  in.Buffer = roomId;
  std::memset(room.data(), 0x3C, 1024);
  for (int k = 0; k < 2; ++k)
    disk->IoControl(VIM::VIM_IOCTL_DVHD_SAVE, &in, sizeof in, &out, sizeof out, &returned);
  if (out.Index != 0) Get(disk, out.Index, 0, roomId);
  disk->Commit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Memory mm;
  static QuietLog log;
  static Compression compression;
  static Ciphers ciphers;
  static std::vector<uint8_t> room(kRoom), record(kRoom);
  static uint32_t roomId = 0, recordId = 0;
  if (roomId == 0) {
    VIM::DvhdLendBuffer(room.data(), kRoom, &roomId);
    VIM::DvhdLendBuffer(record.data(), kRoom, &recordId);
  }
  imagefuzz::SparseBytes image;
  image.Write(0, data, size);
  imagefuzz::SparseFileIo fileIo(image, kImagePath, kMaxFileBytes);
  VIM::VimParam param{&mm, &log, &fileIo, &compression, &ciphers, nullptr};
  for (uint32_t flags : {VIM::VIM_OPEN_READ_ONLY, 0u}) {
    VIM::VimDisk* disk = nullptr;
    if (VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_DVHD, kImagePath, flags, kPass, 4, &disk) == 0) {
      UseDisk(&param, disk, room, record, roomId, recordId);
      disk->Close();
    }
  }
  // The input as a lone block record.
  const auto n = static_cast<uint32_t>(std::min<size_t>(size, kRoom));
  std::memcpy(record.data(), data, n);
  Unpack(&param, record, n, room);
  return 0;
}
