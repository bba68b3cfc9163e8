// SPDX-License-Identifier: GPL-2.0-or-later
// Action 872 on a real archive: a disk holding a Windows XP-like system
// (NTFS, its SYSTEM hive made by hivexregedit) backed up once into VMDK
// containers by action 833, then boot-tested for a VMDK hypervisor. The
// outside tools judge the result: qemu-img sees a differencing drive over
// the archive's container that checks clean, the archive's files keep
// their digests, the configuration names the test drive, and the hive on
// the test drive (read with ntfscat and hivexget) carries both the boot
// test utility's and the adaptation's marks while the archive's does not.
// An earlier test's folder keeps the user's files; refused requests leave
// no test folder and nothing connected.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarcboottest.h"
#include "engine/api/actcodes.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/model/xpimage_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackupmaker_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace vdboottest_test {
namespace {

namespace fs = std::filesystem;
using namespace vdbackuptest;

constexpr uint32_t kBootTest = Code(ActCode::createVirtualDrivesArchiveBootTest);

// The hardware database: the hypervisors' words name the first target's
// eighth version (VMDK) and the Hyper-V 2012 target's third (VHD, VHDX),
// which offer the test machine's devices to Windows XP.
std::string Versions(int before, const std::string& format, const std::string& disks) {
  auto version = [&](const std::string& name, const std::string& oses) {
    return "<Version><LogName>" + name + "</LogName><VmConfigFormats><Format>" + format +
           "</Format></VmConfigFormats><RecomendedVmConfigFormat>" + format +
           "</RecomendedVmConfigFormat>" + oses +
           "<VirtualMachineFlags><Flag>VIRTUAL_MACHINE_FLAG_BIOS</Flag></VirtualMachineFlags>"
           "<NetworkTypes><NetworkType>VIRTUAL_MACHINE_NETWORK_NAT</NetworkType></NetworkTypes>"
           "<DiskTemplate1>" +
           disks + "</DiskTemplate1><DiskTemplate2>" + disks + "</DiskTemplate2></Version>\n";
  };
  std::string out;
  for (int i = 0; i < before; ++i) out += version("Old", "<OSes/>");
  return out + version("Test",
                       "<OSes><OsDevices OsId=\"VIRTUAL_MACHINE_OS_WINXP\">"
                       "<Device Type=\"VIRTUAL_MACHINE_DEVICE_PROCESSOR\"/>"
                       "<Device Type=\"VIRTUAL_MACHINE_DEVICE_MEMORY\"/>"
                       "<Device Type=\"VIRTUAL_MACHINE_DEVICE_IDE\"/>"
                       "<Device Type=\"VIRTUAL_MACHINE_DEVICE_NETWORK\"/>"
                       "<Device Type=\"VIRTUAL_MACHINE_DEVICE_HARDDISK\"/>"
                       "</OsDevices></OSes>");
}

std::string DiskTemplate(const std::string& id, const std::string& vendor,
                         const std::string& extension) {
  return "<VirtualDisksTemplate Id=\"" + id + "\"><VendorId>" + vendor +
         "</VendorId><MinimalSize>1</MinimalSize><MaximalSize>0x7FFFFFFFFFF</MaximalSize>"
         "<WizzardOptions/><Attributes/><Extention>" +
         extension + "</Extention><IntermediaryAttributes/></VirtualDisksTemplate>";
}

std::string P2vDb() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2vParameters>\n"
         "<P2vOses><P2vOs Id=\"VIRTUAL_MACHINE_OS_WINXP\"><minMemory>64</minMemory>"
         "<recMemory>512</recMemory><maxMemory>4096</maxMemory></P2vOs></P2vOses>\n"
         "<VirtualDisksTemplates>" +
         DiskTemplate("VIRTUAL_MACHINE_TARGET_VENDOR_VMWARE_VMDK", "VIRTUAL_DRIVE_VENDOR_VMDK",
                      ".vmdk") +
         DiskTemplate("VIRTUAL_MACHINE_TARGET_VENDOR_HYPERV_VHDX", "VIRTUAL_DRIVE_VENDOR_VHDX",
                      ".vhdx") +
         "</VirtualDisksTemplates>\n<Hypervisors>"
         "<Hypervisor HypervisorId=\"VIRTUAL_MACHINE_TARGET_VMWARE\"><WizzardTargets>"
         "<WizzardTarget>VIRTUAL_MACHINE_TARGETS_P2VCOPY</WizzardTarget></WizzardTargets>"
         "<Versions>\n" +
         Versions(7, "VIRTUAL_MACHINE_VMX", "VIRTUAL_MACHINE_TARGET_VENDOR_VMWARE_VMDK") +
         "</Versions></Hypervisor>"
         "<Hypervisor HypervisorId=\"VIRTUAL_MACHINE_TARGET_HYPERV_2012\"><WizzardTargets>"
         "<WizzardTarget>VIRTUAL_MACHINE_TARGETS_P2VADJUST</WizzardTarget></WizzardTargets>"
         "<Versions>\n" +
         Versions(2, "VIRTUAL_MACHINE_HYPERV", "VIRTUAL_MACHINE_TARGET_VENDOR_HYPERV_VHDX") +
         "</Versions></Hypervisor></Hypervisors>\n</P2vParameters>\n";
}

