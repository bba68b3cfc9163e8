// SPDX-License-Identifier: GPL-2.0-or-later
// The BitLocker notice of a restore's planned run: a partition that was
// encrypted when it was backed up, restored onto a place no longer
// encrypted, gets the notice once, after the planned run; the same archive
// without the mark gets none. The archive is made by action 833.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace vdrestorenotice_test {
namespace {

using namespace vdrestoretest;

constexpr uint32_t kNoticeStyle = 0x80000000u;

struct Host {
  static inline std::vector<std::string> texts;
  static inline std::vector<uint32_t> styles;
  static int32_t Answer(uint32_t code, void* data) {
    if (code != CRITANS_MESSAGE_BOX) return 1;
    const auto* box = static_cast<const MESSAGE_BOX_QUESTION*>(data);
    texts.emplace_back(box->text ? box->text : "");
    styles.push_back(box->style);
    return 1;
  }
};

class VdRestoreNotice : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Host::texts.clear();
    Host::styles.clear();
    ExternCritAns = &Host::Answer;
  }
  // The archive of the fixture's MBR disk, copied into the test's folder,
  // its FAT partition's record saying it was encrypted when it was backed
  // up (this platform never backs up a locked encrypted volume itself).
  std::string SealedArchive(bool sealed) {
    const Archive& a = Archived();
    EXPECT_EQ(a.error, "");
    Shell("mkdir -p " + ShellQuote(F("arcs")) + " && cp -a " + ShellQuote(a.dir + "/arcs/Full") +
          " " + ShellQuote(F("arcs/Full")));
    std::string index = F("arcs/Full/Full.qfi");
    VD_Arc::VDArc* arc = nullptr;
    EXPECT_EQ(VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &arc, nullptr, index.c_str(), nullptr, false,
                                             nullptr),
              JRV_OK);
    JRV_STATUS rc = JRV_OK;
    VD_Arc::_VDArcDisk* disk =
        VD_Arc::VD_Arc_GetVDArcDisk(arc, kMbrDisk, &rc, VD_Arc::VDRecords::Present);
    VD_Arc::_VDArcPart* part =
        disk ? VD_Arc::VD_Arc_GetVDArcPart(disk, kMbrFatIndex, &rc, VD_Arc::VDRecords::Present)
             : nullptr;
    EXPECT_NE(part, nullptr);
    if (part && sealed) {
      part->srcHandle.stateFlags = part->srcHandle.stateFlags | uint64_t{PINFO_BITLOCKER};
      EXPECT_EQ(VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &arc, nullptr, index.c_str(), nullptr, true,
                                               nullptr),
                JRV_OK);
    }
    std::free(arc);
    return index;
  }
  size_t Notices() const {
    size_t n = 0;
    for (size_t i = 0; i < Host::texts.size(); ++i)
      if (Host::styles[i] == kNoticeStyle) {
        EXPECT_EQ(Host::texts[i], getMessage(1070));
        ++n;
      }
    return n;
  }
};

TEST_F(VdRestoreNotice, OnlyAPartitionArchivedEncryptedGetsTheNotice) {
  struct Case {
    const char* what;
    bool sealed;
    size_t notices;
  };
  for (const Case& c : {Case{"archived encrypted", true, 1}, Case{"archived plain", false, 0}}) {
    SCOPED_TRACE(c.what);
    Shell("rm -rf " + ShellQuote(F("arcs")));
    const std::string index = SealedArchive(c.sealed);
    ASSERT_FALSE(HasFailure());
    Host::texts.clear();
    Host::styles.clear();
    const std::string target = Blank("target.img", 32u << 20);
    ASSERT_EQ(Start(target), 0u);
    auto request = RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
    const uint64_t step = OpenStep();
    ASSERT_EQ(stubAct(step, kRestore, request.data(), static_cast<uint32_t>(request.size())), 0u);
    EXPECT_EQ(Notices(), c.notices);
    // The applied run tells nothing more.
    ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    EXPECT_EQ(Notices(), c.notices);
    stubDone();
  }
}

}  // namespace
}  // namespace vdrestorenotice_test
