// SPDX-License-Identifier: GPL-2.0-or-later
// Selections of real partitions: a restore's archive items turned into the
// partitions of a scanned model of image disks (an MBR disk with a hidden
// backup partition and logical partitions, a GPT disk), matched by the
// start sectors sfdisk reports; explicit choices beat implied ones; the
// order is the disks' and their partitions'; the backup check; the disks
// a selection touches.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarcitemsel.h"
#include "engine/stub1/vdarc/vdarcsupp_partselect.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace vdarcsupp_partselect_test {

using namespace vdarctest;
using VD_Arc::kVDArcWholeDisk;
using VD_Arc::VDVolumeMembers;
using VD_ArcCore::_VDPartSelect;
using VD_ArcSupp::PartSelectCheck;
using VD_ArcSupp::PartSelectChoice;
using VD_ArcSupp::SelectList;
using vxscan::ScanTest;
using vxscan::Sh;

// Builds archives in memory whose partition records mirror two scanned image disks, and checks
// which real partitions a list of restore items selects. RecordsFromSfdisk() takes starts and
// kinds from sfdisk's dump, PartOf() and DiskOf() write them into record bytes, UseArchive() keeps
// the finished block in arc_, and Build() runs a test's items over it against disks_. A record is
// tied to a partition by its start sector, and its kind has to agree too. Further tests add and
// remove single partitions directly, and SpreadVolume repeats that for a volume lying on two
// disks.
constexpr size_t kHandleStart = 221, kHandleState = 608;

// An MBR disk: a primary partition, the hidden backup partition, and an
// extended partition with two logical partitions; free room inside the
// extended partition after them.
std::string MakeMbr(const std::string& image) {
  int st = 0;
  // The extended partition covers sectors 10240 to 51199 and its last logical one ends at 22527,
  // so free room follows inside it. The script's order also fixes the record numbers the tests
  // use: 0 and 1 primary, 2 extended, 3 and 4 logical.
  const std::string out =
      Sh("truncate -s 32M '" + image +
             "' && printf 'label: dos\\n2048,4096,83\\n6144,4096,bc\\n10240,40960,5\\n"
             "12288,4096,83\\n18432,4096,7\\n' | sfdisk -q --no-reread --no-tell-kernel '" +
             image + "'",
         &st);
  return st == 0 ? std::string() : out;
}

// A GPT disk with two partitions.
std::string MakeGpt(const std::string& image) {
  int st = 0;
  // The status of the last pipeline is grep's, so the image counts as made only if sgdisk's
  // verification prints its success line.
  const std::string out =
      Sh("truncate -s 16M '" + image +
             "' && printf 'label: gpt\\n2048,4096,L\\n6144,4096,L\\n' | "
             "sfdisk -q --no-reread --no-tell-kernel '" +
             image + "' && sgdisk -v '" + image + "' | grep -q 'No problems found'",
         &st);
  return st == 0 ? std::string() : out;
}

// A partition record whose archived copy starts where the container's
// partition starts.
struct Rec {
  // The PINFO kind of the partition; a logical one has 0.
  uint64_t state;
  uint64_t start;
  uint8_t flags = 0;
};

// Writes only the start and the kind into an otherwise zero handle, because these are what the
// tests vary.
Bytes PartOf(const Rec& r) {
  PartSpec s;
  s.flags = r.flags;
  s.arcHandle.assign(kPartHandleSize, 0);
  // Stored as eight little-endian bytes at an odd offset: 6144 is 0x1800, so byte 221 is 0x00,
  // byte 222 is 0x18 and the rest stay 0.
  le::put<uint64_t>(&s.arcHandle[kHandleStart], r.start);
  le::put<uint64_t>(&s.arcHandle[kHandleState], r.state);
  // Gives each record of a disk its own identifier, since no two partitions there share a start.
  s.guid = r.start;
  return PartRecord(s);
}

// The order of the records becomes the partition number that items use, so recs[3] is reached as
// partition 3.
Bytes DiskOf(const std::vector<Rec>& recs) {
  DiskSpec d;
  for (const Rec& r : recs) d.parts.push_back(PartOf(r));
  return DiskRecord(d);
}

// The records of a disk as sfdisk reports its partitions: on an MBR disk
// slots 1-4 are primary (type 5 extended), the rest logical.
std::vector<Rec> RecordsFromSfdisk(const std::string& image, bool mbr) {
  // On the MBR disk, partition 1 gives PINFO_PRIMARY, partition 3 with type 5 gives
  // PINFO_EXTENDED, and partitions 5 and 6 give 0. On the GPT disk all stay primary, whatever
  // their number.
  std::vector<Rec> out;
  for (const vxscan::SfPart& p : vxscan::SfdiskDump(image)) {
    uint64_t state = PINFO_PRIMARY;
    if (mbr && p.type == "5") state = PINFO_EXTENDED;
    if (mbr && p.number > 4) state = 0;
    out.push_back({state, p.start});
  }
  return out;
}

