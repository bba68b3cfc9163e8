// SPDX-License-Identifier: GPL-2.0-or-later
// The recovery record's defaults and checks on a model built by hand: what
// each check completes in the record, what it refuses (host paths, drive
// letters, the host's own volume, relative image paths, stray handles),
// which rows of the file set a record selects, and how the environment's
// own boot-loader configuration is told from a foreign one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/recovery/zvroptions.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/model_fixture.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "testsupport/files.h"

namespace zvroptions_test {

namespace {

std::unique_ptr<__ZVR_OPTIONS> Record(uint32_t scenario, uint32_t os) {
  auto o = std::make_unique<__ZVR_OPTIONS>();
  std::memset(o.get(), 0, sizeof *o);
  o->zvr_scenario_type = scenario;
  o->zvr_os_type = os;
  return o;
}

void OnPartition(_STUB_FILE_INFO& location, CPartition* part, const char* path) {
  location.kind = SFI_VOLUME_PATH;
  location.partHandle = HandleOf(part);
  ASSERT_TRUE(ZvrSetPathText(location, path));
}

class ZvrChecks : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    MakeDir();
    disk_ = AddDisk(0);
    part_ = AddPrimary(disk_, 0x0C, 2048, 1048575);
    t_Layout* layout = EngineSettings::GetLayout();
    ASSERT_NE(layout, nullptr);
    std::memcpy(savedBootcd_, layout->zvrSourceIsoBootcd, sizeof savedBootcd_);
    std::memcpy(savedWinpe_, layout->zvrSourceIsoWinpe, sizeof savedWinpe_);
  }
  void TearDown() override {
    t_Layout* layout = EngineSettings::GetLayout();
    std::memcpy(layout->zvrSourceIsoBootcd, savedBootcd_, sizeof savedBootcd_);
    std::memcpy(layout->zvrSourceIsoWinpe, savedWinpe_, sizeof savedWinpe_);
    vxtest::ModelTest::TearDown();
  }
  static void SetSetting(char (&field)[LAYOUT_TEXT_SIZE], const std::string& value) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, value.data(), std::min(value.size(), sizeof field - 1));
  }

  CDisk* disk_ = nullptr;
  CPartition* part_ = nullptr;
  char savedBootcd_[LAYOUT_TEXT_SIZE] = {};
  char savedWinpe_[LAYOUT_TEXT_SIZE] = {};
};

TEST(ZvrDefaults, TheDefaultsGiveABootScenarioOfLinux) {
  struct Case {
    uint32_t scenario, os, wantScenario;
  } cases[] = {{0, 3, 2}, {1, 3, 1}, {3, 1, 3}, {4, 4, 4}};
  for (const Case& c : cases) {
    auto o = Record(c.scenario, c.os);
    EXPECT_EQ(ZVR_CorrectParams(o.get()), JRV_OK);
    EXPECT_EQ(uint32_t{o->zvr_scenario_type}, c.wantScenario) << c.scenario;
    EXPECT_EQ(uint32_t{o->zvr_os_type}, uint32_t{ZVR_OS_LINUX}) << c.scenario;
  }
  EXPECT_EQ(ZVR_CorrectParams(nullptr), JRV_E_BAD_PARAMETER);
}

