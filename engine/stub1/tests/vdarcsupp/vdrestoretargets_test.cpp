// SPDX-License-Identifier: GPL-2.0-or-later
// The targets and checks of a restore from virtual containers, over real
// archives: an MBR disk (FAT, NTFS) and a GPT disk (EFI, FAT, NTFS) backed
// up once per program by action 833, then looked for again on copies of
// the sources, on blank images made by truncate and on images whose table
// sfdisk or sgdisk changed. sfdisk judges where the partitions lie. No
// check may write: the images keep their digests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/base/baseobj.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackupmaker_fixture.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_restoretargets.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/tempdir.h"

namespace vdrestoretargets_test {
namespace {

using namespace vdbackuptest;
using namespace VD_ArcSupp;
using VD_ArcCore::_VDPartSelect;
using VD_ArcCore::_VDTargetRDesc;

// Byte offsets of the request block's fields, used to write it without the struct. The item count
// at 2126 is four bytes wide, so the first 44-byte item starts at 2130. Room for one item belongs
// to the fixed part, which makes 2130 + 44 = 2174 the smallest valid length.
constexpr size_t kMode = 2112, kTargets = 2114, kChanged = 2122, kItems = 2126;

// The constructor's defaults let a case write {0} for the whole of archive disk 0 and {0, 1} for
// partition 1 of that disk. The third value goes into the item's flag byte, such as
// VD_ITEM_FILE_LEVEL.
struct Item {
  Item(uint32_t d = 0, uint32_t p = 0xFFFFFFFF, uint8_t f = 0) : disk(d), part(p), flags(f) {}
  uint32_t disk;
  uint32_t part;  // all ones: the whole disk
  uint8_t flags;
};

// Cases fill this by position: handle, flags, position, size, folder. A target that names a folder
// alone is therefore written {0, 0, 0, 0, "/tmp/x"}, with handle 0 meaning that no object is
// named.
struct Target {
  Target(uint64_t h = 0, uint8_t f = 0, uint64_t p = 0, uint64_t sz = 0, std::string d = {})
      : handle(h), flags(f), position(p), size(sz), folder(std::move(d)) {}
  uint64_t handle;
  uint8_t flags;
  uint64_t position;
  uint64_t size;
  std::string folder;
};

// A request block as a caller lays it out: the items, then the targets at
// 2,174 + 44 (N2 - 1) (2,174 without items), then `tail` bytes.
std::vector<uint8_t> Block(uint8_t mode, const std::vector<Item>& items,
                           const std::vector<Target>& targets, size_t tail = 0,
                           const std::string& index = {}) {
  // Without items the targets do not move down to 2130, because the first item's room stays
  // reserved. One item gives 2130 + 44 = 2174, the same place, and three give 2130 + 132 = 2262.
  const size_t targetsAt = items.empty() ? 2174 : 2130 + 44 * items.size();
  // The zero fill matters: fields not written below read as zero, and the path and folder strings
  // copied later get their end from it.
  std::vector<uint8_t> b(targetsAt + 1862 * targets.size() + tail, 0);
  b[8] = SFI_HOST_PATH;
  auto* info = reinterpret_cast<_RESTORE_FROM_VIRTUAL_DRIVES_INFO*>(b.data());
  // Copying at most one byte less than the field holds leaves its last zero in place, so even a
  // path that is too long stays terminated.
  std::strncpy(info->archive.path, index.c_str(), sizeof info->archive.path - 1);
  b[kMode] = mode;
  le::put<uint32_t>(&b[kTargets], static_cast<uint32_t>(targets.size()));
  le::put<uint32_t>(&b[kItems], static_cast<uint32_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    uint8_t* at = &b[2130 + 44 * i];
    le::put<uint32_t>(at, items[i].disk);
    le::put<uint32_t>(at + 4, items[i].part);
    at[8] = items[i].flags;
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    uint8_t* at = &b[targetsAt + 1862 * i];
    le::put<uint64_t>(at, targets[i].handle);
    at[164] = targets[i].flags;
    le::put<uint64_t>(at + 168, targets[i].position);
    le::put<uint64_t>(at + 176, targets[i].size);
    // The folder is copied without its end, which the zero fill supplies. The field runs from 838
    // to the record's end at 1862, 1024 bytes, so a folder must be at most 1023 bytes long. A
    // longer one would run into the next record or past the buffer.
    std::memcpy(at + 838, targets[i].folder.data(), targets[i].folder.size());
  }
  return b;
}

// ---- The block's layout (no engine) ------------------------------------------

TEST(RestoreBlockLayout, CountsAreHeldAgainstTheLengthBeforeAnyUse) {
  // A row gives the counts written into the block and how far the stated length departs from what
  // they need. A delta of -1 puts the length just below the limit, so each bound is tried on both
  // of its sides.
  struct Case {
    const char* what;
    uint32_t items, targets, capacity;
    int64_t lengthDelta;  // from the exact length the counts need
    RestoreChangedArray changed;
    JRV_STATUS expected;
    uint64_t targetsAt;  // when accepted and targets > 0
  };
  const Case cases[] = {
      {"empty, exact", 0, 0, 0, 0, RestoreChangedArray::Ignore, JRV_OK, 0},
      {"one byte below the minimum", 0, 0, 0, -1, RestoreChangedArray::Ignore,
       JRV_E_PARAM_TOO_SMALL, 0},
      {"no items: targets at 2174", 0, 2, 0, 0, RestoreChangedArray::Ignore, JRV_OK, 2174},
      {"one item: targets at 2174", 1, 1, 0, 0, RestoreChangedArray::Ignore, JRV_OK, 2174},
      {"three items: targets at 2262", 3, 1, 0, 0, RestoreChangedArray::Ignore, JRV_OK, 2262},
      {"a target one byte short", 3, 1, 0, -1, RestoreChangedArray::Ignore, JRV_E_PARAM_TOO_SMALL,
       0},
      {"items beyond the block", 2, 0, 0, -1, RestoreChangedArray::Ignore, JRV_E_PARAM_TOO_SMALL,
       0},
      {"all-ones target count", 1, 0xFFFFFFFF, 0, 0, RestoreChangedArray::Ignore,
       JRV_E_PARAM_TOO_SMALL, 0},
      {"all-ones item count", 0xFFFFFFFF, 0, 0, 0, RestoreChangedArray::Ignore,
       JRV_E_PARAM_TOO_SMALL, 0},
      {"changed array fits", 1, 1, 3, 0, RestoreChangedArray::Check, JRV_OK, 2174},
      {"changed array one byte short", 1, 1, 3, -1, RestoreChangedArray::Check,
       JRV_E_PARAM_TOO_SMALL, 0},
      {"all-ones capacity", 1, 1, 0xFFFFFFFF, 0, RestoreChangedArray::Check, JRV_E_PARAM_TOO_SMALL,
       0},
      {"capacity not asked for", 1, 1, 0xFFFFFFFF, 0, RestoreChangedArray::Ignore, JRV_OK, 2174},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The exact length of small counts; huge counts get a plain block.
    const bool huge = c.items == 0xFFFFFFFF || c.targets == 0xFFFFFFFF;
    const uint64_t targetsAt = c.items == 0 ? 2174 : 2130 + 44ull * c.items;
    uint64_t exact = huge ? 4096 : targetsAt + 1862ull * c.targets;
    // The array of changed partitions has eight bytes for each entry and follows the last target.
    // With one item, one target and a capacity of 3 the length is 2174 + 1862 + 24 = 4060. An
    // all-ones capacity adds nothing here, so the block is really too short for it.
    if (c.changed == RestoreChangedArray::Check && c.capacity != 0xFFFFFFFF)
      exact += 8ull * c.capacity;
    // The buffer is 16 bytes longer than the largest length passed, so a reader that goes slightly
    // too far stays in valid memory. The bytes behind the fixed part are 0xEE instead of zero,
    // which shows that acceptance depends on the counts and not on what the records contain.
    std::vector<uint8_t> b(exact + 16, 0xEE);
    std::fill(b.begin(), b.begin() + 2174, 0);
    le::put<uint32_t>(&b[kItems], c.items);
    le::put<uint32_t>(&b[kTargets], c.targets);
    le::put<uint32_t>(&b[kChanged], c.capacity);
    const std::vector<uint8_t> before = b;
    RestoreBlockView v;
    ASSERT_EQ(VD_ArcSupp_ReadRestoreBlock(b.data(), exact + c.lengthDelta, c.changed, &v),
              c.expected);
    EXPECT_EQ(b, before) << "reading changes nothing";
    if (c.expected != JRV_OK) continue;
    EXPECT_EQ(v.itemCount, c.items);
    EXPECT_EQ(v.targetCount, c.targets);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(v.selector), b.data());
    // An offset of 0 stands for a null pointer here. Without items the view must give no item
    // pointer at all, although the block has room for one.
    EXPECT_EQ(v.items ? reinterpret_cast<const uint8_t*>(v.items) - b.data() : 0,
              c.items ? 2130 : 0);
    EXPECT_EQ(v.targets
                  ? static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(v.targets) - b.data())
                  : 0,
              c.targetsAt);
    if (c.changed == RestoreChangedArray::Check) {
      EXPECT_EQ(v.changedCapacity, c.capacity);
      // The array's place follows from both counts: one item and one target put it at 2174 + 1862
      // = 4036.
      EXPECT_EQ(static_cast<uint64_t>(v.changed - b.data()), targetsAt + 1862ull * c.targets);
    } else {
      // A caller that did not ask for the array must see neither pointer nor capacity, even when
      // the field holds all ones as in the last row. Otherwise it could take a number that was not
      // held against the length for real room.
      EXPECT_EQ(v.changed, nullptr);
      EXPECT_EQ(v.changedCapacity, 0u);
    }
  }
  // The length is large enough on its own, so the null pointer is what gets refused, and with a
  // different code than a short block.
  RestoreBlockView v;
  EXPECT_EQ(VD_ArcSupp_ReadRestoreBlock(nullptr, 4096, RestoreChangedArray::Ignore, &v),
            JRV_E_BAD_PARAMETER);
}

