// SPDX-License-Identifier: GPL-2.0-or-later
// The check of an archive kept in virtual disk containers (863). The
// archives are real backups made by action 833: two disks into VMDK
// containers, and one disk into QVHD. qemu-img judges the VMDK containers
// beside the engine, intact and with a grain table overwritten by dd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actcodes.h"
#include "engine/base/globallogs.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_integrity.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdintegrity_test {
namespace {

using namespace vdbackuptest;

constexpr uint32_t kCheck = Code(ActCode::checkVirtualDrivesArchiveIntegrity);

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Whether qemu-img finds the container sound.
bool QemuSound(const std::string& container) {
  int status = 0;
  vxtest::RunShell("qemu-img check -q " + ShellQuote(container) + " >/dev/null 2>&1", &status);
  return status == 0;
}

// Engine log lines of one call, caught in place of the engine's log.
class EngineLogCapture {
 public:
  EngineLogCapture() : saved_(g_globalLog) { g_globalLog = &log_; }
  ~EngineLogCapture() { g_globalLog = saved_; }
  const std::string& Text() const { return log_.Text(); }

 private:
  CLogFile* saved_;
  vxtest::CaptureLog log_;
};

class VdIntegrity : public vxstub::EngineTest {
 protected:
  static void SetUpTestSuite() {
    fixture_ = std::make_unique<vxtest::TempDir>();
    const std::string files = fixture_->path() + "/files";
    Shell(MakeFiles(files));
    MakeMbrDisk(fixture_->path() + "/mbr.img", files);
    MakeGptDisk(fixture_->path() + "/gpt.img", files);
  }
  static void TearDownTestSuite() { fixture_.reset(); }

  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "dd");
    if (!Exists(fixture_->path() + "/arcs/Two")) MakeArchives();
    if (HasFatalFailure()) return;
    Shell("cp -a " + ShellQuote(fixture_->path() + "/arcs") + " " + ShellQuote(F("arcs")));
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  }
  void TearDown() override {
    VD_Arc::VD_Arc_VDArcList_Clear(false);
    vxstub::EngineTest::TearDown();
  }

  // The backups of the program: both disks into VMDK, one into QVHD.
  void MakeArchives() {
    const std::string arcs = fixture_->path() + "/arcs";
    Shell("mkdir -p " + ShellQuote(arcs));
    Shell("cp --sparse=always " + ShellQuote(fixture_->path() + "/mbr.img") + " " +
          ShellQuote(fixture_->path() + "/src-mbr.img") + " && cp --sparse=always " +
          ShellQuote(fixture_->path() + "/gpt.img") + " " +
          ShellQuote(fixture_->path() + "/src-gpt.img"));
    ASSERT_EQ(Start(fixture_->path() + "/src-mbr.img:" + fixture_->path() + "/src-gpt.img"), 0u);
    struct Backup {
      const char* name;
      uint32_t type;
      uint32_t disks;
    };
    for (const Backup& b :
         {Backup{"One", VD_CONTAINER_QVHD, 1}, Backup{"Two", VD_CONTAINER_VMDK, 2}}) {
      std::vector<uint64_t> disks;
      for (uint32_t i = 0; i < b.disks; ++i) disks.push_back(Disk(i));
      auto request = Request(arcs, b.name, b.type, disks);
      const uint64_t step = OpenStep();
      ASSERT_EQ(stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size())), 0u)
          << b.name;
      ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u) << b.name;
    }
    stubDone();
  }

  std::string F(const std::string& name) const { return work_.path() + "/" + name; }
  std::string Index(const std::string& name) const {
    return F("arcs/") + name + "/" + name + ".qfi";
  }

  static void NameFile(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR* s, const std::string& index) {
    std::memset(s, 0, sizeof *s);
    s->file.kind = SFI_HOST_PATH;
    std::strncpy(s->file.path, index.c_str(), sizeof s->file.path - 1);
  }
  VD_Arc::VDArcListItem* Open(const std::string& index) {
    _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s;
    NameFile(&s, index);
    VD_Arc::VDArcOpenFlags flags;
    flags.reread = flags.password = true;
    JRV_STATUS rc = JRV_OK;
    VD_Arc::VDArcListItem* item =
        VD_Arc::VD_Arc_VDArcList_GetItem(CStubMan::m_pMan, nullptr, &s, &rc, flags);
    EXPECT_EQ(rc, JRV_OK) << index;
    return item;
  }

  // The first grain table of a sparse VMDK overwritten: the header's
  // grain directory offset (sector, at byte 56) leads to the table's
  // first entry, which is pointed far past the file's end.
  void BreakGrainTable(const std::string& container) {
    const uint64_t gd = std::stoull(Shell("od -An -t u8 -j 56 -N 8 " + ShellQuote(container)));
    const uint64_t gt = std::stoull(
        Shell("od -An -t u4 -j " + std::to_string(gd * 512) + " -N 4 " + ShellQuote(container)));
    ASSERT_GT(gt, 0u);
    Shell("printf '\\377\\377\\377\\177' | dd of=" + ShellQuote(container) +
          " bs=1 seek=" + std::to_string(gt * 512) + " conv=notrunc status=none");
  }

  static std::unique_ptr<vxtest::TempDir> fixture_;
};
std::unique_ptr<vxtest::TempDir> VdIntegrity::fixture_;

