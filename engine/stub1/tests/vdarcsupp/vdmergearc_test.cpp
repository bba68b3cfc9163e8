// SPDX-License-Identifier: GPL-2.0-or-later
// The merge of an archive of a chain into its parent, on a chain laid out
// as backups lay it out: a base archive with two VMDK disks and two
// increments, each in a folder of its own inside the base folder, the
// containers made by qemu-img (increments as its difference images over
// their parents) and the index records written byte by byte. qemu-img
// judges the result: each merged container shows what the chain showed
// before, is sound, and names the parent it should (none for a base).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdchain_fixture.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_mergevdarc.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdmergearc_test {
namespace {

using namespace vdchaintest;

class VdMergeArc : public vxstub::EngineTest {
 protected:
  // The chain is made once; each test works on its own copy.
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "qemu-io", "find", "sha256sum");
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
    base_ = dir_.path() + "/Base";
    const std::string chains = CachedChains();
    ASSERT_NE(chains, "");
    ShOk("cp -a " + ShellQuote(chains + "/plain/Base") + " " + ShellQuote(dir_.path()));
  }

  std::string Index(uint32_t n) const { return Chain(base_).Index(n); }
  std::string Container(uint32_t n, int disk) const { return Chain(base_).Container(n, disk); }
  // What a container shows with its chain, as qemu-img reads it.
  std::string Raw(const std::string& container, const std::string& as) {
    std::string raw = dir_.path() + "/" + as + ".raw";
    ShOk("qemu-img convert -q -O raw " + ShellQuote(container) + " " + ShellQuote(raw));
    return raw;
  }
  void ExpectShows(const std::string& container, const std::string& raw) {
    ShOk("qemu-img compare -q -f raw " + ShellQuote(raw) + " " + ShellQuote(container));
  }
  // The file qemu-img opens as the container's backing file, resolved.
  std::string BackingFile(const std::string& container) {
    return ShOk("qemu-img info --output=json " + ShellQuote(container) +
                " | python3 -c 'import json, os, sys; "
                "print(os.path.realpath(json.load(sys.stdin)[\"full-backing-filename\"]))'");
  }
  std::string Resolved(const std::string& path) { return ShOk("realpath " + ShellQuote(path)); }
  std::string BackingChain(const std::string& container) {
    return ShOk("qemu-img info --backing-chain " + ShellQuote(container) +
                " | grep '^backing file:' || true");
  }
  // Digests of every file below the base folder, by path.
  std::string Digests() {
    return ShOk("cd " + ShellQuote(base_) + " && find . -type f | sort | xargs sha256sum");
  }
  JRV_STATUS Merge(uint32_t n, uint32_t parent, int child) {
    ArcPtr arc = ReadArc(Index(n)), up = ReadArc(Index(parent));
    ArcPtr down = child >= 0 ? ReadArc(Index(static_cast<uint32_t>(child))) : nullptr;
    return VD_ArcSupp::VD_ArcSupp_MergeVDArc(
        CStubMan::m_pMan, arc.get(), nullptr, Index(n).c_str(), "", nullptr, up.get(), nullptr,
        Index(parent).c_str(), down.get(), nullptr,
        child >= 0 ? Index(static_cast<uint32_t>(child)).c_str() : nullptr, nullptr, true);
  }

  vxtest::TempDir dir_;
  std::string base_;
};

TEST_F(VdMergeArc, AnIncrementMergedIntoTheBaseLeavesBaseContainersShowingTheChain) {
  const std::string before0 = Raw(Container(1, 0), "before0"),
                    before1 = Raw(Container(1, 1), "before1"),
                    child0 = Raw(Container(2, 0), "child0");
  const std::string foreign =
      ShOk("cd " + ShellQuote(base_) + " && sha256sum hdd-9.vmdk hdd-notes.txt");
  // What a merge that failed once left behind goes first.
  ShOk("mkdir -p " + ShellQuote(base_ + "/$arc_tmp_dir") + " && echo stale > " +
       ShellQuote(base_ + "/$arc_tmp_dir/hdd-0.vmdk"));

  ASSERT_EQ(Merge(1, 0, 2), JRV_OK);
  HintForQemu(Container(2, 0));
  HintForQemu(Container(2, 1));

  ExpectShows(Container(0, 0), before0);
  ExpectShows(Container(0, 1), before1);
  for (int d = 0; d < 2; ++d) {
    ShOk("qemu-img check -q " + ShellQuote(Container(0, d)));
    // A base container names no parent, least of all itself.
    EXPECT_EQ(BackingChain(Container(0, d)), "") << d;
  }
  // The child now lies on the base and still shows what it showed.
  EXPECT_EQ(BackingFile(Container(2, 0)), Resolved(Container(0, 0)));
  EXPECT_EQ(BackingFile(Container(2, 1)), Resolved(Container(0, 1)));
  ExpectShows(Container(2, 0), child0);
  EXPECT_EQ(ShOk("cd " + ShellQuote(base_) + " && sha256sum hdd-9.vmdk hdd-notes.txt"), foreign);
  EXPECT_EQ(ShOk("cd " + ShellQuote(base_) + " && find . -maxdepth 1 -name 'hdd-*' | sort"),
            "./hdd-0.vmdk\n./hdd-1.vmdk\n./hdd-9.vmdk\n./hdd-notes.txt\n");
  EXPECT_EQ(ShOk("find " + ShellQuote(base_) + " -name '$arc_tmp_dir*'"), "");
}

