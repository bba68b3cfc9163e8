// SPDX-License-Identifier: GPL-2.0-or-later
// Where a file's data lies (control 51, page by page) against sleuthkit's
// istat, and the size estimates of a volume that leaves files out, is
// converted, or is split in two. The estimates are judged by the clusters
// sleuthkit gives the files, and by making volumes of the estimated size
// with mkntfs and mkfs.fat and putting the files there.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/omvl.h"
#include "compat/omvl/omvl_fsctl.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/masklist.h"
#include "testsupport/needs.h"
#include "testsupport/textpattern.h"

namespace core_estimate_test {

namespace {

using namespace omvltest;
using ntfstest::Pattern;

constexpr uint32_t kCluster = 4096;

// The files of the test volume: path and size (whole clusters, far past
// what NTFS keeps inside a record).
struct File {
  const char* path;
  size_t bytes;
};
const File kFiles[] = {
    {"/big.bin", 4u << 20},
    {"/keep/small.bin", 64u << 10},
    {"/keep/notes.txt", 16u << 10},
    {"/Windows/Temp/a.tmp", 512u << 10},
    {"/Windows/Temp/deep/b.tmp", 256u << 10},
    {"/Windows/system.dat", 128u << 10},
};

class CoreEstimate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ntfstest::HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools or sleuthkit missing";
    image = dir.file("vol.img");
    ASSERT_TRUE(ntfstest::MakeVolume(image, 64ull << 20, kCluster));
    ntfstest::Mounted m;
    ASSERT_EQ(0u, ntfstest::Mount(image, true, &m));
    for (const char* folder : {"/keep", "/Windows", "/Windows/Temp", "/Windows/Temp/deep"})
      ASSERT_EQ(0u, m.vol->MkDir(folder));
    uint32_t seed = 1;
    for (const File& f : kFiles)
      ASSERT_EQ(0u, ntfstest::WriteFile(m.vol.get(), f.path, Pattern(f.bytes, seed++)));
    omvl::FsInfo info;
    ASSERT_EQ(0u, m.vol->GetInfo(&info));
    m.reset();
    // What the volume uses, by ntfs-3g's own count of free clusters.
    std::string out;
    ASSERT_EQ(omvltest::Run("ntfsinfo -m " + Quote(image), &out), 0) << out;
    vxtest::PatternGroups free;
    ASSERT_TRUE(vxtest::TextPattern("Free Clusters:\\s*(\\d+)").Finds(out, &free)) << out;
    used = (info.totalClusters - std::stoull(free[1])) * kCluster;
  }

  // The bytes of the clusters sleuthkit gives these files.
  uint64_t ClusterBytesOf(const std::vector<std::string>& paths) {
    uint64_t n = 0;
    for (const std::string& p : paths) n += ntfstest::IstatClusters(image, p).size();
    return n * kCluster;
  }

  TempDir dir;
  std::string image;
  uint64_t used = 0;
};

