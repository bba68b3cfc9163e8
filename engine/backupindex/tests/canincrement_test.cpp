// SPDX-License-Identifier: GPL-2.0-or-later
// The can-increment flags of a chain kept in real index files: a base and
// two increments in one folder, the set moved to another folder before an
// increment is made, the flags given back when an increment goes, and
// chains that are damaged or point back at themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/tests/indextest_host.h"
#include "testsupport/tempdir.h"

using namespace StubBackupInfoIndex;
using indextest::FileIndexHost;
using indextest::HostFile;

namespace {

// One index file for WriteNode to make. Parent and children are bare file names, joined to the
// folder when written, so the file stores full paths. canIncrement and canIncrementChildren are
// two separate flags of the same info block.
struct Node {
  const char* name;
  uint32_t guid, generation;
  const char* parent;  // index file name in the same folder, or null
  std::vector<std::string> children;
  bool canIncrement, canIncrementChildren;
};

// An ASSERT that fails here leaves this helper alone, not the test that called it, so a test may
// run on with a file half made.
void WriteNode(FileIndexHost& host, const std::string& folder, const Node& n) {
  CBackupIndexBlock w(&host, HostFile(folder + "/" + n.name));
  ASSERT_EQ(w.Open(OPEN_UPDATE), JRV_OK);
  ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);
  ASSERT_EQ(w.CreateMergeBlock(1), JRV_OK);
  ARCHIV_GUID g{}, none{};
  g.low = n.guid;
  ASSERT_EQ(w.AddMergedArchiveEx("/arc/x.qbf", g, none, 1), JRV_OK);
  ASSERT_EQ(w.WriteMergeBlock(), JRV_OK);
  // Init makes the info block that the setters below fill, so it has to come before them and
  // before Save.
  ASSERT_EQ(w.Init(), JRV_OK);
  w.SetArchiveGuid(n.guid, 0);
  w.SetArchiveBaseGuid(1, 0);
  w.SetGeneration(n.generation);
  const std::string at = folder + "/";
  if (n.parent) w.SetParentIndex((at + n.parent).c_str());
  for (const std::string& c : n.children) w.AddChildIndex((at + c).c_str());
  w.SetCanIncremented(n.canIncrement);
  w.GetInfoBlock()->SetCanIncrementChildren(n.canIncrementChildren);
  ASSERT_EQ(w.Save(), JRV_OK);
}

struct Flags {
  bool canIncrement, canIncrementChildren;
  bool operator==(const Flags& o) const {
    return canIncrement == o.canIncrement && canIncrementChildren == o.canIncrementChildren;
  }
};
std::ostream& operator<<(std::ostream& os, const Flags& f) {
  return os << "{" << f.canIncrement << "," << f.canIncrementChildren << "}";
}

class IncrementChain : public ::testing::Test {
 protected:
  // base (generation 0) lists i1 and i2; both name it as their parent.
  void MakeChain(const std::string& folder, bool flags,
                 const std::vector<std::string>& baseChildren = {"i1.qfi", "i2.qfi"}) {
    // A folder built twice in one test must start empty: WriteNode opens for update, and an old
    // file would keep its stored merge list and gain a second entry.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // With flags true the chain is open, base {true,true} and increments {true,true}; with false
    // it is closed, base {true,false} and increments {false,true}. The base's own flag and the
    // increments' flag for children stay true in both.
    WriteNode(host_, folder, {"base.qfi", 1, 0, nullptr, baseChildren, true, flags});
    WriteNode(host_, folder, {"i1.qfi", 2, 1, "base.qfi", {}, flags, true});
    WriteNode(host_, folder, {"i2.qfi", 3, 1, "base.qfi", {}, flags, true});
  }
  // Reads through a fresh block, so it shows what is stored in the file and not what another block
  // holds in memory.
  Flags FlagsOf(const std::string& path) {
    CBackupIndexBlock b(&host_, HostFile(path));
    EXPECT_EQ(b.Load(), JRV_OK) << path;
    return {b.GetCanIncremented(), b.GetCanIncrementChildren()};
  }
  std::unique_ptr<CBackupIndexBlock> Loaded(const std::string& path) {
    auto b = std::make_unique<CBackupIndexBlock>(&host_, HostFile(path));
    EXPECT_EQ(b->Load(), JRV_OK) << path;
    return b;
  }
  std::unique_ptr<_MAKE_INCREMENT_INFO> Request(const std::string& baseIndex) {
    auto r = std::make_unique<_MAKE_INCREMENT_INFO>();
    std::memset(r.get(), 0, sizeof *r);
    std::strncpy(r->baseIndex.path, baseIndex.c_str(), sizeof r->baseIndex.path - 1);
    return r;
  }
  vxtest::TempDir dir_;
  FileIndexHost host_;
};

}  // namespace

