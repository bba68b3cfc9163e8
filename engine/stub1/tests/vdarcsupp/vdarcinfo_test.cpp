// SPDX-License-Identifier: GPL-2.0-or-later
// The information actions on archives kept in virtual disk containers
// (852 to 855) and the tree of a chain (864), asked through stubAct of a
// running engine about a chain written into a private folder: a base with
// two disks, mask lists and Windows partitions, an increment on it and a
// pinned increment on that. The fields of 852 are held against the index
// file as an outside reader (vdindex_reader.py) reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/tempdir.h"
#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcsupp_tree.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace vdarcinfo_test {
namespace {

using vdarctest::Bytes;

constexpr uint32_t kInfo = Code(ActCode::getVirtualDrivesArchiveInfo),
                   kDiskInfo = Code(ActCode::getVirtualDrivesArchiveDiskInfo),
                   kPartInfo = Code(ActCode::getVirtualDrivesArchivePartInfo),
                   kVolumeParts = Code(ActCode::queryVirtualDrivesVolumePartitions),
                   kTree = Code(ActCode::getVirtualDrivesArchiveTree);

// Offsets of the archive record the tests set.
constexpr size_t kType = 172, kFlags = 1202, kOwn = 1270, kParent = 2462, kBase = 3654,
                 kName = 4846, kComment = 4926, kCreated = 5438, kIncr = 5446, kParentIncr = 5450,
                 kWindowsWord = 616;
// Increment n carries the guid kBaseGuid + n, so an answer that mixes up own, parent and base
// identifiers cannot match by chance. For increment 2 the three differ: 0xB002, 0xB001 and 0xB000.
constexpr uint64_t kBaseGuid = 0xB000, kInc1Guid = 0xB001, kInc2Guid = 0xB002;

// Windows detection words: searched, a version class, 64-bit.
constexpr uint32_t kSearched = 1u << 16, k64 = 1u << 18;

// The paths kept inside the records point into a folder other than the one the files are written
// to. Stored(2) is "/elsewhere/base/inc_2/inc_2.qfi", while Index(2) lies under root_. A test that
// expects Index() therefore also proves that the stored path was not simply handed back.
std::string Stored(uint32_t n) {
  return n == 0 ? "/elsewhere/base/base.qfi"
                : "/elsewhere/base/inc_" + std::to_string(n) + "/inc_" + std::to_string(n) + ".qfi";
}

// An identifier is a little-endian 64-bit guid with the path text right behind it. By the offsets
// above each one spans 1192 bytes (1270, 2462, 3654, then the name at 4846).
void PutId(Bytes& r, size_t at, uint64_t guid, const std::string& path) {
  le::put<uint64_t>(&r[at], guid);
  // No terminator is copied, so the path ends only because the record holds zeros behind it. The
  // length is not checked against the field either.
  std::memcpy(&r[at + 8], path.data(), path.size());
}

// Builds a partition whose frozen description holds nothing but the Windows word. l1 becomes mask
// list 1 and l3 mask list 3; list 2 is left unset, which the partition test relies on.
Bytes PartWithWindows(uint32_t word, uint8_t flags, const std::string& l1 = {},
                      const std::string& l3 = {}) {
  vdarctest::PartSpec p;
  p.flags = flags;
  // The description must have its full size before the word is written at offset 616, as the write
  // goes straight into the vector's bytes.
  p.arcHandle.assign(vdarctest::kPartHandleSize, 0);
  le::put<uint32_t>(&p.arcHandle[kWindowsWord], word);
  p.lists[0] = l1;
  p.lists[2] = l3;
  return vdarctest::PartRecord(p);
}

// Each test gets its own engine, without disks, and its own freshly written chain of three
// archives. The helpers write the files through the engine's own writers and ask about them
// through stubAct.
class VDArcInfoActions : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    // A skip or a fatal failure in the inherited SetUp only returns to this point, so it has to be
    // looked at before the engine is started.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
    // The trailing slash matters: file names are appended to root_ directly.
    root_ = dir_.dir() + "base/";
    WriteChain();
  }
  void TearDown() override {
    // An archive opened by action 852 stays in a list after the call, where later actions find it
    // by guid. All tests use the same guids, so the list is emptied here, before the inherited
    // TearDown runs.
    VD_Arc::VD_Arc_VDArcList_Clear(false);
    vxstub::EngineTest::TearDown();
  }

  // The real place of an index file: the base directly under root_, each increment in a folder of
  // its own, as in inc_1/inc_1.qfi.
  std::string Index(uint32_t n) const {
    return n == 0 ? root_ + "base.qfi"
                  : root_ + "inc_" + std::to_string(n) + "/inc_" + std::to_string(n) + ".qfi";
  }

  // Builds the index record of one archive in memory. With incr 0 the parent arguments are ignored
  // and the record gets two disks with three partitions; an increment gets one disk with one
  // partition that holds no Windows.
  Bytes Record(uint32_t incr, uint64_t guid, uint64_t parentGuid, uint32_t parentIncr) {
    Bytes arc;
    if (incr == 0) {
      // The three partitions carry the words 0x10008, 0x50008 and 0x10006. Only the second has the
      // 64-bit flag, so the summary for the whole archive has one clear winner, and it is not the
      // first partition.
      vdarctest::DiskSpec d0, d1;
      d0.fileName = "hdd-0.vhd";
      d0.parts = {PartWithWindows(kSearched | 8, 0, vdarctest::MaskList({"*.tmp"})),
                  PartWithWindows(kSearched | k64 | 8, VD_Arc::VDARCPART_DEDUP, {},
                                  vdarctest::MaskList({"/home/*", "/etc/*"}))};
      d1.fileName = "hdd-1.vhd";
      d1.flags = VD_Arc::VDARCDISK_FILE_LEVEL;
      d1.parts = {PartWithWindows(kSearched | 6, VD_Arc::VDARCPART_FILE_LEVEL)};
      arc =
          vdarctest::ArcBlock({vdarctest::DiskRecord(d0), vdarctest::DiskRecord(d1)},
                              vdarctest::MaskList({"*.bak", "*.swp"}), vdarctest::MaskList({"w"}));
    } else {
      vdarctest::DiskSpec d0;
      // Five zeros and the increment number make six digits, as in hdd-0-000001.vhd. This holds
      // for one-digit numbers only.
      d0.fileName = "hdd-0-00000" + std::to_string(incr) + ".vhd";
      d0.parts = {PartWithWindows(0, 0)};
      arc = vdarctest::ArcBlock({vdarctest::DiskRecord(d0)});
    }
    // Comes back as containerType in the answer of action 852.
    le::put<uint16_t>(&arc[kType], 4);
    le::put<uint16_t>(&arc[kFlags], incr ? VD_Arc::VDARC_INCREMENT : 0);
    PutId(arc, kOwn, guid, Stored(incr));
    PutId(arc, kBase, kBaseGuid, Stored(0));
    // The base has no parent, so its parent field stays as the builder left it.
    if (incr) PutId(arc, kParent, parentGuid, Stored(parentIncr));
    const std::string name = incr ? "inc " + std::to_string(incr) : "the base";
    // Like the paths, the name is copied without a terminator. It has 80 bytes before the comment
    // begins at offset 4926.
    std::memcpy(&arc[kName], name.data(), name.size());
    std::memcpy(&arc[kComment], "said", 4);
    le::put<int64_t>(&arc[kCreated], 1700000000 + incr);
    le::put<uint32_t>(&arc[kIncr], incr);
    // The base cannot use 0 for "no parent", because 0 is the number of the base itself; all bits
    // set stands for it instead.
    le::put<uint32_t>(&arc[kParentIncr], incr ? parentIncr : 0xFFFFFFFFu);
    return arc;
  }

  // The record is taken by value because the writer wants a pointer to a record it may change. The
  // folder is made first, since each increment lives in one that does not exist yet.
  void WriteRecord(const std::string& path, Bytes arc) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArc(nullptr, reinterpret_cast<VD_Arc::VDArc*>(arc.data()),
                                        nullptr, path.c_str(), nullptr, nullptr),
              JRV_OK);
  }

  // Adds one archive's entry to the chain's tree. Whichever archive it describes, the entry goes
  // into the index file of the base, Index(0). The parent fields are filled for increments only.
  void WriteRef(uint32_t incr, uint64_t guid, uint32_t parentIncr, uint64_t parentGuid,
                uint8_t flags) {
    // Zeroed at the start, so the strncpy calls below, which stop one byte short of the field,
    // leave terminated paths.
    VD_Arc::VDArcRef ref{};
    ref.flags = flags | (incr ? VD_Arc::VDREF_INCREMENT : 0);
    ref.ownId.guid.Set(guid);
    std::strncpy(ref.ownId.path, Stored(incr).c_str(), sizeof ref.ownId.path - 1);
    ref.incrNumber = incr;
    if (incr) {
      ref.parentIncrNumber = parentIncr;
      ref.parentId.guid.Set(parentGuid);
      std::strncpy(ref.parentId.path, Stored(parentIncr).c_str(), sizeof ref.parentId.path - 1);
    }
    ref.createTime = 1700000000 + incr;
    ASSERT_EQ(
        VD_Arc::VD_Arc_WriteVDArcRef(nullptr, &ref, nullptr, Index(0).c_str(), nullptr, nullptr),
        JRV_OK);
  }

  // The base's index is written before the references, which all go into that file. The result is
  // a straight line, 0 to 1 to 2, with only the last archive pinned. Tests count on this shape:
  // three tree items, levels equal to increment numbers, and 3 as the next free number.
  void WriteChain() {
    WriteRecord(Index(0), Record(0, kBaseGuid, 0, 0));
    WriteRecord(Index(1), Record(1, kInc1Guid, kBaseGuid, 0));
    WriteRecord(Index(2), Record(2, kInc2Guid, kInc1Guid, 1));
    WriteRef(0, kBaseGuid, 0, 0, 0);
    WriteRef(1, kInc1Guid, 0, kBaseGuid, 0);
    WriteRef(2, kInc2Guid, 1, kInc1Guid, VD_Arc::VDREF_PINNED);
  }

  // Action 852 about the archive of an index file, into a block of `room`
  // bytes beyond the fixed part.
  uint32_t Info(const std::string& index, std::vector<uint8_t>* block, uint32_t room = 0,
                bool lists = false) {
    // Refilling with zeros terminates the path copied below and wipes the previous answer, so one
    // block can serve several calls in a test.
    block->assign(kVDArcInfoFixed + room, 0);
    auto* info = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO*>(block->data());
    std::strncpy(info->selector.file.path, index.c_str(), sizeof info->selector.file.path - 1);
    info->wantMaskLists = lists ? 1 : 0;
    info->noRebuild = 1;
    // The size passed includes `room`, and that is what decides whether the mask lists fit.
    return stubAct(0, kInfo, block->data(), static_cast<uint32_t>(block->size()));
  }
  static const _GET_VIRTUAL_DRIVES_ARCHIVE_INFO& AsInfo(const std::vector<uint8_t>& b) {
    return *reinterpret_cast<const _GET_VIRTUAL_DRIVES_ARCHIVE_INFO*>(b.data());
  }
  // The identifier of an archive made open by 852.
  uint64_t Open(uint32_t n) {
    // The block is dropped on return; only the guid is needed, as the archive stays open in the
    // engine's list. The check is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    std::vector<uint8_t> b;
    EXPECT_EQ(Info(Index(n), &b), 0u);
    return AsInfo(b).arcGuid;
  }

  ::TempDir dir_;
  std::string root_;
};

