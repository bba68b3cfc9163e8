// SPDX-License-Identifier: GPL-2.0-or-later
// The selection of a full backup into virtual containers over a model of
// two image disks the test makes: a GPT disk laid out as a Mac and
// Windows machine's (EFI FAT32, HFS+, NTFS) and an MBR disk of a FAT
// primary and an extended partition holding two FAT logicals. Partition
// starts are those sgdisk and sfdisk wrote; the expected orders are the
// disks' own as `sfdisk -d` lists them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/vdarc/vdarcsupp_backupsel.h"
#include "mirel/errorcodes.h"

namespace backupsel_test {
namespace {

using vxscan::Sh;
using namespace VD_ArcSupp;
using VD_ArcCore::_VDPartSelect;

// Runs the backup selection calls against a scanned model and compares the results with the
// partition starts set here. Request() packs a test's items into the byte block a caller would
// hand over, Select() passes it on, and Entries() turns the resulting list into plain Want values,
// so a whole case is checked with one comparison. The fixture scans three images in the order GPT,
// MBR, raw, and the tests address them as disk slots 0, 1 and 2. BackupDescriptors goes one step
// further, from selection entries to backup and restore descriptors, and switches a global setting
// while doing so.
constexpr uint64_t kEfi = 2048, kMac = 83968, kWin = 237568;
// The extended partition starts right behind the FAT primary: 2048 + 20480 = 22528. Each logical
// one starts 2048 sectors after what precedes it (22528 + 2048 = 24576, and 24576 + 30720 + 2048 =
// 57344), which leaves room for its own table sector. These values must stay equal to the numbers
// in MakeMbrDisk's script.
constexpr uint64_t kFat = 2048, kExtended = 22528, kLogical1 = 24576, kLogical2 = 57344;

// Returns an empty string on success, otherwise the name of the failing tool and its output.
std::string MakeMbrDisk(const std::string& image) {
  int st = 0;
  // The old file is removed first so that truncate starts from zeros. The target is a plain file,
  // hence no check for a disk in use and no message to the kernel.
  std::string out = Sh("rm -f '" + image + "' && truncate -s 64M '" + image +
                           "' && printf 'label: dos\\nlabel-id: 0x5eed0001\\n"
                           "start=2048, size=20480, type=6\\nstart=22528, size=100352, type=5\\n"
                           "start=24576, size=30720, type=6\\nstart=57344, size=40960, "
                           "type=6\\n' | sfdisk -q --no-reread --no-tell-kernel '" +
                           image + "'",
                       &st);
  if (st != 0) return "sfdisk: " + out;
  // The extended partition at kExtended is left out, as it is only a container and gets no file
  // system of its own.
  for (const auto& [start, sectors] :
       {std::pair{kFat, 20480}, std::pair{kLogical1, 30720}, std::pair{kLogical2, 40960}}) {
    // The offset is counted in sectors but the size in blocks of 1 KiB, so the sector count is
    // halved: 20480 sectors are passed as 10240.
    out = Sh("mkfs.fat -F 16 -n VOL --offset " + std::to_string(start) + " '" + image + "' " +
                 std::to_string(sectors / 2) + " >/dev/null",
             &st);
    if (st != 0) return "mkfs.fat: " + out;
  }
  return {};
}

// A small MBR disk whose one partition holds no file system.
std::string MakeRawDisk(const std::string& image) {
  int st = 0;
  // No mkfs follows, so sectors 2048 to 10239 stay zero although the table gives the partition a
  // type.
  const std::string out = Sh("rm -f '" + image + "' && truncate -s 8M '" + image +
                                 "' && printf 'label: dos\\nstart=2048, size=8192, type=83\\n' | "
                                 "sfdisk -q --no-reread --no-tell-kernel '" +
                                 image + "'",
                             &st);
  return st == 0 ? "" : "sfdisk: " + out;
}

// One item of a request, as a test names it.
struct Item {
  // The base type lets an item name a disk, a partition or, for the refusal tests, an object that
  // is neither.
  CBaseObj* obj = nullptr;
  uint8_t flags = 0;
  uint64_t excludeList = 0;
  uint64_t fileMaskList = 0;
  bool byId = false;  // the handle left 0, as in a stored action
};

// The block is the fixed part followed directly by the items. The vector starts zeroed, so
// whichever of handle and identifier an item does not use stays 0.
std::vector<uint8_t> Request(const std::vector<Item>& items) {
  std::vector<uint8_t> block(sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO) +
                             items.size() * sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM));
  auto* info = reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(block.data());
  info->itemCount = static_cast<uint32_t>(items.size());
  // One fixed part further on is the first item, the same address VD_ArcSupp_GetBackupItems is
  // expected to return.
  auto* out = reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_ITEM*>(info + 1);
  for (const Item& i : items) {
    if (i.byId) {
      ObjID_tag id{};
      EXPECT_EQ(CStubManBase::GetObjID(i.obj, &id), JRV_OK);
      std::memcpy(&out->id, &id, sizeof id);
    } else {
      out->handle = HandleOf(i.obj);
    }
    out->flags = i.flags;
    out->excludeListId = i.excludeList;
    out->fileMaskListId = i.fileMaskList;
    ++out;
  }
  return block;
}

