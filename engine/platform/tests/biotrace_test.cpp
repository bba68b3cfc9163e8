// SPDX-License-Identifier: GPL-2.0-or-later
// The platform trace in "bioosx.txt": indentation, the frozen system
// volume, and the "NOTIMPL" lines of the entry points that have nothing
// to do here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/base/logsettings.h"
#include "engine/base/tests/engine_answers.h"
#include "engine/platform/bios/bioheritage.h"
#include "engine/platform/bios/blkpglist.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/volumes/sysvol.h"
#include "testsupport/tempdir.h"

namespace {

// Sends trace calls into a real log file in a temporary directory and compares the lines that
// arrive. The fixture sets the log directory and write mode before it opens the logs; Lines() then
// closes them, reads what is new and opens them again. Indentation level, frozen flag and start
// parameters are globals shared by all the tests, so they are put back at both ends of each one.
// The later tests check fixed answers, the drive-letter table and the saved partition list, partly
// through the same trace.
class BioTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    answers_ = std::make_unique<enginetest::EngineAnswers>();
    savedParams_ = gs_pStubInitParams;
    t_Layout* settings = enginetest::EngineAnswers::Settings();
    settings->logsWriteMode = LOGS_WRITE_ALWAYS;
    std::strncpy(settings->logsDirectory, dir_.c_str(), LAYOUT_TEXT_SIZE - 1);
    gs_pStubInitParams = nullptr;
    bIsSystemFreezed = 0;
    g_traceScope = 0;
    // The settings above must be in place by now, since the logs are opened from them.
    OpenGlobalLogs();
    ASSERT_NE(g_bioLog, nullptr);
  }
  void TearDown() override {
    CloseGlobalLogs();
    destroy_blkpg_old_list();
    answers_.reset();
    gs_pStubInitParams = savedParams_;
    bIsSystemFreezed = 0;
    g_traceScope = 0;
  }
  // The lines written since the last call.
  std::vector<std::string> Lines() {
    // Closing first puts every line written so far into the file. The file is read from its start
    // each time, so reopening has to append for the count in seen_ to hold.
    CloseGlobalLogs();
    std::ifstream in(dir_ + "/bioosx.txt");
    std::vector<std::string> lines;
    size_t n = 0;
    for (std::string l; std::getline(in, l); ++n)
      if (n >= seen_) lines.push_back(l);
    seen_ = n;
    OpenGlobalLogs();
    return lines;
  }

  vxtest::TempDir tmp_;
  // Refers into tmp_, so it has to be declared after it.
  const std::string& dir_ = tmp_.path();
  size_t seen_ = 0;
  std::unique_ptr<enginetest::EngineAnswers> answers_;
  STUB_INIT_PARAMS* savedParams_ = nullptr;
};

// Gives a pointer the form the trace writes. It suits non-null pointers only: for null the trace
// has "(nil)", which a stream does not print.
std::string Hex(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

}  // namespace

TEST_F(BioTraceTest, IndentsTwoBlanksPerLevelAndResetsAStrayLevel) {
  _BIOTrace("top %d\n", 1);
  g_traceScope = 2;
  _BIOTrace("nested %s\n", "x");
  // A level out of range is set to 0 and the line is written without indentation. 510, used
  // further down, is still accepted.
  g_traceScope = 512;
  _BIOTrace("after 512\n");
  EXPECT_EQ(g_traceScope, 0);
  g_traceScope = -1;
  _BIOTrace("after -1\n");
  EXPECT_EQ(g_traceScope, 0);
  {
    // Raises the level until the end of the block, which is why "back" has no blanks again.
    BioTraceLevel level;
    _BIOTrace("scoped\n");
  }
  _BIOTrace("back\n");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"top 1", "    nested x", "after 512", "after -1",
                                               "  scoped", "back"}));
}

TEST_F(BioTraceTest, NothingWhileTheSystemVolumeIsFrozen) {
  bIsSystemFreezed = 1;
  _BIOTrace("hidden\n");
  // A line traced while frozen is dropped, not kept for later.
  bIsSystemFreezed = 0;
  _BIOTrace("shown\n");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"shown"}));
}

TEST_F(BioTraceTest, LongLineIsCutBeforeAnUnfinishedConversion) {
  // 1,020 blanks of indentation leave room for "ab%l" only: the cut must
  // not hand the formatter half a conversion.
  g_traceScope = 510;
  // 1,020 blanks and the four characters "ab%l" make 1,024. The rest of the conversion and the
  // newline fall beyond the cut, and the "%l" left over is dropped too.
  _BIOTrace("ab%llX\n", 0x1234ull);
  g_traceScope = 0;
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(1020, ' ') + "ab");
}