// A QVHD container is checked block by block: an intact archive passes,
// with the start, the container's and the finish line in the engine log
// and nothing in the task log.
TEST_F(VdIntegrity, AnIntactQvhdArchivePassesTheCheck) {
  const std::string container = F("arcs/One/hdd-0.qvhd");
  ASSERT_TRUE(Exists(container));
  VD_Arc::VDArcListItem* item = Open(Index("One"));
  ASSERT_NE(item, nullptr);
  vxtest::CaptureLog task;
  EngineLogCapture engine;
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_CheckVDArcIntegrity(CStubMan::m_pMan, item, &task), JRV_OK);
  const std::string& log = engine.Text();
  const size_t started =
      log.find("\n" + std::string(80, '#') + "\nCheck archive '" + Index("One") + "' started:\n");
  const size_t checking = log.find("\nChecking file '" + container + "'...\n");
  const size_t finished =
      log.find("\nCheck archive finished, result = 0x0 (\"Successful operation\").\n" +
               std::string(80, '#') + "\n");
  EXPECT_NE(started, std::string::npos) << log;
  EXPECT_NE(finished, std::string::npos) << log;
  EXPECT_LT(started, checking);
  EXPECT_LT(checking, finished);
  EXPECT_EQ(task.Text(), "");
}

// The container check of the image layer reads only QVHD: the first VMDK
// container of a two-disk archive ends the check with that answer, is
// named, and the second is never opened. qemu-img finds both containers
// sound, intact or with a grain table broken by dd: the engine's answer is
// the same either way, a limit of its check and not a finding.
TEST_F(VdIntegrity, TheFirstContainerItCannotCheckEndsTheCheck) {
  const std::string first = F("arcs/Two/hdd-0.vmdk"), second = F("arcs/Two/hdd-1.vmdk");
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken" : "intact");
    if (broken) BreakGrainTable(first);
    EXPECT_EQ(QemuSound(first), !broken);
    EXPECT_TRUE(QemuSound(second));
    VD_Arc::VDArcListItem* item = Open(Index("Two"));
    ASSERT_NE(item, nullptr);
    vxtest::CaptureLog task;
    EngineLogCapture engine;
    EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_CheckVDArcIntegrity(CStubMan::m_pMan, item, &task),
              JRV_E_NOT_IMPLEMENTED);
    const std::string& log = engine.Text();
    EXPECT_NE(log.find("\nChecking file '" + first + "'...\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nChecking file '" + second + "'...\n"), std::string::npos) << log;
    EXPECT_EQ(task.Text(), "!!!Error: Checking archive file '" + first + "' ... Failed\n");
    VD_Arc::VD_Arc_VDArcList_Clear(false);
  }
}

// 863 through the engine: a QVHD archive may be checked; the chain's tree
// allows no check of a VMDK archive, which is refused before any
// container is opened. Both runs write the task frame.
TEST_F(VdIntegrity, TheActionChecksWhatTheTreeAllows) {
  struct Case {
    const char* name;
    uint32_t rc;
    const char* result;
  };
  const Case cases[] = {
      {"One", 0, "\nCheckArcIntegrity result: 0x0 (\"Successful operation\")\n"},
      {"Two", JRV_E_VD_ARC_NOT_VALID,
       "\nCheckArcIntegrity result: 0x11149 (!!!Error: \"Selected archive is not valid for this "
       "operation.\")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell("rm -f " + ShellQuote(work_.path()) + "/zid*");
    _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s;
    NameFile(&s, Index(c.name));
    EXPECT_EQ(stubAct(0, kCheck, &s, sizeof s), c.rc);
    const std::string log = Shell("cat " + ShellQuote(work_.path()) + "/zid*");
    EXPECT_NE(log.find(std::string(80, '#') +
                       "\nCheckArcIntegrity, archive path: " + Index(c.name) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.result), std::string::npos) << log;
  }
}

TEST_F(VdIntegrity, BlocksAndArchivesThatCannotBeFound) {
  Shell("rm -f " + ShellQuote(work_.path()) + "/zid*");
  std::vector<uint8_t> b(sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR), 0);
  EXPECT_EQ(stubAct(0, kCheck, nullptr, 2108), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kCheck, b.data(), 2107), JRV_E_PARAM_TOO_SMALL);
  NameFile(reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(b.data()), F("arcs/None/None.qfi"));
  EXPECT_NE(stubAct(0, kCheck, b.data(), 2108), 0u);
  // No archive, no task log.
  EXPECT_EQ(Shell("ls " + ShellQuote(work_.path()) + " | grep -c ^zid || true"), "0\n");
}

}  // namespace
}  // namespace vdintegrity_test