// An action list whose one configuration marks the hive with a service
// key of its own, for every hypervisor's device list.
std::string Actions(const std::string& mark, uint32_t start) {
  const std::string dev = mark + "_DEV";
  return "<?xml version=\"1.0\"?>\n<adaptation>\n<VMware><DevID>" + dev +
         "</DevID></VMware>\n<Hyper-V2012><DevID>" + dev +
         "</DevID></Hyper-V2012>\n<General><DevID>" + dev +
         "</DevID></General>\n<configurations>\n<configuration DeviceID=\"" + dev +
         "\" os=\"2k, xp, 2k3, vista, win7\">\n<AddReg "
         "key=\"HKLM\\SYSTEM\\CurrentControlSet\\Services\\" +
         mark + "\" value=\"Start\" type=\"REG_DWORD\" data=\"0x" + std::to_string(start) +
         "\"/>\n</configuration>\n</configurations>\n</adaptation>\n";
}

class VdBootTest : public BackupMakingTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "ntfscat", "hivexget", "hivexregedit", "sha256sum",
                  "x86_64-w64-mingw32-windres", "gcab");
    ::setenv("XDG_STATE_HOME", (work_.path() + "/state").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(UseFixture());
    ASSERT_TRUE(vxtest::WriteFileBytes(work_.file("p2vdb.xml"), P2vDb()));
    ASSERT_TRUE(vxtest::WriteFileBytes(work_.file("actions.xml"), Actions("AdjustMark", 3)));
    ASSERT_TRUE(vxtest::WriteFileBytes(work_.file("BootTest.xml"), Actions("BootTestMark", 2)));
    image_ = work_.path() + "/xp.img";
    Shell("cp --sparse=always " + ShellQuote(xp_.disk) + " " + ShellQuote(image_));
    // The engine looks for a relative name in its own folder: the test's
    // database is named by its full path.
    t_Layout* layout = EngineSettings::GetLayout();
    std::memcpy(savedDatabase_, layout->p2vDatabaseConfigPath, sizeof savedDatabase_);
    std::snprintf(layout->p2vDatabaseConfigPath, sizeof layout->p2vDatabaseConfigPath, "%s",
                  work_.file("p2vdb.xml").c_str());
    ASSERT_EQ(Start(image_), 0u);
    std::snprintf(EngineSettings::m_Layout.p2vConfigurationFilePath,
                  sizeof EngineSettings::m_Layout.p2vConfigurationFilePath, "%s",
                  work_.file("actions.xml").c_str());
    Shell("rm -rf " + ShellQuote(TestFolder()));
  }
  char savedDatabase_[sizeof t_Layout::p2vDatabaseConfigPath] = {};
  void TearDown() override {
    vxstub::EngineTest::TearDown();
    if (savedDatabase_[0] != 0)
      std::memcpy(EngineSettings::GetLayout()->p2vDatabaseConfigPath, savedDatabase_,
                  sizeof savedDatabase_);
    ::unsetenv("XDG_STATE_HOME");
  }

  // The XP disk (xp.img) and the archive every test boot-tests
  // (arcs/Xp), made by action 833 once for the build.
  void UseFixture() {
    if (!index_.empty()) return;
    const vxtest::CachedFolder& made = vxtest::CachedFixture(
        {"vdboottest-xp", "", {vxtest::SourceDir() + "/tools/fixtures/make_hives.py"}},
        [this](const std::string& dir) {
          vxxp::XpImage xp;
          std::string error = vxxp::MakeXpImage(dir, {}, &xp);
          if (error.empty())
            error = Made("rm -rf " + ShellQuote(dir + "/xpscratch") + " && cp --sparse=always " +
                         ShellQuote(xp.disk) + " " + ShellQuote(dir + "/src.img") + " && mkdir " +
                         ShellQuote(dir + "/arcs"));
          if (error.empty())
            error = BackUpInto(dir + "/src.img", dir + "/arcs", {{"Xp", VD_CONTAINER_VMDK, 1}});
          if (error.empty()) error = Made("rm " + ShellQuote(dir + "/src.img"));
          return error;
        });
    ASSERT_EQ(made.error, "");
    xp_.disk = made.path + "/xp.img";
    // The volume fills the disk from its start, as MakeXpImage lays it out.
    xp_.volumeBytes = vxxp::kXpDiskBytes - vxxp::kXpStartSector * 512;
    index_ = made.path + "/arcs/Xp/Xp.qfi";
    container_ = made.path + "/arcs/Xp/hdd-0.vmdk";
    ASSERT_TRUE(fs::exists(container_));
  }

  static std::string TestFolder() { return fs::path(index_).parent_path().string() + "/BootTest"; }
  static std::string ArchiveDigest() {
    return Shell("cd " + ShellQuote(fs::path(index_).parent_path().string()) +
                 " && sha256sum Xp.qfi hdd-0.vmdk");
  }

  static std::vector<uint8_t> Block(uint32_t type, const std::string& actionList = "") {
    std::vector<uint8_t> b(sizeof(_VD_ARCHIVE_BOOT_TEST_INFO), 0);
    auto* r = reinterpret_cast<_VD_ARCHIVE_BOOT_TEST_INFO*>(b.data());
    r->selector.file.kind = SFI_HOST_PATH;
    std::strncpy(r->selector.file.path, index_.c_str(), sizeof r->selector.file.path - 1);
    r->hypervisorType = type;
    std::strncpy(r->actionList, actionList.c_str(), sizeof r->actionList - 1);
    return b;
  }
  static uint32_t Act(std::vector<uint8_t>& block, int lengthDelta = 0) {
    return stubAct(0, kBootTest, block.data(), static_cast<uint32_t>(block.size()) + lengthDelta);
  }
  static uint32_t ConnectedDrives() { return g_VDList ? g_VDList->GetNumberOfDrives() : 0; }
  std::string Log() const { return Shell("cat " + ShellQuote(work_.path()) + "/zid* || true"); }

  // The SYSTEM hive of the XP volume inside a container (qemu-img's
  // format name).
  std::string Hive(const std::string& container, const std::string& name,
                   const std::string& format = "vmdk") {
    const std::string raw = work_.file(name + ".raw"), vol = work_.file(name + ".vol");
    std::string hive = work_.file(name + ".hive");
    Shell("qemu-img convert -f " + format + " -O raw " + ShellQuote(container) + " " +
          ShellQuote(raw) + " && dd if=" + ShellQuote(raw) + " of=" + ShellQuote(vol) +
          " bs=512 skip=" + std::to_string(xp_.startSector) +
          " count=" + std::to_string(xp_.volumeBytes / 512) + " status=none && ntfscat " +
          ShellQuote(vol) + " /WINDOWS/system32/config/system > " + ShellQuote(hive));
    return hive;
  }
  static std::string ServiceStart(const std::string& hive, const std::string& service) {
    int st = 0;
    return vxtest::RunShell(
        "hivexget " + ShellQuote(hive) + " '\\ControlSet001\\Services\\" + service + "' Start 2>&1",
        &st);
  }

  static vxxp::XpImage xp_;
  static std::string index_, container_;
  std::string image_;
};
vxxp::XpImage VdBootTest::xp_;
std::string VdBootTest::index_, VdBootTest::container_;