// The size counts only together with VD_ITEM_SIZE_GIVEN in the flags; one of the cases passes 777
// without the bit and expects 0.
_VIRTUAL_DRIVES_ARCHIVE_ITEM Item(uint32_t disk, uint32_t part, uint8_t flags = 0,
                                  uint64_t exclude = 0, uint64_t masks = 0, uint64_t size = 0) {
  _VIRTUAL_DRIVES_ARCHIVE_ITEM item{};
  item.diskNumber = disk;
  item.partNumber = part;
  item.flags = flags;
  item.excludeListId = exclude;
  item.fileMaskListId = masks;
  item.size = size;
  return item;
}

// An entry as the tests compare it: the disk's place in the disks list and
// the start sector of its partition.
struct Entry {
  // Place in disks_, found from the real partition. diskIndex and partIndex are the archive's own
  // numbers as the entry carries them, so the two can be checked against each other.
  uint32_t disk;
  uint64_t start;
  uint8_t flags;
  uint32_t diskIndex = 0, partIndex = 0;
  uint64_t size = 0, exclude = 0, masks = 0;
  bool operator==(const Entry& o) const {
    return disk == o.disk && start == o.start && flags == o.flags && diskIndex == o.diskIndex &&
           partIndex == o.partIndex && size == o.size && exclude == o.exclude && masks == o.masks;
  }
};

// Prints the archive's numbers after "sel" as disk/partition, and the flags as a number rather
// than a character.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{disk " << e.disk << " @" << e.start << " f" << int(e.flags) << " sel "
            << e.diskIndex << "/" << e.partIndex << " size " << e.size << " x" << e.exclude << " m"
            << e.masks << "}";
}

// Bits of a selection entry, as they appear in results. They are a different set from the request
// bits below, so kFilesFlag and kFiles must not be exchanged.
constexpr uint8_t kImplicit = VD_ArcCore::VDPS_IMPLICIT, kFilesFlag = VD_ArcCore::VDPS_FILES,
                  kSnap = VD_ArcCore::VDPS_SNAPSHOT, kKeep = VD_ArcCore::VDPS_KEEP_EXISTING;
// Bits of a request item, to be passed to Item() only.
constexpr uint8_t kExclude = VD_ITEM_EXCLUDED, kFiles = VD_ITEM_FILE_LEVEL,
                  kNoOverwrite = VD_ITEM_NO_OVERWRITE, kSized = VD_ITEM_SIZE_GIVEN;

class PartSelect : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mbr_ = MadeDiskCopy(MakeMbr, "mbr.img");
    gpt_ = MadeDiskCopy(MakeGpt, "gpt.img");
    mbrRecs_ = RecordsFromSfdisk(mbr_, true);
    gptRecs_ = RecordsFromSfdisk(gpt_, false);
    // The outside tool's view of the fixture: four slots and two.
    ASSERT_EQ(mbrRecs_.size(), 5u);
    ASSERT_EQ(gptRecs_.size(), 2u);
    // The images are scanned in the same order as the archive's disk records, MBR first.
    Scan({mbr_, gpt_});
    if (HasFatalFailure()) return;
    // The disks belong to the scanned model; the list only borrows them and must not delete them.
    disks_.setNoDelete(true);
    for (CDisk* d = comp_->GetFirstDisk(); d; d = comp_->GetNextDisk(d)) disks_.addToTail(d);
    ASSERT_EQ(disks_.getCount(), 2u);
    // Archive disk 0 thereby stands for disks_ entry 0 and archive disk 1 for entry 1.
    UseArchive({DiskOf(mbrRecs_), DiskOf(gptRecs_)});
  }

  // Replaces the block in arc_, so a pointer got from Arc() before this call must not be used
  // after it.
  void UseArchive(const std::vector<Bytes>& disks, uint16_t arcFlags = 0) {
    arc_ = ArcBlock(disks);
    le::put<uint16_t>(&arc_[kArcFlags], arcFlags);
    // The block must pass the archive check with its flags in place. A later JRV_E_INVALID_ARCHIVE
    // from Build() then comes from matching records to partitions, not from a malformed block.
    ASSERT_EQ(VD_Arc::VD_Arc_CheckVDArc(Arc(), arc_.size()), JRV_OK);
  }

  VD_Arc::VDArc* Arc() { return reinterpret_cast<VD_Arc::VDArc*>(arc_.data()); }

  // Without a disk list of its own, a test uses disks_. The items are passed as a plain array with
  // its count, so an empty vector means "no items".
  JRV_STATUS Build(const std::vector<_VIRTUAL_DRIVES_ARCHIVE_ITEM>& items, SelectList* out,
                   PtrsList<CDisk>* disks = nullptr) {
    return VD_ArcSupp::VD_ArcSupp_CreateArcPartSelectList(
        items.data(), static_cast<uint32_t>(items.size()), Arc(), out, disks ? disks : &disks_,
        VDVolumeMembers::All);
  }

  std::vector<Entry> Entries(const SelectList& list) {
    std::vector<Entry> out;
    for (auto it = list.begin(); it.isValid(); it++) {
      const _VDPartSelect* e = it.get();
      // Only two disks exist in the fixture, so whatever is not on the first one counts as disk 1.
      const uint32_t disk = e->part->GetDisk() == disks_.getAt(0).get() ? 0 : 1;
      out.push_back({disk, e->part->GetStart(), e->flags, e->disk_index, e->part_index, e->size,
                     e->exclude_list, e->file_mask_list});
    }
    return out;
  }

  // Takes the disk's place in disks_ and an exact start sector.
  CPartition* PartAt(uint32_t disk, uint64_t start) {
    return disks_.getAt(disk)->GetPartByStart(start);
  }

  std::string mbr_, gpt_;
  std::vector<Rec> mbrRecs_, gptRecs_;
  PtrsList<CDisk> disks_;
  Bytes arc_;
};