TEST(ZvrFileSet, ARecordSelectsTheRowsOfItsScenarioKindAndMode) {
  struct Case {
    uint32_t scenario, os, mode;
    std::set<size_t> rows;
  } cases[] = {
      {1, 2, 1, {0, 1, 2, 3, 4, 8, 9}},
      {2, 3, 1, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {2, 1, 1, {0, 1, 2, 3, 5, 6, 7, 10, 11, 12, 13, 14}},
      {2, 4, 1, {15}},
      {4, 4, 1, {16}},
      {2, 2, 0, {}},
  };
  for (const Case& c : cases) {
    auto o = Record(c.scenario, c.os);
    o->zvr_mode = c.mode;
    std::set<size_t> got;
    for (size_t i = 0; i < kZvrFileCount; ++i)
      if (ZvrRowSelected(gs_ZVR_FilesForOS[i], *o)) got.insert(i);
    EXPECT_EQ(got, c.rows) << c.scenario << "/" << c.os << "/" << c.mode;
  }
  // The installed copies the boot-loader lines name, slot by slot.
  const char* slots[] = {nullptr, "zvrlin", "zvrrd.gz", "zvrdisk", "zvr.img"};
  for (const ZVR_FILE_ENTRY& row : gs_ZVR_FilesForOS)
    if (row.loaderSlot != 0) {
      EXPECT_STREQ(row.installName, slots[row.loaderSlot]);
      EXPECT_STREQ(row.prepFolder, "etc/");
      EXPECT_EQ(row.modeMask & kZvrKeepInInstallFolder, 0u) << "installed at the root";
    }
}

TEST_F(ZvrChecks, TheCommonCheckRefusesLocationsOffTheModelsDisks) {
  struct Case {
    const char* name;
    void (*fill)(__ZVR_OPTIONS&, CPartition*);
    JRV_STATUS want;
  } cases[] = {
      {"a host folder",
       [](__ZVR_OPTIONS& o, CPartition*) { ZvrSetPathText(o.zvr_install_dir, "/tmp/x"); },
       JRV_E_INVALID_PATH},
      {"a drive letter",
       [](__ZVR_OPTIONS& o, CPartition*) { ZvrSetPathText(o.zvr_install_dir, "D:/zvr_inst"); },
       JRV_E_INVALID_PATH},
      {"an empty host location", [](__ZVR_OPTIONS&, CPartition*) {}, JRV_E_INVALID_PATH},
      {"a handle with only its high half",
       [](__ZVR_OPTIONS& o, CPartition* p) {
         OnPartition(o.zvr_install_dir, p, "/zvr_inst");
         o.zvr_install_dir.partHandle = uint64_t{HandleOf(p)} << 32;
       },
       JRV_E_BAD_PARAMETER},
      {"a handle of no partition",
       [](__ZVR_OPTIONS& o, CPartition* p) {
         OnPartition(o.zvr_install_dir, p, "/zvr_inst");
         o.zvr_install_dir.partHandle = HandleOf(p->GetDisk());
       },
       JRV_E_BAD_PARAMETER},
      {"a source partition with only the high half",
       [](__ZVR_OPTIONS& o, CPartition* p) {
         OnPartition(o.zvr_install_dir, p, "/zvr_inst");
         OnPartition(o.zvr_source_iso, p, "/bootcd.iso");
         o.zvr_source_iso.partHandle = 7ull << 32;
       },
       JRV_E_BAD_PARAMETER},
      {"a relative host image",
       [](__ZVR_OPTIONS& o, CPartition* p) {
         OnPartition(o.zvr_install_dir, p, "/zvr_inst");
         ZvrSetPathText(o.zvr_source_iso, "../ISO/bootcd.iso");
       },
       JRV_E_INVALID_PATH},
      {"the host's own volume",
       [](__ZVR_OPTIONS& o, CPartition* p) {
         OnPartition(o.zvr_install_dir, p, "/zvr_inst");
         p->SetMountPath("/");
       },
       JRV_E_PROTECTED},
      {"a partition the model has",
       [](__ZVR_OPTIONS& o, CPartition* p) { OnPartition(o.zvr_install_dir, p, "/zvr_inst"); },
       JRV_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    part_->SetMountPath("");
    auto o = Record(2, 2);
    c.fill(*o, part_);
    EXPECT_EQ(ZVR_Check_SrcDst_Common(o.get(), sizeof *o, man_), c.want);
  }
  auto o = Record(2, 2);
  EXPECT_EQ(ZVR_Check_SrcDst_Common(nullptr, sizeof *o, man_), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(ZVR_Check_SrcDst_Common(o.get(), sizeof *o - 1, man_), JRV_E_NOT_SUPPORTED);
}

TEST_F(ZvrChecks, ALocationIsFoundByItsIdentifierAndAMountedOneBecomesItsHostFolder) {
  auto o = Record(2, 2);
  OnPartition(o->zvr_install_dir, part_, "/zvr_inst");
  o->zvr_install_dir.partHandle = 0;
  ASSERT_EQ(CStubManBase::GetObjID(part_, &o->zvr_install_dir.partId), JRV_OK);
  EXPECT_EQ(ZVR_Check_SrcDst_Common(o.get(), sizeof *o, man_), JRV_OK);
  EXPECT_EQ(o->zvr_install_dir.kind, SFI_VOLUME_PATH) << "read through the library";

  part_->SetMountPath("/Volumes/W");
  EXPECT_EQ(ZVR_Check_SrcDst_Common(o.get(), sizeof *o, man_), JRV_OK);
  EXPECT_EQ(ZvrPathText(o->zvr_install_dir), "/Volumes/W/zvr_inst");
  EXPECT_EQ(o->zvr_install_dir.kind, SFI_HOST_PATH);
  EXPECT_EQ(uint64_t{o->zvr_install_dir.partHandle}, 0u);
}

TEST_F(ZvrChecks, TheInstallCheckCompletesModeScenarioAndFolder) {
  struct Case {
    const char* name;
    uint32_t scenario, os, mode;
    const char* folder;
    JRV_STATUS want;
    uint32_t wantScenario, wantMode;
    const char* wantFolder;
  } cases[] = {
      {"mode 0 is mode 1", 2, 2, 0, "/zvr_inst", JRV_OK, 2, 1, "/zvr_inst"},
      {"mode 2", 2, 2, 2, "/zvr_inst", JRV_E_BAD_PARAMETER, 2, 2, "/zvr_inst"},
      {"all is boot", 3, 2, 1, "/zvr_inst", JRV_OK, 2, 1, "/zvr_inst"},
      {"reboot into both", 1, 3, 1, "/zvr_inst", JRV_E_BAD_PARAMETER, 1, 1, "/zvr_inst"},
      {"reboot into DOS", 1, 1, 1, "/zvr_inst", JRV_OK, 1, 1, "/zvr_inst"},
      {"a root", 2, 2, 1, "/", JRV_OK, 2, 1, "/zvr_inst"},
      {"a drive", 2, 2, 1, "C:", JRV_OK, 2, 1, "C:/zvr_inst"},
      {"a short folder", 2, 2, 1, "/ab\\", JRV_OK, 2, 1, "/ab\\zvr_inst"},
      {"ten characters", 2, 2, 1, "/Volumes/X", JRV_OK, 2, 1, "/Volumes/X"},
      {"empty", 2, 2, 1, "", JRV_OK, 2, 1, "/zvr_inst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Record(c.scenario, c.os);
    o->zvr_mode = c.mode;
    OnPartition(o->zvr_install_dir, part_, c.folder);
    EXPECT_EQ(ZVR_Check_SrcDst_Install(o.get(), man_), c.want);
    EXPECT_EQ(uint32_t{o->zvr_scenario_type}, c.wantScenario);
    EXPECT_EQ(uint32_t{o->zvr_mode}, c.wantMode);
    EXPECT_EQ(ZvrPathText(o->zvr_install_dir), c.wantFolder);
  }
  // An empty folder on a partition named only by identifier, kind 0 in the
  // record: read through the library, so the kind becomes 1.
  auto o = Record(2, 2);
  ASSERT_EQ(CStubManBase::GetObjID(part_, &o->zvr_install_dir.partId), JRV_OK);
  EXPECT_EQ(ZVR_Check_SrcDst_Install(o.get(), man_), JRV_OK);
  EXPECT_EQ(ZvrPathText(o->zvr_install_dir), "/zvr_inst");
  EXPECT_EQ(o->zvr_install_dir.kind, SFI_VOLUME_PATH);
  EXPECT_EQ(ZVR_Check_SrcDst_Install(nullptr, man_), JRV_E_BAD_PARAMETER);
}

TEST_F(ZvrChecks, AGptDiskThatCannotStartTheEnvironmentHasNoPlaceForIt) {
  CDisk* gpt = AddDisk(1, DISK_STYLE_GPT);
  CPartition* part = AddPrimary(gpt, 0x07, 2048, 1048575);
  auto o = Record(2, 2);
  OnPartition(o->zvr_install_dir, part, "/zvr_inst");
  EXPECT_EQ(ZVR_Check_SrcDst_Install(o.get(), man_), JRV_E_ZVR_NO_PARTITION);
  // The reboot scenario is not held to it.
  auto reboot = Record(1, 2);
  OnPartition(reboot->zvr_install_dir, part, "/zvr_inst");
  EXPECT_EQ(ZVR_Check_SrcDst_Install(reboot.get(), man_), JRV_OK);
}

TEST_F(ZvrChecks, WinPeIsRefusedOnABootablePartition) {
  CPartition* bootable = Make(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk_, 0x07, 1048576, 2097150,
                              PART_FLAG_PRIMARY | PART_FLAG_BOOTABLE | vxtest::kNoSlotBits);
  ASSERT_EQ(disk_->AppendPartition(bootable), 0u);
  for (auto [part, want] : {std::pair{bootable, JRV_E_ZVR_WINPE_ON_BOOT}, {part_, JRV_OK}}) {
    auto o = Record(2, ZVR_OS_WINPE);
    OnPartition(o->zvr_install_dir, part, "/");
    EXPECT_EQ(ZVR_Check_SrcDst_Install(o.get(), man_), want);
    EXPECT_EQ(ZvrPathText(o->zvr_install_dir), "/") << "WinPE keeps the caller's folder";
  }
}

TEST_F(ZvrChecks, TheImageIsTheCallersOrAFullPathFromTheSettings) {
  const std::string mine = dir_ + "/mine.iso", set = dir_ + "/set.iso";
  ASSERT_TRUE(vxtest::WriteFileBytes(mine, std::string("iso")));
  ASSERT_TRUE(vxtest::WriteFileBytes(set, std::string("iso")));
  t_Layout* layout = EngineSettings::GetLayout();
  struct Case {
    const char* name;
    std::string source, setting;
    uint32_t os;
    std::string want;
  } cases[] = {
      {"the caller's", mine, set, 2, mine},
      {"a missing one", dir_ + "/gone.iso", set, 2, set},
      {"none", "", set, 3, set},
      {"a relative setting", "", "../ISO/bootcd.iso", 2, ""},
      {"a setting that is missing", "", dir_ + "/gone.iso", 2, ""},
      {"WinPE's untested", "", dir_ + "/pe.iso", ZVR_OS_WINPE, dir_ + "/pe.iso"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSetting(c.os == ZVR_OS_WINPE ? layout->zvrSourceIsoWinpe : layout->zvrSourceIsoBootcd,
               c.setting);
    auto o = Record(2, c.os);
    OnPartition(o->zvr_install_dir, part_, "/zvr_inst");
    ASSERT_TRUE(ZvrSetPathText(o->zvr_source_iso, c.source));
    EXPECT_EQ(ZVR_Check_SrcDst_Install(o.get(), man_), JRV_OK);
    EXPECT_EQ(ZvrPathText(o->zvr_source_iso), c.want);
  }
}

// A volume the host has mounted is read below its mount point: the
// question finds the environment there. The installing actions refuse
// to write it behind the host's back.
TEST_F(ZvrChecks, AVolumeTheHostMountedIsAskedButNotWritten) {
  for (const char* f : {"etc/lilo.conf", "etc/zvrrd.gz", "etc/zvrlin", "zvr/oldmbrs.bin"}) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + f).parent_path());
    ASSERT_TRUE(vxtest::WriteFileBytes(dir_ + "/" + f, std::string("x")));
  }
  part_->SetMountPath(dir_.c_str());
  auto o = Record(2, 0);
  OnPartition(o->zvr_install_dir, part_, "/zvr_inst");
  const auto act = [&](ActCode code) {
    return actdispatch::FindHandler(static_cast<int32_t>(code))(man_, o.get(), sizeof *o, nullptr);
  };
  EXPECT_EQ(act(ActCode::isRecoveryEnvironmentInstalled), JRV_OK);
  EXPECT_EQ(uint32_t{o->zvr_env_installed}, 1u);
  EXPECT_EQ(uint32_t{o->zvr_os_type}, uint32_t{ZVR_OS_LINUX});

  const int saved = CBaseObj::m_writeEnable;
  CBaseObj::m_writeEnable = 1;
  for (ActCode code : {ActCode::zvrPrepareFiles, ActCode::zvrInstallFiles,
                       ActCode::zvrInstallConfigBM, ActCode::installRecoveryResource}) {
    o = Record(2, 2);
    OnPartition(o->zvr_install_dir, part_, "/zvr_inst");
    EXPECT_NE(act(code), JRV_OK) << static_cast<int>(code);
  }
  CBaseObj::m_writeEnable = saved;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/zvr_inst"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/BZ1987"));
}

