// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of a move's restart: the record a cut-off move left in the
// restart saver's data, read back after the restart and followed over the
// volume, whatever its bytes say. The input is a disk image
// (testsupport/fuzz/fuzzimage.h) whose first 128 sectors are the saver's
// data (the move's record and a staged chunk); the volume's window lies
// after them, as the option byte says:
//   bits 0-1  where the window starts: right after the saver's data, an
//             eighth, a quarter or three eighths into the disk
//   bit 2     the window runs to the disk's end (else over half the disk)
// Nothing may be read or written outside the disk, and the saver's data
// only inside what it holds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compat/omvl/fuzz/fuzzservices.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "testsupport/fuzz/fuzzblock.h"

namespace {

constexpr uint64_t kMaxSectors = (64ull << 20) / 512;
constexpr uint64_t kSaverSectors = 128;

using Disk = vxfuzz::SparseBlock<OMVL::CRWBlock>;

// A window over the disk whose addresses wrap, as the engine's windows do:
// a move reaches its target before or after the window.
class Window final : public OMVL::CRWBlock {
 public:
  Window(Disk* disk, uint64_t first, uint64_t count)
      : m_disk(disk), m_first(first), m_count(count) {}
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    return m_disk->ReadBlocks(m_first + first, buffer, count);
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    return m_disk->WriteBlocks(m_first + first, buffer, count);
  }
  uint32_t GetBlockSize() override { return m_disk->GetBlockSize(); }
  void SetBlockSize(uint32_t size) override { m_disk->SetBlockSize(size); }
  uint64_t GetNumberOfBlocks() override { return m_count; }
  bool IsReadOnly() const override { return false; }
  uint32_t GetSectorSize() const override { return m_disk->GetSectorSize(); }

 private:
  Disk* m_disk;
  uint64_t m_first, m_count;
};

// The saver's data as a restart finds it: what the disk's first sectors
// hold, the size the record was given.
class AreaSaver final : public OMVL::IRestartSaver {
 public:
  explicit AreaSaver(std::vector<uint8_t> area) : m_area(std::move(area)) {}
  bool IsRunning() override { return true; }
  uint32_t Start() override { return 0; }
  uint32_t Stop() override { return 0; }
  uint32_t QueryDataSpace(uint64_t* bytes) override {
    *bytes = m_area.size();
    return 0;
  }
  uint32_t AllocData(const uint64_t& bytes) override {
    if (bytes > m_area.size()) return OMVL::OMVL_E_NO_SPACE;
    m_size = bytes;
    return 0;
  }
  uint32_t FreeData() override {
    m_size = 0;
    return 0;
  }
  uint32_t GetDataSize(uint64_t* bytes) override {
    *bytes = m_size;
    return 0;
  }
  uint32_t ReadData(const uint64_t& offset, uint32_t length, void* buffer) override {
    if (offset > m_size || length > m_size - offset) return OMVL::OMVL_E_BAD_PARAMETER;
    std::memcpy(buffer, m_area.data() + offset, length);
    return 0;
  }
  uint32_t WriteData(const uint64_t& offset, uint32_t length, void* buffer) override {
    if (offset > m_size || length > m_size - offset) return OMVL::OMVL_E_BAD_PARAMETER;
    std::memcpy(m_area.data() + offset, buffer, length);
    return 0;
  }

 private:
  std::vector<uint8_t> m_area;
  uint64_t m_size = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, kMaxSectors);
  const uint64_t sectors = image.sectors();
  if (sectors < 4 * kSaverSectors) return 0;
  std::vector<uint8_t> area(kSaverSectors * 512);
  image.ReadBytes(0, area.size(), area.data());
  AreaSaver saver(std::move(area));
  saver.AllocData(kSaverSectors * 512);

  const uint8_t options = image.options();
  const uint64_t eighths[] = {0, 1, 2, 3};
  const uint64_t first = std::max<uint64_t>(kSaverSectors, sectors / 8 * eighths[options & 3]);
  const uint64_t count = options & 4 ? sectors - first : std::min(sectors - first, sectors / 2);
  Disk disk(&image, 512, false);
  Window window(&disk, first, count);
  OMVL::ITE_RestartMoveFs(&window, omvlfuzz::Memory(), omvlfuzz::Strings(), omvlfuzz::Clock(),
                          nullptr, &saver, nullptr);
  return 0;
}
