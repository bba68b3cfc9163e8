// SPDX-License-Identifier: GPL-2.0-or-later
// The dedup store updated from a partition's volume and from a disk, as
// the host follows it: the update reports its progress and its texts as
// plain lines, and a stop the user asks for (the break question answered
// yes) ends it with the cancel's code, the volume given back and the store
// whole; a stop in a disk's walk ends the walk, also after another
// partition failed. The store is judged by the outside reader: every
// block the base names reads back with its own CRC-32 and MD5, and all or
// part of the volume's blocks are there, none of any other.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/api/actblocks_dedup.h"
#include "engine/api/progressfunctions.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/operstatistic.h"
#include "engine/base/tests/progress_recorder.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/dedup/dedupserver.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/dedup/dedupstore_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"

namespace dedupupdate_test {
namespace {

using vxscan::ScanTest;
using vxscan::Sh;
namespace pt = progress_testing;

constexpr uint64_t kPartSectors = 32768;
constexpr uint64_t kStarts[] = {2048, 34816, 67584};
constexpr uint32_t kBlockKb = 128;
constexpr const char kLoading[] = "Loading dedup base file";

// The FAT16 volume at `start`, holding 6 MiB of random bytes.
std::string VolumeCommand(const std::string& image, uint64_t start) {
  const std::string fill = "'" + image + ".fill'";
  return " && mkfs.fat -F 16 --offset " + std::to_string(start) + " '" + image +
         "' 16384 2>&1 >/dev/null && head -c 6M /dev/urandom > " + fill +
         " && MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "@@" + std::to_string(start * 512) + "' " +
         fill + " ::FILL.BIN";
}

// Three FAT16 volumes of 16 MiB, each holding random bytes of its own:
// blocks no other volume has.
std::string MakeThreeVolumes(const std::string& image) {
  std::string script = "truncate -s 52M '" + image + "' && printf '";
  for (uint64_t start : kStarts)
    script +=
        "start=" + std::to_string(start) + ",size=" + std::to_string(kPartSectors) + ",type=6\\n";
  script += "' | sfdisk -q --no-reread --no-tell-kernel '" + image + "'";
  for (uint64_t start : kStarts) script += VolumeCommand(image, start);
  int st = 0;
  const std::string out = Sh(script + " && rm -f '" + image + ".fill'", &st);
  return st == 0 ? "" : out;
}

// What the host does while the update runs, besides recording it: asks
// for a stop once the operation passes a percent, or (with an image)
// cuts the image short there instead, so that the volume's reads fail,
// and asks for the stop when the next partition loads the base, after
// giving the image its length back.
struct HostScript {
  int stopAbove = -1;  // -1: never
  std::string cutImage;
  bool acted = false;
  bool restored = false;
  int loads = 0;
};
HostScript g_script;

uint32_t ScriptedPercent(void* host, uint32_t kind, uint32_t percent) {
  pt::SetPercent(host, kind, percent);
  if (kind != PROGRESS_KIND_OPERATION || g_script.acted || g_script.stopAbove < 0 ||
      percent <= static_cast<uint32_t>(g_script.stopAbove))
    return 0;
  g_script.acted = true;
  if (g_script.cutImage.empty())
    SetBreak();
  else
    EXPECT_EQ(::truncate(g_script.cutImage.c_str(), 1 << 20), 0);
  return 0;
}

uint32_t ScriptedTeletype(void* host, uint32_t a, uint32_t b, const char* text, int32_t kind) {
  pt::Teletype(host, a, b, text, kind);
  if (!text || std::strncmp(text, kLoading, sizeof kLoading - 1) != 0) return 0;
  ++g_script.loads;
  if (!g_script.cutImage.empty() && g_script.acted && !g_script.restored) {
    g_script.restored = true;
    EXPECT_EQ(::truncate(g_script.cutImage.c_str(), 52 << 20), 0);
    SetBreak();
  }
  return 0;
}

// The user, asked whether to stop, says yes.
int32_t AnswerStop(uint32_t code, void*) { return code == CRITANS_BREAK ? 1 : 0; }

class DedupUpdateRun : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "mcopy", "python3");
    if (IsSkipped()) return;
    image_ = MadeDiskCopy(&MakeThreeVolumes);
    EngineSettings::m_Layout.dedupBlockSize = kBlockKb;
    g_script = HostScript{};
    table_ = pt::g_table;
    table_.SetPercent = &ScriptedPercent;
    table_.Teletype = &ScriptedTeletype;
    stat_ = std::make_unique<COperStatistic>();
    stat_->Create(&table_);
    auto list = pt::MakeList({1});
    ASSERT_EQ(stat_->SetOperations(pt::AsList(list)), 0u);
    stat_->Open();
    pt::g_calls.clear();
    savedQuestion_ = CritAns;
    CritAns = &AnswerStop;
    BrkClear();
    request_ = std::make_unique<_DEDUP_BASE_INFO>();
    base_ = vxdedup::HostFile(image_ + ".base");
    repo_ = vxdedup::HostFile(image_ + ".data");
    request_->firstFile = base_;
    request_->secondFile = repo_;
    Scan({image_});
    CBaseObj::m_writeEnable = 1;
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    CritAns = savedQuestion_;
    BrkClear();
    stat_.reset();
    g_script = HostScript{};
    ScanTest::TearDown();
  }
  CPartition* Part(size_t index) { return Disk(0)->GetPartByStart(kStarts[index]); }

  // The outside reader's word on the store over the volumes of the
  // partitions given; every block it names must read back.
  std::string ReadStore(std::initializer_list<size_t> parts) {
    DEDUP::OMVLFileBlockDedupServer store(DEDUP::DedupMode::update, &base_, &repo_, nullptr);
    EXPECT_EQ(store.OpenBaseFile(), JRV_OK);
    std::string volumes = "--block " + std::to_string(kBlockKb * 1024);
    for (size_t p : parts)
      volumes += " --volume '" + image_ + "' " + std::to_string(kStarts[p] * 512) + " " +
                 std::to_string(kPartSectors * 512);
    int rc = 0;
    std::string out =
        vxdedup::ReadBaseOutside(base_.path, &store, image_ + ".blocks", &rc, volumes);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
  // The texts the host got.
  static std::vector<pt::Call> Lines() { return pt::Of(pt::kTeletype); }

  std::string image_;
  PROGRESS_FUNCTIONS table_{};
  std::unique_ptr<COperStatistic> stat_;
  CRITANS_PROC savedQuestion_ = nullptr;
  std::unique_ptr<_DEDUP_BASE_INFO> request_;
  _STUB_FILE_INFO base_{}, repo_{};
};

