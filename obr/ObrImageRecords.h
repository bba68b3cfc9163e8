// SPDX-License-Identifier: GPL-2.0-or-later
// Records that travel between the image builders and their callers: the
// note of what produced an image block, and the ISO 9660 dates and
// directory record in their published on-disc form.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

// Size of one logical block of every image the builders make.
inline constexpr uint32_t OBR_LB_SIZE = 2048;
// Room of the text of _OBR_FILESYSTEM_CURRENT_DATA_INFO: a wide path of
// 1023 units and its terminator, the longest a content reader reports.
inline constexpr uint32_t OBR_DATA_INFO_TEXT_SIZE = 2048;

extern "C" {

#pragma pack(push, 1)

// What produced a block of the image: a section's name, or the source of
// file data. Text kind 0: 8-bit text; non-zero: 16-bit units in host order.
struct _OBR_FILESYSTEM_CURRENT_DATA_INFO {
  uint32_t textKind;
  char text[OBR_DATA_INFO_TEXT_SIZE];
};

// The 7-byte recording date of a directory record.
struct _OBR_ISO9660_DATE_TIME {
  uint8_t yearsSince1900;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  int8_t gmtOffset;  // in 15-minute units
};
static_assert(sizeof(_OBR_ISO9660_DATE_TIME) == 7);

// The 17-byte volume date: digits YYYYMMDDHHMMSSCC and the GMT offset.
struct _OBR_ISO9660_DIGIT_DATE_TIME {
  char digits[16];
  int8_t gmtOffset;
};
static_assert(sizeof(_OBR_ISO9660_DIGIT_DATE_TIME) == 17);

// A directory record with room for the longest record (255 bytes) and a
// spare byte. Both-endian fields are little-endian then big-endian.
struct _OBR_ISO9660_DIRECTORY_ENTRY {
  uint8_t length;
  uint8_t extendedAttributeLength;
  le::U32 locationLE;
  be::U32 locationBE;
  le::U32 dataLengthLE;
  be::U32 dataLengthBE;
  _OBR_ISO9660_DATE_TIME date;
  uint8_t flags;
  uint8_t fileUnitSize;
  uint8_t interleaveGapSize;
  le::U16 volumeSequenceLE;
  be::U16 volumeSequenceBE;
  uint8_t identifierLength;
  uint8_t identifier[223];
};
static_assert(sizeof(_OBR_ISO9660_DIRECTORY_ENTRY) == 256);
static_assert(offsetof(_OBR_ISO9660_DIRECTORY_ENTRY, date) == 18);
static_assert(offsetof(_OBR_ISO9660_DIRECTORY_ENTRY, flags) == 25);
static_assert(offsetof(_OBR_ISO9660_DIRECTORY_ENTRY, identifierLength) == 32);
static_assert(offsetof(_OBR_ISO9660_DIRECTORY_ENTRY, identifier) == 33);

// The 12-byte recording time of UDF structures: type and time zone, year,
// month, day, hour, minute, second, centiseconds, hundreds of
// microseconds, microseconds. Copied whole and written unchanged.
struct _UDF_TIMESTAMP {
  le::U16 typeAndTimezone;
  le::I16 year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t centiseconds;
  uint8_t hundredsOfMicroseconds;
  uint8_t microseconds;
};
static_assert(sizeof(_UDF_TIMESTAMP) == 12);

#pragma pack(pop)

// The UDF revision a UDF builder writes.
enum _OBR_UDF_VERSION : int { OBR_UDF_102 = 0, OBR_UDF_150 = 1, OBR_UDF_201 = 2 };

// The callback of the builders for identifiers they cut (63) and files
// too large for every reader (27); its answer is ignored.
typedef int (*OBR_CRITICAL_CALLBACK)(unsigned int code, void const* data);

}  // extern "C"

// Codes given to the critical callback.
inline constexpr unsigned OBR_CRITICAL_IDENTIFIER_CUT = 63;
inline constexpr unsigned OBR_CRITICAL_FILE_TOO_LARGE = 27;