// Starts of the fixture, as sfdisk was told to make them.
constexpr uint64_t kP0 = 2048, kKist = 6144, kExt = 10240, kL1 = 12288, kL2 = 18432;
// Equal to kP0 and kKist on purpose or not, these starts exist on both disks, so a start
// identifies a partition only together with its disk.
constexpr uint64_t kG0 = 2048, kG1 = 6144;

// Expects an entry reached through a disk, an extended partition or an empty item list. One number
// serves as real disk and archive disk, which holds only while both are in the same order.
Entry Imp(uint32_t disk, uint64_t start, uint32_t p) { return {disk, start, kImplicit, disk, p}; }
// Expects an entry whose own item named it: the same fields, without the implicit bit.
Entry Named(uint32_t disk, uint64_t start, uint32_t p) { return {disk, start, 0, disk, p}; }

struct ListCase {
  const char* name;
  std::vector<_VIRTUAL_DRIVES_ARCHIVE_ITEM> items;
  std::vector<Entry> expected;
};

TEST_F(PartSelect, RestoreItemsBecomeTheContainersPartitionsInDiskOrder) {
  // The records follow sfdisk's order: P0, kist, extended, L1, L2.
  ASSERT_EQ(mbrRecs_[0].start, kP0);
  // The indexes in the cases rest on this order: 2 must be the extended partition, 3 and 4 the
  // logical ones.
  ASSERT_EQ(mbrRecs_[2].start, kExt);
  ASSERT_EQ(mbrRecs_[4].start, kL2);
  // In the case with a size, partition 3 keeps its own size 777 and list 5 while the others take
  // the disk's list 9; its masks 6 vanish because the item is not file-level. Excluding the
  // extended partition removes the implied logical one at kL1 but not the one at kL2, which has
  // its own item. Partition 2 itself is in none of the expected lists.
  const ListCase cases[] = {
      {"no items: every partition but the extended one",
       {},
       {Imp(0, kP0, 0), Imp(0, kKist, 1), Imp(0, kL1, 3), Imp(0, kL2, 4), Imp(1, kG0, 0),
        Imp(1, kG1, 1)}},
      {"a whole disk less an excluded partition",
       {Item(0, kVDArcWholeDisk), Item(0, 0, kExclude)},
       {Imp(0, kKist, 1), Imp(0, kL1, 3), Imp(0, kL2, 4)}},
      {"the exclusion first: the same",
       {Item(0, 0, kExclude), Item(0, kVDArcWholeDisk)},
       {Imp(0, kKist, 1), Imp(0, kL1, 3), Imp(0, kL2, 4)}},
      {"a named partition keeps its size and lists beside its whole disk",
       {Item(0, 3, kSized, 5, 6, 777), Item(0, kVDArcWholeDisk, 0, 9)},
       {{0, kP0, kImplicit, 0, 0, 0, 9},
        {0, kKist, kImplicit, 0, 1, 0, 9},
        {0, kL1, 0, 0, 3, 777, 5},
        {0, kL2, kImplicit, 0, 4, 0, 9}}},
      {"a size without its bit is not taken", {Item(0, 0, 0, 0, 0, 777)}, {Named(0, kP0, 0)}},
      {"an extended partition alone: its logical partitions",
       {Item(0, 2)},
       {Imp(0, kL1, 3), Imp(0, kL2, 4)}},
      {"a named logical partition survives its extended partition's exclusion",
       {Item(0, 4), Item(0, kVDArcWholeDisk), Item(0, 2, kExclude)},
       {Imp(0, kP0, 0), Imp(0, kKist, 1), Named(0, kL2, 4)}},
      {"items in any order come out in the disks' order",
       {Item(1, 1), Item(0, 3), Item(1, 0), Item(0, 0)},
       {Named(0, kP0, 0), Named(0, kL1, 3), Named(1, kG0, 0), Named(1, kG1, 1)}},
      {"a file-level item with no overwrite",
       {Item(1, 0, kFiles | kNoOverwrite, 0, 44)},
       {{1, kG0, kFilesFlag | kKeep, 1, 0, 0, 0, 44}}},
      {"no overwrite without files counts for nothing",
       {Item(1, 0, kNoOverwrite, 0, 44)},
       {Named(1, kG0, 0)}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    SelectList out;
    ASSERT_EQ(Build(c.items, &out), JRV_OK);
    // The expected lists are in the order of the disks and their partitions, so an entry in the
    // wrong place fails as well.
    EXPECT_EQ(Entries(out), c.expected);
  }
}

TEST_F(PartSelect, ARecordsFileLevelAndTheArchivesSnapshotReachTheEntry) {
  std::vector<Rec> gpt = gptRecs_;
  // No item below asks for files, so the file-level bit can reach the entry only from this record.
  gpt[1].flags = VD_Arc::VDARCPART_FILE_LEVEL;
  UseArchive({DiskOf(mbrRecs_), DiskOf(gpt)}, VD_Arc::VDARC_SNAPSHOT);
  SelectList out;
  // The archive is marked as a snapshot as a whole, yet the partition at kG0 gets only the
  // implicit bit, because it is not file-level.
  ASSERT_EQ(Build({Item(1, kVDArcWholeDisk)}, &out), JRV_OK);
  EXPECT_EQ(Entries(out),
            (std::vector<Entry>{Imp(1, kG0, 0), {1, kG1, kImplicit | kFilesFlag | kSnap, 1, 1}}));
  // The snapshot bit goes only with files.
  ASSERT_EQ(Build({}, &out), JRV_OK);
  // Without items both disks are taken, and the last partition of the last disk is the one at kG1.
  EXPECT_EQ(Entries(out).back(), (Entry{1, kG1, kImplicit | kFilesFlag | kSnap, 1, 1}));
}

TEST_F(PartSelect, TheOrderIsTheDisksListsWhateverTheItems) {
  // The archive's disk 0 is the GPT container here.
  UseArchive({DiskOf(gptRecs_), DiskOf(mbrRecs_)});
  // Also borrows its disks. It has to be in the archive's new order, since archive disk n is
  // looked up as entry n of this list.
  PtrsList<CDisk> swapped;
  swapped.setNoDelete(true);
  swapped.addToTail(disks_.getAt(1).get());
  swapped.addToTail(disks_.getAt(0).get());
  SelectList out;
  // Item(1, 0) now means the MBR disk's first partition and Item(0, 1) the GPT disk's second. The
  // GPT one comes out first because its disk leads the list, although its item came last.
  ASSERT_EQ(Build({Item(1, 0), Item(0, 1)}, &out, &swapped), JRV_OK);
  ASSERT_EQ(out.getCount(), 2u);
  EXPECT_EQ(out.getAt(0)->part, PartAt(1, kG1));
  EXPECT_EQ(out.getAt(1)->part, PartAt(0, kP0));
  // The entry carries the archive's disk number, not the place the disk had in the scan.
  EXPECT_EQ(static_cast<uint32_t>(out.getAt(0)->disk_index), 0u);
  EXPECT_EQ(static_cast<uint32_t>(out.getAt(1)->disk_index), 1u);
}

struct ErrorCase {
  const char* name;
  std::vector<Rec> mbr;  // the MBR disk's records; empty: as sfdisk reports
  std::vector<_VIRTUAL_DRIVES_ARCHIVE_ITEM> items;
  JRV_STATUS expected;
  // Hands over a list with the first disk alone, so that archive disk 1 has no counterpart.
  bool shortDiskList = false;
};

TEST_F(PartSelect, RefusedItemsAndRecordsThatMatchNothing) {
  const std::vector<Rec> sf = mbrRecs_;
  // Copies the records sfdisk gave and replaces one, so each case differs from a valid archive in
  // a single record.
  auto with = [&](size_t i, Rec r) {
    std::vector<Rec> v = sf;
    v[i] = r;
    return v;
  };
  // Free room inside the extended partition, after the last logical one.
  CPartition* free = nullptr;
  for (CPartition* p = disks_.getAt(0)->GetFirstPartitionEx(); p;
       p = disks_.getAt(0)->GetNextPartitionEx(p))
    if (p->IsFreeSpace() && p->GetStart() > kL2) free = p;
  ASSERT_NE(free, nullptr);
  const uint64_t freeStart = free->GetStart();
  // Sector 3000 lies inside the first partition, which covers 2048 to 6143, but a record must name
  // an exact start. The cases after it give a start that exists with the wrong kind, and reach the
  // record by its own item, through the extended partition, through the whole disk or with no
  // items at all. The last ones use numbers out of range: the archive has disks 0 and 1, and disk
  // 0 has partitions 0 to 4.
  const ErrorCase cases[] = {
      {"an excluded whole disk",
       {},
       {Item(0, kVDArcWholeDisk, kExclude)},
       JRV_E_DISK_NOT_EXCLUDABLE},
      {"a record where nothing starts",
       with(0, {PINFO_PRIMARY, 3000}),
       {Item(0, 0)},
       JRV_E_INVALID_ARCHIVE},
      {"a record on free room", with(3, {0, freeStart}), {Item(0, 3)}, JRV_E_INVALID_ARCHIVE},
      {"a record on free room, reached through no items",
       with(3, {0, freeStart}),
       {},
       JRV_E_INVALID_ARCHIVE},
      {"an extended record on a primary partition",
       with(2, {PINFO_EXTENDED, kP0}),
       {Item(0, 2)},
       JRV_E_INVALID_ARCHIVE},
      {"a logical record on a primary partition, through its extended one",
       with(3, {0, kKist}),
       {Item(0, 2)},
       JRV_E_INVALID_ARCHIVE},
      {"a primary record on the extended partition, through the whole disk",
       with(0, {PINFO_PRIMARY, kExt}),
       {Item(0, kVDArcWholeDisk)},
       JRV_E_INVALID_ARCHIVE},
      {"a disk beyond the archive", {}, {Item(2, 0)}, JRV_E_NO_SUCH_DISK},
      {"a partition beyond its disk", {}, {Item(0, 5)}, JRV_E_INCOMPATIBLE_DATA},
      {"an archive disk with no disk in the list", {}, {Item(1, 0)}, JRV_E_INTERNAL, true},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, so a changed record does not reach the next one.
    UseArchive({DiskOf(c.mbr.empty() ? sf : c.mbr), DiskOf(gptRecs_)});
    PtrsList<CDisk> one;
    one.setNoDelete(true);
    one.addToTail(disks_.getAt(0).get());
    SelectList out;
    EXPECT_EQ(Build(c.items, &out, c.shortDiskList ? &one : nullptr), c.expected);
  }
}

// One add or remove on a real partition.
struct Step {
  // A start alone is enough here, as all steps run on the GPT disk.
  uint64_t start;  // on the GPT disk
  bool add, implicit, files;
  uint64_t exclude, masks, size;
};

struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  // The steps go straight to a partition and not through an archive, so there are no archive
  // numbers to expect.
  std::vector<Entry> expected;  // disk index and partition index left 0
};

