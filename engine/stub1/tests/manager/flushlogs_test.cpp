// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/tempdir.h"

namespace flushlogs_test {

namespace {

// Checks that CStubMan::FlushLogs writes the action log and then the global log into the logs
// folder, stops with an error when the action log fails, and succeeds when neither log is set. The
// fixture points the engine's global pointers at a temporary folder, and the tests lend their own
// logs through m_pActionLog and g_globalLog.
class BareMan : public CStubMan {
 public:
  BareMan() : CStubMan(nullptr) {}
};

class FlushLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.ok());
    std::memset(&params, 0, sizeof(params));
    // The record was zeroed and one byte is held back, so the path stays terminated even if it is
    // cut.
    std::strncpy(params.logsDirectory, tmp.dir().c_str(), sizeof(params.logsDirectory) - 1);
    savedParams = gs_pStubInitParams;
    gs_pStubInitParams = &params;
    savedDir = g_currentDirectory;
    dir = tmp.dir();
    // Borrows the string's buffer, so dir must not change until TearDown restores the pointer.
    g_currentDirectory = dir.data();
    std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
  }
  void TearDown() override {
    // The logs belong to the test body and are already destroyed here, so these pointers may be
    // cleared but not followed.
    CStubMan::m_pActionLog = nullptr;
    g_globalLog = nullptr;
    gs_pStubInitParams = savedParams;
    g_currentDirectory = savedDir;
    std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
  }

  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  TempDir tmp;
  STUB_INIT_PARAMS params;
  STUB_INIT_PARAMS* savedParams = nullptr;
  char* savedDir = nullptr;
  std::string dir;
};

TEST_F(FlushLogs, ActionLogThenGlobalLog) {
  auto action = std::make_unique<CLogFile>("stubact.log", 0, 1, 0);
  auto global = std::make_unique<CLogFile>("tklog.txt", 0, 1, 0);
  action->Print("action line\n");
  global->Print("global line\n");
  CStubMan::m_pActionLog = action.get();
  g_globalLog = global.get();
  BareMan man;
  EXPECT_EQ(man.FlushLogs(), JRV_OK);
  EXPECT_NE(TempDir::Read(tmp.file("stubact.log")).find("action line"), std::string::npos);
  EXPECT_NE(TempDir::Read(tmp.file("tklog.txt")).find("global line"), std::string::npos);
}

TEST_F(FlushLogs, AFailedActionLogStopsTheRest) {
  auto action = std::make_unique<CLogFile>("../outside.log", 0, 1, 0);  // cannot be placed
  auto global = std::make_unique<CLogFile>("tklog.txt", 0, 1, 0);
  action->Print("action line\n");
  global->Print("global line\n");
  CStubMan::m_pActionLog = action.get();
  g_globalLog = global.get();
  BareMan man;
  EXPECT_NE(man.FlushLogs(), JRV_OK);
  // Both logs are still alive, so the missing file reflects FlushLogs alone and no destructor.
  EXPECT_FALSE(Exists(tmp.file("tklog.txt")));
}

TEST_F(FlushLogs, NoLogsIsNoError) {
  BareMan man;
  EXPECT_EQ(man.FlushLogs(), JRV_OK);
}

}  // namespace

}  // namespace flushlogs_test
