// SPDX-License-Identifier: GPL-2.0-or-later
// The tree of a chain of archives from the references of real index files
// in a private folder: order, levels, links, locations and every
// permission bit, and what a crafted chain (loops, no references) gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/tempdir.h"
#include "engine/stub1/tests/vdarc/vdarctree_fixture.h"
#include "engine/stub1/vdarc/vdarcsupp_tree.h"

namespace vdarctree_test {
namespace {

using namespace VD_ArcSupp;
using vdtreetest::Chain;
using vdtreetest::RefSpec;

// Fills the level, parent and child fields when there is nothing to name. The base has no parent,
// and an item whose parents do not lead to the base has no level.
constexpr uint32_t kNone = kVDTreeNone;
// What an item whose index file is there may always do.
constexpr uint32_t kFile = VDTREE_CAN_OPEN | VDTREE_CAN_EXPORT | VDTREE_CAN_PIN_OR_UNPIN |
                           VDTREE_CAN_CHANGE_LABEL | VDTREE_CAN_BURN;
// These bits depend on where an item stands in the tree, on pins and deduplication, and on the
// asking archive, so the cases add them to kFile one by one.
constexpr uint32_t kInc = VDTREE_CAN_INCREMENT, kDel = VDTREE_CAN_DELETE, kMerge = VDTREE_CAN_MERGE,
                   kChain = VDTREE_CAN_MERGE_CHAIN, kCheck = VDTREE_CAN_CHECK;
// Container types of the asking archive. In the cases below the last four can be checked, kFlat
// cannot.
constexpr uint16_t kFlat = 2, kVmdk = 3, kVhd = 4, kQvhd = 7, kVhdx = 8;

class VDArcTree : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test writes index files without a
  // folder.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // The tree of the chain, asked about by an archive of this type and
  // these archive flags.
  JRV_STATUS Build(const std::vector<RefSpec>& refs, VDArcTreePtr* tree, uint16_t type = kVhd,
                   uint16_t arcFlags = 0, CLogFile* log = nullptr) {
    // Root() is read now, so a test that wants its own folder has to set sub_ before it calls
    // Build.
    Chain chain(Root());
    chain.Write(refs);
    base_ = chain.BaseIndex();
    // All but the type and the flags stays zero, so a permission can differ between cases only
    // through these two and the references.
    VD_Arc::VDArc arc{};
    arc.containerType = type;
    arc.flags = arcFlags;
    return VD_ArcSupp_GetVDArcTree(&host_, &arc, tree, nullptr, base_.c_str(), nullptr, log);
  }
  // Permissions by increment number.
  static std::map<uint32_t, uint32_t> Permissions(const VDArcTreePtr& tree) {
    // Keyed by number, not position, because the two part ways as soon as a number is left out.
    // Two items with one number would share an entry, the later one winning.
    std::map<uint32_t, uint32_t> out;
    const auto* items = VDArcTreeItems(tree.get());
    for (uint32_t i = 0; i < tree->itemCount; ++i) out[items[i].incrNumber] = items[i].permissions;
    return out;
  }

  // sub_ is appended as it stands and so has to be empty or end in a slash.
  std::string Root() const { return dir_.dir() + sub_; }

