// SPDX-License-Identifier: GPL-2.0-or-later
// The NTFS maintenance handlers as the host drives them: the map of the
// clusters in use (538) against sleuthkit's list of allocated clusters,
// with its size questions and refusals; and the master file table's
// compaction (537) recorded in a step and carried out when the step is
// applied, judged by ntfsfix -n, with a FAT volume left untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/platform/omvl/clustermap.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace volmaint_test {

namespace {

using blockfield::Get;
using blockfield::Put;
using vxscan::kDemoEfi;
using vxscan::kDemoEnd;
using vxscan::kDemoWin;
using vxscan::Sh;

constexpr uint32_t kClusterMap = Code(ActCode::getVolumeClustersMap),
                   kCompact = Code(ActCode::compactMFT), kApply = Code(ActCode::applyStep);
constexpr uint32_t kMapHead = sizeof(_GET_CLUSTERS_MAP);

class VolumeMaintenance : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("ntfsfix", "blkls");
    demo_ = work_ / "demo.img";
    ASSERT_EQ(vxstub::CopyDemoDisk(demo_), "");
    ASSERT_EQ(Start(demo_), 0u);
  }

  // A cluster-map block of `length` bytes for a partition.
  static std::vector<uint8_t> MapBlock(uint32_t length, uint64_t part, uint64_t size, uint32_t n) {
    std::vector<uint8_t> b(length, 0);
    Put<uint64_t>(b.data(), 0, part);
    Put<uint64_t>(b.data(), 8, size);
    Put<uint32_t>(b.data(), 16, n);
    return b;
  }

  // ntfsfix -n over the Windows volume: 0 when it finds nothing to do.
  int NtfsFix() {
    const std::string part = demo_ + ".win";
    int st = 0;
    EXPECT_TRUE(vxtest::ExtractRange(demo_, kDemoWin * 512, (kDemoEnd + 1 - kDemoWin) * 512, part));
    Sh("ntfsfix -n '" + part + "'", &st);
    return st;
  }

  // The compaction block (the identifier first, the handle behind it)
  // recorded in a step that is then applied.
  std::pair<uint32_t, uint32_t> CompactInStep(uint64_t start, uint8_t options) {
    const uint64_t step = OpenStep();
    std::vector<uint8_t> b(sizeof(_COMPACT_MFT_PARAMS), 0);
    Put<uint64_t>(b.data(), offsetof(_COMPACT_MFT_PARAMS, handle),
                  PartAt(Disk(0, step), start, step));
    b[offsetof(_COMPACT_MFT_PARAMS, options)] = options;
    const uint32_t recorded = stubAct(step, kCompact, b.data(), static_cast<uint32_t>(b.size()));
    return {recorded, stubAct(step, kApply, nullptr, 0)};
  }

  std::string demo_;
};

