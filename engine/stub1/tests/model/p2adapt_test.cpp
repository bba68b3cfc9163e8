// SPDX-License-Identifier: GPL-2.0-or-later
// Adapting an offline Windows installation to a virtual machine or to new
// physical hardware, on a small XP-like disk (xpimage_fixture.h). The
// outside tools judge the result: hivexget and hivexsh the SYSTEM hive,
// ntfscat or mtype the files, cabextract the bytes an archive holds,
// ntfsfix -n or fsck.fat -n the volume.
#include <gtest/gtest.h>

#include <string>

#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "engine/api/actblocks_adjustos.h"
#include "engine/api/p2vvalues.h"
#include "engine/boot/winversion.h"
#include "engine/p2action/p2texts.h"
#include "engine/stub1/p2v/p2adapt.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/model/xpimage_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "testsupport/cutpoints.h"
#include "testsupport/ntfsfindings.h"

namespace {

using vxscan::ScanTest;
using vxtest::ShellQuote;

class P2AdaptXpImage : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscat", "ntfsfix", "mkfs.fat", "mcopy", "mtype", "hivexget",
                  "hivexsh", "hivexregedit", "gcab", "cabextract", "python3",
                  "x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-ld");
  }
  vxxp::XpImage image_;
};

// The fixture is what the adaptation tests rely on: the installation search
// finds a 32-bit XP in "WINDOWS" on the one MBR partition, the volume is
// clean, boot.ini names the installation, both archives hold every kernel
// and HAL, the hive holds the processor class.
TEST_F(P2AdaptXpImage, TheSearchFindsA32BitXpWithItsArchivesAndHive) {
  for (const bool fat : {false, true}) {
    SCOPED_TRACE(fat ? "FAT16" : "NTFS");
    vxxp::XpImageOptions options;
    options.fat = fat;
    ASSERT_EQ(vxxp::MakeXpImage(dir_.path(), options, &image_), "");
    const auto parts = vxscan::SfdiskDump(image_.disk);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].start, vxxp::kXpStartSector);
    if (!fat) {
      const std::string vol = dir_.file("vol");
      vxxp::ExtractVolume(image_, vol);
      int st = 0;
      const std::string said = vxscan::Sh("ntfsfix -n " + ShellQuote(vol) + " 2>&1", &st);
      EXPECT_EQ(st, 0) << said;
    }
    EXPECT_NE(vxxp::XpCat(image_, "boot.ini").find("partition(1)\\WINDOWS=\"Microsoft Windows XP"),
              std::string::npos);
    EXPECT_EQ(vxxp::XpCat(image_, "WINDOWS/system32/hal.dll"),
              vxxp::XpFileBytes("system32", "hal.dll"));
    const std::string kernel = vxxp::XpCat(image_, "WINDOWS/system32/ntoskrnl.exe");
    for (const std::string& cab : {std::string("driver.cab"), std::string("sp2.cab")}) {
      const std::string archive = dir_.file(cab);
      ASSERT_TRUE(vxtest::WriteFileBytes(
          archive,
          std::string_view(vxxp::XpCat(image_, std::string(vxxp::kXpCabFolder) + "/" + cab))));
      for (const std::string& name : vxxp::XpCabFileNames())
        EXPECT_EQ(vxscan::Sh("cabextract -q -p -F " + name + " " + ShellQuote(archive)),
                  vxxp::XpCabFileBytes(kernel, cab, name))
            << cab << " " << name;
    }
    const std::string hive = dir_.file("system");
    ASSERT_TRUE(vxtest::WriteFileBytes(
        hive, std::string_view(vxxp::XpCat(image_, "WINDOWS/system32/config/system"))));
    EXPECT_EQ(vxscan::Sh("hivexget " + ShellQuote(hive) + " '\\ControlSet001\\Control\\Class\\" +
                         vxxp::kProcessorClass + "\\0001' DriverDesc"),
              "Processor\n");
    EXPECT_EQ(
        vxscan::Sh("hivexget " + ShellQuote(hive) + " '\\ControlSet001\\Services\\i8042prt' Start"),
        "3\n");

    Scan({image_.disk});
    CPartition* part = Disk(0)->GetPartByStart(vxxp::kXpStartSector);
    ASSERT_NE(part, nullptr);
    NTSearcher searcher(0);
    ASSERT_EQ(searcher.SearchForNTs(part, NtSearchOptions{.versionTest = true}), 1u);
    _NT_SEARCH_ITEM* item = searcher.GetNTSearchList().begin().get();
    EXPECT_STREQ(item->nt_root_name, "WINDOWS");
    EXPECT_EQ(item->WinFlags & kWinTypeMask, uint32_t{WINTYPE_XP});
    EXPECT_EQ(item->WinFlags & kWin64Bit, 0u);
    EXPECT_EQ(item->WinFlags >> kWinMachineShift & 0xFF, uint32_t{WINMACHINE_I386});
    EXPECT_TRUE(item->has_boot_ini);
    Close();
  }
}