TEST_F(VdBootTest, AVmdkHypervisorGetsADifferencingDriveAndAnAdaptedSystem) {
  const std::string before = ArchiveDigest();
  auto block = Block(VD_CONTAINER_VMDK);
  ASSERT_EQ(Act(block), 0u) << Log();
  EXPECT_EQ(ConnectedDrives(), 0u);
  const std::string folder = TestFolder(), drive = folder + "/hdd-0.vmdk";
  ASSERT_TRUE(fs::exists(drive)) << Log();

  // A differencing drive over the archive's own container, clean.
  const std::string chain = Shell("qemu-img info --backing-chain " + ShellQuote(drive));
  const size_t actual = chain.find("(actual path: ");
  ASSERT_NE(actual, std::string::npos) << chain;
  const size_t from = actual + std::strlen("(actual path: ");
  const std::string parent = chain.substr(from, chain.find(')', from) - from);
  EXPECT_EQ(fs::canonical(parent), fs::canonical(container_)) << chain;
  EXPECT_EQ(vxtest::RunCommand("qemu-img check -f vmdk " + ShellQuote(drive)), 0);
  EXPECT_EQ(ArchiveDigest(), before);

  // The configuration names the test drive.
  const std::string vmx = folder + "/BootTest.vmx";
  ASSERT_TRUE(fs::exists(vmx)) << Log();
  const std::string disks =
      Shell("grep -E '^(ide|scsi|sata)[0-9]+:[0-9]+\\.fileName' " + ShellQuote(vmx) + " || true");
  EXPECT_NE(disks.find("hdd-0.vmdk"), std::string::npos) << Shell("cat " + ShellQuote(vmx));

  // The utility and the adaptation went into the test drive's system only.
  const std::string tested = Hive(drive, "tested"), archived = Hive(container_, "archived");
  EXPECT_EQ(ServiceStart(tested, "BootTestMark"), "2\n");
  EXPECT_EQ(ServiceStart(tested, "AdjustMark"), "3\n");
  EXPECT_NE(ServiceStart(archived, "BootTestMark"), "2\n");
  EXPECT_NE(ServiceStart(archived, "AdjustMark"), "3\n");

  const std::string log = Log();
  EXPECT_NE(log.find("CreateArcBootTest, archive path: " + index_ + "\n"), std::string::npos);
  EXPECT_NE(log.find("Found windows partition inside archive on partition "), std::string::npos);
  EXPECT_NE(log.find("Create virtual drive diff '" + drive + "' (1 of 1) ... Ok\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Install boot test utility for disk 1 of 1 ... Ok\n"), std::string::npos);
  EXPECT_NE(log.find("Adjust p2v disk 1 of 1 ... Ok\n"), std::string::npos);
  EXPECT_NE(log.find("Create VM config ... Ok\n"), std::string::npos);
  EXPECT_NE(log.find("\nCreateArcBootTest result: 0x0 (\"Successful operation\")\n"),
            std::string::npos);
}

