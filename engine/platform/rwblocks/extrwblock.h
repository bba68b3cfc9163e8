// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's disk RW block over an opened virtual drive: forwards to the
// image, shows the drive under the engine's drive number, can be made read
// only without telling the image, and times the transfers into RWStat as
// the sector layer does for physical disks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/fdisk/diskrwblock.h"

class VIMRWBlock;

class ExtRWBlock final : public FDISK::CDiskRWBlock {
 public:
  // Takes ownership of image.
  ExtRWBlock(VIMRWBlock* image, uint32_t driveNumber)
      : m_image(image), m_driveNumber(driveNumber) {}
  virtual ~ExtRWBlock();
  ExtRWBlock(const ExtRWBlock&) = delete;
  ExtRWBlock& operator=(const ExtRWBlock&) = delete;

  // The list allocates with the system allocator; null when it fails.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override;
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override;
  uint32_t Flush() override;
  bool IsReadOnly() const override;
  uint32_t GetSectorSize() const override;
  uint32_t Verify(const uint64_t& first, uint32_t count) override;
  uint32_t IoControl(uint32_t code, const void* in, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* returned) override;
  void Destroy() override;
  void SetReadWriteMode(bool readOnly) override { m_readOnly = readOnly; }
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned) override;

  uint32_t DriveNumber() const { return m_driveNumber; }

 private:
  // The drive's transfers are timed when every drive is, or when this
  // drive's code is the one watched for that direction.
  bool Timed(bool write) const;

  VIMRWBlock* m_image;
  uint32_t m_driveNumber;
  bool m_readOnly = false;
};