// The action file of the virtual-machine runs: each device list names a
// device whose configuration marks the hive with a service key of its own,
// so the hive tells which lists and optional devices were read.
constexpr char kVmActions[] = R"(<?xml version="1.0"?>
<adaptation>
  <VirtualBox><DevID>VBOX_DEV</DevID><lsilogic>LSI_DEV</lsilogic><e1000>E1000_DEV</e1000></VirtualBox>
  <VMwareESX><DevID>ESX_DEV</DevID></VMwareESX>
  <VirtualPC><DevID>VPC_DEV</DevID></VirtualPC>
  <General><DevID>GENERIC_DEV</DevID></General>
  <configurations>
    <configuration DeviceID="VBOX_DEV" os="2k, xp, 2k3, vista, win7" model.name="vbox">
      <AddReg key="HKLM\SYSTEM\CurrentControlSet\Services\VBoxMark" value="Start" type="REG_DWORD" data="0x1"/>
      <FileCopy source="%CABpath%\i8042prt.sys" target="%windir%\system32\drivers\vboxkbd.sys"/>
    </configuration>
    <configuration DeviceID="LSI_DEV" os="2k, xp, 2k3, vista, win7">
      <AddReg key="HKLM\SYSTEM\CurrentControlSet\Services\LsiMark" value="Start" type="REG_DWORD" data="0x2"/>
    </configuration>
    <configuration DeviceID="E1000_DEV" os="2k, xp, 2k3, vista, win7">
      <AddReg key="HKLM\SYSTEM\CurrentControlSet\Services\E1000Mark" value="Start" type="REG_DWORD" data="0x3"/>
    </configuration>
    <configuration DeviceID="ESX_DEV" os="2k, xp, 2k3, vista, win7">
      <AddReg key="HKLM\SYSTEM\CurrentControlSet\Services\EsxMark" value="Start" type="REG_DWORD" data="0x4"/>
    </configuration>
    <configuration DeviceID="VPC_DEV" os="2k, xp, 2k3, vista, win7">
      <AddReg key="HKLM\SYSTEM\CurrentControlSet\Services\VpcMark" value="Start" type="REG_DWORD" data="0x5"/>
    </configuration>
    <configuration DeviceID="GENERIC_DEV" os="2k, xp, 2k3, vista, win7">
      <AddReg key="HKLM\SYSTEM\CurrentControlSet\Services\GenericMark" value="Start" type="REG_DWORD" data="0x6"/>
    </configuration>
  </configurations>
</adaptation>
)";

const std::string kClassKey =
    std::string("\\ControlSet001\\Control\\Class\\") + vxxp::kProcessorClass;
const std::string kAcpiCpu = "\\ControlSet001\\Enum\\ACPI\\GenuineIntel_-_x86_Family_6_Model_15";

// A run of an adaptation on the XP-like disk, judged by the outside tools.
class P2Adapt : public P2AdaptXpImage {
 protected:
  void SetUp() override {
    P2AdaptXpImage::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    logs_ = dir_.file("logs");
    vxscan::Sh("mkdir -p " + ShellQuote(logs_));
    std::snprintf(EngineSettings::m_Layout.logsDirectory,
                  sizeof EngineSettings::m_Layout.logsDirectory, "%s", logs_.c_str());
    actions_ = dir_.file("actions.xml");
    ASSERT_TRUE(vxtest::WriteFileBytes(actions_, std::string_view(kVmActions)));
    std::snprintf(EngineSettings::m_Layout.p2vConfigurationFilePath,
                  sizeof EngineSettings::m_Layout.p2vConfigurationFilePath, "%s", actions_.c_str());
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    P2AdaptXpImage::TearDown();
  }

  // Makes the disk, builds the model over it and finds the installation.
  void Open(const vxxp::XpImageOptions& options = {}) {
    Close();
    ASSERT_EQ(vxxp::MakeXpImage(dir_.path(), options, &image_), "");
    Reopen();
  }
  void Reopen() {
    Scan({image_.disk}, false);
    CBaseObj::m_writeEnable = 1;
    part_ = Disk(0)->GetPartByStart(vxxp::kXpStartSector);
    ASSERT_NE(part_, nullptr);
    NTSearcher searcher(0);
    ASSERT_EQ(searcher.SearchForNTs(part_, NtSearchOptions{.versionTest = true}), 1u);
    item_ = *searcher.GetNTSearchList().begin();
  }

  // An options record with room for a custom driver list after it.
  struct Options {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(_ADJUST_OS_INFO) + 4096);
    _ADJUST_OS_INFO* get() { return reinterpret_cast<_ADJUST_OS_INFO*>(bytes.data()); }
    _ADJUST_OS_INFO* operator->() { return get(); }
    void Custom(const std::vector<std::pair<std::string, std::string>>& pairs) {
      get()->customDriversGiven = 1;
      char* p = get()->customDrivers;
      for (const auto& [id, path] : pairs) {
        std::memcpy(p, id.c_str(), id.size() + 1);
        p += id.size() + 1;
        std::memcpy(p, path.c_str(), path.size() + 1);
        p += path.size() + 1;
      }
      *p = 0;
    }
  };
  static Options VmOptions(uint32_t target) {
    Options o;
    o->target = target;
    return o;
  }

  JRV_STATUS RunVirtual(_ADJUST_OS_INFO* options, const char* text = nullptr,
                        uint32_t* result = nullptr) {
    uint32_t own = 0;
    return Reg_MakeP2VChanges_ForWinItem(man_, part_, &item_, options, result ? result : &own,
                                         text);
  }
  JRV_STATUS RunPhysical(_ADJUST_OS_INFO* options = nullptr) {
    return Reg_MakeP2PChanges_ForWinItem(man_, part_, &item_, options);
  }

  std::string Log(const char* name) { return vxscan::Sh("cat " + ShellQuote(logs_ + "/" + name)); }
  // The SYSTEM hive as the volume holds it now, or as a disk holds it.
  std::string Hive() { return HiveOf(image_); }
  std::string HiveOf(const vxxp::XpImage& disk) {
    std::string out = dir_.file("system.now");
    EXPECT_TRUE(vxtest::WriteFileBytes(
        out, std::string_view(vxxp::XpCat(disk, "WINDOWS/system32/config/system"))));
    return out;
  }
  static std::string Get(const std::string& hive, const std::string& key,
                         const std::string& value) {
    return vxscan::Sh("hivexget " + ShellQuote(hive) + " " + ShellQuote(key) + " " +
                      ShellQuote(value) + " 2>/dev/null");
  }
  static bool HasKey(const std::string& hive, const std::string& key) {
    int st = 0;
    vxscan::Sh("hivexget " + ShellQuote(hive) + " " + ShellQuote(key) + " >/dev/null 2>&1", &st);
    return st == 0;
  }
  static bool HasValue(const std::string& hive, const std::string& key, const std::string& value) {
    int st = 0;
    vxscan::Sh("hivexget " + ShellQuote(hive) + " " + ShellQuote(key) + " " + ShellQuote(value) +
                   " >/dev/null 2>&1",
               &st);
    return st == 0;
  }
  // The subkeys of a key, as hivexsh lists them.
  static std::string Subkeys(const std::string& hive, const std::string& key) {
    return vxscan::Sh("printf 'cd %s\\nls\\n' " + ShellQuote(key) + " | hivexsh " +
                      ShellQuote(hive) + " 2>&1");
  }
  // Empty when the volume's own check is clean.
  std::string VolumeFindings() {
    const std::string vol = dir_.file("vol.check");
    vxxp::ExtractVolume(image_, vol);
    int st = 0;
    const std::string said =
        vxscan::Sh((image_.fat ? "fsck.fat -n " : "ntfsfix -n ") + ShellQuote(vol) + " 2>&1", &st);
    return st == 0 ? "" : said;
  }
  std::string FromCab(const std::string& cab, const std::string& name) {
    return vxscan::Sh("cabextract -q -p -F " + name + " " + ShellQuote(cab));
  }

  std::string logs_, actions_;
  CPartition* part_ = nullptr;
  _NT_SEARCH_ITEM item_{};
};

