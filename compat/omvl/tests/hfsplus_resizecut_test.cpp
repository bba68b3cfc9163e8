// SPDX-License-Identifier: GPL-2.0-or-later
// HFS+ resizes cut off after any write (the disk keeping all, none or
// some of what it had not been told to make durable), and resizes whose
// writes fail once or for good.
//
// Right after the cut the volume mounts, every file reads back whole and
// it has its old size or its new one. A grow leaves a volume that our
// checker and sleuthkit find consistent every time. A shrink may be cut
// where the bitmap and its owners cannot agree; the volume header then
// says that a resize was interrupted, and nothing worse is found than
// blocks marked that nothing owns, a free count behind the bitmap, a stale
// alternate header and extent records that no fork reads. The next resize
// of such a volume (what the engine's restart does) finishes it, and the
// result is judged by our checker, sleuthkit and GRUB.
//
// By default a sample of the writes is cut; with VX_EXHAUSTIVE=1 (the
// ctest label "exhaustive") every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fsctl.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"
#include "compat/omvl/tests/hfsplus_oracle.h"
#include "compat/omvl/tests/hfsplus_testutil.h"
#include "testsupport/needs.h"

namespace hfsplus_resizecut_test {

using namespace hfstest;
namespace hfs = omvl::hfs;
using omvltest::FaultPlan;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

bool Exhaustive() {
  const char* e = std::getenv("VX_EXHAUSTIVE");
  return e && *e && std::string(e) != "0";
}

// Where to cut a resize of `writes` writes: every one, or the first (with
// `first`), one in the middle (the data copy) and those that many writes
// before the end, where the bitmap, the records and the headers change.
std::vector<uint64_t> CutPoints(uint64_t writes, bool first,
                                std::initializer_list<uint64_t> fromEnd) {
  std::set<uint64_t> cuts;
  if (Exhaustive()) {
    for (uint64_t n = 0; n < writes; ++n) cuts.insert(n);
  } else {
    if (first) cuts.insert(0);
    cuts.insert(writes / 2);
    for (uint64_t back : fromEnd)
      if (back <= writes) cuts.insert(writes - back);
  }
  return {cuts.begin(), cuts.end()};
}

std::string Lines(const omvl::CheckReport& r) {
  std::string s;
  for (const std::string& l : r.lines) s += l + "\n";
  return s;
}

// What an interrupted shrink may leave for the next resize to mend.
bool Mendable(const std::string& line) {
  static const char* const kLeftovers[] = {
      "marked in use but owned by nothing",
      "free block count",
      "alternate volume header",
      "header counts of leaf records",
      "nodes marked in use but unreachable",
      "free node count",
      "records that no fork reads",
  };
  for (const char* l : kLeftovers)
    if (line.find(l) != std::string::npos) return true;
  return false;
}

// The volume header as it is on the disk.
hfs::VolumeHeader HeaderOf(const std::string& image) {
  std::vector<uint8_t> b;
  hfs::VolumeHeader vh{};
  if (omvltest::ReadFileRange(image, 1024, 512, &b)) std::memcpy(&vh, b.data(), sizeof vh);
  return vh;
}

bool MarkedAsInterrupted(const std::string& image) {
  return HeaderOf(image).lastMountedVersion == hfs::kMountVersionResizing;
}

// A volume built for one case, and what a resize of it must give.
struct Built {
  std::map<std::string, std::string> files;
  uint64_t size = 0;    // bytes of the image and of the volume
  uint64_t target = 0;  // the size the resize asks for
  uint32_t block = 0;
};

struct CutCase {
  const char* name;
  std::function<void(const std::string& image, Built* b)> build;
};

uint32_t FreeClusters(omvl::FsVolume* vol) {
  omvl::FsInfo info;
  EXPECT_EQ(0u, vol->GetInfo(&info));
  return static_cast<uint32_t>(info.freeClusters);
}

uint64_t MinSize(const std::string& image) {
  Image img;
  EXPECT_EQ(0u, MountImage(image, true, &img));
  uint64_t min = 0;
  EXPECT_EQ(0u, img.vol->GetMinSize(&min));
  return min;
}

// Two files written block by block in turns: each ends in as many
// extents as it has blocks.
void Interleave(omvl::FsVolume* vol, const std::string& a, const std::string& b, uint32_t blocks,
                uint32_t bs, Built* built) {
  std::unique_ptr<omvl::FsFile> fa, fb;
  ASSERT_EQ(0u, vol->Create(a, &fa));
  ASSERT_EQ(0u, vol->Create(b, &fb));
  const std::string da = Pattern(size_t(blocks) * bs, 100 + blocks),
                    db = Pattern(size_t(blocks) * bs, 200 + blocks);
  uint32_t done = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    ASSERT_EQ(0u, fa->Write(uint64_t(i) * bs, da.data() + size_t(i) * bs, bs, &done));
    ASSERT_EQ(0u, fb->Write(uint64_t(i) * bs, db.data() + size_t(i) * bs, bs, &done));
  }
  ASSERT_EQ(0u, fa->Flush());
  ASSERT_EQ(0u, fb->Flush());
  built->files[a] = da;
  built->files[b] = db;
}

