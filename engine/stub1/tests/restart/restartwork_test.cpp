// SPDX-License-Identifier: GPL-2.0-or-later
// Work after a restart, for real: a process moving the demo disk's NTFS
// volume with the restart saver, the way the engine moves a partition, is
// killed (SIGKILL) at several points of the move; the next stubInit asks
// the host, and the answer decides. Continue: the move is finished and
// every file of the manifest reads back, the checkers clean. Undo: sector
// 0 and the old entry are back (the entry where the data lies, its boot
// record fitted, once the data has all moved). Any other answer: the
// record stays. A
// record that does not fit its disk is never acted on, and a legacy
// record is found and deleted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "compat/omvl/omvl_fs.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/rwblocks/floatrwblock.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/restart/restartlegacy.h"
#include "engine/stub1/services/badblockslot.h"
#include "engine/stub1/services/writeswitch.h"
#include "engine/stub1/tests/demo_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::ReadAt;
using vxscan::Sh;

constexpr uint64_t kWin = vxscan::kDemoWin, kWinEnd = vxscan::kDemoEnd;
constexpr int64_t kShift = 2000;  // into the free sectors at the end of the disk

int g_asked = 0;
int32_t g_answer = 2;
int32_t Answer(uint32_t code, void*) {
  if (code != 4) return 0;
  ++g_asked;
  return g_answer;
}

// A saver that kills its own process when the move's record is written
// for the n-th time.
class KillingSaver : public CJrvRestartSaver {
 public:
  explicit KillingSaver(int n) : n_(n) {}
  uint32_t WriteData(const uint64_t& offset, uint32_t length, void* buffer) override {
    const uint32_t rc = CJrvRestartSaver::WriteData(offset, length, buffer);
    ++writes_;
    if (--n_ == 0) ::kill(::getpid(), SIGKILL);
    return rc;
  }
  int writes() const { return writes_; }

 private:
  int n_;
  int writes_ = 0;
};

using vxdemo::MadeDemo;

uint32_t TagOf(const std::string& image) { return le::u32(ReadAt(image, 440, 4).data()); }