TEST_F(P2Adapt, AVirtualBoxRunReadsItsListAndUnbindsTheOldProcessor) {
  Open();
  Options options = VmOptions(VIRTUAL_MACHINE_TARGET_VBOX);
  options->deviceMask = VIRTUAL_MACHINE_DEVICE_SCSI;
  options->subtypeMasks[3] = VIRTUAL_MACHINE_DEVICE_SCSI_LSILOGIC;
  uint32_t result = 0;
  EXPECT_EQ(RunVirtual(options.get(), nullptr, &result), JRV_OK);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(VolumeFindings(), "");
  const std::string hive = Hive();
  // The processor class keeps only what is not a driver instance.
  EXPECT_EQ(Subkeys(hive, kClassKey), "Properties\n");
  EXPECT_EQ(Get(hive, kClassKey, "Class"), "Processor\n");
  EXPECT_FALSE(HasKey(hive, kAcpiCpu + "\\_0"));
  EXPECT_TRUE(HasKey(hive, "\\ControlSet001\\Enum\\ACPI\\PNP0303\\4&1d401fb5&0"));
  EXPECT_EQ(Get(hive, "\\ControlSet001\\Services\\intelppm", "Start"), "3\n");
  // The VirtualBox list and its one asked-for optional device, nothing else.
  EXPECT_EQ(Get(hive, "\\ControlSet001\\Services\\VBoxMark", "Start"), "1\n");
  EXPECT_EQ(Get(hive, "\\ControlSet001\\Services\\LsiMark", "Start"), "2\n");
  for (const char* other : {"E1000Mark", "EsxMark", "VpcMark", "GenericMark"})
    EXPECT_FALSE(HasKey(hive, std::string("\\ControlSet001\\Services\\") + other)) << other;
  // The archives are searched service pack first.
  EXPECT_EQ(vxxp::XpCat(image_, "WINDOWS/system32/drivers/vboxkbd.sys"),
            FromCab(image_.spCab, "i8042prt.sys"));
  const std::string log = Log("p2v.log");
  const WINVER_FLAGS version = item_.WinFlags;
  for (const std::string& line :
       {std::string("P2V operation started, start time: "),
        std::string("\nVirtual disk vendor : 'VirtualBox'\n"),
        std::string("List of additional devices to install:\nlsilogic\n\n"),
        "\nTarget partition: Hard Disk " + std::to_string(part_->GetDiskNumber()) + ", Partition " +
            std::to_string(part_->GetPartNumber()) + ", Label - '",
        std::string("Found OS: Microsoft Windows ") + getWinDescription(&version) +
            " (i386, 'WINDOWS')\n",
        std::string("\nIniting offline 'HKLM\\SYSTEM' registry ('/WINDOWS/system32/config/system') "
                    "... Ok\nCurrentControlSet key is detected as 'ControlSet001'\n"),
        std::string("\nUninstall previous CPU driver:\nDeleting registry key '")
            .append(kClassKey)
            .append("\\0000' ... Ok\nDeleting registry key '")
            .append(kClassKey)
            .append("\\0001' ... Ok\n"),
        "Setting registry value 'Start' in '\\ControlSet001\\Services\\intelppm' to 3 ... Ok\n"
        "Deleting registry key '" +
            kAcpiCpu.substr(0) + "\\_0' ... Ok\nUninstall CPU driver ... Ok\n",
        std::string("\nP2V result: 0x0 (\"")}) {
    EXPECT_NE(log.find(line), std::string::npos) << "no line: " << line << "\nin:\n" << log;
  }
  EXPECT_EQ(log.find("!!!"), std::string::npos) << log;
}

// The general action file's setting names a file in the engine's own
// folder unless it is absolute: one lying in the working folder is not
// taken, and the missing file is said by its full path and its setting.
TEST_F(P2Adapt, ARelativeActionFileIsLookedForInTheEnginesFolder) {
  Open();
  char* here = ::getcwd(nullptr, 0);
  ASSERT_NE(here, nullptr);
  const std::string before = here;
  std::free(here);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  ASSERT_TRUE(vxtest::WriteFileBytes(dir_.file("cwd-actions.xml"), std::string_view(kVmActions)));
  std::snprintf(EngineSettings::m_Layout.p2vConfigurationFilePath,
                sizeof EngineSettings::m_Layout.p2vConfigurationFilePath, "%s", "cwd-actions.xml");
  Options options = VmOptions(VIRTUAL_MACHINE_TARGET_VBOX);
  const JRV_STATUS rc = RunVirtual(options.get());
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_NE(rc, JRV_OK) << "the working folder's file was taken";
  EXPECT_FALSE(HasKey(Hive(), "\\ControlSet001\\Services\\VBoxMark"));
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string folder = self;
  folder.resize(folder.rfind('/') + 1);
  const std::string log = Log("p2v.log");
  EXPECT_NE(log.find("!!!Error: '" + folder +
                     "cwd-actions.xml' (setting \"P2V configuration file path\") does not exist"),
            std::string::npos)
      << log;
}

