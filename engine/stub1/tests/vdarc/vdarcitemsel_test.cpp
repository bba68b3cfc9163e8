// SPDX-License-Identifier: GPL-2.0-or-later
// Archive item selectors: a caller's items turned into the working list of
// archive partitions of an archive record built byte by byte. Whole disks,
// extended partitions, the empty item list and the members of volumes
// spread over several disks (by their LDM volume GUID or LVM volume UUID)
// imply entries; what the caller names explicitly survives every implied
// exclusion; the result is in archive order whatever the items' order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarcitemsel.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace vdarcitemsel_test {

using namespace vdarctest;
using VD_Arc::_VDArcItemSelector;
using VD_Arc::kVDArcWholeDisk;
using VD_Arc::VDVolumeMembers;
using vdarctest::MaskList;
using ItemList = PtrsList<_VDArcItemSelector>;

// Offsets inside a frozen partition or disk description.
constexpr size_t kHandleStart = 221, kHandleState = 608, kHandleDyn = 1374;
constexpr size_t kLdmVolumeGuidAt = kHandleDyn + 80, kLvmVolumeUuidAt = kHandleDyn + 104;
constexpr size_t kDiskHandleFlags = 304;
constexpr uint8_t kDiskDynamic = 0x02, kDiskLvm = 0x01;

constexpr uint64_t kPrimary = PINFO_PRIMARY, kExtended = PINFO_EXTENDED, kLogical = 0,
                   kDynamic = PINFO_DYNAMIC, kLvm = PINFO_DYNAMIC | PINFO_LVM;

Bytes PartHandle(uint64_t state, uint64_t start, uint8_t volumeByte = 0) {
  Bytes h(kPartHandleSize, 0);
  le::put<uint64_t>(&h[kHandleStart], start);
  le::put<uint64_t>(&h[kHandleState], state);
  if (volumeByte && (state & PINFO_LVM)) {
    std::memset(&h[kLvmVolumeUuidAt], 'a' + volumeByte, 38);
  } else if (volumeByte) {
    std::memset(&h[kLdmVolumeGuidAt], volumeByte, 16);
  }
  return h;
}

Bytes Part(uint64_t state, uint64_t start, uint8_t volume = 0, uint8_t flags = 0,
           std::vector<std::string> lists = {}) {
  PartSpec s;
  s.flags = flags;
  s.arcHandle = PartHandle(state, start, volume);
  for (size_t i = 0; i < lists.size() && i < 3; ++i) s.lists[i] = lists[i];
  s.guid = start;
  return PartRecord(s);
}

Bytes Disk(uint8_t handleFlags, std::vector<Bytes> parts, uint8_t recordFlags = 0) {
  DiskSpec s;
  s.flags = recordFlags;
  s.arcHandle.assign(kDiskHandleSize, 0);
  s.arcHandle[kDiskHandleFlags] = handleFlags;
  s.parts = std::move(parts);
  return DiskRecord(s);
}

// The archive of every test (indexes count only present records):
//   disk 0, basic MBR: 0-2 primary (0 with stored lists, 1 file level),
//     3 extended, 4 and 5 logical;
//   a disk record without data (not counted);
//   disk 1, LDM: 0 volume A, a not-saved record, 1 volume B;
//   disk 2, LDM: 0 volume A, 1 a member whose volume GUID is empty;
//   disk 3, LVM: 0 volume U;
//   disk 4, LVM: 0 volume U, 1 volume V;
//   disk 5, basic: 0 marked as a member of volume A on a disk of no volume
//     manager (never a member).
constexpr uint8_t kVolA = 0xA1, kVolB = 0xB2, kVolU = 3, kVolV = 4;
const std::string kList1 = vdarctest::MaskList({"*.tmp", "*.bak"}),
                  kList2 = vdarctest::MaskList({"writer one"}),
                  kList3 = vdarctest::MaskList({"docs/*"});

Bytes TheArchive() {
  return ArcBlock({
      Disk(0, {Part(kPrimary, 2048, 0, 0, {kList1, kList2, ""}),
               Part(kPrimary, 4096, 0, VD_Arc::VDARCPART_FILE_LEVEL, {"", "", kList3}),
               Part(kPrimary, 8192), Part(kExtended, 16384), Part(kLogical, 18432),
               Part(kLogical, 24576)}),
      Disk(0, {Part(kPrimary, 2048)}, VD_Arc::VDARCDISK_NO_DATA),
      Disk(kDiskDynamic,
           {Part(kDynamic, 100, kVolA), Part(kDynamic, 200, kVolB, VD_Arc::VDARCPART_NOT_SAVED),
            Part(kDynamic, 300, kVolB)}),
      Disk(kDiskDynamic, {Part(kDynamic, 100, kVolA), Part(kDynamic, 500)}),
      Disk(kDiskDynamic | kDiskLvm, {Part(kLvm, 100, kVolU)}),
      Disk(kDiskDynamic | kDiskLvm, {Part(kLvm, 100, kVolU), Part(kLvm, 900, kVolV)}),
      Disk(0, {Part(kDynamic, 100, kVolA)}),
  });
}

