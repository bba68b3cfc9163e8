// SPDX-License-Identifier: GPL-2.0-or-later
// Replaying a recorded disk-copy plan (directly and through its action):
// a recorded target that the planner gives again passes, the first
// difference is named in frm_cdt.log, the output file holds the new plan.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/base/enginestate.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/copy/copyplanreplay.h"
#include "engine/stub1/copy/diskfacetfile.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/tempdir.h"
#include "mirel/errorcodes.h"

namespace copydisk_replay_test {

namespace {

using FDISK::DISK_PARTITIONING_FACET;

// The action code for ActCodes. The last test goes through it, while the others call
// CCopyPlanReplay directly.
constexpr int32_t kTestDiskCopy = 28;

// The total is passed in rather than computed, because it need not equal the product: the source's
// 25 * 255 * 63 gives 401625, while its disk has 409600 sectors.
FDISK::_GEOMETRY Geometry(uint64_t cylinders, uint32_t heads, uint32_t sectors, uint64_t total) {
  FDISK::_GEOMETRY g{};
  g.Cylinders = cylinders;
  g.TracksPerCylinder = heads;
  g.SectorsPerTrack = sectors;
  g.BytesPerSector = 512;
  g.TotalSectors = total;
  return g;
}

// A facet is one block whose size depends on its record count. The trailing () zeroes it, so
// fields a test leaves alone read 0. PartitionsNumber is among them and must be set by the caller.
FDISK::DISK_PARTITIONING_FACET* NewFacet(uint32_t n) {
  return reinterpret_cast<DISK_PARTITIONING_FACET*>(
      new uint8_t[FDISK::DiskPartitioningFacetSize(n)]());
}

class CopyDiskReplay : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    std::memset(&params_, 0, sizeof params_);
    // Copying one byte less than the field into zeroed memory keeps the path terminated.
    std::strncpy(params_.logsDirectory, logs_.dir().c_str(), sizeof params_.logsDirectory - 1);
    savedParams_ = gs_pStubInitParams;
    // From here to TearDown the global points into this fixture. This directs frm_cdt.log to
    // logs_, where Log() looks for it.
    gs_pStubInitParams = &params_;
    savedWrite_ = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 1;
    MakePlan();
  }
  // Also runs when an ASSERT in MakePlan fails, so the globals are put back in that case too.
  // Without that, gs_pStubInitParams would outlive params_ and dangle in the next test.
  void TearDown() override {
    diskfacet::FreeFacet(source_);
    diskfacet::FreeFacet(planned_);
    CBaseObj::m_writeEnable = savedWrite_;
    gs_pStubInitParams = savedParams_;
    ModelTest::TearDown();
  }

  // Three partitions of a 200 MiB disk onto a 400 MiB one, resized in
  // proportion and aligned, as the planner places them.
  void MakePlan() {
    source_ = NewFacet(3);
    source_->PartitionsNumber = 3;
    source_->Geometry = Geometry(25, 255, 63, 409600);
    // Ends are exclusive and each one is the next start, so the records touch: 83968 - 2048 gives
    // 81920 sectors for the first, and the other two have 153600 each.
    const uint64_t starts[] = {2048, 83968, 237568}, ends[] = {83968, 237568, 391168};
    const uint32_t types[] = {0x8, 0x20, 0x2};
    for (uint32_t i = 0; i < 3; ++i) {
      auto& e = source_->Entry(i);
      e.Start = starts[i];
      e.Size = ends[i] - starts[i];
      // The bounds leave room for the growth: 389120 source sectors onto 817118 is a factor of
      // about 2.1, between the half and the eightfold allowed here.
      e.MinSize = e.Size / 2;
      e.MaxSize = e.Size * 8;
      e.Prm = e.Frm = e.Rsz = 1;
      e.FTp = types[i];
      e.CSz = 4096;
      e.Tag[0] = static_cast<uint8_t>(0xA0 + i);
    }
    options_.bResizeProportionaly = 1;
    options_.bAutoConvertToFat32 = 1;
    options_.bAlignPartitions = 1;
    options_.geometry = Geometry(400, 2, 1024, 819200);
    options_.newStart = 2048;
    // The span ends on the last usable sector set below: 2048 + 817118 = 819166 = 819200 - 34.
    options_.newSize = 819200 - 34 - 2048;
    options_.dstFirstUsableSector = 34;
    options_.dstLastUsableSector = 819200 - 34;
    // The literal flags and options_ must describe the same request. Save() stores options_ and
    // the replay plans from the stored file, so changing one side alone can make the replay differ
    // from planned_.
    ASSERT_EQ(FDISK::CopyDisk_CalculatePartitioning(
                  OMVL_GetMemoryManager(), source_, true, true, true, options_.newStart,
                  options_.newSize, &options_.geometry, options_.dstFirstUsableSector,
                  options_.dstLastUsableSector, &planned_),
              0u);
    ASSERT_NE(planned_, nullptr);
  }

