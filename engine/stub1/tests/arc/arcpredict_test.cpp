// SPDX-License-Identifier: GPL-2.0-or-later
// The archive's side of a size prediction: how a trial backup spreads its
// sampled runs over a volume, and the ratio a container reached, judged by
// the size the host gives the written file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/progressrwstat.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "polder/tests/archive_support.h"
#include "testsupport/tempdir.h"

namespace {

TEST(PredictSampling, TheRunsSpreadOverTheVolumeAndAnUnlimitedTrialTakesThemAll) {
  struct Case {
    uint32_t runs;
    uint64_t totalBytes;
    uint64_t step;
  };
  constexpr uint64_t kGiB = 1ull << 30;
  const Case cases[] = {
      {10, 0, 1},
      {10, 20'971'520, 1},  // ten runs cover it exactly
      {10, 20'971'521, 1},
      {10, 41'943'040, 2},
      {10, 8 * kGiB, 409},
      // No limit: 0xFFFFFFFF runs cover any volume. Counted in 32 bits the
      // cover would be 4,292,870,144 bytes, and these would skip runs.
      {0xFFFFFFFFu, 4'292'870'145, 1},
      {0xFFFFFFFFu, 8 * kGiB, 1},
      {0xFFFFFFFFu, 1024 * kGiB, 1},
      {0xFFFFFFFFu, 1ull << 63, 1024},
      {0, 10ull << 20, 5},  // no count covers less than one run
  };
  for (const Case& c : cases) {
    CNewArchive arc;
    arc.SetPredictBlocksCount(c.runs);
    EXPECT_EQ(arc.GetPredictSamplingStep(c.totalBytes), c.step)
        << c.runs << " runs over " << c.totalBytes << " bytes";
  }
}

TEST(PredictLevel, TheRatioIsTheWrittenFileOverTheBytesRead) {
  vxtest::TempDir dir;
  const std::string path = dir.file("trial.qbf");
  auto arc = vxarc::NewArchiveAt(path);
  EXPECT_EQ(arc->GetPredictLevel(), 1.0);  // no container yet

  polder::archprms_ p{};
  arc->FillContainerParams(&p);
  p.PartSectors = 0xFFFFFFFFu;
  p.Method = 5;
  const archtest::Bytes header = archtest::MakeHeader({});
  ASSERT_EQ(arc->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()), nullptr,
                               nullptr, nullptr),
            JRV_OK);
  std::vector<archtest::SourceBlock> blocks = archtest::SourceBlocks(6);
  for (archtest::SourceBlock& b : blocks) {
    _PROGRESS_RW_STATISTIC stat{};
    ASSERT_EQ(arc->SequenceWriteBlock(&b.h, b.bitmap.empty() ? nullptr : b.bitmap.data(),
                                      b.data.data(), &stat, nullptr),
              JRV_OK);
    arc->IncrementPredictSize(b.data.size());
  }
  const double level = arc->GetPredictLevel();
  const uint64_t read = arc->GetPredictSize();
  EXPECT_EQ(read, 2097152u + 6 * 8 * 512);
  // The host's own count of the file as the trial leaves it.
  const auto written = static_cast<double>(std::filesystem::file_size(path));
  EXPECT_GT(written, 0.0);
  EXPECT_NEAR(level, written / static_cast<double>(read), 1e-12);
  ASSERT_EQ(arc->Close(1), 0u);
  EXPECT_EQ(arc->GetPredictLevel(), 1.0);  // closed: no current file
}

}  // namespace
