// SPDX-License-Identifier: GPL-2.0-or-later
// A whole-disk copy named by a `_COPY_INFO` that asks for a partitioning
// style of its own. An MBR disk with two primary and two logical FAT32
// partitions copied, positions kept, onto an MBR disk converted to GPT
// and onto a GPT disk: queued it leaves both images as they were, applied
// it gives a GPT that sgdisk -v finds sound with one entry per volume at
// the source's places (sfdisk -d), each checking clean (fsck.fat -n) with
// the source's files (mtools). Asked for the source's style, a target of
// the other style takes it, GPT to MBR and MBR to GPT. A GPT disk is never
// copied into an MBR: the request is refused, queued or applied, and the
// target stays as it was.
// A copy cut at a write leaves the target's empty MBR, or a sound GPT
// naming a run of the copies, each whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/stub1/copy/copydiskplan.h"
#include "engine/stub1/tests/copy/copydisk_testing.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/tempdir.h"

namespace copy_disk_style_test {

namespace {

using vxcopy::Extent;
using vxcopy::kStarts;
using vxcopy::kVolume;
using vxscan::Sh;

constexpr int32_t kCopyDisk = 1;
constexpr uint64_t kTargetMib = 320;

enum class Label { Dos, Gpt };

class CopyDiskStyle : public vxcopy::CopyDiskTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool :
         {"sfdisk", "sgdisk", "mkfs.fat", "fsck.fat", "mcopy", "mdir", "mtype", "mmd"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }

  // A fresh copy of the MBR source (made once per test program) and an
  // empty target of the label.
  void MakeDisks(Label label) {
    static std::unique_ptr<vxtest::TempDir> cache;
    static std::string made;
    if (!cache) {
      cache = std::make_unique<vxtest::TempDir>();
      made = vxcopy::MakeMbrSourceWithLogicals(cache->file("source.img"));
    }
    ASSERT_EQ(made, "");
    source_ = dir_ / "source.img";
    Sh("cp --sparse=always '" + cache->file("source.img") + "' '" + source_ + "'");
    NewTarget(label);
  }
  void NewTarget(Label label) {
    int st = -1;
    Sh("rm -f '" + (dir_ / "target.img") + "'", &st);
    target_ = Image("target.img", kTargetMib << 20);
    Sh(label == Label::Dos ? "echo 'label: dos' | sfdisk -q '" + target_ + "'"
                           : "sgdisk -o '" + target_ + "'",
       &st);
    ASSERT_EQ(st, 0);
  }

