// SPDX-License-Identifier: GPL-2.0-or-later
// A world for archive tests: the engine's side of the event callback (part
// names in a temporary folder, file objects, answers to bad check values),
// host files that can be cut after any write as a power loss would, and
// headers, references and source blocks to write.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "polder/archprms.h"
#include "polder/hdarchive.h"
#include "polder/imgblk.h"
#include "polder/piececipher.h"
#include "polder/piececiphertesthooks.h"
#include "polder/utf8iofile.h"

namespace archtest {

using Bytes = std::vector<uint8_t>;
using namespace polder;  // NOLINT(google-build-using-namespace)

// While it lives, new enciphered containers are written with the fewest
// key-derivation iterations an open accepts: the tests that write and read
// back many of them otherwise spend most of their time deriving keys. The
// count is stored in the container, so the library reads them as it reads
// any other; the count the product writes is checked with the key blob.
class FewKdfIterations {
 public:
  FewKdfIterations() { EXPECT_TRUE(testhooks::SetPieceKdfIterations(kPieceKdfMinIterations)); }
  ~FewKdfIterations() { testhooks::SetPieceKdfIterations(0); }
  FewKdfIterations(const FewKdfIterations&) = delete;
  FewKdfIterations& operator=(const FewKdfIterations&) = delete;
};

struct World {
  std::string dir;
  int nextPart = 2;
  // Writes after this many reach nothing (-1: never cut).
  int64_t cutAfter = -1;
  int64_t writes = 0;
  uint64_t freeSpace = uint64_t{1} << 40;
  int32_t badCrcAnswer = 0;
  int badCrcCalls = 0;
  int32_t nextPartAnswer = 0;
  int baseMissingCalls = 0;
  std::vector<uint8_t> codes;
  // At each new part: the writes done and the blocks handed over so far.
  std::vector<std::pair<int64_t, size_t>> partsMade;
  size_t blocksHanded = 0;

  std::string PartName(int n) const {
    return dir + "/arc" + (n == 1 ? std::string(".qi") : ".q" + std::to_string(n));
  }
};

class WorldFile final : public CUtf8IOFile {
 public:
  explicit WorldFile(World* w) : world_(w) {}
  uint32_t WriteFile(const void* buffer, uint32_t length) override {
    if (Cut()) {
      // Nothing more reaches the medium; the process sees success until it
      // is gone.
      SetFilePointer(GetFilePointer() + length);
      return 0;
    }
    return CUtf8IOFile::WriteFile(buffer, length);
  }
  uint32_t WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) override {
    if (SetFilePointer(offset) != 0) return NAFILE_FAIL;
    return WriteFile(buffer, length);
  }
  uint32_t OpenCreateFile(const char* path, uint32_t disposition, uint32_t access,
                          uint32_t reserved) override {
    // A file the cut process would have created never appears.
    if (disposition == NAFILE_CREATE_ALWAYS && world_->cutAfter >= 0 &&
        world_->writes >= world_->cutAfter)
      return CUtf8IOFile::OpenCreateFile("/dev/null", NAFILE_OPEN_EXISTING, NAFILE_WRITE, 0);
    return CUtf8IOFile::OpenCreateFile(path, disposition, access, reserved);
  }
  uint64_t GetMediaFreeSpace(const char* /*path*/) override { return world_->freeSpace; }
  // A removal counts as a write: after the cut it never happens.
  uint32_t DeleteFile(const char* path) override {
    if (Cut()) return 0;
    return CUtf8IOFile::DeleteFile(path);
  }

 private:
  bool Cut() {
    const bool cut = world_->cutAfter >= 0 && world_->writes >= world_->cutAfter;
    ++world_->writes;
    return cut;
  }
  World* world_;
};

// Writes `name` as the file name of the reference in `buffer`.
inline void SetRefName(uint8_t* buffer, const std::string& name) {
  const uint16_t size = le::u16(buffer);
  std::memset(buffer + kRefFixedBytes, 0, size - kRefFixedBytes);
  std::memcpy(buffer + kRefFixedBytes + 1, name.c_str(), name.size());
}

