// SPDX-License-Identifier: GPL-2.0-or-later
// What a mounted COMVL holds: the file system object the engine sees
// (OMVL::CFileSystem), the driver's volume, the current folder, and the
// file and folder objects (OMVL::CFsObject) handed out to callers.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl {

class FsObject;

class MountedFs : public OMVL::CFileSystem {
 public:
  MountedFs(OMVL::CStrings* strings, OMVL::CTime* time, OMVL::CRWBlock* block);
  virtual ~MountedFs();
  MountedFs(const MountedFs&) = delete;
  MountedFs& operator=(const MountedFs&) = delete;

  // Probes and mounts; writable when the block allows writing.
  uint32_t Mount();
  // Takes a volume made on the block rather than found there (an archive
  // being written, a host folder), under the name the file system reports.
  void Adopt(std::unique_ptr<FsVolume> volume, const char* name, bool writable = true);

  OMVL::CStrings* GetStrings() override { return m_strings; }
  OMVL::CTime* GetTime() override { return m_time; }
  const char* GetName() override;
  OMVL::CFsObject* GetCurrentDir() override;

  // A name of the interface (absolute, or relative to the current folder;
  // '/' or '\' between parts) as an absolute, normalised path.
  std::string Resolve(const std::string& name) const;
  uint32_t ChangeDir(const std::string& path);
  const std::string& cwd() const { return m_cwd; }

  FsVolume* volume() const { return m_volume.get(); }
  // The kind found, also after a failed mount; the damage seen, if any.
  FsKind kind() const { return m_kind; }
  const std::string& damage() const { return m_damage; }
  bool writable() const { return m_writable; }
  bool utf8Names() const;
  OMVL::CRWBlock* block() const { return m_block; }
  BlockDev& dev() { return m_dev; }

  // Objects register so that an unmount can cut them loose.
  void Attach(FsObject* object) { m_objects.insert(object); }
  void Detach(FsObject* object) { m_objects.erase(object); }
  uint32_t FlushObjects();

 private:
  OMVL::CStrings* m_strings;
  OMVL::CTime* m_time;
  OMVL::CRWBlock* m_block;
  BlockDev m_dev;
  FsKind m_kind = FsKind::Unknown;
  std::string m_damage;
  const char* m_name = nullptr;  // of an adopted volume
  bool m_writable = false;
  std::unique_ptr<FsVolume> m_volume;
  std::string m_cwd = "/";
  FsObject* m_cwdObject = nullptr;
  std::set<FsObject*> m_objects;
};

// A file or folder by path. File contents are opened on first use, for
// writing only when a write asks for it.
class FsObject : public OMVL::CFsObject {
 public:
  // A null path stands for the current folder, whatever it is at the time.
  FsObject(MountedFs* fs, const std::string* path, bool persistent = false);
  virtual ~FsObject();
  FsObject(const FsObject&) = delete;
  FsObject& operator=(const FsObject&) = delete;

  void Release() override;
  uint32_t GetInfo(OMVL::FileInfo* info) override;
  uint32_t SetInfo(const OMVL::FileInfo* info, uint32_t selector) override;
  uint32_t GetSize(uint64_t* size) override;
  uint32_t SetSize(uint64_t size) override;
  uint32_t ReadAt(const uint64_t* offset, uint32_t* done, void* buffer, uint32_t length) override;
  uint32_t WriteAt(const uint64_t* offset, uint32_t* done, const void* buffer,
                   uint32_t length) override;
  uint32_t CreateDir(uint32_t type, const void* name, uint32_t nameLen,
                     OMVL::CFsObject** created) override;
  uint32_t CreateFile(uint32_t type, const void* name, uint32_t nameLen,
                      OMVL::CFsObject** created) override;
  uint32_t Open(uint32_t type, const void* name, uint32_t nameLen,
                OMVL::CFsObject** opened) override;
  uint32_t Close() override;

  std::string path() const;
  uint32_t Flush();
  // Opens the contents now (for writing when asked); creating, truncating.
  uint32_t OpenContents(bool forWrite);
  void Unmounted();

 private:
  uint32_t Child(uint32_t type, const void* name, uint32_t nameLen, std::string* out) const;
  // Where the file's data starts, in sectors of the volume; 0 when it
  // cannot be told.
  uint64_t FirstSector() const;

  MountedFs* m_fs;
  bool m_current;
  std::string m_path;
  bool m_persistent;
  std::unique_ptr<FsFile> m_file;
  bool m_fileWritable = false;
};

// Fills a file information record; names in UTF-8 where the file system
// keeps them so and they fit, else in UTF-16.
uint32_t FillFileInfo(const DirEntry& entry, bool utf8Names, OMVL::FileInfo* info);

}  // namespace omvl