TEST_F(VdMergeArc, AnIncrementMergedIntoAnIncrementKeepsItOnTheBase) {
  const std::string before0 = Raw(Container(2, 0), "before0"),
                    before1 = Raw(Container(2, 1), "before1");
  const std::string baseFiles =
      ShOk("cd " + ShellQuote(base_) + " && sha256sum hdd-0.vmdk hdd-1.vmdk");

  ASSERT_EQ(Merge(2, 1, -1), JRV_OK);
  HintForQemu(Container(1, 0));
  HintForQemu(Container(1, 1));

  for (int d = 0; d < 2; ++d) {
    ShOk("qemu-img check -q " + ShellQuote(Container(1, d)));
    EXPECT_EQ(BackingFile(Container(1, d)), Resolved(Container(0, d)));
  }
  ExpectShows(Container(1, 0), before0);
  ExpectShows(Container(1, 1), before1);
  EXPECT_EQ(ShOk("cd " + ShellQuote(base_) + " && sha256sum hdd-0.vmdk hdd-1.vmdk"), baseFiles);
  EXPECT_EQ(ShOk("find " + ShellQuote(base_) + " -name '$arc_tmp_dir*'"), "");
}

TEST_F(VdMergeArc, ContainersThatDoNotPairAreRefusedBeforeAnyChange) {
  struct Case {
    const char* what;
    std::vector<std::string> parentFiles;
  };
  const Case cases[] = {
      {"a parent without containers", {}},
      {"a parent with fewer containers", {"hdd-0.vmdk"}},
      {"a parent with more containers", {"hdd-0.vmdk", "hdd-1.vmdk", "hdd-9.vmdk"}},
  };
  const std::string before = Digests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The parent's index lies beside the base's: its containers are the
    // base folder's files.
    const std::string index = base_ + "/Other.qfi";
    ShOk("rm -f " + ShellQuote(index));
    {
      Bytes record = Chain(base_).Record(c.parentFiles, 0, 0);
      ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArc(nullptr, reinterpret_cast<VD_Arc::VDArc*>(record.data()),
                                          nullptr, index.c_str(), nullptr, nullptr),
                JRV_OK);
    }
    const std::string withOther = Digests();
    ArcPtr arc = ReadArc(Index(1)), up = ReadArc(index);
    EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_MergeVDArc(
                  CStubMan::m_pMan, arc.get(), nullptr, Index(1).c_str(), "", nullptr, up.get(),
                  nullptr, index.c_str(), nullptr, nullptr, nullptr, nullptr, true),
              JRV_E_INVALID_ARCHIVE);
    EXPECT_EQ(Digests(), withOther);
    ShOk("rm -f " + ShellQuote(index));
  }
  EXPECT_EQ(Digests(), before);
  EXPECT_EQ(ShOk("find " + ShellQuote(base_) + " -name '$arc_tmp_dir*'"), "");
}

// A failure part way, after the first container was rebuilt: the second
// container of the increment cannot be read.
TEST_F(VdMergeArc, AFailurePartWayLeavesTheParentAsItWas) {
  ShOk("printf 'not a container at all' | dd of=" + ShellQuote(Container(1, 1)) +
       " conv=notrunc status=none");
  const std::string before0 = Raw(Container(0, 0), "before0");
  const std::string baseFiles =
      ShOk("cd " + ShellQuote(base_) + " && sha256sum hdd-0.vmdk hdd-1.vmdk");

  EXPECT_NE(Merge(1, 0, 2), JRV_OK);

  EXPECT_EQ(ShOk("cd " + ShellQuote(base_) + " && sha256sum hdd-0.vmdk hdd-1.vmdk"), baseFiles);
  for (int d = 0; d < 2; ++d) ShOk("qemu-img check -q " + ShellQuote(Container(0, d)));
  ExpectShows(Container(0, 0), before0);
  // What was built stays for a look, outside the parent's own files.
  EXPECT_EQ(ShOk("cd " + ShellQuote(base_) + " && ls '$arc_tmp_dir'"), "hdd-0.vmdk\n");
}

}  // namespace
}  // namespace vdmergearc_test
