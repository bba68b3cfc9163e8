// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel and HAL stage of the adaptation to new hardware: the type
// table and its choice rules, then the stage on a small XP-like disk
// (xpimage_fixture.h). The outside tools judge the result: ntfscat or
// mtype the files and boot.ini, cabextract the bytes an archive holds,
// hivexget and hivexsh the SYSTEM hive, ntfsfix -n or fsck.fat -n the
// volume. A run cut after any write leaves boot.ini old or new, the
// kernel and HAL files whole and the hive readable, and a run started
// again finishes the work, on FAT and on NTFS (see P2KernelHalCut).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/partbase.h"
#include "engine/boot/winversion.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/reg/src/regfile.h"
#include "engine/stub1/p2v/p2actions.h"
#include "engine/stub1/p2v/p2cabfiles.h"
#include "engine/stub1/p2v/p2haltypes.h"
#include "engine/stub1/p2v/p2kernelhal.h"
#include "engine/stub1/tests/model/xpimage_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filedigest.h"
#include "testsupport/ntfsfindings.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;
using vxtest::ShellQuote;

// --- The type table and its rules -------------------------------------

TEST(P2HalTypes, TheDefaultFollowsTheSettingUnlessItsTypeIsGone) {
  P2HalAvailability all;
  P2HalAvailability noAcpi;
  noAcpi.RowFailed(P2_HAL_ACPI);
  P2HalAvailability noUpKernel;
  noUpKernel.RowFailed(P2_HAL_STANDARD);
  P2HalAvailability paeOnly;
  paeOnly.RowFailed(P2_HAL_NONE);
  const struct {
    const char* setting;
    const P2HalAvailability& available;
    P2HalType expected;
  } cases[] = {
      {"ACPI", all, P2_HAL_ACPI},
      {"acpi", all, P2_HAL_ACPI},
      {"Uni", all, P2_HAL_UNI},
      {"MULTI", all, P2_HAL_MULTI},
      {"Standard", all, P2_HAL_STANDARD},
      {"Old", all, P2_HAL_OLD},
      {"Legacy PC", all, P2_HAL_OLD},  // a description is no setting
      {"", all, P2_HAL_OLD},
      {nullptr, all, P2_HAL_OLD},
      {"ACPI", noAcpi, P2_HAL_OLD},
      {"Uni", noAcpi, P2_HAL_UNI},
      // The uniprocessor kernel is needed by ACPI, Uni and Standard.
      {"ACPI", noUpKernel, P2_HAL_OLD},
      {"Uni", noUpKernel, P2_HAL_OLD},
      {"Standard", noUpKernel, P2_HAL_OLD},
      {"Multi", noUpKernel, P2_HAL_MULTI},
      // A file of no type of its own takes nothing away.
      {"Standard", paeOnly, P2_HAL_STANDARD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(none)");
    EXPECT_EQ(P2_DefaultHalType(c.setting, c.available), c.expected);
  }
  P2HalAvailability lost;
  lost.backedUp = false;
  EXPECT_FALSE(lost.Offers(P2_HAL_OLD));
  EXPECT_TRUE(all.Offers(P2_HAL_OLD));
  for (int t = 0; t < kP2HalExtractedTypes; ++t) lost.RowFailed(static_cast<P2HalType>(t));
  EXPECT_FALSE(lost.AnyExtracted());
}

// Every file the activation copies is one the backup or the extraction
// leaves in system32, never a name Windows starts; every type's boot.ini
// entry names files that exist after a run.
TEST(P2HalTypes, EveryActivatedFileComesFromTheBackupOrTheArchives) {
  std::set<std::string> made;
  const std::set<std::string> active = {"ntoskrnl.exe", "ntkrnlpa.exe", "hal.dll"};
  for (size_t i = 0; i < kP2HalFileRows; ++i) {
    const P2HalFileRow& row = Reg_P2P_FilesSetHal1[i];
    const char* name = row.backup || row.copy ? row.secondName : row.file;
    ASSERT_NE(name, nullptr) << row.file;
    EXPECT_EQ(active.count(name), 0u) << name << " would be written over a started name";
    made.insert(name);
  }
  std::set<int> typesActivated;
  for (size_t i = 0; i < kP2HalActivateRows; ++i) {
    const P2HalActivateRow& row = Reg_P2P_FilesSetHal2[i];
    EXPECT_EQ(made.count(row.file), 1u) << row.file;
    EXPECT_EQ(active.count(row.activeName), 1u) << row.activeName;
    typesActivated.insert(row.type);
  }
  EXPECT_EQ(typesActivated, (std::set<int>{0, 1, 2, 3, 4}));
  for (const P2HalTypeInfo& t : kP2HalTypes) {
    EXPECT_EQ(made.count(t.kernel), 1u) << t.description;
    EXPECT_EQ(made.count(t.hal), 1u) << t.description;
  }
  EXPECT_EQ(P2_HalRegistryValues(P2_HAL_STANDARD), nullptr);
  EXPECT_EQ(P2_HalRegistryValues(P2_HAL_OLD), nullptr);
  EXPECT_STREQ(P2_HalRegistryValues(P2_HAL_MULTI)->infSection, "ACPIAPIC_MP_HAL");
}

// --- The stage on an XP-like disk ---------------------------------------

constexpr char kComputerClass[] = "{4D36E966-E325-11CE-BFC1-08002BE10318}";
constexpr char kWindows[] = "/WINDOWS";
constexpr char kHivePath[] = "/WINDOWS/system32/config/system";
const char* const kStartedNames[] = {"ntoskrnl.exe", "ntkrnlpa.exe", "hal.dll"};

// The HAL device as XP leaves it on a uniprocessor ACPI machine; `driver`
// is its "Driver" value.
std::string HalDeviceReg(const std::string& driver) {
  const std::string cls = std::string("[\\ControlSet001\\Control\\Class\\") + kComputerClass;
  std::string escaped;
  for (char ch : driver) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  return cls + "]\n\"Class\"=\"Computer\"\n\n" + cls +
         "\\0000]\n\"InfSection\"=\"ACPIAPIC_UP_HAL\"\n\"MatchingDeviceId\"=\"acpiapic_up\"\n"
         "\"DriverDesc\"=\"ACPI Uniprocessor PC\"\n\n"
         "[\\ControlSet001\\Enum\\Root]\n\n[\\ControlSet001\\Enum\\Root\\ACPI_HAL]\n\n"
         "[\\ControlSet001\\Enum\\Root\\ACPI_HAL\\0000]\n\"Driver\"=\"" +
         escaped + "\"\n\"HardwareID\"=" + vxxp::MultiSz({u"acpiapic_up"}) +
         "\n\"DeviceDesc\"=\"ACPI Uniprocessor PC\"\n\n";
}

class P2KernelHal : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscat", "ntfsfix", "mkfs.fat", "mcopy", "mtype", "fsck.fat",
                  "hivexget", "hivexsh", "hivexregedit", "gcab", "cabextract", "python3",
                  "x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-ld");
    std::memcpy(savedSetting_, EngineSettings::m_Layout.universalRestoreHalType,
                sizeof savedSetting_);
  }
  void TearDown() override {
    std::memcpy(EngineSettings::m_Layout.universalRestoreHalType, savedSetting_,
                sizeof savedSetting_);
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // The image, its archives made here: the kernels in them are PE files
  // with version resources of their own (a folder whose kernel has none is
  // no Windows to the boot.ini repair), the HALs the fixture's bytes;
  // `without` names files left out of both. The installation has its PAE
  // kernel, as XP from SP2 on has.
  void Make(const std::vector<std::string>& without = {}, const std::string& driver = {},
            vxxp::XpImageOptions options = {}) {
    options.fat = Fat();
    options.extraReg +=
        HalDeviceReg(driver.empty() ? std::string(kComputerClass) + "\\0000" : driver);
    options.driverCache = false;
    const std::string cabs = "WINDOWS/Driver Cache/i386/";
    const std::string scratch = dir_.file("kernels");
    Sh("mkdir -p " + ShellQuote(scratch));
    uint32_t build = 0;
    // Made once per process: the tool chain takes a while for each.
    static std::map<uint32_t, std::string> made;
    auto kernel = [&](uint32_t number) {
      std::string& bytes = made[number];
      if (!bytes.empty()) return bytes;
      const std::string out = scratch + "/k" + std::to_string(number) + ".exe";
      EXPECT_EQ(vxxp::MakeKernel(scratch, "5.1.2600." + std::to_string(number), false, out), "");
      bytes = Bytes(out);
      return bytes;
    };
    options.extraFiles.emplace_back("WINDOWS/system32/ntkrnlpa.exe", kernel(5513));
    for (const std::string cab : {"driver.cab", "sp2.cab"}) {
      std::vector<std::pair<std::string, std::string>> files;
      for (const std::string& name : vxxp::XpCabFileNames()) {
        if (std::find(without.begin(), without.end(), name) != without.end()) continue;
        files.emplace_back(
            name, vxxp::IsXpKernelName(name) ? kernel(++build) : vxxp::XpFileBytes(cab, name));
      }
      const std::string archive = dir_.file("made-" + cab);
      ASSERT_EQ(vxxp::MakeCab(dir_.file("cab-" + cab), archive, files), "");
      options.extraFiles.emplace_back(cabs + cab, Bytes(archive));
    }
    ASSERT_EQ(vxxp::MakeXpImage(dir_.path(), options, &image_), "");
    spCab_ = image_.tree + "/" + cabs + "sp2.cab";
    kernel_ = Bytes(image_.tree + "/WINDOWS/system32/ntoskrnl.exe");
    pae_ = Bytes(image_.tree + "/WINDOWS/system32/ntkrnlpa.exe");
    fresh_ = dir_.file("fresh.img");
    Sh("cp --sparse=always " + ShellQuote(image_.disk) + " " + ShellQuote(fresh_));
  }
  void Restore() { Sh("cp --sparse=always " + ShellQuote(fresh_) + " " + ShellQuote(image_.disk)); }

  virtual bool Fat() const { return false; }
  // Where a run's writes go (first sector, count), when set.
  std::vector<std::pair<uint64_t, uint32_t>>* log_ = nullptr;

  struct Outcome {
    JRV_STATUS status = 0;
    uint32_t writes = 0;
  };

  // The stage with the setting, writes cut after the first `cut` (-1:
  // none), the hive closed (written back) after it as its caller does.
  // hostWindows: the Windows folder on the host instead of the volume.
  Outcome Run(const char* setting, int64_t cut = -1,
              WINVER_FLAGS version = WINTYPE_XP | WINMACHINE_I386 << kWinMachineShift,
              const std::string& hostWindows = {}) {
    Outcome o;
    std::snprintf(EngineSettings::m_Layout.universalRestoreHalType,
                  sizeof EngineSettings::m_Layout.universalRestoreHalType, "%s", setting);
    Scan({image_.disk}, false);
    for (auto* g : guards_) {
      g->writesLeft = cut;
      g->log = log_;
    }
    CPartition* part = Disk(0)->GetPartByStart(start_);
    EXPECT_NE(part, nullptr);
    if (part == nullptr) return o;
    CBaseObj::m_writeEnable = 1;
    OMVL::CRWBlock* block = part->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    EXPECT_NE(block, nullptr);
    OMVL::COMVL* volume = nullptr;
    if (block != nullptr && OMVLOpenVolume(block, &volume, 0, 0) != 0) volume = nullptr;
    RegFile* regFile = nullptr;
    REGNT::HREG hive = nullptr;
    uint32_t controlSet = 0;
    if (Reg_RegInit(&regFile, &hive, block, kHivePath, false) == 0)
      P2_GetCCSetNum(hive, &controlSet);
    char hostCab[kP2CabPathBytes] = "/WINDOWS/Driver Cache/";
    P2ActionContext context;
    context.version = version;
    context.volume = block;
    context.windowsFolder = kWindows;
    context.cabFolder = "/WINDOWS/Driver Cache/";
    const std::string hostCabs = hostWindows + "/Driver Cache/";
    if (!hostWindows.empty()) {
      context.volume = nullptr;
      context.windowsFolder = hostWindows.c_str();
      context.cabFolder = hostCabs.c_str();
    }
    context.hostCabFolder = hostCab;
    context.hive = hive;
    context.controlSet = controlSet;
    o.status = P2_SwitchKernelAndHal(context, part, "WINDOWS");
    if (hive != nullptr) Reg_RegClose(&regFile, &hive);
    if (volume != nullptr) OMVLCloseVolume(volume);
    if (block != nullptr) part->ReleaseVolumeRWBlock();
    CBaseObj::m_writeEnable = 0;
    o.writes = Writes();
    Close();
    return o;
  }

  static std::string Bytes(const std::string& path) {
    const auto b = vxtest::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
  }
  // The volume cut out of the disk, for the volume's own tools.
  std::string Volume() {
    std::string vol = dir_.file("vol");
    vxxp::ExtractVolume(image_, vol);
    return vol;
  }
  // A file of the volume (path from its root); *status 0 when there.
  std::string Cat(const std::string& vol, const std::string& path, int* status = nullptr) {
    // The volume's names ignore letter case; boot.ini is written back as
    // "BOOT.INI", which ntfscat tells apart.
    if (!Fat() && path == "boot.ini") {
      int st = 0;
      std::string text = Cat(vol, "BOOT.INI", &st);
      if (st == 0) {
        if (status) *status = 0;
        return text;
      }
    }
    if (Fat())
      return Sh("MTOOLS_SKIP_CHECK=1 mtype -i " + ShellQuote(vol) + " " + ShellQuote("::/" + path) +
                    " 2>/dev/null",
                status);
    return Sh("ntfscat " + ShellQuote(vol) + " " + ShellQuote("/" + path) + " 2>/dev/null", status);
  }
  std::string In32(const std::string& vol, const std::string& name, int* status = nullptr) {
    return Cat(vol, "WINDOWS/system32/" + name, status);
  }
  std::string VolumeFindings(const std::string& vol) {
    if (!Fat()) return vxtest::NtfsFindings(vol, nullptr) == 0 ? "" : "ntfsfix -n finds";
    int st = 0;
    const std::string said = Sh("fsck.fat -n " + ShellQuote(vol) + " 2>&1", &st);
    return st == 0 ? "" : said;
  }
  // The hive as it is on the volume.
  std::string Hive(const std::string& vol) {
    std::string out = dir_.file("system.now");
    EXPECT_TRUE(vxtest::WriteFileBytes(out, std::string_view(Cat(vol, kHivePath + 1))));
    return out;
  }
  static std::string Get(const std::string& hive, const std::string& key, const char* value) {
    return Sh("hivexget " + ShellQuote(hive) + " " + ShellQuote(key) + " " + value +
              " 2>/dev/null");
  }
  static bool HiveReads(const std::string& hive) {
    return Sh("printf 'cd \\\\Select\\nlsval\\n' | hivexsh " + ShellQuote(hive) +
              " >/dev/null 2>&1; echo $?") == "0\n";
  }
  // A file of the newest archive, as cabextract reads it.
  std::string FromCab(const std::string& name) {
    return Sh("cabextract -q -p -F " + name + " " + ShellQuote(spCab_) + " 2>/dev/null");
  }
  // The boot.ini line of a type: its ARC path and its options.
  static std::string EntryOptions(P2HalType t) {
    return std::string("/kernel=") + kP2HalTypes[t].kernel + " /hal=" + kP2HalTypes[t].hal;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // What the files of system32 should hold after a run with `type` as
  // the default; the files left out of the archives are not there.
  struct Expected {
    P2HalType type;
    std::vector<std::string> without;
    std::vector<P2HalType> entries;
    // The type whose HAL values the registry holds (none: as the fixture
    // put them); P2_HAL_NONE: that of `type`.
    P2HalType registry = P2_HAL_NONE;
  };
  void JudgeDone(const Expected& e, bool exactEntries = true) {
    const std::string vol = Volume();
    EXPECT_EQ(VolumeFindings(vol), "");
    auto inCab = [&](const std::string& name) {
      return std::find(e.without.begin(), e.without.end(), name) == e.without.end();
    };
    // The installed kernels and HAL kept.
    EXPECT_TRUE(In32(vol, "ntkrnold.exe") == kernel_) << "ntkrnold.exe";
    EXPECT_TRUE(In32(vol, "ntkpaold.exe") == pae_) << "ntkpaold.exe";
    EXPECT_TRUE(In32(vol, "halold.dll") == vxxp::XpFileBytes("system32", "hal.dll"))
        << "halold.dll";
    int st = 0;
    // The alternatives, under the names they keep.
    const std::pair<const char*, const char*> alternatives[] = {
        {"ntkrnlup.exe", "ntoskrnl.exe"}, {"ntkrpaup.exe", "ntkrnlpa.exe"},
        {"ntkrnlmp.exe", "ntkrnlmp.exe"}, {"ntkrpamp.exe", "ntkrpamp.exe"},
        {"halstd.dll", "hal.dll"},        {"halacpi.dll", "halacpi.dll"},
        {"halaacpi.dll", "halaacpi.dll"}, {"halmacpi.dll", "halmacpi.dll"},
    };
    for (const auto& [name, archived] : alternatives) {
      const std::string got = In32(vol, name, &st);
      if (inCab(archived)) {
        EXPECT_EQ(st, 0) << name << " missing";
        EXPECT_TRUE(got == FromCab(archived)) << name;
      } else {
        EXPECT_NE(st, 0) << name << " made from nothing";
      }
    }
    // The names Windows starts hold the default's files.
    std::string kernel = kernel_, pae = pae_, hal = vxxp::XpFileBytes("system32", "hal.dll");
    switch (e.type) {
      case P2_HAL_ACPI:
      case P2_HAL_UNI:
      case P2_HAL_STANDARD:
        kernel = FromCab("ntoskrnl.exe");
        pae = FromCab("ntkrnlpa.exe");
        hal = FromCab(e.type == P2_HAL_ACPI  ? "halacpi.dll"
                      : e.type == P2_HAL_UNI ? "halaacpi.dll"
                                             : "hal.dll");
        break;
      case P2_HAL_MULTI:
        kernel = FromCab("ntkrnlmp.exe");
        pae = FromCab("ntkrpamp.exe");
        hal = FromCab("halmacpi.dll");
        break;
      default:
        break;
    }
    EXPECT_TRUE(In32(vol, "ntoskrnl.exe") == kernel) << "ntoskrnl.exe";
    EXPECT_TRUE(In32(vol, "ntkrnlpa.exe") == pae) << "ntkrnlpa.exe";
    EXPECT_TRUE(In32(vol, "hal.dll") == hal) << "hal.dll";
    // boot.ini: the installation's own line kept, one line per choice.
    const std::string ini = Cat(vol, "boot.ini");
    EXPECT_NE(ini.find("partition(1)\\WINDOWS=\"Microsoft Windows XP Professional\" "
                       "/noexecute=optin /fastdetect"),
              std::string::npos)
        << ini;
    for (int t = 0; t < kP2HalTypeCount; ++t) {
      const auto type = static_cast<P2HalType>(t);
      const bool wanted = std::find(e.entries.begin(), e.entries.end(), type) != e.entries.end();
      const size_t n = Count(ini, EntryOptions(type));
      if (wanted) {
        EXPECT_GE(n, 1u) << kP2HalTypes[t].description << "\n" << ini;
      }
      if (!wanted || exactEntries) {
        EXPECT_EQ(n, wanted ? 1u : 0u) << kP2HalTypes[t].description << "\n" << ini;
      }
    }
    EXPECT_LE(Count(ini, "partition(1)\\WINDOWS="), 10u) << ini;
    // The HAL device's registry.
    const std::string hive = Hive(vol);
    EXPECT_TRUE(HiveReads(hive));
    const std::string device = "\\ControlSet001\\Enum\\Root\\ACPI_HAL\\0000";
    const std::string cls =
        std::string("\\ControlSet001\\Control\\Class\\") + kComputerClass + "\\0000";
    const P2HalRegistryValues* values =
        P2_HalRegistryValues(e.registry == P2_HAL_NONE ? e.type : e.registry);
    const std::string inf = values ? values->infSection : "ACPIAPIC_UP_HAL";
    const std::string id = values ? values->matchingDeviceId : "acpiapic_up";
    const std::string desc = values ? values->driverDesc : "ACPI Uniprocessor PC";
    EXPECT_EQ(Get(hive, cls, "InfSection"), inf + "\n");
    EXPECT_EQ(Get(hive, cls, "MatchingDeviceId"), id + "\n");
    EXPECT_EQ(Get(hive, cls, "DriverDesc"), desc + "\n");
    EXPECT_EQ(Get(hive, device, "HardwareID"), id + "\n\n");
    EXPECT_EQ(Get(hive, device, "DeviceDesc"), desc + "\n");
  }

  vxxp::XpImage image_;
  std::string spCab_, kernel_, pae_, fresh_;
  uint64_t start_ = vxxp::kXpStartSector;  // the adapted installation's partition
  char savedSetting_[sizeof EngineSettings::m_Layout.universalRestoreHalType] = {};
};

const std::vector<P2HalType> kAllEntries = {P2_HAL_ACPI, P2_HAL_UNI, P2_HAL_MULTI, P2_HAL_STANDARD,
                                            P2_HAL_OLD};

TEST_F(P2KernelHal, EachSettingMakesItsTypeActiveAndEveryChoiceGetsAnEntry) {
  const struct {
    const char* name;
    const char* setting;
    std::vector<std::string> without;
    Expected expected;
  } cases[] = {
      {"Multi", "Multi", {}, {P2_HAL_MULTI, {}, kAllEntries}},
      {"acpi in any case", "acpi", {}, {P2_HAL_ACPI, {}, kAllEntries}},
      {"Uni", "Uni", {}, {P2_HAL_UNI, {}, kAllEntries}},
      {"Standard writes no registry", "Standard", {}, {P2_HAL_STANDARD, {}, kAllEntries}},
      {"Old keeps the installed files", "Old", {}, {P2_HAL_OLD, {}, kAllEntries}},
      {"an unknown setting is Old", "Fastest", {}, {P2_HAL_OLD, {}, kAllEntries}},
      {"ACPI without its HAL falls back to Old",
       "ACPI",
       {"halacpi.dll"},
       {P2_HAL_OLD, {"halacpi.dll"}, {P2_HAL_UNI, P2_HAL_MULTI, P2_HAL_STANDARD, P2_HAL_OLD}}},
      {"no uniprocessor kernel leaves Multi and Old",
       "Multi",
       {"ntoskrnl.exe"},
       {P2_HAL_MULTI, {"ntoskrnl.exe"}, {P2_HAL_MULTI, P2_HAL_OLD}}},
  };
  const std::vector<std::string>* made = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases of the same archives start from a copy of one image.
    if (made != nullptr && *made == c.without) {
      Restore();
    } else {
      Make(c.without);
      made = &c.without;
    }
    EXPECT_EQ(Run(c.setting).status, JRV_OK);
    JudgeDone(c.expected);
    if (HasFailure()) return;
  }
}