class RestartWork : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("python3", "sgdisk", "fdisk", "mkntfs", "ntfsfix", "ntfscat", "fls", "fsstat",
                  "mcopy", "fsck.fat");
    inWork_ = std::make_unique<vxtest::InFolder>(work_.path());
    ASSERT_TRUE(inWork_->ok());
    std::memset(&init_, 0, sizeof init_);
    init_.logNameSuffix = "rw";
    std::strncpy(init_.logsDirectory, (work_.path() + "/").c_str(), sizeof init_.logsDirectory - 1);
    g_asked = 0;
  }
  void TearDown() override {
    if (CStubMan::m_pMan) stubDone();
    ::unsetenv("VANTRYX_DISKS");
    ExternCritAns = nullptr;
    inWork_.reset();
  }

  uint32_t Start(const std::string& image) {
    ::setenv("VANTRYX_DISKS", image.c_str(), 1);
    return stubInit(0, &init_);
  }

  // The engine started on image with the restart question answered
  // `answer` (0 undo, 1 continue), and closed again: how often it asked.
  int StartAnswering(const std::string& image, int32_t answer) {
    ExternCritAns = &Answer;
    g_answer = answer;
    EXPECT_EQ(Start(image), 0u);
    stubDone();
    return g_asked;
  }

  CDisk* Disk0() {
    CComputer* comp = CStubMan::m_pMan ? CStubMan::m_pMan->GetComputer() : nullptr;
    return comp ? comp->GetDiskBySlot(0) : nullptr;
  }

  // A child process moves the NTFS volume as the engine does and is
  // killed at the n-th record write (0: just before the library starts);
  // true when it died that way.
  bool InterruptedMove(const std::string& image, int n) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      ExternCritAns = nullptr;
      if (Start(image) != 0) _exit(10);
      CDisk* d = Disk0();
      CPartition* win = d ? d->GetPartByStart(kWin) : nullptr;
      if (!win) _exit(11);
      WriteSwitch::EnableWrite();
      KillingSaver saver(n);
      if (saver.Init(d) != 0) _exit(12);
      if (CTableCommit(*d).DeletePartitionAndDisableCommit(win, &saver) != JRV_OK) _exit(13);
      // The record of the entry the move took away, made a move record.
      OperationInfo info{};
      if (saver.GetOperationInfo(&info) != 0) _exit(14);
      info.kind = OPERATION_MOVE;
      info.after.firstSector += kShift;
      info.after.lastSector += kShift;
      if (saver.SetOperationInfo(&info) != 0) _exit(14);
      if (n == 0) ::kill(::getpid(), SIGKILL);
      CFloatRWBlock block(false);
      if (block.Create(d, kWin, kWinEnd + 1) != 0) _exit(15);
      block.SetFloating(true);
      const uint32_t rc =
          OMVL::ITE_MoveFs(&block, OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                           OMVL_GetTimeService(), kShift, 0, nullptr, &saver, nullptr);
      fprintf(stderr, "move ended before the kill: 0x%x\n", rc);
      if (FILE* f = std::fopen("writes.txt", "w")) {
        std::fprintf(f, "%d\n", saver.writes());
        std::fclose(f);
      }
      _exit(16);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    if (n >= 0) {
      EXPECT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // A child process takes the entry of the partition at sector first out
  // of the table under a move's record, as a move does before its first
  // chunk, and is killed there; true when it died that way.
  bool EntryTakenAway(const std::string& image, uint64_t first) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      ExternCritAns = nullptr;
      if (Start(image) != 0) _exit(10);
      CDisk* d = Disk0();
      CPartition* p = d ? d->GetPartByStart(first) : nullptr;
      if (!p) _exit(11);
      WriteSwitch::EnableWrite();
      CJrvRestartSaver saver;
      if (saver.Init(d) != 0) _exit(12);
      if (CTableCommit(*d).DeletePartitionAndDisableCommit(p, &saver) != JRV_OK) _exit(13);
      OperationInfo info{};
      if (saver.GetOperationInfo(&info) != 0) _exit(14);
      info.kind = OPERATION_MOVE;
      if (saver.SetOperationInfo(&info) != 0) _exit(14);
      ::kill(::getpid(), SIGKILL);
      _exit(15);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    EXPECT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // A child process starts a resize of the NTFS volume to newCount
  // sectors as the engine does (its entry taken out of the table under the
  // resize's record) and is killed before the file system's first write;
  // true when it died that way.
  bool CutResize(const std::string& image, uint64_t newCount) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      ExternCritAns = nullptr;
      if (Start(image) != 0) _exit(10);
      CDisk* d = Disk0();
      CPartition* win = d ? d->GetPartByStart(kWin) : nullptr;
      if (!win) _exit(11);
      WriteSwitch::EnableWrite();
      CJrvRestartSaver saver;
      if (saver.Init(d) != 0) _exit(12);
      if (CTableCommit(*d).DeletePartitionAndDisableCommit(win, &saver) != JRV_OK) _exit(13);
      OperationInfo info{};
      if (saver.GetOperationInfo(&info) != 0) _exit(14);
      info.kind = OPERATION_RESIZE;
      info.after.firstSector = newCount;
      if (saver.SetOperationInfo(&info) != 0) _exit(14);
      ::kill(::getpid(), SIGKILL);
      _exit(15);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    EXPECT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  std::string Verify(const std::string& image) { return vxdemo::VerifyResized(image, "windows"); }

  // A copy of the demo disk in the work folder under name.
  std::string DemoCopy(const std::string& name) {
    std::string image = work_ / name;
    Sh("cp --sparse=always '" + MadeDemo().image + "' '" + image + "'");
    return image;
  }

  // The first start after the kill, answered with `answer`: the host is
  // asked once and the image is left as it was, record and all.
  void FirstStartLeavesTheRecord(const std::string& image, int answer) {
    ExternCritAns = &Answer;
    g_answer = answer;
    const std::string before = vxtest::FileDigest(image);
    ASSERT_EQ(Start(image), 0u);
    EXPECT_EQ(g_asked, 1);
    stubDone();
    EXPECT_EQ(vxtest::FileDigest(image), before);
    EXPECT_EQ(TagOf(image), kRestartSaverTag);
  }

  vxtest::TempDir work_;
  std::unique_ptr<vxtest::InFolder> inWork_;
  STUB_INIT_PARAMS init_{};
};

