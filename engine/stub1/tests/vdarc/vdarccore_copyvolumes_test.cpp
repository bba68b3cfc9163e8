// SPDX-License-Identifier: GPL-2.0-or-later
// The volume copy of the container backups over a model made by hand:
// which volumes are copied, skipped or refused, the lines the task log
// gets, the progress slice each copy is given, the records left in the
// descriptors and what the copy engine is handed. The copy engine and the
// incremental copy are replaced by recorders behind the computer's link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/handles.h"
#include "engine/stub1/model/partcopylink.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/vdarc/vdarccore_copydisks.h"
#include "prim/byteorder.h"

namespace vdarc_copyvolumes_test {

namespace {

using namespace VD_ArcCore;

// A partition whose need of a sector-by-sector copy the test decides.
class RawAwarePartition : public CPartition {
 public:
  RawAwarePartition() : CPartition(OBJ_TYPE_BASIC_VOLUME) {}
  // The need is a property of the test's volume; the argument plays no part.
  bool IsProcessOneToOne(bool) override { return needsRaw; }
  bool needsRaw = false;
};

// One call that reached the copy engine or the incremental copy.
struct Call {
  // Tells which recorder made the entry, and so which block layout the bytes follow.
  bool increment = false;
  CPartition* source = nullptr;  // increments: the call's; copies: the block's
  CPartition* target = nullptr;
  float start = 0, end = 0;
  std::vector<uint8_t> block;
};

std::vector<Call> g_calls;
JRV_STATUS g_failOnCall = JRV_OK;  // returned by the call of index g_failIndex
size_t g_failIndex = 0;

// Must run after the call was pushed: size() - 1 is then the index of the current call. With
// g_failIndex 1 the first call succeeds and the second returns g_failOnCall.
JRV_STATUS Answer() { return g_calls.size() - 1 == g_failIndex ? g_failOnCall : JRV_OK; }

// The source comes out of the block, whose first eight bytes are its handle, while the target
// comes through the pointer. The options are not recorded.
JRV_STATUS RecordCopy(CComputer*, const void* request, uint32_t length, CPartition** target,
                      const ComputerCopyOptions&, float start, float end) {
  Call c;
  const auto* b = static_cast<const uint8_t*>(request);
  c.source = static_cast<CPartition*>(ObjectFromHandle(le::get<uint64_t>(b)));
  c.target = *target;
  c.start = start;
  c.end = end;
  c.block.assign(b, b + length);
  g_calls.push_back(std::move(c));
  return Answer();
}

// Here both partitions arrive as arguments, so the block is not decoded. Its size is the length
// given and not the size of the structure, because the mask lists follow the fixed part.
JRV_STATUS RecordIncrement(CComputer*, _MAKE_INCREMENT_INFO* request, uint32_t length,
                           CPartition* source, CPartition* destination, CLogFile*, float start,
                           float end) {
  Call c;
  c.increment = true;
  c.source = source;
  c.target = destination;
  c.start = start;
  c.end = end;
  const auto* b = reinterpret_cast<const uint8_t*>(request);
  c.block.assign(b, b + length);
  g_calls.push_back(std::move(c));
  return Answer();
}

// The kind picks the source disk, the descriptor list that is filled and the recorder that should
// be reached.
enum class Kind { Backup, Increment, Restore };

// One volume of a case: its descriptor's marks and the raw-copy need of
// its source.
struct Volume {
  // False puts the not-copied mark on the descriptor before the pass, which is how an unselected
  // volume looks to it.
  bool passed = true;
  bool needsRaw = false;
};

struct Expected {
  const char* line;  // the line of this volume, "%k" standing for the kind word
  bool copied;       // a call reached the engine
  bool notCopied;    // the descriptor's not_copied mark afterwards
  float start;       // the progress slice of the call
};

class VolumeCopy : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    saved_ = g_partCopyLink;
    g_partCopyLink.copyPartition = &RecordCopy;
    g_partCopyLink.incrementPartition = &RecordIncrement;
    g_calls.clear();
    // g_failIndex may keep an old value: with JRV_OK as the answer it has no effect.
    g_failOnCall = JRV_OK;
  }
  void TearDown() override {
    g_partCopyLink = saved_;
    // The list store is shared by the process, so lists added by a test are dropped here.
    CustomListStore::ClearCustomLists();
    vxtest::ModelTest::TearDown();
  }