TEST(RestoreBlockLayout, TooManyChangedPartitionsWriteNothing) {
  // The tail has room for two handles, but the length passed below leaves out the last eight
  // bytes, so the view covers one entry. The spare entry lies inside the compared buffer, where a
  // write past the capacity would show.
  auto b = Block(VD_RESTORE_DISKS, std::vector<Item>{Item{}}, std::vector<Target>{Target{}}, 8 + 8);
  le::put<uint32_t>(&b[kChanged], 1);
  RestoreBlockView v;
  ASSERT_EQ(VD_ArcSupp_ReadRestoreBlock(b.data(), b.size() - 8, RestoreChangedArray::Check, &v),
            JRV_OK);
  const std::vector<uint8_t> before = b;
  // Stand-ins that are never read: the count alone refuses them.
  alignas(8) uint8_t dummies[3];
  PtrsList<CPartition> parts;
  // The list holds addresses of stack bytes, so it must not delete its entries when it goes out of
  // scope.
  parts.setNoDelete(true);
  for (uint8_t& d : dummies) parts.addToTail(reinterpret_cast<CPartition*>(&d));
  uint32_t count = 0;
  EXPECT_EQ(VD_ArcSupp_PutRestoreChangedParts(v, &parts, &count), JRV_E_PARAM_TOO_SMALL);
  // The refusal still reports the number needed, 3 against a capacity of 1, so a caller can come
  // back with a larger block. The comparison after it covers the capacity field too, which must
  // keep its 1.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(b, before);
}

// ---- Over real archives ----------------------------------------------------------