// LONG: the killed move finished at the next start, at several points.
TEST_F(RestartWork, ContinueFinishesTheKilledMoveAndEveryFileReadsBack) {
  ASSERT_EQ(MadeDemo().error, "");
  // How often the whole move writes its record: the cuts fall early, in
  // the middle and late, whatever rhythm the library keeps.
  int writes = 0;
  {
    const std::string image = DemoCopy("count.img");
    EXPECT_FALSE(InterruptedMove(image, -1));
    std::ifstream("writes.txt") >> writes;
    ASSERT_GE(writes, 4);
  }
  for (int n : {2, writes / 2, writes - 1}) {
    SCOPED_TRACE("killed at record write " + std::to_string(n));
    g_asked = 0;
    const std::string image = DemoCopy("disk.img");
    ASSERT_TRUE(InterruptedMove(image, n));
    ASSERT_EQ(TagOf(image), kRestartSaverTag);
    ExternCritAns = &Answer;
    g_answer = 1;
    ASSERT_EQ(Start(image), 0u);
    EXPECT_EQ(g_asked, 1);
    EXPECT_EQ(stubDone(), 0u);
    EXPECT_NE(TagOf(image), kRestartSaverTag);
    EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "First sector"), std::to_string(kWin + kShift));
    EXPECT_EQ(Verify(image), "");
    // The next start finds nothing to ask.
    ASSERT_EQ(Start(image), 0u);
    EXPECT_EQ(g_asked, 1);
    stubDone();
  }
}

// The hybrid MBR's four entries as (type, active, first sector, sectors).
std::vector<std::string> HybridEntries(const std::string& image) {
  const std::vector<uint8_t> table = ReadAt(image, 446, 64);
  std::vector<std::string> out;
  for (size_t i = 0; i < 4 && table.size() == 64; ++i) {
    const uint8_t* e = table.data() + 16 * i;
    out.push_back(std::to_string(e[4]) + (e[0] == 0x80 ? " active " : " ") +
                  std::to_string(le::u32(e + 8)) + "+" + std::to_string(le::u32(e + 12)));
  }
  return out;
}

// LONG: a move cut off before its first chunk, on a disk laid out with an Apple
// Boot partition between the Mac and Windows partitions and a hybrid MBR
// that mirrors those two only: the next start writes the partition's
// entry back, and the hybrid mirrors it as before, in its own slot
// (Windows), or not at all (the Apple Boot partition, which once came
// back in the hybrid's free fourth slot).
TEST_F(RestartWork, AnEntryWrittenBackIsMirroredAsTheHybridMirroredItBefore) {
  constexpr uint64_t kBoot = kWin - 16384;
  struct Case {
    const char* name;
    int number;
    uint64_t first;
  };
  for (const Case& c : {Case{"Apple Boot", 4, kBoot}, Case{"Windows", 3, kWin}}) {
    SCOPED_TRACE(c.name);
    g_asked = 0;
    const std::string image = work_ / "boot.img";
    ASSERT_EQ(vxscan::MakeDemoDisk(image), "");
    int st = 0;
    std::string command = "sgdisk -d 2 -n 2:";
    command += std::to_string(vxscan::kDemoMac);
    command += ":";
    command += std::to_string(kBoot - 1);
    command += " -t 2:AF00 -c 2:Macintosh -n 4:";
    command += std::to_string(kBoot);
    command += ":";
    command += std::to_string(kWin - 1);
    command += " -t 4:AB00 -c '4:Recovery HD' '";
    command += image;
    command += "' && sgdisk -h 2:3 '";
    command += image;
    command += "' && printf '\\200' | dd of='";
    command += image;
    command += "' bs=1 seek=478 conv=notrunc status=none";
    const std::string made = Sh(command, &st);
    ASSERT_EQ(st, 0) << made;
    ASSERT_EQ(vxscan::FormatHfs(image, vxscan::kDemoMac, kBoot - vxscan::kDemoMac, u"Macintosh"),
              0u);
    ASSERT_EQ(vxscan::FormatHfs(image, kBoot, kWin - kBoot, u"Recovery HD"), 0u);
    const std::vector<std::string> hybrid = HybridEntries(image);
    ASSERT_EQ(hybrid[3], "0 0+0");
    ASSERT_TRUE(EntryTakenAway(image, c.first));
    ASSERT_EQ(TagOf(image), kRestartSaverTag);
    ASSERT_EQ(vxscan::SgdiskInfo(image, c.number, "First sector"), "");

    EXPECT_EQ(StartAnswering(image, 1), 1);
    EXPECT_NE(TagOf(image), kRestartSaverTag);
    EXPECT_EQ(vxscan::SgdiskInfo(image, c.number, "First sector"), std::to_string(c.first));
    EXPECT_EQ(HybridEntries(image), hybrid);
    const std::string text = Sh("sgdisk -v '" + image + "'");
    EXPECT_NE(text.find("No problems found"), std::string::npos) << text;
  }
}