TEST_F(PartSelect, ANamedChoiceBeatsAnImpliedOne) {
  // A named choice replaces an implied one as a whole rather than merging with it: list 1 followed
  // by named files with list 2, masks 3 and size 50 leaves exactly 2, 3 and 50. In the opposite
  // order the later implied choice changes nothing. Masks are kept only with files, so the masks 7
  // given in the third case end as 0.
  const SequenceCase cases[] = {
      {"implied, then named with files and a size",
       {{kG0, true, true, false, 1, 0, 0}, {kG0, true, false, true, 2, 3, 50}},
       {{1, kG0, kFilesFlag, 0, 0, 50, 2, 3}}},
      {"named, then implied: unchanged",
       {{kG0, true, false, true, 1, 5, 9}, {kG0, true, true, false, 2, 0, 0}},
       {{1, kG0, kFilesFlag, 0, 0, 9, 1, 5}}},
      {"implied with files, named without: the file options go",
       {{kG0, true, true, true, 1, 7, 0}, {kG0, true, false, false, 2, 7, 0}},
       {{1, kG0, 0, 0, 0, 0, 2, 0}}},
      {"an implied removal leaves a named entry",
       {{kG0, true, false, false, 0, 0, 0}, {kG0, false, true, false, 0, 0, 0}},
       {{1, kG0, 0}}},
      {"an implied removal takes an implied entry",
       {{kG0, true, true, false, 0, 0, 0}, {kG0, false, true, false, 0, 0, 0}},
       {}},
      {"a named removal takes a named entry",
       {{kG0, true, false, false, 0, 0, 0}, {kG0, false, false, false, 0, 0, 0}},
       {}},
      {"new entries go to the tail",
       {{kG1, true, true, false, 0, 0, 0}, {kG0, true, false, false, 0, 0, 0}},
       {{1, kG1, kImplicit}, {1, kG0, 0}}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    SelectList list;
    for (const Step& s : c.steps) {
      PartSelectChoice choice;
      choice.add = s.add;
      choice.implicit = s.implicit;
      choice.files = s.files;
      // Snapshot always goes along with files in these steps, which is why the expected entries
      // get kSnap added below wherever they have the files bit.
      choice.snapshot = s.files;
      choice.exclude_list = s.exclude;
      choice.file_mask_list = s.masks;
      choice.size = s.size;
      // A removal that finds only a named entry, or that empties the list, also returns JRV_OK;
      // the difference shows only in the list.
      ASSERT_EQ(
          VD_ArcSupp::VD_ArcSupp_AddRemovePartSelectInternal(&list, PartAt(1, s.start), choice),
          JRV_OK);
    }
    std::vector<Entry> expected = c.expected;
    for (Entry& e : expected)
      if (e.flags & kFilesFlag) e.flags |= kSnap;
    EXPECT_EQ(Entries(list), expected);
  }
}

TEST_F(PartSelect, TheBackupCheckLeavesOutWhatMayNotBeBackedUpUnlessItIsNamed) {
  CPartition* kist = PartAt(0, kKist);
  ASSERT_NE(kist, nullptr);
  // Preconditions of the test: the partition must be recognized as the backup one and refuse
  // backup, otherwise its absence from the list would show nothing.
  ASSERT_TRUE(kist->IsBackupKist());
  ASSERT_FALSE(kist->IsActionEnable(CPartition::ACTION_BACKUP));
  SelectList list;
  PartSelectChoice implied;
  implied.implicit = true;
  // Every partition is offered, free room included. An implied choice that may not be backed up is
  // passed over with JRV_OK instead of an error, so a whole disk can still be selected.
  for (CPartition* p = disks_.getAt(0)->GetFirstPartitionEx(); p;
       p = disks_.getAt(0)->GetNextPartitionEx(p))
    ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_AddRemovePartSelect(PartSelectCheck::Backup, &list, p, implied,
                                                         VDVolumeMembers::All),
              JRV_OK);
  // Free room is never selected; the extended partition is, as backup
  // selection asks for it by name only.
  std::vector<uint64_t> starts;
  for (auto it = list.begin(); it.isValid(); it++) starts.push_back(it->part->GetStart());
  // Derived from the model's own answers, in the disk's order, so the list must hold exactly the
  // partitions that allow a backup.
  std::vector<uint64_t> expected;
  for (CPartition* p = disks_.getAt(0)->GetFirstPartitionEx(); p;
       p = disks_.getAt(0)->GetNextPartitionEx(p))
    if (!p->IsFreeSpace() && p != kist && p->IsActionEnable(CPartition::ACTION_BACKUP))
      expected.push_back(p->GetStart());
  EXPECT_EQ(starts, expected);
  // Keeps the comparison above from passing with two empty lists.
  EXPECT_NE(std::find(starts.begin(), starts.end(), kP0), starts.end());

  // A default choice adds a partition and counts as named, so the same partition that was passed
  // over silently is now an error.
  PartSelectChoice named;
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_AddRemovePartSelect(PartSelectCheck::Backup, &list, kist, named,
                                                       VDVolumeMembers::All),
            JRV_E_PART_UNSUPPORTED);
  // Without the check a restore selection takes it.
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_AddRemovePartSelect(PartSelectCheck::None, &list, kist, named,
                                                       VDVolumeMembers::All),
            JRV_OK);
  // end() of this list is its last entry, not a place behind it, so this reads the entry just
  // added.
  EXPECT_EQ(list.end()->part, kist);
}

