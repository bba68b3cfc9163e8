// SPDX-License-Identifier: GPL-2.0-or-later
// CArcRWBlock: the volume stored in a container archive as a read-only
// block device, so that the file-system library can mount an archived
// partition and read files out of it. Sectors are read at random places
// through the container's direct access, one 2 MiB window at a time; the
// windows read last are kept (kCachedWindows of them), so that a file
// system's reads that go back and forth between its tables and a file's
// data decompress each archived block once, not once for every return.
//
// The block names its archive by the engine-wide handle, never by a kept
// address: an archive deleted while a caller still holds the block makes
// every transfer fail with "Invalid archive file" instead of reading freed
// memory. A block never ends itself; only its holder's Destroy does.
#pragma once
#include <array>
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
  // Windows kept: 16 MiB, made as they are first needed.
  static constexpr uint32_t kCachedWindows = 8;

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
  // The bytes of the window that starts at `windowStart`, from the cache
  // or read into it in place of the window used longest ago.
  JRV_STATUS ReadCache(polder::CHDArchive* container, uint64_t windowStart, const uint8_t** bytes);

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
  struct Window {
    uint64_t start = UINT64_MAX;  // UINT64_MAX: holds nothing
    uint64_t used = 0;            // when it was last read
    std::unique_ptr<uint8_t[]> bytes;
  };
  Window* FreeWindow();
  void DropWindows(uint64_t firstSector, uint64_t sectors);

  std::array<Window, kCachedWindows> m_windows;
  uint64_t m_uses = 0;
  uint32_t m_windowSectors = kWindowBytes / 512;
};