  RawAwarePartition* AddVolume(CDisk* disk, uint64_t first) {
    auto* p = new RawAwarePartition;
    Make(p, disk, 0x07, first, first + 4095, PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
    EXPECT_EQ(disk->AppendPartition(p), 0u);
    return p;
  }

  // A fresh model for the next case of a table.
  void Reset() {
    // TearDown must come before SetUp. Otherwise SetUp would save the recorders as the original
    // link, and the real one would be lost. The vectors are cleared because their partitions
    // belonged to the old model, and the fresh options drop the lists and masks of the previous
    // case.
    TearDown();
    sources_.clear();
    targets_.clear();
    partDescs_.clear();
    restoreDescs_.clear();
    log_.text_.clear();
    options_ = CopyDisksOptions();
    SetUp();
  }

  // The volumes on each side: the sources on disk 0 (GPT for an
  // increment: its kind word stays "mbr"), the targets on disk 1.
  void Build(Kind run, const std::vector<Volume>& volumes) {
    CDisk* from = AddDisk(0, run == Kind::Increment ? DISK_STYLE_GPT : DISK_STYLE_MBR);
    CDisk* to = AddDisk(1);
    for (size_t i = 0; i < volumes.size(); ++i) {
      // Volumes lie end to end: 2048, 6144, 10240 and so on, the same on both disks.
      const uint64_t first = 2048 + i * 4096;
      RawAwarePartition* p = AddVolume(from, first);
      RawAwarePartition* q = AddVolume(to, first);
      // A restore runs the other way, from disk 1 to disk 0.
      RawAwarePartition* source = run == Kind::Restore ? q : p;
      RawAwarePartition* target = run == Kind::Restore ? p : q;
      // The raw need is set on the source alone, so a skip or a raw mark can't come from the
      // target.
      source->needsRaw = volumes[i].needsRaw;
      sources_.push_back(source);
      targets_.push_back(target);
      if (run == Kind::Restore) {
        auto* d = new _VDPartRDesc;
        // Disk number and start are the key by which a descriptor is found, so they have to be
        // those of the source.
        d->disk_number = source->GetDiskNumber();
        d->start = source->GetStart();
        if (!volumes[i].passed) d->flags = VDPR_NOT_COPIED;
        restoreDescs_.addToTail(d);
      } else {
        auto* d = new _VDPartBDesc;
        d->source.diskNumber = source->GetDiskNumber();
        d->source.firstSector = source->GetStart();
        if (!volumes[i].passed) d->flags = VDPB_NOT_COPIED;
        d->guid.Set(0x1000 + i);
        partDescs_.addToTail(d);
      }
    }
    options_.computer = comp_;
    options_.log = &log_;
    // An increment counts as a backup too: both flags are set, and it uses the backup descriptors.
    options_.backup = run != Kind::Restore;
    options_.increment = run == Kind::Increment;
    options_.part_descs = &partDescs_;
    options_.restore_descs = &restoreDescs_;
  }

  // The pass over the pairs, with the counters the structure compare
  // leaves.
  JRV_STATUS Pass(bool writeEnabled, RawPolicy policy) {
    // The context is filled by hand and the pass is run alone, without the disk copy around it.
    CopyDisksContext ctx(options_);
    ctx.write_enabled = writeEnabled;
    ctx.raw_policy = policy;
    // The lists borrow the model's partitions. Without this the context would delete them when it
    // goes out of scope.
    ctx.source_volumes.setNoDelete(true);
    ctx.target_volumes.setNoDelete(true);
    for (size_t i = 0; i < sources_.size(); ++i) {
      ctx.source_volumes.addToTail(sources_[i]);
      ctx.target_volumes.addToTail(targets_[i]);
      // The two counters serve different ends. The first gives the total in the log line, the
      // second divides the progress: of three volumes with one unselected, the lines say "of 3"
      // but a copy gets 50 and not 33.
      ++ctx.volumes;
      if (Passed(i)) ++ctx.to_copy;
    }
    VD_ArcCore_CopyVolumes(ctx);
    // The pass reports through the context, so its status is read from there.
    return ctx.error;
  }

  // Reads the mark set by Build, so it must be called before the pass changes the descriptors.
  bool Passed(size_t i) const {
    if (!options_.backup) return !(restoreDescs_.getAt(i)->flags & VDPR_NOT_COPIED);
    return !(partDescs_.getAt(i)->flags & VDPB_NOT_COPIED);
  }
  uint8_t Flags(size_t i) const {
    return options_.backup ? partDescs_.getAt(i)->flags : restoreDescs_.getAt(i)->flags;
  }
  std::string Line(size_t i, const char* pattern) const {
    std::string s(pattern);
    const std::string numbers = std::to_string(sources_[i]->GetPartNumber()) + " of disk " +
                                std::to_string(sources_[i]->GetDiskNumber());
    // The pattern must contain %v: without it find returns npos and replace throws.
    s.replace(s.find("%v"), 2, numbers);
    return s;
  }

  vxtest::CaptureLog log_;
  CopyDisksOptions options_;
  PtrsList<_VDPartBDesc> partDescs_;
  PtrsList<_VDPartRDesc> restoreDescs_;
  std::vector<CPartition*> sources_, targets_;
  PartCopyLink saved_;
};

struct Case {
  const char* name;
  Kind run;
  bool writeEnabled;
  // The table holds Skip twice. The planned backup still copies its raw volume, while the applied
  // restore refuses it.
  RawPolicy policy;
  std::vector<Volume> volumes;
  std::vector<Expected> expected;
};

TEST_F(VolumeCopy, EachVolumeIsCopiedSkippedOrRefusedAsItsMarksSay) {
  const Case cases[] = {
      {"planned backup: raw accepted, unselected skipped without progress",
       Kind::Backup,
       false,
       RawPolicy::Skip,
       {{true, true}, {false, false}, {true, false}},
       {{"Copy mbr volume %v (1 of 3) (raw, cause it's required) ... Ok\n", true, false, 0},
        {"Copy mbr volume %v (2 of 3) ... Skipped (Not passed to process)\n", false, true, 0},
        {"Copy mbr volume %v (3 of 3) ... Ok\n", true, false, 50}}},
      {"nothing to copy of three volumes",
       Kind::Backup,
       true,
       RawPolicy::Process,
       {{false, false}, {false, true}, {false, false}},
       {{"Copy mbr volume %v (1 of 3) ... Skipped (Not passed to process)\n", false, true, 0},
        {"Copy mbr volume %v (2 of 3) ... Skipped (Not passed to process)\n", false, true, 0},
        {"Copy mbr volume %v (3 of 3) ... Skipped (Not passed to process)\n", false, true, 0}}},
      {"an increment never copies raw, the refusal still moves the progress",
       Kind::Increment,
       true,
       RawPolicy::Process,
       {{true, true}, {true, false}},
       {{"Copy (incremental) mbr volume %v (1 of 2) ... Skipped (Raw process "
         "is required)\n",
         false, true, 0},
        {"Copy (incremental) mbr volume %v (2 of 2) ... Ok\n", true, false, 50}}},
      {"a restore refuses raw by its policy",
       Kind::Restore,
       true,
       RawPolicy::Skip,
       {{true, true}, {true, false}},
       {{"Copy mbr volume %v (1 of 2) ... Skipped (Raw process is required)\n", false, true, 0},
        {"Copy mbr volume %v (2 of 2) ... Ok\n", true, false, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Build(c.run, c.volumes);
    ASSERT_EQ(Pass(c.writeEnabled, c.policy), JRV_OK);
    std::string lines;
    // Skipped volumes make no call, so this index runs apart from i: in the first case volume 2 is
    // call 1.
    size_t call = 0;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(i);
      const Expected& e = c.expected[i];
      lines += Line(i, e.line);
      // The two low bits are processed and not copied, so a copied volume reads 1 and a skipped
      // one 3. Other bits are masked out here, and the raw bit has its own check below.
      EXPECT_EQ((Flags(i) & 0x03), (e.notCopied ? 0x03 : 0x01));
      if (!e.copied) continue;
      // Stops before the index would run past the recorded calls.
      ASSERT_LT(call, g_calls.size());
      const Call& got = g_calls[call++];
      EXPECT_EQ(got.increment, c.run == Kind::Increment);
      EXPECT_EQ(got.source, sources_[i]);
      EXPECT_EQ(got.target, targets_[i]);
      EXPECT_FLOAT_EQ(got.start, e.start);
      // Each case that copies at all has two volumes to copy, hence a slice of 50.
      EXPECT_FLOAT_EQ(got.end, e.start + 50);
      // The target handle and the raw mark are checked for full backups.
      if (c.run == Kind::Backup) {
        const auto* d = partDescs_.getAt(i).get();
        EXPECT_EQ(d->target.diskNumber, targets_[i]->GetDiskNumber());
        EXPECT_EQ((d->flags & VDPB_RAW) != 0, c.volumes[i].needsRaw);
      }
    }
    // Catches calls made for volumes that should have been skipped.
    EXPECT_EQ(call, g_calls.size());
    EXPECT_EQ(log_.Text(), lines);
  }
}

TEST_F(VolumeCopy, AFailedCopyStopsThePassAndLeavesItsVolumeUnrecorded) {
  Build(Kind::Backup, {{true, false}, {true, false}, {true, false}});
  g_failOnCall = JRV_E_INTERNAL;
  // The second of three calls fails. The third volume is then never tried, which the count of two
  // calls shows.
  g_failIndex = 1;
  EXPECT_EQ(Pass(true, RawPolicy::Process), JRV_E_INTERNAL);
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(Flags(0), VDPB_PROCESSED);
  // The descriptor is written after the engine has succeeded, so the failed volume stays at zero
  // like the one not reached.
  EXPECT_EQ(Flags(1), 0);
  EXPECT_EQ(Flags(2), 0);
  EXPECT_EQ(log_.Text(), Line(0, "Copy mbr volume %v (1 of 3) ... Ok\n") +
                             Line(1,
                                  "\n!!!Error: Copy mbr volume %v (2 of 3) ... Failed (Result = "
                                  "0x10022)\n"));
}

TEST_F(VolumeCopy, TheBlocksCarryEachMaskOnceAndTheIncrementsMethod) {
  // The lengths are given because the text holds zero bytes, at which a plain string constructor
  // would stop. Each mask ends with a zero and one more ends the list: 5+1+12+1+1 = 20.
  const std::string descList("*.tmp\0pagefile.sys\0\0", 20);
  const std::string callList("PAGEFILE.SYS\0*.bak\0\0", 20);
  // The descriptor's masks come first, then those of the call, then the extra one. PAGEFILE.SYS
  // differs from an earlier mask by case alone and is dropped, which leaves 6+13+6+5+1 = 31 bytes.
  const std::string expected("*.tmp\0pagefile.sys\0*.bak\0/arc\0\0", 31);
  for (Kind run : {Kind::Backup, Kind::Increment}) {
    SCOPED_TRACE(run == Kind::Backup ? "backup" : "increment");
    Reset();
    Build(run, {{true, false}});
    uint32_t error = 0;
    const uint64_t d = CustomListStore::AddCustomList(descList.data(), 20, &error);
    const uint64_t k = CustomListStore::AddCustomList(callList.data(), 20, &error);
    // One check covers both additions, as they share the error variable.
    ASSERT_EQ(error, 0u);
    partDescs_.getAt(0)->exclude_list = d;
    options_.exclude_list = k;
    options_.extra_masks = "/arc";
    // The increment's block is expected to hold 3 << 5, or 0x60, so the bit 0x20 of this value is
    // not carried over.
    options_.diff_method = 0x23;
    ASSERT_EQ(Pass(true, RawPolicy::Process), JRV_OK);
    ASSERT_EQ(g_calls.size(), 1u);
    const std::vector<uint8_t>& b = g_calls[0].block;
    // The list starts right behind its 32-bit length in both layouts, four bytes after lengthAt.
    const size_t lists = run == Kind::Backup ? 8620 : 6639;
    const size_t lengthAt = run == Kind::Backup ? 8616 : 6635;
    // Guards the reads below, which go to the end of the list.
    ASSERT_GE(b.size(), lists + expected.size());
    EXPECT_EQ(le::get<uint32_t>(b.data() + lengthAt), expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + lists), expected.size()),
              expected);
    if (run == Kind::Increment) {
      EXPECT_EQ(le::get<uint16_t>(b.data() + 328), 3u << 5);
    } else {
      // Compared as a whole, 0x00605100, so an unexpected bit fails too.
      EXPECT_EQ(le::get<uint32_t>(b.data() + 344), 0x00600000u | 0x100 | 0x1000 | 0x4000);
    }
  }
}

}  // namespace

}  // namespace vdarc_copyvolumes_test