  // The target is a parameter so that a test can record an altered plan beside the unchanged
  // source and options. The check is an EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  std::string Save(const std::string& name, DISK_PARTITIONING_FACET* target) {
    std::string path = logs_.file(name);
    EXPECT_EQ(CDiskFacetFile(path.c_str(), nullptr).Save(source_, target, &options_), JRV_OK);
    return path;
  }

  // The blocks frm_cdt.log holds, the file removed.
  std::string Log() {
    // Reading consumes the log, so call this once per run and keep the text. In a loop of runs, a
    // line left from an earlier pass could otherwise satisfy a later check.
    const std::string path = logs_.file("frm_cdt.log");
    std::string text = TempDir::Read(path);
    ::unlink(path.c_str());
    return text;
  }

  // Both facets belong to the fixture and are freed in TearDown; tests change copies of them.
  DISK_PARTITIONING_FACET* source_ = nullptr;
  DISK_PARTITIONING_FACET* planned_ = nullptr;
  DISK_PARTITIONING_CALCULATE_OPTIONS options_{};
  TempDir logs_;
  STUB_INIT_PARAMS params_;
  STUB_INIT_PARAMS* savedParams_ = nullptr;
  int savedWrite_ = 0;
};

TEST_F(CopyDiskReplay, ARecordedPlanThatThePlannerGivesAgainPasses) {
  const std::string input = Save("in.xml", planned_);
  const std::string output = logs_.file("out.xml");
  EXPECT_EQ(CCopyPlanReplay(input.c_str(), nullptr).Run(output.c_str(), nullptr), JRV_OK);
  const std::string log = Log();
  // rfind from position 0 can match at the very start only, so this is a prefix check.
  EXPECT_EQ(log.rfind(std::string(80, '#') + "\nCopyDisk test started, start time: ", 0), 0u)
      << log;
  EXPECT_NE(log.find("Input facet file : " + input + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Output facet file: " + output + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nFacets compare: Success\n"), std::string::npos) << log;
  const std::string end = "CopyDisk test finished, result = 0x0 (\"";
  ASSERT_NE(log.find(end), std::string::npos) << log;
  // 83 characters are one newline, 80 '#' and two newlines.
  EXPECT_EQ(log.substr(log.size() - 83), "\n" + std::string(80, '#') + "\n\n");
  // The output file is a plan of the same kind, read back whole.
  DISK_PARTITIONING_FACET *s = nullptr, *t = nullptr;
  DISK_PARTITIONING_CALCULATE_OPTIONS* o = nullptr;
  ASSERT_EQ(CDiskFacetFile(output.c_str(), nullptr).Load(&s, &t, &o), JRV_OK);
  EXPECT_EQ(t->PartitionsNumber, 3u);
  // The last record is compared because where it lies depends on how those before it were placed.
  EXPECT_EQ(std::memcmp(&t->Entry(2), &planned_->Entry(2), 52), 0);
  diskfacet::FreeFacet(s);
  diskfacet::FreeFacet(t);
  diskfacet::FreeOptions(o);
}

struct Difference {
  const char* what;
  // Edits the recorded copy in place. It may lower the count but not raise it, as the copy has
  // room for just the planned records.
  void (*change)(DISK_PARTITIONING_FACET*);
  const char* path;
};

// The second case fixes the order of comparison: with geometry and count both changed, the
// geometry is named. The third changes the count alone to show that it is noticed as well.
const Difference kDifferences[] = {
    {"maxSize of the third record", [](DISK_PARTITIONING_FACET* f) { f->Entry(2).MaxSize = 1; },
     "TargetDiskFacet -> PartitionsFacet -> PartitionParams -> 2 -> maxSize"},
    {"geometry and count both",
     [](DISK_PARTITIONING_FACET* f) {
       f->Geometry.SectorsPerTrack = 63;
       f->PartitionsNumber = 2;
     },
     "TargetDiskFacet -> DiskParams -> SectorsPerTrack"},
    {"the count", [](DISK_PARTITIONING_FACET* f) { f->PartitionsNumber = 2; },
     "TargetDiskFacet -> PartitionsFacet -> partitionsNumber"},
    {"an extended partition only recorded",
     [](DISK_PARTITIONING_FACET* f) { f->bExtendedPresents = 1; },
     "TargetDiskFacet -> DiskParams -> ExtendedPartitionParams"},
    {"the tag of the first record", [](DISK_PARTITIONING_FACET* f) { f->Entry(0).Tag[7] = 9; },
     "TargetDiskFacet -> PartitionsFacet -> PartitionParams -> 0 -> tag"},
};

