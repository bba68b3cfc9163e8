// SPDX-License-Identifier: GPL-2.0-or-later
// File access by partition: the exported functions that reach files inside
// a partition object's volume without knowing RW blocks. Each borrows the
// partition's volume RW block for the call (a listing: until it is closed)
// and runs the request through the file-system bridge. The partition is
// named by its 64-bit handle from the engine's handle table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

class CNAFile;
namespace OMVL {
class CRWBlock;
struct FileInfo;
}  // namespace OMVL

#pragma pack(push, 1)
// One directory entry as the engine API hands it out.
struct _FILE_INFO {
  le::U32 attributes;  // 0x10: a folder
  le::U32 attributes2;
  le::U64 time1;
  le::U64 time2;
  le::U64 time3;
  le::U64 size;
  uint8_t nameType;  // 1 8-bit, 2 16-bit, 0 other
  uint8_t name[2048];
  uint8_t shortNameType;
  uint8_t shortName[26];
};
#pragma pack(pop)
static_assert(sizeof(_FILE_INFO) == 2116);
static_assert(offsetof(_FILE_INFO, size) == 32 && offsetof(_FILE_INFO, nameType) == 40);
static_assert(offsetof(_FILE_INFO, name) == 41 && offsetof(_FILE_INFO, shortNameType) == 2089);

extern "C" {
uint32_t InitOMVL();
uint32_t DoneOMVL();
uint32_t getRWBlockType(OMVL::CRWBlock* block);
CNAFile* CreateOMVLFile(OMVL::CRWBlock* block);
uint64_t GetOMVLFreeSpace(OMVL::CRWBlock* block);
uint32_t InformOMVLRWBlockDestroy(OMVL::CRWBlock* block);
uint32_t ConvertFileInfo(const OMVL::FileInfo* from, _FILE_INFO* to);

uint32_t FindFirstOMVL(uint64_t partition, uint8_t nameType, const void* mask, _FILE_INFO* entry,
                       void** find);
uint32_t FindNextOMVL(void* find, _FILE_INFO* entry);
uint32_t FindCloseOMVL(uint64_t partition, void* find);

uint32_t GetFileAttributesOMVL(uint64_t partition, uint8_t nameType, const void* name,
                               uint32_t* attributes, uint32_t* second);
uint32_t GetTimesOMVL(uint64_t partition, uint8_t nameType, const void* name, uint64_t* first,
                      uint64_t* second, uint64_t* third);
uint32_t GetFileSizeOMVL(uint64_t partition, uint8_t nameType, const void* name, uint64_t* size);

uint32_t SetFileAttributesOMVL(uint64_t partition, uint8_t nameType, const void* name,
                               uint32_t attributes);
uint32_t CreateDirOMVL(uint64_t partition, uint8_t nameType, const void* name);
uint32_t DeleteFileOMVL(uint64_t partition, uint8_t nameType, const void* name);
uint32_t DeleteDirOMVL(uint64_t partition, uint8_t nameType, const void* name);
uint32_t CopyFileOMVL(uint64_t partition, uint8_t nameType, const void* name, const void* target);
uint32_t MergeFileOMVL(uint64_t partition, uint8_t nameType, const void* name, const void* target);
uint32_t RenameFileOMVL(uint64_t partition, uint8_t nameType, const void* name,
                        const void* newName);
}
