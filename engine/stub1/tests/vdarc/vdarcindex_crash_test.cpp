// SPDX-License-Identifier: GPL-2.0-or-later
// In-place updates of an archive's index records cut short: a program of
// its own rewrites the archive record, a reference and the machine record,
// one after the other, and the crash shim kills it after each of its
// writes to the index file. Whatever the cut, every record still reads,
// each one whole as it was or whole as the update made it (never a mix),
// an update is never seen before the ones that came first, and the
// outside reader finds the same four records and no torn one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"

namespace vdarcindex_crash_test {

using namespace vdindextest;
using VD_Arc::VDArc;
using VD_Arc::VDArcHv;
using VD_Arc::VDArcRef;

// The three records of the file as our readers find them, as bytes.
struct Found {
  JRV_STATUS arcRc = JRV_E_INTERNAL, refRc = JRV_E_INTERNAL, hvRc = JRV_E_INTERNAL;
  std::vector<uint8_t> arc, ref, hv;
  size_t refs = 0;
};

Found ReadRecords(const std::string& index) {
  Found f;
  const char* path = index.c_str();
  VDArc* arc = nullptr;
  f.arcRc = VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &arc, nullptr, path, nullptr, false, nullptr);
  if (arc) f.arc = BytesOf(arc, arc->length);
  std::free(arc);
  VDArcRef* ref = nullptr;
  f.refRc =
      VD_Arc::VD_Arc_ReadUpdateVDArcRef(nullptr, &ref, 1, nullptr, path, nullptr, false, nullptr);
  if (ref) f.ref = BytesOf(ref, sizeof *ref);
  delete ref;
  VDArcHv* hv = nullptr;
  f.hvRc =
      VD_ArcHv::VD_ArcHv_ReadUpdateVDArcHv(nullptr, &hv, nullptr, path, nullptr, false, nullptr);
  if (hv) f.hv = BytesOf(hv, hv->length);
  std::free(hv);
  PtrsList<VDArcRef> all;
  if (VD_Arc::VD_Arc_ReadVDArcRefs(nullptr, &all, nullptr, path, nullptr, nullptr) == JRV_OK)
    f.refs = all.getCount();
  return f;
}

// The child run: the three updates, done whole unless the crash shim ends
// the program at one of its writes. Only the parent's run names the file.
TEST(VDArcIndexCutChild, TheUpdatesOfTheCutRun) {
  const char* index = std::getenv("VX_VDINDEX_CHILD_INDEX");
  if (!index) GTEST_SKIP() << "only the crash test runs it";
  VDArc* arc = nullptr;
  ASSERT_EQ(VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &arc, nullptr, index, nullptr, false, nullptr),
            JRV_OK);
  HeldArc arcHeld(arc);
  std::strcpy(arc->name, "archive, renamed");
  ASSERT_EQ(VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &arc, nullptr, index, nullptr, true, nullptr),
            JRV_OK);
  VDArcRef* ref = nullptr;
  ASSERT_EQ(
      VD_Arc::VD_Arc_ReadUpdateVDArcRef(nullptr, &ref, 1, nullptr, index, nullptr, false, nullptr),
      JRV_OK);
  std::unique_ptr<VDArcRef> refHeld(ref);
  ref->flags |= VD_Arc::VDREF_PINNED;
  std::strcpy(ref->name, "first increment, pinned");
  ASSERT_EQ(
      VD_Arc::VD_Arc_ReadUpdateVDArcRef(nullptr, &ref, 1, nullptr, index, nullptr, true, nullptr),
      JRV_OK);
  VDArcHv* hv = nullptr;
  ASSERT_EQ(
      VD_ArcHv::VD_ArcHv_ReadUpdateVDArcHv(nullptr, &hv, nullptr, index, nullptr, false, nullptr),
      JRV_OK);
  HvBlock hvHeld(hv);
  std::strcpy(hv->machineName, "machine, renamed");
  ASSERT_EQ(
      VD_ArcHv::VD_ArcHv_ReadUpdateVDArcHv(nullptr, &hv, nullptr, index, nullptr, true, nullptr),
      JRV_OK);
}