TEST_F(BioTraceTest, HeritageEntryPointsTraceAndAnswerFixedValues) {
  EXPECT_EQ(GetCMOS(0x10), 0);
  SetCMOS(0x11, 0x22);
  EXPECT_NE(DosReboot(), 0);  // never restarts the machine
  EXPECT_EQ(TstPerf(nullptr, 3), 0);
  EXPECT_EQ(GetDTCnct(), 0);
  EXPECT_EQ(RepartHD(0x81), 0);
  // The answer is (2 + 1) * 0x100; the second argument appears in the trace but not in the result.
  EXPECT_EQ(LGetSysD(2, 0x3F), 0x300);
  // A null directory is traced as "---".
  EXPECT_EQ(NewMountScan(nullptr, nullptr, 5), 0);
  EXPECT_EQ(NewMountScan("/mnt", nullptr, 1), 0);
  EXPECT_EQ(MountScan(0x80), 0);
  EXPECT_EQ(IsLinuxPartitionMounted(0x101), 0);
  EXPECT_EQ(MakeLinuxRaid(), 0);
  EXPECT_EQ(RemoveLinuxRaid(), 0);
  EXPECT_EQ(StartHotplug(), 0);
  EXPECT_EQ(StopHotplug(), 0);
  EXPECT_EQ(GetMediaTypeByPath(), 0);
  EXPECT_EQ(GetMountPath(), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "NOTIMPL GetCMOS Adr: 0x10",
                         "NOTIMPL SetCMOS Adr: 0x11, Val: 0x22",
                         "NOTIMPL DosReboot",
                         "NOTIMPL TstPerf  DPr: (nil), Flgs: 0x3",
                         "NOTIMPL GetDTCnct(2730)",
                         "NOTIMPL RepartHD DriveN: 0x81",
                         "LGetSysD\tCurDrv: 0x2\tBootAbsS: 0x3F\tSysDrv:0x300",
                         "NOTIMPL NewMountScan mountdir: \"---\", flags: 0x5",
                         "NOTIMPL NewMountScan mountdir: \"/mnt\", flags: 0x1",
                         "NOTIMPL MountScan DevName:0x80",
                         "NOTIMPL IsLinuxPartitionMounted SysDrv:0x101",
                         "NOTIMPL MakeLinuxRaid",
                         "NOTIMPL RemoveLinuxRaid",
                         "NOTIMPL StartHotplug",
                         "NOTIMPL StopHotplug",
                         "NOTIMPL GetMediaTypeByPath(3477)",
                         "NOTIMPL GetMountPath(3484)",
                     }));
}

TEST_F(BioTraceTest, NoDriveLettersOnThisPlatform) {
  // 256 is the answer for no letter. PartLetter(0) gets it too: an empty entry ends the scan and
  // does not count as a match for 0.
  EXPECT_EQ(GetOSDrv(), 256);
  EXPECT_EQ(PartLetter(0x100), 256);
  EXPECT_EQ(PartLetter(0), 256);
  // The scan stops at the first empty letter.
  _PartLetters[0] = 0x101;
  // Letters are numbered from 1, so 0x101 in entry 0 answers 1. Entry 2 stays empty, so 0x102 in
  // entry 3 is never reached.
  _PartLetters[1] = 0x100;
  _PartLetters[3] = 0x102;
  EXPECT_EQ(GetOSDrv(), 2);
  EXPECT_EQ(PartLetter(0x101), 1);
  EXPECT_EQ(PartLetter(0x102), 256);
  // The table is global and TearDown does not clear it, so later tests would see these entries.
  std::memset(_PartLetters, 0, sizeof _PartLetters);
}

TEST_F(BioTraceTest, SavedPartitionListAndItsWalk) {
  // Built from the tail up; the chain runs e2, e1, e1b, other, e3. The fields are disk, start,
  // length, partition number and next.
  _blkpg_list e3{0, 3000, 300, 3, nullptr};
  _blkpg_list other{1, 9000, 900, 1, &e3};
  _blkpg_list e1b{0, 1111, 111, 1, &other};
  _blkpg_list e1{0, 1000, 100, 1, &e1b};
  _blkpg_list e2{0, 2000, 200, 2, &e1};
  // The elements live on this test's stack, so the saved list must consist of its own copies.
  rewrite_blkpg_list(&e2);
  // A copy, in reverse order.
  std::vector<uint64_t> starts;
  for (_blkpg_list* p = pOldList; p; p = p->next) {
    EXPECT_NE(p, &e1);
    starts.push_back(p->start);
  }
  EXPECT_EQ(starts, (std::vector<uint64_t>{3000, 9000, 1111, 1000, 2000}));
  // Finds, on the given disk, the smallest partition number above the one passed. Passing back the
  // number just found walks a disk in order: 0 gives e1, 1 gives e2, 3 gives null. The walk goes
  // by number, so it never returns e1b, which shares number 1 with e1.
  EXPECT_EQ(get_next_blkpg_element(&e2, 0, 0), &e1);  // smallest number, first of equals
  EXPECT_EQ(get_next_blkpg_element(&e2, 0, 1), &e2);
  EXPECT_EQ(get_next_blkpg_element(&e2, 0, 3), nullptr);
  EXPECT_EQ(get_next_blkpg_element(&e2, 1, 0), &other);
  Lines();  // drop what came so far
  // Drive 0x81 is disk 1. The old list is null and ends its walk at once. The new one yields
  // "other", start 9000 (0x2328) and length 900 (0x384), and a further step from number 1 finds
  // nothing.
  EXPECT_EQ(BlkPGRepartHD(0x81, nullptr, &e2), 0);
  const auto lines = Lines();
  // The old list has nothing; the new one has one partition of disk 1.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "NOTIMPL BlkPGRepartHD DriveN: 0x81, old_list: (nil), new_list: " + Hex(&e2));
  EXPECT_EQ(lines[1], "get_next_blkpg_element head:(nil)\tdisk: 0x1 part_number: 0x0");
  EXPECT_EQ(lines[2], "get_next_blkpg_element head:" + Hex(&e2) + "\tdisk: 0x1 part_number: 0x0");
  EXPECT_EQ(lines[3], "NOTIMPL RepartHD SysDrv: 0x1");
  EXPECT_EQ(lines[4], "NOTIMPL RepartHD start_bytes: 0x2328");
  EXPECT_EQ(lines[5], "NOTIMPL RepartHD length_bytes: 0x384");
  EXPECT_EQ(lines[6], "get_next_blkpg_element head:" + Hex(&e2) + "\tdisk: 0x1 part_number: 0x1");
  // TearDown calls this again, so it has to cope with an empty list.
  destroy_blkpg_old_list();
  EXPECT_EQ(pOldList, nullptr);
}
