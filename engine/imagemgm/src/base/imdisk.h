// SPDX-License-Identifier: GPL-2.0-or-later
// ImDisk: VimDisk implemented once for all image formats, and ImExtent, one
// data area of an image (usually one file or a range of one). A format
// derives from ImDisk and supplies how it recognises, opens and creates its
// files, how large each extent is, and its geometry and properties; the
// open and create sequences, the mapping of sectors to extents, reads that
// fall through to the parent, the allocation query across the parent chain,
// the candidate parent paths and the image's file list are done here.
//
// Invariant: once opened or created, slots 0..count-1 all hold extents that
// cover the disk in slot order without gaps; the disk's size is the sum of
// their sizes. One caller at a time: a read or write that starts while
// another runs on the same disk is refused (VIM_E_BUSY), which also lets
// extents share the disk's scratch buffers.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/base/impath.h"
#include "engine/imagemgm/src/base/vimdisk.h"

namespace VIM {

class ImDisk;

class ImExtent : public ImBase {
 public:
  ImExtent(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk)
      : ImBase(mm, log), m_disk(disk) {}

  // Closes the extent's file(s) when asked, then destroys the extent.
  virtual uint32_t Close(bool closeFile) = 0;
  // Sectors the extent does not hold come from the disk's parent, or are
  // zeros; bit 0 of *flags is set when none of the range is allocated here.
  virtual uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) = 0;
  virtual uint32_t Write(uint64_t sector, uint32_t count, const void* data,
                         uint32_t writeFlags) = 0;
  // Sectors from offset to the end of the block, and whether the block is
  // allocated in this extent.
  virtual uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                                      bool* allocated) = 0;
  virtual uint64_t GetCapacity() = 0;
  // Sectors per allocation block; 0 for an extent without blocks.
  virtual uint32_t GetBlockSize() = 0;
  virtual ImFile* GetFile() = 0;
  virtual void TraceInfo() = 0;

 protected:
  ImDisk* m_disk;
};

struct ImParentPathItem {
  char* path;
  ImParentPathItem* next;
};

class ImDisk : public VimDisk, public MmAllocated {
 public:
  explicit ImDisk(VimParam* param);
  ImDisk(const ImDisk&) = delete;
  ImDisk& operator=(const ImDisk&) = delete;

  // VimDisk.
  uint32_t Close() override;
  uint32_t Read(uint64_t sector, uint32_t count, void* buffer) override;
  uint32_t Write(uint64_t sector, uint32_t count, void* data) override;
  void GetInfo(VimInfo* info) override;
  void GetExtentInfo(uint32_t index, VimExtentInfo* info) override;
  void DeleteOnClose(bool on) override;
  bool IsReadOnly() override;
  uint32_t IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                     uint32_t outputSize, uint32_t* returned) override;
  uint32_t GetAllocRange(uint64_t sector, uint64_t count, uint32_t depth, uint64_t* runLength,
                         bool* allocated) override;
  VimDisk* GetParent() override { return m_parent; }
  void SetParent(VimDisk* parent) override { m_parent = parent; }
  uint32_t GetNumberOfParentPaths() override;
  const char* GetParentPath(uint32_t index) override;
  uint32_t OpenParent(uint32_t flags, VimDisk** out, const void* key, uint32_t keyLength) override;
  uint32_t SetParentLink(const char* parentPath, VimDisk* parent) override;
  uint32_t GetNumberOfFiles() override;
  const char* GetFilePath(uint32_t part) override;
  uint32_t GetFileInfo(uint32_t part, VimFileInfo* info) override;
  uint32_t OpenForCommit() override;
  uint32_t Commit() override;

  // The open and create sequences of the factory.
  virtual uint32_t Open(ImFile* file, uint32_t flags, const void* key, uint32_t keyLength);
  virtual uint32_t Create(const char* path, uint32_t flags, const void* key, uint32_t keyLength,
                          ImDisk* parent, VimCreationInfo* info);
  virtual uint64_t GetExtentSize(uint32_t index) = 0;
  virtual void TraceInfo();
  virtual ~ImDisk();
  virtual uint32_t GetVendor() = 0;
  virtual uint64_t GetSize();
  // forChild: the properties a new differencing child of this disk gets.
  virtual void GetFormatInfo(FormatInfo* info, bool forChild) = 0;
  virtual void GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) = 0;
  virtual uint32_t GetSectorSize() = 0;
  virtual void GetUuid(_GUID* uuid);

  // Bit 0 of *unallocated stays set only when no sector of the range is
  // allocated in this disk's own extents.
  virtual uint32_t ReadEx(uint64_t sector, uint32_t count, void* buffer, uint32_t* unallocated);
  virtual uint32_t WriteEx(uint64_t sector, uint32_t count, const void* data, uint32_t writeFlags);
  virtual bool IsStreamOptimized() { return false; }
  // VIM_IOCTL_CHECK_LAYOUT of the format; *check is cleared before.
  virtual uint32_t CheckLayout(VimLayoutCheck* check);

  uint32_t GetExtentCount() const { return m_extentCount; }
  ImExtent* GetExtent(uint32_t index) const {
    return index < m_extentCount ? m_extents[index] : nullptr;
  }

  // The images being opened above this one; set by the factory for the
  // length of Open.
  void SetOpenChain(const ImOpenChain* chain) { m_chain = chain; }

 protected:
  // The format's contract.
  virtual uint32_t CloseInternal(bool closeFiles) = 0;
  // VIM_E_UNKNOWN_FORMAT, having changed nothing, when the file is not of
  // this format.
  virtual uint32_t OpenInternal(ImFile* file, uint32_t flags, const void* key,
                                uint32_t keyLength) = 0;
  virtual uint32_t CreateInternal(const char* path, uint32_t flags, const void* key,
                                  uint32_t keyLength, ImDisk* parent, const char* parentPath,
                                  VimCreationInfo* info) = 0;
  virtual uint32_t FinalizeWrite() { return 0; }
  virtual bool IsWriteDenied() { return false; }
  virtual uint32_t InternalOpenForCommit() { return 0; }
  virtual uint32_t InternalCommit() { return 0; }
  virtual uint32_t GetNumberOfFilesEx();
  virtual ImFile* GetFileEx(uint32_t index);
  virtual uint32_t ReallocateExtents(uint32_t count);
  virtual uint32_t SetExtent(ImExtent* extent);
  virtual uint32_t GetExtentNumberByOffset(uint64_t sector, uint64_t* start);
  virtual void TraceFormatInfo() = 0;
  virtual void TraceFormatExtentInfo(uint32_t index) = 0;
  virtual uint32_t AddParentPath(const char* path);

  uint32_t CreateParentPathItem(const char* path, ImParentPathItem** item);
  void FreeParentPathItem(ImParentPathItem* item);

  OMVL::CLog* Log() const { return m_param.log; }

  OMVL::CMemoryManager* m_mm;
  VimParam m_param;
  ImExtent** m_extents = nullptr;
  uint32_t m_extentCount = 0;
  VimDisk* m_parent = nullptr;
  bool m_opened = false;
  ImParentPathItem* m_parentPaths = nullptr;
  bool m_busy = false;
  const ImOpenChain* m_chain = nullptr;
  // The image file given to Open, once the format accepted it.
  ImFile* m_callerFile = nullptr;

 private:
  // Whether a parent candidate may be followed: an existing regular file,
  // not already in the chain, not too deep.
  bool MayFollowParent(const char* path, const ImOpenChain& self);
  // Image file j counted over all files' parts; the file and j within it.
  ImFile* FileOfPart(uint32_t part, uint32_t* local);
};

}  // namespace VIM
