// SPDX-License-Identifier: GPL-2.0-or-later
// The records of a QVHD image's main file that describe the whole disk: the
// disk-information record "Qdi:" at offset 0 (whose first 2048 bytes are
// fixed; a cipher's key blob follows them), and the QVHD layout of the
// format properties that callers pass at creation and get back.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/imagemgm/src/qvhd/qvhdblock.h"

namespace VIM {

#pragma pack(push, 1)
struct QVHD_DiskInfo {
  QvhdRecordHead Head;  // "Qdi:", ordinal 1
  uint8_t Guid[16];
  uint8_t ParentGuid[16];
  le::U64 CreationTime;
  le::U64 ModificationTime;
  le::U64 TotalSectors;
  le::U64 MaxPartSize;
  le::U64 EndOfChain;  // where the next record of the main file goes
  le::U64 FormatValue;
  le::U32 AppVer;
  le::U32 Version;
  le::U32 Flags;
  le::U32 MediaType;
  le::U32 SectorSize;
  le::U32 BlockSize;
  le::U32 ExtentCount;
  le::U32 CompressType;
  le::U32 CompressLevel;
  le::U32 CryptType;
  le::U32 KeyBlobLength;  // the blob lies at offset 2048
  le::U32 Reserved1;
  char Label[64];
  le::U16 ParentPath[512];  // UTF-16LE, relative to the main file's folder
  uint8_t Reserved2[768];
  char BuildTag[32];
};

// The QVHD meaning of FormatInfo's 136 bytes.
struct QvhdFormatInfo {
  uint8_t Guid[16];
  le::U64 MaxPartSize;
  le::U32 SectorSize;
  le::U32 BlockSize;
  le::U32 Flags;
  le::U32 MediaType;
  le::U64 FormatValue;
  le::U32 AppVer;
  char Label[64];
  le::U32 CompressType;
  le::U32 CompressLevel;
  le::U32 CryptType;
  // 0: one data extent over the whole disk; else as many as the creation
  // information's extent ranges (one over the disk for a child without
  // them)
  le::U32 ExtentCount;
  le::U32 Reserved;
};
#pragma pack(pop)
static_assert(sizeof(QVHD_DiskInfo) == 2048 && offsetof(QVHD_DiskInfo, CreationTime) == 64 &&
              offsetof(QVHD_DiskInfo, EndOfChain) == 96 && offsetof(QVHD_DiskInfo, Flags) == 120 &&
              offsetof(QVHD_DiskInfo, ExtentCount) == 136 &&
              offsetof(QVHD_DiskInfo, KeyBlobLength) == 152 &&
              offsetof(QVHD_DiskInfo, Label) == 160 && offsetof(QVHD_DiskInfo, ParentPath) == 224 &&
              offsetof(QVHD_DiskInfo, BuildTag) == 2016);
static_assert(sizeof(QvhdFormatInfo) == 136 && offsetof(QvhdFormatInfo, Label) == 52 &&
              offsetof(QvhdFormatInfo, ExtentCount) == 128);

inline constexpr char kQvhdDiskInfoSignature[4] = {'Q', 'd', 'i', ':'};
inline constexpr char kQvhdCommentSignature[4] = {'Q', 'd', 'c', ':'};
inline constexpr char kQvhdCloseSignature[4] = {'Q', 'a', 'e', ':'};
inline constexpr uint32_t kQvhdDiskInfoData = 2016;  // data length without a key blob
inline constexpr uint32_t kQvhdKeyBlobAt = 2048;
// Written into every disk-information record this library makes.
inline constexpr char kQvhdBuildTag[] = "VX jrv imagemgm qvhd 1";

}  // namespace VIM