inline int32_t WorldEvents(uint8_t code, void* data, void* context, void** out, void* /*extra*/) {
  auto* w = static_cast<World*>(context);
  // Progress events carry their own context: the percentage.
  if (code == static_cast<uint8_t>(ArchEvent::kWriteProgress) ||
      code == static_cast<uint8_t>(ArchEvent::kReadProgress))
    return 0;
  w->codes.push_back(code);
  switch (static_cast<ArchEvent>(code)) {
    case ArchEvent::kFileObject:
    case ArchEvent::kOpticalFileObject:
      *reinterpret_cast<CNAFile**>(out) = new WorldFile(w);
      return 0;
    case ArchEvent::kNextPart:
    case ArchEvent::kNextPartMediaFull:
      if (w->nextPartAnswer != 0) return w->nextPartAnswer;
      SetRefName(static_cast<uint8_t*>(data), w->PartName(w->nextPart++));
      return 0;
    case ArchEvent::kPartCreated:
      w->partsMade.emplace_back(w->writes, w->blocksHanded);
      return 0;
    case ArchEvent::kBadCrc:
      ++w->badCrcCalls;
      return w->badCrcAnswer;
    case ArchEvent::kBaseMissing:
      ++w->baseMissingCalls;
      return 1;
    default:
      return code == static_cast<uint8_t>(ArchEvent::kMissingPart) ? 1 : 0;
  }
}

inline Bytes MakeRef(const std::string& name, size_t size = 0) {
  Bytes r(kRefFixedBytes, 0);
  r.push_back(0);
  r.insert(r.end(), name.begin(), name.end());
  r.push_back(0);
  r.push_back(0);
  if (r.size() < size) r.resize(size, 0);
  le::put<uint16_t>(r.data(), static_cast<uint16_t>(r.size()));
  return r;
}

struct HeaderShape {
  uint32_t bufSectors = 8;
  uint32_t hdlSize = 64;
  uint32_t refBytes = 1024;
  uint32_t cmtSize = 16;
  uint32_t options = kOptionBlockCrc;
};

inline Bytes MakeHeader(const HeaderShape& s) {
  Bytes b(kHeaderFixedBytes + s.hdlSize + s.refBytes + s.cmtSize, 0);
  auto* h = reinterpret_cast<IMGHDR*>(b.data());
  h->header_size = static_cast<uint32_t>(b.size());
  h->buf_sectors = s.bufSectors;
  h->hdl_size = s.hdlSize;
  h->cmt_size = s.cmtSize;
  h->options = s.options;
  std::strcpy(h->label, "test archive");
  for (uint32_t i = 0; i < s.hdlSize; ++i) b[kHeaderFixedBytes + i] = static_cast<uint8_t>(i + 1);
  for (uint32_t i = 0; i < s.cmtSize; ++i) b[b.size() - s.cmtSize + i] = 'c';
  return b;
}

inline archprms_ Params(World* w, Bytes* ref, uint8_t method, uint32_t partSectors,
                        const char* password = "") {
  archprms_ p{};
  p.pRef = reinterpret_cast<imgref_*>(ref->data());
  p.PartSectors = partSectors;
  p.Method = method;
  p.pfnCallback = WorldEvents;
  p.pCallbackCtx = w;
  std::strncpy(p.Password, password, kPasswordBytes - 1);
  return p;
}

// One source block: header, optional bitmap and the clusters' data.
struct SourceBlock {
  imgblk_ h{};
  Bytes bitmap;
  Bytes data;
};