TEST_F(CopyDiskReplay, TheFirstDifferenceIsNamedAndTheOutputIsWrittenFirst) {
  for (const Difference& d : kDifferences) {
    SCOPED_TRACE(d.what);
    const size_t bytes = FDISK::DiskPartitioningFacetSize(planned_->PartitionsNumber);
    // Copies the whole block, records included, afresh on each pass, so changes do not add up and
    // planned_ stays as the planner made it.
    std::vector<uint8_t> copy(reinterpret_cast<uint8_t*>(planned_),
                              reinterpret_cast<uint8_t*>(planned_) + bytes);
    auto* recorded = reinterpret_cast<DISK_PARTITIONING_FACET*>(copy.data());
    d.change(recorded);
    const std::string input = Save("in.xml", recorded);
    const std::string output = logs_.file("out.xml");
    ::unlink(output.c_str());
    EXPECT_EQ(CCopyPlanReplay(input.c_str(), nullptr).Run(output.c_str(), nullptr),
              JRV_E_COPYDISK_TEST_FAILED);
    const std::string log = Log();
    EXPECT_NE(log.find(std::string("\nFacets compare: Failed (") + d.path + ")\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("result = 0x11124 (\"CopyDisk test failed - facet structure information "
                       "incompatible.\")"),
              std::string::npos)
        << log;
    DISK_PARTITIONING_FACET *s = nullptr, *t = nullptr;
    DISK_PARTITIONING_CALCULATE_OPTIONS* o = nullptr;
    // The old output was removed before the run, so a successful load shows that this run wrote
    // the file despite its failure status.
    ASSERT_EQ(CDiskFacetFile(output.c_str(), nullptr).Load(&s, &t, &o), JRV_OK);
    // In the cases that record a count of 2 this still expects 3, which tells the new plan from
    // the recorded one.
    EXPECT_EQ(t->PartitionsNumber, planned_->PartitionsNumber);
    diskfacet::FreeFacet(s);
    diskfacet::FreeFacet(t);
    diskfacet::FreeOptions(o);
  }
}

TEST_F(CopyDiskReplay, AMissingInputEndsTheBlockWithItsCodeThroughTheAction) {
  // The action's two file records: a missing input, no output; the
  // input's partition names nothing, so the path is a host path.
  std::vector<uint8_t> block(2 * sizeof(_STUB_FILE_INFO), 0);
  _STUB_FILE_INFO input{};
  const std::string missing = logs_.file("missing.xml");
  std::strncpy(input.path, missing.c_str(), sizeof input.path - 1);
  std::memset(&input.partId, 0x5A, sizeof input.partId);
  // Fills the first record; the second stays zero, which stands for no output.
  std::memcpy(block.data(), &input, sizeof input);
  EXPECT_EQ(man_->ActCodes(kTestDiskCopy, block.data(), static_cast<uint32_t>(block.size())),
            JRV_E_FILE_IO);
  const std::string log = Log();
  EXPECT_NE(log.find("Input facet file : " + missing + "\n"), std::string::npos) << log;
  // With no input loaded there is nothing to compare, yet the block still gets its closing line
  // with the code.
  EXPECT_EQ(log.find("Facets compare"), std::string::npos) << log;
  EXPECT_EQ(log.find("Output facet file"), std::string::npos) << log;
  EXPECT_NE(log.find("CopyDisk test finished, result = 0x10023 (\""), std::string::npos) << log;
  // A short block is refused before anything runs.
  EXPECT_EQ(man_->ActCodes(kTestDiskCopy, block.data(), static_cast<uint32_t>(block.size() - 1)),
            JRV_E_PARAM_TOO_SMALL);
  // A null block with the right size has its own status, distinct from that of a short one.
  EXPECT_EQ(man_->ActCodes(kTestDiskCopy, nullptr, static_cast<uint32_t>(block.size())),
            JRV_E_BAD_PARAMETER);
}

}  // namespace

}  // namespace copydisk_replay_test