TEST_F(PartSelect, TheDisksOfASelectionInFirstSeenOrder) {
  SelectList list;
  uint32_t error = JRV_OK;
  // Starts as a non-null value to show that an empty selection sets the array to null itself.
  CDisk** array = reinterpret_cast<CDisk**>(1);
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetPartSelectDisksList(&list, &error, &array, nullptr), 0u);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(error, JRV_OK);

  // Entries on the GPT disk, the MBR disk, the GPT disk again.
  ASSERT_EQ(Build({Item(1, 0), Item(0, 0), Item(1, 1)}, &list), JRV_OK);
  // The result is in disk order; put a GPT entry first to see first-seen
  // order.
  SelectList mixed;
  // The numbers 7 and 3 match no place in any list, so finding them again shows they are carried
  // from the entries. The third entry repeats the GPT disk and must not add a second element.
  for (const auto& [disk, start, index] :
       {std::tuple<uint32_t, uint64_t, uint32_t>{1, kG0, 7}, {0, kP0, 3}, {1, kG1, 7}}) {
    auto* e = new _VDPartSelect;
    e->part = PartAt(disk, start);
    e->disk_index = index;
    mixed.addToTail(e);
  }
  PtrsList<uint32_t> indexes;
  ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_GetPartSelectDisksList(&mixed, &error, &array, &indexes), 2u);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array[0], disks_.getAt(1).get());
  EXPECT_EQ(array[1], disks_.getAt(0).get());
  // The array comes from new[] and belongs to the caller; the disks it points to do not.
  delete[] array;
  ASSERT_EQ(indexes.getCount(), 2u);
  // Runs parallel to the array: the first disk seen has index 7, the second 3.
  EXPECT_EQ(*indexes.getAt(0).get(), 7u);
  EXPECT_EQ(*indexes.getAt(1).get(), 3u);
  EXPECT_EQ(error, JRV_OK);
  // Each output may be null, which leaves just the count of different disks.
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetPartSelectDisksList(&list, nullptr, nullptr, nullptr), 2u);
}

}  // namespace vdarcsupp_partselect_test

