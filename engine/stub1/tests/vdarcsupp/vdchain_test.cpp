// SPDX-License-Identifier: GPL-2.0-or-later
// Deleting and merging archives and whole chains through stubAct (857,
// 858, 867, 868), on a chain of a base archive and two increments kept in
// VMDK containers. What is left is judged from the outside: the files
// that remain (find), what the remaining containers show (qemu-img
// compare against the chain converted to raw before) and the chain's tree
// as action 864 answers it afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdchain_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdchain_test {
namespace {

using namespace vdchaintest;

constexpr uint32_t kDelete = Code(ActCode::deleteVirtualDrivesArchive),
                   kMerge = Code(ActCode::mergeVirtualDrivesArchive),
                   kDeleteChain = Code(ActCode::deleteVirtualDrivesArchiveChain),
                   kMergeChain = Code(ActCode::mergeVirtualDrivesArchiveChain),
                   kTree = Code(ActCode::getVirtualDrivesArchiveTree);

class VdChain : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "qemu-io", "find");
    chains_ = CachedChains();
    ASSERT_NE(chains_, "");
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  }
  // A fresh copy of one of the chains.
  void Use(const char* which) {
    base_ = dir_.path() + "/Base";
    ShOk("rm -rf " + ShellQuote(base_) + " && cp -a " +
         ShellQuote(chains_ + "/" + which + "/Base") + " " + ShellQuote(dir_.path()));
  }
  Chain C() const { return Chain(base_); }

  static std::vector<uint8_t> Selector(const std::string& index) {
    std::vector<uint8_t> b(sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR), 0);
    auto* s = reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(b.data());
    s->file.kind = SFI_HOST_PATH;
    std::strncpy(s->file.path, index.c_str(), sizeof s->file.path - 1);
    return b;
  }
  uint32_t Act(uint32_t code, uint32_t n) {
    auto b = Selector(C().Index(n));
    return stubAct(0, code, b.data(), static_cast<uint32_t>(b.size()));
  }
  // The increment numbers of the chain's tree as 864 answers them.
  std::vector<uint32_t> Tree() {
    std::vector<uint8_t> b(kVDArcTreeHead + 4 * kVDArcTreeItemSize, 0);
    auto* t = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE*>(b.data());
    const auto s = Selector(C().Index(0));
    std::memcpy(&t->selector, s.data(), s.size());
    EXPECT_EQ(stubAct(0, kTree, b.data(), static_cast<uint32_t>(b.size())), 0u);
    std::vector<uint32_t> numbers;
    for (uint32_t i = 0; i < t->itemCount && i < 4; ++i)
      numbers.push_back(VDArcTreeItems(t)[i].incrNumber);
    return numbers;
  }
  std::string Raw(const std::string& container, const std::string& as) {
    std::string raw = dir_.path() + "/" + as + ".raw";
    ShOk("qemu-img convert -q -O raw " + ShellQuote(container) + " " + ShellQuote(raw));
    return raw;
  }
  void ExpectShows(const std::string& container, const std::string& raw) {
    ShOk("qemu-img compare -q -f raw " + ShellQuote(raw) + " " + ShellQuote(container));
  }
  // Every file and folder left in the base folder.
  std::string Left() { return ShOk("cd " + ShellQuote(base_) + " && find . -mindepth 1 | sort"); }

  vxtest::TempDir dir_;
  std::string base_;
  std::string chains_;  // this process's copy of the chains, never changed
};

constexpr char kForeign[] = "./hdd-9.vmdk\n./hdd-notes.txt\n";

TEST_F(VdChain, BlocksAreCheckedFirst) {
  for (uint32_t code : {kDelete, kMerge, kDeleteChain, kMergeChain}) {
    SCOPED_TRACE(code);
    std::vector<uint8_t> b(sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR), 0);
    EXPECT_EQ(stubAct(0, code, nullptr, 0), JRV_E_BAD_PARAMETER);
    EXPECT_EQ(stubAct(0, code, b.data(), static_cast<uint32_t>(b.size()) - 1),
              JRV_E_PARAM_TOO_SMALL);
  }
}

