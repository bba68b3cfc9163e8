// SPDX-License-Identifier: GPL-2.0-or-later
// The order of the writes that keeps a disk whole through a crash, judged
// at every write: the disk layer's observer looks at the image before each
// write reaches it (which is the disk a crash right then would leave), on
// disks laid out as a Mac lays them out (the EFI system partition at sector
// 40, Windows up to the last usable sector).
//
// - a partition's entry leaves the table only while a restart record names
//   it, and the record goes only after the entry is back;
// - a resize under the record says where it is going before the file
//   system changes, and the move names the volume as it lies (shrunk);
// - a move that failed before it touched anything puts the entry back at
//   the exact old start;
// - a GPT write cut off between its copies is made whole at the next
//   start, from the primary;
// - a conversion from GPT to MBR holds one valid table at every write;
// - a moved partition keeps its GPT name.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/move/partitionentrymove.h"
#include "engine/stub1/move/partitionmove.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace crashorder_test {

namespace {

using vxcommit::CommitTest;
using vxscan::ReadAt;
using vxscan::Sh;
namespace hooks = compat::disks::testhooks;

// The Mac layout of a 128 MiB disk, in 512-byte sectors.
[[maybe_unused]] constexpr uint64_t kEfi = 40;
constexpr uint64_t kMac = 81960, kWin = 163888, kLastUsable = 262110;

// Whether the primary GPT's array holds a used entry that starts at sector.
bool PrimaryHasEntryAt(const std::string& image, uint64_t sector) {
  const std::vector<uint8_t> array = ReadAt(image, 1024, 128 * 128);
  if (array.size() != 128 * 128) return false;
  for (size_t i = 0; i < 128; ++i) {
    const uint8_t* e = array.data() + i * 128;
    bool used = false;
    for (int b = 0; b < 16; ++b) used = used || e[b] != 0;
    if (used && le::u64(e + 32) == sector) return true;
  }
  return false;
}

bool RecordStands(const std::string& image) {
  return le::u32(ReadAt(image, 440, 4).data()) == kRestartSaverTag;
}

OperationInfo RecordOf(const std::string& image) {
  OperationInfo info{};
  const std::vector<uint8_t> s = ReadAt(image, 208, sizeof info);
  std::memcpy(&info, s.data(), sizeof info);
  return info;
}

class CrashOrder : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfsfix");
    EngineSettings::m_Layout.failSafeMode = 1;
  }
  void TearDown() override {
    hooks::ClearAll();
    CommitTest::TearDown();
  }

  // The Mac's layout: EFI at 40, a Mac partition, and an NTFS Windows
  // partition named "Windows" from a 4 KiB boundary (not a 1 MiB one) to
  // the last usable sector; a hybrid MBR for the last two.
  std::string MacDisk(const std::string& name, bool hybrid = true) {
    std::string image = Image(name, 128ull << 20);
    int st = 0;
    std::string out =
        Sh("sgdisk -a 8 -n 1:40:81959 -t 1:EF00 -c '1:EFI System Partition' "
           "-n 2:81960:163887 -t 2:AF00 -c 2:Macintosh -n 3:163888:262110 -t 3:0700 "
           "-c 3:Windows '" +
               image + "'" + (hybrid ? " && sgdisk -h 2:3 '" + image + "'" : std::string()),
           &st);
    EXPECT_EQ(st, 0) << out;
    const std::string part = image + ".ntfs";
    out = Sh("truncate -s " + std::to_string((kLastUsable + 1 - kWin) * 512) + " '" + part +
                 "' && mkntfs -F -Q -q -L Windows -s 512 -p " + std::to_string(kWin) +
                 " -H 255 -S 63 '" + part + "'",
             &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_TRUE(vxtest::PutFileAt(part, image, kWin * 512));
    Sh("rm -f '" + part + "'");
    return image;
  }

  CPartition* Windows(uint64_t start = kWin) {
    return Disk(0) ? Disk(0)->GetPartByStart(start) : nullptr;
  }

  // Moves the Windows partition's start up by shift sectors, its end where
  // it is: the volume shrinks first, then moves.
  JRV_STATUS ShrinkWindowsFromItsFront(CPartition* win, uint64_t shift, uint32_t flags = 0) {
    _MOVE_PARTITION_INFO move{};
    move.flags = static_cast<uint16_t>(MOVE_RESIZE | flags);
    move.newStart = kWin + shift;
    move.newSize = win->GetSize() - shift;
    move.handle = HandleOf(win);
    return CPartitionMove(*Disk(0)).Run(&move, MoveOptions{.dropSmallShift = true});
  }

  // The move of ShrinkWindowsFromItsFront, with what the record said, by
  // its kind, at the first write of each kind into the partition's sectors.
  JRV_STATUS MoveUnderWatch(const std::string& image, CPartition* win, uint64_t shift,
                            uint32_t flags, std::map<uint32_t, OperationInfo>* seen) {
    if (!hooks::ObserveTransfers(image, [&](bool write, uint64_t offset, uint64_t) {
          const uint64_t sector = offset / 512;
          if (!write || sector < kWin || !RecordStands(image)) return;
          const OperationInfo info = RecordOf(image);
          seen->emplace(info.kind, info);
        }))
      return JRV_E_INTERNAL;
    const JRV_STATUS rc = ShrinkWindowsFromItsFront(win, shift, flags);
    hooks::ObserveTransfers(image, nullptr);
    return rc;
  }

  // After a move that finished: no record left, a sound table whose
  // Windows entry starts at start, and a sound volume of size sectors there.
  void ExpectWindowsMovedWhole(const std::string& image, uint64_t start, uint64_t size) {
    EXPECT_FALSE(RecordStands(image));
    Finish();
    std::string text;
    EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
    EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "First sector"), std::to_string(start));
    EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "Partition name"), "Windows");
    EXPECT_EQ(NtfsFault(image, start, size), "");
  }

  // ntfsfix's check of the NTFS volume of size sectors at start; its text
  // when it finds a fault, empty when none.
  static std::string NtfsFault(const std::string& image, uint64_t start, uint64_t size) {
    const std::string part = image + ".part";
    EXPECT_TRUE(vxtest::ExtractRange(image, start * 512, size * 512, part));
    int st = 0;
    const std::string fix = Sh("ntfsfix -n '" + part + "' 2>&1", &st);
    return st == 0 ? std::string() : fix;
  }
};

