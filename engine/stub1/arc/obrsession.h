// SPDX-License-Identifier: GPL-2.0-or-later
// One disc of a backup onto optical discs: the session asks for a disc the
// burner can write (or, on an emulated burner, makes up a blank one whose
// blocks go into an ISO image file), lays out an ISO 9660 file system with
// Rock Ridge names on it, and then produces the disc's blocks strictly in
// ascending order, each once. The archive's split parts appear on the disc
// as ordinary files (pool files) written through COBRFile; files reserved
// for the end of the disc (on-close files) are written last through the
// session callback.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "obr/ObrImageRecords.h"
#include "obr/core/Cobr_Core.h"
#include "polder/cnafile.h"

// One file placed on the disc.
struct OBR_SESSION_FILE_INFO {  // NOLINT(readability-identifier-naming): the record's own name
  void* node = nullptr;         // the image builder's tree node
  uint32_t blocks = 0;          // size in whole blocks, a partial block counting as one
  uint32_t bytes = 0;           // size in bytes
  uint32_t location = 0;        // first block on the disc, known once the image is built
  std::string name;             // ISO 9660 name
  std::string longName;         // Rock Ridge name
  std::string hostPath;         // content read by the image builder, empty for none
  uint32_t poolIndex = 0;       // pool files only
  // (Pool files: `bytes` counts what the archive wrote into the file.)
  const uint8_t* px = nullptr;     // Rock Ridge attribute entry (borrowed), null for the default
  const uint8_t* extra = nullptr;  // a further Rock Ridge entry (borrowed), or null
  uint8_t kind = 0;                // OBR_FILE_*
  const void* data = nullptr;      // memory file bytes, or the context of an on-close file
};

enum : uint8_t { OBR_FILE_PLAIN = 0, OBR_FILE_MEMORY = 1 };

struct OBR_STATIC_NODE {  // NOLINT(readability-identifier-naming): the record's own name
  std::vector<std::unique_ptr<OBR_STATIC_NODE>> children;
  OBR_SESSION_FILE_INFO file;
  bool isDirectory = false;
  uint32_t value = 0;  // the caller's, not read by the session
};

struct OBR_BOOT_IMAGE {  // NOLINT(readability-identifier-naming): the record's own name
  uint32_t first = 0;
  uint32_t second = 0;
  OBR_STATIC_NODE* node = nullptr;
};

// What the file-adding functions take besides the content.
struct ObrNodeNames {
  const char* name = nullptr;
  const char* longName = nullptr;
  const uint8_t* px = nullptr;
  const uint8_t* extra = nullptr;
};

// The sizes in blocks of the pool files that `available` blocks of a disc
// hold: files of 500 MiB, and one more for a remainder of at least 3 MiB
// (a smaller remainder is not used); a single file takes all the blocks.
// Empty when not even one fits.
std::vector<uint32_t> PoolFileBlocks(uint32_t available, uint32_t blockLength);

// `when` as a directory record's date: local time with its own offset.
_OBR_ISO9660_DATE_TIME RecordingDate(std::time_t when);

class COBRSession {
 public:
  explicit COBRSession(bool poolMode);
  COBRSession(const COBRSession&) = delete;
  COBRSession& operator=(const COBRSession&) = delete;
  ~COBRSession();

  // Asks for a writable disc in `drive` and opens it for writing.
  uint32_t OpenSession(uint8_t drive);
  // Lays out the file system (and, in pool mode, the pool files) of the
  // disc under the archive file name `name`.
  uint32_t FormFS(const char* name);
  bool IsOpened() const { return m_opened; }
  bool IsPoolMode() const { return m_poolMode; }

  // Pool files, in order: the next one begins, the one in use ends.
  uint32_t OpenFile(const char* name, void** handle, uint64_t* size);
  uint32_t OpenFile(OBR_SESSION_FILE_INFO* file, void** handle, uint64_t* size);
  uint32_t CloseFile(void* handle);
  uint32_t WriteData(const void* data, uint32_t length);

  uint32_t AddOncloseFile(const void* context, const char* name, uint32_t size,
                          OBR_STATIC_NODE** node);
  uint32_t AddMemoryFile(const void* data, uint32_t size, const ObrNodeNames& names, uint32_t value,
                         OBR_STATIC_NODE* parent, OBR_STATIC_NODE** node);
  uint32_t AddNode(bool isDirectory, uint32_t value, const char* hostPath, uint32_t size,
                   const ObrNodeNames& names, OBR_STATIC_NODE* parent, OBR_STATIC_NODE** node);
  uint32_t AddBootImage(OBR_STATIC_NODE* node, uint32_t first, uint32_t second);
  uint32_t GetImageData(uint32_t block, void* buffer);

  // The name of the pool file in use, "NULL" without pool files.
  const char* GetCurrentFileName() const;

