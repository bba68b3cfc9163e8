// SPDX-License-Identifier: GPL-2.0-or-later
// The mounted volume object of the file-system driver library and the
// records that its calls fill.
#pragma once
#include <cstddef>
#include <cstdint>
#include "compat/omvl/services/omvl_base.h"
#include "prim/byteorder.h"

namespace OMVL {

class CRWBlock;

// One directory entry or file description as the library reports it.
#pragma pack(push, 1)
struct FileInfo {
  // +0: for a file described through its open object, the sector of the
  // volume (in the volume's own sector size) where its data starts; 0 when
  // it has none there (empty, kept inside its record, a folder, a file
  // system that does not say) and in listings. A boot program that loads
  // the file adds it to the volume's first sector on the disk.
  le::U64 firstSector;
  le::U64 time1;  // +8
  le::U64 time2;  // +16
  le::U64 time3;  // +24
  uint8_t reserved32[16];
  le::U64 size;  // +48
  uint8_t reserved56[8];
  le::U32 attributes;   // +64; 0x10 marks a folder
  le::U32 attributes2;  // +68
  uint8_t reserved72[20];
  le::U16 nameLength;       // +92, in characters
  le::U16 shortNameLength;  // +94, in characters
  uint8_t name[514];        // +96, 8-bit or UTF-16 after nameType
  uint8_t shortName[26];    // +610
  uint8_t nameType;         // +636: 1 8-bit, 2 UTF-16
  uint8_t shortNameType;    // +637
  uint8_t reserved638[2];
};
#pragma pack(pop)
static_assert(sizeof(FileInfo) == 640 && offsetof(FileInfo, firstSector) == 0);
static_assert(offsetof(FileInfo, attributes) == 64 && offsetof(FileInfo, size) == 48);
static_assert(offsetof(FileInfo, name) == 96 && offsetof(FileInfo, shortName) == 610);
static_assert(offsetof(FileInfo, nameType) == 636 && offsetof(FileInfo, shortNameType) == 637);
static_assert(offsetof(FileInfo, attributes2) == 68 && offsetof(FileInfo, nameLength) == 92);

inline constexpr uint32_t FILE_ATTRIBUTE_FOLDER = 0x10;

// A file or folder object inside a mounted file system.
class CFsObject {
 public:
  virtual void Release() = 0;
  virtual uint32_t GetInfo(FileInfo* info) = 0;
  virtual uint32_t SetInfo(const FileInfo* info, uint32_t selector) = 0;
  virtual uint32_t GetSize(uint64_t* size) = 0;
  virtual uint32_t SetSize(uint64_t size) = 0;
  virtual uint32_t ReadAt(const uint64_t* offset, uint32_t* done, void* buffer,
                          uint32_t length) = 0;
  virtual uint32_t WriteAt(const uint64_t* offset, uint32_t* done, const void* buffer,
                           uint32_t length) = 0;
  // Folder operations: names of the given type and length in characters.
  virtual uint32_t CreateDir(uint32_t type, const void* name, uint32_t nameLen,
                             CFsObject** created) = 0;
  virtual uint32_t CreateFile(uint32_t type, const void* name, uint32_t nameLen,
                              CFsObject** created) = 0;
  virtual uint32_t Open(uint32_t type, const void* name, uint32_t nameLen, CFsObject** opened) = 0;
  virtual uint32_t Close() = 0;

 protected:
  ~CFsObject() = default;
};

// The file system of a mounted volume.
class CFileSystem {
 public:
  virtual CStrings* GetStrings() = 0;
  virtual CTime* GetTime() = 0;
  // The file system's own name, such as "ext4".
  virtual const char* GetName() = 0;
  virtual CFsObject* GetCurrentDir() = 0;