// Between the two commits of a move the partition has no entry in the
// table; at no write may the disk hold neither its entry nor the record
// that writes it back. (A crash at such a write would lose the partition.)
TEST_F(CrashOrder, AnEntryLeavesTheTableOnlyUnderItsRecordAndComesBackBeforeItGoes) {
  const std::string image = MacDisk("entry.img");
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  CPartition* win = Windows();
  ASSERT_NE(win, nullptr);
  int writes = 0;
  std::vector<std::string> lost;
  ASSERT_TRUE(hooks::ObserveTransfers(image, [&](bool write, uint64_t offset, uint64_t) {
    if (!write) return;
    ++writes;
    if (!PrimaryHasEntryAt(image, kWin) && !RecordStands(image))
      lost.push_back("before the write at byte " + std::to_string(offset));
  }));
  CJrvRestartSaver saver;
  ASSERT_EQ(saver.Init(disk), 0u);
  ASSERT_EQ(CTableCommit(*disk).DeletePartitionAndDisableCommit(win, &saver), JRV_OK);
  EXPECT_FALSE(PrimaryHasEntryAt(image, kWin));
  EXPECT_TRUE(RecordStands(image));
  ASSERT_EQ(CTableCommit(*disk).EnableCommitAndCommitEx(win, &saver), JRV_OK);
  hooks::ObserveTransfers(image, nullptr);
  EXPECT_GT(writes, 4);
  EXPECT_TRUE(lost.empty()) << "the partition had no entry and no record " << lost.size()
                            << " times, first " << lost.front();
  EXPECT_TRUE(PrimaryHasEntryAt(image, kWin));
  EXPECT_FALSE(RecordStands(image));
  Finish();
  std::string text;
  EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
  EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "Partition name"), "Windows");
}