class RestoreTargets : public BackupMakingTest {
 protected:
  // This calls the engine fixture's SetUp directly and then gets the archives through UseArchives.
  // The directory is static, so the first test that succeeds fills it for the later ones; after a
  // failure it is still empty and the next test tries again.
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    savedWrite_ = CBaseObj::m_writeEnable;
    if (fixtureDir_.empty()) {
      // An ASSERT inside UseArchives leaves only that function. The wrapper makes SetUp stop as
      // well, so that the test body does not run without archives.
      ASSERT_NO_FATAL_FAILURE(UseArchives());
    }
  }
  // The archive list is cleared while the engine is still up, the same order as in Restart. The
  // write flag is global and one test switches it, so the value saved in SetUp is put back for
  // whatever runs next.
  void TearDown() override {
    VD_Arc::VD_Arc_VDArcList_Clear(false);
    CBaseObj::m_writeEnable = savedWrite_;
    vxstub::EngineTest::TearDown();
  }

  static std::string Fixture(const std::string& name) { return fixtureDir_ + "/" + name; }
  std::string F(const std::string& name) const { return work_.path() + "/" + name; }

  // The two sources (mbr.img, gpt.img) and a backup of each (arcs/mbr,
  // arcs/gpt), made by the backup action once for the build.
  void UseArchives() {
    // The lambda builds the folder's content and returns an error text, empty on success. Each
    // step runs only if the one before it succeeded, so the text that comes back belongs to the
    // first failure. The source images are copied in last, beside the archives made from them.
    const vxtest::CachedFolder& made =
        vxtest::CachedFixture({"vdrestoretargets", "", {}}, [this](const std::string& dir) {
          std::string error = BackUpSources(dir, {"mbr.img"}, {{"mbr", VD_CONTAINER_VMDK, 1}});
          if (error.empty())
            error = BackUpSources(dir, {"gpt.img"}, {{"gpt", VD_CONTAINER_VMDK, 1}});
          if (error.empty())
            error = Made("cp --sparse=always " + ShellQuote(SourceDisks().mbr) + " " +
                         ShellQuote(SourceDisks().gpt) + " " + ShellQuote(dir));
          return error;
        });
    ASSERT_EQ(made.error, "");
    fixtureDir_ = made.path;
  }
  static std::string Index(const std::string& name) {
    return Fixture("arcs/" + name + "/" + name + ".qfi");
  }

  // A copy of a source, or a blank image of `bytes`, in the test's folder.
  std::string CopyOf(const std::string& name, const std::string& as) {
    std::string image = F(as);
    Shell("cp --sparse=always " + ShellQuote(Fixture(name + ".img")) + " " + ShellQuote(image));
    return image;
  }
  std::string Blank(const std::string& as, uint64_t bytes) {
    std::string image = F(as);
    // truncate keeps what an existing file already holds, so the old image has to go first. Tests
    // that make the same name again in a loop rely on this to get a disk of zeros each time.
    Shell("rm -f " + ShellQuote(image) + " && truncate -s " + std::to_string(bytes) + " " +
          ShellQuote(image));
    return image;
  }
  // Starts the engine on these images, stopping a running one first. The order of the list decides
  // the disk numbers, so the first image is Disk(0). Handles, object pointers and archive records
  // from before the call must not be used afterwards; the tests look them up again.
  void Restart(const std::vector<std::string>& images) {
    if (CStubMan::m_pMan) {
      VD_Arc::VD_Arc_VDArcList_Clear(false);
      stubDone();
    }
    std::string list;
    for (const std::string& i : images) list += (list.empty() ? "" : ":") + i;
    ASSERT_EQ(Start(list), 0u);
  }

  CStubMan* Man() const { return CStubMan::m_pMan; }
  CComputer* Computer() const { return Man()->GetComputer(); }
  CDisk* DiskObj(uint32_t index) { return static_cast<CDisk*>(ObjectFromHandle(Disk(index))); }
  // Finds a live partition by its disk's index and its start sector, so it needs a started engine
  // and gives an object of the current run only.
  CPartition* PartObj(uint32_t index, uint64_t start) {
    return CPartition::FromObject(ObjectFromHandle(PartAt(Disk(index), start)));
  }

  // The archive record of a fixture archive, opened through the list.
  VD_Arc::VDArc* Open(const std::string& name) {
    // Only the front of the block matters here, since it is read as the archive selector. Mode,
    // items and targets stay zero.
    auto b = Block(0, {}, {}, 0, Index(name));
    JRV_STATUS rc = JRV_OK;
    VD_Arc::VDArcListItem* item = VD_Arc::VD_Arc_VDArcList_GetItem(
        Man(), nullptr, reinterpret_cast<const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(b.data()), &rc,
        {});
    EXPECT_EQ(rc, JRV_OK);
    // The record stays with the list and the caller must not free it. Restart and TearDown clear
    // that list, which is why every test opens its archive again after a Restart.
    return item ? item->arc : nullptr;
  }
  // The archive's partition records in archive order.
  static std::vector<VD_Arc::_VDArcPart*> Parts(VD_Arc::VDArc* arc) {
    std::vector<VD_Arc::_VDArcPart*> out;
    for (uint32_t d = 0; d < VD_Arc::VD_Arc_GetVDArcDisksNumber(arc); ++d) {
      VD_Arc::_VDArcDisk* disk =
          VD_Arc::VD_Arc_GetVDArcDisk(arc, d, nullptr, VD_Arc::VDRecords::Present);
      for (uint32_t p = 0; disk && p < VD_Arc::VD_Arc_GetVDArcDiskPartsNumber(disk); ++p)
        out.push_back(VD_Arc::VD_Arc_GetVDArcPart(disk, p, nullptr, VD_Arc::VDRecords::Present));
    }
    return out;
  }
  std::string Digest(const std::string& image) { return Shell("sha256sum < " + ShellQuote(image)); }

  inline static std::string fixtureDir_;  // this process's copy of the archives
  int savedWrite_ = 0;
};

