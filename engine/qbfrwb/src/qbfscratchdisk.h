// SPDX-License-Identifier: GPL-2.0-or-later
// The empty disk on which the partition-table library writes the tables of
// a disk being built from archive parts: its sectors live in the layout's
// sparse store, its size, geometry and model are the layout's. Every
// sector the library writes (MBR, extended boot records, GPT headers and
// entries) lands in the store, which becomes the built disk's metadata.
// Beside it, the two steps through the library's item tree that the
// builder takes: finding the disk's first region and creating one basic
// partition in a free region.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_base.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/fdisk/fdiskitem.h"
#include "engine/fdisk/fdiskmanager.h"
#include "engine/qbfrwb/src/qbflayout.h"
#include "prim/guid.h"

namespace QBF {

// What a block read or write answers when the store refused it.
inline constexpr uint32_t kScratchIoFailed = 0xFFFFFFFFu;

class VirtualRWBlock final : public FDISK::CDiskRWBlock, public OMVL::CMemBased {
 public:
  // The store and the layout stay the caller's and must outlive the disk.
  // `id` is the disk's identifier (a GPT disk's GUID; an MBR disk's
  // signature is derived from it); without one a fresh one is made.
  VirtualRWBlock(OMVL::CMemoryManager* mm, OMVL::CLog* log, QbfRW* store, const QbfLayout* layout,
                 const _GUID* id);
  VirtualRWBlock(const VirtualRWBlock&) = delete;
  VirtualRWBlock& operator=(const VirtualRWBlock&) = delete;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_blockSize; }
  // A block size of 0 is never taken: the disk divides by it.
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override;
  uint32_t Flush() override { return 0; }
  bool IsReadOnly() const override { return m_readOnly; }
  uint32_t GetSectorSize() const override { return m_layout->SectorSize; }
  void Destroy() override { delete this; }
  void SetReadWriteMode(bool readOnly) override { m_readOnly = readOnly; }
  // 512: the disk identifier on the first request, fresh identifiers on the
  // later ones; 513: the layout's description.
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned) override;

 private:
  ~VirtualRWBlock() = default;
  // The byte range of `count` blocks from `first`, when it lies on the disk
  // and fits one store request.
  bool ByteRange(uint64_t first, uint32_t count, uint64_t* offset, uint32_t* length);

  OMVL::CLog* m_log;
  QbfRW* m_store;
  const QbfLayout* m_layout;
  uint32_t m_blockSize = 512;
  bool m_readOnly = false;
  bool m_idGiven = false;
  uint8_t m_id[16] = {};
};

// The disk's first region (a partition or free space): the root item's
// first child's first child. JRV_E_ARCHIVE_BAD_PARAM when an argument or
// an item is missing.
uint32_t GetFirstDiskItem(OMVL::CLog* log, FDISK::IFDiskManager* manager, FDISK::IFDiskItem** item);

// Creates one basic partition in the free region `region` and finds it
// again in the rebuilt tree (`created`); `info`, when given, receives its
// item record. JRV_E_ARCHIVE_BAD_PARAM for a missing argument or item,
// JRV_E_INTERNAL when the library refuses.
uint32_t CreateBasicVolume(OMVL::CLog* log, const FDISK::FDISK_CREATE_VOLUME_BASIC* request,
                           FDISK::IFDiskItem* region, FDISK::IFDiskItem** created,
                           FDISK::FDISK_ITEM* info);

}  // namespace QBF