// A second run keeps the backups the first one made (the installation's
// own kernel and HAL), so that "Old" still brings them back; the entries
// it adds stop at the tenth line of boot.ini.
TEST_F(P2KernelHal, ASecondRunKeepsTheInstallationsOwnFilesAndStopsAtTenEntries) {
  Make();
  EXPECT_EQ(Run("Multi").status, JRV_OK);
  EXPECT_EQ(Run("Old").status, JRV_OK);
  // Neither Old nor Standard writes HAL values: those of Multi stay.
  JudgeDone({P2_HAL_OLD, {}, kAllEntries, P2_HAL_MULTI}, false);
  const std::string ini = Cat(Volume(), "boot.ini");
  EXPECT_EQ(Count(ini, "partition(1)\\WINDOWS="), 10u) << ini;
  EXPECT_EQ(Count(ini, EntryOptions(P2_HAL_OLD)), 1u) << "the second run's Old entry found room";
}

TEST_F(P2KernelHal, WithoutItsBootEntryOrForOtherVersionsNothingIsWritten) {
  // boot.ini names the installation only on an scsi() line, and its loader
  // is too old to start XP, so that the boot.ini repair adds no line.
  vxxp::XpImageOptions scsiOnly;
  scsiOnly.extraFiles.emplace_back("NTLDR", std::string(120000, 'L'));
  scsiOnly.extraFiles.emplace_back(
      "boot.ini",
      "[boot loader]\r\ntimeout=30\r\ndefault=scsi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
      "[operating systems]\r\nscsi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"XP\" /fastdetect\r\n");
  const WINVER_FLAGS xp = WINTYPE_XP | WINMACHINE_I386 << kWinMachineShift;
  const struct {
    const char* name;
    bool scsiOnly;
    WINVER_FLAGS version;
  } cases[] = {
      {"only an scsi() line of an old loader names it", true, xp},
      {"64-bit", false, xp | kWin64Bit},
      {"Vista", false, WINTYPE_VISTA | WINMACHINE_I386 << kWinMachineShift},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make({}, {}, c.scsiOnly ? scsiOnly : vxxp::XpImageOptions{});
    const std::string before = vxtest::FileDigest(image_.disk);
    EXPECT_EQ(Run("Multi", -1, c.version).status, JRV_OK);
    EXPECT_EQ(vxtest::FileDigest(image_.disk), before) << "the disk was written";
  }
}

