// SPDX-License-Identifier: GPL-2.0-or-later
// Failures after something was written, on the filled demo disk (1 GiB):
// the restart record stays whatever the failure was, the next start (as a
// user starts the program again, answering "finish") carries the work to
// its end, and the disk is then judged by the outside readers only: the
// table sgdisk prints, sgdisk -v, and the fixture's verifier (the hybrid
// MBR, every manifest file read back, ntfsfix -n, ntfsresize's check, the
// NTFS boot sector's own place, the HFS+ checker).
//
// - a walk that fails with a status that is no transfer error, after the
//   Mac volume shrank, keeps its record and is finished by the next start;
// - a boot record that could not be fitted to the partition's new place
//   fails the move with a status that has a text, keeps the record while
//   the correction fails, and is fitted by a later start;
// - on a disk laid out as a Mac lays it out, a walk whose partner's data
//   has moved but whose next write fails (the partner's entry, its grow,
//   the Mac volume's grow) is carried by the next start to the asked
//   layout, with Windows' boot sector and its backup naming the partner's
//   new start.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/move/partitionmove.h"
#include "engine/stub1/move/partitionresize.h"
#include "engine/stub1/redistribute/redistributionwalk.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/demo_fixture.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"
#include "testsupport/fixturedisk.h"
#include "testsupport/treepaths.h"

namespace failurerecord_test {

namespace {

using vxdemo::Extent;

using vxscan::ReadAt;
using vxscan::Sh;
namespace hooks = compat::disks::testhooks;

constexpr uint64_t kMiB = 2048;  // sectors
constexpr int kMacNumber = 2, kWinNumber = 3;

class RecordAfterFailure : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS(VX_DEMO_TOOLS);
  }
  void TearDown() override {
    hooks::ClearAll();
    ExternCritAns = nullptr;
    CommitTest::TearDown();
  }

  // A fresh copy of the filled demo disk, laid out as the options say.
  void Prepare(const std::string& options = "--apple-boot 0") {
    const vxtest::FixtureDisk& m = vxtest::MadeFixtureDisk(options, "1G");
    ASSERT_EQ(m.error, "");
    manifest_ = m.manifest;
    image_ = dir_ / "disk.img";
    Sh("cp --sparse=always '" + m.image + "' '" + image_ + "'");
  }

  Extent Entry(int number) { return vxdemo::EntryExtent(image_, number); }

  std::string Verify() { return vxdemo::VerifyResized(image_, "mac,windows", manifest_); }

  std::string SgdiskV() {
    std::string text;
    return vxcommit::SgdiskClean(image_, &text) ? std::string() : text;
  }

  // Where the NTFS boot sector of the partition starting at first keeps
  // its backup (its volume's sector count on), as a byte offset.
  uint64_t BackupBootAt(uint64_t first) {
    const std::vector<uint8_t> boot = ReadAt(image_, first * 512, 512);
    return boot.size() == 512 ? (first + le::get<uint64_t>(&boot[40])) * 512 : 0;
  }

  // "" when the NTFS boot sector of the partition at entry and its backup
  // both name the entry's first sector as their hidden sectors, lie inside
  // the entry and agree; else what is wrong.
  std::string BootRecordsFit(const Extent& entry) {
    const std::vector<uint8_t> boot = ReadAt(image_, entry.first * 512, 512);
    if (boot.size() != 512 || std::memcmp(&boot[3], "NTFS    ", 8) != 0)
      return "no NTFS boot sector at the entry's start";
    const uint64_t backup = BackupBootAt(entry.first);
    if (backup / 512 <= entry.first || backup / 512 > entry.last)
      return "the backup boot sector lies outside the entry (sector " +
             std::to_string(backup / 512) + ")";
    const std::vector<uint8_t> copy = ReadAt(image_, backup, 512);
    std::string wrong;
    for (const auto* b : {&boot, &copy}) {
      const uint32_t hidden = le::get<uint32_t>(b->data() + 28);
      if (hidden != entry.first)
        wrong += std::string(b == &boot ? "the boot sector" : "its backup") + " names " +
                 std::to_string(hidden) + " as its start; ";
    }
    if (wrong.empty() && boot != copy) wrong = "the boot sector and its backup disagree";
    return wrong;
  }

