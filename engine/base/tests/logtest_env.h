// SPDX-License-Identifier: GPL-2.0-or-later
// Test fixture for the engine logs: a fresh logs folder per test, the
// settings that steer logging, and the engine state the logs read, all put
// back afterwards. The fixture answers for the operation manager (its root
// and its settings record) and for the disk layer (the frozen system
// volume), so the logs are tested without either.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/base/baseobj.h"
#include "engine/base/enginestate.h"
#include "engine/base/logfile.h"
#include "engine/base/logfileshared.h"
#include "engine/base/logsettings.h"
#include "engine/base/platformlink.h"
#include "engine/base/stubmanbase.h"
#include "engine/base/tests/engine_answers.h"
#include "logtest_util.h"
#include "mirel/settings/layout.h"

namespace logtest {

// A bare operation manager to stand as the current one: no model.
class TestMan : public CStubManBase {
 public:
  bool IsVirtual() const override { return false; }
  CComputerBase* GetComputer() override { return nullptr; }
  CBaseObj* GetObjByID(const ObjID_tag*, int, PtrsList<CDisk>*) override { return nullptr; }
  JRV_STATUS SetLockedPartition(CPartition*) override { return JRV_OK; }
  CLogFile* ActionLog() const override { return nullptr; }
};

class LogEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    answers_ = std::make_unique<enginetest::EngineAnswers>();
    savedLink_ = g_platformLink;
    g_platformLink.isSystemFreezed = [] { return Frozen() ? 1 : 0; };
    g_platformLink.isPathOnSystemVolume = [](const char* path, int* onSystem) -> uint32_t {
      if (!path || !onSystem) return JRV_E_BAD_PARAMETER;
      *onSystem = OnSystemVolume() ? 1 : 0;
      return JRV_OK;
    };

    savedParams_ = gs_pStubInitParams;
    savedWrite_ = CBaseObj::m_writeEnable;
    savedCurrent_ = g_currentDirectory;

    SetWriteMode(LOGS_WRITE_OPERATION);
    SetAggregation(false);
    SetLayoutFolder(logs_.path());
    gs_pStubInitParams = nullptr;
    CBaseObj::m_writeEnable = 0;
    g_FlushEnabled = 1;
    Frozen() = false;
    OnSystemVolume() = false;
    CLogFileBasic::m_FlushOMVL_Lock = 0;
    ASSERT_EQ(CLogFile::m_superLog, nullptr) << "a log of an earlier test is still alive";
  }

  void TearDown() override {
    answers_.reset();
    g_platformLink = savedLink_;
    gs_pStubInitParams = savedParams_;
    CBaseObj::m_writeEnable = savedWrite_;
    g_currentDirectory = savedCurrent_;
    g_FlushEnabled = 1;
    Frozen() = false;
    CLogFileBasic::m_FlushOMVL_Lock = 0;
  }

  // The settings record and the current manager that the logs see.
  static t_Layout* Layout() { return enginetest::EngineAnswers::Settings(); }
  static CStubManBase*& Root() { return enginetest::EngineAnswers::Root(); }
  // Whether the system volume counts as frozen, and whether every path
  // lies on it.
  static bool& Frozen() {
    static bool frozen = false;
    return frozen;
  }
  static bool& OnSystemVolume() {
    static bool onSystem = false;
    return onSystem;
  }

  static void SetWriteMode(uint8_t mode) { Layout()->logsWriteMode = mode; }
  static void SetAggregation(bool on) { Layout()->aggregateLogs = on ? 1 : 0; }
  static void SetLayoutFolder(const std::string& folder) {
    char* dst = Layout()->logsDirectory;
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
  void SetManager(bool writing) { SetManager(&man_, writing); }
  void SetManager(CStubManBase* man, bool writing) {
    Root() = man;
    CBaseObj::m_writeEnable = writing ? 1 : 0;
  }

  std::string LogText(const std::string& name) const { return ReadFile(logs_.file(name)); }

  TempDir logs_;
  STUB_INIT_PARAMS params_{};
  TestMan man_;

 private:
  std::unique_ptr<enginetest::EngineAnswers> answers_;
  PlatformLink savedLink_;
  STUB_INIT_PARAMS* savedParams_ = nullptr;
  int savedWrite_ = 0;
  char* savedCurrent_ = nullptr;
};

}  // namespace logtest
