// SPDX-License-Identifier: GPL-2.0-or-later
// The demo disk (FAT32, HFS+, NTFS) copied partition by partition through
// the disk-copy action onto a larger and a smaller disk, keeping the
// source's positions or resizing in proportion. Judged from outside: the
// target's table (sfdisk -d) is the layout planned for it, sgdisk -v finds
// no problem, each copy checks clean (fsck.fat, ntfsfix, our HFS+ checker)
// and the FAT and NTFS file trees read back as the source's (mtools,
// ntfs-3g's ntfsls), the NTFS copy's boot sectors name its place (xxd),
// and the target keeps a hybrid MBR as the source does (fdisk). A copy cut off at a write leaves a
// target whose table, once the program is started again, names nothing or a run of the planned
// entries, each over a whole copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/copy/copydiskplan.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/copy/copydisk_testing.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/treepaths.h"

namespace copy_disk_test {

namespace {

using vxcopy::Extent;
using vxcopy::kCopyDiskEx;
using vxscan::kDemoEfi;
using vxscan::kDemoEnd;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::Sh;
namespace hooks = compat::disks::testhooks;

enum class Fs { Fat, Hfs, Ntfs };
constexpr Fs kOrder[] = {Fs::Fat, Fs::Hfs, Fs::Ntfs};

// The entries of an image as sfdisk dumps them, in table order.
std::vector<Extent> SfdiskEntries(const std::string& image) {
  std::vector<Extent> out;
  const std::string text = Sh("sfdisk -d '" + image + "'");
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    unsigned long long a = 0, b = 0;
    const size_t colon = line.find(" : start=");
    if (colon != std::string::npos &&
        std::sscanf(line.c_str() + colon, " : start= %llu, size= %llu", &a, &b) == 2)
      out.push_back({a, b});
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

struct Target {
  const char* what;
  uint64_t mib;
  uint16_t flags;
  bool ntfsKeepsItsSize;
};

class CopyDisk : public vxcopy::CopyDiskTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool :
         {"sfdisk", "sgdisk", "fdisk", "fsck.fat", "ntfsfix", "mtype", "mdir", "ntfsls", "xxd"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }

  // The demo disk with a file on its FAT volume, and an empty GPT target.
  void MakeDisks(uint64_t targetMib) {
    source_ = DemoImage();
    const std::string file = dir_ / "data.bin";
    int st = -1;
    Sh("head -c 300000 /dev/urandom > '" + file + "' && mcopy -i '" + source_ + "@@" +
           std::to_string(kDemoEfi * 512) + "' '" + file + "' ::/data.bin",
       &st);
    ASSERT_EQ(st, 0);
    NewTarget(targetMib);
  }
  void NewTarget(uint64_t mib) {
    int st = -1;
    Sh("rm -f '" + (dir_ / "target.img") + "'", &st);
    target_ = Image("target.img", mib << 20);
    Sh("sgdisk -o '" + target_ + "'", &st);
    ASSERT_EQ(st, 0);
  }

  // A request for the demo disk's three partitions, each may be resized;
  // cylinders of 1 MiB tracks.
  std::vector<uint8_t> Request(uint16_t flags, bool ntfsKeepsItsSize = false) {
    std::vector<uint8_t> block(sizeof(ACT_COPY_DISK_IOSTRUCT) + 3 * sizeof(COPY_PARTITION_INFO), 0);
    auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
    r->sourceHandle = HandleOf(Disk(0));
    r->targetHandle = HandleOf(Disk(1));
    r->flags = flags;
    r->destinationAlignment = 1;
    r->partitionsNumber = 3;
    uint32_t i = 0;
    for (uint64_t start : {kDemoEfi, kDemoMac, kDemoWin}) {
      COPY_PARTITION_INFO* e = CopyDiskEntry(r, i++);
      e->sourceHandle = HandleOf(Disk(0)->GetPartByStart(start));
      const bool fixed = (flags & COPYDISK_KEEP_LAYOUT) || (ntfsKeepsItsSize && start == kDemoWin);
      e->flags = fixed ? 0 : COPYPART_RESIZE;
    }
    return block;
  }

  // The layout the planner makes of the request, on the model only.
  std::vector<Extent> Planned(std::vector<uint8_t> block) {
    std::vector<Extent> out;
    WithPlannedFacet(std::move(block), [&out](const FDISK::DISK_PARTITIONING_FACET& planned) {
      for (uint32_t i = 0; i < planned.PartitionsNumber; ++i)
        out.push_back({planned.Entry(i).Start, planned.Entry(i).Size});
    });
    return out;
  }

  std::string Extract(const std::string& image, const Extent& e, const char* name) {
    std::string part = dir_ / name;
    EXPECT_TRUE(vxtest::ExtractRange(image, e.start * 512, e.size * 512, part));
    return part;
  }

  // The volume's checker answers 0.
  int Check(Fs fs, const Extent& e) {
    int st = -1;
    if (fs == Fs::Hfs) {
      Sh("'" + vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs' -n --offset " +
             std::to_string(e.start * 512) + " --length " + std::to_string(e.size * 512) + " '" +
             target_ + "'",
         &st);
      return st;
    }
    const std::string part = Extract(target_, e, "vol.img");
    Sh(fs == Fs::Fat ? "fsck.fat -n '" + part + "'" : "ntfsfix -n '" + part + "'", &st);
    return st;
  }

  // What an outside reader lists of the volume's files, with the FAT
  // file's contents.
  std::string Tree(const std::string& image, Fs fs, const Extent& e) {
    if (fs == Fs::Fat) {
      const std::string at = "-i '" + image + "@@" + std::to_string(e.start * 512) + "' ";
      return Sh("mdir -/ -b " + at + "::/ | sort") + Sh("mtype " + at + "::/data.bin | b2sum");
    }
    const std::string part = Extract(image, e, "tree.img");
    return Sh("ntfsls -R -l '" + part + "' | awk 'NF > 4 {print $NF, $(NF-4)}' | sort");
  }
};

// On the smaller disk the NTFS volume, last, does not fit at its own size
// where the plan puts it: it shrinks while it is copied. With its size
// kept, the plan gives the room to the others.
const Target kTargets[] = {
    {"larger, positions kept", 400, COPYDISK_KEEP_LAYOUT, false},
    {"larger, proportional", 400, COPYDISK_RESIZE_PROPORTIONALY, false},
    {"smaller, proportional", 180, COPYDISK_RESIZE_PROPORTIONALY, false},
    {"smaller, proportional, NTFS size kept", 180, COPYDISK_RESIZE_PROPORTIONALY, true},
};

TEST_F(CopyDisk, EachPlanLandsOnTheTargetWithTheSourcesFiles) {
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.what);
    MakeDisks(t.mib);
    Scan({source_, target_}, false);
    std::vector<uint8_t> block = Request(t.flags, t.ntfsKeepsItsSize);
    const std::vector<Extent> plan = Planned(block);
    ASSERT_EQ(plan.size(), 3u);
    const std::string sourceSum = vxtest::FileDigest(source_);
    ASSERT_EQ(Copy(&block), JRV_OK);
    // Each entry names the partition the copy made.
    for (uint32_t i = 0; i < 3; ++i)
      EXPECT_NE(static_cast<uint64_t>(
                    CopyDiskEntry(reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data()), i)
                        ->createdHandle),
                0u)
          << i;
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
    EXPECT_NE(Sh("sgdisk -v '" + target_ + "'").find("No problems found"), std::string::npos)
        << Sh("sgdisk -v '" + target_ + "'");
    const std::vector<Extent> entries = SfdiskEntries(target_);
    EXPECT_EQ(entries, plan);
    if (t.flags & COPYDISK_KEEP_LAYOUT) {
      EXPECT_EQ(entries, SfdiskEntries(source_));
    }
    ASSERT_EQ(entries.size(), 3u);
    // The source's hybrid MBR: the target's names the copies beside the
    // EFI-GPT entry.
    const std::string mbr = Sh("fdisk -t dos -l '" + target_ + "' | grep '^/'");
    EXPECT_NE(mbr.find(" ee "), std::string::npos) << mbr;
    EXPECT_NE(mbr.find(" " + std::to_string(entries[2].start) + " "), std::string::npos) << mbr;
    const std::vector<Extent> from = SfdiskEntries(source_);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("partition " + std::to_string(i));
      EXPECT_EQ(Check(kOrder[i], entries[i]), 0);
      if (kOrder[i] != Fs::Hfs) {
        EXPECT_EQ(Tree(target_, kOrder[i], entries[i]), Tree(source_, kOrder[i], from[i]));
      }
      if (kOrder[i] == Fs::Ntfs) {
        // The boot sectors name the copy's own place.
        const vxcopy::HiddenSectors hidden = vxcopy::NtfsHiddenSectors(target_, entries[i].start);
        EXPECT_EQ(hidden.boot, entries[i].start);
        EXPECT_EQ(hidden.backup, entries[i].start);
      }
    }
  }
}

