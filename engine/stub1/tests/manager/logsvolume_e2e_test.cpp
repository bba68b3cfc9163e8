// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's logs folder named in the settings file as an "omvl://"
// location on the FAT partition of a GPT disk image: the settings record's
// "Logs directory" is read from the file, a log is flushed, and mtools
// finds the text inside the partition.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "engine/api/objid.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/locator.h"
#include "engine/base/logfile.h"
#include "engine/base/logfilebasic.h"
#include "engine/base/logsettings.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/bridge_disk_fixture.h"
#include "mirel/settings/layoutini.h"

namespace {

using namespace bridgedisk;

class LogsVolumeE2E : public BridgeDisk {
 protected:
  void SetUp() override {
    BridgeDisk::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    savedLayout_ = std::make_unique<t_Layout>(EngineSettings::m_Layout);
    savedParams_ = gs_pStubInitParams;
    gs_pStubInitParams = nullptr;  // no host folder: the settings record decides
    g_FlushEnabled = 1;
    CLogFileBasic::m_FlushOMVL_Lock = 0;
  }
  void TearDown() override {
    if (savedLayout_) {
      EngineSettings::m_Layout = *savedLayout_;
      gs_pStubInitParams = savedParams_;
    }
    std::memset(&CLogFileBasic::m_logsPartitionId, 0, sizeof(ObjID_tag));
    BridgeDisk::TearDown();
  }

  // The custom file path string of a folder on the FAT partition.
  std::string Location(const char* folder) {
    ObjID_tag id{};
    EXPECT_EQ(parts[KIND_FAT]->GetID(&id), 0u);
    int len = 0;
    EXPECT_EQ(BuildCustomFilePathString(&id, folder, nullptr, &len, nullptr), 0u);
    std::string text(static_cast<size_t>(len) + 1, '\0');
    EXPECT_EQ(BuildCustomFilePathString(&id, folder, text.data(), &len, nullptr), 0u);
    text.resize(static_cast<size_t>(len));
    return text;
  }

  // Loads a settings file naming that logs folder into the engine's record.
  void LoadSettings(const std::string& logsFolder) {
    const std::string path = dir_ + "/layout.ini";
    std::ofstream(path) << "Logs directory = " << logsFolder << "\nLogs write mode = 3\n";
    ASSERT_EQ(LoadLayoutIni(path.c_str(), &EngineSettings::m_Layout), 0u);
    // Loaded: the engine must not read the working folder's settings over it.
    EngineSettings::m_Layout.setFlag(LF_LOADED, true);
    ASSERT_EQ(LogLayoutFolder(), logsFolder);
  }

  std::unique_ptr<t_Layout> savedLayout_;
  STUB_INIT_PARAMS* savedParams_ = nullptr;
};

TEST_F(LogsVolumeE2E, LogFolderOnFatPartitionReceivesTheLog) {
  ASSERT_EQ(CreateDirOMVL(HandleOf(parts[KIND_FAT]), 1, "/Logs"), 0u);
  LoadSettings(Location("/Logs"));

  CLogFile log("vxe2e.txt", 0, 1, 0);
  log.Print("first line\n");
  ASSERT_EQ(log.Flush(man_), 0u);
  EXPECT_EQ(Read(KIND_FAT, "/Logs/vxe2e.txt"), "first line\n");
  log.Print("second line, é\n");
  ASSERT_EQ(log.Flush(man_), 0u);
  EXPECT_EQ(Read(KIND_FAT, "/Logs/vxe2e.txt"), "first line\nsecond line, é\n");

  // The flush held no loan and no lock past its end.
  EXPECT_EQ(parts[KIND_FAT]->GetVolumeRWBlockRefsNumber(), 0u);
  EXPECT_FALSE(parts[KIND_FAT]->IsLocked());
  EXPECT_FALSE(parts[KIND_FAT]->IsLockEnable());
}

TEST_F(LogsVolumeE2E, FolderClimbingOutOfTheVolumeWritesNothing) {
  ASSERT_EQ(CreateDirOMVL(HandleOf(parts[KIND_FAT]), 1, "/Logs"), 0u);
  LoadSettings(Location("/Logs/../.."));
  CLogFile log("vxe2e.txt", 0, 1, 0);
  log.Print("line\n");
  EXPECT_NE(log.Flush(man_), 0u);
  EXPECT_EQ(Read(KIND_FAT, "/vxe2e.txt"), "<missing>");
  EXPECT_EQ(Read(KIND_FAT, "/Logs/vxe2e.txt"), "<missing>");
}

}  // namespace