// The catalog, two files with extents overflow records and many small
// files lie past the new end: a filler took the middle while they were
// written.
void BuildTailHeavy(const std::string& image, Built* b, bool journaled) {
  b->size = 16 * kMiB;
  b->block = 4096;
  ASSERT_EQ(0u, FormatImage(image, b->size, journaled, omvl::FsKind::HfsPlus, b->block));
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    const uint64_t fill = (FreeClusters(img.vol.get()) - 700) * uint64_t(b->block);
    ASSERT_EQ(0u, WriteNew(img.vol.get(), "/filler", std::string(fill, 'f')));
    ASSERT_EQ(0u, img.vol->MkDir("/many"));
    for (int i = 0; i < 260; ++i) {
      const std::string name = "/many/a file with a rather long name, number " + std::to_string(i);
      b->files[name] = Pattern(300 + 37 * i, i);
      ASSERT_EQ(0u, WriteNew(img.vol.get(), name, b->files[name])) << i;
    }
    Interleave(img.vol.get(), "/frag a", "/frag b", 30, b->block, b);
    ASSERT_EQ(0u, img.vol->Unlink("/filler"));
    auto* hv = static_cast<hfs::Volume*>(img.vol.get());
    ASSERT_GT(hv->header().catalogFile.extents[1].blockCount, 0u) << "the catalog did not grow";
  }
  const uint64_t min = MinSize(image);
  // Not a whole number of blocks: the alternate header ends up in a
  // partial block.
  b->target = (min + (b->size - min) / 5) / 512 * 512 + 1536;
}

// Below the new end only one-block holes and a run of 28 blocks are free,
// so a file of 32 blocks past it moves into 32 extents: it gains
// overflow records.
void BuildIntoHoles(const std::string& image, Built* b) {
  b->size = 8 * kMiB;
  b->block = 4096;
  ASSERT_EQ(0u, FormatImage(image, b->size, false, omvl::FsKind::HfsPlus, b->block));
  uint64_t tailStart = 0;
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    const uint32_t free = FreeClusters(img.vol.get());
    Interleave(img.vol.get(), "/comb a", "/comb b", (free - 110) / 2, b->block, b);
    // A run too short for the tail file, but room for what a shrink
    // builds beside the extents overflow file.
    ASSERT_EQ(0u, WriteNew(img.vol.get(), "/gap", std::string(28 * b->block, 'g')));
    b->files["/tail"] = Pattern(32 * b->block, 7);
    ASSERT_EQ(0u, WriteNew(img.vol.get(), "/tail", b->files["/tail"]));
    ASSERT_EQ(0u, img.vol->Unlink("/comb b"));
    ASSERT_EQ(0u, img.vol->Unlink("/gap"));
    b->files.erase("/comb b");
    hfs::CatEntry e;
    ASSERT_EQ(0u, static_cast<hfs::Volume*>(img.vol.get())->LookupPath("/tail", &e));
    const auto* f = reinterpret_cast<const hfs::CatalogFile*>(e.record.data());
    ASSERT_EQ(32u, f->dataFork.extents[0].blockCount);
    tailStart = f->dataFork.extents[0].startBlock;
  }
  b->target = (tailStart + 1) * b->block;
  ASSERT_GE(b->target, MinSize(image));
}