// LONG: undo gives sector 0 and the old entry back; any other answer
// leaves the record for the next start.
TEST_F(RestartWork, UndoRestoresSectorZeroAndTheEntryAnotherAnswerLeavesTheRecord) {
  ASSERT_EQ(MadeDemo().error, "");
  const std::string image = DemoCopy("disk.img");
  // Killed before the library began: no data has moved yet.
  ASSERT_TRUE(InterruptedMove(image, 0));
  ASSERT_EQ(TagOf(image), kRestartSaverTag);
  // The saver keeps the former sector 0 in the first free sector after
  // the GPT's entries.
  const auto former = ReadAt(image, 34 * 512, 446);
  ASSERT_NE(le::u32(former.data() + 440), kRestartSaverTag);

  ASSERT_NO_FATAL_FAILURE(FirstStartLeavesTheRecord(image, 2));

  g_answer = 0;
  ASSERT_EQ(Start(image), 0u);
  EXPECT_EQ(g_asked, 2);
  stubDone();
  EXPECT_EQ(ReadAt(image, 0, 446), former);
  EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "First sector"), std::to_string(kWin));
  EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "Last sector"), std::to_string(kWinEnd));
  std::string text = Sh("sgdisk -v '" + image + "'");
  EXPECT_NE(text.find("No problems found"), std::string::npos) << text;
}

// A resume that fails (here the move's own record no longer matches the
// volume) writes nothing and keeps the restart record, however the host
// answered: the disk stays as the crash left it, for a later start.
TEST_F(RestartWork, AFailedResumeKeepsTheRecord) {
  ASSERT_EQ(MadeDemo().error, "");
  const std::string image = DemoCopy("disk.img");
  ASSERT_TRUE(InterruptedMove(image, 3));
  // The move's record lies in the first restart data sector (36): its
  // checksum no longer holds.
  Sh("printf '\\377' | dd of='" + image + "' bs=1 seek=" + std::to_string(36 * 512 + 40) +
     " conv=notrunc status=none");
  const std::string before = vxtest::FileDigest(image);
  EXPECT_EQ(StartAnswering(image, 1), 1);
  EXPECT_EQ(TagOf(image), kRestartSaverTag);
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

// Once an overlapping move has begun, its old place is partly overwritten:
// the answer "undo" keeps the record (nothing written), and a later
// "continue" still finishes the move with every file intact.
TEST_F(RestartWork, AnOverlappingMoveUnderWayIsNeverUndone) {
  ASSERT_EQ(MadeDemo().error, "");
  const std::string image = DemoCopy("disk.img");
  ASSERT_TRUE(InterruptedMove(image, 3));
  ASSERT_NO_FATAL_FAILURE(FirstStartLeavesTheRecord(image, 0));

  g_answer = 1;
  ASSERT_EQ(Start(image), 0u);
  EXPECT_EQ(g_asked, 2);
  stubDone();
  EXPECT_NE(TagOf(image), kRestartSaverTag);
  EXPECT_EQ(Verify(image), "");
}

// LONG: the killed move is finished at the next start, but its boot
// record cannot be fitted to the new place (the backup's write fails):
// the record stays instead of going as if all were done, and the start
// after fits the boot record, the entry where the volume lies.
TEST_F(RestartWork, AFinishedMoveWhoseBootRecordIsNotFittedIsCompletedByTheNextStart) {
  ASSERT_EQ(MadeDemo().error, "");
  const auto boot = ReadAt(MadeDemo().image, kWin * 512, 512);
  ASSERT_EQ(boot.size(), 512u);
  const uint64_t backup = (kWin + kShift + le::get<uint64_t>(&boot[40])) * 512;
  // How many writes of the finishing start reach the moved backup boot
  // sector: the last is the correction's.
  uint32_t reaching = 0;
  {
    const std::string image = DemoCopy("count.img");
    ASSERT_TRUE(InterruptedMove(image, 2));
    ASSERT_TRUE(compat::disks::testhooks::ObserveTransfers(
        image, [&](bool write, uint64_t offset, uint64_t length) {
          reaching += write && offset < backup + 512 && backup < offset + length;
        }));
    StartAnswering(image, 1);
    compat::disks::testhooks::ClearAll();
    ASSERT_NE(TagOf(image), kRestartSaverTag);
    ASSERT_GE(reaching, 1u);
  }
  const std::string image = DemoCopy("disk.img");
  ASSERT_TRUE(InterruptedMove(image, 2));
  ASSERT_TRUE(compat::disks::testhooks::AddFault(
      image, compat::disks::testhooks::FaultKind::WriteError, backup, 512, reaching - 1, 1));
  StartAnswering(image, 1);
  compat::disks::testhooks::ClearAll();
  ASSERT_EQ(TagOf(image), kRestartSaverTag) << "the record went with the boot record not fitted";
  EXPECT_EQ(ReadAt(image, (kWin + kShift) * 512, 512), ReadAt(image, backup, 512))
      << "the boot sector and its backup disagree";

  ASSERT_EQ(Start(image), 0u);
  stubDone();
  EXPECT_NE(TagOf(image), kRestartSaverTag);
  EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "First sector"), std::to_string(kWin + kShift));
  EXPECT_EQ(le::get<uint32_t>(ReadAt(image, (kWin + kShift) * 512, 512).data() + 28),
            kWin + kShift);
  EXPECT_EQ(Verify(image), "");
}

