// SPDX-License-Identifier: GPL-2.0-or-later
// The check of an archive kept in virtual disk containers (863). The
// archives are real backups made by action 833: two disks into VMDK
// containers, one disk into QVHD and one into VHDX. qemu-img judges the
// VMDK and VHDX containers beside the engine, intact and damaged by dd.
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
#include "engine/stub1/tests/vdarcsupp/vdbackupmaker_fixture.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_integrity.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace vdintegrity_test {
namespace {

using namespace vdbackuptest;

constexpr uint32_t kCheck = Code(ActCode::checkVirtualDrivesArchiveIntegrity);
// What the task log says of a container a table of which points wrong.
constexpr char kDamaged[] = "is damaged: one of its blocks or table entries fails its check";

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

class VdIntegrity : public BackupMakingTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "dd");
    // The backups of the build: both disks into VMDK, one into QVHD, one
    // into VHDX.
    const vxtest::CachedFolder& made = CachedBackups("vdintegrity-archives", {"mbr.img", "gpt.img"},
                                                     {{"One", VD_CONTAINER_QVHD, 1},
                                                      {"Two", VD_CONTAINER_VMDK, 2},
                                                      {"Hdx", VD_CONTAINER_VHDX, 1}});
    ASSERT_EQ(made.error, "");
    Shell("cp -a " + ShellQuote(made.path + "/arcs") + " " + ShellQuote(F("arcs")));
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  }
  void TearDown() override {
    VD_Arc::VD_Arc_VDArcList_Clear(false);
    vxstub::EngineTest::TearDown();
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
};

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

// A VMDK archive is judged as qemu-img judges its containers: intact,
// both are checked and it passes; with the first one's grain table
// pointed past the file's end, the check fails on it, names it and the
// bad block, and never opens the second.
TEST_F(VdIntegrity, AVmdkArchiveIsJudgedAsQemuJudgesItsContainers) {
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
              broken ? JRV_E_CONTAINER_DAMAGED : JRV_OK);
    const std::string& log = engine.Text();
    EXPECT_NE(log.find("\nChecking file '" + first + "'...\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nChecking file '" + second + "'...\n") != std::string::npos, !broken)
        << log;
    EXPECT_EQ(log.find("Bad container table") != std::string::npos, broken) << log;
    std::string failed = "!!!Error: Checking archive file '" + first;
    failed += "' ... Failed\n!!!Error: The container file '" + first;
    failed += "' ";
    failed += kDamaged;
    failed += "\n";
    EXPECT_EQ(task.Text(), broken ? failed : "");
    VD_Arc::VD_Arc_VDArcList_Clear(false);
  }
}

// The digest of every file of an archive's folder.
std::string Digests(const std::string& folder) {
  return Shell("cd " + ShellQuote(folder) + " && sha256sum * | sort");
}