void AddFiles(const std::string& image, Built* b, const std::string& folder, int count,
              size_t size) {
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  ASSERT_EQ(0u, img.vol->MkDir(folder));
  for (int i = 0; i < count; ++i) {
    const std::string name = folder + "/file " + std::to_string(i);
    b->files[name] = Pattern(size + 911 * i, 31 * i + 5);
    ASSERT_EQ(0u, WriteNew(img.vol.get(), name, b->files[name])) << name;
  }
}

void GrowTo(const std::string& image, uint64_t bytes) {
  ASSERT_TRUE(omvltest::MakeSparseFile(image, bytes));
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  ASSERT_EQ(0u, img.vol->Resize(bytes, nullptr, nullptr));
}

uint32_t AllocationExtents(const std::string& image) {
  const hfs::VolumeHeader vh = HeaderOf(image);
  uint32_t n = 0;
  for (const hfs::ExtentDescriptor& e : vh.allocationFile.extents) n += e.blockCount ? 1 : 0;
  return n;
}

const CutCase kCases[] = {
    {"ShrinkTailHeavy", [](const std::string& i, Built* b) { BuildTailHeavy(i, b, false); }},
    {"ShrinkTailHeavyJournaled",
     [](const std::string& i, Built* b) { BuildTailHeavy(i, b, true); }},
    {"ShrinkIntoHoles", BuildIntoHoles},
    // A grow that the bitmap fits, and one whose allocation file must grow.
    {"GrowDouble",
     [](const std::string& i, Built* b) {
       b->size = 8 * kMiB;
       b->block = 4096;
       ASSERT_EQ(0u, FormatImage(i, b->size, true, omvl::FsKind::HfsPlus, b->block));
       AddFiles(i, b, "/docs", 30, 20000);
       b->target = 20 * kMiB;
     }},
    {"GrowBitmapMustGrow",
     [](const std::string& i, Built* b) {
       b->size = 4 * kMiB;
       b->block = 512;
       ASSERT_EQ(0u, FormatImage(i, b->size, false, omvl::FsKind::HfsPlus, b->block));
       AddFiles(i, b, "/docs", 20, 9000);
       b->target = 13 * kMiB + 1024;
     }},
    // Grown so often that the allocation file has all eight extents of the
    // volume header: the next grow records more in the extents file.
    {"GrowWithAFullAllocationFile",
     [](const std::string& i, Built* b) {
       b->block = 512;
       b->size = 2 * kMiB;
       ASSERT_EQ(0u, FormatImage(i, b->size, false, omvl::FsKind::HfsPlus, b->block));
       AddFiles(i, b, "/docs", 10, 3000);
       while (AllocationExtents(i) < 8 && b->size < 64 * kMiB) {
         b->size += 2 * kMiB;
         GrowTo(i, b->size);
       }
       ASSERT_EQ(8u, AllocationExtents(i));
       b->target = b->size + 2 * kMiB;
     }},
    // A grow, files in the new room, and a shrink back past the old end:
    // what the grow gave the allocation file there goes again.
    {"ShrinkAfterGrow",
     [](const std::string& i, Built* b) {
       b->block = 4096;
       ASSERT_EQ(0u, FormatImage(i, 8 * kMiB, false, omvl::FsKind::HfsPlus, b->block));
       AddFiles(i, b, "/old", 10, 30000);
       b->size = 16 * kMiB;
       GrowTo(i, b->size);
       AddFiles(i, b, "/new", 12, 150000);
       b->target = 5 * kMiB + 512;
     }},
};

class HfsResizeCut : public ::testing::TestWithParam<CutCase> {
 protected:
  void SetUp() override {
    if (!omvltest::HaveTool("fsstat") || !omvltest::HaveTool("grub-fstest"))
      VX_MISSING() << "sleuthkit and grub-common are needed";
    original = dir.file("original.img");
    image = dir.file("vol.img");
    GetParam().build(original, &built);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(0u, built.target);
    grows = built.target > built.size;
    if (grows) {
      ASSERT_TRUE(omvltest::MakeSparseFile(original, built.target));
    }
  }

  void Restore() {
    std::filesystem::copy_file(original, image, std::filesystem::copy_options::overwrite_existing);
  }

  uint64_t TargetBlocks() const { return built.target / built.block; }
  uint64_t OldBlocks() const { return built.size / built.block; }