TEST_F(VDArcInfoActions, TheBaseArchiveAnswersAsItsIndexFileSays) {
  std::vector<uint8_t> b;
  ASSERT_EQ(Info(Index(0), &b), 0u);
  const auto& info = AsInfo(b);
  // The outside reader gives its fields as text under keys such as "0.name", so numbers from the
  // answer are turned into text before they are compared.
  auto f = vdindextest::Oracle(Index(0));
  ASSERT_EQ(f["0.tag"], "VDa:");
  EXPECT_EQ(std::to_string(info.version), f["0.version"]);
  EXPECT_EQ(std::to_string(info.engineVersion), f["0.engine"]);
  EXPECT_EQ(std::string(info.name), f["0.name"]);
  EXPECT_EQ(std::to_string(info.incrNumber), f["0.incr"]);
  EXPECT_EQ(std::to_string(info.diskCount), f["0.disks"]);
  EXPECT_EQ(f["0.flags"], "0");
  EXPECT_EQ(info.createTime, 1700000000u);
  EXPECT_EQ(std::to_string(info.maskListLength1), f["0.L1"]);
  EXPECT_EQ(std::to_string(info.maskListLength2), f["0.L2"]);
  EXPECT_EQ(info.arcGuid, kBaseGuid);
  EXPECT_EQ(info.baseGuid, kBaseGuid);
  EXPECT_EQ(info.containerType, 4u);
  EXPECT_EQ(info.diskCount, 2u);
  EXPECT_EQ(info.incrNumber, 0u);
  EXPECT_EQ(info.level, 0u);
  // Counts the whole chain, not only the archive asked about: the base and two increments. The
  // highest number in use is 2, hence 3 for the next one.
  EXPECT_EQ(info.treeItems, 3u);
  EXPECT_EQ(info.nextIncrNumber, 3u);
  EXPECT_STREQ(info.indexFile.path, Index(0).c_str());
  EXPECT_STREQ(info.baseFile.path, Index(0).c_str());
  EXPECT_EQ(info.size, std::filesystem::file_size(Index(0)));
  // The x64 installation of class 8 is the best of the three.
  EXPECT_EQ(info.windowsWord, kSearched | k64 | 8);
  EXPECT_EQ(info.permissions & kVDInfoWindowsFound, kVDInfoWindowsFound);
  // A base whose increment is pinned cannot be deleted; its VHD
  // containers can be checked.
  EXPECT_EQ(info.permissions & VDTREE_PERMISSIONS,
            VDTREE_CAN_OPEN | VDTREE_CAN_EXPORT | VDTREE_CAN_INCREMENT | VDTREE_CAN_MERGE_CHAIN |
                VDTREE_CAN_PIN_OR_UNPIN | VDTREE_CAN_CHANGE_LABEL | VDTREE_CAN_BURN |
                VDTREE_CAN_CHECK);
  // The flags are three single bytes, lowest first, joined here into one number.
  EXPECT_EQ(info.flags[0] | info.flags[1] << 8 | info.flags[2] << 16, 0);
}