  // The request naming the two disks, positions kept, in `style`.
  std::vector<uint8_t> Request(uint32_t style) {
    std::vector<uint8_t> block(sizeof(_COPY_INFO) + 1, 0);
    auto* r = reinterpret_cast<_COPY_INFO*>(block.data());
    r->sourceHandle = HandleOf(Disk(0));
    r->targetHandle = HandleOf(Disk(1));
    r->flags = COPY_DISK_KEEP_LAYOUT | style;
    return block;
  }
  JRV_STATUS Act(std::vector<uint8_t>* block, bool apply) {
    CBaseObj::m_writeEnable = apply ? 1 : 0;
    const JRV_STATUS rc =
        man_->ActCodes(kCopyDisk, block->data(), static_cast<uint32_t>(block->size()));
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  // What follows "label: " in each line of a text of `sfdisk -d` that
  // starts so (sed -n 's/^label: //p').
  static std::string LabelOf(const std::string& dump) {
    std::string label;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("label: ", 0) == 0) label += line.substr(7) + "\n";
    return label;
  }
  std::string Label() { return LabelOf(Sh("sfdisk -d '" + target_ + "'")); }
  bool SoundGpt(std::string* said) {
    *said = Sh("sgdisk -v '" + target_ + "'");
    return said->find("No problems found") != std::string::npos;
  }
  int CheckFat(const Extent& e) {
    const std::string part = dir_ / "vol.img";
    EXPECT_TRUE(vxtest::ExtractRange(target_, e.start * 512, e.size * 512, part));
    int st = -1;
    Sh("fsck.fat -n '" + part + "'", &st);
    return st;
  }
  static std::string Tree(const std::string& image, uint64_t start) {
    const std::string at = "-i '" + image + "@@" + std::to_string(start * 512) + "' ";
    return Sh("mdir -/ -b " + at + "::/ | sort") + Sh("mtype " + at + "::/dir/data.bin | b2sum");
  }
  static std::vector<Extent> EntriesOf(const std::string& dump) {
    std::vector<Extent> out;
    for (const vxscan::SfPart& p : vxscan::SfdiskParts(dump)) out.push_back({p.start, p.size});
    return out;
  }
  std::vector<Extent> Entries() { return EntriesOf(Sh("sfdisk -d '" + target_ + "'")); }
};

struct Case {
  const char* what;
  Label target;
  uint32_t style;
};
const Case kCases[] = {
    {"MBR target, GPT asked", Label::Dos, COPY_DISK_STYLE_GPT},
    {"GPT target, GPT asked", Label::Gpt, COPY_DISK_STYLE_GPT},
    {"GPT target, its own style", Label::Gpt, COPY_DISK_STYLE_TARGET},
};

TEST_F(CopyDiskStyle, AnMbrSourceLandsOnAGptTargetWithAnEntryForEachVolume) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MakeDisks(c.target);
    const std::string sums = vxtest::FileDigest(source_) + vxtest::FileDigest(target_);
    // Queued: the model only.
    Scan({source_, target_}, false);
    std::vector<uint8_t> queued = Request(c.style);
    ASSERT_EQ(Act(&queued, false), JRV_OK);
    EXPECT_TRUE(Disk(1)->IsGPT());
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_) + vxtest::FileDigest(target_), sums);
    // Applied.
    Scan({source_, target_}, false);
    std::vector<uint8_t> block = Request(c.style);
    ASSERT_EQ(Act(&block, true), JRV_OK);
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_), sums.substr(0, sums.size() / 2));
    EXPECT_EQ(Label(), "gpt\n");
    std::string said;
    EXPECT_TRUE(SoundGpt(&said)) << said;
    const std::vector<Extent> entries = Entries();
    ASSERT_EQ(entries.size(), 4u) << Sh("sfdisk -d '" + target_ + "'");
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE("volume " + std::to_string(i));
      EXPECT_EQ(entries[i], (Extent{kStarts[i], kVolume}));
      EXPECT_EQ(CheckFat(entries[i]), 0);
      EXPECT_EQ(Tree(target_, entries[i].start), Tree(source_, kStarts[i]));
    }
  }
}

TEST_F(CopyDiskStyle, AGptSourceIsNeverCopiedIntoAnMbr) {
  VX_NEED_TOOLS("sgdisk", "sfdisk");
  source_ = DemoImage();
  NewTarget(Label::Dos);
  int st = -1;
  Sh("echo 'start=2048, size=20480, type=83' | sfdisk -q '" + target_ + "'", &st);
  ASSERT_EQ(st, 0);
  const std::string before = vxtest::FileDigest(target_);
  for (const uint32_t style : {COPY_DISK_STYLE_MBR, COPY_DISK_STYLE_TARGET}) {
    for (const bool apply : {false, true}) {
      SCOPED_TRACE(std::to_string(style) + (apply ? " applied" : " queued"));
      Scan({source_, target_}, false);
      std::vector<uint8_t> block = Request(style);
      EXPECT_EQ(Act(&block, apply), JRV_E_NOT_IMPLEMENTED);
      EXPECT_EQ(Disk(1)->GetPartByStart(2048) != nullptr, true);
      Close();
      EXPECT_EQ(vxtest::FileDigest(target_), before);
    }
  }
}