  // The writes (and flushes) of a whole resize; the volume it leaves is
  // judged by every reader, GRUB's too.
  uint64_t CountWrites() {
    Restore();
    FaultPlan plan;
    plan.keepUnflushed = true;
    uint64_t writes = 0;
    {
      Image img;
      EXPECT_EQ(0u, MountImage(image, true, &img));
      img.block->setFaults(&plan);
      EXPECT_EQ(0u, img.vol->Resize(built.target, nullptr, nullptr));
      writes = plan.writes;
    }
    ExpectFinished(true, true);
    return writes;
  }

  // What our driver reads: it mounts, has one of the two sizes and every
  // file whole; `consistent`: the check finds nothing, else only what an
  // interrupted shrink may leave.
  void ExpectOursSound(bool consistent, uint64_t* blocks) {
    Image img;
    ASSERT_EQ(0u, MountImage(image, false, &img));
    *blocks = static_cast<hfs::Volume*>(img.vol.get())->totalBlocks();
    EXPECT_TRUE(*blocks == OldBlocks() || *blocks == TargetBlocks()) << *blocks;
    for (const auto& [name, data] : built.files) {
      std::string back;
      ASSERT_EQ(0u, ReadAll(img.vol.get(), name, &back)) << name;
      ASSERT_TRUE(back == data) << name;
    }
    omvl::CheckReport r;
    ASSERT_EQ(0u, img.vol->Check(false, &r, nullptr));
    if (consistent) {
      EXPECT_EQ(0u, r.errors) << Lines(r);
    } else {
      for (const std::string& line : r.lines) EXPECT_TRUE(Mendable(line)) << line;
    }
  }

  // sleuthkit's block counts: its bitmap and the header's free count agree.
  void ExpectSleuthCounts(uint64_t blocks) {
    SleuthView v = SleuthCounts(image);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(blocks, v.total);
    EXPECT_EQ(v.total - v.free, v.allocated);
  }

  // The resize is done: the size asked for, unmarked, consistent for us
  // and sleuthkit, every file as sleuthkit extracts it; with `grub`, GRUB
  // lists the root and reads a file in a folder.
  void ExpectFinished(bool all, bool grub = false) {
    EXPECT_FALSE(MarkedAsInterrupted(image));
    uint64_t blocks = 0;
    ExpectOursSound(true, &blocks);
    EXPECT_EQ(TargetBlocks(), blocks);
    ExpectSleuthCounts(blocks);
    if (all) {
      std::map<std::string, std::string> extracted;
      ASSERT_TRUE(SleuthRecover(image, dir.file("recovered"), &extracted));
      for (const auto& [name, data] : built.files) {
        auto it = extracted.find(name);
        ASSERT_NE(extracted.end(), it) << name;
        EXPECT_TRUE(it->second == data) << name;
      }
    }
    if (!grub) return;
    const std::string q = omvltest::Quote(image);
    int st = 0;
    const std::string ls = Out("grub-fstest " + q + " ls '(loop0)/'", &st);
    EXPECT_EQ(0, st) << ls;
    const std::string& name = built.files.rbegin()->first;
    const std::string local = dir.file("expected.bin");
    ASSERT_TRUE(omvltest::MakeSparseFile(local, 0));
    ASSERT_TRUE(
        omvltest::WriteFileRange(local, 0, built.files[name].data(), built.files[name].size()));
    const std::string cmp = Out("grub-fstest " + q + " cmp " + omvltest::Quote("(loop0)" + name) +
                                    " " + omvltest::Quote(local),
                                &st);
    EXPECT_EQ(0, st) << cmp;
  }

  // What the engine does at the next start for a resize it had begun:
  // the same resize again.
  void Resume() {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    ASSERT_EQ(0u, img.vol->Resize(built.target, nullptr, nullptr));
  }

  omvltest::TempDir dir;
  std::string original, image;
  Built built;
  bool grows = false;
};

// What a disk that lost power kept of the writes it had not flushed: all,
// none, or every other one.
void LoseUnflushed(FaultPlan* plan, uint64_t cut) {
  switch (cut % 3) {
    case 0:
      plan->LoseUnflushed([](size_t) { return false; });
      break;
    case 1:
      plan->LoseUnflushed([](size_t) { return true; });
      break;
    default:
      plan->LoseUnflushed([](size_t i) { return i % 2 == 1; });
      break;
  }
}