// A source whose hybrid MBR names no active partition: the copy makes the
// partition of the Windows installation it finds on the target active
// (fdisk's boot flag), since a BIOS would start nothing else.
TEST_F(CopyDisk, TheWindowsCopyBecomesActiveWhenNoPartitionIs) {
  VX_NEED_TOOLS("hivexget", "hivexregedit", "ntfscat", "ntfscp", "mkntfs", "flock", "fdisk");
  source_ = dir_ / "windows.img";
  ASSERT_EQ(vxcopy::MakeWindowsDemoWithoutActive(source_), "");
  ASSERT_EQ(Sh("fdisk -t dos -l '" + source_ + "' | grep '^/' | grep -c ' \\* '"), "0\n");
  NewTarget(400);
  Scan({source_, target_}, false);
  std::vector<uint8_t> block = Request(COPYDISK_KEEP_LAYOUT);
  ASSERT_EQ(Copy(&block), JRV_OK);
  Close();
  const std::string active = Sh("fdisk -t dos -l '" + target_ + "' | grep '^/' | grep ' \\* '");
  EXPECT_NE(active.find(" " + std::to_string(kDemoWin) + " "), std::string::npos)
      << Sh("fdisk -t dos -l '" + target_ + "'");
  EXPECT_EQ(std::count(active.begin(), active.end(), '\n'), 1) << active;
}