// An entry as the tests expect it: disk slot, start, flags, lists.
struct Want {
  uint32_t disk;
  uint64_t start;
  uint8_t flags = 0;
  uint64_t excludeList = 0;
  uint64_t fileMaskList = 0;
  // Compares every field, so a wrong flag or list fails a case just as a wrong partition does.
  bool operator==(const Want& o) const {
    return disk == o.disk && start == o.start && flags == o.flags && excludeList == o.excludeList &&
           fileMaskList == o.fileMaskList;
  }
};

// gtest finds this through the namespace of Want and prints readable failures. The cast to int
// keeps the 8-bit flags from being printed as a character.
std::ostream& operator<<(std::ostream& os, const Want& w) {
  return os << "{disk " << w.disk << " at " << w.start << " flags " << int(w.flags) << " excl "
            << w.excludeList << " masks " << w.fileMaskList << "}";
}

class BackupSelection : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // asked for here.
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "mkntfs");
    const std::string gpt = DemoImage("gpt.img");
    const std::string mbr = MadeDiskCopy(&MakeMbrDisk, "mbr.img");
    const std::string raw = MadeDiskCopy(&MakeRawDisk, "raw.img");
    // The order of this list decides the slots: 0 is the GPT disk, 1 the MBR disk and 2 the raw
    // one.
    ASSERT_NO_FATAL_FAILURE(Scan({gpt, mbr, raw}));
    ASSERT_NE(Disk(0), nullptr);
    ASSERT_NE(Disk(1), nullptr);
    // The oracle of the layouts the expectations rest on.
    ASSERT_NE(Sh("sfdisk -d '" + mbr + "'").find("start=       57344"), std::string::npos);
    // 237568 is kWin. A layout other than the expected one stops the test here rather than in a
    // case table.
    ASSERT_NE(Sh("sgdisk -p '" + gpt + "'").find("237568"), std::string::npos);
  }

  // Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value; a
  // missing partition is reported and null is returned.
  CPartition* Part(uint32_t disk, uint64_t start) {
    CPartition* p = Disk(disk)->GetPartByStart(start);
    EXPECT_NE(p, nullptr) << disk << " " << start;
    return p;
  }

  std::vector<Want> Entries(VDPartSelectList& list) {
    std::vector<Want> out;
    for (auto it = list.begin(); it.isValid(); it++) {
      // The slot is found by disk number. A partition of the MBR disk differs from disk 0 and
      // matches disk 1, giving 1; whatever matches neither gives 2.
      uint32_t disk = 0;
      while (disk < 2 && Disk(disk)->GetDiskNumber() != it->part->GetDiskNumber()) ++disk;
      out.push_back({disk, it->part->GetStart(), it->flags, it->exclude_list, it->file_mask_list});
    }
    return out;
  }

  // An entry as a selection pass leaves it.
  static _VDPartSelect* Entry(VDPartSelectList& list, CPartition* part, uint8_t flags = 0,
                              uint64_t excludeList = 0, uint64_t fileMaskList = 0) {
    // Not freed here: the list takes the entry over.
    auto* e = new _VDPartSelect;
    e->part = part;
    e->flags = flags;
    e->exclude_list = excludeList;
    e->file_mask_list = fileMaskList;
    list.addToTail(e);
    return e;
  }

  JRV_STATUS Select(const std::vector<Item>& items, VDPartSelectList* list,
                    bool skipFiles = false) {
    // The block is gone when this returns, while callers read the list afterwards, so the entries
    // must not refer to its bytes.
    std::vector<uint8_t> block = Request(items);
    return VD_ArcSupp_CreateBackupPartSelectList(
        man_, reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(block.data()), block.size(), list,
        VD_Arc::VDVolumeMembers::All, skipFiles ? VDFileEntries::Leave : VDFileEntries::Keep);
  }
};