  bool RecordStands() { return le::u32(ReadAt(image_, 440, 4).data()) == kRestartSaverTag; }

  // The Mac partition resized to size sectors by the whole walk.
  JRV_STATUS Redistribute(uint64_t macFirst, uint64_t size) {
    ScanForWriting({image_});
    CPartition* mac = PartAt(macFirst);
    EXPECT_NE(mac, nullptr);
    const JRV_STATUS rc =
        mac ? CRedistributionWalk(*Disk(0), mac).Run(size) : JRV_STATUS{JRV_E_INTERNAL};
    Finish();
    return rc;
  }

  // The partition at from moved to start, as the move action moves it.
  JRV_STATUS MoveTo(uint64_t from, uint64_t start) {
    ScanForWriting({image_});
    CPartition* p = PartAt(from);
    EXPECT_NE(p, nullptr);
    if (!p) {
      Finish();
      return JRV_E_INTERNAL;
    }
    _MOVE_PARTITION_INFO move{};
    move.newStart = start;
    move.newSize = p->GetSize();
    move.handle = HandleOf(p);
    const JRV_STATUS rc = CPartitionMove(*Disk(0)).Run(
        &move, MoveOptions{.dropSmallShift = true, .correctRegistry = true});
    Finish();
    return rc;
  }

  // Starts again until the record is gone, as often as a walk needs (its
  // cut-off step, then the walk in a model read anew); false when it stays.
  bool StartAgainUntilDone() {
    for (int start = 0; start < 4 && RecordStands(); ++start) StartAgain(image_);
    return !RecordStands();
  }

  std::string image_, manifest_;
};

// The Mac partition's table write is refused with a status that is no
// transfer error (as a layer below that runs out of memory answers) after
// its HFS+ volume shrank: the disk is neither the old layout nor the asked
// one. The walk's record once went with such a failure; it stays, and the
// next start reaches the asked layout.
TEST_F(RecordAfterFailure, AWalkThatFailsAfterItWroteKeepsItsRecordForTheNextStart) {
  Prepare();
  if (HasFatalFailure()) return;
  const Extent mac = Entry(kMacNumber), win = Entry(kWinNumber);
  const uint64_t shift = 256 * kMiB;
  ScanForWriting({image_});
  CPartition* left = PartAt(mac.first);
  ASSERT_NE(left, nullptr);
  // The GPT's header and entries at the disk's head: nothing else of the
  // walk lies there, so the first write refused is the first table write,
  // which comes after the volume's own.
  for (auto* g : guards_) {
    g->failStatus = OMVL::OMVL_E_NO_MEMORY;
    g->failWhere = [](uint64_t sector) { return sector >= 1 && sector < 34; };
  }
  const JRV_STATUS rc = CRedistributionWalk(*Disk(0), left).Run(mac.last - mac.first + 1 - shift);
  Finish();
  ASSERT_NE(rc, JRV_OK);
  EXPECT_NE(rc, JRV_E_DISK_IO) << "the failure was meant to be no transfer error";
  EXPECT_STRNE(getErrorDescription(rc), "") << std::hex << rc;
  ASSERT_TRUE(RecordStands()) << "the walk's record went with a failure after the volume shrank";
  EXPECT_EQ(SgdiskV(), "");

  ASSERT_TRUE(StartAgainUntilDone());
  EXPECT_EQ(Entry(kMacNumber), (Extent{mac.first, mac.last - shift}));
  EXPECT_EQ(Entry(kWinNumber), (Extent{win.first - shift, win.last}));
  EXPECT_EQ(SgdiskV(), "");
  EXPECT_EQ(Verify(), "");
}