// LONG: a move whose data is at its new place and whose entry is still to
// be written, its boot record still naming the place the volume left (the
// library could not update it, and the process ended before the engine
// fitted it), answered "undo": the entry can only go where the data is,
// and the boot sector and its backup are fitted to that place with it.
// Once, the entry was written there and the boot record left naming the
// old place, so that Windows could not start from it.
TEST_F(RestartWork, UndoOfAMoveWhoseDataMovedFitsTheBootRecordToTheEntryItWrites) {
  ASSERT_EQ(MadeDemo().error, "");
  const std::string image = DemoCopy("disk.img");
  EXPECT_FALSE(InterruptedMove(image, -1));
  ASSERT_EQ(TagOf(image), kRestartSaverTag);
  // The record as the move leaves it once its data moved: the entry's
  // step is left.
  ASSERT_EQ(Start(image), 0u);
  {
    WriteSwitch::EnableWrite();
    CJrvRestartSaver saver;
    ASSERT_EQ(saver.Init(Disk0()), 0u);
    OperationInfo info{};
    ASSERT_EQ(saver.GetOperationInfo(&info), 0u);
    ASSERT_EQ(info.kind, OPERATION_MOVE);
    info.kind = OPERATION_TABLE;
    ASSERT_EQ(saver.SetOperationInfo(&info), 0u);
    WriteSwitch::DisableWrite();
  }
  stubDone();
  // The boot sector and its backup as the data move carried them: naming
  // the old start.
  const uint64_t moved = kWin + kShift;
  const auto boot = ReadAt(image, moved * 512, 512);
  ASSERT_EQ(boot.size(), 512u);
  const uint64_t backup = moved + le::get<uint64_t>(&boot[40]);
  for (uint64_t sector : {moved, backup}) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t stale[4];
    le::put<uint32_t>(stale, static_cast<uint32_t>(kWin));
    f.seekp(static_cast<std::streamoff>(sector * 512 + 28));
    f.write(reinterpret_cast<const char*>(stale), sizeof stale);
    ASSERT_TRUE(f.good());
  }

  EXPECT_EQ(StartAnswering(image, 0), 1);
  EXPECT_NE(TagOf(image), kRestartSaverTag);
  EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "First sector"), std::to_string(moved));
  for (uint64_t sector : {moved, backup})
    EXPECT_EQ(le::get<uint32_t>(ReadAt(image, sector * 512, 512).data() + 28), moved)
        << "sector " << sector;
  EXPECT_EQ(Verify(image), "");
}

