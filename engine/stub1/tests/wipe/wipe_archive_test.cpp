// SPDX-License-Identifier: GPL-2.0-or-later
// The wipe bitmap of the partition an archive holds. The container library
// is not part of this tree yet, so a stand-in archive here answers with the
// demo disk's own volumes: its bitmap must say for every sector what the
// bitmap read from the partition itself says.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/vhdarchive.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/wipe/wipe_bitmap.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoMac;
using vxscan::kDemoWin;

polder::IMGHDR VirtualContainerHeader() {
  polder::IMGHDR h{};
  h.arc_kind = IMGHDR_KIND_VIRTUAL_CONTAINER;
  return h;
}

// A container archive over a partition of the model: its volume is the
// partition's, its description the partition's cluster layout.
class StandInArchive : public CVhdArchive {
 public:
  explicit StandInArchive(CPartition* part) : part_(part) {}
  // Gives the volume back only if it was really borrowed, so one successful borrow is matched by
  // one release and a run that never got a volume releases nothing.
  ~StandInArchive() override {
    if (volumeTaken_) part_->ReleaseVolumeOMVL();
  }

  const polder::IMGHDR* GetHeader() override { return withHeader ? &header : nullptr; }
  // The partition is asked once and the pointer is kept for later calls. A null answer is not
  // remembered as taken, so the next call asks again.
  OMVL::COMVL* GetVolumeOMVL() override {
    if (!withVolume) return nullptr;
    if (!volumeTaken_) volume_ = part_->GetVolumeOMVL(VOLACC_READ_ONLY);
    volumeTaken_ = volume_ != nullptr;
    return volume_;
  }
  // A set infoStatus returns before the volume is touched, leaving info unwritten. Any nonzero
  // result from the volume's own calls becomes JRV_E_INTERNAL.
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int) override {
    if (infoStatus) return infoStatus;
    OMVL::COMVL* volume = GetVolumeOMVL();
    if (!volume) return JRV_E_INTERNAL;
    uint64_t freeClusters = 0, clusters = 0;
    uint32_t clusterBytes = 0;
    if (volume->GetVolumeInfo(&freeClusters, &clusters, &clusterBytes, nullptr, 2, nullptr, 0))
      return JRV_E_INTERNAL;
    // Asks for the byte offset of cluster 0, since clusters need not begin at the volume's first
    // sector.
    const uint32_t zero = 0;
    uint8_t offset[8] = {};
    if (volume->FsIoControl(OMVL::FSCTL_CLUSTER_TO_OFFSET, &zero, sizeof zero, offset,
                            sizeof offset, nullptr))
      return JRV_E_INTERNAL;
    _PARTITION_INFO& p = info->source.part;
    const uint32_t sectorsPerCluster = clusterBytes / 512;
    p.Size = part_->GetVolumeSize();
    p.ClusterSize = clusterSizeOverride ? *clusterSizeOverride : sectorsPerCluster;
    p.UsedSize = part_->GetUsedSize();
    // Counts whole clusters only, so it can be smaller than Size. With 1000 clusters of 4096
    // bytes, sectorsPerCluster is 8 and fsSize 8000; if cluster 0 lies at byte 1048576,
    // lowestStart is 2048 and lowestEnd, which is exclusive, is 10048.
    p.fsSize = clusters * sectorsPerCluster;
    p.stateFlags = flags;
    p.lowestStart = le::get<uint64_t>(offset) / 512;
    p.lowestEnd = p.lowestStart + clusters * sectorsPerCluster;
    return JRV_OK;
  }

  polder::IMGHDR header = VirtualContainerHeader();
  bool withHeader = true;
  bool withVolume = true;
  JRV_STATUS infoStatus = JRV_OK;
  uint64_t flags = ARC_PART_HAS_BITMAP;
  // A pointer, so that an override of zero differs from no override; the value it points to must
  // outlive the calls to GetInfo.
  const uint32_t* clusterSizeOverride = nullptr;

 private:
  CPartition* part_;
  OMVL::COMVL* volume_ = nullptr;
  bool volumeTaken_ = false;
};

// An archive of another kind, with no container behind it.
class PlainArchive : public CArchive {
 public:
  PlainArchive() : CArchive(OBJ_TYPE_NEW_ARCHIVE) {}
  const polder::IMGHDR* GetHeader() override { return nullptr; }
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO*, int) override { return JRV_OK; }
};

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

