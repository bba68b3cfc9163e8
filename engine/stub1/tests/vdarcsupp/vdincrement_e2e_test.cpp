// SPDX-License-Identifier: GPL-2.0-or-later
// Action 834 end to end over a real two-disk archive made by action 833:
// the increment's containers are judged by qemu-img (backing chain, check,
// the chain read back as raw and its files read by mtools), its records by
// the outside index reader and its place by the archive's tree (864).
// Refused requests leave no file; a failed run takes back only its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdincrement_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace vdincrement_e2e_test {
namespace {

using namespace vdincrementtest;

uint32_t ConnectedDrives() { return g_VDList ? g_VDList->GetNumberOfDrives() : 0; }

class VdIncrementE2e : public IncrementTest {
 protected:
  // The chain read back through qemu-img, as one raw image.
  std::string ChainRaw(uint32_t disk) {
    std::string raw = work_.path() + "/chain" + std::to_string(disk) + ".raw";
    Shell("qemu-img convert -f vmdk -O raw " + ShellQuote(IncContainer(disk)) + " " +
          ShellQuote(raw));
    return raw;
  }
  static std::string FatFile(const std::string& image, uint64_t start, const char* name) {
    return Shell("mtype -i " + ShellQuote(image) + "@@" + std::to_string(start * 512) +
                 " ::" + name + " | sha256sum");
  }
  // The folder of the archive as `ls -R` lists it.
  static std::string Listing() { return Shell("cd " + ShellQuote(Folder()) + " && ls -R"); }
};

TEST_F(VdIncrementE2e, AnIncrementOfOneDiskHoldsTheChangedDiskOverItsBase) {
  const std::string before = BaseDigest();
  ASSERT_EQ(Start(Disks()), 0u);
  // Only the FAT partition of the first disk: both disks still get their
  // differencing container.
  auto request = IncrementRequest(BaseIndex(), {{0, 0}}, VD_DIFF_VOLUME, "Tuesday  ");
  uint32_t planned = 1;
  ASSERT_EQ(PlanAndApply(request, &planned), 0u)
      << Shell("cat " + ShellQuote(work_.path()) + "/zid*");
  EXPECT_EQ(planned, 0u);
  // Every drive the action connected is gone, the unchosen disk's too.
  EXPECT_EQ(ConnectedDrives(), 0u);

  // The tree of the chain names the increment at level 1.
  std::vector<uint8_t> tree(kVDArcTreeHead + 4 * kVDArcTreeItemSize, 0);
  auto* t = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE*>(tree.data());
  std::strncpy(t->selector.file.path, BaseIndex().c_str(), sizeof t->selector.file.path - 1);
  ASSERT_EQ(stubAct(0, kTree, tree.data(), static_cast<uint32_t>(tree.size())), 0u);
  ASSERT_EQ(uint32_t{t->itemCount}, 2u);
  const auto* items = VDArcTreeItems(t);
  EXPECT_EQ(uint32_t{items[1].incrNumber}, 1u);
  EXPECT_EQ(uint32_t{items[1].level}, 1u);
  EXPECT_EQ(uint32_t{items[1].parentIncrNumber}, 0u);
  EXPECT_STREQ(items[1].file.path, IncIndex().c_str());
  EXPECT_STREQ(items[1].name, "Tuesday");
  stubDone();

  EXPECT_EQ(BaseDigest(), before) << "the parent's containers are only read";
  for (uint32_t disk : {0u, 1u}) {
    SCOPED_TRACE(disk);
    ASSERT_TRUE(Exists(IncContainer(disk)));
    const std::string chain =
        Shell("qemu-img info --backing-chain " + ShellQuote(IncContainer(disk)));
    EXPECT_NE(chain.find("hdd-" + std::to_string(disk) + ".vmdk"), std::string::npos) << chain;
    Shell("qemu-img check -q " + ShellQuote(IncContainer(disk)));
  }
  // The chain of the first disk reads as the changed source: the new file
  // and the old ones, and the same layout.
  const std::string raw = ChainRaw(0);
  EXPECT_EQ(FatFile(raw, kMbrFat, "NEW.BIN"), FatFile(P("src0.img"), kMbrFat, "NEW.BIN"));
  for (const char* f : kFatFiles)
    EXPECT_EQ(FatFile(raw, kMbrFat, f), FatFile(P("src0.img"), kMbrFat, f)) << f;
  // The places of the partitions; the copy writes a small FAT16
  // partition's type as 4 where the source has 6 (left as it is here).
  EXPECT_EQ(Shell("sfdisk -d " + ShellQuote(raw) + " | grep -o 'start=[^t]*'"),
            Shell("sfdisk -d " + ShellQuote(P("src0.img")) + " | grep -o 'start=[^t]*'"));
  // The second disk's increment adds nothing to its base.
  Shell("qemu-img compare -q " + ShellQuote(IncContainer(1)) + " " + ShellQuote(BaseContainer(1)));

  // The new index holds the increment's record alone; the base's index
  // got its reference.
  auto inc = vdindextest::Oracle(IncIndex());
  EXPECT_EQ(inc["count"], "1");
  EXPECT_EQ(inc["0.tag"], "VDa:");
  EXPECT_EQ(inc["0.incr"], "1");
  EXPECT_EQ(inc["0.parentIncr"], "0");
  EXPECT_EQ(inc["0.disks"], "2");
  EXPECT_EQ(std::stoul(inc["0.flags"]) & 1u, 1u);
  auto base = vdindextest::Oracle(BaseIndex());
  EXPECT_EQ(base["count"], "3");
  EXPECT_EQ(base["torn"], "0");
  EXPECT_EQ(base["2.tag"], "VDr:");
  EXPECT_EQ(base["2.incr"], "1");
  EXPECT_EQ(base["2.parentIncr"], "0");
  EXPECT_EQ(base["2.own.path"], IncIndex());
  EXPECT_EQ(base["2.own.guid"], inc["0.own.guid"]);
  EXPECT_FALSE(Exists(IncIndex() + ".new"));
}

TEST_F(VdIncrementE2e, APlannedRunChecksAndWritesNoFile) {
  const std::string listing = Listing();
  ASSERT_EQ(Start(Disks()), 0u);
  auto request = IncrementRequest(BaseIndex(), {{0, kWholeDisk}});
  const uint64_t step = OpenStep();
  ASSERT_EQ(stubAct(step, kIncrement, request.data(), static_cast<uint32_t>(request.size())), 0u);
  EXPECT_EQ(Listing(), listing);
  // The manager learns from the stored request which partitions it reads:
  // both of the chosen disk.
  CStubMan* man = stubGetMan(step);
  ASSERT_NE(man, nullptr);
  _STUBACTION* stored = man->GetActionList();
  ASSERT_NE(stored, nullptr);
  CBaseObj* source = nullptr;
  CBaseObj* target = nullptr;
  int listed = 0;
  PtrsList<CBaseObj> parts;
  EXPECT_EQ(man->GetActionObjects(stored, &source, &target, &listed, &parts, 0), 1);
  EXPECT_EQ(listed, 1);
  std::vector<uint64_t> starts;
  for (auto it = parts.begin(); it.isValid(); it++)
    starts.push_back(static_cast<CPartition*>(it.get())->GetStart());
  EXPECT_EQ(starts, (std::vector<uint64_t>{kMbrFat, kMbrNtfs}));
  const std::string log = Shell("cat " + ShellQuote(work_.path()) + "/zid*");
  EXPECT_NE(log.find("Backup increment task started (virtual)"), std::string::npos) << log;
  EXPECT_NE(log.find("Archive increment path  : \"" + IncIndex() + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("\nGetBackupIncrementPartList result: 0x0 ("), std::string::npos) << log;
}

TEST_F(VdIncrementE2e, RefusedRequestsCreateNothing) {
  const std::string listing = Listing();
  ASSERT_EQ(Start(Disks()), 0u);
  struct Case {
    const char* what;
    int lengthDelta;
    uint32_t count;
    const char* label;
    uint32_t expected;
  };
  const Case cases[] = {
      {"one byte short", -1, 1, "", JRV_E_PARAM_TOO_SMALL},
      {"a count beyond the block", 0, 2, "", JRV_E_PARAM_TOO_SMALL},
      {"a count far beyond the block", 0, 0x40000000u, "", JRV_E_PARAM_TOO_SMALL},
      {"a slash in the label", 0, 1, "a/b", JRV_E_VD_NAME_CHARS},
      {"a colon in the label", 0, 1, "a:b", JRV_E_VD_NAME_CHARS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = IncrementRequest(BaseIndex(), {{0, 0}}, VD_DIFF_VOLUME, c.label);
    le::put<uint32_t>(request.data() + 2721, c.count);
    const uint64_t step = OpenStep();
    EXPECT_EQ(stubAct(step, kIncrement, request.data(),
                      static_cast<uint32_t>(request.size()) + c.lengthDelta),
              c.expected);
  }
  EXPECT_EQ(Listing(), listing);
  EXPECT_EQ(
      Shell("cat " + ShellQuote(work_.path()) + "/zid* | grep -c 'Backup increment task' || true"),
      "0\n");
  // An index that already opens at the new index path.
  Shell("mkdir -p " + ShellQuote(IncFolder()) + " && cp " + ShellQuote(BaseIndex()) + " " +
        ShellQuote(IncIndex()));
  const std::string withIndex = Listing();
  auto request = IncrementRequest(BaseIndex(), {{0, 0}});
  EXPECT_EQ(PlanAndApply(request), JRV_E_VD_INCREMENT_REFUSED);
  EXPECT_EQ(Listing(), withIndex);
}

// The base keeps taking increments (each starts a chain of its own); an
// increment takes one more only while it has no child.
TEST_F(VdIncrementE2e, AnIncrementWithAChildTakesNoOtherWhileTheBaseStartsAnotherChain) {
  ASSERT_EQ(Start(Disks()), 0u);
  auto first = IncrementRequest(BaseIndex(), {{0, 0}});
  ASSERT_EQ(PlanAndApply(first), 0u);
  auto second = IncrementRequest(BaseIndex(), {{0, 0}});
  ASSERT_EQ(PlanAndApply(second), 0u);
  auto third = IncrementRequest(IncIndex(), {{0, 0}});
  ASSERT_EQ(PlanAndApply(third), 0u);
  const std::string listing = Listing();
  auto refused = IncrementRequest(IncIndex(), {{0, 0}});
  EXPECT_EQ(PlanAndApply(refused), JRV_E_VD_INCREMENT_NOT_LAST);
  EXPECT_EQ(Listing(), listing);
  stubDone();
  EXPECT_TRUE(Exists(Folder() + "/Base/inc_1_0_2/hdd-0-000002.vmdk"));
  const std::string level2 = Folder() + "/Base/inc_2_1_3/hdd-0-000003.vmdk";
  ASSERT_TRUE(Exists(level2)) << Listing();
  const std::string chain = Shell("qemu-img info --backing-chain " + ShellQuote(level2));
  EXPECT_NE(chain.find("hdd-0-000001.vmdk"), std::string::npos) << chain;
  EXPECT_NE(chain.find("hdd-0.vmdk"), std::string::npos) << chain;
  Shell("qemu-img check -q " + ShellQuote(level2));
  auto base = vdindextest::Oracle(BaseIndex());
  // The base's record and a reference for the base and each increment.
  EXPECT_EQ(base["count"], "5");
  EXPECT_EQ(base["3.incr"], "2");
  EXPECT_EQ(base["3.parentIncr"], "0");
  EXPECT_EQ(base["4.incr"], "3");
  EXPECT_EQ(base["4.parentIncr"], "1");
}

// A run whose last write (the reference in the base's index) fails: what
// it made goes, the base's files and anything else in the folder stay.
class VdIncrementFailure : public IncrementTest {};

TEST_F(VdIncrementFailure, ChildRunOfTheFailure) {
  ChildRun();
  if (IsChildRun()) {
    EXPECT_NE(result_, 0u);
    EXPECT_EQ(ConnectedDrives(), 0u);
  }
}

TEST_F(VdIncrementFailure, AFailedIncrementRemovesOnlyItsOwnFiles) {
  VX_NEED_CRASH_SHIM();
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "a file of the user in the folder" : "an empty folder");
    Fresh();
    if (foreign)
      Shell("mkdir -p " + ShellQuote(IncFolder()) + " && echo mine > " +
            ShellQuote(IncFolder() + "/keep.txt"));
    const std::string before = BaseDigest() + Digest(BaseIndex());
    EXPECT_EQ(RunChild("VdIncrementFailure.ChildRunOfTheFailure", BaseIndex(), "eio-forever", 1),
              0);
    EXPECT_EQ(BaseDigest() + Digest(BaseIndex()), before);
    if (foreign) {
      EXPECT_EQ(Shell("ls -A " + ShellQuote(IncFolder())), "keep.txt\n");
    } else {
      EXPECT_FALSE(Exists(IncFolder()));
    }
    for (uint32_t disk : {0u, 1u}) Shell("qemu-img check -q " + ShellQuote(BaseContainer(disk)));
  }
}

}  // namespace
}  // namespace vdincrement_e2e_test