// The implicit bit marks entries reached through a disk or an extended partition; a partition
// named by its own item lacks it.
constexpr uint8_t kImplicit = VD_ArcCore::VDPS_IMPLICIT, kFiles = VD_ArcCore::VDPS_FILES;

TEST_F(BackupSelection, ItemsBecomeTheSelectionInModelOrder) {
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<Want> want;
    bool skipFiles = false;
  };
  CDisk* gpt = Disk(0);
  CDisk* mbr = Disk(1);
  // Where a partition is reached twice, its own item wins. With the GPT disk given list 1 and the
  // EFI partition list 5, the EFI entry comes out with flags 0 and list 5, the other two as
  // implicit with list 1. An excluded partition drops out wherever its item stands, and an
  // extended partition never appears itself, only its logical ones.
  const std::vector<Case> cases = {
      {"a whole disk", {{gpt}}, {{0, kEfi, kImplicit}, {0, kMac, kImplicit}, {0, kWin, kImplicit}}},
      {"one partition", {{Part(0, kWin)}}, {{0, kWin}}},
      {"an exclusion named before the disk still applies",
       {{Part(0, kMac), VD_ITEM_EXCLUDED}, {gpt}},
       {{0, kEfi, kImplicit}, {0, kWin, kImplicit}}},
      {"the order of the items does not count",
       {{Part(1, kLogical2)}, {Part(0, kEfi)}, {Part(1, kFat)}},
       {{0, kEfi}, {1, kFat}, {1, kLogical2}}},
      {"an extended partition stands for its logicals",
       {{Part(1, kExtended)}},
       {{1, kLogical1, kImplicit}, {1, kLogical2, kImplicit}}},
      {"a whole MBR disk walks into the extended partition",
       {{mbr}},
       {{1, kFat, kImplicit}, {1, kLogical1, kImplicit}, {1, kLogical2, kImplicit}}},
      {"a file-level partition keeps its masks",
       {{Part(1, kFat), VD_ITEM_FILE_LEVEL, 3, 7}},
       {{1, kFat, kFiles, 3, 7}}},
      {"file-level entries left out on request",
       {{Part(1, kFat), VD_ITEM_FILE_LEVEL, 0, 7}, {Part(1, kLogical1)}},
       {{1, kLogical1}},
       true},
      {"a named partition keeps its own lists inside its disk",
       {{gpt, 0, 1}, {Part(0, kEfi), 0, 5}},
       {{0, kEfi, 0, 5}, {0, kMac, kImplicit, 1}, {0, kWin, kImplicit, 1}}},
      {"objects named by identifier alone",
       {{mbr, 0, 0, 0, true}, {Part(1, kLogical1), VD_ITEM_EXCLUDED, 0, 0, true}},
       {{1, kFat, kImplicit}, {1, kLogical2, kImplicit}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VDPartSelectList list;
    ASSERT_EQ(Select(c.items, &list, c.skipFiles), JRV_OK);
    // Comparing the vectors checks the count and the order along with the fields.
    EXPECT_EQ(Entries(list), c.want);
  }
}

TEST_F(BackupSelection, RequestsThatCannotBeSelectedAreRefused) {
  struct Case {
    const char* what;
    std::vector<Item> items;
    JRV_STATUS want;
  };
  // The raw disk appears twice: its partition named directly, and reached through the whole disk.
  // Both must give the same refusal.
  const std::vector<Case> cases = {
      {"a disk cannot be excluded", {{Disk(1), VD_ITEM_EXCLUDED}}, JRV_E_DISK_NOT_EXCLUDABLE},
      {"something that is neither disk nor partition", {{comp_}}, JRV_E_BAD_OBJECT_TYPE},
      {"files of a partition without a file system",
       {{Part(2, 2048), VD_ITEM_FILE_LEVEL}},
       JRV_E_NOT_FILE_LEVEL_TARGET},
      {"files of a disk reaching such a partition",
       {{Disk(2), VD_ITEM_FILE_LEVEL}},
       JRV_E_NOT_FILE_LEVEL_TARGET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VDPartSelectList list;
    EXPECT_EQ(Select(c.items, &list), c.want);
    // A refusal must leave no partial selection behind.
    EXPECT_TRUE(list.isEmpty());
  }
}

// The item count is the caller's word: a block that ends before its items
// do is refused before anything is read, as is a count beyond the bound.
TEST_F(BackupSelection, ABlockShorterThanItsItemsIsRefused) {
  std::vector<uint8_t> block = Request({{Disk(0)}, {Disk(1)}});
  // Points into the block, so the count written in the loop is seen through it, while the length
  // travels separately.
  const auto* info = reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(block.data());
  struct Case {
    const char* what;
    uint64_t length;
    uint32_t count;
    JRV_STATUS want;
  };
  const uint64_t full = block.size();
  // The fixed part is checked on its own, as the case with count 0 shows. A count beyond the bound
  // gives JRV_E_BAD_PARAMETER although the block is too short for it as well, so the bound is
  // judged before the length. That also keeps a count such as 0xFFFFFFFF out of the size
  // calculation.
  for (const Case& c :
       {Case{"whole", full, 2, JRV_OK}, Case{"one item short", full - 1, 2, JRV_E_PARAM_TOO_SMALL},
        Case{"count above the items", full, 3, JRV_E_PARAM_TOO_SMALL},
        Case{"fixed part cut", sizeof *info - 1, 0, JRV_E_PARAM_TOO_SMALL},
        Case{"count beyond the bound", full, kMaxBackupItems + 1, JRV_E_BAD_PARAMETER},
        Case{"count that wraps", full, 0xFFFFFFFFu, JRV_E_BAD_PARAMETER}}) {
    SCOPED_TRACE(c.what);
    reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(block.data())->itemCount = c.count;
    const _BACKUP_TO_VIRTUAL_DRIVES_ITEM* items = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(VD_ArcSupp_GetBackupItems(info, c.length, &items, &count), c.want);
    if (c.want == JRV_OK) {
      EXPECT_EQ(count, 2u);
      // The items are returned as a pointer into the caller's block, not as a copy, so the block
      // must outlive their use.
      EXPECT_EQ(static_cast<const void*>(items), static_cast<const void*>(info + 1));
      EXPECT_EQ(items[1].handle, HandleOf(Disk(1)));
    }
    // The selection refuses it the same way, before it reads an item.
    PtrsList<CPartition> parts;
    EXPECT_EQ(VD_ArcSupp_GetBackupPartList(man_, info, c.length, &parts,
                                           VD_Arc::VDVolumeMembers::FirstOnly, VDFileEntries::Keep),
              c.want);
    // Six are three on the GPT disk plus the FAT primary and two logical partitions on the MBR
    // disk; the extended one is not counted.
    EXPECT_EQ(parts.getCount(), c.want == JRV_OK ? 6u : 0u);
  }
}

// The operation manager asks a stored backup which partitions it reads.
TEST_F(BackupSelection, AStoredBackupListsItsPartitionsToTheManager) {
  // The logical partition is named first and by identifier alone, yet the expected list below
  // starts with the GPT disk's partitions.
  std::vector<uint8_t> block = Request({{Part(1, kLogical2), 0, 0, 0, true}, {Disk(0)}});
  _STUBACTION stored;
  stored.code = static_cast<int32_t>(ActCode::backupToVirtual);
  stored.params = block.data();
  stored.length = static_cast<uint32_t>(block.size());
  CBaseObj* source = nullptr;
  CBaseObj* target = nullptr;
  int listFlag = 0;
  PtrsList<CBaseObj> objects;
  ASSERT_EQ(man_->GetActionObjects(&stored, &source, &target, &listFlag, &objects, 0), 1);
  // The bytes belong to the vector, so the record lets go of them once the call is done.
  stored.params = nullptr;
  EXPECT_EQ(listFlag, 1);
  std::vector<CBaseObj*> got;
  for (auto it = objects.begin(); it.isValid(); it++) got.push_back(it.get());
  const std::vector<CBaseObj*> want = {Part(0, kEfi), Part(0, kMac), Part(0, kWin),
                                       Part(1, kLogical2)};
  EXPECT_EQ(got, want);
}

TEST_F(BackupSelection, AnArchiveFolderOnASelectedPartitionIsRefused) {
  VDPartSelectList list;
  // The partition that holds the archive folder in the first case is the second entry, so looking
  // at the head of the list alone would not find it.
  Entry(list, Part(1, kFat));
  Entry(list, Part(0, kWin));
  struct Case {
    const char* what;
    CPartition* holder;  // null: a host path that no model volume holds
    JRV_STATUS want;
  };
  for (const Case& c : {Case{"on a selected partition", Part(0, kWin), JRV_E_BACKUP_TO_ITSELF},
                        Case{"on another partition", Part(1, kLogical1), JRV_OK},
                        Case{"on the host", nullptr, JRV_OK}}) {
    SCOPED_TRACE(c.what);
    _STUB_FILE_INFO folder{};
    CStubMan::SFI_Create(c.holder, "/backups", nullptr, &folder);
    bool toItself = false;
    EXPECT_EQ(VD_ArcSupp_CheckBackupToItself(man_, &folder, &list, &toItself), c.want);
    // The flag must agree with the status: set on refusal, left false otherwise.
    EXPECT_EQ(toItself, c.want != JRV_OK);
  }
}

class BackupDescriptors : public BackupSelection {
 protected:
  // The layout flag is static and would carry over into later tests. gtest runs TearDown even when
  // a test body stops at an ASSERT.
  void TearDown() override {
    EngineSettings::m_Layout.setFlag(LF_USE_DEDUP, false);
    BackupSelection::TearDown();
  }
};

// A partition of a deduplicated parent archive needs the dedup setting:
// without it the backup is refused, the restore keeps the descriptor.
TEST_F(BackupDescriptors, DeduplicatedArchivePartitionsFollowTheSetting) {
  VDPartSelectList list;
  Entry(list, Part(1, kFat));
  VD_Arc::_VDArcPart archived{};
  archived.flags = VD_Arc::VDARCPART_DEDUP;
  archived.guid.Set(0x0123456789ABCDEFull);
  // The entry only points at the archived record, which has to stay alive while descriptors are
  // made from it.
  list.begin()->arc_part = &archived;
  list.begin()->size = 4096;
  struct Case {
    const char* what;
    bool setting;
    JRV_STATUS want;
  };
  for (const Case& c :
       {Case{"setting on", true, JRV_OK}, Case{"setting off", false, JRV_E_DEDUP_UNAVAILABLE}}) {
    SCOPED_TRACE(c.what);
    EngineSettings::m_Layout.setFlag(LF_USE_DEDUP, c.setting);
    PtrsList<VD_ArcCore::_VDPartBDesc> backup;
    // The last argument asks for no deduplication, so the flag expected below can come only from
    // the archived partition.
    EXPECT_EQ(VD_ArcSupp_AddPartDesc(true, &list, &backup, Part(1, kFat), false), c.want);
    ASSERT_EQ(backup.getCount(), c.want == JRV_OK ? 1u : 0u);
    if (c.want == JRV_OK) {
      EXPECT_EQ(backup.begin()->flags, VD_ArcCore::VDPB_DEDUP);
      EXPECT_EQ(backup.begin()->arc_part, &archived);
      // A backup gets some non-zero identifier, while the restore below must carry the archived
      // one unchanged.
      EXPECT_NE(backup.begin()->guid.Value(), 0u);
      EXPECT_EQ(backup.begin()->source.firstSector, kFat);
    }
    PtrsList<VD_ArcCore::_VDPartRDesc> restore;
    // The restore reports the same status as the backup, but its descriptor is in the list even
    // then, only without the dedup flag.
    EXPECT_EQ(VD_ArcSupp_AddPartDesc(false, &list, &restore, Part(1, kFat), false), c.want);
    ASSERT_EQ(restore.getCount(), 1u);
    EXPECT_EQ(restore.begin()->flags, c.setting ? VD_ArcCore::VDPR_DEDUP : 0);
    EXPECT_EQ(restore.begin()->guid.Value(), 0x0123456789ABCDEFull);
    EXPECT_EQ(restore.begin()->size, 4096u);
    EXPECT_EQ(restore.begin()->start, kFat);
  }
}

TEST_F(BackupDescriptors, EntriesGiveTheirChoicesAndOthersAreNotCopied) {
  VDPartSelectList list;
  Entry(list, Part(1, kFat), kFiles, 3, 7);
  Entry(list, Part(1, kLogical1));
  struct Case {
    const char* what;
    CPartition* part;
    bool dedup;
    bool setting;
    uint8_t flags;
    uint64_t masks;
  };
  // Asking for dedup with the setting off is no error here, unlike for an archived deduplicated
  // partition: the flag is simply dropped. A partition that is not selected still gets a
  // descriptor, marked as not copied, and the dedup request has no effect on it.
  for (const Case& c :
       {Case{"file level", Part(1, kFat), false, false, VD_ArcCore::VDPB_FILES, 7},
        Case{"dedup asked and allowed", Part(1, kLogical1), true, true, VD_ArcCore::VDPB_DEDUP, 0},
        Case{"dedup asked, setting off", Part(1, kLogical1), true, false, 0, 0},
        Case{"not selected", Part(1, kLogical2), true, true, VD_ArcCore::VDPB_NOT_COPIED, 0}}) {
    SCOPED_TRACE(c.what);
    EngineSettings::m_Layout.setFlag(LF_USE_DEDUP, c.setting);
    PtrsList<VD_ArcCore::_VDPartBDesc> backup;
    ASSERT_EQ(VD_ArcSupp_AddPartDesc(true, &list, &backup, c.part, c.dedup), JRV_OK);
    ASSERT_EQ(backup.getCount(), 1u);
    EXPECT_EQ(backup.begin()->flags, c.flags);
    EXPECT_EQ(backup.begin()->file_mask_list, c.masks);
    // Only a partition that is really copied gets an identifier.
    EXPECT_EQ(backup.begin()->guid.Value() != 0, c.flags != VD_ArcCore::VDPB_NOT_COPIED);
    PtrsList<VD_ArcCore::_VDPartRDesc> restore;
    ASSERT_EQ(VD_ArcSupp_AddPartDesc(false, &list, &restore, c.part, false), JRV_OK);
    // Nothing archived to restore from: not copied.
    EXPECT_EQ(restore.begin()->flags, VD_ArcCore::VDPR_NOT_COPIED);
  }
}

}  // namespace
}  // namespace backupsel_test
