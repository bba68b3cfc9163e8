// SPDX-License-Identifier: GPL-2.0-or-later
// The archive header: the fixed 1240 bytes at the start of every part file,
// followed by three areas (the caller's handle area, the reference area,
// the comment area). The engine prepares a whole header; the library stamps
// its own fields and reads back only what it checks.
//
// A header read from a file is untrusted: CheckHeader bounds every size the
// library later uses before any area is touched.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace polder {

inline constexpr uint32_t kHeaderFixedBytes = 1240;
inline constexpr uint32_t kArchiveVersion = 0x30002;
// Readers accept every version below this major number.
inline constexpr uint32_t kUnreadableMajor = 4;
// Formats from here on carry the archive identifiers a part switch checks
// and chunk headers of 8 bytes.
inline constexpr uint32_t kVersionWithGuids = 0x20000;
// Formats above this carry the 64-bit start sector.
inline constexpr uint32_t kVersion64Bit = 0x20010;
// Formats from here on key each enciphered piece on its own, from a key
// derived from the password (polder/piececipher.h); older ones keyed every
// piece with the password itself.
inline constexpr uint32_t kVersionPieceKeys = 0x30002;
// The largest header accepted from a file: the handle area, 255 reference
// records of at most 64 KiB each and a comment.
inline constexpr uint32_t kMaxHeaderBytes = 32u << 20;
// The largest sector shift accepted (32 KiB sectors).
inline constexpr uint8_t kMaxSectorShift = 15;

// Bits of `flags`.
enum ImgHdrFlag : uint8_t {
  kHdrCompressed = 1u << 0,
  kHdrEnciphered = 1u << 1,
  kHdrOneToOne = 1u << 2,
  kHdrMbrArchive = 1u << 3,         // a disk archive of sector 0 only
  kHdrFirstTrackArchive = 1u << 4,  // a disk archive of the boot area only
  kHdrOnOpticalDisc = 1u << 5,
  kHdrNoIncrement = 1u << 6,
  kHdrIsIncrement = 1u << 7,
};

// Bits of `state`.
enum ImgHdrState : uint8_t {
  kStateCreating = 1u << 0,
  kStateHasFirstPartRef = 1u << 5,
  kStateHasNextPartRef = 1u << 6,
};

// Bits of `options`.
enum ImgHdrOption : uint32_t {
  kOptionBlockCrc = 1u << 0,
  kOptionCountStoredOnly = 1u << 1,
  kOptionLayoutArchive = 1u << 2,  // a disk archive of the partition-table sectors only
  kOptionGptDisk = 1u << 3,        // a disk archive taken of a GPT disk
};

#pragma pack(push, 1)
struct IMGHDR {
  char magic[4];  // "QImg"
  le::U32 version;
  le::U32 engine_version;
  le::U32 header_size;  // fixed part and areas; offset of the first block
  uint8_t caller_time[8];
  le::U32 buf_sectors;
  uint8_t arc_kind;
  le::U32 start_sector32;
  le::U32 part_sectors;
  uint8_t ref_count;
  uint8_t flags;
  uint8_t state;
  le::U64 start_sector;
  le::U32 hdl_size;
  char label[64];
  uint8_t key_blob[100];
  le::U32 guid_low;
  le::U32 guid_high;
  le::U32 base_guid_low;
  le::U32 base_guid_high;
  le::U32 options;
  le::U32 cmt_size;
  uint8_t sector_shift;
  uint8_t caller[999];

  bool Is64bit() const { return version > kVersion64Bit; }
  uint64_t GetStartSector() const {
    return Is64bit() ? uint64_t{start_sector} : uint64_t{start_sector32};
  }
  bool CanUpdateStartSector() const;
  uint32_t GetSectorSize() const { return sector_shift == 0 ? 512u : 1u << sector_shift; }
  uint64_t GetBufSizeBytes() const {
    return uint64_t{buf_sectors} << (sector_shift == 0 ? 9 : sector_shift);
  }
  bool IsIncrement() const { return (flags & kHdrIsIncrement) != 0; }
  bool IsSupportedIncrement() const { return version > 0x1FFFF; }
  bool IsImageIncrement() const { return IsSupportedIncrement() && IsIncrement(); }
  uint32_t ChunkHeaderSize() const { return version < kVersionWithGuids ? 9u : 8u; }
  uint64_t Guid() const { return (uint64_t{guid_high} << 32) | guid_low; }
  uint64_t BaseGuid() const { return (uint64_t{base_guid_high} << 32) | base_guid_low; }

  // The areas, inside a header of `header_size` bytes that starts with
  // this record (CheckHeader has bounded them).
  uint8_t* GetHdlArea() { return Bytes() + kHeaderFixedBytes; }
  uint8_t* GetRefArea() { return GetHdlArea() + hdl_size; }
  // Negative when the handle and comment areas overlap (CheckHeader refuses
  // such headers).
  int64_t GetRefSize() const {
    return int64_t{header_size} - kHeaderFixedBytes - int64_t{hdl_size} - int64_t{cmt_size};
  }
  uint8_t* GetCmtArea() { return Bytes() + header_size - cmt_size; }

 private:
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
};
#pragma pack(pop)

static_assert(sizeof(IMGHDR) == kHeaderFixedBytes);
static_assert(offsetof(IMGHDR, header_size) == 12);
static_assert(offsetof(IMGHDR, buf_sectors) == 24);
static_assert(offsetof(IMGHDR, arc_kind) == 28);
static_assert(offsetof(IMGHDR, start_sector32) == 29);
static_assert(offsetof(IMGHDR, part_sectors) == 33);
static_assert(offsetof(IMGHDR, ref_count) == 37);
static_assert(offsetof(IMGHDR, state) == 39);
static_assert(offsetof(IMGHDR, start_sector) == 40);
static_assert(offsetof(IMGHDR, hdl_size) == 48);
static_assert(offsetof(IMGHDR, label) == 52);
static_assert(offsetof(IMGHDR, key_blob) == 116);
static_assert(offsetof(IMGHDR, guid_low) == 216);
static_assert(offsetof(IMGHDR, base_guid_low) == 224);
static_assert(offsetof(IMGHDR, options) == 232);
static_assert(offsetof(IMGHDR, cmt_size) == 236);
static_assert(offsetof(IMGHDR, sector_shift) == 240);

// The largest read buffer a header may name (`buf_sectors`): the engine
// writes 2 MiB.
inline constexpr uint64_t kMaxBufferBytes = 16u << 20;

// Checks a header read from a file: `length` bytes are at `bytes` (the
// header as read, capped at the file size). JRV_OK when the magic, the
// version and every size are usable: `header_size` lies between the fixed
// part and kMaxHeaderBytes and within `length`, the handle and comment
// areas fit inside it without overlapping, the sector shift is at most
// kMaxSectorShift, the read buffer at most kMaxBufferBytes, and the
// counted reference records, each at least its fixed part, fit in the
// reference area. JRV_E_ARCHIVE_VERSION for a major version of 4 or more,
// JRV_E_INVALID_ARCHIVE for anything else.
JRV_STATUS CheckHeader(const uint8_t* bytes, size_t length);

}  // namespace polder
