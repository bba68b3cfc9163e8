// SPDX-License-Identifier: GPL-2.0-or-later
// Records of a defragmentation: what the library sends with its requests
// and what the defragmentation handlers hand to the engine's caller.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

// Request codes of the library, as four-character constants.
enum : uint32_t {
  DEFRAG_REQUEST_NOTICE = 0x42414442,  // 'BADB'
  DEFRAG_REQUEST_REPORT = 0x52505254,  // 'RPRT'
  DEFRAG_REQUEST_MOVE = 0x4D4F5645,    // 'MOVE'
};

#pragma pack(push, 1)
// The library's notice ('BADB'); the text follows with its terminator.
struct DEFRAG_NOTICE_REQUEST {
  le::U16 length;
  uint8_t reserved2;
  uint8_t value;
  char text[1];
};
static_assert(offsetof(DEFRAG_NOTICE_REQUEST, value) == 3);
static_assert(offsetof(DEFRAG_NOTICE_REQUEST, text) == 4);

// Question 52: the notice as the caller receives it; length + 8 bytes.
struct DEFRAG_NOTICE_QUESTION {
  le::U32 reserved;
  le::U16 length;
  uint8_t value;
  char text[1];
};
static_assert(offsetof(DEFRAG_NOTICE_QUESTION, length) == 4);
static_assert(offsetof(DEFRAG_NOTICE_QUESTION, text) == 7);

// Offsets in the library's analysis report ('RPRT'). The meaning of the
// values other than the volume size and the cluster size is the library's;
// they are passed on as they come.
enum : size_t {
  DEFRAG_REPORT_VOLUME_BYTES = 0x00,
  DEFRAG_REPORT_BLOCK = 0x24,
  DEFRAG_REPORT_BLOCK_SIZE = 66,
  DEFRAG_REPORT_CLUSTER_SIZE = 0x68,
  DEFRAG_REPORT_FRAGMENTED = 0x90,
  DEFRAG_REPORT_ENTRIES = 0xA0,
  // Each entry: size (0 ends the list), a 32-bit value, a 64-bit value,
  // the name length in bytes and the name.
  DEFRAG_ENTRY_SIZE = 0x00,
  DEFRAG_ENTRY_VALUE32 = 0x04,
  DEFRAG_ENTRY_VALUE64 = 0x08,
  DEFRAG_ENTRY_NAME_LENGTH = 0x10,
  DEFRAG_ENTRY_NAME = 0x12,
};

// One entry of the report list as the caller receives it; name length
// + 27 bytes, the name ends with a zero byte. Pointers take 8 bytes in this
// build, so the members after `next` sit 8 bytes further on.
struct DEFRAG_RESULT_NODE {
  DEFRAG_RESULT_NODE* next;
  le::U32 value32;
  le::U32 reserved;
  le::U64 value64;
  le::U16 nameLength;
  char name[1];
};
static_assert(offsetof(DEFRAG_RESULT_NODE, value32) == 8);
static_assert(offsetof(DEFRAG_RESULT_NODE, value64) == 0x10);
static_assert(offsetof(DEFRAG_RESULT_NODE, name) == 0x1A);

// Question 53: the analysis report as the caller receives it. Members not
// named are reserved and zero.
struct t_DefragResult {
  le::U64 report00;  // 0x00: the report's 64-bit values at +0x00 .. +0x18
  le::U64 report08;
  le::U64 report10;
  le::U64 report18;
  le::U64 report20;     // 0x20: its +0x20, widened
  uint8_t block[66];    // 0x28: its block at +0x24
  uint8_t driveLetter;  // 0x6A
  uint8_t reserved6B[5];
  le::U32 clusterSize;  // 0x70: its +0x68
  le::U32 report6C;     // 0x74
  le::U64 report70;     // 0x78: its 32-bit +0x70 .. +0x7C, widened
  le::U64 report74;
  le::U64 report78;
  le::U64 report7C;
  le::U64 report80;    // 0x98
  le::U64 report88;    // 0xA0: widened
  le::U32 report8C;    // 0xA8
  le::U32 report90;    // 0xAC
  le::U32 fragmented;  // 0xB0: 1 when the report's +0x90 is nonzero
  le::U32 clean;       // 0xB4: 0 when analysing only, else 1 when not fragmented
  uint8_t reservedB8[0x40];
  DEFRAG_RESULT_NODE* entries;  // 0xF8: pointers take 8 bytes in this build
};
#pragma pack(pop)
static_assert(offsetof(t_DefragResult, block) == 0x28);
static_assert(offsetof(t_DefragResult, driveLetter) == 0x6A);
static_assert(offsetof(t_DefragResult, clusterSize) == 0x70);
static_assert(offsetof(t_DefragResult, report70) == 0x78);
static_assert(offsetof(t_DefragResult, report80) == 0x98);
static_assert(offsetof(t_DefragResult, report88) == 0xA0);
static_assert(offsetof(t_DefragResult, fragmented) == 0xB0);
static_assert(offsetof(t_DefragResult, clean) == 0xB4);
static_assert(offsetof(t_DefragResult, entries) == 0xF8);
static_assert(sizeof(t_DefragResult) == 0x100);