// A copy that fails part way (the third partition, the Windows volume,
// asks for a copy through the dedup store, which the settings leave
// switched off) gives the target back its old table: the old entry the copies wrote
// over is left out, the one beyond them is named again over its untouched
// data, and none of the copies is named.
TEST_F(CopyDisk, ACopyThatFailsPartWayGivesTheTargetItsOldEntriesBack) {
  MakeDisks(400);
  int st = -1;
  Sh("sgdisk -n 1:2048:40959 -t 1:0700 -n 2:600000:700000 -t 2:8300 '" + target_ +
         "' && head -c 1000000 /dev/urandom | dd of='" + target_ + "' bs=512 seek=600000 " +
         "conv=notrunc status=none",
     &st);
  ASSERT_EQ(st, 0);
  const std::vector<Extent> old = SfdiskEntries(target_);
  ASSERT_EQ(old.size(), 2u);
  const auto beyond = [this, &old] {
    const std::string range = target_ + ".range";
    EXPECT_TRUE(vxtest::ExtractRange(target_, old[1].start * 512, old[1].size * 512, range));
    std::string sum = vxtest::FileDigest(range);
    Sh("rm -f '" + range + "'");
    return sum;
  };
  const std::string beyondSum = beyond();
  const std::string beyondGuid = vxscan::SgdiskInfo(target_, 2, "Partition unique GUID");
  Scan({source_, target_}, false);
  std::vector<uint8_t> block = Request(COPYDISK_KEEP_LAYOUT);
  CopyDiskEntry(reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data()), 2)->flags = COPYPART_DEDUP;
  EXPECT_EQ(Copy(&block), JRV_E_DEDUP_UNAVAILABLE);
  Close();
  EXPECT_EQ(SfdiskEntries(target_), (std::vector<Extent>{old[1]}))
      << Sh("sfdisk -d '" + target_ + "'");
  // The entry keeps its identity.
  ASSERT_FALSE(beyondGuid.empty());
  EXPECT_NE(Sh("sfdisk -d '" + target_ + "'").find("uuid=" + beyondGuid), std::string::npos)
      << Sh("sfdisk -d '" + target_ + "'");
  EXPECT_EQ(beyond(), beyondSum);
  const std::string verify = Sh("sgdisk -v '" + target_ + "'");
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
}