// The boot.ini of the bootable partition may name a folder of the same
// name on another partition first: the entries added copy the line of the
// adapted installation's own partition, never that one.
TEST_F(P2KernelHal, TheEntriesCopyTheLineOfTheInstallationsOwnPartition) {
  const std::string arc1 = "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS";
  const std::string arc2 = "multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS";
  // The second installation: its own boot.ini names it only on an scsi() line.
  vxxp::XpImageOptions second;
  second.extraFiles.emplace_back("boot.ini",
                                 "[boot loader]\r\ntimeout=30\r\n[operating systems]\r\n"
                                 "scsi(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"XP\"\r\n");
  const std::string secondDir = dir_.file("second");
  Sh("mkdir -p " + ShellQuote(secondDir));
  vxxp::XpImage other;
  ASSERT_EQ(vxxp::MakeXpImage(secondDir, second, &other), "");
  const std::string otherVolume = dir_.file("second.vol");
  vxxp::ExtractVolume(other, otherVolume);
  vxxp::XpImageOptions first;
  first.extraFiles.emplace_back("boot.ini", "[boot loader]\r\ntimeout=30\r\ndefault=" + arc1 +
                                                "\r\n[operating systems]\r\n" + arc1 +
                                                "=\"First XP\" /fastdetect\r\n" + arc2 +
                                                "=\"Second XP\" /fastdetect\r\n");
  Make({}, {}, first);
  // The disk grows by the second volume, in a partition after the first.
  const uint64_t sectors = image_.volumeBytes / 512;
  start_ = vxxp::kXpStartSector + sectors;
  int st = 0;
  const std::string said =
      Sh("truncate -s " + std::to_string(2 * vxxp::kXpDiskBytes) + " " + ShellQuote(image_.disk) +
             " && printf 'start=63, size=" + std::to_string(sectors) +
             ", type=7, bootable\\nstart=" + std::to_string(start_) +
             ", size=" + std::to_string(sectors) + ", type=7\\n' | sfdisk -q --no-reread " +
             ShellQuote(image_.disk) + " && dd if=" + ShellQuote(otherVolume) +
             " of=" + ShellQuote(image_.disk) + " bs=1M oflag=seek_bytes seek=" +
             std::to_string(start_ * 512) + " conv=notrunc,sparse status=none",
         &st);
  ASSERT_EQ(st, 0) << said;
  EXPECT_EQ(Run("Multi").status, JRV_OK);
  const std::string ini = Cat(Volume(), "boot.ini");
  EXPECT_EQ(Count(ini, "/kernel="), 5u) << ini;
  EXPECT_EQ(Count(ini, arc2 + "="), 6u) << ini;
  EXPECT_EQ(Count(ini, arc1 + "="), 1u) << ini;
}

