// SPDX-License-Identifier: GPL-2.0-or-later
// Crash tests of the partition-table actions: the handler runs on the real
// disks with nothing reaching the disk from the k-th write on (as when the
// process is killed there), and the program starts again as a user would,
// finishing what a restart record says was interrupted. The disk is then
// judged by the outside tools only: sfdisk (and sgdisk for a GPT) find a sound table, and the data
// partitions are those of before or those of after, never a mix. CI takes
// a sample of the points; the exhaustive variant takes every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_table.h"
#include "engine/api/diskinfo.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filerange.h"

namespace tablecrash_test {

namespace {

using blockfield::Put;
using vxscan::Sh;

struct Scenario {
  const char* name;
  uint32_t code;
  bool gpt;            // the disk: GPT with two partitions, else MBR with logicals
  uint64_t partStart;  // the partition (or free block) named; 0: the disk
  uint32_t length, handleAt;
  std::vector<uint64_t> after;  // the data partitions' starts afterwards
  // Cut points the sample takes beside the first and the middle one: where
  // a wrong order of writes once showed.
  std::vector<int64_t> cuts = {};
};

// The file the moved FAT volume holds, found again after every cut.
constexpr const char* kKept = "kept across the cut";

const std::vector<uint64_t> kMbrStarts = {2048, 24576, 57344};
const std::vector<uint64_t> kGptStarts = {2048, 18432};

// The starts of the data partitions sfdisk lists (extended containers
// left out), sorted; empty with *sound false when the table is not sound.
std::vector<uint64_t> DataStarts(const std::string& image, bool* sound) {
  int st = 0;
  Sh("sfdisk -V '" + image + "'", &st);
  *sound = st == 0;
  const std::string dump = Sh("sfdisk -d '" + image + "'");
  if (dump.find("label: gpt") != std::string::npos)
    *sound = *sound &&
             Sh("sgdisk -v '" + image + "' 2>&1").find("No problems found") != std::string::npos;
  std::vector<uint64_t> out;
  for (const auto& p : vxscan::SfdiskDump(image))
    if (p.type != "5" && p.type != "f" && p.type != "85") out.push_back(p.start);
  std::sort(out.begin(), out.end());
  return out;
}

// The scenarios whose last partition holds a FAT volume with a file,
// judged after every cut: a move of that partition, and a conversion that
// must leave its contents where its entry says they are.
bool HoldsVolume(const Scenario& s) { return s.code == 176 || s.code == 332; }

class TableCrash : public vxcommit::CommitTest {
 protected:
  void TearDown() override {
    ExternCritAns = nullptr;
    CommitTest::TearDown();
  }

  // Every run starts from zeros: a cut run leaves its restart record in
  // the gap in front of the first partition, which a disk grown over the
  // old file would still hold (and the next run would find no room).
  std::string Fresh(const Scenario& s) {
    Image("crash.img", 0);
    std::string image = Image("crash.img", s.gpt ? 32ull << 20 : 64ull << 20);
    int st = 0;
    if (s.gpt) {
      Sh("sgdisk -Z '" + image +
             "' >/dev/null 2>&1; sgdisk -n 1:2048:+8M -t 1:EF00 -n 2:0:+8M -t 2:0700 '" + image +
             "'",
         &st);
    } else if (s.code == 176) {
      // A primary directly behind the extended partition.
      Sh("printf 'label: dos\\nstart=2048, size=20480, type=83\\nstart=22528, size=34816, type=5\\n"
         "start=57344, size=40960, type=83\\nstart=24576, size=30720, type=7\\n' | sfdisk -q '" +
             image + "'",
         &st);
    } else {
      Sh("printf 'label: dos\\nstart=2048, size=20480, type=83\\nstart=22528, size=100352, "
         "type=5\\n"
         "start=24576, size=30720, type=7\\nstart=57344, size=40960, type=83\\n' | sfdisk -q '" +
             image + "'",
         &st);
    }
    if (st == 0 && HoldsVolume(s)) PutVolume(image, &st);
    EXPECT_EQ(st, 0);
    return image;
  }

  // The FAT volume of the partition at 57344 (20 MiB), with its file.
  void PutVolume(const std::string& image, int* st) {
    Sh("mkfs.fat -F 16 --offset 57344 '" + image + "' 20480 >/dev/null 2>&1 && printf '%s' '" +
           kKept + "' > '" + image + ".kept' && mcopy -i '" + image + "@@" +
           std::to_string(57344ull * 512) + "' '" + image + ".kept' ::KEPT.TXT",
       st);
  }