TEST_F(VDArcInfoActions, AnIncrementNamesItsParentAndBaseAndItsPlaceInTheTree) {
  struct Case {
    uint32_t incr;
    uint32_t parent;
    uint32_t level;
    uint32_t pinned;
  };
  // Increment 1 hangs on the base at level 1; increment 2 hangs on increment 1 at level 2 and is
  // the pinned one.
  for (const Case& c : {Case{1, 0, 1, 0}, Case{2, 1, 2, VDINFO_PINNED}}) {
    SCOPED_TRACE(c.incr);
    std::vector<uint8_t> b;
    ASSERT_EQ(Info(Index(c.incr), &b), 0u);
    const auto& info = AsInfo(b);
    EXPECT_EQ(info.incrNumber, c.incr);
    EXPECT_EQ(info.level, c.level);
    EXPECT_EQ(info.treeItems, 3u);
    EXPECT_STREQ(info.baseFile.path, Index(0).c_str());
    EXPECT_STREQ(info.parentFile.path, Index(c.parent).c_str());
    EXPECT_EQ(info.parentGuid, c.incr == 1 ? kBaseGuid : kInc1Guid);
    const uint32_t flags = info.flags[0] | info.flags[1] << 8 | info.flags[2] << 16;
    // Compared as a whole, so a stray flag fails the test as well as a lacking one.
    EXPECT_EQ(flags, VDINFO_INCREMENT | c.pinned);
    // No Windows installation in an increment's partition: the word stays.
    EXPECT_EQ(info.windowsWord, 0u);
    EXPECT_EQ(info.permissions & kVDInfoWindowsFound, 0u);
  }
}