_VIRTUAL_DRIVES_ARCHIVE_ITEM Item(uint32_t disk, uint32_t part, uint8_t flags = 0,
                                  uint64_t exclude = 0, uint64_t writers = 0, uint64_t masks = 0) {
  _VIRTUAL_DRIVES_ARCHIVE_ITEM item{};
  item.diskNumber = disk;
  item.partNumber = part;
  item.flags = flags;
  item.excludeListId = exclude;
  item.writerListId = writers;
  item.fileMaskListId = masks;
  return item;
}

_VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR Key(uint32_t disk, uint32_t part) {
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR key{};
  key.diskIndex = disk;
  key.partIndex = part;
  return key;
}

// An entry as the tests compare it.
struct Entry {
  uint32_t disk, part;
  bool implicit;
  uint64_t exclude = 0, writers = 0, masks = 0;
  bool operator==(const Entry& o) const {
    return disk == o.disk && part == o.part && implicit == o.implicit && exclude == o.exclude &&
           writers == o.writers && masks == o.masks;
  }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.disk << "/" << e.part << (e.implicit ? " implied" : " named") << " x"
            << e.exclude << " w" << e.writers << " m" << e.masks << "}";
}

std::vector<Entry> Entries(const ItemList& list) {
  std::vector<Entry> out;
  for (auto it = list.begin(); it.isValid(); it++) {
    const _VDArcItemSelector* e = it.get();
    out.push_back({static_cast<uint32_t>(e->selector.diskIndex),
                   static_cast<uint32_t>(e->selector.partIndex),
                   (e->flags & VD_Arc::VDAIS_IMPLICIT) != 0, e->exclude_list,
                   e->exclude_writer_list, e->file_mask_list});
  }
  return out;
}

// Implied and named entries with no lists.
Entry I(uint32_t d, uint32_t p) { return {d, p, true}; }
Entry N(uint32_t d, uint32_t p) { return {d, p, false}; }

class ItemSelectors : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = TheArchive();
    ASSERT_EQ(VD_Arc::VD_Arc_CheckVDArc(Arc(), bytes_.size()), JRV_OK);
  }
  VD_Arc::VDArc* Arc() { return reinterpret_cast<VD_Arc::VDArc*>(bytes_.data()); }
  VD_Arc::_VDArcPart* Record(uint32_t disk, uint32_t part) {
    JRV_STATUS rc = JRV_OK;
    auto* d = VD_Arc::VD_Arc_GetVDArcDisk(Arc(), disk, &rc, VD_Arc::VDRecords::Present);
    return d ? VD_Arc::VD_Arc_GetVDArcPart(d, part, &rc, VD_Arc::VDRecords::Present) : nullptr;
  }
  JRV_STATUS Build(const std::vector<_VIRTUAL_DRIVES_ARCHIVE_ITEM>& items, ItemList* out,
                   VDVolumeMembers members = VDVolumeMembers::All) {
    return VD_Arc::VD_Arc_CreateVDArcPartItemSelectorList(
        nullptr, items.data(), static_cast<uint32_t>(items.size()), Arc(), out, members);
  }
  Bytes bytes_;
};

constexpr uint8_t kExclude = VD_ITEM_EXCLUDED, kFiles = VD_ITEM_FILE_LEVEL;

struct ListCase {
  const char* name;
  std::vector<_VIRTUAL_DRIVES_ARCHIVE_ITEM> items;
  VDVolumeMembers members;
  std::vector<Entry> expected;
};