TEST_F(VolumeMaintenance, TheClusterMapIsWhatSleuthkitSeesAllocated) {
  const uint64_t win = PartAt(Disk(0), kDemoWin);
  // The clusters sleuthkit finds allocated, and their count.
  std::set<uint64_t> allocated;
  {
    std::istringstream lines(
        Sh("blkls -a -l -f ntfs -o " + std::to_string(kDemoWin) + " '" + demo_ + "'"));
    for (std::string line; std::getline(lines, line);) {
      const size_t bar = line.find('|');
      if (bar == std::string::npos || bar == 0 || !isdigit(static_cast<unsigned char>(line[0])))
        continue;
      allocated.insert(std::stoull(line.substr(0, bar)));
    }
  }
  ASSERT_FALSE(allocated.empty());
  const std::string fsstat =
      Sh("fsstat -f ntfs -o " + std::to_string(kDemoWin) + " '" + demo_ + "'");
  const size_t at = fsstat.find("Total Cluster Range: 0 - ");
  ASSERT_NE(at, std::string::npos) << fsstat;
  const uint64_t clusters = std::stoull(fsstat.substr(at + 25)) + 1;

  for (const uint32_t n : {7u, 64u, 1000u}) {
    SCOPED_TRACE(n);
    const uint32_t needed = kMapHead + (3 * n + 7) / 8;
    std::vector<uint8_t> b = MapBlock(needed, win, needed, n);
    ASSERT_EQ(stubAct(0, kClusterMap, b.data(), needed), JRV_OK);
    EXPECT_EQ(Get<uint64_t>(b.data(), 20), n);
    EXPECT_EQ(Get<uint64_t>(b.data(), 28), 20u + (3 * n + 7) / 8);
    packed_map_const map(kPictureStates, n, b.data() + kMapHead);
    const uint64_t per = (clusters + n - 1) / n;
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t inUse = 0, span = 0;
      for (uint64_t c = i * per; c < std::min((i + 1) * per, clusters); ++c, ++span)
        inUse += allocated.count(c);
      const uint16_t want = span == 0 || inUse == 0 ? ELEM_FREE
                            : inUse == span         ? ELEM_USED
                                                    : ELEM_MIXED;
      ASSERT_EQ(map.unpack_element(i), want) << "element " << i;
    }
  }
}

TEST_F(VolumeMaintenance, TheClusterMapAsksForRoomAndNeverWritesPastTheBlock) {
  const uint64_t win = PartAt(Disk(0), kDemoWin);
  // Size 0 asks for the size; the block of exactly 40 bytes holds it.
  std::vector<uint8_t> b = MapBlock(kMapHead, win, 0, 10);
  EXPECT_EQ(stubAct(0, kClusterMap, b.data(), kMapHead), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(Get<uint64_t>(b.data(), 8), 44u);
  // A stated size beyond the block is refused before any map is drawn.
  constexpr uint8_t kGuard = 0xA5;
  std::vector<uint8_t> guarded(kMapHead + 64, kGuard);
  std::vector<uint8_t> head = MapBlock(kMapHead, win, 44, 10);
  std::memcpy(guarded.data(), head.data(), kMapHead);
  EXPECT_EQ(stubAct(0, kClusterMap, guarded.data(), kMapHead), JRV_E_PARAM_TOO_SMALL);
  for (size_t i = kMapHead; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], kGuard) << i;
  // Handle 0 or a handle of no partition: no look-up by identifier.
  b = MapBlock(64, 0, 64, 10);
  EXPECT_EQ(stubAct(0, kClusterMap, b.data(), 64), JRV_E_INCOMPATIBLE_DATA);
  b = MapBlock(64, Disk(0), 64, 10);
  EXPECT_EQ(stubAct(0, kClusterMap, b.data(), 64), JRV_E_INCOMPATIBLE_DATA);
  EXPECT_EQ(stubAct(0, kClusterMap, nullptr, 64), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kClusterMap, b.data(), kMapHead - 1), JRV_E_PARAM_TOO_SMALL);
  // No elements: an empty map.
  b = MapBlock(kMapHead, win, kMapHead, 0);
  EXPECT_EQ(stubAct(0, kClusterMap, b.data(), kMapHead), JRV_OK);
  EXPECT_EQ(Get<uint64_t>(b.data(), 28), 20u);
}

TEST_F(VolumeMaintenance, TheCompactionRunsWhenTheStepIsApplied) {
  ASSERT_EQ(NtfsFix(), 0);
  const std::string before = vxtest::FileDigest(demo_);
  // A FAT volume: nothing to do, nothing written.
  EXPECT_EQ(CompactInStep(kDemoEfi, 3), std::make_pair(uint32_t{JRV_OK}, uint32_t{JRV_OK}));
  EXPECT_EQ(vxtest::FileDigest(demo_), before);
  // Moving records is refused at apply, before anything is written.
  const auto refused = CompactInStep(kDemoWin, 1);
  EXPECT_EQ(refused.first, JRV_OK);
  EXPECT_NE(refused.second, JRV_OK);
  EXPECT_EQ(vxtest::FileDigest(demo_), before);
  EXPECT_EQ(CompactInStep(kDemoWin, 2), std::make_pair(uint32_t{JRV_OK}, uint32_t{JRV_OK}));
  stubDone();
  EXPECT_EQ(NtfsFix(), 0);
}