// The request's exclusions (the disk's lists, one partition's) and index
// files reach each partition copy. Files left out and a target index are
// accepted while the copy is queued, with nothing written; applied with
// one partition's list, that partition's copy lacks the file the list
// names and holds every other one. A source index is accepted while
// queued too: it is opened only when the copy runs. A plain copy takes
// whole volumes, whatever the lists say.
TEST_F(CopyDisk, ExclusionsAndIndexFilesReachEachPartitionCopy) {
  constexpr uint64_t kLeaveOutAFile = ~uint64_t{0};
  const Extent kWindows{kDemoWin, vxscan::kDemoEnd - kDemoWin + 1};
  const auto list = [](const char* mask) {
    const std::string masks = std::string(mask) + '\0' + '\0';
    uint32_t error = 0;
    return CustomListStore::AddCustomList(masks.data(), static_cast<uint32_t>(masks.size()),
                                          &error);
  };
  const uint64_t masks = list("*.tmp"), writers = list("some writer");
  ASSERT_NE(masks, 0u);
  ASSERT_NE(writers, 0u);
  struct Case {
    const char* what;
    uint16_t flags;
    uint64_t diskMasks, furtherMasks, diskWriters, lastEntryMasks;
    JRV_STATUS rc;
    bool apply;
  };
  const Case cases[] = {
      {"disk masks", 0, masks, 0, 0, 0, JRV_OK, false},
      {"further masks", 0, 0, masks, 0, 0, JRV_OK, false},
      {"disk writers", 0, 0, 0, writers, 0, JRV_OK, false},
      {"target index", COPYDISK_TARGET_INDEX, 0, 0, 0, 0, JRV_OK, false},
      {"source index", COPYDISK_SOURCE_INDEX, 0, 0, 0, 0, JRV_OK, false},
      {"the last partition's masks", 0, 0, 0, 0, kLeaveOutAFile, JRV_OK, true},
      {"plain copy", COPYDISK_PLAIN, masks, 0, writers, masks, JRV_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeDisks(400);
    // Two files on the Windows volume, one of them named by a list of its
    // own.
    const bool leavesOut = c.lastEntryMasks == kLeaveOutAFile;
    const uint64_t lastEntryMasks = leavesOut ? list("*.tmp") : c.lastEntryMasks;
    if (leavesOut) {
      const std::string part = Extract(source_, kWindows, "windows.img");
      const std::string host = dir_ / "file.bin";
      std::string put = "head -c 70000 /dev/urandom > '" + host + "'";
      for (const char* name : {"keep.bin", "drop.tmp"}) {
        put += " && ntfscp -q '" + part;
        put += "' '" + host;
        put += "' ";
        put += name;
      }
      int st = -1;
      Sh(put, &st);
      ASSERT_EQ(st, 0);
      ASSERT_TRUE(vxtest::PutFileAt(part, source_, kDemoWin * 512));
    }
    const std::string sourceSum = vxtest::FileDigest(source_);
    const std::string targetSum = vxtest::FileDigest(target_);
    Scan({source_, target_}, false);
    const auto request = [&c, lastEntryMasks, this] {
      std::vector<uint8_t> block = Request(COPYDISK_KEEP_LAYOUT | c.flags);
      auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
      r->diskExcludeMasks = c.diskMasks;
      r->furtherExcludeMasks = c.furtherMasks;
      r->diskExcludeWriters = c.diskWriters;
      CopyDiskEntry(r, 2)->excludeMasks = lastEntryMasks;
      return block;
    };
    std::vector<uint8_t> queued = request();
    EXPECT_EQ(man_->ActCodes(kCopyDiskEx, queued.data(), static_cast<uint32_t>(queued.size())),
              c.rc);
    Close();
    EXPECT_EQ(vxtest::FileDigest(target_), targetSum);
    if (!c.apply) continue;
    Scan({source_, target_}, false);
    std::vector<uint8_t> block = request();
    EXPECT_EQ(Copy(&block), c.rc);
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
    const std::string verify = Sh("sgdisk -v '" + target_ + "'");
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    const std::vector<Extent> entries = SfdiskEntries(target_);
    if (c.rc != JRV_OK) {
      EXPECT_TRUE(entries.empty()) << Sh("sfdisk -d '" + target_ + "'");
      continue;
    }
    ASSERT_EQ(entries, SfdiskEntries(source_));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Check(kOrder[i], entries[i]), 0) << i;
    if (!leavesOut) {
      EXPECT_EQ(Tree(target_, Fs::Ntfs, entries[2]), Tree(source_, Fs::Ntfs, entries[2]));
      continue;
    }
    // The source's lines less that of the file left out.
    const auto lines = [](const std::string& text) {
      std::multiset<std::string> out;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) out.insert(line);
      return out;
    };
    std::multiset<std::string> expected = lines(Tree(source_, Fs::Ntfs, entries[2]));
    const auto named = [&expected](const std::string& name) {
      return std::find_if(expected.begin(), expected.end(), [&name](const std::string& line) {
        return line.rfind(name + " ", 0) == 0;
      });
    };
    ASSERT_NE(named("keep.bin"), expected.end());
    ASSERT_NE(named("drop.tmp"), expected.end());
    expected.erase(named("drop.tmp"));
    EXPECT_EQ(lines(Tree(target_, Fs::Ntfs, entries[2])), expected);
  }
}

