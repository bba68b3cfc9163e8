// SPDX-License-Identifier: GPL-2.0-or-later
// The boundary between the Mac (HFS+) and the Windows (NTFS) partition of
// the demo disk moved on the real image, and the Windows partition moved
// along the disk, each step judged by the outside readers only: the table
// sgdisk prints, sgdisk -v, the hybrid MBR against the GPT (fdisk -t dos
// -l), every manifest file read back by sleuthkit and ntfscat, ntfsfix -n,
// ntfsresize's check and the HFS+ checker (the fixture's verifier). The
// Apple Boot partition of the second disk is compared byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/api/actblocks_copy.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/operstatistic.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/move/partitionmove.h"
#include "engine/stub1/move/partitionresize.h"
#include "engine/stub1/redistribute/corestoragestack.h"
#include "engine/stub1/redistribute/redistributionlimits.h"
#include "engine/stub1/redistribute/redistributionwalk.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/demo_fixture.h"
#include "mirel/mirel.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/fixturedisk.h"
#include "testsupport/treepaths.h"

namespace redistribute_demo_test {

namespace {

using vxdemo::Extent;

using vxscan::Sh;

constexpr uint64_t kMiB = 2048;  // sectors
constexpr int kMacNumber = 2, kWinNumber = 3, kBootNumber = 4;

// The host confirms every break while it lives; the break state is
// cleared at its end.
struct ConfirmBreaks {
  CRITANS_PROC saved = CritAns;
  ConfirmBreaks() {
    CritAns = [](uint32_t code, void*) -> int32_t { return code == 3 ? 1 : 0; };
  }
  ~ConfirmBreaks() {
    CritAns = saved;
    BrkClear();
    BrkClear();
  }
};

using Made = vxtest::FixtureDisk;

// The demo disk of that size (with an Apple Boot partition of bootMiB
// between the Mac and the Windows partitions), made once for the suite
// per size; each test works on a copy.
const Made& MadeDisk(const std::string& size, int bootMiB) {
  return vxtest::MadeFixtureDisk("--apple-boot " + std::to_string(bootMiB), size);
}

class DemoDisk : public vxcommit::CommitTest {
 protected:
  void Prepare(const std::string& size, int bootMiB) {
    VX_NEED_TOOLS(VX_DEMO_TOOLS);
    const Made& m = MadeDisk(size, bootMiB);
    ASSERT_EQ(m.error, "");
    manifest_ = m.manifest;
    image_ = dir_ / "disk.img";
    Sh("cp --sparse=always '" + m.image + "' '" + image_ + "'");
  }

  Extent Entry(int number) { return vxdemo::EntryExtent(image_, number); }

  // The tables and the named volumes with every file of theirs.
  std::string Verify(const std::string& volumes = "mac,windows") {
    return vxdemo::VerifyResized(image_, volumes, manifest_);
  }

  std::string SgdiskV() {
    std::string text;
    return vxcommit::SgdiskClean(image_, &text) ? std::string() : text;
  }

  // The Apple Boot volume at the extent, judged by our HFS+ checker and
  // sleuthkit (its one file read back); "" when sound. (Only its used
  // blocks move: its free blocks may hold anything afterwards.)
  std::string AppleBootProblems(const Extent& e) {
    const std::string part = image_ + ".boot";
    int st = 0;
    if (!vxtest::ExtractRange(image_, e.first * 512, (e.last - e.first + 1) * 512, part))
      return "Apple Boot volume could not be read";
    const std::string out =
        Sh("'" + vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs' -fn '" + part +
               "' >/dev/null && inode=$(fls -f hfs -p '" + part +
               "' | sed -n 's/^r\\/r \\([0-9]*\\):\\tSystemVersion.plist$/\\1/p') && "
               "[ -n \"$inode\" ] && [ \"$(icat -f hfs '" +
               part + "' $inode)\" = 'recovery system' ]",
           &st);
    Sh("rm -f '" + part + "'");
    return st == 0 ? std::string() : "Apple Boot volume unsound: " + out;
  }

