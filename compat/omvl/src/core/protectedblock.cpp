// SPDX-License-Identifier: GPL-2.0-or-later
// The protected view of a volume: reads come from the volume, writes never
// reach it. Each sector written lands in an overlay (in the scratch block
// the caller lends, else in memory) and later reads of that sector see it,
// so a driver can change the file system in the view as it would on the
// volume. Losing the view loses the changes and nothing else: the volume
// is left as it was at every moment.
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/core/guard.h"

namespace OMVL {
namespace {

class ProtectedBlock final : public CRWBlock, public CMemBased {
 public:
  ProtectedBlock(CMemoryManager* mm, CRWBlock* volume, CRWBlock* scratch)
      : CMemBased(mm),
        m_volume(volume),
        m_scratch(scratch),
        m_sector(volume->GetSectorSize() ? volume->GetSectorSize() : 512),
        m_blockSize(m_sector),
        m_bytes(volume->GetNumberOfBlocks() * volume->GetBlockSize()) {}

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    uint64_t sector = 0, sectors = 0;
    if (uint32_t rc = Range(first, count, &sector, &sectors)) return rc;
    {
      CBlockSize size(m_volume, m_blockSize);
      if (uint32_t rc = m_volume->ReadBlocks(first, buffer, count)) return rc;
    }
    if (m_overlay.empty()) return 0;
    return omvl::Guarded([&] {
      auto* out = static_cast<uint8_t*>(buffer);
      for (uint64_t i = 0; i < sectors; ++i) {
        const auto it = m_overlay.find(sector + i);
        if (it == m_overlay.end()) continue;
        if (uint32_t rc = ReadSlot(it->second, out + i * m_sector)) return rc;
      }
      return uint32_t{0};
    });
  }

  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    uint64_t sector = 0, sectors = 0;
    if (uint32_t rc = Range(first, count, &sector, &sectors)) return rc;
    return omvl::Guarded([&] {
      const auto* in = static_cast<const uint8_t*>(buffer);
      for (uint64_t i = 0; i < sectors; ++i) {
        auto it = m_overlay.find(sector + i);
        if (it == m_overlay.end()) it = m_overlay.emplace(sector + i, m_slots++).first;
        if (uint32_t rc = WriteSlot(it->second, in + i * m_sector)) return rc;
      }
      return uint32_t{0};
    });
  }

  uint32_t GetBlockSize() override { return m_blockSize; }
  // Only whole sectors of the volume can be overlaid.
  void SetBlockSize(uint32_t size) override {
    if (size && size % m_sector == 0) m_blockSize = size;
  }
  uint64_t GetNumberOfBlocks() override { return m_bytes / m_blockSize; }
  uint32_t Flush() override { return m_scratch ? m_scratch->Flush() : 0; }
  uint32_t GetSectorSize() const override { return m_sector; }
  // Where the volume lies on its disk is asked through the view; nothing
  // that would reach the volume's storage around the view is handed out.
  uint32_t IoControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                     uint32_t* returned) override {
    if (code != RWBLOCK_IOCTL_DISK_START) return OMVL_E_NOT_SUPPORTED;
    return m_volume->IoControl(code, in, inLen, out, outLen, returned);
  }

 private:
  uint32_t Range(uint64_t first, uint32_t count, uint64_t* sector, uint64_t* sectors) const {
    const uint64_t perBlock = m_blockSize / m_sector;
    if (first > m_bytes / m_blockSize || count > m_bytes / m_blockSize - first)
      return OMVL_E_BAD_PARAMETER;
    *sector = first * perBlock;
    *sectors = uint64_t{count} * perBlock;
    return 0;
  }

  uint32_t ReadSlot(uint64_t slot, uint8_t* out) {
    if (!m_scratch) {
      std::memcpy(out, m_memory.data() + slot * m_sector, m_sector);
      return 0;
    }
    CBlockSize size(m_scratch, m_sector);
    return m_scratch->ReadBlocks(slot, out, 1);
  }

  uint32_t WriteSlot(uint64_t slot, const uint8_t* in) {
    if (!m_scratch) {
      if (m_memory.size() < (slot + 1) * m_sector) m_memory.resize((slot + 1) * m_sector);
      std::memcpy(m_memory.data() + slot * m_sector, in, m_sector);
      return 0;
    }
    CBlockSize size(m_scratch, m_sector);
    return m_scratch->WriteBlocks(slot, in, 1);
  }

  CRWBlock* m_volume;
  CRWBlock* m_scratch;
  uint32_t m_sector;
  uint32_t m_blockSize;
  uint64_t m_bytes;
  std::unordered_map<uint64_t, uint64_t> m_overlay;  // volume sector -> slot
  uint64_t m_slots = 0;
  std::vector<uint8_t> m_memory;  // the slots without a scratch block
};

}  // namespace

CRWBlock* ITE_CreateProtectedRWBlock(CMemoryManager* mm, CRWBlock* volume, CRWBlock* scratch) {
  if (!mm || !volume || volume->GetBlockSize() == 0) return nullptr;
  return new (mm) ProtectedBlock(mm, volume, scratch);
}

void ITE_FreeProtectedRWBlock(CMemoryManager* /*mm*/, CRWBlock* block) {
  // Only a view made above is ours to free.
  delete dynamic_cast<ProtectedBlock*>(block);
}

}  // namespace OMVL
