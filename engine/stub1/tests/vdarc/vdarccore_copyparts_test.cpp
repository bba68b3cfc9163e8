// SPDX-License-Identifier: GPL-2.0-or-later
// The restore of single archive partitions over a model made by hand:
// where each selection goes (explicit target or default location), how it
// is placed, which targets must take the lock, the skips and failures and
// their lines. The copy engine is replaced by a recorder behind the
// computer's link; the default-location lookup by a table of the test.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/handles.h"
#include "engine/stub1/model/partcopylink.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/vdarc/vdarccore_copyparts.h"
#include "prim/byteorder.h"

namespace vdarc_copyparts_test {

namespace {

using namespace VD_ArcCore;

// A partition whose raw-copy need and lock answer the test decides.
class TestPartition : public CPartition {
 public:
  // OBJ_TYPE_BASIC_VOLUME makes these plain partitions, not pieces of a dynamic volume.
  TestPartition() : CPartition(OBJ_TYPE_BASIC_VOLUME) {}
  // The answer ignores the argument, so a test sets the need once through needsRaw.
  bool IsProcessOneToOne(bool) override { return needsRaw; }
  // A locked partition answers JRV_E_RESTART_NEEDED, which the failed lock check logs as 0x1100b
  // and returns.
  JRV_STATUS CheckLock(uint32_t) override { return locked ? JRV_E_RESTART_NEEDED : JRV_OK; }
  bool needsRaw = false;
  bool locked = false;
};

// One recorded copy. The request bytes and the options are held by value, so a test can read them
// after the restore has returned.
struct Call {
  CPartition* source = nullptr;
  CPartition* target = nullptr;
  ComputerCopyOptions options;
  float start = 0, end = 0;
  std::vector<uint8_t> block;
};
std::vector<Call> g_calls;

// The first eight bytes of the request are the source's handle in little-endian order, turned back
// into the object here. The target pointer must be valid, but the partition it points to may be
// null, as in a file restore into a folder.
JRV_STATUS RecordCopy(CComputer*, const void* request, uint32_t length, CPartition** target,
                      const ComputerCopyOptions& options, float start, float end) {
  Call c;
  const auto* b = static_cast<const uint8_t*>(request);
  c.source = static_cast<CPartition*>(ObjectFromHandle(le::get<uint64_t>(b)));
  c.target = *target;
  c.options = options;
  c.start = start;
  c.end = end;
  c.block.assign(b, b + length);
  g_calls.push_back(std::move(c));
  return JRV_OK;
}

// Default locations by archive partition; a missing entry is not found.
struct Location {
  CPartition* part;
  uint64_t start;
};
// The key is the address of the archive record, not its content, so two zeroed records still have
// separate entries.
std::map<const VD_Arc::_VDArcPart*, Location> g_locations;
constexpr JRV_STATUS kNotFound = JRV_E_PARTITIONS_DIFFER;

// A miss returns before either output is written. The start is optional, the partition output is
// not.
JRV_STATUS FindLocation(CComputer*, PtrsList<CDisk>*, VD_Arc::_VDArcPart* arcPart,
                        CPartition** found, unsigned long long* start, bool) {
  const auto it = g_locations.find(arcPart);
  if (it == g_locations.end()) return kNotFound;
  *found = it->second.part;
  if (start) *start = it->second.start;
  return JRV_OK;
}

// The engine's write switch for one test: planned step (0) or applied (1).
class WriteSwitch {
 public:
  // The old value is kept on construction and put back by the destructor, even when an ASSERT
  // leaves the test early. The object needs a name: a temporary would restore the switch at once.
  explicit WriteSwitch(int on) : saved_(CBaseObj::m_writeEnable) { CBaseObj::m_writeEnable = on; }
  ~WriteSwitch() { CBaseObj::m_writeEnable = saved_; }
  WriteSwitch(const WriteSwitch&) = delete;
  WriteSwitch& operator=(const WriteSwitch&) = delete;

 private:
  int saved_;
};

// These three read the recorded block at fixed byte offsets: the flags as 32 bits at 344, 64-bit
// numbers where the caller says, and a zero-terminated folder at 7584.
uint32_t Flags(const Call& c) { return le::get<uint32_t>(c.block.data() + 344); }
uint64_t U64(const Call& c, size_t at) { return le::get<uint64_t>(c.block.data() + at); }
std::string Folder(const Call& c) { return reinterpret_cast<const char*>(c.block.data() + 7584); }

class PartsRestore : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    // The link is global, so it is saved before the recorder goes in; TearDown puts it back for
    // later tests.
    saved_ = g_partCopyLink;
    g_partCopyLink.copyPartition = &RecordCopy;
    g_calls.clear();
    g_locations.clear();
    container_ = AddDisk(0);
    real_ = AddDisk(1);
    // The list owns its selections: Select allocates them and clear() frees them.
    selects_.setNoDelete(false);
    options_.computer = comp_;
    options_.log = &log_;
    options_.selects = &selects_;
    options_.default_location = &FindLocation;
    options_.raw_policy = RawPolicy::Skip;
  }
  void TearDown() override {
    g_partCopyLink = saved_;
    // Selections point at partitions of the model, so they go before the model is torn down.
    selects_.clear();
    vxtest::ModelTest::TearDown();
  }

