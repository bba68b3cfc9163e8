// SPDX-License-Identifier: GPL-2.0-or-later
// CFileRWBlock: a file presented as an RW block; block n is the byte range
// from n times the block size. The file is a host file, a file inside a
// volume that only the file-system library reaches, or a plug-in file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "compat/omvl/services/omvl_rwblock.h"

class CNAFile;
class CPartitionBase;
struct _NetCredentials;
namespace OMVL {
class COMVL;
}

class CFileRWBlock : public OMVL::CRWBlock {
 public:
  enum FileTypes : uint32_t {
    FT_HOST = 0,    // a file of the host system
    FT_OMVL = 1,    // a file inside a volume through the file-system library
    FT_PLUGIN = 2,  // a "plugin://" file of the RW-block plug-in manager
  };
  static constexpr uint32_t kPathSize = 1024;
  // IoControl code: room for growth of the file, a u64 of bytes.
  static constexpr uint32_t kIoctlRoomForGrowth = 4;

  // How Create opens the file. Without openExisting the file is made
  // anew (its folder too), for reading and writing.
  struct OpenOptions {
    bool openExisting = false;     // open the file that is there
    bool readOnly = false;         // for reading only (a file made anew cannot be)
    bool createIfMissing = false;  // with openExisting: make it anew when it is not there
    bool temporary = false;        // a file made anew is hidden, and deleted when the block goes
  };

  CFileRWBlock() = default;
  CFileRWBlock(const CFileRWBlock&) = delete;
  CFileRWBlock& operator=(const CFileRWBlock&) = delete;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override { m_blockSize = size; }
  uint64_t GetNumberOfBlocks() override;
  uint32_t Flush() override;
  bool IsReadOnly() const override { return m_readOnly != 0; }
  uint32_t IoControl(uint32_t code, const void* in, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* returned) override;

  virtual ~CFileRWBlock();

  // A file (inside the volume on volumeBlock when one is given) that holds
  // a volume of its own, which this block then mounts.
  virtual uint32_t Create(const char* path, void* volumeBlock, const _NetCredentials* credentials,
                          const OpenOptions& open);
  // A file on the partition (relative to its root), or a host path when
  // no partition is given.
  virtual uint32_t Create(const char* path, CPartitionBase* partition,
                          const _NetCredentials* credentials, const OpenOptions& open);
  // The caller's file object, which the block does not own.
  virtual uint32_t Create(const char* path, CNAFile* file, FileTypes kind, const OpenOptions& open);

  // Marks the file to be deleted when the block closes it.
  void SetDeleteOnClose() { m_temporary = 1; }
  // Closes the file and gives it another name, given as Create's path
  // was (a file of that name is replaced). The block holds no file after.
  uint32_t CloseAndRename(const char* newPath);

  const char* GetPath() const { return m_path; }
  FileTypes GetFileType() const { return m_kind; }
  uint64_t GetSizeLimit() const { return m_sizeLimit; }
  OMVL::COMVL* GetVolume() const { return m_volume; }

 private:
  uint32_t ChooseFile(const char* path, void* volumeBlock, CPartitionBase* partition,
                      const _NetCredentials* credentials);
  uint32_t OpenRule(const OpenOptions& open);
  bool AllocPath();
  bool AppendPath(const char* path);

  char* m_path = nullptr;
  CNAFile* m_file = nullptr;
  uint32_t m_blockSize = 512;
  OMVL::COMVL* m_volume = nullptr;
  uint32_t m_notOwned = 0;
  uint32_t m_readOnly = 0;
  uint32_t m_temporary = 0;
  FileTypes m_kind = FT_HOST;
  uint64_t m_sizeLimit = ~uint64_t{0};
  size_t m_prefix = 0;  // bytes of m_path before the path given (a mount path)
};