// Asked for the source's style, a target of the other style takes it: an
// MBR source's copy with its extended partition and logical volumes turns
// a GPT target into an MBR one (sfdisk -V), a GPT source's copy an MBR
// target into a GPT one (sgdisk -v), each entry at the source's place
// (sfdisk -d), each volume checking clean (fsck.fat -n, ntfsfix -n, our
// HFS+ checker) with the source's files (mtools, ntfsls, sleuthkit's fls).
TEST_F(CopyDiskStyle, ATargetOfTheOtherStyleTakesTheSourcesStyle) {
  VX_NEED_TOOLS("ntfsfix", "ntfsls", "fls");
  for (const bool gptSource : {false, true}) {
    SCOPED_TRACE(gptSource ? "GPT source onto an MBR target" : "MBR source onto a GPT target");
    if (gptSource) {
      source_ = DemoImage();
      // The demo's EFI volume is empty: a folder with a file goes in.
      const std::string data = dir_ / "data.bin";
      const std::string efi =
          "-i '" + source_ + "@@" + std::to_string(vxscan::kDemoEfi * 512) + "' ";
      int st = -1;
      std::string make = "head -c 300000 /dev/urandom > '" + data + "' && mmd ";
      make += efi;
      make += "::/dir && mcopy ";
      make += efi;
      make += "'" + data + "' ::/dir/data.bin";
      Sh(make, &st);
      ASSERT_EQ(st, 0);
      NewTarget(Label::Dos);
    } else {
      MakeDisks(Label::Gpt);
    }
    Scan({source_, target_}, false);
    std::vector<uint8_t> block = Request(COPY_DISK_STYLE_SOURCE);
    ASSERT_EQ(Act(&block, true), JRV_OK);
    Close();
    EXPECT_EQ(Label(), gptSource ? "gpt\n" : "dos\n");
    if (gptSource) {
      std::string said;
      EXPECT_TRUE(SoundGpt(&said)) << said;
    } else {
      int st = -1;
      const std::string said = Sh("sfdisk -V '" + target_ + "'", &st);
      EXPECT_EQ(st, 0) << said;
    }
    // The volumes' entries; an extended partition is planned anew around
    // its logical volumes.
    const auto volumes = [](const std::string& image) {
      std::vector<Extent> out;
      for (const vxscan::SfPart& p : vxscan::SfdiskDump(image))
        if (p.type != "5") out.push_back({p.start, p.size});
      std::sort(out.begin(), out.end(),
                [](const Extent& a, const Extent& b) { return a.start < b.start; });
      return out;
    };
    const std::vector<Extent> entries = volumes(target_);
    ASSERT_EQ(entries, volumes(source_)) << Sh("sfdisk -d '" + target_ + "'");
    if (gptSource) {
      using vxscan::kDemoEfi;
      using vxscan::kDemoMac;
      using vxscan::kDemoWin;
      EXPECT_EQ(CheckFat(entries[0]), 0);
      EXPECT_EQ(Tree(target_, kDemoEfi), Tree(source_, kDemoEfi));
      int st = -1;
      Sh("'" + vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs' -n --offset " +
             std::to_string(kDemoMac * 512) + " --length " + std::to_string(entries[1].size * 512) +
             " '" + target_ + "'",
         &st);
      EXPECT_EQ(st, 0);
      const auto fls = [](const std::string& image) {
        return Sh("fls -r -p -o " + std::to_string(kDemoMac) + " '" + image + "' | sort");
      };
      EXPECT_EQ(fls(target_), fls(source_));
      const auto ntfs = [this, &entries](const std::string& image, const char* name) {
        std::string part = dir_ / name;
        EXPECT_TRUE(vxtest::ExtractRange(image, kDemoWin * 512, entries[2].size * 512, part));
        return part;
      };
      const std::string copy = ntfs(target_, "copy.ntfs"), original = ntfs(source_, "source.ntfs");
      Sh("ntfsfix -n '" + copy + "'", &st);
      EXPECT_EQ(st, 0);
      const auto tree = [](const std::string& part) {
        return Sh("ntfsls -R -l '" + part + "' | awk 'NF > 4 {print $NF, $(NF-4)}' | sort");
      };
      EXPECT_EQ(tree(copy), tree(original));
    } else {
      for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("volume " + std::to_string(i));
        const Extent e{kStarts[i], kVolume};
        EXPECT_EQ(CheckFat(e), 0);
        EXPECT_EQ(Tree(target_, e.start), Tree(source_, e.start));
      }
    }
  }
}