TEST_F(VDArcInfoActions, MaskListsComeOnlyWhenTheyFitWhole) {
  std::vector<uint8_t> b;
  const std::string l1 = vdarctest::MaskList({"*.bak", "*.swp"}), l2 = vdarctest::MaskList({"w"});
  // A block of the fixed part only: the fixed part is answered, no list.
  EXPECT_EQ(Info(Index(0), &b, 0, true), JRV_E_PARAM_TOO_SMALL);
  // The length is answered even though the call fails, so a caller can size the block and ask
  // again.
  EXPECT_EQ(AsInfo(b).maskListLength1, l1.size());
  EXPECT_STREQ(AsInfo(b).name, "the base");
  // Room for list 1 only: neither list is written.
  EXPECT_EQ(Info(Index(0), &b, static_cast<uint32_t>(l1.size()), true), JRV_E_PARAM_TOO_SMALL);
  // Info zeroed the block, so a single list byte written before the failure would show up here.
  EXPECT_EQ(std::string(b.begin() + kVDArcInfoFixed, b.end()), std::string(l1.size(), '\0'));
  ASSERT_EQ(Info(Index(0), &b, static_cast<uint32_t>(l1.size() + l2.size()), true), 0u);
  // List 2 follows list 1 directly, without a gap, and the lists together fill the room exactly.
  EXPECT_EQ(std::string(b.begin() + kVDArcInfoFixed, b.end()), l1 + l2);
}