TEST_P(HfsResizeCut, PowerLossAfterAnyWriteIsFinishedByTheNextResize) {
  const uint64_t writes = CountWrites();
  ASSERT_GT(writes, 3u);
  for (uint64_t cut : CutPoints(writes, true, {1, 3, 5, 8, 11, 14})) {
    SCOPED_TRACE("power lost after " + std::to_string(cut) + " of " + std::to_string(writes) +
                 " writes");
    Restore();
    {
      FaultPlan plan;
      plan.keepUnflushed = true;
      plan.writesAllowed = static_cast<int64_t>(cut);
      uint32_t rc = 0;
      {
        Image img;
        ASSERT_EQ(0u, MountImage(image, true, &img));
        img.block->setFaults(&plan);
        rc = img.vol->Resize(built.target, nullptr, nullptr);
      }
      LoseUnflushed(&plan, cut);
      // Only a cut while the bytes past the new end are cleared lets the
      // resize succeed: the new size was made durable before.
      if (rc == 0) {
        EXPECT_EQ(TargetBlocks(), HeaderOf(image).totalBlocks);
      }
    }
    const bool marked = MarkedAsInterrupted(image);
    // A grow never needs the mark: each of its writes leaves a volume
    // that is whole at one size or the other.
    if (grows) {
      EXPECT_FALSE(marked);
    }
    uint64_t blocks = 0;
    ExpectOursSound(!marked, &blocks);
    if (!marked) ExpectSleuthCounts(blocks);
    if (HasFailure()) return;
    Resume();
    // Every file through sleuthkit after each sampled cut; with every cut,
    // after every sixteenth (its counts after each).
    ExpectFinished(!Exhaustive() || cut % 16 == 0);
    if (HasFailure()) return;
  }
}

// A write that fails once: the resize reports it, says what it left, and
// the volume is consistent and unmarked at one of the two sizes. Writes
// that keep failing: the volume is left as a cut would leave it. Either
// way the next resize finishes the work.
TEST_P(HfsResizeCut, AWriteErrorLeavesAVolumeThatTheNextResizeFinishes) {
  const uint64_t writes = CountWrites();
  for (FaultPlan::Fault fault : {FaultPlan::Fault::FailOnce, FaultPlan::Fault::FailForever}) {
    const bool once = fault == FaultPlan::Fault::FailOnce;
    const std::vector<uint64_t> points =
        once ? CutPoints(writes, false, {4, 9}) : CutPoints(writes, false, {2, 7, 12});
    for (uint64_t at : points) {
      SCOPED_TRACE(std::string(once ? "write " : "every write from ") + std::to_string(at) +
                   " of " + std::to_string(writes) + " fails");
      Restore();
      {
        FaultPlan plan;
        plan.fault = fault;
        plan.keepUnflushed = true;  // flushes count, and fail, as writes do
        plan.writesAllowed = static_cast<int64_t>(at);
        omvltest::TestMessage msg;
        omvl::Progress progress;
        progress.msg = &msg;
        Image img;
        ASSERT_EQ(0u, MountImage(image, true, &img));
        img.block->setFaults(&plan);
        const uint32_t rc = img.vol->Resize(built.target, &progress, nullptr);
        // A failure once the new size is made (while the bytes past it are
        // cleared) leaves the resize done.
        if (rc == 0) {
          EXPECT_EQ(TargetBlocks(), HeaderOf(image).totalBlocks);
        } else {
          EXPECT_EQ(OMVL::OMVL_E_WRITE, rc);
        }
        EXPECT_FALSE(msg.texts.empty());
      }
      const bool marked = MarkedAsInterrupted(image);
      if (once || grows) {
        EXPECT_FALSE(marked);
      }
      uint64_t blocks = 0;
      ExpectOursSound(!marked, &blocks);
      if (!marked && once) ExpectSleuthCounts(blocks);
      if (HasFailure()) return;
      Resume();
      ExpectFinished(false);
      if (HasFailure()) return;
    }
  }
}

