// SPDX-License-Identifier: GPL-2.0-or-later
// Archives written through the backup container library as the engine's
// backups lay them out: a partition archive holds its partition's sectors
// numbered from the partition's start and names its start on the disk in
// the handle area; a disk archive references its partition archives by
// full path, and each partition archive references the disk archive back.
// Any archive may be split into volume files ("name.000", "name.001"...).
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "polder/archprms.h"
#include "polder/hdarchive.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "polder/piececipher.h"
#include "polder/piececiphertesthooks.h"
#include "polder/utf8iofile.h"
#include "prim/byteorder.h"

namespace qbfarctest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSector = 512;
constexpr uint32_t kHandleBytes = 128;
constexpr uint32_t kBlockSectors = 64;
// Reference roles the engine's disk backups write.
constexpr uint8_t kRoleDisk = 4, kRolePartition = 6;

struct ArcRef {
  uint8_t role;
  std::string name;  // as the header keeps it: a full path, or anything a test wants
};

struct ArcSpec {
  std::string path;  // the first volume file; the others replace its last three digits
  uint8_t kind = 0;  // 0 partition, 3 disk
  uint64_t startOnDisk = 0;
  const Bytes* source = nullptr;  // the disk the sectors come from
  uint64_t first = 0, sectors = 0;
  std::vector<ArcRef> refs;
  uint32_t partSectors = polder::kNoPartLimit;
  std::string password;
  bool blockCrc = false;
  // The handle area as given; empty: kHandleBytes bytes naming only a
  // partition's start.
  Bytes handle;
};

// The volume file `n` (0 the first) of an archive whose first is `path`.
inline std::string VolumeName(const std::string& path, int n) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", n);
  return path.substr(0, path.size() - 3) + digits;
}

inline Bytes MakeArcRef(uint8_t role, const std::string& name) {
  Bytes r(polder::kRefFixedBytes, 0);
  r.push_back(0);
  r.insert(r.end(), name.begin(), name.end());
  r.push_back(0);
  r.push_back(0);
  le::put<uint16_t>(r.data(), static_cast<uint16_t>(r.size()));
  r[2] = role;
  return r;
}

// Host files on a medium that never runs full, so that volumes switch only
// where the archive's own volume size says.
class ArcMakerFile final : public CUtf8IOFile {
 public:
  uint64_t GetMediaFreeSpace(const char* /*path*/) override { return uint64_t{1} << 40; }
};

struct ArcWriting {
  std::string path;
  int volumes = 1;
};

inline int32_t ArcMakerEvents(uint8_t code, void* data, void* context, void** out,
                              void* /*extra*/) {
  auto* w = static_cast<ArcWriting*>(context);
  switch (static_cast<polder::ArchEvent>(code)) {
    case polder::ArchEvent::kFileObject:
      *reinterpret_cast<CNAFile**>(out) = new ArcMakerFile();
      return 0;
    case polder::ArchEvent::kNextPart:
    case polder::ArchEvent::kNextPartMediaFull: {
      auto* ref = static_cast<uint8_t*>(data);
      const uint16_t size = le::u16(ref);
      const std::string name = VolumeName(w->path, w->volumes++);
      std::memset(ref + polder::kRefFixedBytes, 0, size - polder::kRefFixedBytes);
      std::memcpy(ref + polder::kRefFixedBytes + 1, name.c_str(), name.size());
      return 0;
    }
    default:
      return 0;
  }
}

inline Bytes MakeArcHeader(const ArcSpec& s) {
  std::vector<Bytes> refs;
  size_t refBytes = 0;
  for (const ArcRef& r : s.refs) {
    refs.push_back(MakeArcRef(r.role, r.name));
    refBytes += refs.back().size();
  }
  const size_t handleBytes = s.handle.empty() ? kHandleBytes : s.handle.size();
  Bytes b(polder::kHeaderFixedBytes + handleBytes + refBytes + 64, 0);
  auto* h = reinterpret_cast<polder::IMGHDR*>(b.data());
  h->header_size = static_cast<uint32_t>(b.size());
  h->buf_sectors = kBlockSectors;
  h->hdl_size = static_cast<uint32_t>(handleBytes);
  h->cmt_size = 0;
  h->arc_kind = s.kind;
  h->ref_count = static_cast<uint8_t>(refs.size());
  h->options = s.blockCrc ? uint32_t{polder::kOptionBlockCrc} : 0u;
  std::strcpy(h->label, "qbf test archive");
  uint8_t* handle = b.data() + polder::kHeaderFixedBytes;
  if (!s.handle.empty())
    std::memcpy(handle, s.handle.data(), handleBytes);
  else if (s.kind == 0)
    le::put<uint64_t>(handle + 37, s.startOnDisk);
  uint8_t* at = handle + handleBytes;
  for (const Bytes& r : refs) {
    std::memcpy(at, r.data(), r.size());
    at += r.size();
  }
  return b;
}

// Writes the archive; its volume count in `volumes`.
inline JRV_STATUS WriteArc(const ArcSpec& s, int* volumes = nullptr) {
  ArcWriting w{s.path, 1};
  Bytes ref = MakeArcRef(0, s.path);
  polder::archprms_ p{};
  p.pRef = reinterpret_cast<polder::imgref_*>(ref.data());
  p.PartSectors = s.partSectors;
  p.Method = 0;
  p.pfnCallback = ArcMakerEvents;
  p.pCallbackCtx = &w;
  std::strncpy(p.Password, s.password.c_str(), polder::kPasswordBytes - 1);
  const Bytes header = MakeArcHeader(s);
  auto arc = std::make_unique<polder::CHDArchive>();
  JRV_STATUS st = arc->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()),
                                     nullptr, nullptr);
  if (st != JRV_OK) return st;
  for (uint64_t at = 0; at < s.sectors; at += kBlockSectors) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kBlockSectors, s.sectors - at));
    polder::imgblk_ h{};
    h.clusters = n;
    h.cluster_sectors = 1;
    h.start_sct = at;
    Bytes data(s.source->begin() + static_cast<ptrdiff_t>((s.first + at) * kSector),
               s.source->begin() + static_cast<ptrdiff_t>((s.first + at + n) * kSector));
    uint32_t count = 0;
    if ((st = arc->SequenceWriteBlock(&h, nullptr, data.data(), &count)) != JRV_OK) return st;
  }
  arc.reset();
  if (volumes) *volumes = w.volumes;
  return JRV_OK;
}

// While it lives, enciphered archives are written with the fewest key
// derivation rounds an open accepts (the count is kept in the archive).
class QuickKeys {
 public:
  QuickKeys() { polder::testhooks::SetPieceKdfIterations(polder::kPieceKdfMinIterations); }
  ~QuickKeys() { polder::testhooks::SetPieceKdfIterations(0); }
  QuickKeys(const QuickKeys&) = delete;
  QuickKeys& operator=(const QuickKeys&) = delete;
};

}  // namespace qbfarctest