TEST_F(VDArcInfoActions, BlocksTooShortOrNamingNothingAreRefused) {
  std::vector<uint8_t> b(kVDArcInfoFixed, 0);
  // A missing block is a bad parameter even when the length given is right; a block one byte short
  // is reported as too small.
  EXPECT_EQ(stubAct(0, kInfo, nullptr, kVDArcInfoFixed), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kInfo, b.data(), kVDArcInfoFixed - 1), JRV_E_PARAM_TOO_SMALL);
  EXPECT_NE(Info(root_ + "missing.qfi", &b), 0u);
  struct Case {
    uint32_t code, length;
  };
  // Each length is the fixed part, or the head with room for one entry. One byte less must fail on
  // size, while the full length must get past that check and fail on the identifier.
  for (const Case& c : {Case{kDiskInfo, kVDArcDiskInfoFixed}, Case{kPartInfo, kVDArcPartInfoFixed},
                        Case{kVolumeParts, kVDArcVolumePartsHead + 8},
                        Case{kTree, kVDArcTreeHead + kVDArcTreeItemSize}}) {
    SCOPED_TRACE(c.code);
    std::vector<uint8_t> block(c.length, 0);
    EXPECT_EQ(stubAct(0, c.code, block.data(), c.length - 1), JRV_E_PARAM_TOO_SMALL);
    EXPECT_EQ(stubAct(0, c.code, nullptr, c.length), JRV_E_BAD_PARAMETER);
    // The tree names its archive by a selector, not by an identifier.
    if (c.code == kTree) continue;
    // Identifier 0, and one no open archive has.
    for (uint64_t id : {uint64_t{0}, uint64_t{0x5151}}) {
      // These blocks begin with the archive's identifier, so it is written at offset 0.
      le::put<uint64_t>(block.data(), id);
      EXPECT_EQ(stubAct(0, c.code, block.data(), c.length), JRV_E_BAD_PARAMETER) << id;
    }
  }
}

TEST_F(VDArcInfoActions, AnArchivedDiskNamesItsContainerBesideTheIndex) {
  const uint64_t id = Open(0);
  struct Case {
    uint32_t disk;
    JRV_STATUS rc;
    const char* file;
    uint32_t parts;
    uint8_t flags;
  };
  for (const Case& c :
       {Case{0, JRV_OK, "hdd-0.vhd", 2, 0}, Case{1, JRV_OK, "hdd-1.vhd", 1, VDINFO_ITEM_FILE_LEVEL},
        Case{2, JRV_E_NO_SUCH_DISK, nullptr, 0, 0}}) {
    SCOPED_TRACE(c.disk);
    // The filler 0xEE makes every byte the action writes, or leaves alone, visible.
    std::vector<uint8_t> b(kVDArcDiskInfoFixed, 0xEE);
    auto* d = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO*>(b.data());
    d->arcGuid = id;
    d->item.diskIndex = c.disk;
    d->item.partIndex = 0;
    const std::vector<uint8_t> before = b;
    ASSERT_EQ(stubAct(0, kDiskInfo, b.data(), kVDArcDiskInfoFixed), c.rc);
    if (c.rc != JRV_OK) {
      // A disk the archive does not have must leave the caller's block untouched, byte for byte.
      EXPECT_EQ(b, before);
      continue;
    }
    // The record holds only the file name; the answer joins it to the folder of the index file.
    EXPECT_STREQ(d->containerFile.path, (root_ + c.file).c_str());
    EXPECT_EQ(d->partCount, c.parts);
    // From the filler 0xEE disk 0 loses just bit 0x02, which gives 0xEC. For disk 1 the file-level
    // flag is set on top of that.
    EXPECT_EQ(d->flags, 0xEC | c.flags);  // the other bits stay
    EXPECT_EQ(d->disk.diskNumber, c.disk);
  }
}