// A cut at a write through the target's table: nothing more reaches the
// target. After the user starts the program again, its table names
// nothing, the old entries, or the planned entries up to a whole copy,
// each of which checks clean and holds the source's files.
class CopyDiskCut : public CopyDisk {
 protected:
  // Cuts the copy onto a target of `mib` planned with `flags`: at every
  // write, or at a sample that holds the first ones, some spread over the
  // copy, and the first, middle and last write into the last planned
  // entry (where a shrinking copy writes).
  void Cuts(uint64_t mib, uint16_t flags, bool every) {
    MakeDisks(mib);
    Scan({source_, target_}, false);
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    guards_[1]->log = &writes;
    std::vector<uint8_t> block = Request(flags);
    const std::vector<Extent> plan = Planned(block);
    ASSERT_FALSE(plan.empty());
    ASSERT_EQ(Copy(&block), JRV_OK);
    guards_[1]->log = nullptr;
    Close();
    const auto total = static_cast<int64_t>(writes.size());
    ASSERT_GT(total, 3);
    std::vector<int64_t> cuts;
    if (every) {
      for (int64_t n = 0; n < total; ++n) cuts.push_back(n);
    } else {
      cuts = {0, 1, total / 3, total / 2, (2 * total) / 3, total - 1};
      std::vector<int64_t> last;
      for (int64_t n = 0; n < total; ++n) {
        const uint64_t at = writes[static_cast<size_t>(n)].first;
        if (at >= plan.back().start && at <= plan.back().end()) last.push_back(n);
      }
      if (!last.empty())
        cuts.insert(cuts.end(), {last.front(), last[last.size() / 2], last.back()});
    }
    const std::string sourceSum = vxtest::FileDigest(source_);
    for (int64_t cut : cuts) {
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      NewTarget(mib);
      Scan({source_, target_}, false);
      guards_[1]->writesLeft = cut;
      std::vector<uint8_t> again = Request(flags);
      EXPECT_NE(Copy(&again), JRV_OK);
      Close();
      StartAgain();
      EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
      const std::vector<Extent> entries = SfdiskEntries(target_);
      ASSERT_LE(entries.size(), plan.size());
      const std::vector<Extent> from = SfdiskEntries(source_);
      for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        // A copy that fits at its own size where the plan puts it is made
        // at that size and shrunk to the plan after: a cut between leaves
        // it at its own size, a whole volume where no copy lies yet.
        const Extent ownSize{plan[i].start, from[i].size};
        EXPECT_TRUE(entries[i] == plan[i] || entries[i] == ownSize) << entries[i];
        EXPECT_EQ(Check(kOrder[i], entries[i]), 0);
        if (kOrder[i] != Fs::Hfs) {
          EXPECT_EQ(Tree(target_, kOrder[i], entries[i]), Tree(source_, kOrder[i], from[i]));
        }
      }
    }
  }

  // The program started again over both disks, as the user starts it
  // after the cut: the work a start does on every disk runs, the restart
  // question (if any) answered "continue".
  void StartAgain() {
    Scan({source_, target_}, false);
    const CRITANS_PROC answer = [](uint32_t code, void*) -> int32_t {
      return code == RESTART_QUESTION ? 1 : 0;
    };
    for (CDisk* disk : {Disk(0), Disk(1)}) vxcommit::RunRestartWork(*man_, disk, answer);
    CBaseObj::m_writeEnable = 0;
    Close();
  }
};