namespace vdarcsupp_partselect_test {

// An LVM2 logical volume spanned over two loop disks: one piece a disk in
// the model.
class SpreadVolume : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"pvcreate", "vgcreate", "lvcreate", "lvs"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    if (IsSkipped()) return;
    // The process id keeps the group name apart from that of another run on the same host.
    group_ = "vx" + std::to_string(::getpid()) + "sel";
    for (int i = 0; i < 2; ++i) {
      // Each disk has 64 MiB, less than the 96 MiB volume made below, so the volume has to use
      // both.
      devices_.push_back(Loop(Image("pv" + std::to_string(i) + ".img", 64ull << 20)));
      if (devices_.back().empty()) VX_MISSING() << "needs root and free loop devices";
    }
    if (IsSkipped()) return;
    // lvm2 with a configuration of its own: only these loop devices, no
    // device-mapper, no udev, no locking, no backups in the host's folders.
    std::string filter;
    // Accepts exactly these devices. The anchors matter: without the final $ a pattern for loop1
    // would also accept loop10. The reject-all pattern added afterwards catches everything else.
    for (const auto& d : devices_) filter += "\"a|^" + d + "$|\",";
    vxtest::WriteFileBytes(
        dir_ / "lvm.conf",
        std::string_view(
            "devices { filter=[" + filter + "\"r|.*|\"] global_filter=[" + filter +
            "\"r|.*|\"] obtain_device_list_from_udev=0 external_device_info_source=\"none\" "
            "scan=[\"/dev\"] }\n"
            "global { use_lvmetad=0 event_activation=0 }\n"
            "activation { udev_sync=0 udev_rules=0 monitoring=0 }\n"
            "backup { backup=0 archive=0 }\n"));
    int st = 0;
    std::string out = Lvm("pvcreate -q " + devices_[0] + " " + devices_[1], &st);
    ASSERT_EQ(st, 0) << out;
    out = Lvm("vgcreate -q -s 4m " + group_ + " " + devices_[0] + " " + devices_[1], &st);
    ASSERT_EQ(st, 0) << out;
    // Set before the volume is made, so TearDown removes the group even if lvcreate fails.
    made_ = true;
    // 96 MiB are 24 extents of 4 MiB. The volume is left inactive, and without zeroing its start,
    // because both would need the device-mapper.
    out = Lvm("lvcreate -q -an -Zn -L 96m -n span " + group_, &st);
    ASSERT_EQ(st, 0) << out;
    Scan(devices_);
  }
  // The group goes before the physical volumes, since pvremove refuses a volume still in use by a
  // group. The base TearDown comes last because the commands still need the loop devices and the
  // lvm.conf in dir_.
  void TearDown() override {
    Close();
    if (made_) {
      Lvm("vgremove -q -f " + group_);
      Lvm("pvremove -q " + devices_[0] + " " + devices_[1]);
    }
    ScanTest::TearDown();
  }

  // Points lvm2 at the configuration in dir_. The options are appended at the end, so the argument
  // has to be a single command without a pipe.
  std::string Lvm(const std::string& command, int* status = nullptr) {
    return Sh("LVM_SYSTEM_DIR='" + std::string(dir_.path()) + "' LVM_SUPPRESS_FD_WARNINGS=1 " +
                  command + " --driverloaded n --nolocking",
              status);
  }

  // The pieces of the volume in the order of the disks.
  std::vector<CPartition*> Pieces() {
    // One partition a disk is expected here; only those the model marks as dynamic belong to the
    // volume.
    std::vector<CPartition*> out;
    for (CDisk* d = comp_->GetFirstDisk(); d; d = comp_->GetNextDisk(d))
      for (CPartition* p = d->GetFirstNotFreePartitionEx(); p; p = d->GetNextNotFreePartitionEx(p))
        if (p->IsDynamic()) out.push_back(p);
    return out;
  }

  std::string group_;
  std::vector<std::string> devices_;
  bool made_ = false;
};