TEST(ZvrPaths, APathThatDoesNotFitIsNotCut) {
  _STUB_FILE_INFO location{};
  ASSERT_TRUE(ZvrSetPathText(location, "/zvr_inst"));
  EXPECT_FALSE(ZvrSetPathText(location, std::string(1024, 'a')));
  EXPECT_EQ(ZvrPathText(location), "/zvr_inst");
  std::memset(location.path, 'b', sizeof location.path);
  EXPECT_EQ(ZvrPathText(location).size(), sizeof location.path) << "never read past the field";
}

TEST(ZvrLiloConf, TheEnvironmentsOwnConfigurationIsKnownByItsMarks) {
  vxtest::TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    bool want;
  } cases[] = {
      {"marker line", "halvern_jboot\nboot=/dev/sda\n", true},
      {"Linux label", "image=/etc/zvrlin\n label=\"###NlenHlen\"\n", true},
      {"DOS label late in the head", std::string(1000, ' ') + "###Nden", true},
      {"label past the head", std::string(1030, ' ') + "###Nden", false},
      {"foreign", "boot=/dev/sda\nimage=/boot/vmlinuz\n label=linux\n", false},
      {"marker not at the start", " halvern_jboot\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "lilo.conf";
    ASSERT_TRUE(vxtest::WriteFileBytes(path, c.text));
    CNAFile* file = CreateArcFile();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) == 0);
    EXPECT_EQ(ZVR_IsZVRLiloConf(file), c.want);
    file->CloseFile();
    delete file;
  }
  EXPECT_FALSE(ZVR_IsZVRLiloConf(nullptr));
}

}  // namespace

}  // namespace zvroptions_test
