// SPDX-License-Identifier: GPL-2.0-or-later
// EngineSettings::GetLayout: loading the settings on first use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/base/errmap.h"
#include "engine/stub1/actions/actfeatures.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/tempdir.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layoutini.h"

namespace {

// The engine's current folder is a subfolder of a private one, so that the
// layout.cfg looked for in its parent is ours too.
class GetLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.ok());
    cur = tmp.dir() + "bin/";
    ASSERT_EQ(::mkdir(cur.c_str(), 0700), 0);
    std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
    saved = g_currentDirectory;
    g_currentDirectory = cur.data();
  }
  void TearDown() override {
    g_currentDirectory = saved;
    std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
    freeActsFeatures();
  }

  std::unique_ptr<t_Layout> ReadBack() {
    auto rec = std::make_unique<t_Layout>();
    EXPECT_EQ(LoadLayoutIni((cur + "layout.ini").c_str(), rec.get()), JRV_OK);
    return rec;
  }

  TempDir tmp;
  std::string cur;
  char* saved = nullptr;
};

TEST_F(GetLayout, FirstUseInAnEmptyFolderWritesTheDefaults) {
  t_Layout* layout = EngineSettings::GetLayout();
  ASSERT_EQ(layout, &EngineSettings::m_Layout);
  EXPECT_TRUE(layout->flag(LF_LOADED));
  EXPECT_EQ(layout->codepage, 850);
  EXPECT_EQ(layout->timeZoneBias, -720);
  EXPECT_STREQ(layout->archiveDirectoryLocation, "file://./");

  struct stat st {};
  ASSERT_EQ(::stat((cur + "layout.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto back = ReadBack();
  // What the file cannot carry: the loaded bit belongs to the record in
  // memory, and three numbers default to 0 but are written as their
  // fallbacks, which then read back.
  EXPECT_FALSE(back->flag(LF_LOADED));
  EXPECT_EQ(back->imageSplitSize, 2000u);
  EXPECT_EQ(back->imageWriteChunkSize, 2048u);
  EXPECT_EQ(back->smtpServerPort, 25u);
  back->setFlag(LF_LOADED, true);
  back->imageSplitSize = 0;
  back->imageWriteChunkSize = 0;
  back->smtpServerPort = 0;
  EXPECT_EQ(std::memcmp(back.get(), layout, sizeof(t_Layout)), 0);
}

TEST_F(GetLayout, LaterCallsDoNotReadAgain) {
  EngineSettings::GetLayout();
  TempDir::Write(cur + "layout.ini", "Codepage = 1250\n");
  EXPECT_EQ(EngineSettings::GetLayout()->codepage, 850);
  // A record whose loaded bit is clear is loaded again, over what it holds.
  EngineSettings::m_Layout.setFlag(LF_LOADED, false);
  EXPECT_EQ(EngineSettings::GetLayout()->codepage, 1250);
}

TEST_F(GetLayout, ReadsAnExistingFileAndSetsTheGlobals) {
  TempDir::Write(cur + "layout.ini",
                 "Surface test = Extreme\nFragment size to write backup file (Bytes) = 4096\n"
                 "Logs directory = \"/var/log/vq/\"\n");
  t_Layout* layout = EngineSettings::GetLayout();
  EXPECT_EQ(layout->surfaceTest, 2);
  EXPECT_EQ(TstType, 1);
  EXPECT_EQ(g_FragmentWriteSize, 4096u);
  EXPECT_STREQ(EngineSettings::GetLayoutLogsDir(), "/var/log/vq/");
  // An existing file is not rewritten.
  EXPECT_EQ(TempDir::Read(cur + "layout.ini").find("Codepage"), std::string::npos);

  for (const char* level : {"None", "Normal"}) {
    std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
    TempDir::Write(cur + "layout.ini", std::string("Surface test = ") + level + "\n");
    EngineSettings::GetLayout();
    EXPECT_EQ(TstType, 0) << level;
  }
}

TEST_F(GetLayout, LegacyCfgFromTheParentFolder) {
  uint8_t cfg[172] = {};
  cfg[0] = 2;      // Surface test
  cfg[6] = 1;      // Compression level
  cfg[11] = 1;     // Do not ask volume label
  cfg[12] = 0x10;  // bias 16 ...
  cfg[14] = 0xE4;  // ... codepage 1252 (0x04E4)
  cfg[15] = 0x04;
  cfg[16] = 7;     // Timezone
  cfg[21] = 1;     // record 17: Virtual operations Enabled
  cfg[26] = 0x34;  // record 22
  cfg[27] = 0x12;
  cfg[28] = 0;                // Convert FAT16 off
  cfg[32] = 0x02 | (3 << 3);  // archive integrity bit, drive F
  cfg[33] = 0x04;             // hot processing 4
  cfg[40] = 0xFF;             // not taken
  TempDir::Write(tmp.file("layout.cfg"), std::string(reinterpret_cast<char*>(cfg), sizeof(cfg)));
  TempDir::Write(cur + "layout.cfg", std::string(172, '\0'));  // parent wins

  t_Layout* l = EngineSettings::GetLayout();
  EXPECT_EQ(l->surfaceTest, 2);
  EXPECT_EQ(TstType, 1);
  EXPECT_EQ(l->compressionLevel, 1);
  EXPECT_EQ(l->doNotAskLabelToDelete, 1);
  EXPECT_EQ(l->timeZoneBias, 16);
  EXPECT_EQ(l->codepage, 1252);
  EXPECT_EQ(l->timezone, 7);
  EXPECT_EQ(l->virtualOperations, 1);
  EXPECT_EQ(l->cfgOnly22, 0x1234);
  EXPECT_EQ(l->convertFat16ToFat32, 0);
  EXPECT_TRUE(l->archiveFlags & LA_NO_ARCHIVE_INTEGRITY);
  EXPECT_EQ(l->flagBits(LF_HOTBACKUP_DRIVE, 5), 3u);
  EXPECT_EQ(l->flagBits(LF_HOT_PROCESSING, 3), 4u);
  EXPECT_EQ(l->languageNumber, 0);  // cfg byte 18, zero, replaces the default

  // and the settings are kept as layout.ini from now on
  auto back = ReadBack();
  EXPECT_EQ(back->codepage, 1252);
  EXPECT_EQ(back->flagBits(LF_HOTBACKUP_DRIVE, 5), 3u);
  EXPECT_EQ(back->surfaceTest, 2);
}

TEST_F(GetLayout, LegacyCfgInTheCurrentFolderAndEmptyCfg) {
  uint8_t cfg[20] = {};
  cfg[16] = 9;  // a short file: the rest reads as zeros
  TempDir::Write(cur + "layout.cfg", std::string(reinterpret_cast<char*>(cfg), sizeof(cfg)));
  t_Layout* l = EngineSettings::GetLayout();
  EXPECT_EQ(l->timezone, 9);
  EXPECT_EQ(l->codepage, 0);
  EXPECT_EQ(l->compressionLevel, 0);

  std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
  ::unlink((cur + "layout.ini").c_str());
  TempDir::Write(cur + "layout.cfg", "");
  l = EngineSettings::GetLayout();
  EXPECT_EQ(l->codepage, 0);
  EXPECT_EQ(l->failSafeMode, 0);
  EXPECT_EQ(l->timeZoneBias, 0);
  EXPECT_EQ(l->flagBits(LF_HOT_PROCESSING, 3), 0u);
  EXPECT_EQ(l->logsWriteMode, 3);  // not a layout.cfg field
}

TEST_F(GetLayout, UnwritableFolderStillGivesTheDefaults) {
  std::string missing = tmp.dir() + "gone/";
  g_currentDirectory = missing.data();
  t_Layout* l = EngineSettings::GetLayout();
  EXPECT_TRUE(l->flag(LF_LOADED));
  EXPECT_EQ(l->codepage, 850);
  g_currentDirectory = cur.data();
}

TEST_F(GetLayout, ActionCodesFlagsReachTheFeatureTable) {
  ActsFeaturesImpl* table = getActsFeatures(false);
  TempDir::Write(cur + "layout.ini", "Action codes flags = \"1:0,145:0,\"\n");
  EngineSettings::GetLayout();
  EXPECT_FALSE((*table)[1].isMailLogged());
  EXPECT_FALSE((*table)[145].isMailLogged());
  EXPECT_TRUE((*table)[146].isMailLogged());
}

TEST_F(GetLayout, FreezeSwitchFollowsTheSetting) {
  EXPECT_TRUE(IsFreezeFsSupported());
  std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
  TempDir::Write(cur + "layout.ini", "Enable HFS+ freeze on Mac(On/Off) = off\n");
  EXPECT_FALSE(IsFreezeFsSupported());
}

TEST_F(GetLayout, SaveWritesTheFeatureTableIntoTheRecordAndTheFile) {
  EngineSettings::GetLayout();
  ActsFeaturesImpl* table = getActsFeatures(false);
  table->loadFromString("145:0,");
  ASSERT_EQ(EngineSettings::SaveLayout(nullptr), JRV_OK);
  EXPECT_STREQ(EngineSettings::m_Layout.actionCodesFlags, "145:0,");
  EXPECT_STREQ(ReadBack()->actionCodesFlags, "145:0,");
}

TEST_F(GetLayout, RecordGivenBackReplacesTheCurrentOneAsItStands) {
  EngineSettings::GetLayout();
  auto given = std::make_unique<t_Layout>(EngineSettings::m_Layout);
  given->codepage = 1251;
  given->surfaceTest = 2;
  given->setFlag(LF_LOADED, false);
  ASSERT_EQ(EngineSettings::SaveLayout(given.get()), JRV_OK);
  EXPECT_EQ(TstType, 1);
  EXPECT_EQ(EngineSettings::m_Layout.codepage, 1251);
  EXPECT_EQ(ReadBack()->codepage, 1251);
  // Without its loaded bit the record is read from the file again, over
  // the record just given back.
  EXPECT_FALSE(EngineSettings::m_Layout.flag(LF_LOADED));
  TempDir::Write(cur + "layout.ini", "Codepage = 1250\n");
  EXPECT_EQ(EngineSettings::GetLayout()->codepage, 1250);

  // With its loaded bit the given record stays as it is.
  given->setFlag(LF_LOADED, true);
  given->surfaceTest = 0;
  ASSERT_EQ(EngineSettings::SaveLayout(given.get()), JRV_OK);
  EXPECT_EQ(TstType, 0);
  EXPECT_EQ(EngineSettings::GetLayout()->codepage, 1251);
}

TEST_F(GetLayout, FailedWriteIsReportedButTheRecordIsTaken) {
  EngineSettings::GetLayout();
  std::string missing = tmp.dir() + "gone/";
  g_currentDirectory = missing.data();
  auto given = std::make_unique<t_Layout>(EngineSettings::m_Layout);
  given->codepage = 437;
  EXPECT_NE(EngineSettings::SaveLayout(given.get()), JRV_OK);
  EXPECT_EQ(EngineSettings::m_Layout.codepage, 437);
  g_currentDirectory = cur.data();
}

TEST_F(GetLayout, LogsAreWrittenUnlessTheModeIsOff) {
  struct Case {
    const char* mode;
    int written;
  } cases[] = {{"Off", 0}, {"Always", 1}, {"Operation", 1}, {"Session", 1}};
  for (const Case& c : cases) {
    std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
    TempDir::Write(cur + "layout.ini", std::string("Logs write mode = ") + c.mode + "\n");
    EXPECT_EQ(IsLogWritten(), c.written) << c.mode;  // loads the record itself
    EXPECT_TRUE(EngineSettings::m_Layout.flag(LF_LOADED));
  }
}

}  // namespace
