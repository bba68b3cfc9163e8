// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for QVHD block records: the input is a stored record,
// checked and unpacked (with zlib for compressed payloads and a stand-in
// cipher for enciphered ones) into blocks of a few geometries, then
// queried and packed again. Everything stays in memory.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/imagemgm/fuzz/memimage.h"
#include "engine/imagemgm/src/qvhd/qvhdblock.h"

namespace {

class Deflate final : public OMVL::ICompress {
 public:
  uint32_t SetCompressLevel(uint32_t) override { return 0; }
  uint32_t Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                    uint32_t* outLen) override {
    uLongf n = dstCap;
    const int rc =
        compress2(static_cast<Bytef*>(dst), &n, static_cast<const Bytef*>(src), srcLen, 1);
    if (outLen) *outLen = static_cast<uint32_t>(n);
    return rc == Z_OK ? 0 : static_cast<uint32_t>(rc);
  }
  uint32_t Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                      uint32_t* outLen) override {
    uLongf n = dstCap;
    const int rc = uncompress(static_cast<Bytef*>(dst), &n, static_cast<const Bytef*>(src), srcLen);
    if (outLen) *outLen = static_cast<uint32_t>(n);
    return rc == Z_OK ? 0 : static_cast<uint32_t>(rc);
  }
  void Destroy() override {}
};

// Deciphering is a byte-wise XOR: the unpacking's bounds are what is
// searched, not the cipher.
class XorCipher final : public OMVL::ICrypt {
 public:
  void Destroy() override {}
  uint32_t GenKey(const void*, uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t ChangePwd(const void*, uint32_t) override { return 0; }
  uint32_t SetBlobKey(const void*, uint32_t, const void*, uint32_t) override { return 0; }
  uint32_t GetBlobKey(void* target, uint32_t capacity, uint32_t* length) override {
    *length = 16;
    if (target) std::memset(target, 0x6B, capacity < 16 ? capacity : 16);
    return 0;
  }
  uint32_t Encrypt(void* data, uint32_t length, uint32_t* done) override {
    return Xor(data, length, done);
  }
  uint32_t Decrypt(void* data, uint32_t length, uint32_t* done) override {
    return Xor(data, length, done);
  }
  uint32_t SetIV(const void*, uint32_t) override { return 0; }

 private:
  static uint32_t Xor(void* data, uint32_t length, uint32_t* done) {
    auto* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i) p[i] ^= 0x5C;
    *done = length;
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static imagefuzz::Memory mm;
  static imagefuzz::QuietLog log;
  static Deflate deflate;
  static XorCipher cipher;
  if (size > (1u << 20)) return 0;
  const auto length = static_cast<uint32_t>(size);
  VIM::CheckBlockCrc(data, length, true);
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