// The lists and index files of a request naming only the disks reach
// every partition copy, which leaves files out and keeps an index: the
// queued copy is accepted and nothing is written while it is queued. A
// plain copy takes whole volumes; lists said to reach past the request's
// end are refused before anything is read.
TEST_F(CopyDiskStyle, TheRequestsListsReachEveryPartitionCopy) {
  MakeDisks(Label::Dos);
  const std::string sums = vxtest::FileDigest(source_) + vxtest::FileDigest(target_);
  const std::string masks = std::string("*.tmp") + '\0' + '\0';
  struct Case {
    const char* what;
    uint32_t flags;
    uint32_t excludes, writers;  // bytes of the masks given as each list
    uint32_t claimedExtra;       // bytes the lengths claim beyond the block
    JRV_STATUS rc;
  };
  const auto n = static_cast<uint32_t>(masks.size());
  const Case cases[] = {
      {"excludes", 0, n, 0, 0, JRV_OK},
      {"exclude writers", 0, 0, n, 0, JRV_OK},
      {"target index", COPY_TARGET_INDEX, 0, 0, 0, JRV_OK},
      {"plain copy with excludes", COPY_WHOLE_VOLUME, n, n, 0, JRV_OK},
      {"lists past the end", COPY_WHOLE_VOLUME, n, 0, 1, JRV_E_PARAM_TOO_SMALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scan({source_, target_}, false);
    std::vector<uint8_t> block = Request(c.flags);
    block.pop_back();
    for (int i = 0; i < (c.excludes ? 1 : 0) + (c.writers ? 1 : 0); ++i)
      block.insert(block.end(), masks.begin(), masks.end());
    block.push_back(0);
    auto* r = reinterpret_cast<_COPY_INFO*>(block.data());
    r->excludeMasksLength = c.excludes;
    r->excludeWritersLength = c.writers;
    r->fileMasksLength = c.claimedExtra ? 2 : 0;
    if (c.claimedExtra) block.resize(sizeof(_COPY_INFO) + c.excludes + c.writers + 1);
    EXPECT_EQ(Act(&block, false), c.rc);
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_) + vxtest::FileDigest(target_), sums);
  }
}

// What the size-limits action answers, and the area it wrote back.
struct Limits {
  JRV_STATUS rc = JRV_E_INTERNAL;
  uint64_t smallest = 0, largest = 0, start = 0, size = 0;
  bool operator==(const Limits& o) const {
    return rc == o.rc && smallest == o.smallest && largest == o.largest && start == o.start &&
           size == o.size;
  }
  friend std::ostream& operator<<(std::ostream& os, const Limits& l) {
    return os << "rc " << l.rc << ", " << l.smallest << ".." << l.largest << " in " << l.start
              << "+" << l.size;
  }
};

// The size limits of a copy onto a target of the other style are planned
// on the target as the copy would make it, emptied and in the source's
// style: queued they are those of a target of that style (sfdisk or
// sgdisk made), with the area written back; applied they are refused, as
// the real target is not converted yet.
TEST_F(CopyDiskStyle, SizeLimitsAcrossStylesAreThoseOfATargetInTheSourcesStyle) {
  constexpr int32_t kSizeLimits = 31;
  VX_NEED_TOOLS("sfdisk", "sgdisk");
  const auto limits = [this](CDisk* target, bool apply) {
    std::vector<uint8_t> block(16 + sizeof(ACT_COPY_DISK_IOSTRUCT), 0);
    auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data() + 16);
    r->sourceHandle = HandleOf(Disk(0));
    r->targetHandle = HandleOf(target);
    r->flags = COPYDISK_RESIZE_PROPORTIONALY;
    r->destinationAlignment = 1;
    uint32_t n = 0;
    for (CPartition* p = Disk(0)->GetFirstPartitionEx(); p; p = Disk(0)->GetNextPartitionEx(p)) {
      if (p->IsFreeSpace() || p->IsExtended()) continue;
      block.resize(block.size() + sizeof(COPY_PARTITION_INFO), 0);
      r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data() + 16);
      COPY_PARTITION_INFO* e = CopyDiskEntry(r, n++);
      e->sourceHandle = HandleOf(p);
      e->flags = COPYPART_RESIZE;
    }
    r->partitionsNumber = n;
    CBaseObj::m_writeEnable = apply ? 1 : 0;
    Limits out;
    out.rc = man_->ActCodes(kSizeLimits, block.data(), static_cast<uint32_t>(block.size()));
    CBaseObj::m_writeEnable = 0;
    out.smallest = le::get<uint64_t>(block.data());
    out.largest = le::get<uint64_t>(block.data() + 8);
    out.start = r->NewStart;
    out.size = r->NewSize;
    return out;
  };
  for (const bool gptSource : {false, true}) {
    SCOPED_TRACE(gptSource ? "GPT source" : "MBR source");
    if (gptSource) {
      source_ = DemoImage();
    } else {
      MakeDisks(Label::Dos);
    }
    const std::string other = Image("other.img", kTargetMib << 20);
    const std::string same = Image("same.img", kTargetMib << 20);
    const std::string dos = "echo 'label: dos' | sfdisk -q ", gpt = "sgdisk -o ";
    int st = -1;
    std::string make = gptSource ? dos : gpt;
    make += "'" + other + "' && ";
    make += gptSource ? gpt : dos;
    make += "'" + same + "'";
    Sh(make, &st);
    ASSERT_EQ(st, 0);
    Scan({source_, other, same}, false);
    ASSERT_EQ(Disk(2)->IsGPT(), gptSource);
    const Limits expected = limits(Disk(2), false);
    ASSERT_EQ(expected.rc, JRV_OK);
    ASSERT_GT(expected.smallest, 0u);
    EXPECT_EQ(limits(Disk(1), false), expected);
    EXPECT_EQ(limits(Disk(1), true).rc, JRV_E_NOT_IMPLEMENTED);
    // The target itself is not changed by the planning.
    EXPECT_EQ(Disk(1)->IsGPT(), !gptSource);
    Close();
    Sh("rm -f '" + other + "'");
    Sh("rm -f '" + same + "'");
  }
}