// A VHDX archive: intact, it passes and its files are left as they were
// (a container opened for writing would take new write identifiers); with
// its block table's first entry pointed past the end, qemu-img and the
// check both fail it.
TEST_F(VdIntegrity, AVhdxArchiveIsCheckedAndLeftAsItWas) {
  const std::string container = F("arcs/Hdx/hdd-0.vhdx");
  ASSERT_TRUE(Exists(container));
  ASSERT_TRUE(QemuSound(container));
  const std::string before = Digests(F("arcs/Hdx"));
  VD_Arc::VDArcListItem* item = Open(Index("Hdx"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_CheckVDArcIntegrity(CStubMan::m_pMan, item, nullptr), JRV_OK);
  EXPECT_EQ(Digests(F("arcs/Hdx")), before);
  VD_Arc::VD_Arc_VDArcList_Clear(false);

  const std::string batEntry = Shell(
      "python3 -c " +
      ShellQuote(
          "import struct,sys,uuid\nf=open(sys.argv[1],'rb'); f.seek(196608); r=f.read(65536)\n"
          "n=struct.unpack_from('<I',r,8)[0]\n"
          "bat=uuid.UUID('2dc27766-f623-4200-9d64-115e9bfd4a08')\n"
          "e=[struct.unpack_from('<16sQI',r,16+32*i) for i in range(n)]\n"
          "print([x[1] for x in e if uuid.UUID(bytes_le=x[0])==bat][0])") +
      " " + ShellQuote(container));
  // The last block's entry: a block other than the first, which the open
  // itself reads.
  Shell("python3 -c " +
        ShellQuote("import struct,sys\nf=open(sys.argv[1],'r+b'); at=int(sys.argv[2])\n"
                   "f.seek(at); e=list(struct.unpack('<8Q', f.read(64)))\n"
                   "i=max(k for k in range(8) if e[k] & 7 == 6)\n"
                   "f.seek(at + 8 * i); f.write(struct.pack('<Q', (0x7FFFF << 20) | 6))") +
        " " + ShellQuote(container) + " " + batEntry);
  EXPECT_FALSE(QemuSound(container));
  item = Open(Index("Hdx"));
  ASSERT_NE(item, nullptr);
  vxtest::CaptureLog task;
  EXPECT_NE(VD_ArcSupp::VD_ArcSupp_CheckVDArcIntegrity(CStubMan::m_pMan, item, &task), JRV_OK);
  EXPECT_EQ(task.Text(), "!!!Error: Checking archive file '" + container +
                             "' ... Failed\n!!!Error: The container file '" + container + "' " +
                             kDamaged + "\n");
}

// A QVHD archive whose container's data file was cut short: the check
// fails it, as the independent walker of the format does.
TEST_F(VdIntegrity, ATruncatedQvhdArchiveFailsTheCheck) {
  const std::string data = F("arcs/One/hdd-0_e00.qbe");
  ASSERT_TRUE(Exists(data)) << Shell("ls " + ShellQuote(F("arcs/One")));
  Shell("truncate -s 64K " + ShellQuote(data));
  int walked = 0;
  vxtest::RunShell("python3 " +
                       ShellQuote(vxtest::SourceDir() + "/engine/imagemgm/tests/qvhd_walk.py") +
                       " " + ShellQuote(F("arcs/One/hdd-0.qvhd")) + " --image >/dev/null 2>&1",
                   &walked);
  EXPECT_NE(walked, 0);
  VD_Arc::VDArcListItem* item = Open(Index("One"));
  ASSERT_NE(item, nullptr);
  vxtest::CaptureLog task;
  EXPECT_NE(VD_ArcSupp::VD_ArcSupp_CheckVDArcIntegrity(CStubMan::m_pMan, item, &task), JRV_OK);
  EXPECT_EQ(task.Text(), "!!!Error: Checking archive file '" + F("arcs/One/hdd-0.qvhd") +
                             "' ... Failed\n!!!Error: The container file '" +
                             F("arcs/One/hdd-0.qvhd") +
                             "' is cut short: blocks its index names lie past the end of its "
                             "data\n");
}

// 863 through the engine: the chain's tree allows the check of QVHD,
// VMDK and VHDX archives; an intact one passes, and a VMDK archive with a
// grain table broken as qemu-img sees it fails. Every run writes the task
// frame.
TEST_F(VdIntegrity, TheActionChecksWhatTheTreeAllows) {
  struct Case {
    const char* name;
    uint32_t rc;
    const char* result;
  };
  const char* passed = "\nCheckArcIntegrity result: 0x0 (\"Successful operation\")\n";
  const Case cases[] = {
      {"One", 0, passed},
      {"Two", 0, passed},
      {"Hdx", 0, passed},
      {"Two", JRV_E_CONTAINER_DAMAGED, "\nCheckArcIntegrity result: 0x111a0 (!!!Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rc != 0) BreakGrainTable(F("arcs/Two/hdd-1.vmdk"));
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
