// SPDX-License-Identifier: GPL-2.0-or-later
// The block-device interface through which every sector consumer of the
// engine and the file-system driver library reads and writes.
#pragma once
#include <atomic>
#include <cstdint>
#include "compat/omvl/services/omvl_base.h"
#include "compat/omvl/services/omvl_errors.h"

namespace OMVL {

// IoControl code that a block lying on a disk answers: the absolute disk
// sector where its block 0 lies, as a u64 in sectors of GetSectorSize(),
// with 8 bytes returned. A block that is no window of a disk does not
// answer it; anything but status 0 with 8 bytes returned means "not known".
inline constexpr uint32_t RWBLOCK_IOCTL_DISK_START = 0x4F4D0001;

// IoControl code that a block lying straight on a host file or device may
// answer: the descriptor and the byte offset where its block 0 lies, as an
// RWBlockHostFile with its size returned. Answering promises that what
// the block writes reaches that file at once (no cache of its own in
// between) and that the file may be read through the descriptor from
// another thread while the block writes: a bulk copy then reads ahead
// while it writes. Blocks that cannot promise this do not answer.
inline constexpr uint32_t RWBLOCK_IOCTL_HOST_FILE = 0x4F4D0002;
struct RWBlockHostFile {
  int32_t fd;
  uint32_t reserved;
  uint64_t offset;
};

// Block addresses are 64-bit, block counts 32-bit; statuses are 0 or a code.
class CRWBlock {
 public:
  virtual uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) = 0;
  virtual uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) = 0;
  virtual uint32_t GetBlockSize() = 0;
  virtual void SetBlockSize(uint32_t size) = 0;
  virtual uint64_t GetNumberOfBlocks() = 0;
  virtual uint32_t Flush() { return 0; }
  virtual bool IsReadOnly() const { return false; }
  virtual uint32_t GetSectorSize() const { return 512; }
  virtual uint32_t DiscardBlocks(const uint64_t& /*first*/, uint32_t /*count*/) {
    return OMVL_E_NOT_SUPPORTED;
  }
  virtual uint32_t Verify(const uint64_t& /*first*/, uint32_t /*count*/) { return 0; }
  virtual uint32_t SetWait(uint32_t /*wait*/) { return 0; }
  virtual uint32_t IoControl(uint32_t /*code*/, const void* /*in*/, uint32_t /*inLen*/,
                             void* /*out*/, uint32_t /*outLen*/, uint32_t* /*returned*/) {
    return OMVL_E_NOT_SUPPORTED;
  }

  // Sets a block size for the length of a scope and puts the old one back.
  class CBlockSize : omvl_noncopyable {
   public:
    CBlockSize(CRWBlock* block, uint32_t size) : m_block(block), m_saved(block->GetBlockSize()) {
      m_block->SetBlockSize(size);
    }
    ~CBlockSize() { m_block->SetBlockSize(m_saved); }

   private:
    CRWBlock* m_block;
    uint32_t m_saved;
  };

 public:
  // Unique for the life of the process, given at construction (a copy gets
  // its own): state kept per block is keyed by it, because a new block may
  // reuse the address of a destroyed one.
  uint64_t GetBlockId() const { return m_blockId; }

 protected:
  CRWBlock() = default;
  CRWBlock(const CRWBlock&) : m_blockId(NextBlockId()) {}
  CRWBlock& operator=(const CRWBlock&) { return *this; }
  ~CRWBlock() = default;

 private:
  static uint64_t NextBlockId() {
    static std::atomic<uint64_t> next{0};
    return ++next;
  }
  uint64_t m_blockId = NextBlockId();
};

}  // namespace OMVL