TEST_F(VDArcInfoActions, AnArchivedPartitionGivesTheListsAskedForWhenTheyFit) {
  const uint64_t id = Open(0);
  const std::string l1 = vdarctest::MaskList({"*.tmp"});
  const std::string l3 = vdarctest::MaskList({"/home/*", "/etc/*"});
  struct Case {
    const char* what;
    uint32_t disk, part, want12, want3, room;
    JRV_STATUS rc;
    std::string lists;  // what follows the fixed part
  };
  // A room of 64 bytes is ample, while l3.size() - 1 is one byte short. In the first case lists 1
  // and 2 are asked for but only l1 is expected, since the partition has no list 2. Disk 0 has
  // partitions 0 and 1, so index 2 is the first one beyond it.
  const std::vector<Case> cases = {
      {"lists 1 and 2", 0, 0, 1, 0, 64, JRV_OK, l1},
      {"list 3 alone lands first", 0, 1, 0, 1, 64, JRV_OK, l3},
      {"list 3 does not fit", 0, 1, 0, 1, static_cast<uint32_t>(l3.size() - 1),
       JRV_E_PARAM_TOO_SMALL, ""},
      {"a partition beyond the disk", 0, 2, 1, 1, 64, JRV_E_INCOMPATIBLE_DATA, ""},
      {"a disk beyond the archive", 5, 0, 1, 1, 64, JRV_E_NO_SUCH_DISK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b(kVDArcPartInfoFixed + c.room, 0);
    auto* p = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO*>(b.data());
    p->arcGuid = id;
    p->item.diskIndex = c.disk;
    p->item.partIndex = c.part;
    p->wantMaskLists12 = c.want12;
    p->wantMaskList3 = c.want3;
    ASSERT_EQ(stubAct(0, kPartInfo, b.data(), static_cast<uint32_t>(b.size())), c.rc);
    const std::string tail(b.begin() + kVDArcPartInfoFixed, b.end());
    if (c.rc == JRV_E_PARAM_TOO_SMALL) {
      // The lengths come all the same; no list byte does.
      EXPECT_EQ(p->maskListLength3, l3.size());
      EXPECT_EQ(tail, std::string(tail.size(), '\0'));
    }
    if (c.rc != JRV_OK) continue;
    EXPECT_EQ(tail.substr(0, c.lists.size()), c.lists);
    // Nothing may be written behind the lists asked for; the rest of the room keeps its zeros.
    EXPECT_EQ(tail.substr(c.lists.size()), std::string(tail.size() - c.lists.size(), '\0'));
    EXPECT_EQ(p->flags, c.part == 1 ? VDINFO_ITEM_DEDUP : 0);
    EXPECT_EQ(p->part.windowsWord, c.part == 1 ? kSearched | k64 | 8 : kSearched | 8);
  }
}

TEST_F(VDArcInfoActions, TheTreeFitsOrOnlyItsCountsAreAnswered) {
  // Room for one item where the chain needs three.
  std::vector<uint8_t> b(kVDArcTreeHead + kVDArcTreeItemSize, 0);
  auto* tree = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE*>(b.data());
  // The question names increment 1, from the middle of the chain, yet the answer covers the whole
  // chain including the base.
  std::strncpy(tree->selector.file.path, Index(1).c_str(), sizeof tree->selector.file.path - 1);
  EXPECT_EQ(stubAct(0, kTree, b.data(), static_cast<uint32_t>(b.size())), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(tree->itemCount, 3u);
  EXPECT_EQ(tree->chainCount, 1u);
  // With too little room not even the first item, which would have fitted, is filled in.
  EXPECT_EQ(VDArcTreeItems(tree)->title[0], '\0');

  // Growing the vector keeps the head with its path from the first call, but may move the bytes,
  // so the pointer is taken again.
  b.resize(kVDArcTreeHead + 3 * kVDArcTreeItemSize);
  tree = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE*>(b.data());
  ASSERT_EQ(stubAct(0, kTree, b.data(), static_cast<uint32_t>(b.size())), 0u);
  const auto* items = VDArcTreeItems(tree);
  EXPECT_STREQ(tree->selector.file.path, Index(1).c_str());
  // In an unbranched chain position, increment number and level are the same.
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].incrNumber, i);
    EXPECT_EQ(items[i].level, i);
    EXPECT_STREQ(items[i].file.path, Index(i).c_str());
  }
  EXPECT_EQ(items[2].flags, VDTREE_ITEM_INCREMENT | VDTREE_ITEM_PINNED);

  // The task log holds the frame of both runs.
  std::string logs;
  // Every file below the work folder is read, so the check does not depend on the log's name or
  // place.
  for (const auto& e : std::filesystem::recursive_directory_iterator(work_.path())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("GetArcTree") != std::string::npos) logs += text.str();
  }
  // Each run opens with a line of 80 '#' and the path it was asked about. The results below belong
  // to the two calls above: first the block too small, then success.
  EXPECT_NE(logs.find(std::string(80, '#') + "\nGetArcTree, archive path: " + Index(1) + "\n"),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("\nGetArcTree result: 0x1101a (!!!Error: \""), std::string::npos) << logs;
  EXPECT_NE(logs.find("\nGetArcTree result: 0x0 (\""), std::string::npos) << logs;
}