TEST_F(RestoreTargets, DisksModeTakesEachTargetDiskWithItsOptions) {
  const std::string src = CopyOf("mbr", "src.img"), blank = Blank("blank.img", 32 << 20);
  Restart({src, blank});
  VD_Arc::VDArc* arc = Open("mbr");
  ASSERT_NE(arc, nullptr);
  // Every option of the target is set to a value of its own, so that swapped fields would show.
  // The request's two flags must come out as the core's VDTR_RESIZE and VDTR_RELAYOUT, and
  // position 5 and size 60000 unchanged.
  auto b = Block(
      VD_RESTORE_DISKS, {{0}},
      {{Disk(1), VD_RESTORE_TARGET_SIZE_GIVEN | VD_RESTORE_TARGET_NO_FREESPACES, 5, 60000, ""}});
  RestoreTargetList targets;
  ASSERT_EQ(VD_ArcSupp_CreateRestoreTargetObjList(Man(), b.data(), b.size(), arc, &targets, true,
                                                  false, nullptr, nullptr),
            JRV_OK);
  ASSERT_EQ(targets.getCount(), 1u);
  const _VDTargetRDesc& t = *targets.begin();
  EXPECT_EQ(t.object, DiskObj(1));
  EXPECT_EQ(t.flags, VD_ArcCore::VDTR_RESIZE | VD_ArcCore::VDTR_RELAYOUT);
  EXPECT_EQ(t.new_start, 5u);
  EXPECT_EQ(t.new_size, 60000u);
  EXPECT_EQ(t.path[0], 0);

  struct Case {
    const char* what;
    std::vector<Target> targets;
    JRV_STATUS expected;
  };
  // The rows with handles pass the layout check and fail on the object behind a handle. The last
  // one puts a good disk first, so checking only the first target would not be enough.
  const Case cases[] = {
      {"no targets", {}, JRV_E_BAD_PARAMETER},
      {"a handle nobody holds", {{0xFFFF}}, JRV_E_DISK_NOT_VALID},
      {"a partition for a disk", {{PartAt(Disk(0), kMbrFat)}}, JRV_E_DISK_NOT_VALID},
      {"the second of two invalid", {{Disk(1)}, {0}}, JRV_E_DISK_NOT_VALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto block = Block(VD_RESTORE_DISKS, {{0}}, c.targets);
    RestoreTargetList list;
    EXPECT_EQ(VD_ArcSupp_CreateRestoreTargetObjList(Man(), block.data(), block.size(), arc, &list,
                                                    true, false, nullptr, nullptr),
              c.expected);
  }
  // A count beyond the block is refused before any target is read.
  le::put<uint32_t>(&b[kTargets], 2);
  RestoreTargetList none;
  EXPECT_EQ(VD_ArcSupp_CreateRestoreTargetObjList(Man(), b.data(), b.size(), arc, &none, true,
                                                  false, nullptr, nullptr),
            JRV_E_PARAM_TOO_SMALL);
  EXPECT_TRUE(none.isEmpty());
}

TEST_F(RestoreTargets, AsIsFindsEachArchivedPartitionWhereSfdiskShowsIt) {
  for (const char* name : {"mbr", "gpt"}) {
    SCOPED_TRACE(name);
    const std::string src = CopyOf(name, std::string(name) + "-src.img");
    const std::string digest = Digest(src);
    // The blank disk goes first on purpose: the source then has number 1 although it was disk 0
    // when it was backed up. A look-up by number would end on the blank disk.
    Restart({Blank("other.img", 16 << 20), src});
    VD_Arc::VDArc* arc = Open(name);
    ASSERT_NE(arc, nullptr);
    // No item is named, and the result is expected to cover every partition of the archive, one
    // target for each row that sfdisk lists.
    auto b = Block(VD_RESTORE_AS_IS, {}, {});
    const std::vector<uint8_t> before = b;
    RestoreTargetList targets;
    ASSERT_EQ(VD_ArcSupp_CreateRestoreTargetObjList(Man(), b.data(), b.size(), arc, &targets, true,
                                                    false, nullptr, nullptr),
              JRV_OK);
    const auto rows = vxscan::SfdiskDump(src);
    ASSERT_EQ(targets.getCount(), rows.size());
    size_t i = 0;
    for (auto it = targets.begin(); it.isValid(); it++, i++) {
      CPartition* part = CPartition::FromObject(it->object);
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part->GetDiskNumber(), DiskObj(1)->GetDiskNumber()) << "found by identity";
      EXPECT_EQ(part->GetStart(), rows[i].start);
      EXPECT_EQ(part->GetSize(), rows[i].size);
      EXPECT_EQ(it->flags, 0);
    }
    EXPECT_EQ(b, before);
    EXPECT_EQ(Digest(src), digest);

    // The changed partitions are the same ones, and fit an array of that
    // many entries only.
    auto asked = Block(VD_RESTORE_AS_IS, {}, {}, 8 * rows.size(), Index(name));
    PtrsList<CPartition> changed;
    ASSERT_EQ(VD_ArcSupp_GetRestorePartList(Man(), asked.data(), asked.size(), &changed, true,
                                            false, nullptr),
              JRV_OK);
    ASSERT_EQ(changed.getCount(), rows.size());
    // The capacity is written only now, after the list is known. It equals the number of
    // partitions, so this is the tightest array that must still be accepted.
    le::put<uint32_t>(&asked[kChanged], static_cast<uint32_t>(rows.size()));
    RestoreBlockView v;
    ASSERT_EQ(
        VD_ArcSupp_ReadRestoreBlock(asked.data(), asked.size(), RestoreChangedArray::Check, &v),
        JRV_OK);
    uint32_t count = 0;
    ASSERT_EQ(VD_ArcSupp_PutRestoreChangedParts(v, &changed, &count), JRV_OK);
    EXPECT_EQ(le::get<uint32_t>(&asked[kChanged]), rows.size());
    // The entries are 64-bit handles, so each one has to resolve to a live partition again, in the
    // same order as the rows of the table.
    for (size_t k = 0; k < rows.size(); ++k) {
      CPartition* p =
          CPartition::FromObject(ObjectFromHandle(le::get<uint64_t>(&asked[2174 + 8 * k])));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->GetStart(), rows[k].start);
    }
  }
}