TEST_F(DedupUpdateRun, TheUpdateIsFollowedToItsEndAndItsTextsArePlainLines) {
  ASSERT_EQ(Part(0)->DedupBaseUpdate(request_.get()), JRV_OK);
  const std::vector<uint32_t> percents = pt::Percents(PROGRESS_KIND_OPERATION);
  const std::set<uint32_t> seen(percents.begin(), percents.end());
  EXPECT_GE(seen.size(), 5u);
  EXPECT_EQ(*seen.rbegin(), 100u);
  const std::string added = "    Total deduplication blocks added     = " +
                            std::to_string(uint64_t{request_->stat.blocksAdded});
  bool sawAdded = false;
  for (const pt::Call& line : Lines()) {
    EXPECT_EQ(line.kind, 0) << line.text;
    sawAdded = sawAdded || line.text == added;
  }
  EXPECT_TRUE(sawAdded);
  EXPECT_GT(uint64_t{request_->stat.blocksAdded}, 48u);
  EXPECT_NE(ReadStore({0}).find("volume all"), std::string::npos);
}

// A stop asked a third of the way: the update ends with the cancel's
// code, its volume given back; the base names the blocks stored before
// the stop, each readable. Started again, the update completes it.
TEST_F(DedupUpdateRun, AStopEndsTheUpdateAndLeavesTheStoreWhole) {
  g_script.stopAbove = 30;
  EXPECT_EQ(Part(0)->DedupBaseUpdate(request_.get()), JRV_E_BROKEN_BY_USER);
  EXPECT_TRUE(g_script.acted);
  EXPECT_EQ(Part(0)->GetVolumeRWBlockRefsNumber(), 0u);
  EXPECT_FALSE(Part(0)->IsLocked());
  EXPECT_NE(ReadStore({0}).find("volume part"), std::string::npos);
  g_script = HostScript{};
  BrkClear();
  EXPECT_EQ(Part(0)->DedupBaseUpdate(request_.get()), JRV_OK);
  EXPECT_NE(ReadStore({0}).find("volume all"), std::string::npos);
}

// The disk's walk: the first partition's reads fail part way (the image
// cut short), the second is stopped as it begins. The stop is the answer,
// and the third partition is never read: its base is not even loaded.
TEST_F(DedupUpdateRun, AStopEndsTheDisksWalkAlsoAfterAFailure) {
  g_script.stopAbove = 30;
  g_script.cutImage = image_;
  EXPECT_EQ(Disk(0)->DedupBaseUpdate(request_.get()), JRV_E_BROKEN_BY_USER);
  EXPECT_TRUE(g_script.restored);
  EXPECT_EQ(g_script.loads, 1);
  for (size_t p = 0; p < std::size(kStarts); ++p)
    EXPECT_EQ(Part(p)->GetVolumeRWBlockRefsNumber(), 0u);
}

}  // namespace
}  // namespace dedupupdate_test