class VDArcIndexCut : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string Index() const { return dir_.file("base.qfi"); }
  std::string Kept() const { return dir_.file("kept.qfi"); }

  // The base archive's index: the archive record, the references of the
  // base and of one increment, and a machine record.
  void MakeIndex() {
    ArcSpec s;
    s.partsPerDisk = {3, 1};
    HeldArc arc = MakeArc(s);
    const std::string index = Index();
    const char* path = index.c_str();
    ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArc(nullptr, arc.get(), nullptr, path, nullptr, nullptr),
              JRV_OK);
    ASSERT_EQ(VD_Arc::VD_Arc_CreateWriteVDArcRef(nullptr, arc.get(), false, nullptr, path, nullptr,
                                                 nullptr),
              JRV_OK);
    arc->incrNumber = 1;
    arc->flags = VD_Arc::VDARC_INCREMENT;
    ASSERT_EQ(VD_Arc::VD_Arc_CreateWriteVDArcRef(nullptr, arc.get(), false, nullptr, path, nullptr,
                                                 nullptr),
              JRV_OK);
    VD_ArcHv::HvMachineSource m;
    m.name = "machine";
    m.configPath = dir_.file("vm.xml");
    TempDir::Write(m.configPath, std::string("<\0v\0m\0/\0>\0", 10));
    m.drivePaths = {"/vms/a.vhdx"};
    VDArcHv* hv = nullptr;
    ASSERT_EQ(VD_ArcHv::VD_ArcHv_BuildVDArcHv(m, &hv, nullptr), JRV_OK);
    HvBlock held(hv);
    ASSERT_EQ(VD_ArcHv::VD_ArcHv_WriteVDArcHv(nullptr, hv, nullptr, path, nullptr, nullptr),
              JRV_OK);
  }
  int RunChild(const std::string& mode, uint64_t at) {
    const std::string command =
        "VX_VDINDEX_CHILD_INDEX=" + vxtest::ShellQuote(Index()) +
        " LD_PRELOAD=" + vxtest::ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + vxtest::ShellQuote(Index()) + " VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) +
        " VX_CRASH_REPORT=" + vxtest::ShellQuote(dir_.file("writes")) + " " +
        vxtest::ShellQuote(self_) +
        " --gtest_filter=VDArcIndexCutChild.TheUpdatesOfTheCutRun >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  void PutBack() {
    std::filesystem::copy_file(Kept(), Index(), std::filesystem::copy_options::overwrite_existing);
  }
  std::string self_;
};

TEST_F(VDArcIndexCut, ACutAtEveryWriteLeavesEachRecordWholeOldOrNew) {
  VX_NEED_CRASH_SHIM();
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  self_ = exe;
  MakeIndex();
  std::filesystem::copy_file(Index(), Kept());
  const Found before = ReadRecords(Index());
  ASSERT_EQ(before.arcRc, JRV_OK);
  ASSERT_EQ(before.refRc, JRV_OK);
  ASSERT_EQ(before.hvRc, JRV_OK);
  ASSERT_EQ(before.refs, 2u);

  ASSERT_EQ(RunChild("count", 0), 0);
  const Found after = ReadRecords(Index());
  ASSERT_NE(after.arc, before.arc);
  ASSERT_NE(after.ref, before.ref);
  ASSERT_NE(after.hv, before.hv);
  const uint64_t total = std::stoull("0" + TempDir::Read(dir_.file("writes")));
  ASSERT_GE(total, 3u);

  for (const int64_t cut : vxtest::CutPoints(total, true)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total) +
                 " writes");
    PutBack();
    const int status = RunChild("kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    const Found now = ReadRecords(Index());
    ASSERT_EQ(now.arcRc, JRV_OK);
    ASSERT_EQ(now.refRc, JRV_OK);
    ASSERT_EQ(now.hvRc, JRV_OK);
    EXPECT_EQ(now.refs, 2u);
    EXPECT_TRUE(now.arc == before.arc || now.arc == after.arc);
    EXPECT_TRUE(now.ref == before.ref || now.ref == after.ref);
    EXPECT_TRUE(now.hv == before.hv || now.hv == after.hv);
    // The updates land in the order they were made.
    if (now.ref == after.ref) {
      EXPECT_EQ(now.arc, after.arc);
    }
    if (now.hv == after.hv) {
      EXPECT_EQ(now.ref, after.ref);
    }
    auto f = Oracle(Index());
    EXPECT_EQ(f["count"], "4");
    EXPECT_EQ(f["torn"], "0");
    EXPECT_EQ(f["0.tag"], "VDa:");
    EXPECT_EQ(f["1.tag"], "VDr:");
    EXPECT_EQ(f["2.tag"], "VDr:");
    EXPECT_EQ(f["3.tag"], "VDh:");
  }
}

}  // namespace vdarcindex_crash_test