TEST_F(ItemSelectors, ItemsBecomeTheirPartitionsInArchiveOrder) {
  const ListCase cases[] = {
      {"a whole disk less an excluded partition",
       {Item(0, kVDArcWholeDisk), Item(0, 2, kExclude)},
       VDVolumeMembers::All,
       {I(0, 0), I(0, 1), I(0, 4), I(0, 5)}},
      {"the exclusion listed first: inclusions still come first",
       {Item(0, 2, kExclude), Item(0, kVDArcWholeDisk)},
       VDVolumeMembers::All,
       {I(0, 0), I(0, 1), I(0, 4), I(0, 5)}},
      {"a named partition keeps its own lists beside its whole disk",
       {Item(0, 1, 0, 11, 12), Item(0, kVDArcWholeDisk, 0, 21, 22)},
       VDVolumeMembers::All,
       {{0, 0, true, 21, 22},
        {0, 1, false, 11, 12},
        {0, 2, true, 21, 22},
        {0, 4, true, 21, 22},
        {0, 5, true, 21, 22}}},
      {"the same with the whole disk first",
       {Item(0, kVDArcWholeDisk, 0, 21, 22), Item(0, 1, 0, 11, 12)},
       VDVolumeMembers::All,
       {{0, 0, true, 21, 22},
        {0, 1, false, 11, 12},
        {0, 2, true, 21, 22},
        {0, 4, true, 21, 22},
        {0, 5, true, 21, 22}}},
      {"a named logical partition survives the exclusion of its extended partition",
       {Item(0, kVDArcWholeDisk), Item(0, 5), Item(0, 3, kExclude)},
       VDVolumeMembers::All,
       {I(0, 0), I(0, 1), I(0, 2), N(0, 5)}},
      {"an extended partition alone: its logical partitions only",
       {Item(0, 3)},
       VDVolumeMembers::All,
       {I(0, 4), I(0, 5)}},
      {"an explicit exclusion takes out a named partition",
       {Item(0, 1), Item(0, 1, kExclude)},
       VDVolumeMembers::All,
       {}},
      {"file masks are kept only with the files bit",
       {Item(0, 0, kFiles, 1, 2, 3), Item(0, 2, 0, 1, 2, 3)},
       VDVolumeMembers::All,
       {{0, 0, false, 1, 2, 3}, {0, 2, false, 1, 2, 0}}},
      {"items in any order come out in archive order",
       {Item(4, 1), Item(0, 4), Item(2, 1), Item(0, 0)},
       VDVolumeMembers::All,
       {N(0, 0), N(0, 4), N(4, 1)}},
      {"a member of a dynamic volume selects its members on every disk",
       {Item(2, 0)},
       VDVolumeMembers::All,
       {N(1, 0), N(2, 0)}},
      {"only the first member in disk order with first-only",
       {Item(2, 0)},
       VDVolumeMembers::FirstOnly,
       {N(1, 0)}},
      {"indexes skip a not-saved record", {Item(1, 1)}, VDVolumeMembers::All, {N(1, 1)}},
      {"an LVM volume is matched by its volume UUID",
       {Item(3, 0)},
       VDVolumeMembers::All,
       {N(3, 0), N(4, 0)}},
      {"a member whose volume identity is empty selects nothing",
       {Item(2, 1)},
       VDVolumeMembers::All,
       {}},
      {"a volume member excluded after its disks takes every member out",
       {Item(1, kVDArcWholeDisk), Item(2, kVDArcWholeDisk), Item(1, 0, kExclude)},
       VDVolumeMembers::All,
       {I(1, 1)}},
      {"a member marked on a disk of no volume manager reaches only the real members",
       {Item(5, 0)},
       VDVolumeMembers::All,
       {N(1, 0), N(2, 0)}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    ItemList out;
    out.addToTail(new _VDArcItemSelector);  // emptied first
    ASSERT_EQ(Build(c.items, &out, c.members), JRV_OK);
    EXPECT_EQ(Entries(out), c.expected);
  }
}

TEST_F(ItemSelectors, EntriesPointAtTheirOwnRecords) {
  ItemList out;
  ASSERT_EQ(Build({Item(2, 0), Item(1, 1)}, &out), JRV_OK);
  ASSERT_EQ(out.getCount(), 3u);
  EXPECT_EQ(out.getAt(0)->part, Record(1, 0));
  EXPECT_EQ(out.getAt(1)->part, Record(1, 1));
  EXPECT_EQ(out.getAt(2)->part, Record(2, 0));
  // The present record 1 of disk 1 is the third record stored.
  EXPECT_EQ(le::u64(reinterpret_cast<const uint8_t*>(Record(1, 1)) + kPartGuid), 300u);
}

// Members of spread volumes are reached through their volumes: the member
// without a volume identity and the member on a disk of no volume manager
// are not.
TEST_F(ItemSelectors, NoItemsSelectEveryPartitionWithTheListsStoredInItsRecord) {
  ItemList out;
  ASSERT_EQ(Build({}, &out), JRV_OK);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0, 0}, {0, 1}, {0, 2}, {0, 4}, {0, 5}, {1, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {4, 1}};
  ASSERT_EQ(out.getCount(), expected.size());
  uint32_t i = 0;
  for (auto it = out.begin(); it.isValid(); it++, ++i) {
    const _VDArcItemSelector* e = it.get();
    EXPECT_EQ(static_cast<uint32_t>(e->selector.diskIndex), expected[i].first) << i;
    EXPECT_EQ(static_cast<uint32_t>(e->selector.partIndex), expected[i].second) << i;
    EXPECT_TRUE(e->flags & VD_Arc::VDAIS_IMPLICIT) << i;
  }
  auto listText = [](uint64_t id, size_t length) {
    const void* data = CustomListStore::GetCustomList(id);
    return data ? std::string(static_cast<const char*>(data), length) : std::string("(none)");
  };
  const _VDArcItemSelector* first = out.getAt(0).get();
  EXPECT_EQ(listText(first->exclude_list, kList1.size()), kList1);
  EXPECT_EQ(listText(first->exclude_writer_list, kList2.size()), kList2);
  EXPECT_EQ(first->file_mask_list, 0u);
  EXPECT_FALSE(first->flags & VD_Arc::VDAIS_FILE_MASKS);
  const _VDArcItemSelector* fileLevel = out.getAt(1).get();
  EXPECT_EQ(fileLevel->exclude_list, 0u);
  EXPECT_EQ(fileLevel->exclude_writer_list, 0u);
  EXPECT_TRUE(fileLevel->flags & VD_Arc::VDAIS_FILE_MASKS);
  EXPECT_EQ(listText(fileLevel->file_mask_list, kList3.size()), kList3);
  EXPECT_EQ(VD_Arc::VD_Arc_GetVDArcPartItemsDisksNumber(&out), 5u);
}