TEST_F(CoreEstimate, RunsOfASparseFileAreWhereIstatFindsThem) {
  // /frag: 40 clusters of data, 40 never written (a sparse run), 40 more.
  {
    ntfstest::Mounted m;
    ASSERT_EQ(0u, ntfstest::Mount(image, true, &m));
    const std::string part = Pattern(40 * kCluster, 7);
    std::unique_ptr<omvl::FsFile> frag;
    ASSERT_EQ(0u, m.vol->Create("/frag", &frag));
    uint32_t done = 0;
    ASSERT_EQ(0u, frag->Write(0, part.data(), static_cast<uint32_t>(part.size()), &done));
    ASSERT_EQ(0u, frag->SetSize(80 * kCluster));
    ASSERT_EQ(0u,
              frag->Write(80 * kCluster, part.data(), static_cast<uint32_t>(part.size()), &done));
    ASSERT_EQ(0u, frag->Flush());
  }
  const std::vector<uint64_t> expected = ntfstest::IstatClusters(image, "/frag");
  ASSERT_EQ(expected.size(), 120u);

  FileBlock block(image);
  OMVL::COMVL volume(Mm());
  uint32_t bits = 0;
  ASSERT_EQ(volume.Init(Strings(), &block, 0xFFFFFFFF, Time(), &bits, 0x10, nullptr), 0u);
  void* handle = nullptr;
  ASSERT_EQ(volume.Open(&handle, OMVL::STR_TYPE_8BIT, "/frag", 0), 0u);
  OMVL::CFsObject* internal = static_cast<OMVL::FileHandleRecord*>(handle)->file;

  // One run per answer: every answer but the last says more follow.
  std::vector<uint64_t> clusters;
  uint32_t from = 0, answers = 0, sparseRuns = 0;
  for (;;) {
    omvl::FsctlExtentsQuery query{};
    std::memcpy(&query, &internal, sizeof internal);
    query.firstVcn = from;
    uint8_t answer[16] = {};
    uint32_t returned = 0;
    const uint32_t rc = volume.FsIoControl(OMVL::FSCTL_FIRST_EXTENT, &query, sizeof query, answer,
                                           sizeof answer, &returned);
    ASSERT_TRUE(rc == 0 || rc == OMVL::OMVL_E_MORE_DATA) << std::hex << rc;
    ASSERT_EQ(returned, 16u);
    ++answers;
    omvl::FsctlExtentsHeader header;
    omvl::FsctlExtentRun run;
    std::memcpy(&header, answer, sizeof header);
    std::memcpy(&run, answer + 8, sizeof run);
    ASSERT_EQ(uint32_t(header.count), 1u);
    ASSERT_EQ(uint32_t(header.startVcn), from);
    // istat lists a sparse run's clusters as 0.
    const bool sparse = uint32_t(run.lcn) == omvl::kExtentSparse;
    sparseRuns += sparse ? 1 : 0;
    for (uint32_t v = from; v < run.nextVcn; ++v)
      clusters.push_back(sparse ? 0 : run.lcn + (v - from));
    from = run.nextVcn;
    if (rc == 0) break;
    ASSERT_LT(answers, 200u);
  }
  EXPECT_GT(answers, 1u) << "the file was not fragmented; the paging went untested";
  EXPECT_EQ(sparseRuns, 1u);
  EXPECT_EQ(clusters, expected);

  // Asked from inside a run, the answer starts at that run's beginning;
  // past the file's end there is nothing.
  omvl::FsctlExtentsQuery query{};
  std::memcpy(&query, &internal, sizeof internal);
  query.firstVcn = 5;
  uint8_t answer[8 + 8 * 16] = {};
  uint32_t returned = 0;
  ASSERT_EQ(volume.FsIoControl(OMVL::FSCTL_FIRST_EXTENT, &query, sizeof query, answer,
                               sizeof answer, &returned),
            0u);
  EXPECT_EQ(le::u32(answer + 4), 0u);
  EXPECT_EQ(returned, 8 + 8 * le::u32(answer));
  query.firstVcn = 120;
  EXPECT_EQ(volume.FsIoControl(OMVL::FSCTL_FIRST_EXTENT, &query, sizeof query, answer,
                               sizeof answer, &returned),
            OMVL::OMVL_E_NOT_FOUND);
  volume.Close(handle);
  volume.Dtor();
}

TEST_F(CoreEstimate, LeavingFilesOutFreesExactlyTheirClusters) {
  const struct {
    std::vector<std::string> masks;
    uint32_t exclude;
    std::vector<std::string> gone;  // the files that leave
  } cases[] = {
      {{"/big.bin"}, 1, {"/big.bin"}},
      {{"*.BIN"}, 1, {"/big.bin", "/keep/small.bin"}},
      {{"/Windows/Temp\r:r"}, 1, {"/Windows/Temp/a.tmp", "/Windows/Temp/deep/b.tmp"}},
      {{"\\windows\\*.dat", "/nothing/here"}, 1, {"/Windows/system.dat"}},
      // Keeping only /keep leaves everything else out.
      {{"/keep"},
       0,
       {"/big.bin", "/Windows/Temp/a.tmp", "/Windows/Temp/deep/b.tmp", "/Windows/system.dat"}},
      {{}, 1, {}},
  };
  for (const auto& c : cases) {
    FileBlock block(image, 0, 0, 512, true);
    const std::u16string list = vxtest::MaskList(c.masks);
    uint64_t size = 1;
    ASSERT_EQ(OMVL::ITE_EstimateExcludes(&block, Mm(), Strings(), Time(), OMVL::STR_TYPE_UTF16,
                                         list.data(), nullptr, c.exclude, nullptr, &size),
              0u);
    const uint64_t gone = ClusterBytesOf(c.gone);
    EXPECT_EQ(size, used - gone) << (c.masks.empty() ? "" : c.masks[0]);
  }
  uint64_t size = 1;
  FileBlock block(image, 0, 0, 512, true);
  EXPECT_EQ(OMVL::ITE_EstimateExcludes(&block, Mm(), Strings(), Time(), OMVL::STR_TYPE_UTF16,
                                       nullptr, nullptr, 1, nullptr, nullptr),
            OMVL::OMVL_E_BAD_PARAMETER);
  TestMessage stop;
  stop.breakAfter = 0;
  EXPECT_EQ(OMVL::ITE_EstimateExcludes(&block, Mm(), Strings(), Time(), OMVL::STR_TYPE_UTF16,
                                       nullptr, nullptr, 1, &stop, &size),
            OMVL::OMVL_E_BROKEN_BY_USER);
}