// The size of the Windows volume's $MFT data, as sleuthkit reads it.
uint64_t TableBytes(const std::string& image) {
  const std::string out = Sh("istat -f ntfs -o " + std::to_string(kDemoWin) + " '" + image + "' 0");
  const size_t at = out.find("Type: $DATA");
  const size_t size = at == std::string::npos ? at : out.find(" size: ", at);
  return size == std::string::npos ? 0 : std::stoull(out.substr(size + 7));
}

// A table grown for many files since deleted shrinks when the recorded
// compaction is applied, and the volume stays whole.
TEST_F(VolumeMaintenance, AnAppliedCompactionGivesTheTablesTailBack) {
  VX_NEED_TOOLS("istat");
  stubDone();
  {
    vxscan::FileWindow window(demo_, kDemoWin * 512, (kDemoEnd + 1 - kDemoWin) * 512);
    OMVL::COMVL volume(OMVL_GetMemoryManager());
    uint32_t bits = 0;
    ASSERT_EQ(volume.Init(OMVL_GetStringsService(), &window, 0xFFFFFFFF, OMVL_GetTimeService(),
                          &bits, 0x10, nullptr),
              0u);
    for (int i = 0; i < 400; ++i) {
      void* handle = nullptr;
      const std::string name = "/f" + std::to_string(i);
      ASSERT_EQ(volume.Open(&handle, OMVL::STR_TYPE_8BIT, name.c_str(), 1), 0u) << name;
      ASSERT_EQ(volume.Close(handle), 0u);
    }
    for (int i = 10; i < 400; ++i)
      ASSERT_EQ(volume.Unlink(OMVL::STR_TYPE_8BIT, ("/f" + std::to_string(i)).c_str()), 0u);
    volume.Dtor();
  }
  const uint64_t grown = TableBytes(demo_);
  ASSERT_GT(grown, 400u * 1024);
  ASSERT_EQ(NtfsFix(), 0);
  ASSERT_EQ(Start(demo_), 0u);
  EXPECT_EQ(CompactInStep(kDemoWin, 2), std::make_pair(uint32_t{JRV_OK}, uint32_t{JRV_OK}));
  stubDone();
  EXPECT_LT(TableBytes(demo_), 128u * 1024);
  EXPECT_EQ(NtfsFix(), 0);
  const std::string listed = Sh("fls -f ntfs -o " + std::to_string(kDemoWin) + " '" + demo_ + "'");
  for (int i = 0; i < 10; ++i)
    EXPECT_NE(listed.find("\tf" + std::to_string(i) + "\n"), std::string::npos) << listed;
}

TEST_F(VolumeMaintenance, TheCompactionBlockIsCheckedBeforeAnyWork) {
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b(sizeof(_COMPACT_MFT_PARAMS), 0);
  EXPECT_EQ(stubAct(step, kCompact, nullptr, 168), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(step, kCompact, b.data(), 167), JRV_E_PARAM_TOO_SMALL);
  // Handle 0 and an identifier that names nothing.
  EXPECT_NE(stubAct(step, kCompact, b.data(), 168), JRV_OK);
  // The identifier alone finds the partition.
  const ObjID_tag id = IdOf(PartAt(Disk(0, step), kDemoWin, step), step);
  Put<ObjID_tag>(b.data(), 0, id);
  b[offsetof(_COMPACT_MFT_PARAMS, options)] = 2;
  EXPECT_EQ(stubAct(step, kCompact, b.data(), 168), JRV_OK);
}

}  // namespace

}  // namespace volmaint_test