TEST_F(SpreadVolume, OnePieceSelectsEveryPieceOrTheFirstAlone) {
  // lvm2 says the volume lies on both disks.
  const std::string devices = Lvm("lvs --noheadings -o devices " + group_ + "/span");
  ASSERT_NE(devices.find(devices_[0]), std::string::npos) << devices;
  ASSERT_NE(devices.find(devices_[1]), std::string::npos) << devices;
  const std::vector<CPartition*> pieces = Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  // The pieces must lie on different disks, or selecting one through the other would show nothing
  // about a spread volume.
  ASSERT_NE(pieces[0]->GetDisk(), pieces[1]->GetDisk());

  PartSelectChoice choice;
  choice.size = 99;  // a member never takes a size
  // Each way of selecting is tried through both pieces, as the result must not depend on which one
  // was named.
  const struct {
    size_t through;
    VDVolumeMembers members;
    size_t expected;
  } cases[] = {{0, VDVolumeMembers::All, 2},
               {1, VDVolumeMembers::All, 2},
               {0, VDVolumeMembers::FirstOnly, 1},
               {1, VDVolumeMembers::FirstOnly, 1}};
  std::vector<CPartition*> firsts;
  for (const auto& c : cases) {
    SelectList list;
    ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_AddRemovePartSelect(PartSelectCheck::None, &list,
                                                         pieces[c.through], choice, c.members),
              JRV_OK);
    ASSERT_EQ(list.getCount(), c.expected) << c.through;
    std::vector<CPartition*> got;
    for (auto it = list.begin(); it.isValid(); it++) {
      got.push_back(it->part);
      // The 99 asked for above must not reach any member.
      EXPECT_EQ(it->size, 0u);
    }
    if (c.members == VDVolumeMembers::FirstOnly) {
      firsts.push_back(got[0]);
      continue;
    }
    std::vector<CPartition*> wanted = pieces;
    // Sorted by address on both sides, because this test asks which pieces are selected and not in
    // what order.
    std::sort(got.begin(), got.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(got, wanted);
  }
  // The volume's first member, whichever piece named it.
  ASSERT_EQ(firsts.size(), 2u);
  EXPECT_EQ(firsts[0], firsts[1]);

  // An explicit removal through the other piece takes both out; an
  // implied one leaves the named entries.
  SelectList list;
  // Both pieces enter as named entries, which is what the two removals below act on.
  ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_AddRemovePartSelect(PartSelectCheck::None, &list, pieces[0],
                                                       PartSelectChoice{}, VDVolumeMembers::All),
            JRV_OK);
  PartSelectChoice remove;
  remove.add = false;
  remove.implicit = true;
  ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_AddRemovePartSelect(PartSelectCheck::None, &list, pieces[1],
                                                       remove, VDVolumeMembers::All),
            JRV_OK);
  EXPECT_EQ(list.getCount(), 2u);
  remove.implicit = false;
  ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_AddRemovePartSelect(PartSelectCheck::None, &list, pieces[1],
                                                       remove, VDVolumeMembers::All),
            JRV_OK);
  EXPECT_EQ(list.getCount(), 0u);
}

}  // namespace vdarcsupp_partselect_test
