// SPDX-License-Identifier: GPL-2.0-or-later
// CNAFile: the one file object through which the container library moves
// every byte. The engine compiles this same declaration and derives its own
// file kinds from it, so the slot order below is part of the boundary
// between libpolder and libjrv: never reorder or insert slots.
//
// Statuses are 32-bit: 0 success, an error code, or NAFILE_FAIL (all ones)
// for an operation a kind does not support.
#pragma once
#include <cstdint>

namespace OMVL {
struct FileInfo;
}

inline constexpr uint32_t NAFILE_FAIL = 0xFFFFFFFFu;
// The read status while the process-wide abort flag is raised.
inline constexpr uint32_t NAFILE_ABORTED = 995;
// No memory for a path's folders: the engine's own code for it, so that
// the engine reports it with its text.
inline constexpr uint32_t NAFILE_NO_MEMORY = 0x1001A;
inline constexpr uint64_t NAFILE_NO_LIMIT = ~uint64_t{0};

// Who a file that OpenCreateFile creates on the host is for: the engine's
// own (logs, keys, work files: only the owner may open it) or the user's
// (a configuration or a driver the user's programs open: the process's
// umask decides, as for any file a user's program makes).
enum class NAFileAudience { kPrivate, kUser };

// Open dispositions and access bits of OpenCreateFile.
inline constexpr uint32_t NAFILE_OPEN_EXISTING = 1;
inline constexpr uint32_t NAFILE_CREATE_ALWAYS = 2;
inline constexpr uint32_t NAFILE_READ = 0x80000000u;
inline constexpr uint32_t NAFILE_WRITE = 0x40000000u;
inline constexpr uint32_t NAFILE_NO_BUFFERING = 0x1000u;

// Attribute bits of Get/SetFileAttributes.
inline constexpr uint32_t NAFILE_ATTR_HIDDEN = 0x2;
inline constexpr uint32_t NAFILE_ATTR_DIRECTORY = 0x10;
// The name itself is a symbolic link (the other bits describe its target).
inline constexpr uint32_t NAFILE_ATTR_LINK = 0x400;

class CNAFile {
 public:
  CNAFile() = default;
  CNAFile(const CNAFile&) = delete;
  CNAFile& operator=(const CNAFile&) = delete;
  virtual ~CNAFile();

  virtual uint32_t OpenCreateFile(const char* path, uint32_t disposition, uint32_t access,
                                  uint32_t reserved) = 0;
  virtual uint32_t CloseFile() = 0;
  virtual uint32_t ReadFile(void* buffer, uint32_t length) = 0;
  virtual uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset) = 0;
  virtual uint32_t WriteFile(const void* buffer, uint32_t length) = 0;
  virtual uint32_t WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) = 0;
  virtual uint64_t GetFilePointer() = 0;
  virtual uint32_t SetFilePointer(uint64_t offset) = 0;
  virtual uint64_t GetFileSize() = 0;
  virtual uint32_t SetFileSize(uint64_t size) = 0;
  virtual uint64_t GetMaxFileSize();
  virtual uint64_t GetMediaSize();
  virtual char PathSeparator();
  virtual uint32_t InternalMakeDir(const char* path, int lastIsFile);
  virtual uint32_t DeleteFile(const char* path);
  virtual uint32_t Flush();
  // Starts the written bytes of the range on their way to the disk without
  // waiting for them, so that a later Flush finds little left to write. A
  // hint: kinds that cannot start write-back ignore it.
  virtual void StartWriteBack(uint64_t offset, uint64_t length);
  virtual uint32_t MakeDir(const char* path);
  virtual uint32_t DeleteDir(const char* path);
  virtual uint32_t Rename(const char* oldPath, const char* newPath);
  virtual uint32_t GetFileAttributes(const char* path);
  virtual uint32_t SetFileAttributes(const char* path, uint32_t attributes);
  virtual uint32_t GetFileTimes(uint64_t* created, uint64_t* accessed, uint64_t* written);
  virtual uint32_t SetFileTimes(const uint64_t* created, const uint64_t* accessed,
                                const uint64_t* written);
  virtual uint32_t OpenDir(const char* path, void** handle);
  virtual void* ReadDir(void* handle);
  virtual uint32_t CloseDir(void* handle);
  virtual uint64_t GetFileVolumeOffset();
  virtual uint32_t GetFileObjInfo(OMVL::FileInfo* info);
  virtual uint64_t GetMediaFreeSpace(const char* path);
  virtual void SmbSetCredentials(const char* user, const char* password);
  virtual void SmbImpersonate(const char* name);
  virtual void SmbImpersonateClose();
  virtual uint32_t FragmentedWriteFile(const void* buffer, uint32_t length);

  uint32_t MakeDirForFile(const char* path) { return InternalMakeDir(path, 1); }
  uint32_t MakeDirEx(const char* path) { return InternalMakeDir(path, 0); }
  bool IsReadOnly() const { return m_readOnly != 0; }
  // For the files the next OpenCreateFile calls create; private unless
  // the caller says otherwise. Kinds whose files have no mode ignore it.
  void SetAudience(NAFileAudience audience) { m_audience = audience; }

  // Buffer size in KiB for engine file kinds that gather their writes;
  // naSetImageWriteChunkSize sets it. The container library never reads it.
  static int32_t m_WriteChunkSize;

 protected:
  uint32_t m_readOnly = 0;
  // Largest single write of FragmentedWriteFile; 0 writes in one piece.
  uint32_t m_fragmentSize = 0;
  NAFileAudience m_audience = NAFileAudience::kPrivate;
};

// A new host file (CLinFile), or null when memory runs out.
extern "C" CNAFile* CreateArcFile();

// Process-wide file settings, set by the engine on every start.
extern "C" void naSetNoBufferingMode(int flag);
extern "C" int naGetNoBufferingMode();
extern "C" void naSetImageWriteChunkSize(int size);

// Access flags ORed in when the archive object opens its part files.
extern "C" uint32_t HDarcAccessFlags;
// When set and pointing at a nonzero int, host-file reads stop with 995.
extern "C" int* operationAbortFlag;