  // The partition at start resized offline to size sectors, in a model
  // read for it and ended again.
  JRV_STATUS ResizeAt(uint64_t start, uint64_t size) {
    ScanForWriting({image_});
    CPartition* p = PartAt(start);
    EXPECT_NE(p, nullptr);
    const JRV_STATUS rc =
        p ? CPartitionResize(*p).Run(size, nullptr, ResizeOptionTestSurface::No,
                                     ResizeOptionChangeRegistry::Yes, ResizeOptionOpenProgress::No,
                                     ResizeOptionHotResize::OfflineOnly)
          : JRV_E_INTERNAL;
    Finish();
    return rc;
  }

  // The partition moved to start with the arguments of the move action's
  // handler, in the model the caller scanned for writing.
  JRV_STATUS MoveTo(CPartition* p, uint64_t start) {
    _MOVE_PARTITION_INFO move{};
    move.newStart = start;
    move.newSize = p->GetSize();
    move.handle = HandleOf(p);
    return CPartitionMove(*Disk(0)).Run(
        &move, MoveOptions{.dropSmallShift = true, .correctRegistry = true});
  }

  // The first sector of the restart data that a move's progress goes to
  // after each chunk, as the saver chooses it on this disk (on a GPT disk,
  // in front of its first partition); 0 when it has none.
  uint64_t RestartDataSector() {
    CJrvRestartSaver saver;
    if (!Disk(0) || saver.Init(Disk(0)) != 0 || saver.Start() != 0) return 0;
    const uint64_t sector = saver.GetCurrentArea()->dataStart;
    return saver.Stop() == 0 ? sector : 0;
  }

  std::string image_, manifest_;
};

// --- Redistribution ------------------------------------------------------

struct Layout {
  Extent mac, boot, win;
};

struct RedistCase {
  const char* name;
  const char* size;
  int bootMiB;
  int64_t shiftMiB;  // negative: the Mac partition shrinks
};

class Redistribute : public DemoDisk, public ::testing::WithParamInterface<RedistCase> {
 protected:
  Layout Now() {
    return {Entry(kMacNumber), GetParam().bootMiB ? Entry(kBootNumber) : Extent{},
            Entry(kWinNumber)};
  }

  // The whole request through the engine on the real image.
  JRV_STATUS RedistributeBy(int64_t sectors) {
    ScanForWriting({image_});
    CPartition* mac = PartAt(Entry(kMacNumber).first);
    EXPECT_NE(mac, nullptr);
    if (!mac) return JRV_E_INTERNAL;
    const JRV_STATUS rc =
        CRedistributionWalk(*Disk(0), mac)
            .Run(static_cast<uint64_t>(static_cast<int64_t>(mac->GetSize()) + sectors));
    Finish();
    return rc;
  }

  // The layout after moving the boundary by s sectors: the Mac partition
  // ends s sectors later, the Apple Boot partition moves by s, the
  // Windows partition starts s sectors later and ends where it ended.
  static Layout Shifted(const Layout& l, int64_t s) {
    Layout w = l;
    w.mac.last += s;
    if (l.boot.last) {
      w.boot.first += s;
      w.boot.last += s;
    }
    w.win.first += s;
    return w;
  }