// Blocks of 8 one-sector clusters of 512 bytes: full ones, bitmap ones and
// not-compared ones, with data that compresses and data that does not.
inline std::vector<SourceBlock> SourceBlocks(size_t count) {
  std::vector<SourceBlock> blocks;
  uint32_t seed = 12345;
  for (size_t i = 0; i < count; ++i) {
    SourceBlock b;
    b.h.clusters = 8;
    b.h.cluster_sectors = 1;
    b.h.start_sct = i * 8;
    b.h.kind_flags = kBlkCompressed;
    b.data.resize(8 * 512);
    for (size_t j = 0; j < b.data.size(); ++j) {
      seed = seed * 1103515245u + 12345u;
      b.data[j] = i % 3 == 0 ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>(j / 64 + i);
    }
    if (i % 4 == 1) {
      b.h.kind_flags |= kBlkBitmap;
      b.bitmap = {static_cast<uint8_t>(0xA5 ^ i)};
    }
    if (i % 5 == 2) b.h.flags2 = kBlkNotCompared;
    blocks.push_back(b);
  }
  return blocks;
}

// What reading a source block back gives: clear clusters of a bitmap block
// zeroed.
inline Bytes Expected(const SourceBlock& b) {
  Bytes want = b.data;
  if (!b.bitmap.empty())
    for (uint32_t c = 0; c < b.h.clusters; ++c)
      if (((b.bitmap[c / 8] >> (c % 8)) & 1u) == 0) std::memset(want.data() + c * 512, 0, 512);
  return want;
}

struct Written {
  uint64_t guid = 0;
  int parts = 0;
};

// Writes `blocks` into a new archive in the world's folder; the archive is
// closed when it returns.
inline JRV_STATUS WriteArchive(World* w, std::vector<SourceBlock> blocks, uint8_t method,
                               uint32_t partSectors, const char* password, Written* out = nullptr,
                               const HeaderShape& shape = {}) {
  Bytes ref = MakeRef(w->PartName(1));
  const archprms_ p = Params(w, &ref, method, partSectors, password);
  const Bytes header = MakeHeader(shape);
  auto arc = std::make_unique<CHDArchive>();
  JRV_STATUS st =
      arc->CreateArchive(&p, reinterpret_cast<const IMGHDR*>(header.data()), nullptr, nullptr);
  if (st != JRV_OK) return st;
  for (SourceBlock& b : blocks) {
    uint32_t count = 0;
    const Bytes plain = b.data;
    st = arc->SequenceWriteBlock(&b.h, b.bitmap.empty() ? nullptr : b.bitmap.data(), b.data.data(),
                                 &count);
    EXPECT_EQ(b.data, plain) << "the caller's data stays as it was";
    if (st != JRV_OK) return st;
    ++w->blocksHanded;
  }
  if (out != nullptr) {
    out->guid = arc->GetImageGUID();
    out->parts = static_cast<int>(arc->PartCount());
  }
  return JRV_OK;
}

struct ReadBack {
  JRV_STATUS open = JRV_OK;
  JRV_STATUS end = JRV_OK;  // the status that ended the reading
  std::vector<Bytes> data;
  std::vector<imgblk_> headers;
  BlockDamage damage;  // what the container counted as it read
};

inline ReadBack ReadArchive(World* w, const char* password) {
  ReadBack r;
  Bytes ref = MakeRef(w->PartName(1));
  const archprms_ p = Params(w, &ref, 0, kNoPartLimit, password);
  CHDArchive arc;
  IMGHDR* header = nullptr;
  r.open = arc.OpenArchive(&p, &header, nullptr, nullptr, 0);
  CHDArchive::FreeBuffer(reinterpret_cast<void**>(&header));
  if (r.open != JRV_OK) return r;
  for (;;) {
    imgblk_ h{};
    Bytes data(8 * 512, 0xCC);
    uint32_t count = 0;
    r.end = arc.SequenceReadBlock(&h, nullptr, data.data(), &count);
    if (r.end != JRV_OK) break;
    r.headers.push_back(h);
    r.data.push_back(data);
  }
  r.damage = arc.Damage();
  return r;
}

}  // namespace archtest