// A merge of a chain on a base with a single chain ends in the base: its
// containers show what the last increment showed, and nothing of the
// increments is left.
TEST_F(VdChain, MergingTheChainFoldsEveryIncrementIntoTheBase) {
  Use("plain");
  const std::string last0 = Raw(C().Container(2, 0), "last0"),
                    last1 = Raw(C().Container(2, 1), "last1");
  ASSERT_EQ(Act(kMergeChain, 0), 0u);
  ExpectShows(C().Container(0, 0), last0);
  ExpectShows(C().Container(0, 1), last1);
  for (int d = 0; d < 2; ++d)
    EXPECT_EQ(ShOk("qemu-img info --backing-chain " + ShellQuote(C().Container(0, d)) +
                   " | grep -c '^backing file:' || true"),
              "0\n");
  EXPECT_EQ(Left(), std::string("./Base.qfi\n./hdd-0.vmdk\n./hdd-1.vmdk\n") + kForeign);
  EXPECT_EQ(Tree(), std::vector<uint32_t>{0});
}

// The same merge of a chain made and named by paths relative to the
// program's folder: the name is made full before anything is read or
// written (the task log shows the full path), the merge finishes as with a
// full path, qemu-img finds the base's containers sound and showing the
// last increment, and no work folder is left.
TEST_F(VdChain, AChainNamedByARelativePathIsMergedWhole) {
  base_ = dir_.path() + "/Base";
  char here[4096] = {};
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  Chain(base_, "Base").Make();
  ASSERT_EQ(chdir(here), 0);
  ASSERT_FALSE(HasFatalFailure());
  const std::string last0 = Raw(C().Container(2, 0), "last0"),
                    last1 = Raw(C().Container(2, 1), "last1");
  const std::string index = C().Index(0);
  ASSERT_EQ(index.rfind(dir_.path() + "/", 0), 0u);
  vxtest::RunShell("rm -f " + ShellQuote(work_.path()) + "/zid*");
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  auto b = Selector(index.substr(dir_.path().size() + 1));
  const uint32_t rc = stubAct(0, kMergeChain, b.data(), static_cast<uint32_t>(b.size()));
  ASSERT_EQ(chdir(here), 0);
  ASSERT_EQ(rc, 0u);
  EXPECT_NE(vxtest::RunShell("cat " + ShellQuote(work_.path()) + "/zid*")
                .find("MergeArcChain, archive path: " + index + "\n"),
            std::string::npos);
  ExpectShows(C().Container(0, 0), last0);
  ExpectShows(C().Container(0, 1), last1);
  for (int d = 0; d < 2; ++d) ShOk("qemu-img check -q " + ShellQuote(C().Container(0, d)));
  EXPECT_EQ(Left(), std::string("./Base.qfi\n./hdd-0.vmdk\n./hdd-1.vmdk\n") + kForeign);
  EXPECT_EQ(Tree(), std::vector<uint32_t>{0});
}

TEST_F(VdChain, MergingTheLastIncrementKeepsTheRestOfTheChain) {
  Use("plain");
  const std::string last0 = Raw(C().Container(2, 0), "last0");
  const std::string base0 = Raw(C().Container(0, 0), "base0");
  ASSERT_EQ(Act(kMerge, 2), 0u);
  HintForQemu(C().Container(1, 0));
  ExpectShows(C().Container(1, 0), last0);
  ExpectShows(C().Container(0, 0), base0);
  EXPECT_EQ(Tree(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(ShOk("find " + ShellQuote(base_) + " -name 'inc_2*' -o -name '$arc_tmp_dir'"), "");
}

TEST_F(VdChain, DeletingTheChainFromTheBaseRemovesOnlyTheChainsOwnFiles) {
  Use("plain");
  ASSERT_EQ(Act(kDeleteChain, 0), 0u);
  // The base folder held other files: it stays with them.
  EXPECT_EQ(ShOk("test -d " + ShellQuote(base_) + " && cd " + ShellQuote(base_) +
                 " && find . -mindepth 1 | sort"),
            kForeign);
}

// A pinned increment stops the delete of its chain: the increments after
// it go, it and the base stay, and the action says it was refused.
TEST_F(VdChain, APinnedIncrementStopsTheChainDeleteAsARefusal) {
  Use("pinned");
  EXPECT_EQ(Act(kDeleteChain, Code(ActCode::diskCopy)), JRV_E_VD_ARC_PINNED);
  EXPECT_EQ(Tree(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(ShOk("find " + ShellQuote(base_) + " -name 'inc_2*'"), "");
  ShOk("qemu-img check -q " + ShellQuote(C().Container(1, 0)));
}

TEST_F(VdChain, AnIncrementThatIsNotTheLastIsNotDeletedAlone) {
  Use("plain");
  const std::string before = Left();
  EXPECT_EQ(Act(kDelete, Code(ActCode::diskCopy)), JRV_E_VD_CANT_DELETE);
  EXPECT_EQ(Left(), before);
  EXPECT_EQ(Tree(), (std::vector<uint32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace vdchain_test