TEST_F(ItemSelectors, NoItemsWithFirstOnlyReachEachSpreadVolumeOnce) {
  ItemList out;
  ASSERT_EQ(Build({}, &out, VDVolumeMembers::FirstOnly), JRV_OK);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (auto it = out.begin(); it.isValid(); it++)
    got.push_back({it->selector.diskIndex, it->selector.partIndex});
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0, 0}, {0, 1}, {0, 2}, {0, 4}, {0, 5}, {1, 0}, {1, 1}, {3, 0}, {4, 1}};
  EXPECT_EQ(got, expected);
}

struct ErrorCase {
  const char* name;
  std::vector<_VIRTUAL_DRIVES_ARCHIVE_ITEM> items;
  JRV_STATUS expected;
};

TEST_F(ItemSelectors, RefusedItems) {
  const ErrorCase cases[] = {
      {"an excluded whole disk, alone",
       {Item(0, kVDArcWholeDisk, kExclude)},
       JRV_E_DISK_NOT_EXCLUDABLE},
      {"an excluded whole disk after valid items",
       {Item(0, 1), Item(1, kVDArcWholeDisk, kExclude)},
       JRV_E_DISK_NOT_EXCLUDABLE},
      {"a disk beyond the archive", {Item(6, 0)}, JRV_E_NO_SUCH_DISK},
      {"a whole disk beyond the archive", {Item(0xFFFFFFFEu, kVDArcWholeDisk)}, JRV_E_NO_SUCH_DISK},
      {"a partition beyond its disk", {Item(0, 6)}, JRV_E_INCOMPATIBLE_DATA},
      {"a not-saved partition counted", {Item(1, 2)}, JRV_E_INCOMPATIBLE_DATA},
      {"an excluded partition beyond its disk",
       {Item(0, 1), Item(0, 9, kExclude)},
       JRV_E_INCOMPATIBLE_DATA},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ItemList out;
    EXPECT_EQ(Build(c.items, &out), c.expected);
  }
}

// One step of a sequence on a list: an add or remove of a key.
struct Step {
  uint32_t disk, part;
  bool add, implicit, files;
  uint64_t exclude, masks;
};

struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Entry> expected;
};