// A hypervisor of another container type gets copies of the needed
// partitions made by the export, named as the containers of an archive
// "BootTest" are, and no index of them; its configuration is a Hyper-V
// machine.
TEST_F(VdBootTest, AVhdHypervisorGetsExportedCopiesOfTheSystem) {
  VX_NEED_TOOLS("xmllint");
  const std::string before = ArchiveDigest();
  auto block = Block(VD_CONTAINER_VHD);
  ASSERT_EQ(Act(block), 0u) << Log();
  EXPECT_EQ(ConnectedDrives(), 0u);
  const std::string folder = TestFolder(), drive = folder + "/hdd-0.vhd";
  ASSERT_TRUE(fs::exists(drive)) << Log();
  EXPECT_FALSE(fs::exists(folder + "/BootTest.qfi"));
  const std::string info = Shell("qemu-img info -f vpc " + ShellQuote(drive));
  EXPECT_EQ(info.find("backing file"), std::string::npos) << info;
  EXPECT_EQ(ArchiveDigest(), before);
  int configs = 0;
  for (const auto& e : fs::directory_iterator(folder + "/Virtual Machines")) {
    ++configs;
    EXPECT_EQ(vxtest::RunCommand("xmllint --noout " + ShellQuote(e.path().string())), 0);
  }
  EXPECT_EQ(configs, 1);
  const std::string tested = Hive(drive, "exported", "vpc");
  EXPECT_EQ(ServiceStart(tested, "BootTestMark"), "2\n");
  EXPECT_EQ(ServiceStart(tested, "AdjustMark"), "3\n");
}