// Fitting the moved Windows boot sector to its new place fails at the
// write of its backup, twice (the disk refuses it): the operation answers
// a status with a text instead of success, the boot sector and its backup
// agree on what they held before, and the record stays; the next start
// fails the same way and keeps it; the one after fits the boot record and
// carries the work to its end. Once, the failure was not told and the
// record went.
TEST_F(RecordAfterFailure, ABootRecordNotFittedToItsNewPlaceIsToldAndFittedByALaterStart) {
  struct Case {
    const char* name;
    // Makes room for the operation (or nothing); then the operation.
    std::function<void(const Extent& mac, const Extent& win)> before;
    std::function<JRV_STATUS(const Extent& mac, const Extent& win)> operation;
    // The Mac and Windows entries at the end.
    std::function<std::pair<Extent, Extent>(const Extent& mac, const Extent& win)> after;
  };
  const uint64_t grow = 128 * kMiB, move = 64 * kMiB;
  const Case cases[] = {
      {"the Mac side grown by a redistribution", [](const Extent&, const Extent&) {},
       [&](const Extent& mac, const Extent&) {
         return Redistribute(mac.first, mac.last - mac.first + 1 + grow);
       },
       [&](const Extent& mac, const Extent& win) {
         return std::make_pair(Extent{mac.first, mac.last + grow},
                               Extent{win.first + grow, win.last});
       }},
      {"Windows moved down by the move action",
       [&](const Extent& mac, const Extent&) {
         // Room in front of Windows: the Mac partition alone shrinks.
         ScanForWriting({image_});
         CPartition* p = PartAt(mac.first);
         ASSERT_NE(p, nullptr);
         ASSERT_EQ(CPartitionResize(*p).Run(
                       mac.last - mac.first + 1 - 2 * move, nullptr, ResizeOptionTestSurface::No,
                       ResizeOptionChangeRegistry::Yes, ResizeOptionOpenProgress::No,
                       ResizeOptionHotResize::OfflineOnly),
                   JRV_OK);
         Finish();
       },
       [&](const Extent&, const Extent& win) { return MoveTo(win.first, win.first - move); },
       [&](const Extent& mac, const Extent& win) {
         return std::make_pair(mac, Extent{win.first - move, win.last - move});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooks::ClearAll();
    Prepare();
    if (HasFatalFailure()) return;
    c.before(Entry(kMacNumber), Entry(kWinNumber));
    if (HasFatalFailure()) return;
    const Extent mac = Entry(kMacNumber), win = Entry(kWinNumber);
    const std::string start = dir_ / "start.img";
    Sh("cp --sparse=always '" + image_ + "' '" + start + "'");

    // A run that succeeds shows where the backup boot sector lands, and
    // how many writes reach it: the last is the correction's.
    std::vector<std::pair<uint64_t, uint64_t>> writes;
    ASSERT_TRUE(hooks::ObserveTransfers(image_, [&](bool write, uint64_t offset, uint64_t length) {
      if (write) writes.push_back({offset, length});
    }));
    ASSERT_EQ(c.operation(mac, win), JRV_OK);
    hooks::ClearAll();
    const auto [macAfter, winAfter] = c.after(mac, win);
    ASSERT_EQ(Entry(kWinNumber), winAfter);
    const std::vector<uint8_t> fitted = ReadAt(image_, winAfter.first * 512, 512);
    ASSERT_EQ(fitted.size(), 512u);
    const uint64_t backup = (winAfter.first + le::get<uint64_t>(&fitted[40])) * 512;
    uint32_t reaching = 0;
    for (const auto& [offset, length] : writes)
      reaching += offset < backup + 512 && backup < offset + length;
    ASSERT_GE(reaching, 1u);

    // The same from the start, the correction's backup write refused,
    // and the next start's as well.
    Sh("cp --sparse=always '" + start + "' '" + image_ + "'");
    ASSERT_TRUE(
        hooks::AddFault(image_, hooks::FaultKind::WriteError, backup, 512, reaching - 1, 2));
    const JRV_STATUS rc = c.operation(mac, win);
    EXPECT_EQ(rc, JRV_E_DISK_IO) << std::hex << rc;
    EXPECT_STRNE(getErrorDescription(rc), "");
    EXPECT_TRUE(RecordStands()) << "the record went with the boot record not fitted";
    EXPECT_EQ(Entry(kWinNumber), winAfter);
    const std::vector<uint8_t> boot = ReadAt(image_, winAfter.first * 512, 512);
    const std::vector<uint8_t> copy = ReadAt(image_, backup, 512);
    EXPECT_EQ(boot, copy) << "the boot sector and its backup disagree";
    EXPECT_EQ(SgdiskV(), "");

    StartAgain(image_);
    EXPECT_TRUE(RecordStands()) << "a start whose correction failed ended the record";
    ASSERT_TRUE(StartAgainUntilDone());
    EXPECT_EQ(Entry(kMacNumber), macAfter);
    EXPECT_EQ(Entry(kWinNumber), winAfter);
    EXPECT_EQ(le::get<uint32_t>(ReadAt(image_, winAfter.first * 512, 512).data() + 28),
              winAfter.first);
    EXPECT_EQ(SgdiskV(), "");
    EXPECT_EQ(Verify(), "");
  }
}

// A walk on a disk laid out as a Mac lays it out (the EFI system
// partition at sector 40, Windows up to the last usable sector) moves
// the Windows partition's data, and a write after the data move fails
// once: the partner's entry at its new place, the partner's grow back to
// its end when the Mac side shrinks, the Mac volume's grow when it grows.
// The data then lies at the new place, the boot sector's hidden sectors
// naming the old one until something fits it. Once the next start (the
// user answering "finish") has carried the walk to the layout a walk
// without the failure reaches, the boot sector and its backup both name
// the entry's start and the outside readers accept the disk.
TEST_F(RecordAfterFailure, AMovedPartnersBootRecordNamesItsNewPlaceWhenALaterStepFails) {
  // The write refused: the first of those reaching [first, last] after
  // passFirst others reached it.
  struct Fault {
    Extent at;
    uint32_t passFirst = 0;
  };
  using Writes = std::vector<std::pair<uint64_t, uint64_t>>;  // sectors, in order
  // How many of the writes before the index-th reach the extent.
  const auto reaching = [](const Writes& writes, size_t index, const Extent& e) {
    uint32_t n = 0;
    for (size_t k = 0; k < index && k < writes.size(); ++k)
      n += writes[k].first <= e.last && e.first <= writes[k].second;
    return n;
  };
  // The index of the first write reaching the extent.
  const auto firstReaching = [](const Writes& writes, const Extent& e) {
    size_t k = 0;
    while (k < writes.size() && !(writes[k].first <= e.last && e.first <= writes[k].second)) ++k;
    return k;
  };
  struct Case {
    const char* name;
    int64_t change;  // of the Mac partition's size, in sectors
    // From the entries before the walk, the partner's entry after it and
    // the writes of a walk without the failure.
    std::function<Fault(const Extent& mac, const Extent& win, const Extent& winAfter,
                        const Writes& writes)>
        fault;
  };
  const int64_t change = 192 * kMiB;
  const Extent primaryTable{1, 33};
  const Case cases[] = {
      {"the Mac side shrunk: the partner's entry at its new place fails", -change,
       [&](const Extent&, const Extent&, const Extent& winAfter, const Writes& writes) {
         // The data move writes the partner's boot sector at its new
         // place first (the Mac volume's shrink does not reach it); the
         // GPT's entries are written next with the moved entry.
         const size_t moved = firstReaching(writes, Extent{winAfter.first, winAfter.first});
         return Fault{primaryTable, reaching(writes, moved, primaryTable)};
       }},
      {"the Mac side shrunk: the partner's grow fails", -change,
       [](const Extent&, const Extent& win, const Extent& winAfter, const Writes&) {
         // The partner's tail behind its moved volume: only its grow
         // writes there.
         return Fault{Extent{winAfter.first + (win.last - win.first + 1), win.last}};
       }},
      {"the Mac side grown: the Mac volume's grow fails", change,
       [](const Extent& mac, const Extent&, const Extent&, const Writes&) {
         // The Mac volume as it was: the partner's shrink and move stay in
         // their own extents.
         return Fault{mac};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooks::ClearAll();
    Prepare("--mac-layout --apple-boot 0");
    if (HasFatalFailure()) return;
    const Extent mac = Entry(kMacNumber), win = Entry(kWinNumber);
    const uint64_t size =
        static_cast<uint64_t>(static_cast<int64_t>(mac.last - mac.first + 1) + c.change);
    const std::string start = dir_ / "start.img";
    Sh("cp --sparse=always '" + image_ + "' '" + start + "'");

    // A walk without the failure shows the layout asked for, and its
    // writes.
    Writes writes;
    ASSERT_TRUE(hooks::ObserveTransfers(image_, [&](bool write, uint64_t offset, uint64_t length) {
      if (write && length) writes.push_back({offset / 512, (offset + length - 1) / 512});
    }));
    ASSERT_EQ(Redistribute(mac.first, size), JRV_OK);
    hooks::ClearAll();
    const Extent macAsked = Entry(kMacNumber), winAsked = Entry(kWinNumber);
    ASSERT_EQ(macAsked, (Extent{mac.first, mac.first + size - 1}));
    ASSERT_EQ(winAsked.last, win.last) << "the partner keeps its end";
    ASSERT_NE(winAsked.first, win.first);
    EXPECT_EQ(BootRecordsFit(winAsked), "");

    // The same from the start, the chosen write failing once.
    Sh("cp --sparse=always '" + start + "' '" + image_ + "'");
    const Fault f = c.fault(mac, win, winAsked, writes);
    ASSERT_LE(f.at.first, f.at.last);
    ASSERT_TRUE(hooks::AddFault(image_, hooks::FaultKind::WriteError, f.at.first * 512,
                                (f.at.last - f.at.first + 1) * 512, f.passFirst, 1));
    const JRV_STATUS rc = Redistribute(mac.first, size);
    hooks::ClearAll();
    ASSERT_NE(rc, JRV_OK) << "the write after the move was meant to fail";
    EXPECT_STRNE(getErrorDescription(rc), "") << std::hex << rc;
    ASSERT_TRUE(RecordStands()) << "the walk's record went with the partner's data moved";
    // The partner's data lies at its new place (its entry there, or out
    // of the table), and the step after the data move was not done: the
    // Mac partition is not yet at the asked size, or the partner not yet
    // back at its end. Where the move wrote the entry, its boot record is
    // fitted already.
    const Extent winStopped = Entry(kWinNumber);
    ASSERT_TRUE(winStopped.first == 0 || winStopped.first == winAsked.first)
        << "the failure came before the partner's data moved: " << winStopped;
    EXPECT_TRUE(Entry(kMacNumber) != macAsked || winStopped != winAsked)
        << "the failure came after the walk's last step";
    if (winStopped.first != 0) {
      EXPECT_EQ(BootRecordsFit(winStopped), "");
    }
    EXPECT_EQ(SgdiskV(), "");

    ASSERT_TRUE(StartAgainUntilDone());
    EXPECT_EQ(Entry(kMacNumber), macAsked);
    EXPECT_EQ(Entry(kWinNumber), winAsked);
    EXPECT_EQ(BootRecordsFit(Entry(kWinNumber)), "");
    EXPECT_EQ(SgdiskV(), "");
    EXPECT_EQ(Verify(), "");
  }
}

}  // namespace

}  // namespace failurerecord_test