// A move up that keeps the end (the Windows side when the Mac side grows)
// cuts the volume's tail off on the way: from before the file system's
// first write into the partition the record names the whole volume where
// it lies and the extent it is going to, shorter by the shift, so that a
// restart opens its window over the old volume and writes the new entry.
TEST_F(CrashOrder, AMoveThatCutsTheTailNamesTheWholeVolumeAndItsNewExtentFirst) {
  const std::string image = MacDisk("cut.img");
  ScanForWriting({image});
  CPartition* win = Windows();
  ASSERT_NE(win, nullptr);
  const uint64_t shift = 16384;  // 8 MiB up; the end stays
  std::map<uint32_t, OperationInfo> seen;
  ASSERT_EQ(MoveUnderWatch(image, win, shift, 0, &seen), JRV_OK);
  const uint64_t start = win->GetStart(), size = kLastUsable - start + 1;
  EXPECT_NEAR(static_cast<double>(start), static_cast<double>(kWin + shift), 2048.0);
  EXPECT_EQ(seen.count(OPERATION_RESIZE), 0u) << "the volume shrank on its own first";
  ASSERT_EQ(seen.count(OPERATION_MOVE), 1u);
  const OperationInfo& moving = seen[OPERATION_MOVE];
  EXPECT_EQ(+moving.before.firstSector, kWin);
  EXPECT_EQ(+moving.before.lastSector, kLastUsable) << "the whole volume";
  EXPECT_EQ(+moving.after.firstSector, start);
  EXPECT_EQ(+moving.after.lastSector, kLastUsable);
  ExpectWindowsMovedWhole(image, start, size);
}

// Where the volume cannot be cut on the way (here a surface test of the
// new place is asked for first), it shrinks first: the record says
// "resizing to n sectors" before the file system's first write, and at
// the data move it names the shrunk volume and the target, so that a
// restart opens its window over what is really there.
TEST_F(CrashOrder, AResizeUnderTheRecordSaysWhereItIsGoingAndTheMoveNamesTheShrunkVolume) {
  const std::string image = MacDisk("stages.img");
  ScanForWriting({image});
  CPartition* win = Windows();
  ASSERT_NE(win, nullptr);
  const uint64_t shift = 16384;  // 8 MiB up; the end stays
  // What the record said at the first write of each stage into the
  // partition's sectors: the resize inside the old extent, the move into
  // the target's new sectors.
  std::map<uint32_t, OperationInfo> seen;
  ASSERT_EQ(MoveUnderWatch(image, win, shift, MOVE_SURFACE_TEST, &seen), JRV_OK);
  // The start is aligned by the move; the end stays.
  const uint64_t start = win->GetStart(), size = kLastUsable - start + 1;
  EXPECT_NEAR(static_cast<double>(start), static_cast<double>(kWin + shift), 2048.0);
  ASSERT_EQ(seen.count(OPERATION_RESIZE), 1u) << "no resize record before the file system changed";
  const OperationInfo& resize = seen[OPERATION_RESIZE];
  EXPECT_EQ(+resize.before.firstSector, kWin);
  EXPECT_EQ(+resize.before.lastSector, kLastUsable);
  EXPECT_EQ(+resize.after.firstSector, size) << "the new size in sectors";
  ASSERT_EQ(seen.count(OPERATION_MOVE), 1u);
  const OperationInfo& moving = seen[OPERATION_MOVE];
  EXPECT_EQ(+moving.before.firstSector, kWin);
  EXPECT_EQ(+moving.before.lastSector, kWin + size - 1) << "the shrunk volume";
  EXPECT_EQ(+moving.after.firstSector, start);
  EXPECT_EQ(+moving.after.lastSector, kLastUsable);
  ExpectWindowsMovedWhole(image, start, size);
}