TEST_F(P2Adapt, EachTargetReadsItsVendorsList) {
  const struct {
    uint32_t target;
    const char* vendor;
    JRV_STATUS status;
  } cases[] = {
      {VIRTUAL_MACHINE_TARGET_VMWARE, "VMware", JRV_OK},
      {VIRTUAL_MACHINE_TARGET_ESX, "VMwareESX", JRV_OK},
      {VIRTUAL_MACHINE_TARGET_ESX_OVF, "VMwareESX", JRV_OK},
      {VIRTUAL_MACHINE_TARGET_VPC, "VirtualPC", JRV_OK},
      {VIRTUAL_MACHINE_TARGET_VS, "VirtualServer", JRV_OK},
      {VIRTUAL_MACHINE_TARGET_HYPERV, "Hyper-V", JRV_OK},
      {VIRTUAL_MACHINE_TARGET_PARALLELS, "Parallels", JRV_OK},
      {VIRTUAL_MACHINE_TARGET_VBOX, "VirtualBox", JRV_OK},
      {VIRTUAL_MACHINE_TARGET_VBOX_OVF, "VirtualBox", JRV_OK},
      {VIRTUAL_MACHINE_TARGET_HYPERV_2012, "Hyper-V2012", JRV_OK},
      {kP2vTargetLinuxKvm, "LinuxKVM", JRV_OK},
      {0x3, "Invalid", JRV_E_BAD_PARAMETER},
      {0, "Invalid", JRV_E_BAD_PARAMETER},
  };
  for (const auto& c : cases) {
    JRV_STATUS status = JRV_OK;
    EXPECT_STREQ(P2VendorName(c.target, &status), c.vendor) << c.target;
    EXPECT_EQ(status, c.status) << c.target;
  }
  // On the disk: ESX's appliance reads the ESX list; an invalid target
  // ends the run before the action file and leaves the hive as it was.
  Open();
  Options esx = VmOptions(VIRTUAL_MACHINE_TARGET_ESX_OVF);
  EXPECT_EQ(RunVirtual(esx.get()), JRV_OK);
  std::string hive = Hive();
  EXPECT_EQ(Get(hive, "\\ControlSet001\\Services\\EsxMark", "Start"), "4\n");
  EXPECT_FALSE(HasKey(hive, "\\ControlSet001\\Services\\VBoxMark"));
  const std::string before = vxtest::FileDigest(hive);
  Options invalid = VmOptions(0x3);
  uint32_t result = 0;
  EXPECT_EQ(RunVirtual(invalid.get(), nullptr, &result), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(result, uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(vxtest::FileDigest(Hive()), before);
  const std::string log = Log("p2v.log");
  EXPECT_NE(log.find("\nVirtual disk vendor : 'Invalid'\n!!!Error: Virtual disk vendor is "
                     "invalid\n\nP2V result: 0x1100a (!!!Error: \""),
            std::string::npos)
      << log;
}

TEST_F(P2Adapt, WithoutOptionsTheGeneralListApplies) {
  Open();
  EXPECT_EQ(RunVirtual(nullptr), JRV_OK);
  const std::string hive = Hive();
  EXPECT_EQ(Get(hive, "\\ControlSet001\\Services\\GenericMark", "Start"), "6\n");
  EXPECT_FALSE(HasKey(hive, "\\ControlSet001\\Services\\VBoxMark"));
  EXPECT_EQ(Log("p2v.log").find("Virtual disk vendor"), std::string::npos);
}

TEST_F(P2Adapt, ACallersOwnActionFileKeepsTheProcessorDriver) {
  Open();
  const std::string own = dir_.file("own.xml");
  ASSERT_TRUE(vxtest::WriteFileBytes(own, std::string_view(kVmActions)));
  Options options = VmOptions(VIRTUAL_MACHINE_TARGET_VBOX);
  EXPECT_EQ(RunVirtual(options.get(), own.c_str()), JRV_OK);
  const std::string hive = Hive();
  EXPECT_EQ(Get(hive, "\\ControlSet001\\Services\\VBoxMark", "Start"), "1\n");
  EXPECT_EQ(Subkeys(hive, kClassKey), "0000\n0001\nProperties\n");
  EXPECT_TRUE(HasKey(hive, kAcpiCpu + "\\_0"));
  EXPECT_EQ(Log("p2v.log").find("Uninstall previous CPU driver"), std::string::npos);
}

TEST_F(P2Adapt, A64BitSystemForVirtualPcIsWarnedAboutAndAdapted) {
  vxxp::XpImageOptions xp64;
  xp64.x64 = true;
  xp64.version = "5.2.3790.3959";
  Open(xp64);
  ASSERT_NE(item_.WinFlags & kWin64Bit, 0u);
  Options options = VmOptions(VIRTUAL_MACHINE_TARGET_VPC);
  EXPECT_EQ(RunVirtual(options.get()), JRV_OK);
  EXPECT_EQ(Get(Hive(), "\\ControlSet001\\Services\\VpcMark", "Start"), "5\n");
  EXPECT_NE(Log("p2v.log").find("\n!!!Warning: Please note, that selected virtualization "
                                "application may not support x64 guest OS.\nThus you won't be "
                                "able to boot and use this virtualized Windows OS x64 edition.\n"),
            std::string::npos);
}

// The USB and PS/2 critical device entries a physical run leaves.
const char* const kUsbKeys[] = {"GENERIC_HID_DEVICE",
                                "HID_DEVICE_SYSTEM_KEYBOARD",
                                "HID_DEVICE_SYSTEM_MOUSE",
                                "USB#Class_03&SubClass_01",
                                "USB#Class_03",
                                "USB#CLASS_09&SUBCLASS_01",
                                "USB#CLASS_09",
                                "USB#COMPOSITE",
                                "USB#ROOT_HUB",
                                "USB#ROOT_HUB20"};
const char* const kPs2Keys[] = {"*pnp0303", "*pnp0f03", "PS2_KEYBOARD", "PS2_MOUSE"};
const std::string kCdd = "\\ControlSet001\\Control\\CriticalDeviceDatabase\\";
const std::string kPort = "\\ControlSet001\\Services\\i8042prt";

class P2AdaptPhysical : public P2Adapt {
 protected:
  // What a finished physical run on XP leaves.
  void JudgeDone(const std::string& hive) {
    for (const char* key : kUsbKeys) EXPECT_TRUE(HasKey(hive, kCdd + key)) << key;
    EXPECT_EQ(Get(hive, kCdd + "USB#COMPOSITE", "Service"), "usbccgp\n");
    EXPECT_EQ(Get(hive, kCdd + "HID_DEVICE_SYSTEM_MOUSE", "ClassGUID"),
              "{4d36e96f-e325-11ce-bfc1-08002be10318}\n");
    // An entry that was there stays as it was.
    EXPECT_EQ(Get(hive, kCdd + "USB#ROOT_HUB", "Service"), "oldhub\n");
    for (const char* key : kPs2Keys)
      EXPECT_EQ(Get(hive, kCdd + key, "Service"), "i8042prt\n") << key;
    EXPECT_EQ(Get(hive, kCdd + "PS2_MOUSE", "ClassGUID"),
              "{4D36E96F-E325-11CE-BFC1-08002BE10318}\n");
    EXPECT_EQ(Subkeys(hive, kClassKey), "Properties\n");
    EXPECT_EQ(Get(hive, kPort + "\\Parameters", "PollingIterations"), "12000\n");
    EXPECT_EQ(Get(hive, kPort + "\\Parameters", "PollingIterationsMaximum"), "12000\n");
    EXPECT_EQ(Get(hive, kPort + "\\Parameters", "ResendIterations"), "3\n");
    EXPECT_EQ(Get(hive, kPort, "Start"), "1\n");
  }
};

TEST_F(P2AdaptPhysical, AnXpRunSetsUpUsbAndThePs2PortDriver) {
  Open();
  EXPECT_EQ(RunPhysical(), JRV_OK);
  EXPECT_EQ(VolumeFindings(), "");
  const std::string hive = Hive();
  JudgeDone(hive);
  // Start was 3: every value of the service is written.
  EXPECT_EQ(Get(hive, kPort, "ErrorControl"), "1\n");
  EXPECT_EQ(Get(hive, kPort, "Type"), "1\n");
  EXPECT_EQ(Get(hive, kPort, "DisplayName"), "i8042 Keyboard and PS/2 Mouse Port Driver\n");
  EXPECT_EQ(Get(hive, kPort, "ImagePath"), "system32\\DRIVERS\\i8042prt.sys\n");
  EXPECT_EQ(vxxp::XpCat(image_, "WINDOWS/system32/drivers/i8042prt.sys"),
            FromCab(image_.spCab, "i8042prt.sys"));
  const std::string log = Log("p2p.log");
  for (const std::string& line :
       {std::string("P2P operation started, start time: "),
        std::string("\nUninstall previous CPU driver:\n"),
        std::string("\nMove from PS/2 to USB HID devices ... Ok\n"),
        std::string("\nSetting up mouse driver:\nExtracting 'i8042prt.sys' from '"),
        std::string("sp2.cab' to '/WINDOWS/system32/drivers/i8042prt.sys' ... Ok\n"),
        std::string("Setting up registry for mouse driver ... Ok\n"),
        std::string("\nP2P result: 0x0 (\"")})
    EXPECT_NE(log.find(line), std::string::npos) << "no line: " << line << "\nin:\n" << log;
}

TEST_F(P2AdaptPhysical, ARightPortServiceAndDriverFileAreKept) {
  vxxp::XpImageOptions options;
  options.i8042Start = 1;
  options.i8042Installed = true;
  Open(options);
  EXPECT_EQ(RunPhysical(), JRV_OK);
  const std::string hive = Hive();
  JudgeDone(hive);
  // Not rewritten: the values the fixture left out stay out.
  EXPECT_FALSE(HasValue(hive, kPort, "DisplayName"));
  EXPECT_EQ(Get(hive, kPort, "Group"), "Keyboard Port\n");
  EXPECT_EQ(vxxp::XpCat(image_, "WINDOWS/system32/drivers/i8042prt.sys"),
            vxxp::XpFileBytes("system32", "i8042prt.sys"));
  EXPECT_NE(
      Log("p2p.log").find("Extracting 'i8042prt.sys' to "
                          "'/WINDOWS/system32/drivers/i8042prt.sys' ... File already exists\n"),
      std::string::npos);
}

TEST_F(P2AdaptPhysical, Windows7GetsOnlyTheProcessorUsbAndCustomSteps) {
  vxxp::XpImageOptions seven;
  seven.version = "6.1.7601.17514";
  seven.driverCache = false;
  Open(seven);
  ASSERT_EQ(item_.WinFlags & kWinTypeMask, uint32_t{WINTYPE_7});
  const std::string custom = dir_.file("custom.xml");
  ASSERT_TRUE(vxtest::WriteFileBytes(custom, std::string_view(kVmActions)));
  Options options;
  options.Custom({{"GENERIC_DEV", custom}});
  EXPECT_EQ(RunPhysical(options.get()), JRV_OK);
  const std::string hive = Hive();
  EXPECT_EQ(Subkeys(hive, kClassKey), "Properties\n");
  for (const char* key : kUsbKeys) EXPECT_TRUE(HasKey(hive, kCdd + key)) << key;
  EXPECT_EQ(Get(hive, "\\ControlSet001\\Services\\GenericMark", "Start"), "6\n");
  // No PS/2 step: the service and its entries are as they were.
  EXPECT_EQ(Get(hive, kPort, "Start"), "3\n");
  for (const char* key : kPs2Keys) EXPECT_FALSE(HasKey(hive, kCdd + key)) << key;
  int st = 0;
  vxxp::XpCat(image_, "WINDOWS/system32/drivers/i8042prt.sys", &st);
  EXPECT_NE(st, 0);
  EXPECT_EQ(Log("p2p.log").find("Setting up mouse driver"), std::string::npos);
}

TEST_F(P2AdaptPhysical, CustomDriverFilesAreRemovedOnceAndOnlyWhenTheyWereActionFiles) {
  Open();
  const std::string a = dir_.file("a.xml"), b = dir_.file("b.xml"), c = dir_.file("c.xml");
  const std::string notes = dir_.file("notes.txt");
  for (const std::string& f : {a, b, c})
    ASSERT_TRUE(vxtest::WriteFileBytes(f, std::string_view(kVmActions)));
  ASSERT_TRUE(vxtest::WriteFileBytes(notes, std::string_view("the user's own notes")));
  Options options;
  options.Custom({{"VBOX_DEV", a},
                  {"LSI_DEV", a},  // the same file in a row: removed once
                  {"ESX_DEV", b},
                  {"VPC_DEV", c},
                  {"E1000_DEV", b},  // again, not in a row: listed twice
                  {"GENERIC_DEV", notes}});
  EXPECT_EQ(RunPhysical(options.get()), JRV_OK);
  const std::string hive = Hive();
  for (const char* mark : {"VBoxMark", "LsiMark", "EsxMark", "VpcMark", "E1000Mark"})
    EXPECT_TRUE(HasKey(hive, std::string("\\ControlSet001\\Services\\") + mark)) << mark;
  for (const std::string& f : {a, b, c}) EXPECT_NE(::access(f.c_str(), F_OK), 0) << f;
  EXPECT_EQ(::access(notes.c_str(), F_OK), 0) << "a file that is no action file was removed";
  const std::string log = Log("p2p.log");
  const std::string cleaning = log.substr(log.find("\n\nCleaning up:\n"));
  EXPECT_EQ(cleaning.substr(0, cleaning.find("\nP2P result")),
            "\n\nCleaning up:\nDeleting file '" + a + "' ... Ok\nDeleting file '" + b +
                "' ... Ok\nDeleting file '" + c + "' ... Ok\n!!!Warning: Deleting file '" + b +
                "' ... Failed (No file exists)\n");
}

// The Windows volume mounted on the host through ntfs-3g, as a user's
// system holds it: the run takes the host route, and a folder of the
// volume replaced by a link to a host folder must not carry the run's
// writes (the hive, the port driver) out of the volume.
class P2AdaptMounted : public P2AdaptPhysical {
 protected:
  void SetUp() override {
    P2AdaptPhysical::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("losetup", "ntfs-3g", "fusermount", "md5sum");
  }
  void TearDown() override { Unmount(); }
  void Mount() {
    mount_ = dir_.file("mnt");
    vxscan::Sh("mkdir -p " + ShellQuote(mount_));
    loop_ = vxscan::Trim(vxscan::Sh(
        "losetup -f --show -o " + std::to_string(image_.startSector * 512) + " --sizelimit " +
        std::to_string(image_.volumeBytes) + " " + ShellQuote(image_.disk)));
    ASSERT_FALSE(loop_.empty());
    int st = 0;
    vxscan::Sh("ntfs-3g " + loop_ + " " + ShellQuote(mount_) + " 2>&1", &st);
    ASSERT_EQ(st, 0);
    part_->SetMountPath(mount_.c_str());
  }
  void Unmount() {
    if (!mount_.empty()) vxscan::Sh("fusermount -u " + ShellQuote(mount_) + " 2>/dev/null");
    if (!loop_.empty()) vxscan::Sh("losetup -d " + loop_);
    mount_.clear();
    loop_.clear();
  }
  // The digest of every file below a host folder.
  static std::string TreeSums(const std::string& folder) {
    return vxscan::Sh("cd " + ShellQuote(folder) +
                      " && find . -type f | LC_ALL=C sort | xargs -r md5sum");
  }
  std::string mount_, loop_;
};

TEST_F(P2AdaptMounted, ALinkAnywhereOnTheWayRefusesTheRun) {
  // Each name on the way to the port driver, in turn a link to a host
  // folder holding what the volume held there.
  const char* const levels[] = {"WINDOWS", "WINDOWS/system32", "WINDOWS/system32/drivers",
                                "WINDOWS/system32/drivers/i8042prt.sys"};
  for (const char* level : levels) {
    SCOPED_TRACE(level);
    Open();
    Mount();
    const std::string outside = dir_.file("outside");
    const std::string inVolume = mount_ + "/" + level;
    const std::string target =
        outside + "/" + std::string(level).substr(std::string(level).rfind('/') + 1);
    vxscan::Sh("rm -rf " + ShellQuote(outside) + " && mkdir -p " + ShellQuote(outside) +
               " && { [ ! -e " + ShellQuote(inVolume) + " ] || cp -a " + ShellQuote(inVolume) +
               " " + ShellQuote(outside) + "/; } && rm -rf " + ShellQuote(inVolume) + " && ln -s " +
               ShellQuote(target) + " " + ShellQuote(inVolume));
    ASSERT_EQ(vxscan::Sh("[ -L " + ShellQuote(inVolume) + " ] && echo link"), "link\n")
        << "the link was not made on the mounted volume";
    const std::string before = TreeSums(outside);
    EXPECT_EQ(RunPhysical(), uint32_t{JRV_E_ACCESS_DENIED});
    EXPECT_EQ(TreeSums(outside), before) << "a host folder was written";
    EXPECT_EQ(vxscan::Sh("ls -A " + ShellQuote(outside) + "/.. | grep -c i8042prt"), "0\n");
    EXPECT_NE(Log("p2p.log").find("passes through a symbolic link: not written\n"),
              std::string::npos);
    Unmount();
    EXPECT_EQ(VolumeFindings(), "");
  }
}

TEST_F(P2AdaptMounted, WithoutLinksTheRunWritesTheMountedVolume) {
  Open();
  Mount();
  EXPECT_EQ(RunPhysical(), JRV_OK);
  Unmount();
  EXPECT_EQ(VolumeFindings(), "");
  JudgeDone(Hive());
  EXPECT_EQ(vxxp::XpCat(image_, "WINDOWS/system32/drivers/i8042prt.sys"),
            FromCab(image_.spCab, "i8042prt.sys"));
}

// A physical run cut after any write leaves every file whole and a hive
// that opens; the run started again finishes the work. On NTFS the one
// gap no write order closes is $MFT's own record and its copy in
// $MFTMirr, two places on the disk: each new file grows $MFT and so
// rewrites that record, the copy at once after it. A cut between the two
// leaves the mirror one record behind, which ntfs-3g refuses until
// ntfsfix rewrites it from $MFT and the next run mends before anything
// else; Windows reads $MFT itself.
class P2AdaptCut : public P2AdaptPhysical {
 protected:
  void Points(bool every) {
    vxxp::XpImageOptions options;
    options.fat = Fat();
    Open(options);
    fresh_ = dir_.file("fresh.img");
    vxscan::Sh("cp --sparse=always " + ShellQuote(image_.disk) + " " + ShellQuote(fresh_));
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    guards_[0]->writes = 0;
    guards_[0]->log = &writes;
    ASSERT_EQ(RunPhysical(), JRV_OK);
    guards_[0]->log = nullptr;
    const uint64_t total = guards_[0]->writes;
    ASSERT_GT(total, 0u);
    doneIni_ = BootIni(image_);
    // The sample holds a cut just before the first write of the mirror.
    const size_t mirror = Fat() ? writes.size() : vxxp::FirstMirrorWrite(image_, writes);
    ASSERT_TRUE(Fat() || mirror < writes.size()) << "the run never writes $MFTMirr";
    for (int64_t k : vxtest::CutPoints(total, every, {mirror})) {
      SCOPED_TRACE("cut after write " + std::to_string(k) + " of " + std::to_string(total));
      const JRV_STATUS cut = CutAt(k);
      const vxxp::XpImage seen = JudgeCut(k);
      // A run that says it finished has finished (the last writes only
      // close the volume).
      if (cut == JRV_OK) {
        JudgeDone(HiveOf(seen));
      }
      Reopen();
      EXPECT_EQ(RunPhysical(), JRV_OK);
      Close();
      EXPECT_EQ(VolumeFindings(), "");
      JudgeDone(Hive());
      EXPECT_EQ(vxxp::XpCat(image_, "WINDOWS/system32/drivers/i8042prt.sys"),
                FromCab(image_.spCab, "i8042prt.sys"));
      EXPECT_EQ(FilesNotAsPut(image_), "");
      // Each entry of a finished run, and no other (a run over a finished
      // one lists the kernel and HAL entries a second time).
      EXPECT_EQ(Lines(BootIni(image_)), Lines(doneIni_));
      if (HasFailure()) return;
    }
  }
  virtual bool Fat() const { return true; }

  // The fresh disk run again with the writes after the first `k` lost.
  JRV_STATUS CutAt(int64_t k) {
    Close();
    vxscan::Sh("cp --sparse=always " + ShellQuote(fresh_) + " " + ShellQuote(image_.disk));
    Reopen();
    guards_[0]->writesLeft = k;
    const JRV_STATUS cut = RunPhysical();
    Close();
    return cut;
  }

  // The volume with its check's findings mended (the disk itself left as
  // the cut left it), for the outside tools: a cut in the middle of an
  // allocation may leave clusters no file owns, which the user's check
  // mends before starting again.
  vxxp::XpImage Mended(const char* check) {
    vxxp::XpImage view = image_;
    view.disk = dir_.file("mended.img");
    const std::string vol = dir_.file("vol.mend");
    vxxp::ExtractVolume(image_, vol);
    vxscan::Sh("cp --sparse=always " + ShellQuote(image_.disk) + " " + ShellQuote(view.disk) +
               "; " + check + " " + ShellQuote(vol) + " >/dev/null 2>&1; dd if=" + ShellQuote(vol) +
               " of=" + ShellQuote(view.disk) + " bs=1M oflag=seek_bytes seek=" +
               std::to_string(image_.startSector * 512) + " conv=notrunc status=none");
    return view;
  }

  // The volume as the cut left it, judged by the outside tools; gives the
  // disk they read the files from.
  vxxp::XpImage JudgeCut(int64_t k) {
    vxxp::XpImage seen = image_;
    if (image_.fat) {
      if (!VolumeFindings().empty()) {
        seen = Mended("fsck.fat -a");
        // The user's check runs on the disk too.
        vxscan::Sh("cp --sparse=always " + ShellQuote(seen.disk) + " " + ShellQuote(image_.disk));
        seen = image_;
      }
    } else if (JudgeMirrorWindow(k)) {
      // -d: without marking the volume for Windows' check, which the
      // tools then refuse.
      seen = Mended("ntfsfix -d");
    }
    const std::string vol = dir_.file("vol.seen");
    vxxp::ExtractVolume(seen, vol);
    int st = 0;
    const std::string said =
        vxscan::Sh((seen.fat ? "fsck.fat -n " : "ntfsfix -n ") + ShellQuote(vol) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << said;
    const std::string driver = vxxp::XpCat(seen, "WINDOWS/system32/drivers/i8042prt.sys", &st);
    if (st == 0) {
      EXPECT_EQ(driver, FromCab(image_.spCab, "i8042prt.sys"));
    }
    EXPECT_EQ(vxscan::Sh("printf 'cd \\\\Select\\nlsval\\n' | hivexsh " + ShellQuote(HiveOf(seen)) +
                         " >/dev/null 2>&1; echo $?"),
              "0\n");
    EXPECT_EQ(FilesNotAsPut(seen, ReplaceWindow::kNewBeside), "");
    // boot.ini old or new, whole; between the two renames of its writer
    // the name is free, the old text and the new one beside it.
    const std::string old = vxscan::Sh("cat " + ShellQuote(image_.tree + "/boot.ini"));
    const std::string ini = BootIni(seen, &st);
    if (st == 0) {
      EXPECT_TRUE(ini == old || ini == doneIni_) << ini;
    } else {
      EXPECT_EQ(vxxp::XpCat(seen, "BOOTINI.OLD"), old);
      EXPECT_EQ(vxxp::XpCat(seen, "BOOTINI.NEW"), doneIni_);
    }
    return seen;
  }

  // ntfsfix -n may find $MFT's record and its copy in $MFTMirr apart, and
  // nothing else, only where the very next write of the run closes it.
  // True when it found them apart.
  bool JudgeMirrorWindow(int64_t k) {
    auto findings = [&](std::string* said) {
      const std::string vol = dir_.file("vol.check");
      vxxp::ExtractVolume(image_, vol);
      return vxtest::NtfsFindings(vol, said);
    };
    std::string said;
    const unsigned found = findings(&said);
    EXPECT_EQ(found & ~unsigned{vxtest::kMirrorDiffers}, 0u) << said;
    if (!(found & vxtest::kMirrorDiffers)) return false;
    const std::string cut = dir_.file("cut.img");
    vxscan::Sh("cp --sparse=always " + ShellQuote(image_.disk) + " " + ShellQuote(cut));
    CutAt(k + 1);
    std::string after;
    EXPECT_EQ(findings(&after) & vxtest::kMirrorDiffers, 0u)
        << said << "\nand after the next write:\n"
        << after;
    vxscan::Sh("mv " + ShellQuote(cut) + " " + ShellQuote(image_.disk));
    return true;
  }

  static std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  }

  // boot.ini as the disk holds it; the volume's names ignore letter case,
  // and it is written back as "BOOT.INI", which ntfscat tells apart.
  static std::string BootIni(const vxxp::XpImage& disk, int* status = nullptr) {
    int st = 0;
    std::string text = vxxp::XpCat(disk, "BOOT.INI", &st);
    if (st != 0) text = vxxp::XpCat(disk, "boot.ini", &st);
    if (status) *status = st;
    return text;
  }

  // The files put on the volume that no longer read as put (the SYSTEM
  // hive and boot.ini aside, which the run changes), one a line.
  // What a cut may leave of a file the kernel and HAL stage replaces.
  enum class ReplaceWindow {
    kNone,
    // On a volume, whose rename does not replace, the stage deletes the
    // old file and renames the whole new one over: between the two the
    // name is free and the new file lies beside it as "<name>.part",
    // which the run started again puts back.
    kNewBeside,
  };

  std::string FilesNotAsPut(const vxxp::XpImage& disk,
                            ReplaceWindow window = ReplaceWindow::kNone) {
    const std::string vol = dir_.file("vol.files");
    vxxp::ExtractVolume(disk, vol);
    const std::string cat = disk.fat
                                ? "MTOOLS_SKIP_CHECK=1 mtype -i " + ShellQuote(vol) + " \"::/$1\""
                                : "ntfscat " + ShellQuote(vol) + " \"/$1\"";
    // The files the stage replaces are put back as the installation had
    // them by the fixture's default choice.
    const std::string beside =
        window == ReplaceWindow::kNewBeside
            ? "case \"$f\" in WINDOWS/system32/ntoskrnl.exe|WINDOWS/system32/ntkrnlpa.exe|"
              "WINDOWS/system32/hal.dll) "
              "if ! got \"$f\" >/dev/null 2>&1 && got \"$f.part\" 2>/dev/null | cmp -s - \"$f\"; "
              "then continue; fi;; esac; "
            : "";
    return vxscan::Sh("got() { " + cat + "; }; cd " + ShellQuote(image_.tree) +
                      " && find . -type f ! -path ./WINDOWS/system32/config/system ! -path "
                      "./boot.ini | cut -c3- | "
                      "while read -r f; do got \"$f\" 2>/dev/null | cmp -s - \"$f\" && continue; " +
                      beside + "echo \"$f\"; done");
  }

  std::string fresh_, doneIni_;
};

TEST_F(P2AdaptCut, ACutAtSampledWritesEndsDoneWhenRunAgain) { Points(false); }
TEST_F(P2AdaptCut, ACutAtEveryWriteEndsDoneWhenRunAgain) { Points(true); }

class P2AdaptNtfsCut : public P2AdaptCut {
 protected:
  bool Fat() const override { return false; }
};

TEST_F(P2AdaptNtfsCut, ACutAtSampledWritesEndsDoneWhenRunAgain) { Points(false); }
TEST_F(P2AdaptNtfsCut, ACutAtEveryWriteEndsDoneWhenRunAgain) { Points(true); }

}  // namespace