// A second test replaces what the first made; files the user put into the
// folder stay as they were.
TEST_F(VdBootTest, ASecondTestReplacesTheFirstAndKeepsTheUsersFiles) {
  auto block = Block(VD_CONTAINER_VMDK);
  ASSERT_EQ(Act(block), 0u) << Log();
  const std::string folder = TestFolder();
  ASSERT_TRUE(vxtest::WriteFileBytes(folder + "/notes.txt", std::string("mine\n")));
  Shell("echo stale > " + ShellQuote(folder + "/hdd-5.vmdk"));
  const std::string first = Shell("sha256sum " + ShellQuote(folder + "/hdd-0.vmdk"));
  ASSERT_EQ(Act(block), 0u) << Log();
  EXPECT_EQ(Shell("cat " + ShellQuote(folder + "/notes.txt")), "mine\n");
  EXPECT_FALSE(fs::exists(folder + "/hdd-5.vmdk"));
  EXPECT_EQ(vxtest::RunCommand("qemu-img check -f vmdk " + ShellQuote(folder + "/hdd-0.vmdk")), 0);
  EXPECT_TRUE(fs::exists(folder + "/BootTest.vmx"));
  EXPECT_EQ(ConnectedDrives(), 0u);
}

// Refused requests: nothing of a test is left, the user's files stay and
// no drive stays connected.
TEST_F(VdBootTest, RefusedRequestsLeaveNoTestBehind) {
  struct Case {
    const char* what;
    uint32_t type;
    std::string actionList;
    bool userFile;
    uint32_t code;
    const char* line;
  };
  const Case cases[] = {
      {"another container type", 5, "", false, JRV_E_VD_VENDOR_INVALID,
       "\n!!!Error: Invalid hypervisor type - 5.\n"},
      {"a flat hypervisor", VD_CONTAINER_FLAT, "", true, JRV_E_VD_VENDOR_INVALID,
       "Invalid hypervisor type - 2."},
      {"an action list out of its folder", VD_CONTAINER_VMDK, "../BootTest.xml", true,
       JRV_E_BAD_PARAMETER, "!!!Error: Invalid boot test action list name.\n"},
      {"a missing action list", VD_CONTAINER_VMDK, "Missing.xml", true, 0,
       "!!!Error: Install boot test utility for disk 1 of 1 ... Failed (Result = 0x"},
  };
  const std::string before = ArchiveDigest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = TestFolder();
    Shell("rm -rf " + ShellQuote(folder) + " " + ShellQuote(work_.path()) + "/zid*");
    if (c.userFile) {
      Shell("mkdir -p " + ShellQuote(folder));
      ASSERT_TRUE(vxtest::WriteFileBytes(folder + "/notes.txt", std::string("mine\n")));
    }
    auto block = Block(c.type, c.actionList);
    const uint32_t rc = Act(block);
    if (c.code)
      EXPECT_EQ(rc, c.code) << Log();
    else
      EXPECT_NE(rc, 0u) << Log();
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    EXPECT_EQ(ConnectedDrives(), 0u);
    EXPECT_FALSE(fs::exists(folder + "/hdd-0.vmdk"));
    EXPECT_FALSE(fs::exists(folder + "/BootTest.vmx"));
    EXPECT_EQ(fs::exists(folder + "/notes.txt"), c.userFile);
    EXPECT_EQ(fs::exists(folder), c.userFile);
  }
  EXPECT_EQ(ArchiveDigest(), before);

  // Blocks the handler refuses before it looks the archive up: no log.
  Shell("rm -f " + ShellQuote(work_.path()) + "/zid*");
  auto block = Block(VD_CONTAINER_VMDK);
  EXPECT_EQ(stubAct(0, kBootTest, nullptr, 3136), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Act(block, -1), JRV_E_PARAM_TOO_SMALL);
  auto missing = Block(VD_CONTAINER_VMDK);
  auto* r = reinterpret_cast<_VD_ARCHIVE_BOOT_TEST_INFO*>(missing.data());
  std::strncpy(r->selector.file.path, work_.file("none/none.qfi").c_str(),
               sizeof r->selector.file.path - 1);
  EXPECT_NE(Act(missing), 0u);
  EXPECT_EQ(Log(), "");
}

