// SPDX-License-Identifier: GPL-2.0-or-later
// Test fixture for the engine logs: a fresh logs folder per test, the
// settings that steer logging, and the engine state the logs read, all put
// back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/base/baseobj.h"
#include "engine/base/logfile.h"
#include "engine/base/logfileshared.h"
#include "engine/base/logsettings.h"
#include "engine/platform/sysvol.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/stubman.h"
#include "logtest_util.h"

namespace logtest {

// A bare operation manager to stand as the current one.
class TestMan : public CStubMan {
 public:
  TestMan() : CStubMan(nullptr) {}
};

class LogEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLayout_ = std::make_unique<t_Layout>(CStubMan::m_Layout);
    savedParams_ = gs_pStubInitParams;
    savedMan_ = CStubMan::m_pMan;
    savedWrite_ = CBaseObj::m_writeEnable;
    savedCurrent_ = g_currentDirectory;

    // Loaded already, so that no settings file is looked for.
    CStubMan::m_Layout.setFlag(LF_LOADED, true);
    SetWriteMode(LOGS_WRITE_OPERATION);
    SetAggregation(false);
    SetLayoutFolder(logs_.path());
    gs_pStubInitParams = nullptr;
    CStubMan::m_pMan = nullptr;
    CBaseObj::m_writeEnable = 0;
    g_FlushEnabled = 1;
    bIsSystemFreezed = 0;
    CLogFileBasic::m_FlushOMVL_Lock = 0;
    ASSERT_EQ(CLogFile::m_superLog, nullptr) << "a log of an earlier test is still alive";
  }

  void TearDown() override {
    CStubMan::m_Layout = *savedLayout_;
    gs_pStubInitParams = savedParams_;
    CStubMan::m_pMan = savedMan_;
    CBaseObj::m_writeEnable = savedWrite_;
    g_currentDirectory = savedCurrent_;
    g_FlushEnabled = 1;
    bIsSystemFreezed = 0;
    CLogFileBasic::m_FlushOMVL_Lock = 0;
  }

  static void SetWriteMode(uint8_t mode) { CStubMan::m_Layout.logsWriteMode = mode; }
  static void SetAggregation(bool on) { CStubMan::m_Layout.aggregateLogs = on ? 1 : 0; }
  static void SetLayoutFolder(const std::string& folder) {
    char* dst = CStubMan::m_Layout.logsDirectory;
    std::memset(dst, 0, LAYOUT_TEXT_SIZE);
    std::strncpy(dst, folder.c_str(), LAYOUT_TEXT_SIZE - 1);
  }
  // The host's start parameters with a suffix and a folder.
  void SetHostParams(const char* suffix, const std::string& folder) {
    std::memset(&params_, 0, sizeof(params_));
    params_.logNameSuffix = suffix;
    std::strncpy(params_.logsDirectory, folder.c_str(), sizeof(params_.logsDirectory) - 1);
    gs_pStubInitParams = &params_;
  }
  // A current manager, writing to the disks or not.
  void SetManager(bool writing) {
    CStubMan::m_pMan = &man_;
    CBaseObj::m_writeEnable = writing ? 1 : 0;
  }

  std::string LogText(const std::string& name) const { return ReadFile(logs_.file(name)); }

  TempDir logs_;
  STUB_INIT_PARAMS params_{};
  TestMan man_;

 private:
  std::unique_ptr<t_Layout> savedLayout_;
  STUB_INIT_PARAMS* savedParams_ = nullptr;
  CStubMan* savedMan_ = nullptr;
  int savedWrite_ = 0;
  char* savedCurrent_ = nullptr;
};

}  // namespace logtest