TEST_F(IncrementChain, AnIncrementClosesTheChainWhereverTheSetWasMoved) {
  const std::string a = dir_.file("a"), b = dir_.file("b");
  MakeChain(a, true);
  std::filesystem::rename(a, b);  // the stored paths still name folder a
  auto i2 = Loaded(b + "/i2.qfi");
  EXPECT_EQ(i2->UpdateCanIncrement(Request(b + "/base.qfi").get()), JRV_OK);
  EXPECT_EQ(FlagsOf(b + "/i1.qfi"), (Flags{false, true}));
  EXPECT_EQ(FlagsOf(b + "/i2.qfi"), (Flags{false, true}));
  EXPECT_EQ(FlagsOf(b + "/base.qfi"), (Flags{true, false}));
  EXPECT_FALSE(std::filesystem::exists(a));
}

TEST_F(IncrementChain, FromTheBaseAMissingChildIsSkipped) {
  const std::string a = dir_.file("a");
  MakeChain(a, true, {"missing.qfi", "i1.qfi"});
  auto base = Loaded(a + "/base.qfi");
  EXPECT_EQ(base->UpdateCanIncrement(Request(a + "/base.qfi").get()), JRV_OK);
  EXPECT_FALSE(base->GetCanIncrementChildren());  // in memory: the caller stores it
  EXPECT_EQ(FlagsOf(a + "/base.qfi"), (Flags{true, true}));
  EXPECT_EQ(FlagsOf(a + "/i1.qfi"), (Flags{false, true}));
  EXPECT_EQ(FlagsOf(a + "/i2.qfi"), (Flags{true, true}));  // not listed: untouched
}

TEST_F(IncrementChain, LaterGenerationsLeaveTheChainAlone) {
  const std::string a = dir_.file("a");
  std::filesystem::create_directories(a);
  // Only g2.qfi is made; the i1.qfi it names as parent and the base in the request do not exist.
  // Both calls still return JRV_OK, and the unchanged count of opens shows that they tried no
  // file.
  WriteNode(host_, a, {"g2.qfi", 4, 2, "i1.qfi", {}, true, true});
  auto g2 = Loaded(a + "/g2.qfi");
  const int opens = host_.opens;
  EXPECT_EQ(g2->UpdateCanIncrement(Request(a + "/base.qfi").get()), JRV_OK);
  EXPECT_EQ(g2->UpdateCanIncrementChildren(), JRV_OK);
  EXPECT_EQ(host_.opens, opens);
}

TEST_F(IncrementChain, RemovingAnIncrementReopensTheChainUnlessOneHasChildren) {
  const std::string a = dir_.file("a");
  MakeChain(a, false);
  auto i1 = Loaded(a + "/i1.qfi");
  // Neither i1 nor i2 lists a child, so the closed chain opens again: the base goes from
  // {true,false} to {true,true} and each increment from {false,true} to {true,true}.
  EXPECT_EQ(i1->UpdateCanIncrementChildren(), JRV_OK);
  EXPECT_EQ(FlagsOf(a + "/base.qfi"), (Flags{true, true}));
  EXPECT_EQ(FlagsOf(a + "/i1.qfi"), (Flags{true, true}));
  EXPECT_EQ(FlagsOf(a + "/i2.qfi"), (Flags{true, true}));

  // i2 has an increment of its own: the chain stays closed.
  MakeChain(a, false);
  auto i2 = Loaded(a + "/i2.qfi");
  i2->AddChildIndex((a + "/i3.qfi").c_str());
  // Update puts the new child into the file; without it the call on i1, a separate block, could
  // not learn of it. i3.qfi itself is not made: being listed is enough.
  ASSERT_EQ(i2->Update(), JRV_OK);
  EXPECT_EQ(i1->UpdateCanIncrementChildren(), JRV_OK);
  EXPECT_EQ(FlagsOf(a + "/base.qfi"), (Flags{true, false}));
  EXPECT_EQ(FlagsOf(a + "/i1.qfi"), (Flags{false, true}));
  EXPECT_EQ(FlagsOf(a + "/i2.qfi"), (Flags{false, true}));
}

TEST_F(IncrementChain, AParentThatIsNoEarlierGenerationIsNotFollowed) {
  const std::string a = dir_.file("a");
  std::filesystem::create_directories(a);
  // The file is its own parent and child at generation 1. A parent has to be of an earlier
  // generation, and 1 is not below 1, so both calls refuse instead of going round in a circle.
  WriteNode(host_, a, {"self.qfi", 5, 1, "self.qfi", {"self.qfi"}, true, true});
  auto self = Loaded(a + "/self.qfi");
  EXPECT_EQ(self->UpdateCanIncrement(Request(a + "/self.qfi").get()), JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(self->UpdateCanIncrementChildren(), JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(host_.opens, host_.closes);
}