  TempDir dir_;
  std::string sub_;  // a folder of its own per case of a table
  vdtreetest::HostOnly host_;
  std::string base_;
};

// The rows show what a pin costs. With increment 2 pinned on the base, both lose the delete bit.
// With increment 1 pinned under 2, increment 2 cannot merge into it, while 1 may still merge into
// the base. A pinned base keeps its increment from merging.
TEST_F(VDArcTree, EachPermissionBitFollowsItsRule) {
  struct Case {
    const char* what;
    // The fields are given in order: own number, parent's number, reference flags, whether the
    // index file is there, and the name.
    std::vector<RefSpec> refs;
    uint16_t type;
    uint16_t arcFlags;
    // Whole masks are compared, so a bit too many fails like one too few. Zero belongs to an item
    // whose index file is absent: it stays in the tree but may do nothing.
    std::map<uint32_t, uint32_t> expected;
  };
  const uint8_t pinned = VD_Arc::VDREF_PINNED, dedup = VD_Arc::VDREF_DEDUP;
  // In the row of two chains, 3 ends the chain 0-1-3 at level 2 and may take an increment, be
  // deleted and merge. 1 has a child and loses all three. 2 ends its chain, but at level 1 beside
  // a second chain it cannot merge into the shared base.
  const std::vector<Case> cases = {
      {"a base alone", {{0}}, kVhd, 0, {{0, kFile | kCheck | kInc | kDel}}},
      {"one increment: one chain",
       {{0}, {1, 0}},
       kVhd,
       0,
       {{0, kFile | kCheck | kInc | kDel | kChain},
        {1, kFile | kCheck | kInc | kDel | kMerge | kChain}}},
      {"two chains, the first one longer",
       {{0}, {1, 0}, {2, 0}, {3, 1}},
       kVhd,
       0,
       {{0, kFile | kCheck | kInc | kDel | kChain},
        {1, kFile | kCheck | kChain},
        {2, kFile | kCheck | kInc | kDel | kChain},
        {3, kFile | kCheck | kInc | kDel | kMerge | kChain}}},
      {"a pinned increment keeps the base and itself",
       {{0}, {1, 0}, {2, 0, pinned}},
       kVhd,
       0,
       {{0, kFile | kCheck | kInc | kChain},
        {1, kFile | kCheck | kInc | kDel | kChain},
        {2, kFile | kCheck | kInc | kChain}}},
      {"a pinned parent keeps its child from merging",
       {{0}, {1, 0, pinned}, {2, 1}},
       kVhd,
       0,
       {{0, kFile | kCheck | kInc | kChain},
        {1, kFile | kCheck | kMerge | kChain},
        {2, kFile | kCheck | kInc | kDel | kChain}}},
      {"a pinned base",
       {{0, 0, pinned}, {1, 0}},
       kVhd,
       0,
       {{0, kFile | kCheck | kInc}, {1, kFile | kCheck | kInc | kDel | kChain}}},
      {"every present item of a QVHD archive can be checked",
       {{0}, {1, 0}, {2, 1, 0, false}},
       kQvhd,
       0,
       {{0, kFile | kInc | kDel | kChain | kCheck}, {1, kFile | kMerge | kChain | kCheck}, {2, 0}}},
      {"every present item of a VMDK archive can be checked",
       {{0}, {1, 0}, {2, 1, 0, false}},
       kVmdk,
       0,
       {{0, kFile | kInc | kDel | kChain | kCheck}, {1, kFile | kMerge | kChain | kCheck}, {2, 0}}},
      {"every present item of a VHDX archive can be checked",
       {{0}, {1, 0}, {2, 1, 0, false}},
       kVhdx,
       0,
       {{0, kFile | kInc | kDel | kChain | kCheck}, {1, kFile | kMerge | kChain | kCheck}, {2, 0}}},
      {"nor of an archive whose containers the image layer cannot check",
       {{0}, {1, 0}},
       kFlat,
       0,
       {{0, kFile | kInc | kDel | kChain}, {1, kFile | kInc | kDel | kMerge | kChain}}},
      {"a deduplicated item is neither exported, merged nor burnt",
       {{0}, {1, 0, dedup}, {2, 1, dedup}},
       kVhd,
       0,
       {{0, kFile | kCheck | kInc | kDel | kChain},
        {1, VDTREE_CAN_OPEN | VDTREE_CAN_PIN_OR_UNPIN | VDTREE_CAN_CHANGE_LABEL | kCheck},
        {2, VDTREE_CAN_OPEN | VDTREE_CAN_PIN_OR_UNPIN | VDTREE_CAN_CHANGE_LABEL | kCheck | kInc |
                kDel}}},
      {"an index made afterwards takes no increment",
       {{0}},
       kVhd,
       VD_Arc::VDARC_INDEX_AFTERWARDS,
       {{0, kFile | kCheck | kDel}}},
      {"unless it is a Hyper-V machine's",
       {{0}},
       kVhd,
       VD_Arc::VDARC_INDEX_AFTERWARDS | VD_Arc::VDARC_HYPERV,
       {{0, kFile | kCheck | kInc | kDel}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's index comes from its address, which works because c refers into the vector; a
    // copy would have no place in it. Without a folder per case, an increment meant to be absent
    // could be found among the files of an earlier case.
    sub_ = std::to_string(&c - cases.data()) + "/";
    VDArcTreePtr tree;
    ASSERT_EQ(Build(c.refs, &tree, c.type, c.arcFlags), JRV_OK);
    const auto got = Permissions(tree);
    for (const auto& [incr, perms] : c.expected) {
      // Must come before at(), which throws for a number that is not in the map.
      ASSERT_TRUE(got.count(incr)) << incr;
      EXPECT_EQ(got.at(incr), perms) << "increment " << incr << std::hex << " got 0x"
                                     << got.at(incr) << " expected 0x" << perms;
    }
  }
}

TEST_F(VDArcTree, ItemsComeSortedWithLevelsLinksAndLocations) {
  VDArcTreePtr tree;
  // Written out of order on purpose, so the sorted result cannot come from the order in the file.
  ASSERT_EQ(Build({{2, 0}, {0}, {3, 1}, {1, 0}}, &tree), JRV_OK);
  ASSERT_EQ(tree->itemCount, 4u);
  // The chains are 0-1-3 and 0-2, which share the base.
  EXPECT_EQ(tree->chainCount, 2u);
  const auto* it = VDArcTreeItems(tree.get());
  struct Row {
    uint32_t incr, level, parentIncr, parentPos, childIncr, childPos;
    const char* title;
  };
  // The level counts the steps down to the base: 3 to 1 to 0 gives 2. The base names no child
  // although two increments stand on it, while 1 names 3.
  const Row rows[] = {{0, 0, kNone, kNone, kNone, kNone, "Base Image"},
                      {1, 1, 0, 0, 3, 3, "Increment 1"},
                      {2, 1, 0, 0, kNone, kNone, "Increment 2"},
                      {3, 2, 1, 1, kNone, kNone, "Increment 3"}};
  // Used only to work out paths; nothing is written through it. It has to start from the same root
  // as the chain inside Build.
  Chain chain(Root());
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(it[i].position, i);
    EXPECT_EQ(it[i].incrNumber, rows[i].incr);
    EXPECT_EQ(it[i].level, rows[i].level);
    EXPECT_EQ(it[i].parentIncrNumber, rows[i].parentIncr);
    EXPECT_EQ(it[i].parentPosition, rows[i].parentPos);
    EXPECT_EQ(it[i].childIncrNumber, rows[i].childIncr);
    EXPECT_EQ(it[i].childPosition, rows[i].childPos);
    EXPECT_STREQ(it[i].title, rows[i].title);
    // The times differ by increment number, so item 3 must show 1700000003, and a time left behind
    // by the sort would be noticed.
    EXPECT_EQ(it[i].createTime, 1700000000u + rows[i].incr);
    EXPECT_EQ(it[i].flags, rows[i].incr ? VDTREE_ITEM_INCREMENT : 0);
    const std::string own = rows[i].incr ? chain.IncrementIndex(rows[i].incr) : chain.BaseIndex();
    EXPECT_STREQ(it[i].file.path, own.c_str());
  }
  EXPECT_STREQ(it[0].name, "base");
  EXPECT_STREQ(it[3].comment, "comment inc 3");
  // The parent of an increment on an increment lies beside the increment's
  // folder; of one on the base, it is the base's own index.
  EXPECT_STREQ(it[3].parentFile.path, chain.IncrementIndex(1).c_str());
  EXPECT_STREQ(it[1].parentFile.path, chain.BaseIndex().c_str());
  EXPECT_STREQ(it[1].childFile.path, chain.IncrementIndex(3).c_str());
  EXPECT_EQ(it[0].parentFile.path[0], '\0');

  // The pointers are compared, not the contents: the item handed out lies in the tree's own array,
  // so it is good only while the tree is held.
  EXPECT_EQ(VD_ArcSupp_GetVDArcTreeItem(tree.get(), 3), &it[3]);
  EXPECT_EQ(VD_ArcSupp_GetVDArcTreeItem(tree.get(), 9), nullptr);
  EXPECT_EQ(VD_ArcSupp_GetVDArcTreeItem(static_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE*>(nullptr), 0),
            nullptr);
  // The base belongs to both chains and so has no last item. From 1 the child link leads to 3, and
  // 2, with no child, is its own last item.
  EXPECT_EQ(VD_ArcSupp_GetVDArcTreeChainLastItem(tree.get(), &it[0]), nullptr);
  EXPECT_EQ(VD_ArcSupp_GetVDArcTreeChainLastItem(tree.get(), &it[1]), &it[3]);
  EXPECT_EQ(VD_ArcSupp_GetVDArcTreeChainLastItem(tree.get(), &it[2]), &it[2]);
  EXPECT_EQ(VD_ArcSupp_GetVDArcTreeChainLastItem(nullptr, &it[1]), nullptr);
}

TEST_F(VDArcTree, ATitleNamesAFileLevelIncrementAndTextsStayInsideTheirFields) {
  // Long enough to fill the name field to its end.
  const std::string longName(200, 'n');
  VDArcTreePtr tree;
  ASSERT_EQ(Build({{0, 0, 0, true, longName.c_str()}, {1, 0, VD_Arc::VDREF_FILE_LEVEL}}, &tree),
            JRV_OK);
  const auto* it = VDArcTreeItems(tree.get());
  EXPECT_STREQ(it[1].title, "File increment 1");
  EXPECT_EQ(it[1].flags, VDTREE_ITEM_INCREMENT | VDTREE_ITEM_FILE_LEVEL);
  // A result one below the field's size means that the text fills the field and that its last byte
  // is still the terminating zero.
  EXPECT_EQ(strnlen(it[0].name, sizeof it[0].name), sizeof it[0].name - 1);
}

TEST_F(VDArcTree, ACraftedChainEndsWithoutLevelsOrLoops) {
  // Increments 1 and 2 name each other as parents; 4 names a missing 3.
  VDArcTreePtr tree;
  // Going up from 1 gives 2, then 1 again, and never the base. Number 3 is not stored, so 4 stands
  // at position 3 and its way up ends at once.
  ASSERT_EQ(Build({{0}, {1, 2}, {2, 1}, {4, 3}}, &tree), JRV_OK);
  const auto* it = VDArcTreeItems(tree.get());
  ASSERT_EQ(tree->itemCount, 4u);
  EXPECT_EQ(it[0].level, 0u);
  for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(it[i].level, kNone) << i;
  // An unknown level counts as deep: merging is offered.
  EXPECT_TRUE(it[3].permissions & kMerge);
  // The links between 1 and 2 may run in a circle, so the walk needs an end of its own. Where it
  // stops is left open, but it cannot leave these two.
  const auto* last = VD_ArcSupp_GetVDArcTreeChainLastItem(tree.get(), &it[1]);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last == &it[1] || last == &it[2]);
}

TEST_F(VDArcTree, NoReferencesNoOutputOrNoFileAreRefused) {
  VD_Arc::VDArc arc{};
  EXPECT_EQ(VD_ArcSupp_GetVDArcTree(&host_, &arc, nullptr, nullptr, "/x.qfi", nullptr, nullptr),
            JRV_E_BAD_PARAMETER);
  VDArcTreePtr tree;
  const std::string missing = dir_.dir() + "none.qfi";
  // Any failure will do here; what counts is that the tree pointer stays empty.
  EXPECT_NE(
      VD_ArcSupp_GetVDArcTree(&host_, &arc, &tree, nullptr, missing.c_str(), nullptr, nullptr),
      JRV_OK);
  EXPECT_EQ(tree, nullptr);
  // An index file of another archive kind: no reference at all.
  const std::string other = dir_.dir() + "other.qfi";
  VD_Arc::VDArc written{};
  // The record is its fixed part alone, with no mask lists or disks behind it, so this is its
  // whole length.
  written.length = VD_Arc::kVDArcFixedSize;
  // The file has to be really written, or the refusal below would come from a missing file and not
  // from missing references.
  ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArc(nullptr, &written, nullptr, other.c_str(), nullptr, nullptr),
            JRV_OK);
  EXPECT_EQ(VD_ArcSupp_GetVDArcTree(&host_, &arc, &tree, nullptr, other.c_str(), nullptr, nullptr),
            JRV_E_INDEX_NO_BLOCK);
  EXPECT_EQ(tree, nullptr);
  // References, every one of them deleted: an empty chain.
  sub_ = "deleted/";
  // A deleted reference gives no item, and this case has a code of its own, apart from that of a
  // file without references.
  EXPECT_EQ(Build({{0, 0, VD_Arc::VDREF_DELETED}}, &tree), JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(tree, nullptr);
}

TEST_F(VDArcTree, TheLogNamesEveryItemAndItsPermissions) {
  vxtest::CaptureLog log;
  VDArcTreePtr tree;
  ASSERT_EQ(Build({{0}, {1, 0}}, &tree, kVhd, 0, &log), JRV_OK);
  Chain chain(Root());
  // The base's block, compared as one text, so the order and spacing of the lines count too.
  // CanMerge is 0 because a base has no parent to merge into.
  const std::string expected =
      "\nItems number     : 2\n\n"
      "Item is increment : 0\n"
      "Item is file-level: 0\n"
      "Item is pinned    : 0\n"
      "Item is deduped   : 0\n"
      "Item is meta-only : 0\n"
      "Item level        : 0\n"
      "Item index        : 0\n"
      "Item path         : " +
      chain.BaseIndex() +
      "\n"
      "CanOpen           : 1\n"
      "CanExport         : 1\n"
      "CanIncrement      : 1\n"
      "CanDelete         : 1\n"
      "CanMerge          : 0\n"
      "CanMergeChain     : 1\n"
      "CanCheck          : 1\n"
      "CanPinOrUnpin     : 1\n"
      "CanChangeLabel    : 1\n"
      "CanBurn           : 1\n"
      "\n";
  const std::string& text = log.Text();
  // Other text may stand before the tree in the log. The search starts with the same line break as
  // the expected text, so the two line up.
  const size_t at = text.find("\nItems number");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.substr(at, expected.size()), expected);
  // Only the increment has a parent to log, so finding these two lines shows that the second item
  // was written as well.
  EXPECT_NE(text.find("Item parent index : 0\nItem parent path  : " + chain.BaseIndex() + "\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vdarctree_test