TEST_F(CopyDiskCut, ACutAtSampledWritesLeavesWholeCopiesOnly) {
  Cuts(400, COPYDISK_KEEP_LAYOUT, false);
}
TEST_F(CopyDiskCut, ACutAtEveryWriteLeavesWholeCopiesOnly) {
  Cuts(400, COPYDISK_KEEP_LAYOUT, true);
}
// Onto the smaller disk the Windows volume shrinks while it is copied.
TEST_F(CopyDiskCut, ACutAtSampledWritesOfAShrinkingCopyLeavesWholeCopiesOnly) {
  Cuts(180, COPYDISK_RESIZE_PROPORTIONALY, false);
}
TEST_F(CopyDiskCut, ACutAtEveryWriteOfAShrinkingCopyLeavesWholeCopiesOnly) {
  Cuts(180, COPYDISK_RESIZE_PROPORTIONALY, true);
}

// A crash in the middle of the shrinking copy, seen at its writes: the
// image as it stands before a write into the Windows copy's planned
// sectors is what a crash right then leaves (the disk layer's observer
// shows it). At the 1st, 2nd, 4th, 8th... of those writes, and before the
// first table write after them, the target's table is sound (sgdisk -v)
// and names only whole copies, none of them the Windows copy yet.
TEST_F(CopyDiskCut, ACrashDuringAShrinkingCopyLeavesWholeCopiesOnly) {
  MakeDisks(180);
  Scan({source_, target_}, false);
  std::vector<uint8_t> block = Request(COPYDISK_RESIZE_PROPORTIONALY);
  const std::vector<Extent> plan = Planned(block);
  ASSERT_EQ(plan.size(), 3u);
  const uint64_t first = plan[2].start * 512, last = (plan[2].end() + 1) * 512;
  std::vector<std::string> snapshots;
  uint64_t inside = 0;
  bool tableAfter = false;
  const auto snap = [&] {
    const std::string copy = dir_ / ("crash" + std::to_string(snapshots.size()) + ".img");
    Sh("cp --sparse=always '" + target_ + "' '" + copy + "'");
    snapshots.push_back(copy);
  };
  ASSERT_TRUE(hooks::ObserveTransfers(target_, [&](bool write, uint64_t offset, uint64_t) {
    if (!write) return;
    if (offset >= first && offset < last) {
      ++inside;
      if ((inside & (inside - 1)) == 0) snap();
    } else if (inside > 0 && !tableAfter) {
      tableAfter = true;
      snap();
    }
  }));
  const JRV_STATUS rc = Copy(&block);
  hooks::ObserveTransfers(target_, nullptr);
  ASSERT_EQ(rc, JRV_OK);
  Close();
  EXPECT_TRUE(tableAfter);
  ASSERT_GT(snapshots.size(), 4u);
  const std::string copied = target_;
  for (const std::string& image : snapshots) {
    SCOPED_TRACE(image);
    target_ = image;
    const std::string verify = Sh("sgdisk -v '" + image + "'");
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    const std::vector<Extent> entries = SfdiskEntries(image);
    ASSERT_LE(entries.size(), 2u);
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i], plan[i]);
      EXPECT_EQ(Check(kOrder[i], entries[i]), 0);
    }
  }
  target_ = copied;
}