// The move's first record write fails (the disk refuses it once): nothing
// of the volume was touched, and its entry goes back exactly where it was,
// on a start that the disk's alignment would round (4 KiB, not 1 MiB).
TEST_F(CrashOrder, AFailedMoveThatTouchedNothingPutsTheEntryBackExactly) {
  const std::string image = MacDisk("back.img");
  ScanForWriting({image});
  CPartition* win = Windows();
  ASSERT_NE(win, nullptr);
  // The restart data lies in the gap in front of the EFI partition, from
  // sector 36 on; the first write there is the library's own record.
  ASSERT_TRUE(hooks::AddFault(image, hooks::FaultKind::WriteError, 36 * 512, 4 * 512, 0, 1));
  const JRV_STATUS rc = ShrinkWindowsFromItsFront(win, 16384);
  EXPECT_NE(rc, JRV_OK);
  EXPECT_STRNE(getErrorDescription(rc), "") << std::hex << rc;
  EXPECT_FALSE(RecordStands(image));
  Finish();
  EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "First sector"), std::to_string(kWin));
  std::string text;
  EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
}

// The move's last write, which clears the record's area once sector 0 is
// back, fails once: the volume stands at its new place, but the move is
// not reported as done. The area left unclean is the record's own: the
// next move takes it, and leaves it empty.
TEST_F(CrashOrder, AMoveWhoseRecordCannotBeClearedFailsAndTheNextMoveTakesTheArea) {
  const std::string image = MacDisk("clear.img");
  ScanForWriting({image});
  CPartition* win = Windows();
  ASSERT_NE(win, nullptr);
  // The header sector beside the GPT is written twice: the former sector
  // 0 kept there first, cleared last.
  ASSERT_TRUE(hooks::AddFault(image, hooks::FaultKind::WriteError, 34 * 512, 512, 1, 1));
  const JRV_STATUS rc = ShrinkWindowsFromItsFront(win, 16384);
  EXPECT_NE(rc, JRV_OK) << "the record's area was not cleared";
  EXPECT_STRNE(getErrorDescription(rc), "") << std::hex << rc;
  EXPECT_FALSE(RecordStands(image));
  hooks::ClearAll();
  const uint64_t moved = win->GetStart();
  EXPECT_GT(moved, kWin);
  Finish();
  EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "First sector"), std::to_string(moved));

  ScanForWriting({image});
  win = Windows(moved);
  ASSERT_NE(win, nullptr);
  _MOVE_PARTITION_INFO move{};
  move.flags = MOVE_RESIZE;
  move.newStart = moved - 8192;
  move.newSize = win->GetSize();
  move.handle = HandleOf(win);
  EXPECT_EQ(CPartitionMove(*Disk(0)).Run(&move, MoveOptions{.dropSmallShift = true}), JRV_OK);
  const uint64_t back = win->GetStart(), size = win->GetSize();
  EXPECT_LT(back, moved);
  Finish();
  EXPECT_EQ(vxscan::SgdiskInfo(image, 3, "First sector"), std::to_string(back));
  EXPECT_EQ(ReadAt(image, 34 * 512, 6 * 512), std::vector<uint8_t>(6 * 512, 0));
  std::string text;
  EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
  EXPECT_EQ(NtfsFault(image, back, size), "");
}

