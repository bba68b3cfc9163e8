// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's flat file API over volumes that the file-system driver
// library mounts on RW blocks: one mounted volume per block, shared by
// reference count. Results are 0 or a code of the library's family, which
// the engine's callers map with MapOMVLError.
#pragma once
#include <cstdarg>
#include <cstdint>

namespace OMVL {
class CRWBlock;
class COMVL;
class CMemoryManager;
class CStrings;
class CTime;
struct FileInfo;
struct OMVL_STREAM_INFORMATION;
struct OMVL_STREAM_IO;
struct OMVL_SECURITY_DESCRIPTOR;
struct OMVL_SET_SECURITY_DESCRIPTOR;
}  // namespace OMVL

class COMVLFile;

// (unused pointer, unused integer, format, arguments)
using OMVLTraceFn = void (*)(void*, int, const char*, va_list);
using OMVLBlockTypeFn = uint32_t (*)(OMVL::CRWBlock*);

// Name types: 1 UTF-8, 2 UTF-16.
inline constexpr uint8_t OMVL_NAME_UTF8 = 1, OMVL_NAME_UTF16 = 2;

// Life of the bridge.
uint32_t OMVLInit(OMVLBlockTypeFn blockType, OMVL::CMemoryManager* mm, OMVL::CStrings* strings,
                  OMVL::CTime* time, OMVLTraceFn trace);
uint32_t OMVLDone();
extern "C" void OMVLAPI_Trace(const char* format, ...);
uint32_t OMVLGetLastError();

// Volumes and raw control.
uint32_t OMVLOpenVolume(OMVL::CRWBlock* block, OMVL::COMVL** volume, int extendedMount,
                        int keepTrace);
// 0 unmounted, the remaining count, or OMVL_UNKNOWN_VOLUME.
inline constexpr int32_t OMVL_UNKNOWN_VOLUME = -1;
int32_t OMVLCloseVolume(OMVL::COMVL* volume);
uint32_t OMVLFsIoControl(OMVL::CRWBlock* block, uint32_t code, const void* in, uint32_t inLen,
                         void* out, uint32_t outLen, uint32_t* returned);
uint32_t OMVLSetDirty(OMVL::CRWBlock* block);
uint64_t OMVLGetMediaFreeSpace(OMVL::CRWBlock* block);
// The block is going away: its volume, if mounted, is flushed and
// unmounted; references still held to it answer "no volume" from then on.
uint32_t OMVLInformRWBlockDestroy(OMVL::CRWBlock* block);

// Open files. Mode strings as in fopen: 'w' creates or truncates, 'a'
// appends, anything else reads.
COMVLFile* OMVLOpenFile(OMVL::CRWBlock* block, uint8_t type, const void* name, const char* mode);
uint32_t OMVLCloseFile(COMVLFile* file);
// Lets go of a file whose close failed when nothing will try the close
// again (its owner is going): the object and its hold on the volume go,
// so that the volume is unmounted at its last release as usual.
void OMVLDiscardFile(COMVLFile* file);
uint32_t OMVLReadFile(COMVLFile* file, void* buffer, uint32_t length, uint32_t* done);
uint32_t OMVLWriteFile(COMVLFile* file, const void* buffer, uint32_t length, uint32_t* done);
uint32_t OMVLFFlush(COMVLFile* file);
// Origins of OMVLSetFilePointer; any other number counts from the current
// position.
inline constexpr uint32_t OMVL_FILE_CURRENT = 0, OMVL_FILE_BEGIN = 1, OMVL_FILE_END = 3;
uint32_t OMVLSetFilePointer(COMVLFile* file, uint64_t offset, uint32_t origin);
uint32_t OMVLGetFilePointer(COMVLFile* file, uint64_t* position);
uint32_t OMVLGetFileSize(COMVLFile* file, uint64_t* size);
uint64_t OMVLGetMaxFileSize(COMVLFile* file);
uint32_t OMVLGetFileVolumeOffset(COMVLFile* file, uint64_t* offset);
uint32_t OMVLSetEOF(COMVLFile* file);
uint32_t OMVLGetFileObjInfo(COMVLFile* file, OMVL::FileInfo* info);
void* OMVLGetInternalHandleEx(COMVLFile* file);

// By name on a block.
uint32_t OMVLDeleteFile(OMVL::CRWBlock* block, uint8_t type, const void* name);
uint32_t OMVLCreateDir(OMVL::CRWBlock* block, uint8_t type, const void* name);
uint32_t OMVLDeleteDir(OMVL::CRWBlock* block, uint8_t type, const void* name);
uint32_t OMVLChangeDir(OMVL::CRWBlock* block, uint8_t type, const void* name);
uint32_t OMVLRenameFile(OMVL::CRWBlock* block, uint8_t type, const void* oldName,
                        const void* newName);
uint32_t OMVLGetFileAttributes(OMVL::CRWBlock* block, uint8_t type, const void* name,
                               uint32_t* attributes, uint32_t* attributes2);
uint32_t OMVLSetFileAttributes(OMVL::CRWBlock* block, uint8_t type, const void* name,
                               uint32_t attributes);
uint32_t OMVLGetTimes(OMVL::CRWBlock* block, uint8_t type, const void* name, uint64_t* t1,
                      uint64_t* t2, uint64_t* t3);
uint32_t OMVLSetTimes(OMVL::CRWBlock* block, uint8_t type, const void* name, uint64_t t1,
                      uint64_t t2, uint64_t t3);
uint32_t OMVLGetObjInfo(OMVL::CRWBlock* block, uint8_t type, const void* name,
                        OMVL::FileInfo* info);
uint32_t OMVLFindFirst(OMVL::CRWBlock* block, uint8_t type, const void* mask, OMVL::FileInfo* info,
                       void** find);
uint32_t OMVLFindNext(void* find, OMVL::FileInfo* info);
uint32_t OMVLFindClose(void* find);
uint32_t OMVLCopyFile(OMVL::CRWBlock* block, uint8_t type, const void* source, const void* target);
uint32_t OMVLMergeFile(OMVL::CRWBlock* block, uint8_t type, const void* target, const void* source);

// Streams and security of an open file.
uint32_t OMVLGetStreamInfo(OMVL::CRWBlock* block, COMVLFile* file,
                           OMVL::OMVL_STREAM_INFORMATION* info, uint32_t length,
                           uint32_t* returned);
uint32_t OMVLReadAltStream(OMVL::CRWBlock* block, COMVLFile* file, OMVL::OMVL_STREAM_IO* request,
                           uint32_t requestLength, void* buffer, uint32_t length, uint32_t* done);
uint32_t OMVLGetSecurityDescr(OMVL::CRWBlock* block, COMVLFile* file,
                              OMVL::OMVL_SECURITY_DESCRIPTOR* descriptor, uint32_t length,
                              uint32_t* returned);
uint32_t OMVLSetSecurityDescr(OMVL::CRWBlock* block, COMVLFile* file,
                              OMVL::OMVL_SET_SECURITY_DESCRIPTOR* request, uint32_t length);