// The older request names only the two disks: its dry run touches no
// image and leaves identifiers in the block, the copy itself gives the
// source's layout with every volume whole.
TEST_F(CopyDisk, ACopyNamingOnlyTheDisksCopiesEveryPartitionAndItsDryRunNothing) {
  constexpr int32_t kCopyDisk = 1, kCheckDiskCopy = 23;
  MakeDisks(400);
  Scan({source_, target_}, false);
  const std::string sums = vxtest::FileDigest(source_) + vxtest::FileDigest(target_);
  const auto request = [this] {
    std::vector<uint8_t> block(sizeof(_COPY_INFO) + 1, 0);
    auto* r = reinterpret_cast<_COPY_INFO*>(block.data());
    r->sourceHandle = HandleOf(Disk(0));
    r->targetHandle = HandleOf(Disk(1));
    r->flags = COPY_DISK_KEEP_LAYOUT;
    return block;
  };
  std::vector<uint8_t> dry = request();
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(man_->ActCodes(kCheckDiskCopy, dry.data(), static_cast<uint32_t>(dry.size())), JRV_OK);
  EXPECT_EQ(CBaseObj::m_writeEnable, 1);
  const auto* d = reinterpret_cast<const _COPY_INFO*>(dry.data());
  EXPECT_EQ(static_cast<uint64_t>(d->sourceHandle), 0u);
  EXPECT_EQ(static_cast<uint64_t>(d->targetHandle), 0u);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(vxtest::FileDigest(source_) + vxtest::FileDigest(target_), sums);

  Scan({source_, target_}, false);
  std::vector<uint8_t> block = request();
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(man_->ActCodes(kCopyDisk, block.data(), static_cast<uint32_t>(block.size())), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  const std::vector<Extent> entries = SfdiskEntries(target_);
  EXPECT_EQ(entries, SfdiskEntries(source_));
  ASSERT_EQ(entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Check(kOrder[i], entries[i]), 0) << i;
  EXPECT_EQ(Tree(target_, Fs::Fat, entries[0]), Tree(source_, Fs::Fat, entries[0]));
}

// Windows puts its recovery partition last, up to the last usable sector
// of its GPT disk: a gap smaller than a cylinder, for which the target's
// model shows no free block. Copied onto a disk of the same size, by
// either request, every partition lies whole at its own place and the
// target's backup table after it (sgdisk, sfdisk, cmp).
TEST_F(CopyDisk, APartitionUpToTheLastUsableSectorIsCopiedWholeInPlace) {
  constexpr int32_t kCopyDisk = 1;
  // 64 MiB: 131,072 sectors, the last usable one 131,038.
  constexpr uint64_t kMib = 64, kLastUsable = 131038;
  const std::vector<Extent> parts = {
      {2048, 40960}, {43008, kLastUsable - 2047 - 43008}, {kLastUsable - 2047, 2048}};
  source_ = Image("recovery.img", kMib << 20);
  int st = -1;
  Sh("sgdisk -a 1 -n 1:2048:43007 -t 1:EF00 -n 2:43008:" + std::to_string(parts[1].end()) +
         " -t 2:0700 -n 3:" + std::to_string(parts[2].start) + ":" + std::to_string(kLastUsable) +
         " -t 3:2700 '" + source_ + "' >/dev/null",
     &st);
  ASSERT_EQ(st, 0);
  ASSERT_EQ(SfdiskEntries(source_), parts);
  for (const Extent& e : parts) {
    Sh("dd if=/dev/urandom of='" + source_ + "' bs=512 seek=" + std::to_string(e.start) +
           " count=" + std::to_string(e.size) + " conv=notrunc status=none",
       &st);
    ASSERT_EQ(st, 0);
  }
  struct Way {
    const char* what;
    bool named;  // the older request, naming only the disks
  } const ways[] = {{"entries listed, places kept", false}, {"disks named, places kept", true}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    NewTarget(kMib);
    Scan({source_, target_}, false);
    std::vector<uint8_t> block;
    if (way.named) {
      block.assign(sizeof(_COPY_INFO) + 1, 0);  // the action's least length
      auto* r = reinterpret_cast<_COPY_INFO*>(block.data());
      r->sourceHandle = HandleOf(Disk(0));
      r->targetHandle = HandleOf(Disk(1));
      r->flags = COPY_DISK_KEEP_LAYOUT;
    } else {
      block.assign(sizeof(ACT_COPY_DISK_IOSTRUCT) + parts.size() * sizeof(COPY_PARTITION_INFO), 0);
      auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
      r->sourceHandle = HandleOf(Disk(0));
      r->targetHandle = HandleOf(Disk(1));
      r->flags = COPYDISK_KEEP_LAYOUT;
      r->destinationAlignment = 2;
      r->partitionsNumber = static_cast<uint32_t>(parts.size());
      for (uint32_t i = 0; i < parts.size(); ++i)
        CopyDiskEntry(r, i)->sourceHandle = HandleOf(Disk(0)->GetPartByStart(parts[i].start));
    }
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(man_->ActCodes(way.named ? kCopyDisk : kCopyDiskEx, block.data(),
                             static_cast<uint32_t>(block.size())),
              JRV_OK);
    CBaseObj::m_writeEnable = 0;
    Close();
    const std::string verify = Sh("sgdisk -v '" + target_ + "'");
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    EXPECT_EQ(SfdiskEntries(target_), parts);
    for (const Extent& e : parts)
      EXPECT_EQ(Sh("cmp -n " + std::to_string(e.size * 512) + " --ignore-initial=" +
                   std::to_string(e.start * 512) + ":" + std::to_string(e.start * 512) + " '" +
                   source_ + "' '" + target_ + "' && echo same"),
                "same\n")
          << e;
  }
}

TEST_F(CopyDisk, ShortAndMissingRequestsAreRefused) {
  MakeDisks(400);
  Scan({source_, target_}, false);
  std::vector<uint8_t> block = Request(COPYDISK_KEEP_LAYOUT);
  const std::string before = vxtest::FileDigest(target_);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(man_->ActCodes(kCopyDiskEx, block.data(), 6154), JRV_E_PARAM_TOO_SMALL);
  // Entries the block does not hold.
  EXPECT_EQ(man_->ActCodes(kCopyDiskEx, block.data(), 6155), JRV_E_PARAM_TOO_SMALL);
  auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
  r->targetHandle = r->sourceHandle;
  EXPECT_EQ(man_->ActCodes(kCopyDiskEx, block.data(), static_cast<uint32_t>(block.size())),
            JRV_E_DISK_NOT_VALID);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(vxtest::FileDigest(target_), before);
}

}  // namespace

}  // namespace copy_disk_test