 protected:
  ~CFileSystem() = default;
};

// What an open-file handle of the volume points to.
struct FileHandleRecord {
  uint32_t word0;
  uint32_t word1;
  CFsObject* file;  // the file's internal handle
};

// Requests of the stream and security controls: the internal handle first.
struct OMVL_STREAM_REQUEST {
  CFsObject* file;
};
struct OMVL_STREAM_IO {
  CFsObject* file;
  uint32_t reserved[3];
  uint32_t flags;  // the bridge sets 128
  uint64_t offset;
};
// Input of FSCTL_WRITE_STREAM: `length` bytes at `data` go into the named
// stream at `offset`; the stream's name follows the record in UTF-16 up to
// the request's end (or a 0 unit), spelt as for FSCTL_READ_STREAM. A
// stream the file lacks is made.
struct OMVL_WRITE_STREAM {
  CFsObject* file;
  const void* data;
  uint32_t length;
  uint32_t reserved;
  uint64_t offset;
};
static_assert(sizeof(OMVL_WRITE_STREAM) == 32 && offsetof(OMVL_WRITE_STREAM, offset) == 24);
struct OMVL_SET_SECURITY_DESCRIPTOR {
  CFsObject* file;
  uint32_t length;
  const void* descriptor;
};
// Input of FSCTL_WIPE_FREE_SPACE: every cluster the file system does not
// use is overwritten with the bytes the callback gives, `passes` times; the
// handler, when there is one, is asked between runs whether to stop. A
// volume marked dirty is refused: its bitmap may not say what is in use.
class IMessage;
#pragma pack(push, 1)
struct OMVL_WIPE_FREE_SPACE {
  IMessage* handler;
  uint32_t passes;
  uint32_t (*fill)(uint8_t* buffer, uint32_t length);
};
#pragma pack(pop)
struct OMVL_STREAM_INFORMATION;
struct OMVL_SECURITY_DESCRIPTOR;

// Control codes of FsIoControl that the engine sends.
inline constexpr uint32_t FSCTL_GET_FS_TYPE = 1, FSCTL_USED_BITMAP = 10,
                          FSCTL_CLUSTER_TO_OFFSET = 13, FSCTL_GROW = 30, FSCTL_MIN_SIZE = 33,
                          FSCTL_SHRINK = 34, FSCTL_WIPE_FREE_SPACE = 32, FSCTL_FIRST_EXTENT = 51,
                          FSCTL_NTFS_FLAG = 55, FSCTL_GET_SECURITY = 63, FSCTL_SET_SECURITY = 65,
                          FSCTL_SHORT_NAME = 79, FSCTL_STREAM_INFO = 121, FSCTL_READ_STREAM = 125,
                          FSCTL_WRITE_STREAM = 126, FSCTL_COMPACT_FILE_TABLE = 155,
                          FSCTL_DEFRAG_FILE_TABLE = 158, FSCTL_ARCHIVE_COMMENT = 280;

// Input of FSCTL_COMPACT_FILE_TABLE: the handler (may be null), then the
// flags: COMPACT_MOVE_RECORDS, COMPACT_TRUNCATE.
#pragma pack(push, 1)
struct OMVL_COMPACT_FILE_TABLE {
  IMessage* handler;
  uint32_t flags;
  uint32_t reserved;
};
#pragma pack(pop)
inline constexpr uint32_t COMPACT_MOVE_RECORDS = 1, COMPACT_TRUNCATE = 2;
// Input of FSCTL_DEFRAG_FILE_TABLE: the handler (may be null), then a
// reserved word; the same first bytes as OMVL_COMPACT_FILE_TABLE.

// The Init type that makes a zip archive anew on the block, its level
// (0 stored, 1 to 9, 15 best) in the low four bits of the flags; control
// FSCTL_ARCHIVE_COMMENT gives it its comment (UTF-8).
inline constexpr uint32_t VOLUME_TYPE_ZIP_ARCHIVE = 0x400000;

// File-system types that keep names in UTF-8.
inline constexpr uint32_t FS_TYPE_EXT = 0x40, FS_TYPE_UTF8_NAMES = 0x100;

// Mount flags of Init.
inline constexpr uint32_t MOUNT_DEFAULT = 0x10, MOUNT_EXTENDED = 0x80000000;

// Seek origins of COMVL::Seek. From the current place and from the end the
// offset is a signed 64-bit number.
inline constexpr uint32_t OMVL_SEEK_CURRENT = 0, OMVL_SEEK_END = 1, OMVL_SEEK_START = 2;

// Volume states of SetVolumeInfo.
inline constexpr uint32_t VOLUME_CLEAN = 0, VOLUME_DIRTY = 1;

// A mounted volume. Made with new (memory manager) COMVL(memory manager);
// Init mounts it and the destructor unmounts it.
class COMVL : public CMemBased {
 public:
  explicit COMVL(CMemoryManager* mm) : CMemBased(mm), m_pFileSystem(nullptr), m_pStrings(nullptr) {
    m_files.init();
    m_finds.init();
  }
  ~COMVL() { Dtor(); }
  COMVL(const COMVL&) = delete;
  COMVL& operator=(const COMVL&) = delete;

