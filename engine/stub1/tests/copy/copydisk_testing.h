// SPDX-License-Identifier: GPL-2.0-or-later
// What the disk-copy tests share: an extent of sectors as the tables name
// it, and a fixture that plans a request on the model only and runs it
// with writes allowed for just that call.
#pragma once
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/copy/copydiskplan.h"
#include "engine/stub1/copy/diskfacetxml.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"

namespace vxcopy {

constexpr int32_t kCopyDiskEx = 30;

// A run of sectors: its first and how many.
struct Extent {
  uint64_t start = 0, size = 0;
  uint64_t end() const { return start + size - 1; }
  bool operator==(const Extent& o) const { return start == o.start && size == o.size; }
};
inline std::ostream& operator<<(std::ostream& os, const Extent& e) {
  return os << e.start << "+" << e.size;
}

class CopyDiskTest : public vxscan::ScanTest {
 protected:
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // The facet the planner makes of the request, on the model only, handed
  // to `read` when there is one; each step's answer is checked.
  void WithPlannedFacet(std::vector<uint8_t> block,
                        const std::function<void(const FDISK::DISK_PARTITIONING_FACET&)>& read) {
    auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
    CDisk *from = nullptr, *to = nullptr;
    EXPECT_EQ(CopyDisk_CheckParams(man_, r, static_cast<uint32_t>(block.size()), &from, &to),
              JRV_OK);
    if (!from || !to) return;
    DISK_PARTITIONING_CALCULATE_OPTIONS o{};
    FDISK::DISK_PARTITIONING_FACET* facet = nullptr;
    EXPECT_EQ(CopyDisk_PrepareParams(man_, r, from, to, &o, &facet), JRV_OK);
    FDISK::DISK_PARTITIONING_FACET* planned = nullptr;
    if (facet) {
      EXPECT_EQ(FDISK::CopyDisk_CalculatePartitioning(
                    OMVL_GetMemoryManager(), facet, o.bResizeProportionaly != 0, true,
                    o.bAlignPartitions != 0, o.newStart, o.newSize, &o.geometry,
                    o.dstFirstUsableSector, o.dstLastUsableSector, &planned),
                0u);
    }
    if (planned) read(*planned);
    diskfacet::FreeFacet(facet);
    diskfacet::FreeFacet(planned);
  }

  // The disk-copy action on the request, with writes allowed for it alone.
  JRV_STATUS Copy(std::vector<uint8_t>* block) {
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc =
        man_->ActCodes(kCopyDiskEx, block->data(), static_cast<uint32_t>(block->size()));
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  std::string source_, target_;
};

}  // namespace vxcopy