  // Runs the handler with writes cut after the first `left` of them (-1:
  // none cut); the writes it made.
  uint32_t Run(const std::string& image, const Scenario& s, int64_t left) {
    Scan({image}, false);
    for (auto* g : guards_) g->writesLeft = left;
    CDisk* disk = Disk(0);
    EXPECT_NE(disk, nullptr);
    if (!disk) return 0;
    CBaseObj* object = disk;
    if (s.partStart)
      object =
          s.code == 515 ? disk->GetPartByAddress(s.partStart) : disk->GetPartByStart(s.partStart);
    EXPECT_NE(object, nullptr);
    if (!object) return 0;
    std::vector<uint8_t> block(s.length, 0);
    Put<uint64_t>(block.data(), s.handleAt, HandleOf(object));
    if (s.code == 515) {
      Put<uint64_t>(block.data(), offsetof(_CREATE_PARTITION_INFO, size), 8192);
      block[offsetof(_CREATE_PARTITION_INFO, flags)] = CREATE_PRIMARY;
    }
    if (s.code == 341) block[164] = 4;
    actdispatch::ActHandler handler = actdispatch::FindHandler(static_cast<int32_t>(s.code));
    EXPECT_NE(handler, nullptr);
    if (!handler) return 0;
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = handler(man_, block.data(), s.length, nullptr);
    CBaseObj::m_writeEnable = 0;
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
    }
    const uint32_t writes = Writes();
    Close();
    return writes;
  }

  void Judge(const std::string& image, const Scenario& s, const std::vector<uint64_t>& after,
             int64_t left) {
    SCOPED_TRACE(testing::Message() << "writes cut after " << left);
    bool sound = false;
    const std::vector<uint64_t> now = DataStarts(image, &sound);
    EXPECT_TRUE(sound) << Sh("sfdisk -d '" + image + "'") << Sh("sgdisk -v '" + image + "' 2>&1");
    const std::vector<uint64_t>& before = s.gpt ? kGptStarts : kMbrStarts;
    EXPECT_TRUE(now == before || now == after) << Sh("sfdisk -d '" + image + "'");
    if (HoldsVolume(s) && !now.empty()) JudgeVolume(image, now.back());
  }

  // The moved FAT volume, wherever its entry now says it lies, is sound
  // to fsck.fat and still holds its file.
  void JudgeVolume(const std::string& image, uint64_t start) {
    const std::string part = image + ".part";
    ASSERT_TRUE(vxtest::ExtractRange(image, start * 512, 40960 * 512, part));
    int st = 0;
    const std::string report = Sh("fsck.fat -n '" + part + "' 2>&1", &st);
    EXPECT_EQ(st, 0) << report;
    EXPECT_EQ(Sh("mtype -i '" + part + "' ::KEPT.TXT"), kKept);
    Sh("rm -f '" + part + "'");
  }

  void Points(const Scenario& s, bool every) {
    if (HoldsVolume(s)) {
      VX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mtype", "dd");
    }
    const std::string first = Fresh(s);
    const uint32_t total = Run(first, s, -1);
    ASSERT_GT(total, 0u);
    RecordProperty("writes", static_cast<int>(total));
    bool sound = false;
    const std::vector<uint64_t> after = DataStarts(first, &sound);
    ASSERT_TRUE(sound);
    if (!s.after.empty() || s.code == 340) {
      ASSERT_EQ(after, s.after);
    }
    std::vector<int64_t> points;
    if (every) {
      for (uint32_t k = 0; k < total; ++k) points.push_back(k);
    } else {
      points = {0, total / 2};
      for (int64_t k : s.cuts)
        if (k < static_cast<int64_t>(total)) points.push_back(k);
    }
    for (int64_t k : points) {
      const std::string image = Fresh(s);
      Run(image, s, k);
      StartAgain(image);
      Judge(image, s, after, k);
    }
  }
};

const Scenario kScenarios[] = {
    {"DeleteAll", 340, false, 0, 3110, 4, {}},
    {"GptToMbr", 341, true, 0, 165, 0, kGptStarts},
    {"GptToHybrid", 342, true, 0, 3110, 4, kGptStarts},
    {"Create", 515, false, 122880, 6455, 0, {2048, 24576, 57344, 122880}},
    {"MakePrimary", 175, false, 57344, 2589, 4, kMbrStarts, {1, 3}},
    // The primary moves 2048 sectors right to make room for the boot
    // record a logical needs: writes 13 to 24 fall inside that move.
    {"MakeLogical", 176, false, 57344, 2589, 4, {}, {3, 13, 24}},
    // The library's first GPT holds the partitions, both copies before
    // sector 0; the commit after it writes them again.
    {"MbrToGpt", 332, false, 0, 3110, 4, kMbrStarts, {1, 3, 4}},
};

class TableCrashSample : public TableCrash, public ::testing::WithParamInterface<Scenario> {};
class TableCrashAll : public TableCrash, public ::testing::WithParamInterface<Scenario> {};

TEST_P(TableCrashSample, TheTableIsSoundAndOldOrNew) { Points(GetParam(), false); }
TEST_P(TableCrashAll, TheTableIsSoundAndOldOrNew) { Points(GetParam(), true); }

std::string Name(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Table, TableCrashSample, ::testing::ValuesIn(kScenarios), Name);
INSTANTIATE_TEST_SUITE_P(Table, TableCrashAll, ::testing::ValuesIn(kScenarios), Name);

}  // namespace

}  // namespace tablecrash_test