  uint32_t Init(CStrings* strings, CRWBlock* block, uint32_t type, CTime* time, uint32_t* fsType,
                uint32_t flags, uint32_t* reserved);
  void Dtor();

  CFileSystem* GetFileSystem() const { return m_pFileSystem; }
  CStrings* GetStringManager() const { return m_pStrings; }

  // Handle calls. Seek takes one of the OMVL_SEEK_ origins.
  uint32_t Open(void** handle, uint32_t type, const void* name, uint32_t flags);
  uint32_t Read(uint32_t* done, void* buffer, uint32_t length, void* handle);
  uint32_t Write(uint32_t* done, const void* buffer, uint32_t length, void* handle);
  uint32_t Seek(void* handle, uint64_t offset, uint32_t origin);
  uint32_t Tell(void* handle, uint64_t* position);
  uint32_t Flush(void* handle);
  uint32_t SetEOF(void* handle);
  uint32_t Close(void* handle);

  // Name calls: type 1 UTF-8, 2 UTF-16.
  uint32_t Unlink(uint32_t type, const void* name);
  uint32_t MkDir(uint32_t type, const void* name, CFsObject** folder);
  uint32_t RmDir(uint32_t type, const void* name);
  uint32_t ChDir(uint32_t type, const void* name);
  uint32_t Rename(uint32_t type, const void* oldName, const void* newName);
  uint32_t GetAttr(uint32_t type, const void* name, uint32_t* attributes, uint32_t* attributes2);
  uint32_t SetAttr(uint32_t type, const void* name, uint32_t attributes);
  uint32_t GetTimes(uint32_t type, const void* name, uint64_t* t1, uint64_t* t2, uint64_t* t3);
  uint32_t SetTimes(uint32_t type, const void* name, uint64_t t1, uint64_t t2, uint64_t t3);
  uint32_t FindFirst(uint32_t type, const void* mask, FileInfo* info, void** find, uint32_t flags);
  uint32_t FindNext(void* find, FileInfo* info);
  uint32_t FindClose(void* find);
  uint32_t GetFSObjInfo(uint32_t type, const void* name, FileInfo* info);

  uint32_t FlushAll();
  // serial: 16 bytes; the label buffer holds labelSize bytes.
  uint32_t GetVolumeInfo(uint64_t* freeClusters, uint64_t* totalClusters, uint32_t* clusterSize,
                         void* serial, uint32_t labelType, void* label, uint32_t labelSize);
  uint32_t SetVolumeInfo(const void* serial, uint32_t labelType, const void* label, uint32_t state);
  uint32_t FsIoControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                       uint32_t* returned);

 protected:
  CFileSystem* m_pFileSystem;
  CStrings* m_pStrings;
  list_head m_files;
  list_head m_finds;
};

}  // namespace OMVL