  // The partition covers 4096 sectors, so starts on one disk must lie at least that far apart:
  // 2048 ends at 6143 and the next may begin at 6144.
  TestPartition* AddPart(CDisk* disk, uint64_t first) {
    auto* p = new TestPartition;
    Make(p, disk, 0x07, first, first + 4095, PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
    EXPECT_EQ(disk->AppendPartition(p), 0u);
    return p;
  }
  // One selection of a container partition; its archive record is the
  // test's own (zero, or marked).
  _VDPartSelect* Select(uint64_t first, uint8_t flags = 0) {
    auto* s = new _VDPartSelect;
    s->part = AddPart(container_, first);
    s->flags = flags;
    // The record is value-initialised, so its flags are zero until a test marks it. Records stay
    // in arcParts_ when selects_ is cleared, so a later selection can't reuse an address that is
    // still a key in g_locations.
    arcParts_.emplace_back(new VD_Arc::_VDArcPart{});
    s->arc_part = arcParts_.back().get();
    selects_.addToTail(s);
    return s;
  }
  std::string Numbers(const _VDPartSelect* s) const {
    return std::to_string(s->part->GetPartNumber()) + " of disk " +
           std::to_string(s->part->GetDiskNumber());
  }

  CDisk* container_ = nullptr;
  CDisk* real_ = nullptr;
  vxtest::CaptureLog log_;
  CopyPartsOptions options_;
  PtrsList<_VDPartSelect> selects_;
  // Growth of the vector moves the pointers and not the records, which keeps every arc_part valid.
  std::vector<std::unique_ptr<VD_Arc::_VDArcPart>> arcParts_;
  PartCopyLink saved_;
};

TEST_F(PartsRestore, TwoFileRestoresToOneFolderShareItAndTakeNoStart) {
  const WriteSwitch planned(0);
  Select(2048, VDPS_FILES);
  Select(6144, VDPS_FILES | VDPS_KEEP_EXISTING);
  _VDTargetRDesc target;
  // A start without a target object has no meaning, so this 777 must not reach the block: the
  // field at 328 is expected to be 0.
  target.new_start = 777;
  std::strcpy(target.path, "/restore/here");
  options_.target = &target;
  ASSERT_EQ(VD_ArcCore_CopyParts(options_), JRV_OK);
  ASSERT_EQ(g_calls.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Call& c = g_calls[i];
    EXPECT_EQ(c.target, nullptr);
    EXPECT_EQ(Flags(c) & (0x400 | 0x02000000), 0x400u | 0x02000000);
    // The bit 0x800 follows VDPS_KEEP_EXISTING, which the second selection alone carries.
    EXPECT_EQ((Flags(c) & 0x800) != 0, i == 1);
    EXPECT_EQ(U64(c, 328), 0u);
    EXPECT_EQ(Folder(c), "/restore/here");
    EXPECT_TRUE(c.options.defaultLocation);
    // Two selections share the range of 100 evenly: 0 to 50, then 50 to 100.
    EXPECT_FLOAT_EQ(c.start, 50.0f * i);
    EXPECT_FLOAT_EQ(c.end, 50.0f * (i + 1));
  }
}

TEST_F(PartsRestore, OneSelectionOntoAResizedExplicitTarget) {
  const WriteSwitch planned(0);
  Select(2048);
  _VDTargetRDesc target;
  // The target begins at 2048 but new_start is 4096, so the check at offset 328 shows which of the
  // two is used.
  target.object = AddPart(real_, 2048);
  target.flags = VDTR_RESIZE;
  target.new_start = 4096;
  target.new_size = 9999;
  options_.target = &target;
  ASSERT_EQ(VD_ArcCore_CopyParts(options_), JRV_OK);
  ASSERT_EQ(g_calls.size(), 1u);
  const Call& c = g_calls[0];
  EXPECT_EQ(c.target, target.object);
  // The whole word is compared, 0x00600001, so an extra bit fails the test as well.
  EXPECT_EQ(Flags(c), 0x00600000u | 0x1);
  EXPECT_EQ(U64(c, 328), 4096u);
  EXPECT_EQ(U64(c, 336), 9999u);
  EXPECT_FALSE(c.options.defaultLocation);
  EXPECT_EQ(log_.Text(),
            "Copy mbr volume " + Numbers(selects_.getAt(0).get()) + " (1 of 1) ... Ok\n");
}

// Both cases meet the same locked volume. A file restore goes through, while a partition restore
// stops at the lock check with no copy made.
TEST_F(PartsRestore, OnlyPartitionLevelTargetsMustTakeTheLock) {
  const WriteSwitch applied(1);
  struct Case {
    const char* name;
    uint8_t flags;
    JRV_STATUS result;
    size_t calls;
  };
  const Case cases[] = {
      {"file restore into a locked volume", VDPS_FILES, JRV_OK, 1},
      {"partition restore onto a locked volume", 0, JRV_E_RESTART_NEEDED, 0},
  };
  uint64_t first = 2048;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    log_.text_.clear();
    selects_.clear();
    _VDPartSelect* s = Select(first, c.flags);
    TestPartition* locked = AddPart(real_, first);
    // Partitions of the previous case stay on the disks, so the next one starts at 10240, beyond
    // the end at 6143.
    first += 8192;
    locked->locked = true;
    g_locations[s->arc_part] = {locked, locked->GetStart()};
    EXPECT_EQ(VD_ArcCore_CopyParts(options_), c.result);
    EXPECT_EQ(g_calls.size(), c.calls);
    if (c.result != JRV_OK) {
      EXPECT_EQ(log_.Text(),
                "\n!!!Error: Check lock target partitions ... Failed (Result = 0x1100b)\n");
    }
  }
}