TEST_F(RestoreTargets, TheOriginalPlaceIsTheSameDiskOrOneThatHoldsNothing) {
  // Images that stand where the MBR source stood (disk 0).
  const uint64_t ntfsEnd = kMbrNtfs + kMbrNtfsSize;  // first sector after NTFS
  struct Case {
    const char* what;
    std::string make;  // shell steps on $I
    uint64_t bytes;    // 0: a copy of the source
    bool strict;
    JRV_STATUS fat, ntfs;
  };
  // The rows separate finding the disk from finding the place on it. A wrong signature on a disk
  // with content fails for both partitions, since the disk is not recognised. A shrunk NTFS
  // partition fails alone with JRV_E_PARTITIONS_DIFFER, as its disk is found. The short disk has
  // ntfsEnd - 1 sectors and so lacks just the last sector NTFS needs. Strict refuses the blank
  // disk that is otherwise taken.
  const Case cases[] = {
      {"the source itself", "", 0, false, JRV_OK, JRV_OK},
      {"a blank disk takes both", "", 32 << 20, false, JRV_OK, JRV_OK},
      {"a blank disk, strict", "", 32 << 20, true, JRV_E_ARCHIVED_DISK_MISSING,
       JRV_E_ARCHIVED_DISK_MISSING},
      {"a blank disk one sector short of NTFS", "", (ntfsEnd - 1) * 512, false, JRV_OK,
       JRV_E_PARTITIONS_DIFFER},
      {"another signature, not empty",
       "sfdisk -q --no-reread --no-tell-kernel --disk-id $I 0x1234abcd", 0, false,
       JRV_E_ARCHIVED_DISK_MISSING, JRV_E_ARCHIVED_DISK_MISSING},
      {"NTFS shrunk", "echo ',40000' | sfdisk -q --no-reread --no-tell-kernel -N 2 $I", 0, false,
       JRV_OK, JRV_E_PARTITIONS_DIFFER},
      {"NTFS removed: free space holds it", "sfdisk -q --no-reread --no-tell-kernel --delete $I 2",
       0, false, JRV_OK, JRV_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = c.bytes ? Blank("place.img", c.bytes) : CopyOf("mbr", "place.img");
    if (!c.make.empty()) Shell("I=" + ShellQuote(image) + "; " + c.make);
    // The digest is taken after the table was changed and before the engine starts, so it covers
    // the look-ups and not the preparation.
    const std::string digest = Digest(image);
    Restart({image});
    VD_Arc::VDArc* arc = Open("mbr");
    ASSERT_NE(arc, nullptr);
    const auto parts = Parts(arc);
    ASSERT_EQ(parts.size(), 2u);
    const JRV_STATUS expected[] = {c.fat, c.ntfs};
    const uint64_t starts[] = {kMbrFat, kMbrNtfs};
    for (size_t i = 0; i < 2; ++i) {
      CPartition* found = nullptr;
      unsigned long long start = 0;
      EXPECT_EQ(
          VD_ArcSupp_GetVDArcPartDefPart(Computer(), nullptr, parts[i], &found, &start, c.strict),
          expected[i])
          << i;
      if (expected[i] != JRV_OK) continue;
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(start, starts[i]);
      EXPECT_EQ(found->GetDiskNumber(), DiskObj(0)->GetDiskNumber());
      // On a blank disk the object found is the free space, which may begin before the archived
      // partition did. The exact sector is therefore checked through `start`, while the object
      // only has to begin no later and reach that far.
      EXPECT_LE(found->GetStart(), starts[i]);
      EXPECT_GE(found->GetEnd() + 1, starts[i]);
    }
    EXPECT_EQ(Digest(image), digest) << "looking writes nothing";
  }
}

TEST_F(RestoreTargets, AsIsReportsEachOriginalPlaceInTheTaskLog) {
  // A blank disk one sector short of the archived NTFS partition.
  Restart({Blank("short.img", (kMbrNtfs + kMbrNtfsSize - 1) * 512)});
  VD_Arc::VDArc* arc = Open("mbr");
  ASSERT_NE(arc, nullptr);
  auto b = Block(VD_RESTORE_AS_IS, {}, {});
  RestoreTargetList targets;
  {
    // The log lives in a scope of its own so that it is flushed and closed before cat reads its
    // file.
    auto log = std::make_unique<CLogFile>("restoretargets.log", 1, 0, 0);
    EXPECT_EQ(VD_ArcSupp_CreateRestoreTargetObjList(Man(), b.data(), b.size(), arc, &targets, true,
                                                    false, nullptr, log.get()),
              JRV_E_PARTITIONS_DIFFER);
    log->Flush(Man());
  }
  // The FAT partition's place was found before the NTFS one failed.
  ASSERT_EQ(targets.getCount(), 1u);
  // The failing call leaves the targets it had already found in the list, so a caller cannot take
  // a list with entries for success and has to look at the code.
  EXPECT_TRUE(CPartition::FromObject(targets.begin()->object)->IsFreeSpace());
  const std::string text = Shell("cat " + ShellQuote(work_.path()) + "/restoretargets*");
  // The first location line is searched for in two pieces, because the partition's name printed
  // between them is not pinned down. The counts "1 of 2" and "2 of 2" run over the archive's
  // partitions.
  for (const char* line : {
           "\nTry to find original locations for 2 archive partitions:\n",
           "Original location for archive partition 0 of disk 0 found on physical disk 0, "
           "partition ",
           " (1 of 2) ... Ok\n",
           "!!!Error: Original location for archive partition 1 of disk 0 not found (2 of 2) ... "
           "Failed\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(RestoreTargets, AGptDiskWithOnlyItsReservedPartitionStandsInByNumber) {
  struct Case {
    const char* what;
    const char* type;
    JRV_STATUS expected;
  };
  // 0C01 is sgdisk's code for the Microsoft reserved partition and 0700 its code for basic data.
  // The two disks differ in nothing else that matters here, so the type alone decides whether the
  // disk counts as empty.
  const Case cases[] = {
      {"only the reserved partition", "0C01", JRV_OK},
      {"one data partition", "0700", JRV_E_ARCHIVED_DISK_MISSING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 64 MiB are 131072 sectors. The partition made below takes sectors 120000 to 122047, which
    // leaves the long stretch before it free for the archived one.
    const std::string image = Blank("msr.img", 64 << 20);
    // Far from the archived EFI partition, which lands in the free space.
    Shell("sgdisk -n 1:120000:+1M -t 1:" + std::string(c.type) + " " + ShellQuote(image) +
          " >/dev/null");
    Restart({image});
    VD_Arc::VDArc* arc = Open("gpt");
    ASSERT_NE(arc, nullptr);
    CPartition* found = nullptr;
    EXPECT_EQ(
        VD_ArcSupp_GetVDArcPartDefPart(Computer(), nullptr, Parts(arc)[0], &found, nullptr, false),
        c.expected);
    if (c.expected == JRV_OK) {
      EXPECT_TRUE(found && found->IsFreeSpace());
    }
  }
}

TEST_F(RestoreTargets, TwoDisksWithTheArchivedSignatureAreAmbiguousWhenApplied) {
  const std::string a = CopyOf("mbr", "a.img"), b = CopyOf("mbr", "b.img");
  Restart({a, b});
  VD_Arc::VDArc* arc = Open("mbr");
  ASSERT_NE(arc, nullptr);
  CPartition* found = nullptr;
  // The look-up itself reads this global flag: with 1 two matching disks are an error, with 0 the
  // same call takes the first one. TearDown puts the old value back.
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(
      VD_ArcSupp_GetVDArcPartDefPart(Computer(), nullptr, Parts(arc)[0], &found, nullptr, false),
      JRV_E_DISK_COLLISION);
  // A planned step goes on with the first; leaving it out finds the other.
  CBaseObj::m_writeEnable = 0;
  ASSERT_EQ(
      VD_ArcSupp_GetVDArcPartDefPart(Computer(), nullptr, Parts(arc)[0], &found, nullptr, false),
      JRV_OK);
  EXPECT_EQ(found->GetDiskNumber(), DiskObj(0)->GetDiskNumber());
  // The list only points at disk objects of the engine, so it must not delete them.
  PtrsList<CDisk> skip;
  skip.setNoDelete(true);
  skip.addToTail(DiskObj(0));
  // Writing is enabled again to show that leaving out one of the twins removes the ambiguity: a
  // single candidate remains and the strict run accepts it.
  CBaseObj::m_writeEnable = 1;
  ASSERT_EQ(
      VD_ArcSupp_GetVDArcPartDefPart(Computer(), &skip, Parts(arc)[0], &found, nullptr, false),
      JRV_OK);
  EXPECT_EQ(found->GetDiskNumber(), DiskObj(1)->GetDiskNumber());
}

TEST_F(RestoreTargets, AsIsAndItsScenarioRefuseTargets) {
  const std::string src = CopyOf("mbr", "src.img");
  Restart({src});
  VD_Arc::VDArc* arc = Open("mbr");
  ASSERT_NE(arc, nullptr);
  // The target names a valid disk, so it is refused because this mode takes no targets and not
  // because of its handle.
  auto b = Block(VD_RESTORE_AS_IS, {}, {{Disk(0)}});
  RestoreTargetList targets;
  EXPECT_EQ(VD_ArcSupp_CreateRestoreTargetObjList(Man(), b.data(), b.size(), arc, &targets, true,
                                                  false, nullptr, nullptr),
            JRV_E_BAD_PARAMETER);
  RestoreSelectList selection;
  EXPECT_EQ(
      VD_ArcSupp_CheckRestoreScenario(Man(), b.data(), b.size(), &selection, nullptr, nullptr),
      JRV_E_BAD_PARAMETER);
  // An index made afterwards for existing containers knows no origin.
  const uint16_t flags = arc->flags;
  // The flag is set on the record that the archive list holds, not on a copy, so it is put back at
  // the end of the test.
  arc->flags = static_cast<uint16_t>(flags | VD_Arc::VDARC_INDEX_AFTERWARDS);
  auto none = Block(VD_RESTORE_AS_IS, {}, {});
  EXPECT_EQ(VD_ArcSupp_CreateRestoreTargetObjList(Man(), none.data(), none.size(), arc, &targets,
                                                  true, false, nullptr, nullptr),
            JRV_E_VD_ARC_UNSUPPORTED);
  arc->flags = flags;
}

TEST_F(RestoreTargets, PartitionModeTakesOnePartitionOrFolder) {
  const std::string src = CopyOf("mbr", "src.img"), logicals = F("logicals.img");
  ASSERT_EQ(vxstub::MakeLogicalsDisk(logicals), "");
  Restart({src, logicals});
  VD_Arc::VDArc* arc = Open("mbr");
  ASSERT_NE(arc, nullptr);
  const uint64_t fat = PartAt(Disk(0), kMbrFat), extended = PartAt(Disk(1), 22528);
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<Target> targets;
    JRV_STATUS expected;
    bool object;
    const char* folder;
  };
  // In this mode a target needs an object or a folder, and exactly one item goes with one target.
  // The refusals have different codes: a wrong count is a bad parameter, a target that names
  // nothing a bad partition id, and an extended partition has a code of its own.
  const Case cases[] = {
      {"a partition", {{0, 0}}, {{fat, VD_RESTORE_TARGET_SIZE_GIVEN, 0, 9000}}, JRV_OK, true, ""},
      {"a folder alone", {{0, 0}}, {{0, 0, 0, 0, "/tmp/x"}}, JRV_OK, false, "/tmp/x"},
      {"nothing named", {{0, 0}}, {{0}}, JRV_E_BAD_PARTITION_ID, false, ""},
      {"an extended partition", {{0, 0}}, {{extended}}, JRV_E_EXTENDED_NOT_ALLOWED, false, ""},
      {"two items", {{0, 0}, {0, 1}}, {{fat}}, JRV_E_BAD_PARAMETER, false, ""},
      {"two targets", {{0, 0}}, {{fat}, {fat}}, JRV_E_BAD_PARAMETER, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = Block(VD_RESTORE_PARTITION, c.items, c.targets);
    RestoreTargetList targets;
    ASSERT_EQ(VD_ArcSupp_CreateRestoreTargetObjList(Man(), b.data(), b.size(), arc, &targets, true,
                                                    false, nullptr, nullptr),
              c.expected);
    if (c.expected != JRV_OK) continue;
    ASSERT_EQ(targets.getCount(), 1u);
    EXPECT_EQ(targets.begin()->object, c.object ? ObjectFromHandle(fat) : nullptr);
    EXPECT_STREQ(targets.begin()->path, c.folder);
    EXPECT_EQ(targets.begin()->flags, c.object ? VD_ArcCore::VDTR_RESIZE : 0);
  }
  // A folder that fills its field without an end is no folder.
  auto b = Block(VD_RESTORE_PARTITION, {{0, 0}}, {{0}});
  // 1024 bytes fill the folder field to the last byte, 838 + 1024 = 1862. Nothing in the record
  // ends the string, and a reader that trusted it would run past the block.
  std::memset(&b[2174 + 838], 'a', 1024);
  RestoreTargetList targets;
  EXPECT_EQ(VD_ArcSupp_CreateRestoreTargetObjList(Man(), b.data(), b.size(), arc, &targets, true,
                                                  false, nullptr, nullptr),
            JRV_E_BAD_PARAMETER);
  // A file-level item is left out when only objects are asked for.
  auto files = Block(VD_RESTORE_PARTITION, {{0, 0, VD_ITEM_FILE_LEVEL}}, {{0, 0, 0, 0, "/tmp/x"}});
  // The second of the two flags is the one that asks for objects only. Success with an empty list
  // is a regular result here, so callers must allow for having no target.
  EXPECT_EQ(VD_ArcSupp_CreateRestoreTargetObjList(Man(), files.data(), files.size(), arc, &targets,
                                                  true, true, nullptr, nullptr),
            JRV_OK);
  EXPECT_TRUE(targets.isEmpty());
}

TEST_F(RestoreTargets, TheScenarioMatchesTargetsToTheSelection) {
  const std::string a = CopyOf("mbr", "a.img"), b = CopyOf("gpt", "b.img");
  Restart({a, b});
  // A selection of one partition on each disk.
  RestoreSelectList two;
  // The selections name live partitions and no archive records. `two` has its partitions on
  // different disks, so a restore of whole disks needs two targets for it.
  for (auto [disk, start] : {std::pair{0u, kMbrFat}, std::pair{1u, kDataStart}}) {
    auto* s = new _VDPartSelect{};
    s->part = PartObj(disk, start);
    two.addToTail(s);
  }
  RestoreSelectList one;
  one.addToTail(new _VDPartSelect{.part = PartObj(0, kMbrFat)});
  RestoreSelectList empty;
  struct Case {
    const char* what;
    uint8_t mode;
    RestoreSelectList* selection;
    std::vector<Target> targets;
    JRV_STATUS expected;
  };
  const Case cases[] = {
      {"two disks onto two", VD_RESTORE_DISKS, &two, {{Disk(1)}, {Disk(0)}}, JRV_OK},
      {"two disks onto one", VD_RESTORE_DISKS, &two, {{Disk(1)}}, JRV_E_BAD_PARAMETER},
      {"no disk selected", VD_RESTORE_DISKS, &empty, {}, JRV_E_BAD_PARAMETER},
      {"a target that is gone", VD_RESTORE_DISKS, &one, {{0xFFFF}}, JRV_E_DISK_NOT_VALID},
      {"as is without targets", VD_RESTORE_AS_IS, &two, {}, JRV_OK},
      {"one partition onto one",
       VD_RESTORE_PARTITION,
       &one,
       {{PartAt(Disk(1), kDataStart)}},
       JRV_OK},
      {"one partition into a folder", VD_RESTORE_PARTITION, &one, {{0, 0, 0, 0, "/tmp/x"}}, JRV_OK},
      {"one partition onto nothing", VD_RESTORE_PARTITION, &one, {{0}}, JRV_E_BAD_PARTITION_ID},
      {"two partitions", VD_RESTORE_PARTITION, &two, {{Disk(0)}, {Disk(1)}}, JRV_E_BAD_PARAMETER},
      {"no partition, no target", VD_RESTORE_PARTITION, &empty, {}, JRV_E_BAD_PARTITION_ID},
      {"an unknown mode", 9, &one, {}, JRV_E_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The block names the same single item in every row while the selection changes. The expected
    // codes therefore follow the selection list and the targets: `two` onto one disk is refused
    // although the block lists one item.
    auto block = Block(c.mode, {{0}}, c.targets);
    EXPECT_EQ(VD_ArcSupp_CheckRestoreScenario(Man(), block.data(), block.size(), c.selection,
                                              nullptr, nullptr),
              c.expected);
  }
}

TEST_F(RestoreTargets, NoRestoreGoesOntoTheArchiveOrTheHiddenBackupPartition) {
  const std::string src = CopyOf("mbr", "src.img"), kist = Blank("kist.img", 16 << 20);
  Shell(
      "printf 'label: dos\\nstart=2048, size=8192, type=bc\\n' | sfdisk -q --no-reread "
      "--no-tell-kernel " +
      ShellQuote(kist));
  const std::string other = CopyOf("gpt", "other.img");
  Restart({src, kist, other});
  VD_Arc::VDArc* arc = Open("mbr");
  ASSERT_NE(arc, nullptr);
  // The archives really lie in the fixture folder. This partition just plays the one that holds
  // the archive, since the checks are given the holder as an argument.
  CPartition* holder = PartObj(0, kMbrNtfs);
  CPartition* kistPart = PartObj(1, 2048);
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(kistPart, nullptr);
  // Builds a target list with a new descriptor for each object; everything but the object keeps
  // its default.
  auto list = [](const std::vector<CBaseObj*>& objects) {
    auto l = std::make_unique<RestoreTargetList>();
    for (CBaseObj* o : objects) {
      auto* d = new _VDTargetRDesc;
      d->object = o;
      l->addToTail(d);
    }
    return l;
  };
  struct Case {
    const char* what;
    std::vector<CBaseObj*> targets;
    JRV_STATUS expected;
  };
  // A disk is refused if the holder lies anywhere on it, a partition only if it is the holder
  // itself, so its neighbour on the same disk is accepted. The archive's disk comes second in its
  // row, which shows that later targets are checked too.
  const Case cases[] = {
      {"another disk", {DiskObj(2)}, JRV_OK},
      {"the archive's disk", {DiskObj(2), DiskObj(0)}, JRV_E_RESTORE_TO_ITSELF},
      {"the archive's partition", {holder}, JRV_E_RESTORE_TO_ITSELF},
      {"another partition of its disk", {PartObj(0, kMbrFat)}, JRV_OK},
      {"the disk of the hidden backup partition", {DiskObj(1)}, JRV_E_RESTORE_OVER_BACKUP_KIST},
      {"the hidden backup partition", {kistPart}, JRV_E_RESTORE_OVER_BACKUP_KIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto targets = list(c.targets);
    EXPECT_EQ(VD_ArcSupp_CheckRestoreDisksToItself(Man(), holder, targets.get()), c.expected);
    // Without a known holder the whole check passes, even for the hidden backup partition that was
    // just refused. Callers get no protection for it from a null holder.
    EXPECT_EQ(VD_ArcSupp_CheckRestoreDisksToItself(Man(), nullptr, targets.get()), JRV_OK);
  }

  // As is: the archived NTFS partition's original place is the holder.
  const auto parts = Parts(arc);
  RestoreSelectList selection;
  // These entries carry archive records instead of live partitions; the check has to look up each
  // one's original place to compare it with the holder.
  for (VD_Arc::_VDArcPart* p : parts) selection.addToTail(new _VDPartSelect{.arc_part = p});
  EXPECT_EQ(VD_ArcSupp_CheckRestorePartsToItself(Man(), Computer(), holder, true, &selection,
                                                 nullptr, nullptr, nullptr),
            JRV_E_RESTORE_TO_ITSELF);
  EXPECT_EQ(VD_ArcSupp_CheckRestorePartsToItself(Man(), Computer(), PartObj(2, kDataStart), true,
                                                 &selection, nullptr, nullptr, nullptr),
            JRV_OK);
  // Leaving the source disk out, as a restore leaves its containers out.
  PtrsList<CDisk> skip;
  skip.setNoDelete(true);
  skip.addToTail(DiskObj(0));
  // With disk 0 left out, no original place can be found on the holder's disk, so the same
  // selection and holder now pass.
  EXPECT_EQ(VD_ArcSupp_CheckRestorePartsToItself(Man(), Computer(), holder, true, &selection,
                                                 nullptr, &skip, nullptr),
            JRV_OK);
  // Files into an unmounted partition still write its volume.
  for (auto it = selection.begin(); it.isValid(); it++) it->flags = VD_ArcCore::VDPS_FILES;
  EXPECT_EQ(VD_ArcSupp_CheckRestorePartsToItself(Man(), Computer(), holder, true, &selection,
                                                 nullptr, nullptr, nullptr),
            JRV_E_RESTORE_TO_ITSELF);
  // Partition mode: the first target.
  auto onto = list({holder});
  EXPECT_EQ(VD_ArcSupp_CheckRestorePartsToItself(Man(), Computer(), holder, false, &selection,
                                                 nullptr, nullptr, onto.get()),
            JRV_E_RESTORE_TO_ITSELF);
  auto elsewhere = list({PartObj(0, kMbrFat)});
  EXPECT_EQ(VD_ArcSupp_CheckRestorePartsToItself(Man(), Computer(), holder, false, &selection,
                                                 nullptr, nullptr, elsewhere.get()),
            JRV_OK);
}

TEST_F(RestoreTargets, TheChangedPartitionsOfADisksRestoreAreAllOfTheTargetDisk) {
  const std::string src = CopyOf("mbr", "src.img"), target = CopyOf("gpt", "target.img");
  Restart({src, target});
  // This call gets no opened archive, so the block has to carry the index path, unlike the blocks
  // that are passed together with `arc`.
  auto b = Block(VD_RESTORE_DISKS, {{0}}, {{Disk(1)}}, 0, Index("mbr"));
  PtrsList<CPartition> changed;
  ASSERT_EQ(
      VD_ArcSupp_GetRestorePartList(Man(), b.data(), b.size(), &changed, false, false, nullptr),
      JRV_OK);
  std::vector<CPartition*> expected;
  CDisk* disk = DiskObj(1);
  // This walk also yields free spaces, so the list expected is longer than the partition table.
  // The comparison below is by pointer and order.
  for (CPartition* p = disk->GetFirstPartitionEx(); p; p = disk->GetNextPartitionEx(p))
    expected.push_back(p);
  std::vector<CPartition*> got;
  for (auto it = changed.begin(); it.isValid(); it++) got.push_back(it.get());
  EXPECT_EQ(got, expected);
  // Every partition sfdisk lists is among them.
  for (const auto& row : vxscan::SfdiskDump(target)) {
    SCOPED_TRACE(row.start);
    bool seen = false;
    // Free spaces are skipped, because one that starts at the same sector would hide a partition
    // that is not in the list.
    for (CPartition* p : got) seen = seen || (!p->IsFreeSpace() && p->GetStart() == row.start);
    EXPECT_TRUE(seen);
  }
  // An archive that cannot be opened gives its look-up's code.
  auto missing = Block(VD_RESTORE_DISKS, {{0}}, {{Disk(1)}}, 0, F("nowhere/x.qfi"));
  PtrsList<CPartition> none;
  // Only failure is required, not a particular code, and no partition may be left in the list.
  EXPECT_NE(VD_ArcSupp_GetRestorePartList(Man(), missing.data(), missing.size(), &none, false,
                                          false, nullptr),
            JRV_OK);
  EXPECT_TRUE(none.isEmpty());
}

}  // namespace
}  // namespace vdrestoretargets_test