TEST_F(ItemSelectors, ANamedChoiceBeatsAnImpliedOne) {
  const SequenceCase cases[] = {
      {"implied, then named with files: named with the new lists",
       {{0, 0, true, true, false, 1, 0}, {0, 0, true, false, true, 2, 3}},
       {{0, 0, false, 2, 0, 3}}},
      {"named, then implied: unchanged",
       {{0, 0, true, false, true, 1, 5}, {0, 0, true, true, false, 2, 0}},
       {{0, 0, false, 1, 0, 5}}},
      {"implied twice: the first lists stay",
       {{0, 0, true, true, false, 1, 0}, {0, 0, true, true, false, 2, 0}},
       {{0, 0, true, 1, 0, 0}}},
      {"named twice: the first lists stay",
       {{0, 0, true, false, false, 1, 0}, {0, 0, true, false, false, 2, 0}},
       {{0, 0, false, 1, 0, 0}}},
      {"implied with files, named without: the masks go",
       {{0, 0, true, true, true, 1, 7}, {0, 0, true, false, false, 2, 7}},
       {{0, 0, false, 2, 0, 0}}},
      {"an implied removal leaves a named entry",
       {{0, 0, true, false, false, 0, 0}, {0, 0, false, true, false, 0, 0}},
       {N(0, 0)}},
      {"an implied removal takes an implied entry",
       {{0, 0, true, true, false, 0, 0}, {0, 0, false, true, false, 0, 0}},
       {}},
      {"a named removal takes a named entry",
       {{0, 0, true, false, false, 0, 0}, {0, 0, false, false, false, 0, 0}},
       {}},
      {"removing what is not there changes nothing", {{0, 1, false, false, false, 0, 0}}, {}},
      {"new entries go to the tail",
       {{0, 2, true, true, false, 0, 0}, {0, 0, true, false, false, 0, 0}},
       {I(0, 2), N(0, 0)}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ItemList list;
    for (const Step& s : c.steps) {
      VD_Arc::VDArcItemChoice choice;
      choice.add = s.add;
      choice.implicit = s.implicit;
      choice.files = s.files;
      choice.exclude_list = s.exclude;
      choice.file_mask_list = s.masks;
      const auto key = Key(s.disk, s.part);
      ASSERT_EQ(VD_Arc::VD_Arc_AddRemoveVDArcPartItemSelectorInternal(&key, &list, choice,
                                                                      Record(s.disk, s.part)),
                JRV_OK);
    }
    EXPECT_EQ(Entries(list), c.expected);
  }
}

TEST_F(ItemSelectors, AWholeDiskKeyAndAPartitionKeyNeverMatchEachOther) {
  ItemList list;
  for (auto [d, p] : {std::pair<uint32_t, uint32_t>{0, 0}, {0, kVDArcWholeDisk}, {1, 0}}) {
    auto* e = new _VDArcItemSelector;
    e->selector = Key(d, p);
    list.addToTail(e);
  }
  const struct {
    uint32_t disk, part;
    int found;  // position in the list, -1 for none
  } cases[] = {{0, 0, 0}, {0, kVDArcWholeDisk, 1}, {1, 0, 2}, {1, kVDArcWholeDisk, -1}, {0, 1, -1},
               {2, 0, -1}};
  for (const auto& c : cases) {
    const auto key = Key(c.disk, c.part);
    _VDArcItemSelector* found = VD_Arc::VD_Arc_GetVDArcItemSelector(&key, &list);
    EXPECT_EQ(found, c.found < 0 ? nullptr : list.getAt(static_cast<uint32_t>(c.found)).get())
        << c.disk << "/" << c.part;
  }
}

TEST_F(ItemSelectors, DisksTouchedCountDistinctDiskIndexes) {
  const struct {
    std::vector<uint32_t> disks;
    uint32_t expected;
  } cases[] = {{{}, 0}, {{0, 0, 2}, 2}, {{3}, 1}, {{2, 0, 2, 1, 0}, 3}};
  for (const auto& c : cases) {
    ItemList list;
    uint32_t part = 0;
    for (uint32_t d : c.disks) {
      auto* e = new _VDArcItemSelector;
      e->selector = Key(d, part++);
      list.addToTail(e);
    }
    EXPECT_EQ(VD_Arc::VD_Arc_GetVDArcPartItemsDisksNumber(&list), c.expected);
  }
}

TEST(ItemArrays, ACountFitsOnlyTheBytesThatHoldIt) {
  constexpr uint64_t kItem = sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
  static_assert(kItem == 44);
  const struct {
    uint64_t available;
    uint32_t count;
    bool fits;
  } cases[] = {{0, 0, true},
               {0, 1, false},
               {43, 1, false},
               {44, 1, true},
               {88, 2, true},
               {131, 3, false},
               {kItem * 0xFFFFFFFFull, 0xFFFFFFFFu, true},
               {1u << 20, 0xFFFFFFFFu, false}};
  for (const auto& c : cases)
    EXPECT_EQ(VD_Arc::VD_Arc_ItemsFit(c.available, c.count), c.fits)
        << c.available << " " << c.count;
}

}  // namespace vdarcitemsel_test