// Collects the runs of one state in address order until the bitmap reports no further one. The
// search resumes just past each run: one at 10 of length 5 continues from 15.
Runs RunsOf(IWipeBitmap* bitmap, IWipeBitmap::State state) {
  Runs runs;
  uint64_t at = 0, start = 0, count = 0;
  while (bitmap->GetContinuesBlock(at, start, count, state) == 0) {
    runs.emplace_back(start, count);
    at = start + count;
  }
  return runs;
}

class ArchiveBitmap : public vxscan::ScanTest {
 protected:
  CPartition* Part(uint64_t start) { return Disk(0) ? Disk(0)->GetPartByStart(start) : nullptr; }
};

TEST_F(ArchiveBitmap, SaysWhatThePartitionsOwnBitmapSays) {
  Scan({DemoImage()});
  for (uint64_t start : {kDemoEfi, kDemoMac, kDemoWin}) {
    SCOPED_TRACE(start);
    CPartition* part = Part(start);
    ASSERT_NE(part, nullptr);
    IWipeBitmap* own = nullptr;
    ASSERT_EQ(CreateWipeBitmap(part, WIPE_BITMAP_FREE_ONLY, &own), JRV_OK);
    {
      StandInArchive archive(part);
      IWipeBitmap* fromArchive = nullptr;
      ASSERT_EQ(CreateWipeBitmap(&archive, WIPE_BITMAP_FREE_ONLY, &fromArchive), JRV_OK);
      EXPECT_EQ(fromArchive->GetMaxAddress(), own->GetMaxAddress());
      const Runs used = RunsOf(own, IWipeBitmap::Used);
      // Two empty lists would compare equal and prove nothing.
      ASSERT_FALSE(used.empty());
      EXPECT_EQ(RunsOf(fromArchive, IWipeBitmap::Used), used);
      EXPECT_EQ(RunsOf(fromArchive, IWipeBitmap::Free), RunsOf(own, IWipeBitmap::Free));
      // NTFS keeps its boot sector's copy in the last sector, outside
      // every cluster: it is read along with the data.
      if (start == kDemoWin) {
        EXPECT_EQ(fromArchive->GetElementState(fromArchive->GetMaxAddress() - 1),
                  IWipeBitmap::Used);
      }
      DestroyWipeBitmap(fromArchive);
    }
    DestroyWipeBitmap(own);
  }
}

TEST_F(ArchiveBitmap, RefusesWhatIsNotAReadableContainer) {
  Scan({DemoImage()});
  CPartition* part = Part(kDemoEfi);
  ASSERT_NE(part, nullptr);
  const uint32_t zero = 0;
  struct Case {
    const char* what;
    // A lambda without captures converts to this plain function pointer, so the zero is handed in
    // as an argument.
    void (*spoil)(StandInArchive&, const uint32_t*);
    JRV_STATUS expected;
  };
  const Case cases[] = {
      {"no header", [](StandInArchive& a, const uint32_t*) { a.withHeader = false; },
       JRV_E_INVALID_ARCHIVE},
      {"another container kind", [](StandInArchive& a, const uint32_t*) { a.header.arc_kind = 13; },
       JRV_E_INVALID_ARCHIVE},
      {"no volume", [](StandInArchive& a, const uint32_t*) { a.withVolume = false; },
       JRV_E_INVALID_ARCHIVE},
      {"no stored bitmap", [](StandInArchive& a, const uint32_t*) { a.flags = 0; },
       JRV_E_BAD_PARAMETER},
      {"no cluster size", [](StandInArchive& a, const uint32_t* z) { a.clusterSizeOverride = z; },
       JRV_E_BAD_PARAMETER},
      {"its record cannot be read",
       [](StandInArchive& a, const uint32_t*) { a.infoStatus = JRV_E_FILE_IO; }, JRV_E_FILE_IO},
  };
  for (const Case& c : cases) {
    StandInArchive archive(part);
    c.spoil(archive, &zero);
    IWipeBitmap* bitmap = nullptr;
    EXPECT_EQ(CreateWipeBitmap(&archive, WIPE_BITMAP_FREE_ONLY, &bitmap), c.expected) << c.what;
    DestroyWipeBitmap(bitmap);
  }
  // GetInfo succeeds here, so the refusal cannot come from its status.
  PlainArchive plain;
  IWipeBitmap* bitmap = nullptr;
  EXPECT_EQ(CreateWipeBitmap(&plain, 0, &bitmap), JRV_E_INVALID_ARCHIVE);
  DestroyWipeBitmap(bitmap);
}

}  // namespace
