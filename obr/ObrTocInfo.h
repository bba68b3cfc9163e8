// SPDX-License-Identifier: GPL-2.0-or-later
// Records of disc reading that travel between the recording core and its
// callers: the table of contents of a CD or the track list of a DVD in one
// form, the read modes a drive offers, and the two layouts of the P-W
// sub-channel. They live in the caller's memory, so their layout is the
// natural one of these fields and is pinned below.
#pragma once
#include <cstdint>

extern "C" {

// Most entries a table of contents holds; a drive reporting more is
// refused rather than believed.
inline constexpr uint32_t OBR_TOC_MAX_ENTRIES = 100;

struct _OBR_TOC_ENTRY {
  uint32_t Valid;
  uint8_t TrackNumber;
  uint8_t SessionNumber;
  int32_t StartLBA;
  uint8_t StartMSF[3];  // plain numbers, not BCD
  int32_t LastLBA;
  uint8_t LastMSF[3];
  // The last block that really belongs to the track, when the reader was
  // asked to find it; else LastLBA.
  int32_t LastRecordedLBA;
  uint8_t LastRecordedMSF[3];
  uint32_t Adr2;
  uint32_t Adr3;
  uint32_t FourChannel;  // audio only
  uint32_t PreEmphasis;  // audio only
  uint32_t IsData;
  uint32_t IsAudio;
  uint32_t CopyPermitted;
  uint8_t DataMode;  // 0, 1 or 2
  uint8_t Form;      // Mode 2 form 1 or 2; 0 otherwise
  uint32_t UserBytesPerSector;
};
static_assert(sizeof(_OBR_TOC_ENTRY) == 68);

struct _OBR_TOC_INFO {
  uint32_t Filled;
  uint32_t IsDvd;  // 0 a CD table of contents, 1 a DVD track list
  uint8_t Reserved[7];
  // CD: highest session number; DVD: sessions less the skipped tracks.
  uint8_t SessionCount;
  uint8_t EntryCount;
  _OBR_TOC_ENTRY Entries[OBR_TOC_MAX_ENTRIES];
};
static_assert(sizeof(_OBR_TOC_INFO) == 20 + 100 * 68);

// Read modes of a drive.
inline constexpr uint32_t OBR_READ_TOC = 0x1;
inline constexpr uint32_t OBR_READ_RAW = 0x2;
inline constexpr uint32_t OBR_READ_RAW_PQ = 0x4;
inline constexpr uint32_t OBR_READ_RAW_PW = 0x8;
inline constexpr uint32_t OBR_READ_PQ_ONLY = 0x10;
inline constexpr uint32_t OBR_READ_PW_ONLY = 0x20;

// Bytes of one raw CD sector: sync, header, user data, error codes.
inline constexpr uint32_t OBR_RAW_SECTOR_SIZE = 2352;

// The P-W sub-channel as the drive sends it: one byte per symbol, the
// channels P to W in bits 7 to 0.
struct _OBR_RAW_PW_SUBCHANNEL {
  uint8_t Symbols[96];
};
static_assert(sizeof(_OBR_RAW_PW_SUBCHANNEL) == 96);

// The same de-interleaved: 12 bytes per channel in the order P to W, each
// channel's 96 bits packed most significant bit first.
struct _OBR_PW_SUBCHANNEL {
  uint8_t Channels[8][12];
};
static_assert(sizeof(_OBR_PW_SUBCHANNEL) == 96);

}  // extern "C"

// The CD-Text of a disc. The area is read, but nothing of it is kept yet.
struct Cobr_CDText {
  uint32_t Reserved = 0;
};
