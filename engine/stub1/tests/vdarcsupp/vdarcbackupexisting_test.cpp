// SPDX-License-Identifier: GPL-2.0-or-later
// An archive already lying where a new backup goes: the planned step asks
// the host and leaves it, the applied step deletes the archive's own files
// (and nothing the links in its folder point at). The archives are index files the test
// writes under its own folder; what is left is judged by lstat.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/tempdir.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupexisting.h"
#include "mirel/mirel.h"

namespace vdarcbackupexisting_test {
namespace {

using VD_ArcSupp::VD_ArcSupp_DeleteVDArcIfExists;

constexpr uint64_t kGuid = 0x0123456789ABCDEFull;

struct Host {
  static inline int32_t answer = 1;
  static inline std::vector<std::string> texts;
  static inline std::vector<uint32_t> styles;
  static int32_t Answer(uint32_t code, void* data) {
    if (code != CRITANS_MESSAGE_BOX) return 0;
    const auto* box = static_cast<const MESSAGE_BOX_QUESTION*>(data);
    texts.emplace_back(box->text ? box->text : "");
    styles.push_back(box->style);
    return answer;
  }
};

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class ReplacedArchive : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(work_.ok());
    savedAsk_ = CritAns;
    CritAns = Host::Answer;
    Host::texts.clear();
    Host::styles.clear();
    VD_Arc::VD_Arc_VDArcList_Clear(false);
    folder_ = work_.file("weekly");
    index_ = folder_ + "/weekly.qfi";
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    TempDir::Write(folder_ + "/hdd-0.qvhd", std::string(4096, 'c'));
    vdindextest::ArcSpec spec;
    spec.guid = kGuid;
    spec.path = index_;
    spec.name = "weekly";
    spec.partsPerDisk = {};
    vdindextest::HeldArc arc = vdindextest::MakeArc(spec);
    ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArc(man_, arc.get(), nullptr, index_.c_str(), nullptr, nullptr),
              JRV_OK);
    // Its own reference, as every archive's index holds it: the chain the
    // archive's management reads.
    ASSERT_EQ(VD_Arc::VD_Arc_CreateWriteVDArcRef(man_, arc.get(), false, nullptr, index_.c_str(),
                                                 nullptr, nullptr),
              JRV_OK);
  }
  void TearDown() override {
    VD_Arc::VD_Arc_VDArcList_Clear(false);
    CritAns = savedAsk_;
    ScanTest::TearDown();
  }

  JRV_STATUS Replace(const std::string& index, int write) {
    CBaseObj::m_writeEnable = write;
    const JRV_STATUS rc = VD_ArcSupp_DeleteVDArcIfExists(man_, nullptr, index.c_str(), nullptr);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  TempDir work_;
  std::string folder_, index_;
  decltype(CritAns) savedAsk_ = nullptr;
};

TEST_F(ReplacedArchive, ThePlannedStepAsksAndLeavesTheArchive) {
  struct Case {
    int32_t answer;
    JRV_STATUS want;
  };
  for (const Case& c :
       {Case{0, JRV_E_BROKEN_BY_USER}, Case{1, JRV_OK}, Case{-1, JRV_E_BROKEN_BY_USER}}) {
    SCOPED_TRACE(c.answer);
    Host::answer = c.answer;
    Host::texts.clear();
    Host::styles.clear();
    EXPECT_EQ(Replace(index_, 0), c.want);
    ASSERT_EQ(Host::texts.size(), 1u);
    EXPECT_EQ(Host::texts[0], getMessage(1292));
    EXPECT_EQ(Host::texts[0], "The existing image file will be overwritten. Confirm that please.");
    EXPECT_EQ(Host::styles[0], uint32_t{MESSAGE_BOX_CONFIRM_OVERWRITE});
    EXPECT_TRUE(Exists(index_));
    EXPECT_TRUE(Exists(folder_ + "/hdd-0.qvhd"));
  }
}

// Nothing that reads as an archive: no question in either step, nothing
// deleted.
TEST_F(ReplacedArchive, NoArchiveAtThePathAsksNothing) {
  const std::string other = work_.file("other");
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  TempDir::Write(other + "/other.qfi", "not an index file at all");
  struct Case {
    const char* what;
    std::string index;
  };
  for (const Case& c :
       {Case{"no file", work_.file("none/none.qfi")}, Case{"not an index", other + "/other.qfi"}}) {
    for (int write : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (write ? " applied" : " planned"));
      EXPECT_EQ(Replace(c.index, write), JRV_OK);
      EXPECT_TRUE(Host::texts.empty());
    }
  }
  EXPECT_EQ(TempDir::Read(other + "/other.qfi"), "not an index file at all");
}

// The applied step deletes without a question, as the archive's
// management deletes: only what the archive's record names goes. A folder
// no reference names (here holding links into the user's files) is not
// the archive's: it stays, with its folder, and what the links point at
// stays too.
TEST_F(ReplacedArchive, TheAppliedStepDeletesOnlyTheArchivesOwnFiles) {
  const std::string keep = work_.file("keep");
  ASSERT_EQ(::mkdir(keep.c_str(), 0755), 0);
  TempDir::Write(keep + "/precious.txt", "keep me");
  const std::string stray = folder_ + "/inc_1_0_1";
  ASSERT_EQ(::mkdir(stray.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(keep.c_str(), (stray + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink((keep + "/precious.txt").c_str(), (stray + "/linked-file").c_str()), 0);
  EXPECT_EQ(Replace(index_, 1), JRV_OK);
  EXPECT_TRUE(Host::texts.empty());
  EXPECT_FALSE(Exists(index_));
  EXPECT_TRUE(Exists(stray + "/linked"));
  EXPECT_EQ(TempDir::Read(keep + "/precious.txt"), "keep me");
  // The archive left the list of open archives with its files.
  const VD_Arc::_VDGuid guid = [] {
    VD_Arc::_VDGuid g{};
    g.Set(kGuid);
    return g;
  }();
  EXPECT_EQ(VD_Arc::VD_Arc_VDArcList_GetItem(&guid, nullptr, nullptr), nullptr);
  // A second run finds nothing to replace.
  EXPECT_EQ(Replace(index_, 1), JRV_OK);
}

// An index lying in a folder of another name (made beside containers the
// user keeps) is deleted alone: the folder and the user's files stay.
TEST_F(ReplacedArchive, AFolderThatIsNotTheArchivesOwnStays) {
  const std::string user = work_.file("vms");
  ASSERT_EQ(::mkdir(user.c_str(), 0755), 0);
  const std::string index = user + "/weekly.qfi";
  ASSERT_EQ(::rename(index_.c_str(), index.c_str()), 0);
  TempDir::Write(user + "/mine.vmdk", "the user's disk");
  EXPECT_EQ(Replace(index, 1), JRV_OK);
  EXPECT_FALSE(Exists(index));
  EXPECT_EQ(TempDir::Read(user + "/mine.vmdk"), "the user's disk");
}

}  // namespace
}  // namespace vdarcbackupexisting_test
