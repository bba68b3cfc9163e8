// SPDX-License-Identifier: GPL-2.0-or-later
// The local image drive: all its sector traffic goes through a stack of
// sector layers (the image with its parents, an archive set under them, a
// held sector 0 while the drive exists only in memory), topped by a block
// device of any block size.
#pragma once
#include <cstdint>

#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/omvllogfile.h"
#include "engine/stub1/vdrive/localvimrwblock.h"

namespace VIM {
class VimDisk;
struct VimParam;
struct VimInfo;
}  // namespace VIM
namespace QBF {
class QbfRWBlock;
}
namespace OMVL {
class ICryptIo;
}

namespace VDRIVE {

class BitmapRWBlock;
class LinkFile;

// What one open of an image chain brought up; each member is owned.
struct OpenedChain {
  VIM::VimDisk* image = nullptr;
  QBF::QbfRWBlock* archive = nullptr;
  LinkFile* link = nullptr;
  // The last file tried was one the archive reader could not judge.
  bool archiveUnread = false;
};

class CLocalVIMRWBlock final : public LocalVIMRWBlock {
 public:
  CLocalVIMRWBlock();
  CLocalVIMRWBlock(const CLocalVIMRWBlock&) = delete;
  CLocalVIMRWBlock& operator=(const CLocalVIMRWBlock&) = delete;

  // The three ways a drive comes to be (engine codes).
  JRV_STATUS Open(const _STUB_FILE_INFO* file, uint32_t flags, uint32_t imageLimit,
                  const void* password, uint32_t passwordSize, const ParentPolicy* policy);
  JRV_STATUS CreateBase(const _STUB_FILE_INFO* file, uint64_t sectors, uint32_t sectorSize,
                        const _VIRTUAL_DRIVE_BASIC_INFO* description, const void* password,
                        uint32_t passwordSize);
  JRV_STATUS CreateDiff(const _STUB_FILE_INFO* child, const _STUB_FILE_INFO* parent,
                        uint32_t imageLimit, const void* password, uint32_t passwordSize,
                        const ParentPolicy* policy);

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override;
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override;
  uint32_t Flush() override;
  bool IsReadOnly() const override;
  uint32_t GetSectorSize() const override;
  void SetReadWriteMode(bool readOnly) override { m_readOnly = readOnly; }
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned) override;
  void Destroy() override;

  uint32_t GetType() override { return VDL_FILE; }
  JRV_STATUS Commit() override;
  void GetInfo(_VIRTUAL_DRIVE_BASIC_INFO* info) override;
  void GetLocator(_VIRTUAL_DRIVE_LOCATOR* locator) override;
  bool CompareLocator(const _VIRTUAL_DRIVE_LOCATOR* locator) override;
  uint32_t GetAllocationBlockSize() override;
  JRV_STATUS QueryAllocatedBlocks(uint64_t first, uint64_t count, uint64_t* run,
                                  int* allocated) override;
  JRV_STATUS Check() override;
  uint32_t Close() override;

  uint32_t GetNumberOfFiles() override;
  uint64_t GetTotalFileSize() override;
  uint64_t GetTimeMark() override;
  uint64_t GetTimeStamp() override;
  JRV_STATUS GetRawQbfHeader(uint64_t startSector, const void** header) override;
  JRV_STATUS SetDelete() override;
  uint32_t GetNumberOfParentPaths() override;
  uint32_t GetParentPath(uint32_t index, char* buffer, uint32_t size) override;
  JRV_STATUS SetParentPath(const char* path) override;

 private:
  ~CLocalVIMRWBlock() override;

  bool Pending() const { return m_pending != nullptr; }
  bool HasImage() const { return m_image && !Pending(); }
  VIM::VimDisk* BottomImage() const;
  JRV_STATUS StorePassword(const void* password, uint32_t passwordSize);
  // The image library's parameters, with the drive's cipher factory.
  JRV_STATUS MakeParams(VIM::VimParam* param);

  // Opening (clocalvimrwblock_open.cpp).
  JRV_STATUS OpenVirtualDisk(const char* path, uint32_t flags, uint32_t imageLimit,
                             const ParentPolicy* policy, OpenedChain* out);
  // `ownPath` and `policy` confine the files a link file names.
  JRV_STATUS TryOpenQbfArchive(const char* path, uint32_t flags, const char* ownPath,
                               const ParentPolicy* policy, OpenedChain* out);
  uint32_t OpenFlagsOf(const char* ownPath, uint32_t flags, uint32_t round) const;

  // Committing (clocalvimrwblock_commit.cpp).
  JRV_STATUS CreateDiffVirtualDisk(VIM::VimDisk** out);
  JRV_STATUS CreateQbfDiffVirtualDisk(VIM::VimDisk** out, LinkFile** link);
  // The VHD over the archive set, naming the link file as its parent.
  JRV_STATUS CreateLinkedVhd(const char* linkPath, VIM::VimDisk** out);
  JRV_STATUS CreateBaseVirtualDisk(VIM::VimDisk** out);

  // The container check (clocalvimrwblock_check.cpp): the image's layout,
  // then a QVHD container's blocks one by one.
  JRV_STATUS CheckLayout();
  JRV_STATUS CheckQvhdBlocks(const VIM::VimInfo& info);

  // Disk information and identifier (clocalvimrwblock_ioctl.cpp).
  uint32_t DiskIdentifier(void* out, uint32_t outLength);
  uint32_t DiskInformation(void* out, uint32_t outLength, uint32_t* returned);
  uint32_t DriveLayout(void* out, uint32_t outLength, uint32_t* returned);

  BitmapRWBlock* m_block = nullptr;
  bool m_readOnly = false;
  bool m_written = false;
  COmvlLogFile m_log;
  OMVL::ICryptIo* m_crypt = nullptr;
  VIM::VimDisk* m_image = nullptr;
  QBF::QbfRWBlock* m_archive = nullptr;
  LinkFile* m_link = nullptr;
  uint8_t* m_pending = nullptr;
  char* m_targetPath = nullptr;
  char* m_parentPath = nullptr;
  _STUB_FILE_INFO m_file{};
  _VIRTUAL_DRIVE_BASIC_INFO m_info{};
  char m_password[kVimPasswordBufferSize] = {};
};

// Builds the layer stack over the image and/or the archive set; with
// `pending`, sector 0 of the stack is read into it and held above the
// stack, which then drops every write (engine codes).
uint32_t CreateBitmapRWBlock(VIM::VimDisk* image, QBF::QbfRWBlock* archive, uint8_t* pending,
                             BitmapRWBlock** out);

// Releases what an open brought up.
void ReleaseChain(OpenedChain* chain);

}  // namespace VDRIVE