TEST_F(VDArcInfoActions, AnArchiveWithAConnectedContainerIsInUse) {
  VD_Arc::_VDGuid guid{};
  // The archive must be opened first, or the list has no item for the guid.
  guid.Set(Open(0));
  VD_Arc::VDArcListItem* item = VD_Arc::VD_Arc_VDArcList_GetItem(&guid, nullptr, nullptr);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(VD_ArcSupp::VD_ArcSuppIsVDArcConnected(CStubMan::m_pMan, nullptr, item));
  EXPECT_FALSE(VD_ArcSupp::VD_ArcSuppIsVDArcMounted(CStubMan::m_pMan, nullptr, item));
  // The second disk's container made and connected as a drive.
  std::vector<uint8_t> block(sizeof(_VIRTUAL_DRIVE_INFO), 0);
  auto* drive = reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(block.data());
  drive->operation = VDOP_CREATE;
  drive->containerKind = VD_CONTAINER_VHD;
  drive->size = 64ull << 20;
  drive->path.kind = VDL_FILE;
  drive->path.file.kind = SFI_HOST_PATH;
  // This is the same path that action 853 gives for disk 1 of the base, which ties the drive to
  // the archive.
  std::strncpy(drive->path.file.path, (root_ + "hdd-1.vhd").c_str(),
               sizeof drive->path.file.path - 1);
  // The write switch is shared by the whole process. It is restored before the result is asserted,
  // so a failed connect does not leave it on for later tests.
  const int savedWrite = CBaseObj::m_writeEnable;
  CBaseObj::m_writeEnable = 1;
  const uint32_t rc = stubAct(0, Code(ActCode::connectVirtualDrive), block.data(),
                              static_cast<uint32_t>(block.size()));
  CBaseObj::m_writeEnable = savedWrite;
  ASSERT_EQ(rc, 0u);
  // The item is looked up again rather than kept across the connect action.
  item = VD_Arc::VD_Arc_VDArcList_GetItem(&guid, nullptr, nullptr);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(VD_ArcSupp::VD_ArcSuppIsVDArcConnected(CStubMan::m_pMan, nullptr, item));
}

TEST_F(VDArcInfoActions, AnIncrementWhoseBaseIsGoneIsRefused) {
  // Removed before anything was opened, so the base cannot be answered from the list of open
  // archives either.
  std::filesystem::remove(Index(0));
  std::vector<uint8_t> b;
  // The increment's own index file is still there and readable; it is refused because its chain
  // has lost the base.
  EXPECT_EQ(Info(Index(2), &b), JRV_E_VD_BASE_NOT_OPEN);
}

}  // namespace
}  // namespace vdarcinfo_test