  void ExpectLayout(const Layout& want) {
    const Layout got = Now();
    EXPECT_EQ(got.mac, want.mac);
    EXPECT_EQ(got.boot, want.boot);
    EXPECT_EQ(got.win, want.win);
  }
};

// Each case moves the boundary and back; after each request the table
// is exactly the expected one and the verifier is satisfied.
TEST_P(Redistribute, MovesTheBoundaryAndBackKeepingEveryFile) {
  const RedistCase& c = GetParam();
  Prepare(c.size, c.bootMiB);
  if (HasFatalFailure()) return;
  const Layout before = Now();
  if (c.bootMiB) {
    ASSERT_EQ(AppleBootProblems(before.boot), "");
  }
  const int64_t s = c.shiftMiB * static_cast<int64_t>(kMiB);
  for (int64_t step : {s, -s}) {
    SCOPED_TRACE(step);
    const Layout want = Shifted(Now(), step);
    ASSERT_EQ(RedistributeBy(step), JRV_OK);
    ExpectLayout(want);
    EXPECT_EQ(SgdiskV(), "");
    EXPECT_EQ(Verify(), "");
    if (c.bootMiB) {
      EXPECT_EQ(AppleBootProblems(Now().boot), "");
    }
  }
  ExpectLayout(before);
}

const RedistCase kRedistCases[] = {
    {"Demo1GShrinkMac256", "1G", 0, -256},
    {"Demo1GGrowMac128", "1G", 0, 128},
    {"AppleBoot2GShrinkMac256", "2G", 20, -256},
    {"AppleBoot2GGrowMac128", "2G", 20, 128},
};
INSTANTIATE_TEST_SUITE_P(Demo, Redistribute, ::testing::ValuesIn(kRedistCases),
                         [](const ::testing::TestParamInfo<RedistCase>& i) {
                           return i.param.name;
                         });

// A request outside the limits changes nothing on the disk; one inside is
// carried out only after the lock tests.
TEST_F(DemoDisk, RequestsOutsideTheLimitsLeaveTheImageUntouched) {
  Prepare("1G", 0);
  if (HasFatalFailure()) return;
  const std::string before = vxtest::FileDigest(image_);
  ScanForWriting({image_});
  CPartition* mac = PartAt(Entry(kMacNumber).first);
  ASSERT_NE(mac, nullptr);
  uint64_t minSize = 0, maxSize = 0;
  ASSERT_EQ(RedistributionLimits(mac, &minSize, &maxSize, nullptr), JRV_OK);
  ASSERT_LT(minSize, mac->GetSize());
  ASSERT_GT(maxSize, mac->GetSize());
  for (uint64_t size : {minSize - 1, maxSize + 1, uint64_t{1}, ~uint64_t{0}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(CRedistributionWalk(*Disk(0), mac).Run(size), JRV_E_OUT_OF_RANGE);
  }
  EXPECT_EQ(CRedistributionWalk(*Disk(0), mac, {.onlyLeft = true}).Run(minSize - 1),
            JRV_E_OUT_OF_RANGE);
  Finish();
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(vxtest::FileDigest(image_), before);
}

// A break confirmed after the Mac partition shrank stops the walk there:
// the freed room stays free space, the rest is untouched and sound.
TEST_F(DemoDisk, ABreakAfterTheFirstStepLeavesASoundDisk) {
  Prepare("1G", 0);
  if (HasFatalFailure()) return;
  const Extent mac = Entry(kMacNumber), win = Entry(kWinNumber);
  ScanForWriting({image_});
  CPartition* left = PartAt(mac.first);
  ASSERT_NE(left, nullptr);
  // The host confirms every break; the break arrives with the first
  // write of the Windows volume's move, i.e. after the Mac shrink.
  ConfirmBreaks answers;
  for (auto* g : guards_)
    g->failWhere = [&](uint64_t sector) {
      if (sector >= mac.first + 100 * kMiB && sector < win.first) SetBreak();
      return false;
    };
  const JRV_STATUS rc =
      CRedistributionWalk(*Disk(0), left).Run(mac.last - mac.first + 1 - 256 * kMiB);
  Finish();
  BrkClear();
  EXPECT_EQ(rc, JRV_E_BROKEN_BY_USER);
  EXPECT_EQ(Entry(kMacNumber).last, mac.last - 256 * kMiB);
  // The Windows partition stands whole, at its old or at its new place.
  const Extent w = Entry(kWinNumber);
  EXPECT_TRUE(w == win || w.first == win.first - 256 * kMiB) << w;
  EXPECT_EQ(SgdiskV(), "");
  EXPECT_EQ(Verify(), "");
}

// --- Moving the Windows partition ----------------------------------------

// The Windows partition, shrunk first to make room behind it, moved
// forwards and backwards by less than its size (the old and the new place
// overlap) and by more.
TEST_F(DemoDisk, MovesTheNtfsPartitionByLessAndMoreThanItsSizeBothWays) {
  Prepare("1G", 0);
  if (HasFatalFailure()) return;
  const Extent win = Entry(kWinNumber);
  const uint64_t size = 96 * kMiB;
  ASSERT_EQ(ResizeAt(win.first, size), JRV_OK);
  ASSERT_EQ(Verify(), "");
  const int64_t moves[] = {40 * int64_t(kMiB), 150 * int64_t(kMiB), -150 * int64_t(kMiB),
                           -40 * int64_t(kMiB)};
  for (int64_t shift : moves) {
    SCOPED_TRACE(shift);
    const Extent from = Entry(kWinNumber);
    ScanForWriting({image_});
    CPartition* p = PartAt(from.first);
    ASSERT_NE(p, nullptr);
    const uint64_t start = static_cast<uint64_t>(static_cast<int64_t>(from.first) + shift);
    EXPECT_EQ(MoveTo(p, start), JRV_OK);
    Finish();
    const Extent to = Entry(kWinNumber);
    EXPECT_EQ(to.first, start);
    EXPECT_EQ(to.last - to.first, from.last - from.first);
    EXPECT_EQ(SgdiskV(), "");
    EXPECT_EQ(Verify(), "");
  }
  EXPECT_EQ(Entry(kWinNumber).first, win.first);
}

// Starts asked for a partition of the small demo disk (192 MiB: the EFI
// system partition at 2048, the Mac partition behind it, Windows behind
// that up to the last whole MiB; a grid of 2 MiB cylinders), as the disk
// is made and with Windows shrunk to 50 MiB so that room lies behind it.
// Each start is taken, rounded down to its cylinder's start by the grid,
// or refused with a status that has a text, the image left as it was. A
// move answering success while the partition stayed, or landing a
// cylinder past the partition in front, was the fault.
TEST_F(DemoDisk, AMoveTakesTheStartAskedOrIsRefusedWritingNothing) {
  Prepare("192M", 0);
  if (HasFatalFailure()) return;
  const std::string made = dir_ / "made.img", shrunk = dir_ / "shrunk.img";
  const uint64_t winStart = Entry(kWinNumber).first, winSize = 50 * kMiB;
  ASSERT_EQ(winStart, 237568u) << "the demo disk's layout changed: the table below needs it";
  Sh("cp --sparse=always '" + image_ + "' '" + made + "'");
  ASSERT_EQ(ResizeAt(winStart, winSize), JRV_OK);
  Sh("cp --sparse=always '" + image_ + "' '" + shrunk + "'");

  const struct {
    const char* what;
    int number;  // the partition's GPT number
    bool shrunk;
    uint64_t asked;
    JRV_STATUS rc;
    uint64_t landed;  // where it starts afterwards; 0: where it started
  } cases[] = {
      {"EFI below the grid's first start", 1, false, 40, JRV_E_OUT_OF_RANGE, 0},
      {"Windows over the Mac partition", kWinNumber, false, 200000, JRV_E_OUT_OF_RANGE, 0},
      {"Windows past the disk's end", kWinNumber, false, 250000, JRV_E_NO_FREE_SPACE, 0},
      {"shrunk Windows over the Mac partition", kWinNumber, true, 200000, JRV_E_OUT_OF_RANGE, 0},
      {"shrunk Windows into the Mac's last cylinder", kWinNumber, true, 237000, JRV_E_OUT_OF_RANGE,
       0},
      {"shrunk Windows inside its own cylinder", kWinNumber, true, winStart + 1000,
       JRV_E_OUT_OF_RANGE, 0},
      {"shrunk Windows to a cylinder's start", kWinNumber, true, 245760, JRV_OK, 245760},
      {"shrunk Windows inside a cylinder", kWinNumber, true, 250000, JRV_OK, 249856},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sh("cp --sparse=always '" + (c.shrunk ? shrunk : made) + "' '" + image_ + "'");
    const Extent from = Entry(c.number);
    const std::string before = vxtest::FileDigest(image_);
    ScanForWriting({image_});
    CPartition* p = PartAt(from.first);
    ASSERT_NE(p, nullptr);
    const JRV_STATUS rc = MoveTo(p, c.asked);
    const uint32_t writes = Writes();
    Finish();
    EXPECT_EQ(rc, c.rc) << std::hex << rc;
    const Extent to = Entry(c.number);
    EXPECT_EQ(to.first, c.landed ? c.landed : from.first);
    EXPECT_EQ(to.last - to.first, from.last - from.first);
    EXPECT_EQ(SgdiskV(), "");
    if (c.rc != JRV_OK) {
      EXPECT_STRNE(getErrorDescription(rc), "");
      EXPECT_EQ(writes, 0u);
      EXPECT_EQ(vxtest::FileDigest(image_), before) << "a refused move wrote to the disk";
    } else {
      EXPECT_EQ(Verify("windows"), "");
    }
  }
}

// Sets or clears the cluster-bitmap bit of one cluster of the NTFS volume
// at e, behind the file system's back; answers the first cluster of the
// bitmap itself (a cluster in use), 0 when it cannot be found.
uint64_t SetNtfsClusterBit(const std::string& image, const Extent& e, uint64_t cluster, bool set) {
  const std::string part = image + ".ntfs";
  int st = 0;
  EXPECT_TRUE(vxtest::ExtractRange(image, e.first * 512, (e.last - e.first + 1) * 512, part));
  const std::string lcn = Sh("ntfsinfo -v -i 6 '" + part +
                                 "' | sed -n '/Dumping attribute \\$DATA/,$p' | "
                                 "sed -n '/Runlist:/{n;p;q}' | awk '{print $2}'",
                             &st);
  Sh("rm -f '" + part + "'");
  const uint64_t bitmap = st == 0 ? std::strtoull(lcn.c_str(), nullptr, 16) : 0;
  if (bitmap == 0) return 0;
  const uint64_t at = e.first * 512 + bitmap * 4096 + cluster / 8;
  const std::string mask = std::to_string(1u << (cluster % 8));
  Sh("python3 -c \"import sys; f=open(sys.argv[1],'r+b'); f.seek(" + std::to_string(at) +
         "); b=f.read(1)[0]; f.seek(" + std::to_string(at) + "); f.write(bytes([" +
         (set ? "b | " + mask : "b & ~" + mask + " & 255") + "]))\" '" + image + "'",
     &st);
  return st == 0 ? bitmap : 0;
}

// A Windows record corrected when the power went can leave a cluster
// marked in use that no file owns; a move frees it as a resize does, and
// moves the volume. Any other damage beside it is refused before a write.
TEST_F(DemoDisk, AMoveFreesClustersNoFileOwnsAndRefusesOtherDamage) {
  Prepare("192M", 0);
  if (HasFatalFailure()) return;
  const uint64_t winSize = 50 * kMiB, to = 245760;
  ASSERT_EQ(ResizeAt(Entry(kWinNumber).first, winSize), JRV_OK);
  const std::string shrunk = dir_ / "shrunk.img";
  Sh("cp --sparse=always '" + image_ + "' '" + shrunk + "'");
  const struct {
    const char* what;
    bool alsoInUseMarkedFree;
    JRV_STATUS rc;
  } cases[] = {
      {"a leaked cluster only", false, JRV_OK},
      {"a leaked cluster and a cluster in use marked free", true, JRV_E_INCOMPATIBLE_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sh("cp --sparse=always '" + shrunk + "' '" + image_ + "'");
    const Extent from = Entry(kWinNumber);
    const uint64_t bitmap = SetNtfsClusterBit(image_, from, winSize / 8 - 100, true);
    ASSERT_NE(bitmap, 0u);
    if (c.alsoInUseMarkedFree) {
      ASSERT_NE(SetNtfsClusterBit(image_, from, bitmap, false), 0u);
    }
    const std::string before = vxtest::FileDigest(image_);
    ScanForWriting({image_});
    CPartition* p = PartAt(from.first);
    ASSERT_NE(p, nullptr);
    const JRV_STATUS rc = MoveTo(p, to);
    const uint32_t writes = Writes();
    Finish();
    EXPECT_EQ(rc, c.rc) << std::hex << rc;
    EXPECT_EQ(SgdiskV(), "");
    if (c.rc == JRV_OK) {
      EXPECT_EQ(Entry(kWinNumber).first, to);
      // ntfsfix -n and ntfsresize's check: the leak is gone.
      EXPECT_EQ(Verify("windows"), "");
    } else {
      EXPECT_EQ(Entry(kWinNumber).first, from.first);
      EXPECT_EQ(writes, 0u);
      EXPECT_EQ(vxtest::FileDigest(image_), before) << "a refused move wrote to the disk";
    }
  }
}

// A break signalled while the volume moves: before the first chunk the
// move is refused and the partition stays; once chunks have moved it runs
// to its end. Either way the disk is whole.
TEST_F(DemoDisk, ABreakDuringTheMoveLeavesTheVolumeWholeInOnePlace) {
  Prepare("1G", 0);
  if (HasFatalFailure()) return;
  const Extent mac = Entry(kMacNumber);
  ASSERT_EQ(ResizeAt(mac.first, mac.last - mac.first + 1 - 128 * kMiB), JRV_OK);
  // The late break comes once a chunk has overwritten part of the old
  // place: chunks are no longer than the shift, so with an 8 MiB shift the
  // second chunk already lands on the old place.
  struct Case {
    const char* name;
    bool early;
    uint64_t shift;
  };
  for (const Case& c : {Case{"before the first chunk", true, 64 * kMiB},
                        Case{"past the old place's first chunk", false, 8 * kMiB}}) {
    SCOPED_TRACE(c.name);
    const Extent from = Entry(kWinNumber);
    ScanForWriting({image_});
    CPartition* p = PartAt(from.first);
    ASSERT_NE(p, nullptr);
    ConfirmBreaks answers;
    // The move's progress record goes to the restart saver's data sector
    // after each chunk: the late break comes with the third one.
    const uint64_t dataSector = RestartDataSector();
    ASSERT_NE(dataSector, 0u);
    int checkpoints = 0;
    bool signalled = c.early;
    if (c.early) SetBreak();
    for (auto* g : guards_)
      g->failWhere = [&](uint64_t sector) {
        if (!c.early && sector == dataSector && ++checkpoints == 3) {
          SetBreak();
          signalled = true;
        }
        return false;
      };
    const JRV_STATUS rc = MoveTo(p, from.first - c.shift);
    Finish();
    EXPECT_TRUE(signalled);
    BrkClear();
    const Extent to = Entry(kWinNumber);
    if (c.early) {
      EXPECT_EQ(rc, JRV_E_BROKEN_BY_USER);
      EXPECT_EQ(to, from);
    } else {
      EXPECT_EQ(rc, JRV_OK);
      EXPECT_EQ(to.first, from.first - c.shift);
    }
    EXPECT_EQ(SgdiskV(), "");
    EXPECT_EQ(Verify(), "");
  }
}

// A host that registered only its question callback (no break slot of its
// own in the progress table) is asked question 3 through the engine's
// routers when a break is pending at the move, and its "break" refuses the
// move before the first chunk: the partition stays where it was.
TEST_F(DemoDisk, AHostWithOnlyAQuestionCallbackBreaksTheMove) {
  Prepare("1G", 0);
  if (HasFatalFailure()) return;
  const Extent mac = Entry(kMacNumber);
  ASSERT_EQ(ResizeAt(mac.first, mac.last - mac.first + 1 - 128 * kMiB), JRV_OK);
  const Extent from = Entry(kWinNumber);
  ScanForWriting({image_});
  CPartition* p = PartAt(from.first);
  ASSERT_NE(p, nullptr);
  static std::vector<uint32_t> kinds;
  kinds.clear();
  const CRITANS_PROC savedRouter = CritAns, savedHost = ExternCritAns;
  const PROGRESS_FUNCTIONS savedTable = g_progressFuncs;
  CritAns = EmptyCritAns;
  g_progressFuncs.AskBreakConfirmation = EmptyProgressAskBreakConfirmation;
  ExternCritAns = [](uint32_t code, void* data) -> int32_t {
    if (code != 3) return 0;
    uint32_t kind = 0xFFFFFFFFu;
    if (data) std::memcpy(&kind, data, sizeof kind);
    kinds.push_back(kind);
    return 1;
  };
  JRV_STATUS rc = JRV_OK;
  {
    COperStatistic progress;
    progress.Create(&g_progressFuncs);
    SetBreak();
    rc = MoveTo(p, from.first - 64 * kMiB);
  }
  Finish();
  CritAns = savedRouter;
  ExternCritAns = savedHost;
  g_progressFuncs = savedTable;
  BrkClear();
  BrkClear();
  EXPECT_EQ(rc, JRV_E_BROKEN_BY_USER);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), 0u);  // asked, no data at stake before the first chunk
  EXPECT_EQ(Entry(kWinNumber), from);
  EXPECT_EQ(SgdiskV(), "");
  EXPECT_EQ(Verify(), "");
}

// A power cut while the volume moves (every write from the third chunk
// on fails): the move is not undone over half-moved data. The restart
// record stays in sector 0 naming the old and the new place, and the
// partition's entry stays out of the table until the work after a
// restart has finished the move.
TEST_F(DemoDisk, ACutDuringTheMoveKeepsTheRestartRecord) {
  Prepare("1G", 0);
  if (HasFatalFailure()) return;
  const Extent mac = Entry(kMacNumber), from = Entry(kWinNumber);
  ASSERT_EQ(ResizeAt(mac.first, mac.last - mac.first + 1 - 128 * kMiB), JRV_OK);
  ScanForWriting({image_});
  CPartition* p = PartAt(from.first);
  ASSERT_NE(p, nullptr);
  const uint64_t target = from.first - 64 * kMiB;
  // The move's progress record goes to the restart saver's data sector
  // after each chunk: the cut comes with the third one.
  const uint64_t dataSector = RestartDataSector();
  ASSERT_NE(dataSector, 0u);
  int checkpoints = 0;
  bool cut = false;
  for (auto* g : guards_)
    g->failWhere = [&](uint64_t sector) {
      if (sector == dataSector && ++checkpoints == 3) cut = true;
      return cut;
    };
  EXPECT_NE(MoveTo(p, target), JRV_OK);
  Finish();
  ASSERT_TRUE(cut);
  // No entry names the half-moved volume's old place.
  EXPECT_EQ(vxscan::SgdiskInfo(image_, kWinNumber, "First sector"), "");
  const std::vector<uint8_t> mbr = vxscan::ReadAt(image_, 0, 512);
  ASSERT_EQ(mbr.size(), 512u);
  EXPECT_EQ(le::get<uint32_t>(&mbr[440]), kRestartSaverTag);
  Scan({image_});
  CJrvRestartSaver saver;
  ASSERT_EQ(saver.Init(Disk(0)), 0u);
  OperationInfo record{};
  ASSERT_EQ(saver.GetOperationInfo(&record), 0u);
  EXPECT_EQ(record.kind, OPERATION_MOVE);
  EXPECT_EQ(+record.before.firstSector, from.first);
  EXPECT_EQ(+record.after.firstSector, target);
  EXPECT_EQ(record.after.lastSector - record.after.firstSector,
            record.before.lastSector - record.before.firstSector);
}

// --- The order on the disk ------------------------------------------------

// What reached the image, in order: writes (by class) and flushes of the
// disk's own descriptor, as the disk layer's hooks see them.
struct DiskEvent {
  enum Kind { Flush, Meta, Data } kind;
  uint64_t sector;
};

// After a power loss the disk holds some of the writes made since the last
// flush, in any order. So wherever the kind of write changes between the
// volumes' data and the metadata that describes it (the restart record in
// sector 0 and the saver's sectors, the tables at both ends), a flush must
// lie between: the record is durable before the data it describes, the
// data before the record's update, the data before the table that points
// at it, the table before data that relies on it.
TEST_F(DemoDisk, AFlushSeparatesEveryDataWriteFromTheRecordsAndTables) {
  Prepare("1G", 0);
  if (HasFatalFailure()) return;
  const Extent mac = Entry(kMacNumber), win = Entry(kWinNumber);
  const uint64_t firstData = Entry(1).first, lastUsable = win.last;
  std::vector<DiskEvent> events;
  using compat::disks::testhooks::ObserveFlushes;
  using compat::disks::testhooks::ObserveTransfers;
  ASSERT_TRUE(ObserveFlushes(image_, [&] { events.push_back({DiskEvent::Flush, 0}); }));
  ASSERT_TRUE(ObserveTransfers(image_, [&](bool write, uint64_t offset, uint64_t) {
    if (!write) return;
    const uint64_t sector = offset / 512;
    const bool data = sector >= firstData && sector <= lastUsable;
    events.push_back({data ? DiskEvent::Data : DiskEvent::Meta, sector});
  }));
  ScanForWriting({image_});
  CPartition* left = PartAt(mac.first);
  ASSERT_NE(left, nullptr);
  ASSERT_EQ(CRedistributionWalk(*Disk(0), left).Run(mac.last - mac.first + 1 - 256 * kMiB), JRV_OK);
  Finish();
  compat::disks::testhooks::ClearAll();

  size_t changes = 0;
  DiskEvent::Kind last = DiskEvent::Flush;  // the kind of the writes since the last flush
  size_t lastAt = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const DiskEvent& e = events[i];
    if (e.kind == DiskEvent::Flush) {
      last = DiskEvent::Flush;
      continue;
    }
    if (last != DiskEvent::Flush && last != e.kind) {
      ADD_FAILURE() << "write " << i << " at sector " << e.sector << " follows write " << lastAt
                    << " at sector " << events[lastAt].sector
                    << " of the other kind with no flush between";
    }
    if (last == DiskEvent::Flush && i > 0) ++changes;
    last = e.kind;
    lastAt = i;
  }
  EXPECT_GT(changes, 3u);

