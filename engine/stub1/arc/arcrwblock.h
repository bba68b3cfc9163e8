// SPDX-License-Identifier: GPL-2.0-or-later
// CArcRWBlock: the volume stored in a container archive as a read-only
// block device, so that the file-system library can mount an archived
// partition and read files out of it. Sectors are read at random places
// through the container's direct access, one 2 MiB window at a time kept
// in a one-window cache.
//
// The block names its archive by the engine-wide handle, never by a kept
// address: an archive deleted while a caller still holds the block makes
// every transfer fail with "Invalid archive file" instead of reading freed
// memory. A block never ends itself; only its holder's Destroy does.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/api/fdisk/volumerwblock.h"
#include "mirel/errorcodes.h"

class CNewArchive;
namespace polder {
class CHDArchive;
}

// Set while the archive block device transfers, so that the archive
// notifications opening a part file show no progress of their own.
extern bool g_sbIsDirectAccess;

class CArcRWBlock final : public FDISK::CVolumeRWBlock {
 public:
  // Bytes of the one cached window.
  static constexpr uint32_t kWindowBytes = 0x200000;

  CArcRWBlock() = default;
  CArcRWBlock(const CArcRWBlock&) = delete;
  CArcRWBlock& operator=(const CArcRWBlock&) = delete;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_blockSize * m_sectorSize; }
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override { return m_volumeSectors / m_blockSize; }
  bool IsReadOnly() const override { return true; }
  uint32_t GetSectorSize() const override { return m_sectorSize; }
  // Closes the archive's open that this block made, when the archive
  // still lives, then deletes the block.
  void Destroy() override;
  void SetReadWriteMode(bool /*readOnly*/) override {}

  // Binds the block to `archive` and opens it once: sector size, window,
  // volume size and direct access (of an increment's base first).
  JRV_STATUS Create(CNewArchive* archive);
  // The container the block reads; reopens the archive when it was closed
  // meanwhile. With `error` given, the reason for a null answer is stored
  // there; the block stays valid either way.
  polder::CHDArchive* GetArchiveHandle(JRV_STATUS* error);
  // Fills the cache with the window that starts at `windowStart`.
  JRV_STATUS ReadCache(polder::CHDArchive* container, uint64_t windowStart);

  uint32_t GetWindowSectors() const { return m_windowSectors; }
  uint64_t GetVolumeSectors() const { return m_volumeSectors; }

 private:
  ~CArcRWBlock() = default;

  // The archive while it lives, else null.
  CNewArchive* Archive() const;
  JRV_STATUS Bind(CNewArchive* archive);
  JRV_STATUS TakeGeometry(CNewArchive* archive);
  static JRV_STATUS PrepareDirectAccess(CNewArchive* archive);
  // Refuses a transfer that reaches past the archived volume.
  bool Inside(uint64_t firstSector, uint64_t sectors) const;

  uint64_t m_archive = 0;  // engine handle of the archive
  bool m_opened = false;   // this block's open of the archive is held
  uint64_t m_volumeSectors = 0;
  uint32_t m_sectorSize = 512;
  uint32_t m_blockSize = 1;
  std::unique_ptr<uint8_t[]> m_cache;
  uint64_t m_cachedWindow = UINT64_MAX;
  uint32_t m_windowSectors = kWindowBytes / 512;
};