// On the host, a system32 that is a symbolic link leads out of the
// Windows folder: nothing is written, there or on the disk.
TEST_F(P2KernelHal, OnTheHostASystem32ThatIsALinkIsRefused) {
  Make();
  const std::string windows = dir_.file("host/WINDOWS"), outside = dir_.file("outside");
  Sh("mkdir -p " + ShellQuote(windows + "/Driver Cache") + " " + ShellQuote(outside) +
     " && cp -r " + ShellQuote(image_.tree + "/WINDOWS/system32/.") + " " + ShellQuote(outside) +
     " && cp -r " + ShellQuote(image_.tree + "/WINDOWS/Driver Cache/.") + " " +
     ShellQuote(windows + "/Driver Cache") + " && ln -s " + ShellQuote(outside) + " " +
     ShellQuote(windows + "/system32"));
  const std::string listed = Sh("ls -l --time-style=+ " + ShellQuote(outside));
  const std::string disk = vxtest::FileDigest(image_.disk);
  EXPECT_EQ(Run("Multi", -1, WINTYPE_XP | WINMACHINE_I386 << kWinMachineShift, windows).status,
            uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(Sh("ls -l --time-style=+ " + ShellQuote(outside)), listed);
  EXPECT_EQ(vxtest::FileDigest(image_.disk), disk) << "the disk was written";
}

// The device's "Driver" names the class key to write; a value that is not
// a class GUID and an instance number is refused, and nothing of the HAL
// values is written anywhere.
TEST_F(P2KernelHal, ADriverValueThatIsNoClassKeyIsRefused) {
  Make({}, std::string(kComputerClass) + "\\..\\a");
  EXPECT_EQ(Run("Multi").status, JRV_E_INVALID_HIVE);
  const std::string hive = Hive(Volume());
  EXPECT_TRUE(HiveReads(hive));
  const std::string dump = Sh("hivexregedit --export " + ShellQuote(hive) + " '\\ControlSet001'");
  EXPECT_EQ(dump.find("ACPIAPIC_MP_HAL"), std::string::npos) << dump;
  EXPECT_EQ(Count(dump, "acpiapic_mp"), 0u) << dump;
}

// --- Cut after each write ----------------------------------------------

// On NTFS the one gap no write order closes is $MFT's own record and its
// copy in $MFTMirr (two places on the disk; a new file grows $MFT): a cut
// between them leaves the mirror one record behind, which ntfs-3g refuses
// until ntfsfix rewrites it from $MFT and the next run mends first.
class P2KernelHalCut : public P2KernelHal {
 protected:
  bool Fat() const override { return true; }
  void Points(bool every) {
    Make();
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    log_ = &writes;
    const uint32_t total = Run("Multi").writes;
    log_ = nullptr;
    ASSERT_GT(total, 0u);
    const std::string done = Cat(Volume(), "boot.ini");
    // The sample holds a cut just before the first write of the mirror.
    const size_t mirror = Fat() ? writes.size() : vxxp::FirstMirrorWrite(image_, writes);
    ASSERT_TRUE(Fat() || mirror < writes.size()) << "the run never writes $MFTMirr";
    for (int64_t k : vxtest::CutPoints(total, every, {mirror})) {
      SCOPED_TRACE("cut after write " + std::to_string(k) + " of " + std::to_string(total));
      Restore();
      Run("Multi", k);
      JudgeCut(done, k);
      EXPECT_EQ(Run("Multi").status, JRV_OK);
      JudgeDone({P2_HAL_MULTI, {}, kAllEntries}, false);
      if (HasFailure()) return;
    }
  }

  // ntfsfix -n may find $MFT's record and its copy in $MFTMirr apart, and
  // nothing else, only where the very next write of the run closes it.
  // Then `vol` is mended as ntfsfix mends it (-d: without marking the
  // volume for Windows' check, which the tools then refuse); the disk is
  // left as the cut left it.
  void JudgeMirrorWindow(int64_t k, const std::string& vol) {
    std::string said;
    const unsigned found = vxtest::NtfsFindings(vol, &said);
    EXPECT_EQ(found & ~unsigned{vxtest::kMirrorDiffers}, 0u) << said;
    if (!(found & vxtest::kMirrorDiffers)) return;
    Restore();
    Run("Multi", k + 1);
    std::string after;
    EXPECT_EQ(vxtest::NtfsFindings(Volume(), &after) & vxtest::kMirrorDiffers, 0u)
        << said << "\nand after the next write:\n"
        << after;
    Restore();
    Run("Multi", k);
    ASSERT_EQ(Volume(), vol);
    Sh("ntfsfix -d " + ShellQuote(vol) + " >/dev/null 2>&1");
  }

  // After a cut: boot.ini old or new, whole; each name Windows starts
  // holds a whole file (or, between a replace's delete and its rename,
  // the whole new file waits beside it); the hive reads.
  void JudgeCut(const std::string& done, int64_t k) {
    const std::string vol = Volume();
    if (!Fat()) JudgeMirrorWindow(k, vol);
    if (Fat() && !VolumeFindings(vol).empty()) {
      // A cut inside an allocation may leave clusters no file owns: the
      // user's check mends them before starting again, on the disk too.
      Sh("fsck.fat -a " + ShellQuote(vol) + " >/dev/null 2>&1");
      Sh("dd if=" + ShellQuote(vol) + " of=" + ShellQuote(image_.disk) +
         " bs=1M oflag=seek_bytes seek=" + std::to_string(image_.startSector * 512) +
         " conv=notrunc status=none");
    }
    EXPECT_EQ(VolumeFindings(vol), "");
    int st = 0;
    const std::string ini = Cat(vol, "boot.ini", &st);
    const std::string old = Bytes(image_.tree + "/boot.ini");
    if (st == 0) {
      EXPECT_TRUE(ini == old || ini == done) << ini;
    } else {
      // Between the boot.ini writer's two renames the name is free, the old
      // text and the new one beside it; the next load puts one back.
      EXPECT_EQ(Cat(vol, "BOOTINI.OLD"), old);
      EXPECT_EQ(Cat(vol, "BOOTINI.NEW"), done);
    }
    const std::string hal = vxxp::XpFileBytes("system32", "hal.dll");
    const std::vector<std::string> wholeFiles = {kernel_,
                                                 pae_,
                                                 hal,
                                                 FromCab("ntkrnlmp.exe"),
                                                 FromCab("ntkrpamp.exe"),
                                                 FromCab("halmacpi.dll")};
    for (const char* name : kStartedNames) {
      std::string got = In32(vol, name, &st);
      if (st != 0) got = In32(vol, std::string(name) + ".part", &st);
      EXPECT_EQ(st, 0) << name << " gone";
      EXPECT_NE(std::find(wholeFiles.begin(), wholeFiles.end(), got), wholeFiles.end())
          << name << " is no whole kernel or HAL";
    }
    EXPECT_TRUE(HiveReads(Hive(vol)));
  }
};

TEST_F(P2KernelHalCut, ACutAtSampledWritesEndsDoneWhenRunAgain) { Points(false); }
TEST_F(P2KernelHalCut, ACutAtEveryWriteEndsDoneWhenRunAgain) { Points(true); }

class P2KernelHalNtfsCut : public P2KernelHalCut {
 protected:
  bool Fat() const override { return false; }
};

TEST_F(P2KernelHalNtfsCut, ACutAtSampledWritesEndsDoneWhenRunAgain) { Points(false); }
TEST_F(P2KernelHalNtfsCut, ACutAtEveryWriteEndsDoneWhenRunAgain) { Points(true); }

}  // namespace