TEST_F(PartsRestore, ARefusedRawCopyIsSkippedAndStillMovesTheProgress) {
  const WriteSwitch applied(1);
  _VDPartSelect* first = Select(2048);
  _VDPartSelect* second = Select(6144);
  // The cast holds because Select makes its partitions through AddPart.
  static_cast<TestPartition*>(first->part)->needsRaw = true;
  g_locations[first->arc_part] = {AddPart(real_, 2048), 2048};
  g_locations[second->arc_part] = {AddPart(real_, 6144), 6144};
  ASSERT_EQ(VD_ArcCore_CopyParts(options_), JRV_OK);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].source, second->part);
  EXPECT_EQ(g_calls[0].target, g_locations[second->arc_part].part);
  EXPECT_EQ(U64(g_calls[0], 328), 6144u);
  EXPECT_TRUE(g_calls[0].options.defaultLocation);
  // The refused first volume used up 0 to 50, so the one copy starts at 50 and not at 0.
  EXPECT_FLOAT_EQ(g_calls[0].start, 50.0f);
  EXPECT_EQ(log_.Text(), "Copy mbr volume " + Numbers(first) +
                             " (1 of 2) ... Skipped (Raw process is required)\n"
                             "Copy mbr volume " +
                             Numbers(second) + " (2 of 2) ... Ok\n");
}

// The second of three selections fails. One recorded call shows that the first was copied and the
// third never reached.
TEST_F(PartsRestore, AMissingDefaultLocationOrDedupServiceStopsTheRestore) {
  const WriteSwitch planned(0);
  struct Case {
    const char* name;
    bool secondFound;
    bool secondDedup;
    JRV_STATUS result;
    const char* line;  // after the first partition's Ok line; "%v" its numbers
  };
  const Case cases[] = {
      {"default location not found", false, false, kNotFound,
       "!!!Error: Default location for partition %v not found ... Failed\n"},
      {"dedup archive with the setting off", true, true, JRV_E_DEDUP_UNAVAILABLE,
       "\n!!!Error: Copy mbr volume %v (2 of 3) ... Failed (Result = "
       "0x1114b)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    g_locations.clear();
    log_.text_.clear();
    selects_.clear();
    // The case index shifts the starts by 12288, three partitions of 4096: case 0 uses 2048, 6144
    // and 10240, case 1 uses 14336, 18432 and 22528.
    _VDPartSelect* a = Select(2048 + 12288 * (&c - cases));
    _VDPartSelect* b = Select(6144 + 12288 * (&c - cases));
    Select(10240 + 12288 * (&c - cases));
    g_locations[a->arc_part] = {AddPart(real_, a->part->GetStart()), a->part->GetStart()};
    if (c.secondFound)
      g_locations[b->arc_part] = {AddPart(real_, b->part->GetStart()), b->part->GetStart()};
    if (c.secondDedup) b->arc_part->flags = VD_Arc::VDARCPART_DEDUP;
    EXPECT_EQ(VD_ArcCore_CopyParts(options_), c.result);
    EXPECT_EQ(g_calls.size(), 1u);
    std::string line(c.line);
    line.replace(line.find("%v"), 2, Numbers(b));
    EXPECT_EQ(log_.Text(), "Copy mbr volume " + Numbers(a) + " (1 of 3) ... Ok\n" + line);
  }
}

TEST_F(PartsRestore, WithoutAComputerNothingIsTouched) {
  // A selection is present, so the empty record comes from the missing computer and not from an
  // empty list.
  Select(2048);
  options_.computer = nullptr;
  EXPECT_EQ(VD_ArcCore_CopyParts(options_), JRV_E_BAD_COMPUTER);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(log_.Text(), "");
}

}  // namespace

}  // namespace vdarc_copyparts_test
