// SPDX-License-Identifier: GPL-2.0-or-later
// The VMDK text descriptor in memory (header values, parent file name hint,
// one record per extent line), the words that stand for its enumerations,
// and the parser that reads and writes it through an ImFileStream.
//
// Descriptors come from image files and are outside data: the reader keeps
// every value in fixed buffers, bounds the length of a line and the number
// of extent lines, and takes nothing it reads as a path to follow; the
// VMDK disk checks extent names and parent hints before using them.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imfilestream.h"
#include "engine/imagemgm/src/vmdk/vmdkformat.h"
#include "prim/guid.h"

namespace VIM {

// Line-end convention: from the lowest byte, the line end, the blank, and
// the two characters of the two-character line end.
inline constexpr uint32_t VMDK_DEFAULT_LINE_ENDS = 0x0A0D200A;

// Bits of VMDKDescInfo::flags.
inline constexpr uint32_t VMDK_DESC_VERSION = 0x1;
inline constexpr uint32_t VMDK_DESC_CID = 0x2;
inline constexpr uint32_t VMDK_DESC_PARENT_CID = 0x4;
inline constexpr uint32_t VMDK_DESC_CREATE_TYPE = 0x8;
inline constexpr uint32_t VMDK_DESC_ADAPTER = 0x10;
inline constexpr uint32_t VMDK_DESC_CYLINDERS = 0x20;
inline constexpr uint32_t VMDK_DESC_HEADS = 0x40;
inline constexpr uint32_t VMDK_DESC_SECTORS = 0x80;
inline constexpr uint32_t VMDK_DESC_HW_VERSION = 0x100;
inline constexpr uint32_t VMDK_DESC_TOOLS_VERSION = 0x200;
inline constexpr uint32_t VMDK_DESC_CRLF = 0x4000000;          // write two-character line ends
inline constexpr uint32_t VMDK_DESC_ASCII_NAMES = 0x8000000;   // every name is 7-bit
inline constexpr uint32_t VMDK_DESC_OLD_LIBRARY = 0x10000000;  // a name lacked its closing quote
// "# The Disk Data Base" without its blank
inline constexpr uint32_t VMDK_DESC_OTHER_VENDOR = 0x20000000;
inline constexpr uint32_t VMDK_DESC_EMBEDDED = 0x40000000;  // embedded in the first extent
inline constexpr uint32_t VMDK_DESC_ERRORS = 0x80000000;

// Bits of uuidMask (identifier kind 1).
inline constexpr uint32_t VMDK_UUID_IMAGE = 0x1;
inline constexpr uint32_t VMDK_UUID_PARENT = 0x2;
inline constexpr uint32_t VMDK_UUID_MODIFICATION = 0x4;
inline constexpr uint32_t VMDK_UUID_PARENT_MODIFICATION = 0x8;

struct VMDKDescInfo {
  uint32_t flags;
  uint32_t version;
  uint32_t CID;
  uint32_t parentCID;
  uint32_t createType;   // VMDKCreateType
  uint32_t adapterType;  // VMDKAdapterType
  uint32_t cylinders;
  uint32_t heads;
  uint32_t sectors;
  uint32_t virtualHWVersion;
  uint32_t toolsVersion;
  uint32_t uuidKind;  // 0 none; 1 the four ddb.uuid.* keys; 2 ddb.uuid
  uint32_t uuidMask;
  _GUID imageUuid;
  _GUID parentUuid;
  _GUID modificationUuid;
  _GUID parentModificationUuid;
  _GUID esxUuid;
};

struct VMDKDescExtent {
  uint32_t access;  // VMDKExtAccessType
  uint64_t size;    // sectors
  uint32_t type;    // VMDKExtType
  uint64_t offset;  // FLAT only, sectors
  char* fileName;   // as written between the quotes; owned
};

// One block: the header, the hint, then the extent records. The number of
// records travels beside it. Free with FreeDescResult.
struct VMDKDescParserResult {
  VMDKDescInfo info;
  char* parentFileNameHint;  // owned; null when none
  VMDKDescExtent* extents;   // inside the block
};

// A result with room for count extent records, all zero; null without memory.
VMDKDescParserResult* AllocDescResult(OMVL::CMemoryManager* mm, uint32_t count);
// Frees the first count names, the hint and the block.
void FreeDescResult(OMVL::CMemoryManager* mm, VMDKDescParserResult* result, uint32_t count);

// Bits of ReadDesc's mode.
// fatal format errors logged, returned as E04 (else E09)
inline constexpr uint32_t VMDK_READ_REPORT = 0x1;
inline constexpr uint32_t VMDK_READ_FIRST_NAME = 0x4;  // replace the first extent's name
inline constexpr uint32_t VMDK_READ_COMMENTS = 0x8;    // inspect comment lines
// nothing of a descriptor in 512 characters: no result
inline constexpr uint32_t VMDK_READ_GIVE_UP_EARLY = 0x10;

// Limits of what the reader accepts.
inline constexpr uint32_t kVmdkMaxExtents = 1024;
inline constexpr uint32_t kVmdkMaxLine = 65536;

// The words of the enumerations; null for a value no word stands for.
const char* CreateTypeWord(uint32_t value);
const char* AdapterWord(uint32_t value);
const char* AccessWord(uint32_t value);
const char* ExtentTypeWord(uint32_t value);

class VMDKDescParser : public ImBase {
 public:
  VMDKDescParser(OMVL::CMemoryManager* mm, OMVL::CLog* log) : ImBase(mm, log) {}

  // Reads from the stream to the end of its region. *result is null first,
  // and stays null for an empty stream or when mode 0x10 gave up.
  uint32_t ReadDesc(ImFileStream* stream, uint32_t mode, uint32_t strictness, uint32_t lineEnds,
                    const char* firstExtentName, uint32_t* errorCount, uint32_t* extentCount,
                    VMDKDescParserResult** result);

  // Writes (stream not null) and counts the text of result's first
  // extentCount records.
  void WriteCalcSize(ImFileStream* stream, uint32_t lineEnds, uint32_t extentCount,
                     const VMDKDescParserResult* result, uint32_t* status, uint32_t* size);
  uint32_t WriteDesc(ImFileStream* stream, uint32_t lineEnds, uint32_t extentCount,
                     const VMDKDescParserResult* result);
  uint32_t CalcSize(uint32_t lineEnds, uint32_t extentCount, const VMDKDescParserResult* result);

  void TraceBaseInfo(const VMDKDescInfo* d);
  void TraceExtentInfo(const VMDKDescExtent* extent);
};

}  // namespace VIM