TEST_F(CoreEstimate, ASplitEstimateMakesANewVolumeTheMovedFilesFitIn) {
  FileBlock block(image, 0, 0, 512, true);
  const std::u16string moving = vxtest::MaskList({"/Windows"}),
                       leftOut = vxtest::MaskList({"/big.bin"});
  uint64_t stays = 0, moves = 0;
  ASSERT_EQ(OMVL::ITE_EstimateSplitSize(&block, Mm(), Strings(), Time(), nullptr, nullptr,
                                        OMVL::STR_TYPE_UTF16, moving.data(), leftOut.data(), &stays,
                                        &moves),
            0u);
  const std::vector<std::string> moved = {"/Windows/Temp/a.tmp", "/Windows/Temp/deep/b.tmp",
                                          "/Windows/system.dat"};
  EXPECT_EQ(stays, used - ClusterBytesOf(moved) - ClusterBytesOf({"/big.bin"}));
  ASSERT_GT(moves, ClusterBytesOf(moved));
  ASSERT_LT(moves, 64ull << 20);

  // A volume of that size takes what moves (mkntfs rounds nothing up:
  // the size is whole sectors).
  const std::string fresh = dir.file("fresh.img");
  ASSERT_TRUE(ntfstest::MakeVolume(fresh, moves, kCluster));
  ntfstest::Mounted m;
  ASSERT_EQ(0u, ntfstest::Mount(fresh, true, &m));
  for (const char* folder : {"/Windows", "/Windows/Temp", "/Windows/Temp/deep"})
    ASSERT_EQ(0u, m.vol->MkDir(folder));
  uint32_t seed = 100;
  for (const std::string& p : moved) {
    size_t bytes = 0;
    for (const File& f : kFiles)
      if (p == f.path) bytes = f.bytes;
    ASSERT_EQ(0u, ntfstest::WriteFile(m.vol.get(), p, Pattern(bytes, seed++))) << p;
  }
  m.reset();
  EXPECT_TRUE(ntfstest::FixClean(fresh));
}

TEST_F(CoreEstimate, AConversionEstimateIsAFatVolumeTheKeptFilesFitIn) {
  if (!HaveTool("fsck.fat") || !HaveTool("mcopy")) VX_MISSING() << "dosfstools or mtools missing";
  FileBlock block(image, 0, 0, 512, true);
  const std::u16string out = vxtest::MaskList({"/big.bin"});
  uint64_t size = 0;
  constexpr uint32_t kFat16 = 0x4, kFatCluster = 2048;
  ASSERT_EQ(OMVL::ITE_EstimateMinSize(&block, Mm(), Strings(), Time(), kFat16, kFatCluster, 0,
                                      OMVL::STR_TYPE_UTF16, out.data(), nullptr, nullptr, &size),
            0u);
  ASSERT_GT(size, 0u);
  // Every kept file, copied with mtools into a FAT16 volume of that size
  // formatted with that cluster; fsck.fat finds it whole.
  const std::string fat = dir.file("fat.img"), host = dir.file("host");
  ASSERT_TRUE(MakeSparseFile(fat, size));
  {
    FileBlock target(fat);
    OMVL::OptFormat options{};
    ASSERT_EQ(OMVL::FormatFs(kFat16, Mm(), Strings(), &target, Time(), nullptr, true, 512,
                             kFatCluster, OMVL::STR_TYPE_8BIT, "KEPT", &options, nullptr),
              0u)
        << size;
  }
  ASSERT_EQ(omvltest::Run("mkdir -p " + Quote(host)), 0);
  for (const char* folder : {"/keep", "/Windows", "/Windows/Temp", "/Windows/Temp/deep"})
    ASSERT_EQ(omvltest::Run("mmd -i " + Quote(fat) + " ::" + folder), 0) << folder;
  uint32_t seed = 200;
  for (const File& f : kFiles) {
    if (std::string(f.path) == "/big.bin") continue;
    const std::string local = host + "/f" + std::to_string(seed);
    ASSERT_TRUE(MakeSparseFile(local, 0));
    ASSERT_TRUE(FillPattern(local, 0, f.bytes, seed++));
    std::string why;
    ASSERT_EQ(omvltest::Run("mcopy -i " + Quote(fat) + " " + Quote(local) + " ::" + f.path, &why),
              0)
        << f.path << ": " << why;
  }
  std::string fsck;
  EXPECT_EQ(omvltest::Run("fsck.fat -n " + Quote(fat), &fsck), 0) << fsck;
  // An unknown target kind is refused.
  EXPECT_EQ(OMVL::ITE_EstimateMinSize(&block, Mm(), Strings(), Time(), 0x1000, 0, 0,
                                      OMVL::STR_TYPE_UTF16, out.data(), nullptr, nullptr, &size),
            OMVL::OMVL_E_NOT_SUPPORTED);
}

}  // namespace

}  // namespace core_estimate_test