  // The move of the Windows volume: its restart record in sector 0 comes
  // first, and flushes stand between it and the first write of data.
  size_t record = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == DiskEvent::Meta && events[i].sector == 0) record = i;
    if (events[i].kind == DiskEvent::Data && events[i].sector > mac.last - 256 * kMiB &&
        events[i].sector < win.first && record < i) {
      size_t flushes = 0;
      for (size_t j = record + 1; j < i; ++j) flushes += events[j].kind == DiskEvent::Flush;
      EXPECT_GE(flushes, 1u);
      RecordProperty("FlushesBetweenRecordAndData", static_cast<int>(flushes));
      record = events.size() + 1;
      break;
    }
  }
  EXPECT_EQ(record, events.size() + 1) << "no restart record before the volume's data moved";
  EXPECT_EQ(SgdiskV(), "");
  EXPECT_EQ(Verify(), "");
}

// --- CoreStorage ----------------------------------------------------------

// The Mac partition taken as a CoreStorage physical volume with its
// Apple Boot partition right behind it, in a step's model (nothing is
// written). The EFI partition stands in for the logical volume, which a
// Mac shows as a disk of its own.
TEST_F(DemoDisk, CoreStorageStackResizesWithItsAppleBootInTheModel) {
  Prepare("2G", 20);
  if (HasFatalFailure()) return;
  const Extent mac = Entry(kMacNumber), boot = Entry(kBootNumber), win = Entry(kWinNumber);
  Scan({image_});
  CPartition* pv = PartAt(mac.first);
  CPartition* companion = PartAt(boot.first);
  CPartition* partner = PartAt(win.first);
  CPartition* lv = PartAt(2048);
  ASSERT_TRUE(pv && companion && partner && lv);
  EXPECT_EQ(CCoreStorageStackResize(*Disk(0), pv).Run(1000), JRV_E_BAD_PARAMETER);
  pv->SetCoreStorage(1, "Macintosh HD", "6A1B5E08-9DA4-4E3C-9C6B-7F2A3B4C5D6E", "",
                     "0E6C9A3B-2F41-4F0D-8A52-3C1D2E3F4A5B");
  // No logical volume in the group yet: refused before anything changes.
  EXPECT_EQ(CCoreStorageStackResize(*Disk(0), pv).Run(mac.last - mac.first + 1 - 64 * kMiB),
            JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(pv->GetEnd(), mac.last);
  lv->SetCoreStorage(2, "Macintosh HD", "6A1B5E08-9DA4-4E3C-9C6B-7F2A3B4C5D6E", "Macintosh HD",
                     "4F7E2D1C-0B9A-4876-9543-210FEDCBA987");

  // A shrink by 64 MiB: the Apple Boot partition follows the volume's end.
  const uint64_t small = mac.last - mac.first + 1 - 64 * kMiB;
  ASSERT_EQ(CCoreStorageStackResize(*Disk(0), pv).Run(small), JRV_OK);
  EXPECT_EQ(pv->GetSize(), small);
  EXPECT_EQ(companion->GetStart(), pv->GetEnd() + 1);
  EXPECT_EQ(companion->GetSize(), boot.last - boot.first + 1);

  // The largest stack: the Apple Boot partition goes to the end of the
  // free space before the Windows partition, the volume grows up to it.
  ASSERT_EQ(CCoreStorageStackResize(*Disk(0), pv).Run(0), JRV_OK);
  EXPECT_EQ(partner->GetStart(), win.first);
  EXPECT_EQ(companion->GetEnd() + 1, win.first);
  EXPECT_EQ(companion->GetSize(), boot.last - boot.first + 1);
  EXPECT_EQ(pv->GetEnd() + 1, companion->GetStart());
  EXPECT_EQ(pv->GetStart(), mac.first);
  Finish();
  EXPECT_EQ(Writes(), 0u);
}

}  // namespace

}  // namespace redistribute_demo_test