// The backup copy of a GPT write fails once: the primary is new, the
// backup old, which sgdisk reports; the next start writes the backup anew
// from the primary.
TEST_F(CrashOrder, GptCopiesThatDisagreeAreMadeWholeAtTheNextStart) {
  const std::string image = MacDisk("copies.img", false);
  ScanForWriting({image});
  CPartition* mac = Disk(0)->GetPartByStart(kMac);
  ASSERT_NE(mac, nullptr);
  const uint64_t backupFirst = (128ull << 20) / 512 - 33;
  ASSERT_TRUE(
      hooks::AddFault(image, hooks::FaultKind::WriteError, backupFirst * 512, 33 * 512, 0, 1));
  const JRV_STATUS rc = CPartitionEntryMove(*mac).Resize(mac->GetSize() - 2048);
  EXPECT_NE(rc, JRV_OK);
  EXPECT_STRNE(getErrorDescription(rc), "") << std::hex << rc;
  hooks::ClearAll();
  Finish();
  std::string text;
  EXPECT_FALSE(vxcommit::SgdiskClean(image, &text)) << "the two copies should differ now";
  EXPECT_NE(text.find("differ"), std::string::npos) << text;

  ScanForWriting({image});
  EXPECT_EQ(CTableCommit(*Disk(0)).RepairTableCopies(), JRV_OK);
  Finish();
  EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
  // The primary's table, the new one, is the one both copies tell.
  EXPECT_EQ(vxscan::SgdiskInfo(image, 2, "Last sector"),
            std::to_string(kMac + (kWin - kMac) - 2048 - 1));
  // A sound table is left alone.
  const std::string sum = vxtest::FileDigest(image);
  ScanForWriting({image});
  EXPECT_EQ(CTableCommit(*Disk(0)).RepairTableCopies(), JRV_OK);
  Finish();
  EXPECT_EQ(vxtest::FileDigest(image), sum);
}

// A GPT disk becomes an MBR disk, with and without a hybrid MBR: before
// each write to a table area the image holds a table that lists every
// partition at its place (sfdisk reads it), the GPT first and the MBR from
// the write of its entries on; never an empty or half-erased one.
TEST_F(CrashOrder, AConversionToMbrHoldsOneValidTableAtEveryWrite) {
  for (const bool hybrid : {false, true}) {
    SCOPED_TRACE(hybrid ? "hybrid" : "plain");
    const std::string image = Image(hybrid ? "hybrid.img" : "plain.img", 64ull << 20);
    int st = 0;
    const std::string made =
        Sh("sgdisk -n 1:2048:20479 -t 1:EF00 -n 2:20480:40959 -t 2:0700 "
           "-n 3:40960:61439 -t 3:8300 '" +
               image + "'" + (hybrid ? " && sgdisk -h 2:3 '" + image + "'" : std::string()),
           &st);
    ASSERT_EQ(st, 0) << made;
    ScanForWriting({image});
    std::vector<std::string> bare;
    int writes = 0;
    auto tableLists = [&](const std::string& path) {
      const std::string dump = Sh("sfdisk -d '" + path + "' 2>/dev/null");
      for (const char* start : {"start=        2048", "start=       20480", "start=       40960"})
        if (dump.find(start) == std::string::npos) return false;
      return true;
    };
    const uint64_t sectors = (64ull << 20) / 512;
    ASSERT_TRUE(hooks::ObserveTransfers(image, [&](bool write, uint64_t offset, uint64_t) {
      // Only the table areas change what a reader of the disk finds.
      const uint64_t sector = offset / 512;
      if (!write || (sector >= 34 && sector < sectors - 33)) return;
      ++writes;
      if (!tableLists(image)) bare.push_back(std::to_string(offset));
    }));
    EXPECT_EQ(Disk(0)->ConvertToBasicMbr(4, 0), JRV_OK);
    hooks::ObserveTransfers(image, nullptr);
    Finish();
    EXPECT_GT(writes, 2);
    EXPECT_TRUE(bare.empty()) << bare.size() << " writes met a disk without the table, the first "
                              << "at byte " << bare.front();
    EXPECT_TRUE(tableLists(image)) << Sh("sfdisk -d '" + image + "'");
    EXPECT_NE(Sh("sfdisk -d '" + image + "'").find("label: dos"), std::string::npos);
    std::string text;
    EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
  }
}

}  // namespace

}  // namespace crashorder_test