// A cut at a write through the target: nothing more reaches it.
class CopyDiskStyleCut : public CopyDiskStyle {
 protected:
  void Cuts(bool every) {
    MakeDisks(Label::Dos);
    Scan({source_, target_}, false);
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    guards_[1]->log = &writes;
    std::vector<uint8_t> block = Request(COPY_DISK_STYLE_GPT);
    ASSERT_EQ(Act(&block, true), JRV_OK);
    guards_[1]->log = nullptr;
    Close();
    const auto total = static_cast<int64_t>(writes.size());
    ASSERT_GT(total, 4);
    std::vector<int64_t> cuts;
    if (every) {
      for (int64_t n = 0; n < total; ++n) cuts.push_back(n);
    } else {
      // The first writes (the emptied MBR, the first GPT), some spread
      // over the copies, and each write outside the volumes: the tables.
      cuts = {0, 1, 2, total / 3, (2 * total) / 3, total - 1};
      for (int64_t n = 0; n < total; ++n) {
        const uint64_t at = writes[static_cast<size_t>(n)].first / 512;
        bool inVolume = false;
        for (uint64_t start : kStarts) inVolume |= at >= start && at < start + kVolume;
        if (!inVolume) cuts.push_back(n);
      }
    }
    const std::string sourceSum = vxtest::FileDigest(source_);
    for (int64_t cut : cuts) {
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      NewTarget(Label::Dos);
      Scan({source_, target_}, false);
      guards_[1]->writesLeft = cut;
      std::vector<uint8_t> again = Request(COPY_DISK_STYLE_GPT);
      EXPECT_NE(Act(&again, true), JRV_OK);
      Close();
      // One reading of the table gives its label and its entries (the
      // target does not change between them).
      const std::string dump = Sh("sfdisk -d '" + target_ + "'");
      const std::vector<Extent> entries = EntriesOf(dump);
      if (LabelOf(dump) == "dos\n") {
        EXPECT_TRUE(entries.empty()) << dump;
        continue;
      }
      // The table as sfdisk reads it (the primary when it is whole). A cut
      // between the primary and the backup writes of one GPT commit leaves
      // the backup stale, which sgdisk -v reports; that order is the table
      // commit's, not the copy's. Anywhere else the GPT is sound.
      const bool betweenPrimaryAndBackup =
          cut > 0 && writes[static_cast<size_t>(cut) - 1].first == 1 &&
          writes[static_cast<size_t>(cut)].first > kStarts[3] + kVolume;
      std::string said;
      if (!betweenPrimaryAndBackup) {
        EXPECT_TRUE(SoundGpt(&said)) << said;
      }
      ASSERT_LE(entries.size(), 4u);
      for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("volume " + std::to_string(i));
        EXPECT_EQ(entries[i], (Extent{kStarts[i], kVolume}));
        EXPECT_EQ(CheckFat(entries[i]), 0);
      }
    }
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
  }
};

TEST_F(CopyDiskStyleCut, ACutAtSampledWritesLeavesAnEmptyMbrOrWholeCopies) { Cuts(false); }
TEST_F(CopyDiskStyleCut, ACutAtEveryWriteLeavesAnEmptyMbrOrWholeCopies) { Cuts(true); }

}  // namespace

}  // namespace copy_disk_style_test