// A record whose extents lie outside its disk is reported and left: the
// host is not asked and nothing is written.
TEST_F(RestartWork, ARecordThatDoesNotFitTheDiskIsLeftAlone) {
  const std::string image = work_ / "small.img";
  ASSERT_EQ(vxscan::MakeDemoDisk(image), "");
  ASSERT_EQ(Start(image), 0u);
  {
    WriteSwitch::EnableWrite();
    CJrvRestartSaver saver;
    ASSERT_EQ(saver.Init(Disk0()), 0u);
    OperationInfo info{};
    info.kind = OPERATION_MOVE;
    info.before = {kWin, kWinEnd, 0, 7, 0};
    info.after = {kWin + (1ull << 30), kWinEnd + (1ull << 30), 0, 7, 0};
    ASSERT_EQ(saver.SetOperationInfo(&info), 0u);
    ASSERT_EQ(saver.Start(), 0u);
    WriteSwitch::DisableWrite();
    // The process ends with the record standing, as a crash leaves it.
    stubDone();
  }
  ASSERT_EQ(TagOf(image), kRestartSaverTag);
  const std::string before = vxtest::FileDigest(image);
  StartAnswering(image, 1);
  EXPECT_EQ(g_asked, 0);
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

// A resize cut off before the file system's first write is finished by
// the next start that continues it: the volume shrunk to the recorded
// size, its entry written back at that size, the record gone, every file
// reading back.
TEST_F(RestartWork, ContinueFinishesACutResizeAtTheRecordedSize) {
  ASSERT_EQ(MadeDemo().error, "");
  const std::string image = DemoCopy("resize.img");
  const uint64_t newCount = kWinEnd - kWin + 1 - 16384;  // 8 MiB less
  ASSERT_TRUE(CutResize(image, newCount));
  ASSERT_EQ(TagOf(image), kRestartSaverTag);
  EXPECT_EQ(StartAnswering(image, 1), 1);
  EXPECT_NE(TagOf(image), kRestartSaverTag);
  EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "First sector"), std::to_string(kWin));
  EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "Last sector"), std::to_string(kWin + newCount - 1));
  EXPECT_EQ(Verify(image), "");
}

// The legacy record: sector 0 holds the restart boot sector ("Tovk"),
// sector 62 the former sector 0. Undo deletes it and puts sector 0 back.
TEST_F(RestartWork, ALegacyRecordIsFoundAndDeleted) {
  const std::string image = work_ / "legacy.img";
  ASSERT_EQ(vxscan::MakeDemoDisk(image), "");
  const auto former = ReadAt(image, 0, 512);
  Sh("dd if='" + image + "' of='" + image + "' bs=512 count=1 seek=62 conv=notrunc status=none");
  Sh("printf 'Tovk' | dd of='" + image + "' bs=1 seek=440 conv=notrunc status=none");
  // An action record with an unknown code.
  Sh("printf '\\006\\000\\000\\000ABCD' | dd of='" + image +
     "' bs=1 seek=" + std::to_string(56 * 512 + 16) + " conv=notrunc status=none");
  EXPECT_EQ(StartAnswering(image, 0), 1);
  EXPECT_EQ(ReadAt(image, 0, 512), former);
  ASSERT_EQ(Start(image), 0u);
  EXPECT_EQ(g_asked, 1);
}

// The work after a restart runs once the engine's services stand: the
// bad-block maps that record what a resumed move fails to read are there
// when the host is asked about the interrupted operation.
TEST_F(RestartWork, TheBadBlockMapsStandWhenTheHostIsAsked) {
  const std::string image = work_ / "legacy.img";
  ASSERT_EQ(vxscan::MakeDemoDisk(image), "");
  Sh("dd if='" + image + "' of='" + image + "' bs=512 count=1 seek=62 conv=notrunc status=none");
  Sh("printf 'Tovk' | dd of='" + image + "' bs=1 seek=440 conv=notrunc status=none");
  Sh("printf '\\006\\000\\000\\000ABCD' | dd of='" + image +
     "' bs=1 seek=" + std::to_string(56 * 512 + 16) + " conv=notrunc status=none");
  static bool mapsStood = false;
  mapsStood = false;
  ExternCritAns = [](uint32_t code, void*) -> int32_t {
    if (code != 4) return 0;
    ++g_asked;
    mapsStood = BadBlockSlot::Current() != nullptr;
    return 2;  // leave the record
  };
  ASSERT_EQ(Start(image), 0u);
  EXPECT_EQ(g_asked, 1);
  EXPECT_TRUE(mapsStood);
}

}  // namespace