// An archive in which the information query found no Windows system is
// refused under the code the engine has always given it (whose text
// speaks of deduplication), with the task's frame in the log.
TEST_F(VdBootTest, AnArchiveWithoutWindowsIsRefused) {
  const std::string files = work_.file("files"), plain = work_.file("plain.img");
  Shell(MakeFiles(files));
  MakeMbrDisk(plain, files);
  stubDone();
  ASSERT_EQ(vxstub::EngineTest::Start(image_ + ":" + plain), 0u);
  const std::string folder = work_.file("arcs");
  Shell("mkdir -p " + ShellQuote(folder));
  auto request = Request(folder, "Plain", VD_CONTAINER_VMDK, {Disk(1)});
  const uint64_t step = OpenStep();
  ASSERT_EQ(stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size())), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  auto block = Block(VD_CONTAINER_VMDK);
  auto* r = reinterpret_cast<_VD_ARCHIVE_BOOT_TEST_INFO*>(block.data());
  std::memset(r->selector.file.path, 0, sizeof r->selector.file.path);
  const std::string index = folder + "/Plain/Plain.qfi";
  std::strncpy(r->selector.file.path, index.c_str(), sizeof r->selector.file.path - 1);
  EXPECT_EQ(Act(block), JRV_E_VD_ARC_DEDUPED) << Log();
  EXPECT_NE(Log().find("\nCreateArcBootTest result: 0x11153 (!!!Error: \""), std::string::npos)
      << Log();
  EXPECT_FALSE(fs::exists(folder + "/Plain/BootTest"));
  EXPECT_EQ(ConnectedDrives(), 0u);
}

// An archive reached inside a volume of the model (not a host path) is
// refused before anything is made: its test would not be host files.
TEST_F(VdBootTest, AnArchiveInsideAVolumeIsRefused) {
  VX_NEED_TOOLS("mcopy", "mdir");
  const std::string store = work_.file("store.img");
  constexpr uint64_t kStart = 2048;
  const std::string at = ShellQuote(store) + "@@" + std::to_string(kStart * 512);
  Shell("truncate -s 96M " + ShellQuote(store) + " && printf 'label: dos\\nstart=" +
        std::to_string(kStart) + ", type=c\\n' | sfdisk -q --no-reread --no-tell-kernel " +
        ShellQuote(store) + " && mkfs.fat -F 32 --offset " + std::to_string(kStart) + " " +
        ShellQuote(store) + " >/dev/null 2>&1 && MTOOLS_SKIP_CHECK=1 mmd -i " + at +
        " ::/Xp && MTOOLS_SKIP_CHECK=1 mcopy -i " + at + " " + ShellQuote(index_) + " " +
        ShellQuote(container_) + " ::/Xp/");
  stubDone();
  ASSERT_EQ(vxstub::EngineTest::Start(image_ + ":" + store), 0u);
  auto block = Block(VD_CONTAINER_VMDK);
  auto* r = reinterpret_cast<_VD_ARCHIVE_BOOT_TEST_INFO*>(block.data());
  r->selector.file.kind = SFI_VOLUME_PATH;
  r->selector.file.partHandle = PartAt(Disk(1), kStart);
  std::memset(r->selector.file.path, 0, sizeof r->selector.file.path);
  std::strcpy(r->selector.file.path, "/Xp/Xp.qfi");
  EXPECT_EQ(Act(block), JRV_E_INCOMPATIBLE_DATA) << Log();
  EXPECT_NE(Log().find("\n!!!Error: Can't create boot test by omvl path.\n"), std::string::npos)
      << Log();
  EXPECT_EQ(ConnectedDrives(), 0u);
  const std::string listed = Shell("MTOOLS_SKIP_CHECK=1 mdir -b -i " + at + " ::/Xp");
  EXPECT_EQ(listed.find("BootTest"), std::string::npos) << listed;
}

}  // namespace
}  // namespace vdboottest_test