  uint32_t CancelSession();
  uint32_t CloseSession();
  // The ISO file's full name (emulated burners), empty before it is made.
  const std::string& IsoFileName() const { return m_isoName; }

  // Whether the session's emulated burner drive code is `drive`.
  uint8_t Drive() const { return m_drive; }

 private:
  uint32_t GetBurnerInfo();
  uint32_t InsertMedia();
  uint32_t GetSessionInfo(uint32_t* freeBlocks);
  const char* GetMediaType() const;
  uint32_t CreatePool();
  uint32_t BuildFileSystem();
  uint32_t AddFilesToFS();
  uint32_t AddNodeToFS(OBR_SESSION_FILE_INFO* file, void* parent, bool directory);
  uint32_t AddOncloseFilesToFS();
  uint32_t AddMemoryFilesToFS();
  uint32_t AddPoolFilesToFS();
  uint32_t ParseStaticFiles(std::vector<std::unique_ptr<OBR_STATIC_NODE>>& list, void* parent);
  void RemoveFilesFromFS(std::vector<std::unique_ptr<OBR_STATIC_NODE>>& list);
  void RemoveAllFilesFromFS();
  uint32_t ReadLocations();
  void SetMemFileLocations(std::vector<std::unique_ptr<OBR_STATIC_NODE>>& list);
  void DestroyFS();
  uint32_t LabelFileSystem();

  // Writing (the blocks in ascending order).
  uint32_t FillBlocksUpTo(uint32_t lastBlock, bool report);
  uint32_t FillOncloseFiles();
  bool BlockInFiles(uint32_t block) const;
  bool BlockInMemFiles(uint32_t block, uint8_t* buffer) const;
  uint32_t BurnData(const void* data, uint32_t length);
  uint32_t Flush();
  uint32_t CreateISOFile(const char* name);
  uint32_t WriteISOFile(const void* data, uint32_t length);
  uint32_t CloseISOFile(bool finished);
  uint32_t StagingBuffer();
  uint32_t LastBlockToFinish() const;
  void KeepPoolBytes(size_t index);
  uint32_t RewriteHead();
  void Reset();

  bool m_cancelled = false;
  bool m_poolMode = false;
  std::string m_baseName;
  std::vector<std::unique_ptr<OBR_STATIC_NODE>> m_static;
  std::vector<OBR_BOOT_IMAGE> m_boot;
  _OBR_BURNER_INFO m_burner{};
  _OBR_MEDIA_INFO m_media{};
  uint32_t m_blockLength = 0;
  uint32_t m_freeBlocks = 0;
  uint32_t m_available = 0;
  uint32_t m_imageSize = 0;
  void* m_fileSystem = nullptr;
  void* m_root = nullptr;
  uint32_t m_writeSpeed = 0;
  uint8_t m_drive = 0xFF;
  bool m_opened = false;
  uint32_t m_writeMode = 0x980;
  uint32_t m_poolInUse = 0;
  std::vector<OBR_SESSION_FILE_INFO> m_pool;
  _OBR_ISO9660_DATE_TIME m_date{};
  std::vector<std::unique_ptr<OBR_STATIC_NODE>> m_onclose;
  std::vector<std::unique_ptr<OBR_STATIC_NODE>> m_memory;
  std::vector<uint8_t> m_staging;
  uint32_t m_stagingFill = 0;
  uint64_t m_written = 0;
  int m_isoFd = -1;
  bool m_isoTarget = false;
  std::string m_isoName;      // the finished disc's name
  std::string m_isoTempName;  // the name it is written under until closed
  std::string m_currentName;
};

// The file object of the container library through which a split part is
// written onto a disc: write-only, sequential.
class COBRFile : public CNAFile {
 public:
  COBRFile() = default;
  ~COBRFile() override;

  uint32_t OpenCreateFile(const char* path, uint32_t disposition, uint32_t access,
                          uint32_t reserved) override;
  uint32_t CloseFile() override;
  uint32_t ReadFile(void* buffer, uint32_t length) override;
  uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset) override;
  uint32_t WriteFile(const void* buffer, uint32_t length) override;
  uint32_t WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) override;
  uint64_t GetFilePointer() override { return m_position; }
  uint32_t SetFilePointer(uint64_t /*offset*/) override { return 0; }
  uint64_t GetFileSize() override { return m_size; }
  uint32_t SetFileSize(uint64_t size) override {
    m_size = size;
    return 0;
  }
  uint32_t InternalMakeDir(const char* /*path*/, int /*lastIsFile*/) override { return 0; }
  uint32_t MakeDir(const char* /*path*/) override { return 0; }

  void SetDrive(uint8_t drive) { m_drive = drive; }

 private:
  void* m_handle = nullptr;
  bool m_open = false;
  uint64_t m_size = 0;
  uint64_t m_position = 0;
  uint8_t m_drive = 0;
};
