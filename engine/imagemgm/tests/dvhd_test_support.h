// SPDX-License-Identifier: GPL-2.0-or-later
// What the DVHD tests share: a cipher service whose key blob is opened only
// by the pass phrase it was made with and whose keystream follows the IV,
// buffers lent to the controls, dedup addresses, and the save, get and
// enumerate controls called the way a caller of the library calls them.
#pragma once
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_crypt.h"
#include "engine/imagemgm/src/dvhd/dvhdbuffers.h"
#include "engine/imagemgm/src/dvhd/dvhdformat.h"
#include "engine/imagemgm/tests/image_test_support.h"

namespace vimtest {

// A stand-in cipher: XOR with a keystream of key, IV and position. The
// blob is the key masked by a hash of the pass phrase, and a check value.
class KeyedCipher final : public OMVL::ICrypt {
 public:
  void Destroy() override { delete this; }
  uint32_t GenKey(const void* pw, uint32_t n, uint32_t, uint32_t) override {
    static uint64_t counter = 0x1234567;
    m_key = (counter += 0x9E3779B97F4A7C15ull);
    m_mask = Hash(pw, n);
    return 0;
  }
  uint32_t ChangePwd(const void* pw, uint32_t n) override {
    m_mask = Hash(pw, n);
    return 0;
  }
  uint32_t SetBlobKey(const void* pw, uint32_t n, const void* blob, uint32_t length) override {
    if (length != 12) return 1;
    uint64_t masked = 0;
    uint32_t check = 0;
    std::memcpy(&masked, blob, 8);
    std::memcpy(&check, static_cast<const uint8_t*>(blob) + 8, 4);
    const uint64_t key = masked ^ Hash(pw, n);
    if (Check(key) != check) return 1;
    m_key = key;
    m_mask = Hash(pw, n);
    return 0;
  }
  uint32_t GetBlobKey(void* target, uint32_t capacity, uint32_t* length) override {
    if (length) *length = 12;
    if (!target) return 0;
    uint8_t blob[12];
    const uint64_t masked = m_key ^ m_mask;
    const uint32_t check = Check(m_key);
    std::memcpy(blob, &masked, 8);
    std::memcpy(blob + 8, &check, 4);
    std::memcpy(target, blob, capacity < 12 ? capacity : 12);
    return 0;
  }
  uint32_t Encrypt(void* data, uint32_t length, uint32_t* done) override {
    return Stream(data, length, done);
  }
  uint32_t Decrypt(void* data, uint32_t length, uint32_t* done) override {
    return Stream(data, length, done);
  }
  uint32_t SetIV(const void* iv, uint32_t length) override {
    m_iv = 0;
    std::memcpy(&m_iv, iv, length < 8 ? length : 8);
    return 0;
  }

 private:
  static uint64_t Hash(const void* p, uint32_t n) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    return h;
  }
  static uint32_t Check(uint64_t key) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(&key), 8));
  }
  uint32_t Stream(void* data, uint32_t length, uint32_t* done) {
    auto* p = static_cast<uint8_t*>(data);
    uint64_t state = m_key ^ (m_iv * 0xD6E8FEB86659FD93ull);
    for (uint32_t i = 0; i < length; ++i) {
      if (i % 8 == 0) state = state * 6364136223846793005ull + 1442695040888963407ull;
      p[i] ^= static_cast<uint8_t>(state >> (8 * (i % 8)));
    }
    if (done) *done = length;
    return 0;
  }
  uint64_t m_key = 0, m_mask = 0, m_iv = 0;
};

class KeyedCryptIo final : public OMVL::ICryptIo {
 public:
  uint32_t CreateProvider(uint32_t, OMVL::ICrypt** provider) override {
    *provider = new KeyedCipher;
    return 0;
  }
};

// A buffer lent to the controls for the life of this.
class Lent {
 public:
  Lent(void* buffer, uint32_t length) { EXPECT_EQ(VIM::DvhdLendBuffer(buffer, length, &id), 0u); }
  ~Lent() { VIM::DvhdTakeBackBuffer(id); }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  uint32_t id = 0;
};

// A dedup address whose data length is `units` of 512 bytes.
inline std::vector<uint8_t> DedupAddress(uint8_t seed, uint16_t units) {
  std::vector<uint8_t> a(32);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(seed * 37 + i * 11 + 1);
  le::put<uint16_t>(a.data() + 6, units);
  return a;
}

inline uint32_t Crc(const std::vector<uint8_t>& b) {
  return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// Puts a record's head checksum, and with data its data checksum, right
// after a patch, so that only the patched field is wrong.
inline void Reseal(std::vector<uint8_t>& file, uint64_t at, bool withData) {
  uint8_t* r = file.data() + at;
  le::put<uint32_t>(r + 24, static_cast<uint32_t>(crc32(0, r, 24)));
  if (withData)
    le::put<uint32_t>(r + 28, static_cast<uint32_t>(crc32(0, r + 32, le::get<uint32_t>(r + 16))));
}

struct Saved {
  uint32_t rc;
  VIM::DedupBlockAddress out;
};

inline Saved SaveBlock(VIM::VimDisk* disk, const std::vector<uint8_t>& address,
                       std::vector<uint8_t> data, uint32_t flags = 0) {
  Lent lent(data.data(), static_cast<uint32_t>(data.size()));
  VIM::DedupBlockAddress in{};
  std::memcpy(in.Address, address.data(), 32);
  in.Flags = flags;
  in.BufferLength = static_cast<uint32_t>(data.size());
  in.Buffer = lent.id;
  Saved s{};
  uint32_t returned = 0;
  s.rc = disk->IoControl(VIM::VIM_IOCTL_DVHD_SAVE, &in, sizeof in, &s.out, sizeof s.out, &returned);
  if (s.rc == 0) {
    EXPECT_EQ(returned, 4u);
  }
  return s;
}

// By index (1-based), else by address, else by file offset; `room` bytes
// are lent. The data or the stored record, resized to what came back.
inline uint32_t GetBlock(VIM::VimDisk* disk, uint64_t index, const std::vector<uint8_t>& address,
                         uint64_t offset, uint32_t flags, uint32_t room, std::vector<uint8_t>* data,
                         VIM::DedupBlockAddress* answer = nullptr) {
  data->assign(room, 0xEE);
  Lent lent(data->data(), room);
  VIM::DedupBlockAddress in{}, out{};
  if (!address.empty()) std::memcpy(in.Address, address.data(), 32);
  in.Index = index;
  in.FileOffset = offset;
  in.Flags = flags;
  out.Buffer = lent.id;
  out.BufferLength = room;
  uint32_t returned = 0;
  const uint32_t rc =
      disk->IoControl(VIM::VIM_IOCTL_DVHD_GET, &in, sizeof in, &out, sizeof out, &returned);
  if (rc == 0) data->resize(out.BufferLength);
  if (answer) *answer = out;
  return rc;
}

inline uint32_t Enumerate(VIM::VimDisk* disk, uint64_t first, uint32_t room,
                          std::vector<VIM::DedupBlockAddress>* places, uint32_t* returned) {
  uint8_t in[8];
  le::put<uint64_t>(in, first);
  places->assign(room, VIM::DedupBlockAddress{});
  return disk->IoControl(VIM::VIM_IOCTL_DVHD_ENUMERATE, in, 8, places->data(),
                         room * static_cast<uint32_t>(sizeof(VIM::DedupBlockAddress)), returned);
}

}  // namespace vimtest