// A flush that fails: once, every write kept, or with the writes since
// the last good flush lost, as Linux drops the dirty pages of a file whose
// flush failed. The step it stood for may not be on the disk: the resize
// must not answer success, the volume must be as a cut at that flush
// leaves it, and the next resize must finish it.
TEST_P(HfsResizeCut, AFailedFlushFailsTheResizeAndTheNextResizeFinishesIt) {
  uint64_t flushes = 0;
  {
    Restore();
    FaultPlan count;  // counts the flushes, fails none
    count.flushFault = FaultPlan::FlushFault::FailOnce;
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    img.block->setFaults(&count);
    ASSERT_EQ(0u, img.vol->Resize(built.target, nullptr, nullptr));
    flushes = count.flushes;
  }
  ASSERT_GT(flushes, 0u);
  for (FaultPlan::FlushFault fault :
       {FaultPlan::FlushFault::FailOnce, FaultPlan::FlushFault::LoseWrites}) {
    const bool once = fault == FaultPlan::FlushFault::FailOnce;
    for (uint64_t at : CutPoints(flushes, true, {1, 2, 3})) {
      SCOPED_TRACE(std::string(once ? "flush " : "with the writes before it lost, flush ") +
                   std::to_string(at + 1) + " of " + std::to_string(flushes) + " fails");
      Restore();
      {
        FaultPlan plan;
        plan.flushFault = fault;
        plan.failingFlush = static_cast<int64_t>(at);
        Image img;
        ASSERT_EQ(0u, MountImage(image, true, &img));
        img.block->setFaults(&plan);
        const uint32_t rc = img.vol->Resize(built.target, nullptr, nullptr);
        ASSERT_TRUE(plan.flushFailed);
        EXPECT_NE(0u, rc) << "the resize answered success after its flush failed";
      }
      const bool marked = MarkedAsInterrupted(image);
      uint64_t blocks = 0;
      ExpectOursSound(!marked, &blocks);
      if (!marked) ExpectSleuthCounts(blocks);
      if (HasFailure()) return;
      Resume();
      ExpectFinished(false);
      if (HasFailure()) return;
    }
  }
}

// The same through the library's front, as the engine calls it: the
// resize control with the file system's size (the front adds what the
// partition keeps after it), the volume closed after it; after a cut the
// engine's restart sends the same control again.
class HfsResizeCutFront : public HfsResizeCut {
 protected:
  uint32_t FrontResize(FaultPlan* plan) {
    omvltest::FileBlock block(image);
    if (plan) block.setFaults(plan);
    std::unique_ptr<OMVL::COMVL> vol(new (omvltest::Mm()) OMVL::COMVL(omvltest::Mm()));
    uint32_t bits = 0, got = 0;
    uint32_t rc = vol->Init(omvltest::Strings(), &block, 0xFFFFFFFF, omvltest::Time(), &bits,
                            OMVL::MOUNT_DEFAULT, nullptr);
    if (rc) return rc;
    omvltest::TestMessage msg;
    const uint64_t handler = reinterpret_cast<uintptr_t>(static_cast<OMVL::IMessage*>(&msg));
    if (grows) {
      omvl::FsctlGrow r{};
      r.newSize = built.target - 1024;
      r.handler = handler;
      rc = vol->FsIoControl(OMVL::FSCTL_GROW, &r, sizeof r, nullptr, 0, &got);
    } else {
      omvl::FsctlShrink r{};
      r.handler = handler;
      r.flags = 8;  // no restart saver
      r.newSize = built.target - 1024;
      rc = vol->FsIoControl(OMVL::FSCTL_SHRINK, &r, sizeof r, nullptr, 0, &got);
    }
    return rc;
  }
};

TEST_P(HfsResizeCutFront, ACutResizeIsFinishedByTheSameControlAgain) {
  Restore();
  FaultPlan count;
  count.keepUnflushed = true;
  ASSERT_EQ(0u, FrontResize(&count));
  ExpectFinished(false);
  const uint64_t writes = count.writes;
  for (uint64_t cut : CutPoints(writes, false, {1, 2, 3})) {
    SCOPED_TRACE("power lost after " + std::to_string(cut) + " of " + std::to_string(writes) +
                 " writes");
    Restore();
    FaultPlan plan;
    plan.keepUnflushed = true;
    plan.writesAllowed = static_cast<int64_t>(cut);
    FrontResize(&plan);  // the last writes are the unmount's: it may have finished
    LoseUnflushed(&plan, cut);
    uint64_t blocks = 0;
    ExpectOursSound(!MarkedAsInterrupted(image), &blocks);
    ASSERT_EQ(0u, FrontResize(nullptr));
    ExpectFinished(false);
    if (HasFailure()) return;
  }
}

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, HfsResizeCut, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, HfsResizeCutFront, ::testing::Values(kCases[0], kCases[4]),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

}  // namespace hfsplus_resizecut_test
